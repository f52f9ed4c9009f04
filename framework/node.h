// The node template: one class serves every effect. An effect supplies a
// PluginDescriptor (GUID, type name, inputs, control table, hooks) through
// ZEPHRONS_EFFECT; the node builds the panel from the table, runs the frame
// road, routes control changes and overlay events.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "controls.h"
#include "fxnode.h"
#include "overlay.h"
#include "plugin.h"

class NodeQ7;

enum class ControlType { Numeric, Boolean, Option, Colour, Text, Action, Label, Position, File };

// Whether a handled change is passed on to FXNode::notify_control_changed.
// By default option lists are not, everything else is.
enum class Forward { Default, Always, Never };

typedef ControlQ7* (*WrapperOf)(void* info);
// Reaction to a change of one control, after its wrapper was fetched.
// `time` is the time of the change. Return false to stop the handler there
// (it then returns true without invalidating or forwarding).
typedef bool (*ReactionFn)(PluginQ7* effect, NodeQ7* node, int reason, double time);

namespace zq7 {
template <class Rule>
struct rule_owner;
template <class C, class R, class... A>
struct rule_owner<R (C::*)(A...)> {
  using type = C;
};
}  // namespace zq7

// A reaction that runs one of the effect's rules, given the time of the
// change when it takes one: run_rule<&Effect::rule>, or run_rule<&Base::rule,
// Effect> for a rule the effect has from a base that is no PluginQ7.
template <auto Rule, class Effect = typename zq7::rule_owner<decltype(Rule)>::type>
bool run_rule(PluginQ7* effect, NodeQ7*, int, double time) {
  Effect* e = static_cast<Effect*>(effect);
  if constexpr (std::is_invocable_v<decltype(Rule), Effect*, double>)
    std::invoke(Rule, e, time);
  else
    std::invoke(Rule, e);
  return true;
}

// One row of an effect's control table.
struct ControlSpec {
  ControlType type = ControlType::Label;
  const char* name = "";   // as the panel shows it (at most 12 characters)
  const char* name2 = "";  // position: Y numeric; file: button
  const char* text = "";   // option: comma-separated choices; text/file: initial text
  double def = 0, min = 0, max = 0, step = 0;  // numeric, or position X
  double def2 = 0, min2 = 0, max2 = 0, step2 = 0;  // position Y
  double rgba[4] = {0, 0, 0, 0};
  int column = 0, row = 0;
  int column2 = 0, row2 = 0;  // second host control of a position or file
  WrapperOf wrapper = nullptr;
  ReactionFn reaction = nullptr;
  Forward forward = Forward::Default;
  bool start_disabled = false;
  bool start_hidden = false;
  // What a saved node may restore for a numeric or a position (its X and
  // Y alike) beyond the panel range: values that presets, demos and handles
  // write past it load back within restore_min..restore_max. Without it a
  // saved numeric restores within its panel range, a position within
  // +-kPositionBand.
  bool restore_wide = false;
  double restore_min = 0, restore_max = 0;

  ControlSpec& on_change(ReactionFn f) { reaction = f; return *this; }
  ControlSpec& forward_always() { forward = Forward::Always; return *this; }
  ControlSpec& forward_never() { forward = Forward::Never; return *this; }
  ControlSpec& disabled() { start_disabled = true; return *this; }
  ControlSpec& hidden() { start_hidden = true; return *this; }
  ControlSpec& second_cell(int c, int r) { column2 = c; row2 = r; return *this; }
  ControlSpec& restores_within(double lo, double hi) {
    restore_wide = true;
    restore_min = lo;
    restore_max = hi;
    return *this;
  }
  // A seed: any value an integer control reads.
  ControlSpec& restores_any_seed() { return restores_within(-kWholeMax, kWholeMax); }
  // A spread wedge or turn a handle sets in degrees.
  ControlSpec& restores_any_angle() { return restores_within(0, 360); }
};

// The band a saved position restores within (fractions of the frame) when
// its row names none: a handle dragged off the frame writes places beyond
// the panel range.
constexpr double kPositionBand = 1000;

namespace zq7 {
template <class T>
struct member_of;
template <class C, class W>
struct member_of<W C::*> {
  using cls = C;
  using type = W;
};
template <auto M>
ControlQ7* wrapper_of(void* info) {
  using Info = typename member_of<decltype(M)>::cls;
  return &(static_cast<Info*>(info)->*M);
}
// What every table row has: kind, panel name and cell.
inline ControlSpec control_row(ControlType type, const char* name, int column, int row) {
  ControlSpec s;
  s.type = type;
  s.name = name;
  s.column = column;
  s.row = row;
  return s;
}
// A row bound to the wrapper member M of the parameter block.
template <auto M>
ControlSpec wrapper_row(ControlType type, const char* name, int column, int row) {
  ControlSpec s = control_row(type, name, column, row);
  s.wrapper = &wrapper_of<M>;
  return s;
}
}  // namespace zq7

// Table rows. M is a pointer to the wrapper member of the parameter block.
template <auto M>
ControlSpec numeric(const char* name, double def, double min, double max, double step, int column, int row) {
  ControlSpec s = zq7::wrapper_row<M>(ControlType::Numeric, name, column, row);
  s.def = def;
  s.min = min;
  s.max = max;
  s.step = step;
  return s;
}
template <auto M>
ControlSpec checkbox(const char* name, bool def, int column, int row) {
  ControlSpec s = zq7::wrapper_row<M>(ControlType::Boolean, name, column, row);
  s.def = def ? 1 : 0;
  return s;
}
// def_index is 0-based, as the host's factory takes it.
template <auto M>
ControlSpec option(const char* name, const char* choices, int def_index, int column, int row) {
  ControlSpec s = zq7::wrapper_row<M>(ControlType::Option, name, column, row);
  s.text = choices;
  s.def = def_index;
  return s;
}
template <auto M>
ControlSpec colour(const char* name, double r, double g, double b, double a, int column, int row) {
  ControlSpec s = zq7::wrapper_row<M>(ControlType::Colour, name, column, row);
  s.rgba[0] = r;
  s.rgba[1] = g;
  s.rgba[2] = b;
  s.rgba[3] = a;
  return s;
}
template <auto M>
ControlSpec text(const char* name, const char* initial, int column, int row) {
  ControlSpec s = zq7::wrapper_row<M>(ControlType::Text, name, column, row);
  s.text = initial;
  return s;
}
template <auto M>
ControlSpec button(const char* name, int column, int row) {
  return zq7::wrapper_row<M>(ControlType::Action, name, column, row);
}
inline ControlSpec label(const char* text, int column, int row) {
  return zq7::control_row(ControlType::Label, text, column, row);
}
// Two numerics, X then Y; Y's cell is the one below X unless second_cell().
template <auto M>
ControlSpec position(const char* name_x, const char* name_y, double def_x, double def_y, double min, double max,
                     double step, int column, int row) {
  ControlSpec s = zq7::wrapper_row<M>(ControlType::Position, name_x, column, row);
  s.name2 = name_y;
  s.def = def_x;
  s.def2 = def_y;
  s.min = s.min2 = min;
  s.max = s.max2 = max;
  s.step = s.step2 = step;
  s.column2 = column;
  s.row2 = row + 1;
  return s;
}
// A text field for the path and a button that opens the file browser; the
// button's cell is the one right of the field unless second_cell().
template <auto M>
ControlSpec file(const char* name, const char* button_name, const char* initial, int column, int row) {
  ControlSpec s = zq7::wrapper_row<M>(ControlType::File, name, column, row);
  s.name2 = button_name;
  s.text = initial;
  s.column2 = column + 1;
  s.row2 = row;
  return s;
}

struct PluginDescriptor {
  const char* guid;         // 36 characters
  const char* type_name;    // "Zephrons.<Effect>"
  const char* effect_name;  // "<Effect>"
  int inputs;               // lettered inputs, 1..4
  int slots;                // input slots of the parameter block (>= inputs)
  const ControlSpec* controls;
  int num_controls;
  PluginQ7* (*create_effect)();
  void* (*info_of)(PluginQ7* effect);
  OverlayQ7* (*overlay_of)(PluginQ7* effect);
  ImageInput* (*input_slot)(void* info, int index);
  ImageOutput* (*output_slot)(void* info);
  // Runs at the end of node construction: binds handles, adjusts controls.
  void (*bind)(NodeQ7* node, PluginQ7* effect);
};

class NodeQ7 : public FXNode {
 public:
  explicit NodeQ7(const PluginDescriptor& d);
  ~NodeQ7() override;

  const char* get_version_string() override;
  void get_num_inputs(int& min, int& max) override;
  void notify_output_changed() override;
  int process_image(double time, _image_str** inputs, _image_str* output) override;
  bool layout_controls(Panel* panel) override;
  bool evaluate_controls(double time, bool flag) override;
  // Restores as the host does, then holds every numeric value (static and
  // keyed) to its row's bound: the panel range widened to
  // restore_min..restore_max when the row names them, for a position that
  // names none to +-kPositionBand.
  bool reg_load(const RegV& saved) override;
  // The bound a numeric host control of this node restores within: its
  // panel range, widened as its row says (a position without a bound of its
  // own to +-kPositionBand). False for another control or one without a
  // range.
  bool restore_bound(const CWidget* control, double* lo, double* hi) const;
  // *v held to that bound, NaN to its low end; false, *v as it was, where
  // restore_bound is false.
  bool hold_to_restore_bound(const CWidget* control, double* v) const;
  bool notify_control_changed(CWidget* widget, int reason, double value) override;
  bool draw_overlay(void* context) override;
  bool has_overlay() override { return true; }
  // Passes the event to the effect's handles; a value they write past the
  // bound its control restores within is held to that bound, so that a
  // drag far off the frame saves what its reload restores.
  bool overlay_mouse(void* context, int event, const OverlayEvent* e) override;
  // Frames fetched at another time come at the output's size through the
  // same conversion as the frame road's inputs of another size.
  frame_rescaler input_rescaler() override;

  // Refresh every wrapper in control order.
  void fetch_all();
  // The wrapper of table row i, or null (labels).
  ControlQ7* wrapper(int spec_index) const;
  // The host control of table row i (the X numeric of a position, the text
  // field of a file).
  CWidget* host_control(int spec_index) const;

  const PluginDescriptor& descriptor;
  PluginQ7* effect = nullptr;
  void* info = nullptr;
  std::vector<CWidget*> controls;
  std::vector<int> columns;
  std::vector<int> rows;
  std::vector<CWidget*> widgets;

 private:
  // The effect's handles given the mouse action; each numeric it changes
  // is then held as hold_to_restore_bound holds it.
  void mouse_within_restore_bounds(OverlayQ7* overlay, int action, float x, float y);

  std::vector<int> spec_of_;  // host control index -> table row
  std::vector<ControlQ7*> wrappers_;
  std::vector<CWidget*> first_control_;
  std::string version_;
  // Internal images of the frame road, kept between frames (inputs by
  // slot, then the output) while the sizes hold.
  std::vector<RgbaImage*> kept_images_;
};

// Declares the effect's descriptor. EFFECT derives from PluginQ7, INFO and
// OverlayQ7; INFO starts with `ImageInput input[N]; ImageOutput output;`.
// TABLE is a function returning the control table (a static array).
#define ZEPHRONS_EFFECT(EFFECT, INFO, GUID, INPUTS, TABLE, BIND)                                         \
  const PluginDescriptor& zephrons_descriptor_##EFFECT() {                                              \
    static const std::vector<ControlSpec> table = TABLE();                                               \
    static const PluginDescriptor d = {                                                                  \
        GUID,                                                                                            \
        "Zephrons." #EFFECT,                                                                             \
        #EFFECT,                                                                                         \
        INPUTS,                                                                                          \
        (int)(sizeof(((INFO*)nullptr)->input) / sizeof(ImageInput)),                                    \
        table.data(),                                                                                    \
        (int)table.size(),                                                                               \
        []() -> PluginQ7* { return new (std::nothrow) EFFECT; },                                         \
        [](PluginQ7* e) -> void* { return static_cast<INFO*>(static_cast<EFFECT*>(e)); },                \
        [](PluginQ7* e) -> OverlayQ7* { return static_cast<OverlayQ7*>(static_cast<EFFECT*>(e)); },      \
        [](void* info, int i) -> ImageInput* { return &static_cast<INFO*>(info)->input[i]; },           \
        [](void* info) -> ImageOutput* { return &static_cast<INFO*>(info)->output; },                   \
        BIND};                                                                                           \
    return d;                                                                                            \
  }

// Creates a node of the descriptor, or null when it cannot be made.
FXNode* create_node(const PluginDescriptor& d);
