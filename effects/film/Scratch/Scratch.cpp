/*
 * Grades the input into the output frame, then draws two sets of vertical scratches over that
 * graded picture in place. Both sets go through the same loop with one shared context, one random
 * generator and the frame's seed, set 1 before set 2. The sets themselves are members of the
 * effect, so they outlive a single frame. The overlay functions pass drawing and mouse events on
 * to the position markers, which are bound to the drift and spread controls of both sets.
 */
#include "Scratch.h"

#include "imagelib/noise_table.h"

Scratch::Scratch() : noise(shared_noise_table()) { make_scratch_wave_table(wave); }

void Scratch::prepare_frame() { grade.update_enables(0); }

void Scratch::process_frame() {
  // Each scratch reads and writes only its own three columns, pixel by
  // pixel, so the scratches are drawn over the graded frame in place.
  FilmFrame fr = start_film_frame(output, input[0], time, grade, &film_type);
  RgbaImage* out = fr.out;
  const int f = fr.number;
  // Filled by position from the lists below. Drift and spread share a type, as do the three
  // integers, so swapping two of them would still compile and feed the wrong control.
  struct SetControls {
    const ListControlQ7& option;
    const SizeControlQ7 &drift, &spread;
    const FloatControlQ7& max_depth;
    const IntegerControlQ7 &how_many, &max_life, &new_set;
  } controls[2] = {{scratch1, drift1, spread1, max_depth1, how_many1, max_life1, new_set1},
                   {scratch2, drift2, spread2, max_depth2, how_many2, max_life2, new_set2}};
  ScratchContext ctx;
  ctx.frame = f;
  ctx.film_type = fr.grade.film_type;
  ctx.noise = noise;
  ctx.wave = wave;
  ctx.keep_alpha = alpha_flag;
  // Drawing reads no random values: each set is drawn as soon as it is made.
  for (int k = 0; k < 2; ++k) {
    const SetControls& c = controls[k];
    ScratchSetSpec spec;
    spec.how_many = c.how_many.value;
    spec.max_life = c.max_life.value;
    spec.max_depth = c.max_depth.value;
    spec.option = c.option.value;
    // The set is passed by address because it may be kept for later frames when NewSet is 0. The
    // range is in terms of the output's width, so it follows the frame size.
    run_scratch_set(ctx, &sets[k], spec, c.new_set.value, scratch_range(out->width, c.drift.value, c.spread.value),
                    rng, &fr.seed, out);
  }
  // Comes after both sets, so that finishing sees the scratched picture.
  finish_film_frame(fr, alpha_flag);
}

void Scratch::draw() {
  if (markers.shown) markers.draw(scratch1.value, scratch2.value);
}

void Scratch::mouse(int action, float x, float y) {
  if (markers.shown) markers.mouse(action, x, y);
}

namespace {

std::vector<ControlSpec> scratch_controls() {
  using I = ScratchInfo;
  const char* kinds = "Off,Print,Negative";
  return film_effect_table<&I::grade>(
      {
          text<&I::heading1>("", "Scratch Set 1", 1, 0).disabled().forward_never(),
          option<&I::scratch1>("Scratch1: %s", kinds, 1, 0, 0).forward_never(),
          numeric<&I::drift1>("Drift", 0.4, -1, 2, 0.01, 0, 1).restores_within(-kPositionBand, kPositionBand),
          numeric<&I::spread1>("Spread", 0.2, 0, 1, 0.01, 1, 1).restores_within(-2 * kPositionBand, 2 * kPositionBand),
          numeric<&I::max_depth1>("MaxDepth", 50, 0, 200, 0.01, 2, 1),
          numeric<&I::how_many1>("HowMany", 50, 0, 100, 1, 0, 2),
          numeric<&I::max_life1>("MaxLife", 50, 1, 1000, 1, 1, 2),
          numeric<&I::new_set1>("NewSet", 1, 0, 1, 1, 2, 2),
          text<&I::heading2>("", "Scratch Set 2", 1, 4).disabled().forward_never(),
          option<&I::scratch2>("Scratch2: %s", kinds, 0, 0, 4).forward_never(),
          numeric<&I::drift2>("Drift", 0.4, -1, 2, 0.01, 0, 5).restores_within(-kPositionBand, kPositionBand),
          numeric<&I::spread2>("Spread", 0.2, 0, 1, 0.01, 1, 5).restores_within(-2 * kPositionBand, 2 * kPositionBand),
          numeric<&I::max_depth2>("MaxDepth", 50, 0, 200, 0.01, 2, 5),
          numeric<&I::how_many2>("HowMany", 50, 0, 100, 1, 0, 6),
          numeric<&I::max_life2>("MaxLife", 50, 1, 1000, 1, 1, 6),
          numeric<&I::new_set2>("NewSet", 0, 0, 1, 1, 2, 6),
      },
      "Scratch");
}

void scratch_bind(NodeQ7*, PluginQ7* effect) {
  Scratch* e = static_cast<Scratch*>(effect);
  // The arguments are grouped by kind, both drifts and then both spreads, not set by set.
  e->markers.bind(e, &e->handle_grabbed, &e->drift1, &e->drift2, &e->spread1, &e->spread2);
}

}  // namespace

ZEPHRONS_EFFECT(Scratch, ScratchInfo, "DD3F3560-7B6D-48c7-8141-4B2B99666451", 1, scratch_controls, scratch_bind)
