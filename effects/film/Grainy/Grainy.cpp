/*
 * Grades one frame into the output, blurs it on request and mixes freshly drawn colour grain over
 * it. The grade has to come first because the blur and the mix then work on the output in place,
 * while the grain is built in an image of its own so that it can be blurred apart from the
 * picture. If the tables or the grain image cannot be had, the graded frame stands without grain;
 * a failed blur gives the input back instead.
 */
#include "Grainy.h"

#include <new>

#include "framework/enable_rules.h"
#include "imagelib/noise_table.h"

// A failed allocation leaves tables null instead of throwing, and process_frame tests for that
// before it uses them.
Grainy::Grainy() : tables(new (std::nothrow) GrainTables), offsets(shared_noise_table()) {}

Grainy::~Grainy() { delete tables; }

void Grainy::update_defocus_enables(double time) { enable_while_checked(defocus, {&image_focus, &grain_focus}, time); }

void Grainy::update_grain_enables(double time) {
  enable_while_checked(grain, {&grain_red, &grain_green, &grain_blue}, time);
}

void Grainy::prepare_frame() {
  grade.update_enables(0);
  update_defocus_enables(0);
  update_grain_enables(0);
}

void Grainy::process_frame() {
  // The graded picture is made in the output and grained there.
  FilmFrame fr = start_film_frame(output, input[0], time, grade, &film_type);
  RgbaImage* out = fr.out;
  // A percentage becomes a 15-bit level: 100 gives 32767, and the default red of 5.88 gives about
  // 1927.
  const float aR = (float)grain_red.value * 327.67f, aG = (float)grain_green.value * 327.67f,
              aB = (float)grain_blue.value * 327.67f;
  if (tables) fill_grain_tables(tables, aR, aG, aB, gauss, lcg3, &fr.seed);
  const char* const no_defocus = "Grainy: not enough memory for the defocus; the input is passed through.";
  if (defocus.value && !film_defocus(out, (float)image_focus.value, true))
    return pass_input_through(input[0], out, no_defocus);
  if (grain.value) {
    // Missing tables are treated as a missing image, so both failures end in the one message
    // below, and the frame still goes through finish_film_frame.
    RgbaImage* G = tables ? work_image(grain_image, out->width, out->height) : nullptr;
    if (G) {
      make_grain_image(G, *tables, offsets, fr.grade.film_type);
      // The grain image's alpha is never read: it is left out of the blur.
      if (defocus.value && !film_defocus(G, (float)grain_focus.value, false))
        return pass_input_through(input[0], out, no_defocus);
      grain_mix(out, out, G, fr.grade.film_type, luminance_bias.value);
    } else {
      refuse_frame(input[0], "Grainy: not enough memory for the grain; the frame is shown graded, without grain.");
    }
  }
  finish_film_frame(fr, alpha_flag);
}

namespace {

const FilmGradeControl kGrainyGradeOrder[kGradeControlCount] = {
    kGradeColourFilm, kGradeBwFilm, kGradeTintFilm, kGradeLift,    kGradeBrightness, kGradeSaturation,
    kGradeRed,        kGradeGreen,  kGradeBlue,     kGradeTintRed, kGradeTintGreen,  kGradeTintBlue};

std::vector<ControlSpec> grainy_controls() {
  using I = GrainyInfo;
  return film_effect_table<&I::grade>(
      {
          checkbox<&I::defocus>("Defocus", false, 0, 0).on_change(run_rule<&Grainy::update_defocus_enables>),
          numeric<&I::image_focus>("Image Focus", 0, 0, 20, 0.01, 0, 1),
          checkbox<&I::grain>("Grain", true, 1, 0).on_change(run_rule<&Grainy::update_grain_enables>),
          numeric<&I::grain_focus>("Grain Focus", 2, 0, 20, 0.01, 1, 1),
          numeric<&I::grain_red>("Grain Red", 5.88, 0, 100, 0.01, 1, 2),
          numeric<&I::grain_green>("Grain Green", 9.8, 0, 100, 0.01, 1, 3),
          numeric<&I::grain_blue>("Grain Blue", 1.98, 0, 100, 0.01, 1, 4),
          checkbox<&I::luminance_bias>("Luminance Bi", false, 2, 0),
      },
      "Grn & Focus", kGrainyGradeOrder);
}

}  // namespace

ZEPHRONS_EFFECT(Grainy, GrainyInfo, "6293A10B-5169-4fbf-BB56-9AAB04BE2AA8", 1, grainy_controls, nullptr)
