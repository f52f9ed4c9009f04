/*
 * Turns the ghost controls into a settings struct, works out the ghosts' offsets for the input
 * width and passes both to tv_ghosts. The demo presets act through the same controls: load_demo
 * writes them and process_frame later reads them like values set by hand.
 */
#include "Ghosts.h"

#include "tv_panel.h"
#include "tv_stages.h"

void Ghosts::load_demo(double t) {
  struct Preset {
    int count;
    double offset, bright;
    bool negative;
  };
  static const Preset kPresets[7] = {{5, 4, 120, false}, {3, 2, 250, false}, {3, 17, 180, false}, {10, 2, 120, false},
                                     {3, 10, 80, true},  {3, 5, 55, true},   {5, 3, 48, true}};
  int i = 0;
  demos.get_at(t, &i);
  // The list counts from 1, so item 6 loads kPresets[5]: 3 ghosts, offset 5, brightness 55,
  // negative. Outside 1 to 7 the controls are left as they are.
  if (i < 1 || i > 7) return;
  const Preset& p = kPresets[i - 1];
  ghost_count.set(t, p.count);
  ghost_offset.set(t, p.offset);
  ghost_bright.set(t, p.bright);
  negative.set(t, p.negative);
}

void Ghosts::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  TvGhostSettings g;
  g.count = tv_value(ghost_count);
  // Percent to factor: a brightness of 250 becomes a gain of 2.5.
  g.gain = (float)(tv_value(ghost_bright) * 0.01);
  g.negative = negative.value;
  g.mono = monochrome.value;
  tv_ghost_offsets(tv_value(ghost_offset), in->width, g.offsets);
  out->clear();
  tv_ghosts(out, in, g);
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> ghosts_controls() {
  using I = GhostsInfo;
  // The names must stay in the order of kPresets, since load_demo picks a preset by position
  // alone.
  return {
      option<&I::demos>("Demos: %s", "Ghosts A,Ghosts B,Ghosts C,Ghosts D,Ghosts E,Ghosts F,Ghosts G", 0, 3, 2)
          .on_change(run_rule<&Ghosts::load_demo>),
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      numeric<&I::ghost_count>("Ghosts", 4, 0, 10, 1, 0, 1),
      numeric<&I::ghost_offset>("Ghost Offset", 10, -200, 200, 0.01, 0, 2),
      numeric<&I::ghost_bright>("Ghost Bright", 100, 0, 500, 0.01, 0, 3),
      checkbox<&I::negative>("Negative Gho", false, 0, 4),
      label("TVGhosts", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Ghosts, GhostsInfo, "5a2ea185-dd07-4f61-b07f-8872a0c4a9d8", 1, ghosts_controls, nullptr)
