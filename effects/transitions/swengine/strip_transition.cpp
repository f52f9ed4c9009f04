#include "strip_transition.h"

#include "transition_controls.h"

// ---------------------------------------------------------------- handle

void StripProgressOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* progress_wrapper) {
  attach(overlay, grabbed);
  wrapper = progress_wrapper;
}

bool StripProgressOverlayQ7::place(int d, float p) {
  direction = d;
  progress = p;
  if (!owner) return false;
  const float W = (float)owner->width, H = (float)owner->height;
  float x0, y0, x1, y1;
  switch (d) {
    case 1: x0 = 0, y0 = p * H, x1 = W, y1 = p * H; break;
    case 2: x0 = 0, y0 = (1 - p) * H, x1 = W, y1 = (1 - p) * H; break;
    case 3: x0 = p * W, y0 = 0, x1 = p * W, y1 = H; break;
    case 4: x0 = (1 - p) * W, y0 = H, x1 = (1 - p) * W, y1 = 0; break;
    default: return false;
  }
  part_x[0] = x0;
  part_y[0] = y0;
  part_x[1] = x1;
  part_y[1] = y1;
  return true;
}

void StripProgressOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  // Hovering finds handle 1 before handle 2; a press tests both in turn and
  // keeps the last hit.
  int hit = hit_part(x, y, part_x, part_y, 2);
  if (action == MOUSE_PRESS && hit_part(x, y, part_x + 1, part_y + 1, 1)) hit = 2;
  run_mouse(action, x, y, hit, [&] {
    const float W = (float)owner->width, H = (float)owner->height;
    if (W <= 0 || H <= 0) return;
    switch (direction) {
      case 1: progress = y / H; break;
      case 2: progress = 1 - y / H; break;
      case 3: progress = x / W; break;
      case 4: progress = 1 - x / W; break;
      default: break;
    }
  });
}

void StripProgressOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || active_handle == 0 || !wrapper) return;
  // A drag may run past what the control allows: the value is kept in range.
  const double v = clamp_to_range(*wrapper, progress);
  if (wrapper->host_control) *static_cast<CNumeric*>(wrapper->host_control) = v;
  wrapper->value = v;
}

// ---------------------------------------------------------------- effect

void StripTransition::process_frame() {
  engine.run_transition_frame(time, input[0].image, input[1].image, output.image);
}

void StripTransition::prepare_frame() { enable_background_colour(background_mode, background); }

void StripTransition::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<StripTransitionInfo*>(this));
  e.direction = direction.value;
  e.strip_count = (int)clamp_to_range(strips, strips.value);
  e.seed = seed.value;
  e.vary = (float)vary.value;
}

void StripTransition::start_strip_sequence(const SWTransitionEngine& e) {
  random_state_ = -1;
  random_.uniform(&random_state_);
  random_state_ = e.seed;
  random_.uniform(&random_state_);
}

void StripTransition::draw() {
  const float W = (float)width, H = (float)height;
  const float lx = (float)light_position.x, ly = (float)light_position.y;
  set_colour(65535, 65535, 6000, 65535);
  draw_ellipse(lx * W, ly * H, 10, 10, 0, false, 10, 0, 360);
  if (progress_handle.place(direction.value, (float)progress.value)) {
    const float* px = progress_handle.part_x;
    const float* py = progress_handle.part_y;
    draw_line(px[0], py[0], px[1], py[1]);
    draw_handle(px[0], py[0], progress_handle.active_handle == 1);
    draw_handle(px[1], py[1], progress_handle.active_handle == 2);
  }
  if (light_handle.shown) {
    light_handle.x = lx;
    light_handle.y = ly;
    draw_crosshair(&light_handle);
  }
}

void StripTransition::mouse(int action, float x, float y) {
  light_handle.mouse(action, x, y);
  progress_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

std::vector<ControlSpec> strip_transition_controls(const char* directions, const char* progress, const char* vary) {
  using Info = StripTransitionInfo;
  std::vector<ControlSpec> rows = {
      option<&Info::direction>("Direction: %s", directions, 0, 0, 0),
      background_mode_row<Info>(0, 1),
      background_colour_row<Info>(0, 2),
      numeric<&Info::progress>(progress, 0, 0, 2, 0.005, 2, 0),
      numeric<&Info::vary>(vary, 0.1, 0, 1, 0.01, 2, 1),
      numeric<&Info::strips>("Strips", 10, 2, 100, 2, 2, 2),
      numeric<&Info::seed>("Seed", 1, 1, 999999, 1, 0, 3),
  };
  for (const ControlSpec& s : transition_block_rows<Info>()) rows.push_back(s);
  return rows;
}

void bind_strip_transition(NodeQ7*, PluginQ7* effect) {
  StripTransition* e = static_cast<StripTransition*>(effect);
  e->light_handle.bind(e, &e->handle_grabbed, &e->light_position);
  e->light_handle.diagonals = 1;
  e->progress_handle.bind(e, &e->handle_grabbed, &e->progress);
  for (OverlayControlQ7* h : {static_cast<OverlayControlQ7*>(&e->light_handle),
                              static_cast<OverlayControlQ7*>(&e->progress_handle)}) {
    h->colour[0] = 65535;
    h->colour[1] = 65535;
    h->colour[2] = 0;
    h->colour[3] = 65535;
  }
}
