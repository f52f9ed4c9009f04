/*
 * Ages a frame in a fixed chain: grade, blur, grain, mould, dirt, scratches, weave, lamp and hair.
 * The picture lives in the output, and one work image is lent in turn to the steps that need a
 * second, so no stage may count on what an earlier one left there. A seed made from the frame time
 * and a generator kept between frames go through the stages together, which makes the order of the
 * calls part of the result. Beside the chain, panel rules disable the controls of stages that are
 * off, and a preset writes many controls at once.
 */
#include "Movie.h"

#include <new>

#include "effects/film/dirt_stage.h"
#include "effects/film/film_handles.h"
#include "effects/film/projection_stage.h"
#include "framework/enable_rules.h"
#include "imagelib/noise_table.h"

Movie::Movie() : weave_table(shared_noise_table()), tables(new (std::nothrow) GrainTables) {
  // The stages' stream carries on from the one that filled the weave table.
  int seed = 0;
  // Only the generator's state is kept from this call; the local seed is dropped, as each frame
  // makes its own.
  noise_table_generator(&rng, &seed);
  make_scratch_wave_table(wave);
}

// The weave table is shared and not owned here, so only the grain tables are deleted.
Movie::~Movie() { delete tables; }

// ---------------------------------------------------------------- panel

void Movie::update_projection_enables() { enable_while_checked(projection, {&auto_flicker, &dim, &radius}); }
void Movie::update_weave_enables() { enable_while_checked(wear_weave, {&sprocket_weave, &film_weave}); }
// Grain Focus needs both Defocus and Grain, so this rule and update_grain_enables each set it from
// the pair. Changing either checkbox alone is then enough: with Defocus on and Grain off it stays
// disabled until Grain is ticked.
void Movie::update_defocus_enables() {
  const bool on = enable_while_checked(defocus, {&image_focus});
  grain_focus.set_disabled(!(on && grain.value));
}
void Movie::update_grain_enables() {
  const bool on = enable_while_checked(grain, {&grain_red, &grain_blue, &grain_green, &luminance_bias});
  grain_focus.set_disabled(!(on && defocus.value));
}
void Movie::update_mould_enables() {
  enable_while_checked(mould, {&mouldy, &mould_position, &mouldiness, &mould_spread, &mould_density});
}
void Movie::update_dirt_enables() { enable_while_checked(dirt, {&dirty, &quantity, &dirt_spread, &intensity}); }
void Movie::update_scratch_one_enables() {
  enable_while_checked(scratch_one, {&scratch1, &drift1, &spread1, &max_depth1, &how_many1, &max_life1, &new_set1});
}
void Movie::update_scratch_two_enables() {
  enable_while_checked(scratch_two, {&scratch2, &drift2, &spread2, &max_depth2, &how_many2, &max_life2, &new_set2});
}
void Movie::update_hair_enables() { enable_while_checked(hair, {&hair_size, &hair_mode, &new_hair, &hair_visible}); }
void Movie::update_film_enables() { grade.update_enables(-1.0); }

// Runs all the panel rules, since the change callbacks run just the one that belongs to the
// changed control. The order is free: Grain Focus, which two of the rules set, gets the same
// answer from both.
void Movie::prepare_frame() {
  update_film_enables();
  update_projection_enables();
  update_defocus_enables();
  update_hair_enables();
  update_grain_enables();
  update_mould_enables();
  update_scratch_one_enables();
  update_dirt_enables();
  update_scratch_two_enables();
  update_weave_enables();
}

namespace {

// Far outside the range of any real setting. It is compared exactly, which works because the table
// holds this very constant and nothing computed.
constexpr double kKeep = -1e300;  // a preset that leaves the control as it is

// Finds the control's real type at run time, so that one table can hold floats, integers,
// checkboxes and lists. The casts drop any fraction, and a control that is none of the four types
// is left untouched without a word.
void set_wrapper(ControlQ7* c, double time, double v) {
  if (auto* f = dynamic_cast<FloatControlQ7*>(c)) f->set(time, v);
  if (auto* i = dynamic_cast<IntegerControlQ7*>(c)) i->set(time, (long)v);
  if (auto* b = dynamic_cast<CheckboxControlQ7*>(c)) b->set(time, (int)v);
  if (auto* l = dynamic_cast<ListControlQ7*>(c)) l->set(time, (long)v);
}

}  // namespace

void Movie::apply_demo(double time) {
  // Entries count from 1 and the first is No Change, so 2 to 6 are the five presets and anything
  // else returns here.
  const int entry = index_at(demos);
  if (entry < 2 || entry > 6) return;  // No Change
  const double K = kKeep;
  struct Row {
    ControlQ7* control;
    double value[5];  // All Off, Sepia Tones, 1897, 1921, 1951; lists by entry
  };
  // Each column ticks exactly one of the three film stock boxes and clears the other two, which a
  // new preset should keep to. Sepia Tones touches only the grade and leaves the wear as the user
  // set it, while All Off clears the stage switches but keeps most of the amounts for when a stage
  // is turned on again.
  const Row rows[] = {
      {&projection, {0, K, 1, 0, 0}},
      {&dim, {K, K, 80, K, K}},
      {&radius, {K, K, 0.9, K, K}},
      {&auto_flicker, {0, K, 1, 0, 0}},
      {&wear_weave, {0, K, 1, 0, 0}},
      {&sprocket_weave, {K, K, 0.9, K, K}},
      {&film_weave, {K, K, 0.9, K, K}},
      {&defocus, {0, K, 1, 1, 0}},
      {&image_focus, {K, K, 4, 0, K}},
      {&grain, {0, K, 1, 1, 1}},
      {&grain_focus, {K, K, 1, 0.1, K}},
      {&grain_red, {K, K, 87, 7, 11}},
      {&grain_green, {K, K, 30, 17, 16}},
      {&grain_blue, {K, K, 9, 18, 13}},
      {&luminance_bias, {0, K, 1, 0, 1}},
      {&mould, {0, K, 1, 0, 0}},
      {&mouldy, {K, K, 3, K, K}},
      {&mouldiness, {K, K, 4, K, K}},
      {&mould_spread, {K, K, 0.4, K, K}},
      {&mould_density, {K, K, 30, K, K}},
      {&dirt, {0, K, 1, 1, 0}},
      {&dirty, {K, K, 3, 3, K}},
      {&quantity, {K, K, 40, 24, K}},
      {&dirt_spread, {K, K, 40, 60, K}},
      {&intensity, {K, K, 8, 25, K}},
      {&scratch_one, {0, K, 1, 1, 0}},
      {&scratch1, {K, K, 1, 1, K}},
      {&drift1, {K, K, 0.35, 0.35, K}},
      {&spread1, {K, K, 0.45, 0.45, K}},
      {&max_depth1, {K, K, 20, 20, K}},
      {&how_many1, {K, K, 20, 20, K}},
      {&max_life1, {K, K, 60, 60, K}},
      {&new_set1, {K, K, 1, 1, K}},
      {&scratch_two, {0, K, 1, 0, 0}},
      {&scratch2, {K, K, 2, K, K}},
      {&drift2, {K, K, 0.65, K, K}},
      {&spread2, {K, K, 0.25, K, K}},
      {&max_depth2, {K, K, 50, K, K}},
      {&how_many2, {K, K, 50, K, K}},
      {&max_life2, {K, K, 40, K, K}},
      {&new_set2, {K, K, 1, K, K}},
      {&hair, {0, K, 1, 0, 0}},
      {&hair_size, {K, K, 80, K, K}},
      {&hair_mode, {K, K, 1, K, K}},
      {&new_hair, {K, K, 1, K, K}},
      {&hair_visible, {K, K, 1, K, K}},
      {&grade.colour_film, {1, 0, 0, 0, 1}},
      {&grade.bw_film, {0, 0, 1, 1, 0}},
      {&grade.tint_film, {0, 1, 0, 0, 0}},
      {&grade.lift, {0, -15, -10, 5, 5}},
      {&grade.brightness, {K, 200, 170, 130, 100}},
      {&grade.saturation, {100, K, K, K, 124}},
      {&grade.red, {K, K, K, K, 100}},
      {&grade.green, {K, K, K, K, 100}},
      {&grade.blue, {K, K, K, K, 100}},
      {&grade.tint_red, {K, 121, K, K, K}},
      {&grade.tint_green, {K, 109, K, K, K}},
      {&grade.tint_blue, {K, 104, K, K, K}},
  };
  // Entry 2 is column 0, so 1897, which is entry 4, reads column 2.
  const int c = entry - 2;
  for (const Row& r : rows)
    if (r.value[c] != K) set_wrapper(r.control, time, r.value[c]);
  // The position takes two values and does not fit the table's single number per control, so it is
  // set apart.
  if (entry == 4) mould_position.set(time, 0.3, 0.5);  // 1897
}

// ---------------------------------------------------------------- frame

void Movie::process_frame() {
  RgbaImage* A = output.image;
  const RgbaImage* in = input[0].image;
  const int w = A->width, h = A->height;
  // Starts out of step with the picture whenever the width changes. The flag is cleared only where
  // a strand is made, so a change that happens while the hair is off still brings a new strand
  // once it is shown.
  if ((float)w != last_width) new_strand_due = true;
  last_width = (float)w;
  // Passed by pointer from stage to stage, each drawing from where the last one stopped. Switching
  // a stage on or moving it can therefore change the draws of those after it.
  int seed = film_frame_seed(time);
  const int f = film_frame_number(time);
  const FilmStockGrade g = grade_for_frame(grade, &film_type);
  const int type = g.film_type;
  // A is the output itself, B a working image kept between frames.
  grade_film(A, in, g);
  // The grain tables every frame, grain or not: after them the stages'
  // seed holds 1 on every frame.
  if (tables)
    fill_grain_tables(tables, (float)grain_red.value * 327.67f, (float)grain_green.value * 327.67f,
                      (float)grain_blue.value * 327.67f, gauss, lcg3, &seed);
  // The same image serves as grain image, mould layer, dirt layer and weave target. Since later
  // stages depend on it, the frame ends here with the grade alone if it cannot be had.
  RgbaImage* B = work_image(work, w, h);
  if (!B) {
    A->copy_alpha_from(in);
    refuse_frame(input[0], "Movie: not enough memory for the work image; the frame is shown graded, without the film's "
                           "wear.");
    return;
  }
  const char* const no_defocus = "Movie: not enough memory for the defocus; the input is passed through.";
  // The picture is blurred before the grain goes on, so that Image Focus does not soften the
  // grain, which has its own amount below.
  if (defocus.value && !film_defocus(A, (float)image_focus.value, true, 0.01f))
    return pass_input_through(input[0], A, no_defocus);
  if (grain.value && tables) {
    make_grain_image(B, *tables, weave_table, type);
    // The grain image's alpha is never read: it is left out of the blur.
    if (defocus.value && !film_defocus(B, (float)grain_focus.value, false, 0.01f))
      return pass_input_through(input[0], A, no_defocus);
    // Reads and writes A in place. After this the grain in B is no longer needed and B is free for
    // the next stage.
    grain_mix(A, A, B, type, luminance_bias.value);
  } else if (grain.value) {
    refuse_frame(input[0], "Movie: not enough memory for the grain tables; the frame is shown without grain.");
  }
  if (mould.value) {
    MouldSettings s;
    // A saved node may hold any count: each blob costs a pass over the frame.
    s.blobs = saturate_int(clamp_to_range(mouldiness, mouldiness.value));
    s.spread = (float)mould_spread.value;
    s.density = (float)(mould_density.value * 0.01);
    // From a fraction of the frame to pixels: 0.4 of a width of 1920 is 768.
    s.centre_x = w * mould_position.x;
    s.centre_y = h * mould_position.y;
    s.film_type = type;  // distances in plain pixels: aspects 1
    mould_stage.run_frame(A, B, s, mouldy.value, rng, &seed);
  }
  if (dirt.value) {
    const int q = saturate_int(clamp_to_range(quantity, quantity.value));
    // The spread is given for a frame 720 pixels wide and scaled to the real one: 50 becomes 100
    // at a width of 1440, and 133 at 1920, where the fraction is dropped. The value is clamped
    // first, which also keeps the cast within range for a saved node.
    const int spread_px = (int)((float)clamp_to_range(dirt_spread, dirt_spread.value) / (720.0f / (float)w));
    apply_dirt_passes(A, B, (float)(intensity.value * 0.01), q, spread_px, dirty.value, type, false, rng, &seed);
  }
  // Gathers one set's controls by reference so that both sets go through the same loop. The
  // initialisers below go by position, and HowMany, MaxLife and NewSet have the same type, so
  // swapping two of them would compile without complaint.
  struct SetControls {
    const CheckboxControlQ7& on;
    const ListControlQ7& polarity;
    const SizeControlQ7 &drift, &spread;
    const FloatControlQ7& max_depth;
    const IntegerControlQ7 &how_many, &max_life, &new_set;
  } controls[2] = {{scratch_one, scratch1, drift1, spread1, max_depth1, how_many1, max_life1, new_set1},
                   {scratch_two, scratch2, drift2, spread2, max_depth2, how_many2, max_life2, new_set2}};
  // Holds what both sets share: the frame number, the stock and the two tables. What differs
  // between them goes into the spec inside the loop.
  ScratchContext ctx;
  ctx.frame = f;
  ctx.film_type = type;
  ctx.noise = weave_table;
  ctx.wave = wave;
  for (int k = 0; k < 2; ++k) {
    const SetControls& c = controls[k];
    // Skipping a set leaves its records in sets[k] as they are and takes no draws from the
    // generator.
    if (!c.on.value) continue;
    ScratchSetSpec spec;
    spec.how_many = c.how_many.value;
    spec.max_life = c.max_life.value;
    spec.max_depth = c.max_depth.value;
    // The set's list has no "Off": entry 1 Print, 2 Negative.
    spec.option = c.polarity.value + 1;
    // Records below both "HowMany" and the count the set was made with.
    run_scratch_set(ctx, &sets[k], spec, c.new_set.value, scratch_range(w, c.drift.value, c.spread.value), rng, &seed,
                    A);
  }
  // Follows where the current picture is: in A, or in B once the weave has moved it. The lamp step
  // below reads from here and always leaves the result in A.
  RgbaImage* picture = A;
  if (wear_weave.value) {
    // The unit handed over is a hundredth of the width, 19.2 pixels at 1920, so the weave keeps
    // its proportion at any size.
    const WeaveOffset o =
        weave_offset(weave_table, f, (float)w * 0.01f, (float)sprocket_weave.value, (float)film_weave.value);
    // A frame that has not moved stays in A, which saves both the transfer and the copy back.
    if (o.moved) {
      weave_image(B, A, o);
      picture = B;
    }
  }
  // Stays as constructed when the projection is off, and must then read as not on for the branch
  // below to work.
  ProjectionLamp lamp;
  if (projection.value) {
    ProjectionSettings s;
    s.dim = (float)dim.value;
    s.radius = (float)radius.value;
    s.auto_flicker = auto_flicker.value;
    s.frame = f;
    s.film_type = type;
    s.aspect = A->pixel_aspect;
    s.aspect2 = A->aspect_y;
    lamp = projection_lamp(s, rng, &seed);
  }
  // Three cases: the lamp takes the picture from wherever it is and writes A; without a lamp a
  // woven picture is copied back from B; and a picture already in A needs nothing.
  if (lamp.on)
    project_image(A, picture, lamp);
  else if (picture != A)
    A->copy_from(*picture);
  // The hair goes on after the weave and the lamp, so it neither moves with the film nor is dimmed
  // with the picture. It is drawn straight into A, which is why the picture has to be back there
  // by now.
  if (hair.value && hair_visible.value != 0) {
    // While New Hair is on, a fresh strand is made on every frame; otherwise the old one is shown
    // again.
    if (new_hair.value != 0 || new_strand_due) {
      new_strand_due = false;
      // A saved node may hold any size: the strand's bytes grow with it.
      const float size = (float)clamp_to_range(hair_size, hair_size.value);
      hair_stage.new_strand(w, h, size, hair_mode.value, rng, &seed);
    }
    hair_stage.show(A, hair_mode.value, type, rng, &seed);
  }
  // The stages may have changed alpha along the way, so unless the flag asks for theirs the
  // input's is put back, last of all.
  if (!alpha_flag) A->copy_alpha_from(in);
}

double Movie::frame_memory(int width, int height) {
  const double hair_bytes =
      hair.value && hair_visible.value != 0
          ? HairStage::strand_memory(width, (float)clamp_to_range(hair_size, hair_size.value))
          : 0;
  // Eight bytes a pixel for the work image, which process_frame asks for whatever is switched on:
  // 1920 by 1080 gives 16588800. The cast comes first so that the product is made in double and
  // cannot overflow an int.
  return (double)width * height * 8 + hair_bytes;
}

// ---------------------------------------------------------------- handles

void Movie::draw() {
  // The handles follow the stage switches, so a stage that is off shows none.
  hot_spot.shown = projection.value;
  mould_centre.shown = mould_size.shown = mould.value;
  if (hot_spot.shown) draw_round_circle(this, &hot_spot, 0.5f, 0.5f, radius.value);
  if (mould_centre.shown) {
    draw_crosshair_at(this, &mould_centre, mould_position);
    // The ring is centred on the crosshair handle's own x and y and not on the position control,
    // so the crosshair is drawn first.
    draw_round_circle(this, &mould_size, mould_centre.x, mould_centre.y, mould_spread.value);
  }
  // A set that is off is neither drawn nor hit.
  if (scratch_markers.shown) scratch_markers.draw(scratch_one.value ? 2 : 1, scratch_two.value ? 2 : 1);
}

void Movie::mouse(int action, float x, float y) {
  // Set from the checkboxes before the event is passed on, so that a click meets the present state
  // of the two sets. The lamp and mould handles are likewise gated by their checkboxes here and
  // not by what was last drawn.
  scratch_markers.visible[0] = scratch_one.value;
  scratch_markers.visible[1] = scratch_two.value;
  if (projection.value) hot_spot.mouse(action, x, y);
  if (mould.value) {
    mould_centre.mouse(action, x, y);
    mould_size.mouse(action, x, y);
  }
  if (scratch_markers.shown) scratch_markers.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

// The grade group in Movie's creation order, its lift labelled "Contrast",
// in Movie's own cells.
std::vector<ControlSpec> movie_grade_rows() {
  static const FilmGradeControl order[kGradeControlCount] = {
      kGradeColourFilm, kGradeBwFilm, kGradeTintFilm, kGradeLift,    kGradeBrightness, kGradeSaturation,
      kGradeRed,        kGradeGreen,  kGradeBlue,     kGradeTintRed, kGradeTintGreen,  kGradeTintBlue};
  // Runs parallel to the order above, as column and row: the fourth entry, lift, goes to column 0,
  // row 14. Changing one array means changing the other.
  static const int cells[kGradeControlCount][2] = {{2, 16}, {0, 16}, {1, 16}, {0, 14}, {1, 14}, {2, 20},
                                                   {2, 17}, {2, 18}, {2, 19}, {1, 17}, {1, 18}, {1, 19}};
  // The loop below relies on the rows coming back in the order they were asked for.
  std::vector<ControlSpec> rows = film_grade_rows<&MovieInfo::grade>(order);
  for (int i = 0; i < kGradeControlCount; ++i) {
    rows[i].column = cells[i][0];
    rows[i].row = cells[i][1];
    if (order[i] == kGradeLift) rows[i].name = "Contrast";
  }
  return rows;
}

std::vector<ControlSpec> movie_controls() {
  using I = MovieInfo;
  using M = Movie;
  // Shared by the mould and dirt lists; the scratch lists have entries of their own, without the
  // combined one.
  const char* kinds = "Print,Negative,Print & Neg";
  std::vector<ControlSpec> rows = {
      option<&I::demos>("Demos: %s", "No Change,All Off,Sepia Tones,1897,1921,1951", 0, 3, 2)
          .on_change(run_rule<&M::apply_demo>),
      checkbox<&I::projection>("Projection", true, 0, 21).on_change(run_rule<&M::update_projection_enables>),
      numeric<&I::dim>("Dim", 80, 0, 100, 0.01, 0, 22),
      numeric<&I::radius>("Radius", 0.9, 0, 2, 0.01, 0, 23),
      checkbox<&I::auto_flicker>("Auto Flicker", false, 0, 24),
      checkbox<&I::wear_weave>("Wear & Weave", false, 0, 25).on_change(run_rule<&M::update_weave_enables>),
      numeric<&I::sprocket_weave>("Sprocket Wea", 2.5, 0, 5, 0.01, 0, 26),
      numeric<&I::film_weave>("Film Weave", 0.5, 0, 5, 0.01, 0, 27),
      checkbox<&I::defocus>("Defocus", false, 0, 4).on_change(run_rule<&M::update_defocus_enables>),
      numeric<&I::image_focus>("Image Focus", 2, 0, 10, 0.01, 0, 5),
      checkbox<&I::grain>("Grain", true, 0, 0).on_change(run_rule<&M::update_grain_enables>),
      numeric<&I::grain_focus>("Grain Focus", 2, 0, 10, 0.01, 0, 6),
      numeric<&I::grain_red>("Grain Red", 5.88, 0, 100, 0.01, 0, 1),
      numeric<&I::grain_green>("Grain Green", 9.8, 0, 100, 0.01, 0, 2),
      numeric<&I::grain_blue>("Grain Blue", 1.98, 0, 100, 0.01, 0, 3),
      checkbox<&I::luminance_bias>("Luminance Bi", false, 1, 0),
      checkbox<&I::mould>("Mould", false, 2, 0).on_change(run_rule<&M::update_mould_enables>),
      option<&I::mouldy>("Mouldy: %s", kinds, 2, 2, 1),
      position<&I::mould_position>("Mould_X", "Mould_Y", 0.4, 0.4, -0.5, 1.5, 0.001, 2, 2),
      numeric<&I::mouldiness>("Mouldiness", 4, 0, 20, 1, 2, 4),
      numeric<&I::mould_spread>("Mould Spread", 0.5, 0, 2, 0.01, 2, 5),
      numeric<&I::mould_density>("Mould Densit", 60, 0, 200, 0.01, 2, 6),
      checkbox<&I::dirt>("Dirt", true, 1, 1).on_change(run_rule<&M::update_dirt_enables>),
      option<&I::dirty>("Dirty: %s", kinds, 2, 1, 2),
      numeric<&I::quantity>("Quantity", 10, 0, 100, 1, 1, 3),
      numeric<&I::dirt_spread>("Spread", 50, 0, 500, 1, 1, 4),
      numeric<&I::intensity>("Intensity", 25, 0, 100, 0.01, 1, 5),
      checkbox<&I::scratch_one>("Scratch One", true, 0, 7).on_change(run_rule<&M::update_scratch_one_enables>),
      option<&I::scratch1>("Scratch: %s", "Print,Negative", 1, 1, 7),
      numeric<&I::drift1>("Drift", 0.35, -1, 2, 0.01, 0, 8).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::spread1>("Spread", 0.45, 0, 2, 0.01, 1, 8).restores_within(-2 * kPositionBand, 2 * kPositionBand),
      numeric<&I::max_depth1>("MaxDepth", 50, 0, 200, 0.01, 2, 8),
      numeric<&I::how_many1>("HowMany", 10, 0, 100, 1, 0, 9),
      numeric<&I::max_life1>("MaxLife", 50, 1, 1000, 1, 1, 9),
      numeric<&I::new_set1>("NewSet", 1, 0, 1, 1, 2, 9),
      checkbox<&I::scratch_two>("Scratch Two", false, 0, 11).on_change(run_rule<&M::update_scratch_two_enables>),
      option<&I::scratch2>("Scratch: %s", "Print,Negative", 1, 1, 11),
      numeric<&I::drift2>("Drift", 0.7, -1, 2, 0.01, 0, 12).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::spread2>("Spread", 0.2, 0, 2, 0.01, 1, 12).restores_within(-2 * kPositionBand, 2 * kPositionBand),
      numeric<&I::max_depth2>("MaxDepth", 50, 0, 200, 0.01, 2, 12),
      numeric<&I::how_many2>("HowMany", 10, 0, 100, 1, 0, 13),
      numeric<&I::max_life2>("MaxLife", 50, 1, 1000, 1, 1, 13),
      numeric<&I::new_set2>("NewSet", 0, 0, 1, 1, 2, 13),
      checkbox<&I::hair>("Hair", true, 1, 21).on_change(run_rule<&M::update_hair_enables>),
      numeric<&I::hair_size>("Hair Size", 50, 5, 150, 0.01, 1, 22),
      option<&I::hair_mode>("Mode: %s", "On Left,On Right", 0, 1, 23),
      numeric<&I::new_hair>("New Hair", 0, 0, 1, 1, 1, 24),
      numeric<&I::hair_visible>("Hair Visible", 1, 0, 1, 1, 1, 25),
  };
  const std::vector<ControlSpec> grade = movie_grade_rows();
  rows.insert(rows.end(), grade.begin(), grade.end());
  // Column 4 names the bands of seven rows: wear from 0, scratches from 7, the grade from 14,
  // projection, weave and hair from 21. A new control needs a free cell within its band.
  rows.push_back(label("Movie", 4, 0));
  rows.push_back(label("Scratch", 4, 7));
  rows.push_back(label("Colour", 4, 14));
  rows.push_back(label("P&H", 4, 21));
  return rows;
}

void movie_bind(NodeQ7*, PluginQ7* effect) {
  Movie* e = static_cast<Movie*>(effect);
  // The lamp circle edits the Radius control, and all the handles bound here share one
  // handle_grabbed.
  e->hot_spot.bind(e, &e->handle_grabbed, &e->radius, &e->radius);
  e->hot_spot.colour[2] = 0;  // yellow
  e->mould_centre.bind(e, &e->handle_grabbed, &e->mould_position);
  e->mould_size.bind(e, &e->handle_grabbed, &e->mould_spread, &e->mould_spread);
  // The two handles differ in type, and a braced list in a range loop needs a single one, hence
  // the casts to the common base.
  for (OverlayControlQ7* h : {(OverlayControlQ7*)&e->mould_centre, (OverlayControlQ7*)&e->mould_size})
    h->colour[1] = h->colour[2] = 0;  // red
  e->scratch_markers.bind(e, &e->handle_grabbed, &e->drift1, &e->drift2, &e->spread1, &e->spread2);
  const int stored[4] = {41120, 8224, 61680, 65535};
  for (int i = 0; i < 4; ++i) e->scratch_markers.colour[i] = stored[i];
}

}  // namespace

ZEPHRONS_EFFECT(Movie, MovieInfo, "AE4046F5-3011-4541-B030-37068EAE09CF", 1, movie_controls, movie_bind)
