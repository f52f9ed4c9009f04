/*
 * Gathers the controls and one random draw into a settings struct and leaves the tearing to
 * tv_fast_forward. The constructor sets up the generator that process_frame goes on drawing from,
 * so frames depend on how many were rendered before.
 */
#include "FastF.h"

#include "imagelib/noise_table.h"
#include "tv_panel.h"
#include "tv_sync_stages.h"

FastF::FastF() : noise(shared_noise_table()) { noise_table_generator(&rng, &seed); }

void FastF::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  TvFastForwardSettings f;
  f.v = rng.uniform(&seed) * 0.4f;
  // The speed is a percentage of the output width, truncated to whole pixels: speed 1 at a width
  // of 720 gives 7.
  f.shift_px = (int)(tv_value(ff_speed) * out->width * 0.01);
  f.smear = (float)(tv_value(ff_smear) * 0.1);
  f.bars = add_bars.value;
  f.mono = monochrome.value;
  tv_fast_forward(out, in, noise, f);
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> fastf_controls() {
  using I = FastFInfo;
  return {
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      checkbox<&I::add_bars>("Add Bars", true, 0, 3),
      numeric<&I::ff_speed>("FF Speed", 1, 1, 100, 1, 0, 1),
      numeric<&I::ff_smear>("FF Smear", 10, 0, 100, 0.01, 0, 2),
      label("TVFastF", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(FastF, FastFInfo, "a42a26be-e506-4120-a128-5795d71c27b1", 1, fastf_controls, nullptr)
