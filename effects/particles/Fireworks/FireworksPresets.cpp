// The Demos presets of Fireworks: runs of control assignments, then a
// launch with pre-roll on the next frame.
#include <cmath>

#include "Fireworks.h"

namespace {

// NaN cannot clash with a real setting, but it compares unequal even to itself, so the test has to
// be isnan, as in set_kept.
constexpr double K = NAN;  // the preset leaves the control alone
// The values are those of LaunchMode, so a row's entry can be written to the Launch Mode control
// as it is.
enum { R = kLaunchRocket, B = kLaunchBlast, A = kLaunchArch, L = kLaunchBall };
// Keep lies outside the styles 1 to 4, so it cannot be mistaken for one.
enum { Fl = kFlower, Sp = kSpray, Ro = kRosette, Sk = kSparkle, Keep = 0 };

// The settings of one preset that belong to no single stage. Only arch_extent may hold K, since
// load_demo writes the other numbers without testing for it.
struct FireworksDemo {
  int preroll;
  double centre_x, centre_y, height_x, height_y, position_var;
  int launch_mode;
  double lifetime, quantity, frames_to_apex, swirl, swirl_amplitude, velocity_var, arch_extent;
  // Components run from 0 to 255; set_colour8 scales them for the controls.
  int launch_begin[3], launch_end[3];
  int follow1, follow2, phase_birth;
};

// A stage: style 0 leaves every control of the stage but "Bursts" alone.
struct StageDemo {
  int style;
  // bursts needs a real number in every row, because set_stage writes it without the K test; the
  // other numbers here may be K.
  double start, bursts, lifetime, quantity, blast, tail_scale, ball_scale;
  // A negative first component leaves the colour control alone.
  int begin[3], end[3];
};

// clang-format off
const FireworksDemo kDemos[20] = {
  {50, 0.5, -0.05, 0.5, 0.58, 0.003, A, 80, 88, 46, 35, 2, 0, 0.25, {255, 255, 255}, {255, 255, 0}, 0, 0, 0},
  {80, 0.5, -0.05, 0.5, 0.58, 0.003, A, 80, 88, 35, 35, 2, 0, 0.25, {255, 255, 255}, {255, 255, 0}, 0, 0, 0},
  {50, 0.483, 0.443, 0.488, 0.694, 0.003, A, 80, 88, 40, 35, 2, 0, 0.25, {255, 255, 255}, {255, 255, 0}, 0, 0, 1},
  {60, 0.5, -0.05, 0.5, 0.573, 0.003, A, 80, 88, 40, 35, 2, 0, 0.25, {255, 255, 255}, {255, 255, 0}, 0, 0, 0},
  {90, 0.5, -0.05, 0.5, 0.573, 0.003, A, 80, 88, 35, 35, 2, 0, 0.05, {255, 255, 255}, {255, 255, 0}, 1, 0, 0},
  {50, 0.5, -0.05, 0.5, 0.573, 0.003, L, 80, 88, 46, 35, 2, 0, K, {255, 0, 255}, {255, 255, 0}, 0, 0, 0},
  {80, 0.5, -0.05, 0.5, 0.573, 0.003, L, 80, 88, 46, 35, 2, 0, K, {255, 0, 255}, {255, 255, 0}, 0, 0, 0},
  {70, 0.5, -0.05, 0.5, 0.573, 0.003, L, 80, 88, 46, 35, 2, 0, K, {255, 0, 255}, {255, 255, 0}, 0, 0, 0},
  {50, 0.5, -0.05, 0.5, 0.573, 0.003, L, 80, 88, 46, 35, 2, 0, K, {255, 0, 255}, {255, 255, 0}, 0, 0, 0},
  {70, 0.5, -0.05, 0.5, 0.573, 0.003, L, 80, 88, 35, 35, 2, 0, K, {255, 0, 255}, {255, 255, 0}, 0, 0, 0},
  {50, 0.5, 0.527, 0.5, 0.657, 0.01, R, 120, 88, 30, 35, 2, 0, K, {255, 0, 255}, {255, 255, 0}, 0, 0, 1},
  {50, 0.004, 0.16, 0.281, 0.563, 0.15, R, 126, 1, 150, 100, 2.9, 0.26, K, {255, 0, 255}, {255, 255, 0}, 0, 0, 1},
  {70, 0.04, 0.35, 0.087, 0.451, 0.076, R, 80, 88, 35, 100, 2.24, 0.89, K, {255, 0, 255}, {255, 255, 0}, 1, 1, 1},
  {50, 0.5, 0.082, 0.5, 0.588, 0.02, R, 200, 2000, 24, 75, 0.85, 0.14, K, {0, 0, 0}, {255, 255, 0}, 0, 0, 0},
  {50, 0.153, 0.415, 0.292, 0.597, 0.192, R, 120, 130, 30, 35, 9.24, 0.5, K, {255, 255, 255}, {255, 255, 10}, 0, 0, 0},
  {100, 0.5, 0.1, 0.5, 0.45, 0.01, B, 120, 88, 50, 80, 2, 0.5, K, {255, 255, 255}, {255, 255, 10}, 0, 0, 1},
  {100, 0.931, 0.085, 0.689, 0.45, 0.011, B, 80, 88, 100, 35, 4.98, 0, K, {255, 55, 255}, {255, 255, 10}, 1, 1, 0},
  {50, 0.5, 0.1, 0.5, 0.457, 0.192, B, 120, 88, 100, 80, 2, 0.5, K, {255, 255, 255}, {255, 255, 10}, 1, 1, 1},
  {50, 0.5, 0.1, 0.5, 0.36, 0.01, B, 120, 88, 30, 80, 2, 0.5, K, {255, 255, 255}, {255, 255, 10}, 0, 1, 0},
  {70, 0.5, 0.1, 0.5, 0.36, 0.01, B, 120, 88, 20, 80, 2, 0.5, K, {255, 255, 255}, {255, 255, 10}, 0, 0, 0},
};

// A row for a stage the preset does not use. With b at 0 the stage launches no emitters, because
// launch_all skips a burst count that is not above 0, while its other controls keep their values.
#define NONE(b) {Keep, K, b, K, K, K, K, K, {-1, -1, -1}, {-1, -1, -1}}
// Row i belongs to row i of kDemos, as in the two tables below. Quantity multiplies the style's
// basis count: the 0.05 of the second row, a stage 1 Rosette with basis 60, means 3 sparks per
// burst at scale 1.
const StageDemo kStage1[20] = {
  {Fl, 35, 40, 160, 1, 0.5, 3, 1, {255, 89, 17}, {255, 255, 0}},
  {Ro, 48, 200, 80, 0.05, 2, 10, K, {255, 89, 17}, {255, 255, 0}},
  {Sk, 10, 500, 80, 0.25, 2, 2, K, {255, 89, 17}, {255, 255, 0}},
  {Sp, 48, 200, 40, 2, 0.2, 2, K, {255, 89, 17}, {255, 255, 0}},
  {Sp, 48, 50, 40, 2, 0.2, 2, K, {255, 89, 17}, {255, 255, 0}},
  {Fl, 35, 40, 80, 1, 0.5, 1, 1, {255, 89, 17}, {255, 255, 0}},
  {Sp, 48, 200, 60, 1, 0.2, 2, 1, {255, 89, 17}, {255, 255, 0}},
  {Ro, 48, 200, 80, 0.05, 2, 10, 1, {255, 89, 17}, {255, 255, 0}},
  {Sk, 48, 200, 80, 2, 2, 4, 2, {255, 89, 17}, {255, 255, 0}},
  {Sk, 48, 200, 200, 1, 2, 4, 2, {255, 89, 17}, {255, 255, 0}},
  {Fl, 35, 8, 40, 1, 1, 1, K, {255, 89, 17}, {255, 255, 0}},
  {Sp, 1, 20, 120, 2, 0.1, 5, K, {255, 89, 17}, {255, 255, 0}},
  {Fl, 60, 50, 30, 0.5, 2.2, 2, K, {255, 89, 17}, {255, 255, 0}},
  NONE(0),
  {Fl, 10, 30, 40, 0.2, 1, 4, K, {255, 9, 17}, {255, 255, 8}},
  {Ro, 12, 3, 70, 2, 6, 3, K, {255, 9, 17}, {255, 255, 8}},
  {Sp, 48, 50, 60, 1, 0.2, 2, K, {255, 90, 17}, {255, 255, 8}},
  {Fl, 12, 3, 70, 2, 3, 3, K, {255, 9, 17}, {255, 255, 8}},
  {Fl, 35, 12, 40, 1, 1, 1, K, {255, 9, 17}, {255, 255, 8}},
  {Ro, 40, 12, 40, 0.5, 2, 3, K, {255, 9, 17}, {255, 255, 8}},
};
// The fifth row is used with Follow Fx1 on, so its 200 bursts are not launched but shared among
// the 50 emitters of stage 1, which gives 3 or 4 followers each after the variation.
const StageDemo kStage2[20] = {
  NONE(0), NONE(0), NONE(0), NONE(0),
  {Sk, 82, 200, 60, 0.4, 3, 1, K, {0, 170, 255}, {255, 0, 170}},
  NONE(0), NONE(0), NONE(0), NONE(0),
  {Fl, 64, 24, 80, 0.1, 1, 2.5, 2, {0, 170, 255}, {255, 0, 170}},
  {Fl, 45, 12, 100, 1, 1, 1, K, {255, 40, 255}, {255, 10, 170}},
  {Sk, 22, 100, 100, 1, 3, 3.5, K, {70, 255, 55}, {55, 200, 255}},
  {Fl, 80, 50, 40, 0.25, 0.75, 2, K, {70, 255, 55}, {55, 200, 255}},
  NONE(0),
  {Fl, 30, 25, 60, 0.2, 1, 4, K, {7, 255, 5}, {5, 100, 255}},
  {Ro, 18, 6, 55, 2, 3, 3, K, {255, 155, 5}, {255, 100, 100}},
  {Sp, 82, 30, 60, 1, 0.4, 2, K, {7, 55, 255}, {255, 10, 155}},
  {Fl, 24, 6, 55, 2, 3, 3, K, {7, 255, 255}, {255, 10, 255}},
  {Ro, 45, 12, 60, 1, 2, 2, K, {7, 255, 255}, {155, 25, 255}},
  {Ro, 42, 12, 40, 0.5, 2, 5, K, {247, 5, 5}, {255, 180, 2}},
};
// The fourteenth preset uses this stage alone: one emitter with quantity 4 on the Flower basis of
// 1000, so a single burst of 4000 sparks at scale 1.
const StageDemo kStage3[20] = {
  NONE(0), NONE(0), NONE(0), NONE(0), NONE(0), NONE(0), NONE(0), NONE(0), NONE(0),
  {Fl, 85, 34, 120, 0.5, 1.5, 1, 2.25, {255, 12, 255}, {124, 137, 255}},
  {Fl, 62, 50, 80, 1, 0.5, 1, K, {255, 12, 255}, {124, 137, 255}},
  {Sk, 140, 100, 40, 1, 5, 3.4, K, {255, 12, 255}, {224, 87, 255}},
  {Fl, 100, 50, 30, 0.87, 1.38, 3.4, K, {255, 12, 255}, {224, 87, 255}},
  {Fl, 35, 1, 80, 4, 5, 2, K, {255, 12, 255}, {255, 87, 115}},
  {Fl, 45, 38, 30, 0.2, 1, 6, K, {255, 12, 255}, {255, 87, 155}},
  {Ro, 24, 4, 40, 2, 3, 5, K, {255, 180, 5}, {255, 255, 55}},
  {Sp, 108, 20, 80, 1.2, 0.4, 4, K, {255, 12, 255}, {155, 8, 255}},
  {Fl, 36, 4, 40, 2, 3, 5, K, {255, 12, 225}, {255, 255, 5}},
  {Sk, 65, 120, 50, 0.2, 5, 5, K, {255, 122, 5}, {255, 187, 5}},
  {Ro, 48, 12, 40, 0.5, 2, 5, K, {255, 100, 5}, {255, 187, 55}},
};
#undef NONE
// clang-format on

void set_kept(FloatControlQ7& c, double v) {
  // A skipped control keeps whatever it held, so the outcome of a preset can depend on what was
  // set before it.
  if (!std::isnan(v)) c.set(-1, v);
}
void set_colour8(ColourControlQ7& c, const int v[3]) {
  // Only the first component is tested, so a row that keeps its colour has to be negative there.
  // Full scale is 255 * 128 = 32640, which is also the alpha written.
  if (v[0] >= 0) c.set(-1, v[0] * 128, v[1] * 128, v[2] * 128, 255 * 128);
}

// References to the controls of one stage, so that set_stage can serve all three. load_demo fills
// it by position, and as most members have the same type, a swapped pair would compile and write
// to the wrong control.
struct StageWrappers {
  ListControlQ7& style;
  FloatControlQ7 &start, &bursts, &lifetime, &quantity, &blast, &tail_scale, &ball_scale;
  ColourControlQ7 &begin, &end;
};

// Writes one stage row to its controls. Bursts goes first, ahead of the early return, so that an
// unused stage is still switched off by its 0 instead of keeping the count of the previous preset.
void set_stage(const StageWrappers& w, const StageDemo& d) {
  w.bursts.set(-1, d.bursts);
  if (d.style == Keep) return;
  w.style.set(-1, (long)d.style);
  set_kept(w.start, d.start);
  set_kept(w.lifetime, d.lifetime);
  set_kept(w.quantity, d.quantity);
  set_kept(w.blast, d.blast);
  set_kept(w.tail_scale, d.tail_scale);
  set_kept(w.ball_scale, d.ball_scale);
  set_colour8(w.begin, d.begin);
  set_colour8(w.end, d.end);
}

}  // namespace

// Loads the chosen preset by writing its row from each of the four tables into the controls. The
// launch itself is only requested here, and the frame that carries it out reads the controls as
// they then stand.
void Fireworks::load_demo(double time) {
  request_make_preroll();
  // These three values are the same for all presets; the fixed seed replaces whatever the user had
  // set.
  intensity.set(-1, 100.0);
  condensation.set(-1, 100.0);
  seed.set(-1, 647L);
  int chosen = 1;
  demos.get_at(time, &chosen);
  // The choice counts from 1, and anything outside 1 to 20 falls back to the first preset, so the
  // table index stays within 0 to 19. Choice 7, Ball Rosette, reads index 6.
  if (chosen < 2 || chosen > 20) chosen = 1;
  const int i = chosen - 1;
  const FireworksDemo& d = kDemos[i];
  preroll.set(-1, (long)d.preroll);
  centre.set(-1, d.centre_x, d.centre_y);
  apex.set(-1, d.height_x, d.height_y);
  position_var.set(-1, d.position_var);
  launch_mode.set(-1, (long)d.launch_mode);
  lifetime.set(-1, d.lifetime);
  quantity.set(-1, d.quantity);
  frames_to_apex.set(-1, d.frames_to_apex);
  launch_swirl.set(-1, d.swirl);
  launch_swirl_amplitude.set(-1, d.swirl_amplitude);
  launch_velocity_var.set(-1, d.velocity_var);
  // Presets that do not launch an arch hold K here, so the user's extent survives them.
  set_kept(arch_extent, d.arch_extent);
  set_colour8(launch_begin, d.launch_begin);
  set_colour8(launch_end, d.launch_end);
  follow1.set(-1, d.follow1);
  follow2.set(-1, d.follow2);
  phase_birth.set(-1, d.phase_birth);
  // No table has a column for Damp Squib; each preset turns it off, which also removes the extra
  // random draws it causes.
  damp_squib.set(-1, 0);
  // The order of the controls has to match the members of StageWrappers, and the same holds for
  // the two calls below.
  set_stage({style1, start1, bursts1, lifetime1, quantity1, blast1, tail_scale1, ball_scale1, begin1, end1},
            kStage1[i]);
  set_stage({style2, start2, bursts2, lifetime2, quantity2, blast2, tail_scale2, ball_scale2, begin2, end2},
            kStage2[i]);
  set_stage({style3, start3, bursts3, lifetime3, quantity3, blast3, tail_scale3, ball_scale3, begin3, end3},
            kStage3[i]);
}
