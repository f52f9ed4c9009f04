/*
 * Displaces rows by a sine-based hold error, computed by tv_horizontal_hold from the controls, a
 * shared sine table and the current frame number. The table is filled once in the constructor and
 * read for each frame.
 */
#include "HzHold.h"

#include "tv_panel.h"
#include "tv_sync_stages.h"

HzHold::HzHold() { make_sine_table_1024(sine); }

void HzHold::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  // Colour gains of 0 and an alpha gain of 1 start the output as black with the input's alpha.
  out->copy_with_gains(in, 0, 0, 0, 1);
  const TvHoldSettings h = tv_hold_settings(*this, monochrome.value);
  // The frame number is what lets the wobbles move while the controls stand still.
  tv_horizontal_hold(out, in, sine, h, tv_frame_number(time));
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> hzhold_controls() {
  using I = HzHoldInfo;
  return {
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      numeric<&I::scale1>("Scale 1", 12, 0, 600, 0.01, 0, 1),
      numeric<&I::scale2>("Scale 2", 37, 0, 600, 0.01, 0, 2),
      numeric<&I::phase1>("Phase 1", 55, 0, 600, 0.01, 1, 1),
      numeric<&I::phase2>("Phase 2", 6, 0, 600, 0.01, 1, 2),
      numeric<&I::roll1>("Roll 1", 0, 0, 1024, 1, 2, 1),
      numeric<&I::roll2>("Roll 2", 0, 0, 1024, 1, 2, 2),
      numeric<&I::shift>("Shift", 0, -1500, 1500, 1, 0, 3),
      numeric<&I::wave>("Wave", 100, 0, 100, 0.01, 0, 4),
      label("TVHzHold", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(HzHold, HzHoldInfo, "1946c424-02af-4893-8133-cf878e8b3ad0", 1, hzhold_controls, nullptr)
