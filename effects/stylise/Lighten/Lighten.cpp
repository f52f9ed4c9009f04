/*
 * Passes the frame to the shared window-spread filter as its Lighten kind; size and cutoff are
 * brought into range first because the plan is made from their values.
 */
#include "Lighten.h"

void Lighten::process_frame() {
  if (check_abort()) return;
  keep_in_range(size);
  keep_in_range(cutoff);
  const RgbaImage& in = *input[0].image;
  // The window is shaped by the input's pixel aspect.
  spread_frame(spread_plan(SpreadKind::Lighten, size.value, cutoff.value, in, in.pixel_aspect, in.aspect_y, alpha_flag),
               in, *output.image);
}

static std::vector<ControlSpec> lighten_controls() { return spread_controls(40, "Lighten"); }

ZEPHRONS_EFFECT(Lighten, LightenInfo, "c52badcf-305d-401c-b9ed-58bc6636918e", 1, lighten_controls, nullptr)
