// Control wrappers: what an effect reads instead of the host controls.
#pragma once

#include <initializer_list>

#include "fxnode.h"
#include "saturating.h"

class ControlQ7 {
 public:
  ControlQ7() = default;
  virtual ~ControlQ7() = default;
  virtual void fetch() {}
  virtual void set_hidden(bool h);
  virtual void set_disabled(bool d);
  virtual void reserved1() {}
  virtual void reserved2() {}

  CWidget* host_control = nullptr;
  CWidget* host_control2 = nullptr;
  FXNode* node = nullptr;
  bool hidden = false;
  bool disabled = false;
  // Set before writing a control whose own change reaction must not run:
  // the handler clears it and only forwards the echoed change.
  bool suppress_once = false;

 protected:
  // Evaluates the node's controls at `time` (through the node's own
  // evaluate_controls, which refreshes every wrapper first).
  void evaluate_at(double time);
};

class FloatControlQ7 : public ControlQ7 {
 public:
  void fetch() override;
  void set(double time, double v);
  void get_at(double time, double* out);
  double value = 0;
};
class SizeControlQ7 : public FloatControlQ7 {};
class AngleControlQ7 : public FloatControlQ7 {};

class IntegerControlQ7 : public ControlQ7 {
 public:
  void fetch() override;
  void set(double time, long v);
  void get_at(double time, int* out);
  int value = 0;
};

class CheckboxControlQ7 : public ControlQ7 {
 public:
  void fetch() override;
  void set(double time, int v);
  void get_at(double time, int* out);
  bool value = false;
};

class ListControlQ7 : public ControlQ7 {
 public:
  void fetch() override;
  void set(double time, long index);  // 1-based
  void get_at(double time, int* out);
  int value = 1;  // 1-based
};

class PositionControlQ7 : public ControlQ7 {
 public:
  void fetch() override;
  void set_hidden(bool h) override;
  void set_disabled(bool d) override;
  void set(double time, double x, double y);
  void get_at(double time, double* x, double* y);
  double x = 0, y = 0;
};

class ColourControlQ7 : public ControlQ7 {
 public:
  void fetch() override;
  void set(double time, int r, int g, int b, int a);
  void get_at(double time, unsigned short* r, unsigned short* g, unsigned short* b, unsigned short* a);
  unsigned short r = 0, g = 0, b = 0, a = 0;
};

class TextControlQ7 : public ControlQ7 {
 public:
  void fetch() override;
  void set(double time, const char* text);
  void get_at(double time, const char** out);
  const char* text = "";
};

class FileControlQ7 : public ControlQ7 {
 public:
  void fetch() override;
  void set_hidden(bool h) override;    // the button only
  void set_disabled(bool d) override;  // both
  // Keeps a copy of at most 259 characters.
  void set(double time, const char* path);
  // The stored path; no evaluation.
  void get_at(double time, const char** out);
  const char* path = "";

 private:
  char copy_[260] = {0};
};

class ButtonControlQ7 : public ControlQ7 {};

// Host colour component (clamped to 0..1) to 15 bits.
unsigned short colour_to_15(double v);

// v clamped to the range of the wrapper's host numeric (its second one when
// `second`); v as it is without such a control or range. Saved nodes and
// presets may hold values outside the range; effects bound their work by it.
double clamp_to_range(const ControlQ7& wrapper, double v, bool second = false);

// The range integer controls read within: negating a value read (seeds
// are negated to reseed) stays an int.
constexpr int kWholeMax = 2147483647;

// Sets a host numeric to v clamped to its range, as a drag writes it where
// the handle is not meant to reach beyond the range; v itself when the
// control has no range.
void write_in_range(CWidget* numeric, double v);

// What an effect's own handle sets: `v` kept within the range of the
// wrapper's host numeric, written there and into the wrapper.
void set_from_handle(FloatControlQ7& wrapper, double v);

// What an effect's handle sets where it writes past the panel range: `v`
// held only to the bound the control restores within
// (NodeQ7::restore_bound), written there and into the wrapper, so that a
// drag and a reload agree. NaN becomes the bound's low end.
void set_within_restore_bound(FloatControlQ7& wrapper, double v);

// The wrapper's value clamped, in place, to its host control's range.
void keep_in_range(FloatControlQ7& wrapper);
void keep_in_range(IntegerControlQ7& wrapper);
void keep_in_range(PositionControlQ7& wrapper);
// Every wrapper listed clamped in place, as keep_in_range does.
void keep_all_in_range(std::initializer_list<FloatControlQ7*> floats,
                       std::initializer_list<IntegerControlQ7*> integers = {},
                       std::initializer_list<PositionControlQ7*> positions = {});
