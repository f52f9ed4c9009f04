#include "Darken.h"

void Darken::process_frame() {
  if (check_abort()) return;
  keep_in_range(size);
  keep_in_range(cutoff);
  const RgbaImage& in = *input[0].image;
  RgbaImage& out = *output.image;
  // The window is shaped by the output's pixel aspect: n / aspect columns.
  spread_frame(spread_plan(SpreadKind::Darken, size.value, cutoff.value, in, out.pixel_aspect, 1.0, alpha_flag), in,
               out);
}

static std::vector<ControlSpec> darken_controls() { return spread_controls(80, "Darken"); }

ZEPHRONS_EFFECT(Darken, DarkenInfo, "e4cb1396-3271-4989-905c-d65264fee8b8", 1, darken_controls, nullptr)
