/*
 * Ties a transition's control block to the engine and to the overlay handles.
 * bind_block_transition() comes first, since it gives the handles their overlay, grabbed flag and
 * controls. From then on the progress control is the source: each draw places the line from it,
 * the line's mouse() turns the pointer's place into a progress, and apply() writes that back to
 * the control for the next draw.
 */
#include "transition_block.h"

#include "transition_controls.h"

// ---------------------------------------------------------------- line handle

void ProgressLineOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* progress_wrapper) {
  attach(overlay, grabbed);
  wrapper = progress_wrapper;
}

void ProgressLineOverlayQ7::place_line(bool v, bool r, bool swapped, float p) {
  vertical = v;
  reversed = r;
  progress = p;
  // The frame size comes from the owner, so an unbound line keeps its old end points. With W = 200
  // and p = 0.25 a vertical line lies at x = 50, or at 150 when reversed.
  if (!owner) return;
  const float W = (float)owner->width, H = (float)owner->height;
  const float f = r ? 1 - p : p;
  const int first = swapped ? 1 : 0;
  if (v) {
    part_x[0] = part_x[1] = f * W;
    part_y[first] = 0;
    part_y[1 - first] = H;
  } else {
    part_y[0] = part_y[1] = f * H;
    part_x[first] = 0;
    part_x[1 - first] = W;
  }
}

void ProgressLineOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  // Hovering finds handle 1 before handle 2; a press tests both in turn and
  // keeps the last hit.
  int hit = hit_part(x, y, part_x, part_y, 2);
  // Starting the arrays at index 1 with a count of 1 tests the second handle alone, so a hit there
  // is entered as 2 by hand.
  if (action == MOUSE_PRESS && hit_part(x, y, part_x + 1, part_y + 1, 1)) hit = 2;
  run_mouse(action, x, y, hit, [&] {
    const float W = (float)owner->width, H = (float)owner->height;
    // An empty frame would mean dividing by zero; progress keeps its last value.
    if (W <= 0 || H <= 0) return;
    // The inverse of place_line(): x = 150 in a width of 200 gives 0.75, or 0.25 when reversed. A
    // pointer outside the frame gives a value below 0 or above 1, which is left for apply() to
    // bound.
    const float f = vertical ? x / W : y / H;
    progress = reversed ? 1 - f : f;
  });
}

void ProgressLineOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || active_handle == 0 || !wrapper) return;
  // This branch returns early, so the clamp to the control's range below does not touch its value.
  if (past_range) {
    set_within_restore_bound(*wrapper, progress);
    return;
  }
  // A drag may run past what the control allows: the value is kept in range.
  const double v = clamp_to_range(*wrapper, progress);
  // The host's control, where there is one, and the wrapper get the same clamped value, so the two
  // stay in step.
  if (wrapper->host_control) *static_cast<CNumeric*>(wrapper->host_control) = v;
  wrapper->value = v;
}

// ---------------------------------------------------------------- drawing

void draw_light_circle(OverlayQ7& o, const PositionControlQ7& light) {
  o.set_colour(65535, 65535, 6000, 65535);
  // The light's position is a fraction of the frame: 0.5 in a width of 200 puts the centre at x =
  // 100.
  o.draw_ellipse((float)light.x * o.width, (float)light.y * o.height, 10, 10, 0, false, 10, 0, 360);
}

void draw_progress_line(OverlayQ7& o, const ProgressLineOverlayQ7& line) {
  const float* px = line.part_x;
  const float* py = line.part_y;
  o.draw_line(px[0], py[0], px[1], py[1]);
  o.draw_handle(px[0], py[0], line.active_handle == 1);
  o.draw_handle(px[1], py[1], line.active_handle == 2);
}

void draw_light_crosshair(OverlayQ7& o, CrosshairOverlayQ7& handle, const PositionControlQ7& light) {
  if (!handle.shown) return;
  // The crosshair takes the fractions unscaled, unlike the circle, and is refreshed at each draw
  // so that it follows the control.
  handle.x = (float)light.x;
  handle.y = (float)light.y;
  o.draw_crosshair(&handle);
}

void colour_handles(std::initializer_list<OverlayControlQ7*> handles) {
  for (OverlayControlQ7* h : handles) {
    h->colour[0] = 65535;
    h->colour[1] = 65535;
    h->colour[2] = 0;
    h->colour[3] = 65535;
  }
}

// ---------------------------------------------------------------- effect base

void BlockTransition::process_frame() {
  const RgbaImage* a = inputs_[0].image;
  // With a single input, B is A's own image. Slots beyond inputs_used_ are not read, and C is null
  // below three inputs.
  const RgbaImage* b = inputs_used_ > 1 ? inputs_[1].image : a;
  const RgbaImage* c = inputs_used_ > 2 ? inputs_[2].image : nullptr;
  engine.render_or_pass_through(time, inputs_[0], b, output_->image, c);
}

void BlockTransition::prepare_frame() { enable_background_colour(block_->background_mode, block_->background); }

void BlockTransition::draw() {
  draw_light_circle(*this, block_->light_position);
  draw_progress_handle();
  draw_light_crosshair(*this, block_->light_handle, block_->light_position);
}

void BlockTransition::draw_progress_handle() {
  if (!progress_line_) return;
  place_progress_line(*progress_line_);
  draw_progress_line(*this, *progress_line_);
}

void BlockTransition::place_progress_line(ProgressLineOverlayQ7& line) {
  line.place_line(true, false, false, (float)block_->progress.value);
}

void BlockTransition::mouse(int action, float x, float y) {
  // The light's crosshair gets each event before the progress handle.
  block_->light_handle.mouse(action, x, y);
  if (progress_handle_) progress_handle_->mouse(action, x, y);
}

void bind_block_transition(BlockTransition* e, OverlayControlQ7* handle, ProgressLineOverlayQ7* line) {
  TransitionBlock& b = *e->block_;
  b.light_handle.bind(e, &e->handle_grabbed, &b.light_position);
  b.light_handle.diagonals = 1;
  e->progress_handle_ = handle;
  e->progress_line_ = line;
  // A null line means the effect's handle is of another kind, which is coloured below but not
  // bound here. When the handle is a line, both arguments may be the same object.
  if (line) line->bind(e, &e->handle_grabbed, &b.progress);
  colour_handles({&b.light_handle, handle});
}
