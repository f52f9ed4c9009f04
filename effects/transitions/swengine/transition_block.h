// What the SW transitions other than the strips share: the wrappers of the
// engine's control block with the progress and the light handle, the
// progress line handle, and the effect base that binds them to the engine
// (frame, panel rule, overlay, mouse).
#pragma once

#include <initializer_list>
#include <vector>

#include "framework/node.h"
#include "framework/random.h"
#include "sw_engine.h"

// The engine block's wrappers (named as transition_controls.h reads them),
// the progress control and the light's crosshair. A parameter block derives
// from it first and adds its images and its own controls.
struct TransitionBlock {
  CrosshairOverlayQ7 light_handle;
  ListControlQ7 background_mode;
  ColourControlQ7 background;
  FloatControlQ7 progress;
  FloatControlQ7 perspective;
  ListControlQ7 frame_mode;
  ListControlQ7 samples;
  ColourControlQ7 surface_ambient;
  ColourControlQ7 surface_diffuse;
  ColourControlQ7 surface_specular;
  FloatControlQ7 shininess;
  ColourControlQ7 light_ambient;
  ColourControlQ7 light_diffuse;
  ColourControlQ7 light_specular;
  PositionControlQ7 light_position;
  FloatControlQ7 light_z;
};

// A line across the frame at the progress with a handle at each end;
// dragging either sets the progress from the mouse's place along the line's
// normal. Vertical lines lie at x = p W (reversed: (1 - p) W), horizontal
// ones at y = p H (or (1 - p) H); handle 1 is at the first column or row,
// or at the last one when swapped.
class ProgressLineOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* progress_wrapper);
  void place_line(bool vertical, bool reversed, bool swapped, float progress);

  FloatControlQ7* wrapper = nullptr;
  // A drag writes its value as computed, held only to the bound the
  // progress restores within; otherwise to the control's range.
  bool past_range = false;
  bool vertical = true, reversed = false;
  float progress = 0;
  float part_x[2] = {0, 0}, part_y[2] = {0, 0};
};

// In the effect's overlay: the light's circle (in the overlay colour), the
// line with its handles, the light's crosshair.
void draw_light_circle(OverlayQ7& o, const PositionControlQ7& light);
void draw_progress_line(OverlayQ7& o, const ProgressLineOverlayQ7& line);
void draw_light_crosshair(OverlayQ7& o, CrosshairOverlayQ7& handle, const PositionControlQ7& light);
// Handles in the handles' yellow, bound to the effect's grabbed flag.
void colour_handles(std::initializer_list<OverlayControlQ7*> handles);

// The effect base of a transition over the block. Inputs A, B (and C for a
// page) are the slots given at construction.
class BlockTransition : public PluginQ7, public OverlayQ7, public SWTransitionHooks {
 public:
  BlockTransition(TransitionBlock* block, ImageInput* inputs, int inputs_used, ImageOutput* output)
      : block_(block), inputs_(inputs), inputs_used_(inputs_used), output_(output) {}

  void process_frame() override;
  void prepare_frame() override;
  FloatControlQ7& progress_control() override { return block_->progress; }
  double frame_memory(int width, int height) override {
    return transition_frame_memory(*this, engine, width, height);
  }
  std::string beyond_reach_line(int width, int height) override { return engine.beyond_reach_line(width, height); }
  // The light's circle, draw_progress_handle(), the light's crosshair.
  void draw() override;
  void mouse(int action, float x, float y) override;

  SWTransitionEngine engine{this};

 protected:
  // A vertical line at x = "Turn" x W unless the effect places its line
  // otherwise; an effect with another handle draws it here.
  virtual void draw_progress_handle();
  virtual void place_progress_line(ProgressLineOverlayQ7& line);

  TransitionBlock* block_;
  ImageInput* inputs_;
  int inputs_used_;
  ImageOutput* output_;
  // Set by the node's bind: the handle after the light's crosshair.
  OverlayControlQ7* progress_handle_ = nullptr;
  ProgressLineOverlayQ7* progress_line_ = nullptr;

  friend void bind_block_transition(BlockTransition* e, OverlayControlQ7* handle, ProgressLineOverlayQ7* line);
};

// Binds the light's crosshair and the progress handle (a line when `line`).
void bind_block_transition(BlockTransition* e, OverlayControlQ7* handle, ProgressLineOverlayQ7* line);
// The node's bind for an effect whose progress_handle is its line.
template <class Effect>
void bind_line_transition(NodeQ7*, PluginQ7* effect) {
  Effect* e = static_cast<Effect*>(effect);
  bind_block_transition(e, &e->progress_handle, &e->progress_handle);
}
// The same for an effect whose line writes its drags past the range.
template <class Effect>
void bind_line_transition_past_range(NodeQ7* node, PluginQ7* effect) {
  bind_line_transition<Effect>(node, effect);
  static_cast<Effect*>(effect)->progress_handle.past_range = true;
}

// A seeded generator of the effect's own, so nodes rendering at once on
// different threads keep their sequences apart.
class TransitionRandom {
 public:
  // Restarts the sequence (state -1, one draw) and seeds it (one more).
  void start(int seed) {
    state_ = -1;
    random_.uniform(&state_);
    state_ = seed;
    random_.uniform(&state_);
  }
  float next() { return random_.uniform(&state_); }
  int& state() { return state_; }
  MinimalStandardRandom& generator() { return random_; }

 private:
  MinimalStandardRandom random_;
  int state_ = 0;
};

// The count raised to the next even number.
inline int even_count(int n) { return n + (n & 1); }
