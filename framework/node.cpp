/*
 * Turns a descriptor's control table into a host node and runs one effect object behind it. Rows
 * become host controls, and wrappers, refreshed by fetch, carry the host values to the effect.
 * Control changes, saved values and overlay drags are traced from a host control back to its table
 * row, which decides how they are handled. Rendering first checks the memory budget, then fills
 * the effect's input and output slots, evaluates and fetches the controls, lets the effect draw,
 * and hands the result to the host. Images are kept between frames, while the slots only borrow
 * them.
 */
#include "node.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "frame_memory.h"

NodeQ7::NodeQ7(const PluginDescriptor& d) : descriptor(d) {
  std::snprintf(node_id, sizeof node_id, "%s", d.guid);  // bounded, always terminated
  set_name(d.type_name);
  effect = d.create_effect();
  // Leaves effect null and the control vectors empty, which create_node takes as failure.
  if (!effect) return;
  info = d.info_of(effect);
  for (int i = 0; i < d.slots; ++i) d.input_slot(info, i)->node = this;

  wrappers_.assign(d.num_controls, nullptr);
  first_control_.assign(d.num_controls, nullptr);
  // These vectors grow together, so one index finds a control, its cell and its table row. A
  // position or file adds two entries for one row: a label, a position and a numeric give spec_of_
  // 0, 1, 1, 2, so a control index is not a row index.
  auto add = [&](CWidget* w, int spec, int column, int row) {
    controls.push_back(w);
    widgets.push_back(w);
    columns.push_back(column);
    rows.push_back(row);
    spec_of_.push_back(spec);
  };
  for (int i = 0; i < d.num_controls; ++i) {
    const ControlSpec& s = d.controls[i];
    // Null for a row without a wrapper, such as a label; later uses of wrappers_ have to test for
    // it.
    ControlQ7* w = s.wrapper ? s.wrapper(info) : nullptr;
    wrappers_[i] = w;
    CWidget* first = nullptr;
    CWidget* second = nullptr;
    switch (s.type) {
      case ControlType::Numeric:
        first = Numeric(s.name, s.def, s.min, s.max, s.step, true);
        break;
      case ControlType::Boolean:
        first = Boolean(s.name, s.def != 0, false);
        break;
      case ControlType::Option:
        first = Option(s.name, s.text, (int)s.def);
        break;
      case ControlType::Colour: {
        double rgba[4] = {s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]};
        first = Color(s.name, rgba, true);
        break;
      }
      case ControlType::Text:
        first = Text(s.name, s.text);
        break;
      case ControlType::Action:
        first = Action(s.name);
        break;
      case ControlType::Label:
        first = Label(s.name);
        break;
      case ControlType::Position:
        first = Numeric(s.name, s.def, s.min, s.max, s.step, true);
        second = Numeric(s.name2, s.def2, s.min2, s.max2, s.step2, true);
        break;
      case ControlType::File:
        first = Text(s.name, s.text);
        second = Action(s.name2);
        break;
    }
    add(first, i, s.column, s.row);
    if (second) add(second, i, s.column2, s.row2);
    first_control_[i] = first;
    if (w) {
      w->host_control = first;
      w->host_control2 = second;
      w->node = this;
    }
  }
  // Runs after the loop has given each wrapper its host controls, and before bind, so the hook
  // finds the wrappers already fetched.
  fetch_all();
  for (int i = 0; i < d.num_controls; ++i) {
    const ControlSpec& s = d.controls[i];
    if (!wrappers_[i]) continue;
    if (s.start_disabled) wrappers_[i]->set_disabled(true);
    if (s.start_hidden) wrappers_[i]->set_hidden(true);
  }
  if (d.bind) d.bind(this, effect);
}

// The node owns the effect and the kept images. A node whose effect was never created is deleted
// through here too: deleting null does nothing and the image list is still empty.
NodeQ7::~NodeQ7() {
  delete effect;
  for (RgbaImage* img : kept_images_) delete img;
}

FXNode* create_node(const PluginDescriptor& d) {
  NodeQ7* node = new (std::nothrow) NodeQ7(d);
  if (!node) return nullptr;
  if (!node->effect) {
    delete node;
    return nullptr;
  }
  return node;
}

const char* NodeQ7::get_version_string() {
  // Built on the first call and kept in the node, so the returned pointer stays good after the
  // call.
  if (version_.empty())
    version_ = std::string("Zephrons ") + descriptor.effect_name + " Version 5.0 (c) Tarnwick";
  return version_.c_str();
}

void NodeQ7::get_num_inputs(int& min, int& max) {
  min = 1;
  max = descriptor.inputs;
}

void NodeQ7::notify_output_changed() {
  FXNode::notify_output_changed();
  set_ovl_update_pending();
}

// Takes a table row, not an index into controls; a row out of range gives null, just as a row
// without a wrapper does.
ControlQ7* NodeQ7::wrapper(int spec_index) const {
  return spec_index >= 0 && spec_index < (int)wrappers_.size() ? wrappers_[spec_index] : nullptr;
}

CWidget* NodeQ7::host_control(int spec_index) const {
  return spec_index >= 0 && spec_index < (int)first_control_.size() ? first_control_[spec_index] : nullptr;
}

void NodeQ7::fetch_all() {
  for (ControlQ7* w : wrappers_)
    if (w) w->fetch();
}

bool NodeQ7::evaluate_controls(double time, bool flag) {
  fetch_all();
  return FXNode::evaluate_controls(time, flag);
}

// v held to lo..hi.
static double held(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Starts from the control's live range and finds its row through spec_of_. When the control is
// null, unknown to this node or not numeric, lo and hi stay unwritten; an empty range also returns
// false, but after writing them.
bool NodeQ7::restore_bound(const CWidget* control, double* lo, double* hi) const {
  if (!control) return false;
  size_t i = 0;
  while (i < controls.size() && controls[i] != control) ++i;
  if (i == controls.size() || control->kind() != CK_NUMERIC) return false;
  const ControlSpec& s = descriptor.controls[spec_of_[i]];
  const CNumeric* c = static_cast<const CNumeric*>(control);
  *lo = c->min;
  *hi = c->max;
  const double wide_lo = s.restore_wide ? s.restore_min : s.type == ControlType::Position ? -kPositionBand : *lo;
  const double wide_hi = s.restore_wide ? s.restore_max : s.type == ControlType::Position ? kPositionBand : *hi;
  // The row can only widen the range, never narrow it. A panel range of 0..180 with restore bounds
  // 0..360 becomes 0..360; a position with panel range 0..1 and no bounds of its own becomes
  // -1000..1000.
  if (wide_lo < *lo) *lo = wide_lo;
  if (wide_hi > *hi) *hi = wide_hi;
  return *lo < *hi;  // not a numeric without a range
}

// The low end is tested as "not at least lo" because every comparison with NaN is false; a plain
// "less than lo" would let NaN through.
bool NodeQ7::hold_to_restore_bound(const CWidget* control, double* v) const {
  double lo, hi;
  if (!restore_bound(control, &lo, &hi)) return false;
  *v = !(*v >= lo) ? lo : *v > hi ? hi : *v;
  return true;
}

bool NodeQ7::reg_load(const RegV& saved) {
  if (!FXNode::reg_load(saved)) return false;
  for (CWidget* w : controls) {
    double lo, hi;
    if (!w || !restore_bound(w, &lo, &hi)) continue;
    // Controls whose static and keyed values already fit are left untouched. With a bound of 0..1,
    // a static 0.5 and keys 0.2 and 3, the one stray key has the control rewritten: 3 becomes 1,
    // the rest keep their values and key times.
    bool outside = w->static_value().v[0] != held(w->static_value().v[0], lo, hi);
    for (const auto& k : w->keys()) outside = outside || k.second.v[0] != held(k.second.v[0], lo, hi);
    if (!outside) continue;
    ControlValue v = w->static_value();
    v.v[0] = held(v.v[0], lo, hi);
    // A copy, because clear_keys empties the control before the keys are set again.
    const std::map<double, ControlValue> keys = w->keys();
    w->clear_keys();
    w->set_static(v);
    for (const auto& k : keys) {
      ControlValue kv = k.second;
      kv.v[0] = held(kv.v[0], lo, hi);
      w->set_key(k.first, kv);
    }
    // The value at the current time may have come from a static or key that has just changed.
    w->evaluate(current_time());
  }
  return true;
}

bool NodeQ7::layout_controls(Panel* panel) {
  if (num_controls() < 1) return false;
  for (int i = 0; i < num_controls() && i < (int)widgets.size(); ++i) {
    CWidget* w = widgets[i];
    if (w && !w->hidden_from_layout && panel) panel->place(w, rows[i], columns[i], 0, 1);
  }
  return true;
}

// Finds the row of the changed control, fetches its wrapper, then runs the row's reaction.
// Controls this node did not build, and rows without a wrapper, go straight to the base class.
bool NodeQ7::notify_control_changed(CWidget* widget, int reason, double value) {
  for (size_t i = 0; i < controls.size(); ++i) {
    if (controls[i] != widget) continue;
    int spec_index = spec_of_[i];
    const ControlSpec& s = descriptor.controls[spec_index];
    ControlQ7* w = wrappers_[spec_index];
    if (!w || !effect) break;
    // A one-shot flag: this change skips the fetch and the reaction and only reaches the base
    // class; the next one is handled in full.
    if (w->suppress_once) {
      w->suppress_once = false;
      return FXNode::notify_control_changed(widget, reason, value);
    }
    w->fetch();
    // The browse button of a file row opens the browser on the row's text field and stops here, so
    // the row's reaction does not run for the button.
    if (s.type == ControlType::File && widget == w->host_control2) {
      asFileBrowser(s.name, static_cast<CText*>(w->host_control), true, nullptr);
      return true;
    }
    if (s.reaction && !s.reaction(effect, this, reason, value)) return true;
    if (reason == 2) invalidate_range(-1.0, -1.0);
    set_ovl_update_pending();
    // Default forwards everything but option lists; Never matches neither test, so the change
    // stays in the node.
    bool forward = s.forward == Forward::Always ||
                   (s.forward == Forward::Default && s.type != ControlType::Option);
    if (forward) FXNode::notify_control_changed(widget, reason, value);
    return true;
  }
  return FXNode::notify_control_changed(widget, reason, value);
}

bool NodeQ7::draw_overlay(void*) {
  if (!effect) return false;
  int w = 0, h = 0;
  get_output_size(w, h);
  double c = aspect_correction(get_aspect(), w, h);
  OverlayQ7* ov = descriptor.overlay_of(effect);
  // Size, aspect and zoom are set before draw because the drawing operations work from them. With
  // zoom 1 the hit radius of a handle, 5 / zoom, is 5 pixels.
  ov->width = w;
  ov->height = h;
  ov->aspect_num = c > 0 ? (float)c : 1.0f;
  ov->aspect_den = 1;
  ov->zoom = 1;
  ov->draw();
  return false;
}

void NodeQ7::mouse_within_restore_bounds(OverlayQ7* ov, int action, float x, float y) {
  auto numeric = [](CWidget* w) { return w && w->kind() == CK_NUMERIC ? static_cast<CNumeric*>(w) : nullptr; };
  // Values from before the mouse action, so that only numerics the handles changed are held. One
  // that was already past its bound and was not touched keeps its value.
  std::vector<double> before(controls.size(), 0.0);
  for (size_t i = 0; i < controls.size(); ++i)
    if (CNumeric* c = numeric(controls[i])) before[i] = c->value();
  ov->mouse(action, x, y);
  for (size_t i = 0; i < controls.size(); ++i) {
    CNumeric* c = numeric(controls[i]);
    if (!c) continue;
    const double v = c->value();
    double h = v;
    // NaN differs from itself, so a value that was NaN before and after needs its own test to
    // count as unchanged.
    const bool unchanged = v == before[i] || (std::isnan(v) && std::isnan(before[i]));
    if (unchanged || !hold_to_restore_bound(c, &h)) continue;
    // A position dragged to 1500 under a bound of 1000 is written back as 1000; a value within its
    // bound is not written again.
    if (!(h == v)) *c = h;  // its echo refreshes the wrapper
  }
}

bool NodeQ7::overlay_mouse(void*, int event, const OverlayEvent* e) {
  if (!effect || !e) return false;
  OverlayQ7* ov = descriptor.overlay_of(effect);
  int action = MOUSE_HOVER;
  if (event == 0) {
    // Cleared first, because handles only set the flag on a hit; afterwards it tells whether this
    // press grabbed one. A grabbing press is the one case that returns true.
    effect->handle_grabbed = 0;
    mouse_within_restore_bounds(ov, MOUSE_PRESS, e->x, e->y);
    if (effect->handle_grabbed) {
      set_ovl_update_pending();
      return true;
    }
    action = MOUSE_PRESS;
  } else if (event == 1) {
    // Movement without pressure stays a hover, so it moves no handle.
    if (e->pressure > 0) {
      set_ovl_update_pending();
      action = MOUSE_DRAG;
    }
  } else if (event == 2) {
    action = MOUSE_RELEASE;
  }
  mouse_within_restore_bounds(ov, action, e->x, e->y);
  if (action == MOUSE_RELEASE) {
    invalidate_range(-1.0, -1.0);
    set_ovl_update_pending();
  }
  return false;
}

// ---------------------------------------------------------------- frame road

namespace {

// The frame, converted as the frame road converts an input of another size
// (rescaled to the image's size by the cubic filter), written back into the
// image's rows with no image of either size between. Halving on the way in
// undoes the widening on the way back, so a frame read this way converts to
// the very samples the frame road gives.
bool rescale_as_converted(const _image_str* frame, _image_str* image) { return pass_host_through(frame, image); }

}  // namespace

frame_rescaler NodeQ7::input_rescaler() { return rescale_as_converted; }

// Returns 1 when the output was filled, also for a refused frame that shows its input, and 0 when
// it could not be. The output is written only through pass_host_through or image_to_host.
int NodeQ7::process_image(double t, _image_str** inputs, _image_str* output) {
  if (!output) {
    msgwarn("UCAPI plugin: process_image() called with no output image.");
    return 0;
  }
  if (!inputs || !inputs[0]) {
    msgwarn("UCAPI plugin: process_image() called with no valid input images.");
    return 0;
  }
  if (!effect) return 0;
  effect->time = t;
  // Calls the base version directly, since fetch_all follows explicitly once the values stand at
  // time t.
  FXNode::evaluate_controls(t, false);
  effect->input_length = get_input_length(0);

  const int slots = descriptor.slots;
  // A frame that would pass the memory budget, or that the effect cannot
  // render at all, is refused before any of its images is made.
  {
    // The effect's memory estimate may depend on its controls, so the wrappers are refreshed
    // before it is asked.
    fetch_all();
    int given = 0;
    for (int i = 0; i < descriptor.inputs && i < 4; ++i)
      if (inputs[i]) ++given;
    const int width = output->width, height = output->height;
    auto need = [&](int w, int h) { return frame_road_memory(w, h, given, slots) + effect->frame_memory(w, h); };
    // What the estimate leaves of the budget is the host's: it may hold an
    // earlier frame being written there.
    note_memory_to_spare(kFrameMemoryBudget - need(width, height));
    std::string refusal = frame_memory_refusal(descriptor.effect_name, width, height, kFrameMemoryBudget, need);
    if (!refusal.empty()) {
      // The effect's own explanation replaces the general refusal only when it has one to give.
      if (effect->frame_memory(width, height) == kFrameBeyondReach) {
        const std::string own = effect->beyond_reach_line(width, height);
        if (!own.empty()) refusal = own;
      }
      // At the output's size, straight into the host's rows: no image of
      // the frame is made. The rescale holds a few lines of the output's
      // width (under 10 MB at 32768 wide, its tiles together), within the
      // program's share of the budget, so a refused frame always gets its
      // input.
      pass_host_through(inputs[0], output);
      msgwarn(refusal.c_str());
      note_frame_refused();
      return 1;
    }
  }
  // One entry per slot and a last one for the output; new entries start null and existing images
  // stay for reuse.
  kept_images_.resize((size_t)slots + 1, nullptr);
  bool ok = true;
  for (int i = 0; i < slots; ++i) {
    ImageInput* slot = descriptor.input_slot(info, i);
    int index = 0;
    // A slot without an input of its own takes input 0. With 2 inputs, 3 slots and the second
    // input not connected, all three slots read input 0.
    if (i > 0 && i < descriptor.inputs && i < 4 && inputs[i]) index = i;
    slot->host_image = inputs[index];
    slot->input_index = index;
    slot->node = this;
    slot->image = refresh_from_host(inputs[index], output, kept_images_[i]) ? kept_images_[i] : nullptr;
    // The loop goes on after a failure, so no slot keeps a stale image pointer.
    if (!slot->image) ok = false;
  }
  ImageOutput* out = descriptor.output_slot(info);
  RgbaImage*& kept_out = kept_images_[slots];
  // Neither call runs when an input failed, and the second is tried only when the first cannot
  // provide the image.
  out->image = ok && (refresh_over_host(output, kept_out) || refresh_from_host(output, nullptr, kept_out))
                   ? kept_out
                   : nullptr;
  if (!out->image) ok = false;

  if (ok) {
    int w = 0, h = 0;
    get_output_size(w, h);
    double c = aspect_correction(get_aspect(), w, h);
    out->image->pixel_aspect = c > 0 ? c : 1.0;
    // A failed allocation is a frame the effect cannot make, never the end
    // of the host: the input passes through with a warning.
    try {
      fetch_all();
      effect->prepare_frame();
      // prepare_frame may have evaluated the controls at another time
      // (get_at): render with the values at the frame time.
      FXNode::evaluate_controls(t, false);
      fetch_all();
      effect->process_frame();
    } catch (const std::bad_alloc&) {
      // The input the effect lays itself over (input A unless it says).
      const int shown = effect->passed_input();
      // An index outside the slots falls back to slot 0.
      const RgbaImage* a = descriptor.input_slot(info, shown >= 0 && shown < slots ? shown : 0)->image;
      // The copy needs equal sizes; otherwise the output image keeps what it held when the
      // allocation failed. Either way ok stays true and the frame is still delivered.
      if (a && a->width == out->image->width && a->height == out->image->height)
        out->image->copy_with_gains(a, 1, 1, 1, 1);
      msgwarn((std::string(descriptor.effect_name) + ": not enough memory for this frame; the input passes through.")
                  .c_str());
      note_frame_refused();
    }
  } else {
    msgwarn("Cannot allocate memory for the frame images.");
  }

  // The images belong to kept_images_; the slots let go of them so that nothing is read through
  // them between frames.
  for (int i = 0; i < slots; ++i) descriptor.input_slot(info, i)->image = nullptr;
  // Set only when every image was obtained, so after a failure the host's output is left as it
  // was.
  if (out->image) {
    image_to_host(out->image, output);
    out->image = nullptr;
  }
  return ok ? 1 : 0;
}
