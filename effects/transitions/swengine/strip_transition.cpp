/*
 * Connects the strip transitions' controls and on-screen handles to the engine that renders the
 * frame. process_frame hands over the images, and the engine calls back read_transition_controls
 * for its settings before it allocates or draws. The overlay works on the same control values,
 * through the handles that bind_strip_transition ties to them.
 */
#include "strip_transition.h"

#include "transition_controls.h"

// ---------------------------------------------------------------- handle

bool StripProgressOverlayQ7::place(int d, float p) {
  switch (d) {
    case 1: place_line(false, false, false, p); return true;
    case 2: place_line(false, true, false, p); return true;
    case 3: place_line(true, false, false, p); return true;
    case 4: place_line(true, true, true, p); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------- effect

void StripTransition::process_frame() {
  // Input A goes in whole, not just its image, so that a refused frame can be passed through from
  // it.
  engine.render_or_pass_through(time, input[0], input[1].image, output.image);
}

void StripTransition::prepare_frame() { enable_background_colour(background_mode, background); }

// Also runs outside rendering, when frame_memory makes its estimate, so it must only copy settings
// and not rely on a current GL context.
void StripTransition::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<TransitionBlock*>(this));
  e.direction = direction.value;
  e.strip_count = (int)clamp_to_range(strips, strips.value);
  e.seed = seed.value;
  e.vary = (float)vary.value;
}

void StripTransition::draw() {
  draw_light_circle(*this, light_position);
  // Placed anew at each draw from the current values; a direction outside 1 to 4 skips the line
  // but not the light crosshair.
  if (progress_handle.place(direction.value, (float)progress.value)) draw_progress_line(*this, progress_handle);
  draw_light_crosshair(*this, light_handle, light_position);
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
  append_transition_block<Info>(rows);
  return rows;
}

void bind_strip_transition(NodeQ7*, PluginQ7* effect) {
  // The cast is unchecked: the effect must be a StripTransition.
  StripTransition* e = static_cast<StripTransition*>(effect);
  e->light_handle.bind(e, &e->handle_grabbed, &e->light_position);
  e->light_handle.diagonals = 1;
  e->progress_handle.bind(e, &e->handle_grabbed, &e->progress);
  colour_handles({&e->light_handle, &e->progress_handle});
}
