#include "Dirt.h"

#include <cmath>

void Dirt::prepare_frame() { grade.update_enables(0); }

void Dirt::process_frame() {
  // Each pass reads and writes one pixel at a time, so the graded frame is
  // made in the output and the dirt applied there.
  FilmFrame fr = start_film_frame(output, input[0], time, grade, &film_type);
  RgbaImage* out = fr.out;
  const int mode = dirty.value;
  // Saved nodes may hold any value: the walks are bounded by the ranges.
  const int q = saturate_int(clamp_to_range(quantity, quantity.value));
  const int spread_px =
      (int)((float)clamp_to_range(spread, spread.value) / (720.0f / (float)(out->width > 0 ? out->width : 1)));
  if (q > 0 && (mode == 1 || mode == 2 || mode == 3)) {
    if (RgbaImage* B = work_image(layer, out->width, out->height))
      apply_dirt_passes(out, B, (float)(intensity.value * 0.01), q, spread_px, mode, fr.grade.film_type, alpha_flag,
                        rng, &fr.seed);
    else
      refuse_frame(input[0], "Dirt: not enough memory for the dirt layer; the frame is shown graded, without dirt.");
  }
  finish_film_frame(fr, alpha_flag);
}

namespace {

const FilmGradeControl kDirtGradeOrder[kGradeControlCount] = {
    kGradeLift, kGradeBrightness, kGradeColourFilm, kGradeBwFilm,  kGradeTintFilm,  kGradeSaturation,
    kGradeRed,  kGradeGreen,      kGradeBlue,       kGradeTintRed, kGradeTintGreen, kGradeTintBlue};

std::vector<ControlSpec> dirt_controls() {
  using I = DirtInfo;
  return film_effect_table<&I::grade>(
      {
          option<&I::dirty>("Dirty: %s", "Print,Negative,Print&Neg", 2, 0, 0).forward_never(),
          numeric<&I::quantity>("Quantity", 20, 0, 100, 1, 0, 1),
          numeric<&I::spread>("Spread", 50, 0, 500, 1, 0, 2),
          numeric<&I::intensity>("Intensity", 25, 0, 100, 0.01, 0, 3),
      },
      "Dirt", kDirtGradeOrder);
}

}  // namespace

ZEPHRONS_EFFECT(Dirt, DirtInfo, "2E21652A-D222-4632-84F8-370FFD2EF1B0", 1, dirt_controls, nullptr)
