/*
 * Steps a persistent set of drops by one frame per call and turns them into a picture.
 * process_frame reads the panel into per-sub-step units, rebuilds whatever depends on frame size
 * or aspect, reseeds the random table, and calls run_substep, which emits new drops, draws the
 * live ones and then moves them. Emission and movement are split by band, each band having its own
 * drop list and random counter; drawing, fading and steam are split by rows. The band lists,
 * drop_map and wipe_map carry over between frames, so the result depends on the frames rendered
 * before. Panel callbacks do not touch the drops: they raise requests that process_frame takes in
 * a fixed order, restart before pre-roll.
 */
#include "RainDrops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/enable_rules.h"
#include "framework/long_work.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// 3.14159 / 180.
constexpr double kDegrees = 3.14159 / 180.0;
// Keeps a draw below 1 so that it can pick an array index: with 2 emitters, 2 * 0.999999 truncates
// to 1, where a draw of 1 would give index 2, past the end.
constexpr float kClampedDraw = 0.999999f;
// Beyond this a position is far outside any frame; turbulence and drawing
// leave such drops alone.
constexpr float kFarAway = 1e7f;

float clamped_draw(const RandomTable& t, int* counter) {
  const float u = t.next_plain(counter);
  return u < kClampedDraw ? u : kClampedDraw;
}

// A NaN fails both comparisons, so it counts as far away as well.
bool near_enough(float v) { return v > -kFarAway && v < kFarAway; }

}  // namespace

RainDrops::RainDrops() {
  // A failed allocation is not reported here: process_frame tests system for null and passes the
  // picture through.
  system = create_drop_system(kDropRecordsPerBlock, band_count);
  // The gradients are made once from a constant, so the turbulence pattern does not follow "Seed".
  noise.init_noise_gradients_direct(-665);
}

// steam_image is normally null here, because process_frame frees it and clears the pointer in the
// frame that made it.
RainDrops::~RainDrops() {
  delete drop_map;
  delete wipe_map;
  delete steam_image;
  free_drop_system(system);
}

// ---------------------------------------------------------------- panel

void RainDrops::update_gravity_enables() {
  enable_while_checked(gravity_on, {&gravity, &gravity_angle, &dribble_chance, &dribble_wait, &dribble_speed});
}

void RainDrops::update_friction_enables() { enable_while_checked(friction_on, {&friction}); }

void RainDrops::update_turbulence_enables() {
  enable_while_checked(turbulence, {&swirl_density, &swirl_amplitude, &swirl_max_time});
}

void RainDrops::update_steam_enables() { enable_while_checked(steamy_glass, {&blurring, &lift, &steam_brightness, &mix}); }

void RainDrops::update_light_enables() {
  enable_while_checked(light_active, {&brightness, &light, &light_z, &gloss, &light_colour});
}

// Light and steam hang on Distort. When it is on, their two checkboxes are enabled first and their
// own rules then decide the controls below them; when it is off, both checkboxes and their
// controls are disabled whatever their own state.
void RainDrops::update_distort_enables() {
  if (enable_while_checked(distort, {&distortion})) {
    light_active.set_disabled(false);
    steamy_glass.set_disabled(false);
    update_light_enables();
    update_steam_enables();
    return;
  }
  ControlQ7* off[] = {&light_active, &brightness, &light, &light_z,  &gloss,            &light_colour,
                      &steamy_glass, &blurring,   &lift,  &steam_brightness, &mix};
  for (ControlQ7* c : off) c->set_disabled(true);
}

// The Distort rule must come last: the steam and light rules enable their controls by looking at
// their own checkbox alone, and it has to be able to switch them off again.
void RainDrops::prepare_frame() {
  update_gravity_enables();
  update_friction_enables();
  update_turbulence_enables();
  update_steam_enables();
  update_light_enables();
  update_distort_enables();
}

// Raises two requests. process_frame takes the first to empty the pane and the second to fill it
// again, so a pre-roll asked for here starts from no drops and blank maps.
void RainDrops::restart() {
  restart_pending.set();
  pre_roll_pending.set();
}

// Writes a whole preset into the controls at the current time and asks for a restart, so that
// drops born under the old settings do not linger among the new ones.
void RainDrops::load_demo() {
  restart();
  struct Preset {
    int pre_roll, inter_frames;
    double drops, drop_variance, initial_velocity, velocity_variance, gravity, dribble_chance;
    int dribble_wait;
    double dribble_speed;
    int friction_on;
    double friction, swirl_amplitude, swirl_max_time, lump_radius, mono_variance, fade_out;
    int distort;
    double distortion;
    int light_active;
    double light_x, light_y, light_z, gloss;
    int steamy;
    double blurring, mix;
  };
  // The rows are filled by position in the order of Preset's fields. A new field needs a value at
  // the same place in all six rows, since a missing one shifts those after it. The rows also
  // follow the order of the "Demos" list on the panel.
  static const Preset presets[6] = {
      // Default
      {20, 6, 5, 10, 2, 100, 4.5, 0, 0, 1, 1, 0.05, 14, 0, 5, 10, 95, 0, 1.2, 0, 0.95, 0.95, 0.05, 45, 0, 26, 24},
      // Light Shower
      {20, 10, 5, 10, 5, 0, 4.5, 50, 0, 4.2, 1, 0.116, 70, 22, 1.86, 0, 95, 1, 2.25, 1, 1.176, -0.005, 0.5, 45, 0, 26,
       24},
      // Another Shower
      {20, 10, 5, 10, 0, 0, 1.38, 50, 0, 4.2, 1, 0.05, 70, 22, 5, 0, 95, 1, 2.25, 1, 1.176, -0.005, 0.5, 45, 1, 26, 24},
      // Heavy Static
      {1, 4, 33, 100, 0, 0, 3.86, 5, 100, 1, 1, 0.055, 56, 82, 4.2, 100, 90, 1, 1.34, 1, 1.39, -0.67, 0.08, 28, 0, 26,
       24},
      // Heavy Runny
      {1, 21, 33, 100, 0, 0, 3.86, 40, 14, 16, 1, 0.055, 56, 0, 4.2, 100, 90, 1, 1.09, 1, 1.39, 1.67, 0.08, 28, 0, 26,
       24},
      // Steamy
      {1, 18, 100, 100, 0, 0, 16.85, 0, 49, 1, 0, 0.055, 56, 82, 3.55, 0, 93, 1, 1.05, 1, 1.39, -0.67, 0.08, 28, 1, 77,
       98},
  };
  // The list counts from 1, so 2 to 6 select rows 1 to 5 of the table; any other value falls back
  // to row 0, the default.
  const int choice = demos.value >= 2 && demos.value <= 6 ? demos.value : 1;
  const Preset& p = presets[choice - 1];
  const double t = time;
  // Common to every preset.
  scale_quantise.set(t, 1);
  // At 270 degrees the cosine is about 0 and the sine about -1, so the motion is towards smaller
  // y. The gravity angle below is the same.
  velocity_direction.set(t, 270);
  flow_scale.set(t, 100);
  gravity_on.set(t, 1);
  gravity_angle.set(t, 270);
  turbulence.set(t, 1);
  swirl_density.set(t, 100);
  lifetime.set(t, 500);
  lifetime_variance.set(t, 100);
  lump_radius_variance.set(t, 100);
  seed.set(t, 127);
  use_birth_matte.set(t, 0);
  brightness.set(t, 100);
  light_colour.set(t, 32640, 32640, 32640, 0);
  lift.set(t, 26);
  steam_brightness.set(t, 83);
  // The preset's own.
  pre_roll.set(t, p.pre_roll);
  inter_frames.set(t, p.inter_frames);
  drops.set(t, p.drops);
  drop_variance.set(t, p.drop_variance);
  initial_velocity.set(t, p.initial_velocity);
  velocity_variance.set(t, p.velocity_variance);
  gravity.set(t, p.gravity);
  dribble_chance.set(t, p.dribble_chance);
  dribble_wait.set(t, p.dribble_wait);
  dribble_speed.set(t, p.dribble_speed);
  friction_on.set(t, p.friction_on);
  friction.set(t, p.friction);
  swirl_amplitude.set(t, p.swirl_amplitude);
  swirl_max_time.set(t, p.swirl_max_time);
  lump_radius.set(t, p.lump_radius);
  mono_variance.set(t, p.mono_variance);
  fade_out.set(t, p.fade_out);
  distort.set(t, p.distort);
  distortion.set(t, p.distortion);
  light_active.set(t, p.light_active);
  light.set(t, p.light_x, p.light_y);
  light_z.set(t, p.light_z);
  gloss.set(t, p.gloss);
  steamy_glass.set(t, p.steamy);
  blurring.set(t, p.blurring);
  mix.set(t, p.mix);
}

// ---------------------------------------------------------------- frame

bool RainDrops::remake_maps() {
  // Both maps are made or neither. After a failure both pointers are null, which the !drop_map
  // test in process_frame sees on the next frame and tries again. New maps start black, so trails
  // are lost whenever the maps are remade.
  delete drop_map;
  delete wipe_map;
  drop_map = new_rgba_image(W, H);
  wipe_map = new_rgba_image(W, H);
  if (!drop_map || !wipe_map) {
    delete drop_map;
    delete wipe_map;
    drop_map = wipe_map = nullptr;
    return false;
  }
  drop_map->fill(0, 0, 0, 0);
  wipe_map->fill(0, 0, 0, 0);
  return true;
}

// The state comes in by value, so filling the table does not advance the caller's copy.
void RainDrops::fill_table(int state) {
  for (int i = 0; i < kRandomTableSize; ++i) table.values[i] = table_random_.uniform(&state);
}

// Turns panel units into pixels and sub-steps. Speeds carry one factor of dt and one division by
// f, accelerations two of each, so changing "Inter Frames" or the flow scale alters the step size
// or the pace rather than the shape of the motion. Dividing by s makes lengths grow with the frame
// width. It needs W, H, a, s, f, dt and substeps to be set already.
void RainDrops::set_frame_params(DropSystem* sys) {
  sys->count_variation = (float)drop_variance.value;
  // Half the diagonal, so with square pixels a circle round the centre reaches the corners: 1920 x
  // 1080 gives about 1101.
  sys->spawn_radius = (float)(std::sqrt((double)W * W + (double)H * H) * a * 0.5);
  sys->speed_variation = (float)(velocity_variance.value * 0.01 * dt);
  sys->direction_spread = 0;
  sys->level_variation = 0;
  // The share of the random wait that remains: a chance of 100 gives 0 and no random wait, a
  // chance of 0 gives 1 and the full range used in emit_band_drops.
  sys->dribble_fraction = (float)(1 - dribble_chance.value * 0.01);
  sys->lifetime_variation_a = sys->lifetime_variation_b = (float)lifetime_variance.value;
  for (float& l : sys->base_level) l = 16383.5f;
  sys->drop_count = (float)drops.value;
  // Lifetimes are counted in sub-steps: 500 frames of 6 sub-steps are 3000. The variation is added
  // later as plain sub-steps.
  sys->lifetime_a = sys->lifetime_b = (float)(substeps * lifetime.value);
  // With the panel at 2, s = 0.375 (1920 wide), f = 1 and 6 sub-steps, this is 0.02 / 0.375 / 6,
  // about 0.0089 pixels per sub-step.
  sys->initial_speed = (float)(initial_velocity.value * 0.01 / s / f * dt);
  sys->direction_angle = (float)velocity_direction.value;
  sys->direction_cos = (float)std::cos(velocity_direction.value * kDegrees);
  sys->direction_sin = (float)std::sin(velocity_direction.value * kDegrees);
  // Squaring f makes a flow scale of 200% (f = 0.5) pull four times as hard, while the initial
  // speed only doubles. The division by a is undone for y by the factor in gravity_sin, so the
  // pixel aspect changes the x part alone.
  sys->gravity = gravity_on.value ? (float)(dt * (gravity.value * dt) / s / ((double)f * f) / a) : 0.0f;
  sys->gravity_angle = (float)gravity_angle.value;
  sys->gravity_cos = (float)std::cos(gravity_angle.value * kDegrees);
  sys->gravity_sin = (float)(std::sin(gravity_angle.value * kDegrees) * a);
  sys->friction = friction_on.value ? (float)(friction.value / f * dt) : 0.0f;
  if (turbulence.value) {
    sys->swirl_density = (float)swirl_density.value;
    sys->swirl_amplitude = (float)(swirl_amplitude.value / s / ((double)f * f) * dt * dt);
    sys->swirl_time = (float)(f * swirl_max_time.value / dt);
  } else {
    sys->swirl_density = sys->swirl_amplitude = sys->swirl_time = 0;
  }
  sys->lump_radius = (float)(lump_radius.value / s);
  sys->lump_radius_variation = (float)(lump_radius_variance.value * 0.01);
  sys->speed_scale = 1.0f;
  sys->mono_variation = (float)(mono_variance.value * 0.01);
}

void RainDrops::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* picture = input[0].image;
  W = out->width;
  H = out->height;
  // The aspects are used as divisors, so a missing or negative one is replaced by 1.
  a = out->pixel_aspect > 0 ? (float)out->pixel_aspect : 1.0f;
  second_aspect = out->aspect_y > 0 ? (float)out->aspect_y : 1.0f;
  s = out->scale_720;
  const float stretch = second_aspect / a;
  // Counts beyond the panel's ranges are held to them: every frame ends.
  substeps = inter_frames.value < 0 ? 0 : (inter_frames.value > kMaxSubsteps ? kMaxSubsteps : inter_frames.value);
  // The share of a frame one sub-step covers. With no sub-steps a frame is still one step, of full
  // length.
  dt = substeps > 0 ? 1.0f / (float)substeps : 1.0f;
  // A fade beyond 0..100% would scale samples past 16 bits.
  fade = (float)(clamp_to_range(fade_out, fade_out.value) * 0.01);
  // Leaves before any request is taken, so a restart or pre-roll asked for is still pending for
  // the next frame.
  if (check_abort()) return;
  // Below 1 speeds the flow up, above 1 slows it: 200% gives 0.5, 50% gives 2. A flow scale of 0
  // makes this infinite, but the range check below returns before it is used.
  f = (float)(1 / (flow_scale.value * 0.01));
  auto pass_through = [&](const char* why) {
    pass_input_through(input[0], out, std::string("RainDrops: ") + why + "; the picture is passed through.");
  };
  if (!system || !table.valid()) return pass_through("not enough memory for the drops");
  // The controls that set how much work a frame step is: beyond their
  // panel ranges a frame could run for hours.
  const struct {
    // Names and limits repeat those of raindrops_controls and have to change with them.
    const char* name;
    double value, lo, hi;
  } work[] = {{"Inter Frames", (double)inter_frames.value, 0, kMaxSubsteps},
              {"PreRoll", (double)pre_roll.value, 1, 1000},
              {"Flow Scale S", flow_scale.value, 10, 500},
              {"Drops", drops.value, 0, 100},
              {"Drop Varianc", drop_variance.value, 0, 100},
              {"Lifetime", lifetime.value, 1, 5000},
              {"Lifetime Var", lifetime_variance.value, 0, 100}};
  for (const auto& w : work)
    if (!(w.value >= w.lo && w.value <= w.hi))
      return pass_through((std::string("\"") + w.name + "\" is outside its range").c_str());

  // The sprites are stored already stretched for the pixel aspects, so they are made again only
  // when the ratio changes. last_stretch is set at the end, so that a failed attempt is repeated
  // on the next frame with the same ratio.
  if (first_frame || std::fabs(stretch - last_stretch) > 0.00001f) {
    free_stretched_sprites(system);
    for (int i = 0; i < kDropSprites; ++i) {
      system->stretched_sprites[i] = stretch_sprite(system->base_sprites[i], stretch);
      if (!system->stretched_sprites[i]) {
        free_stretched_sprites(system);
        return pass_through("not enough memory for the drop sprites");
      }
    }
    if (!remake_maps()) return pass_through("not enough memory for the drop maps");
    last_stretch = stretch;
  }
  // On a change of size the drops are kept and moved to the new frame. The rescaling reads
  // previous_width and previous_height, so these may be updated only after it; on the first frame
  // there is nothing to rescale.
  if (first_frame || W != previous_width || H != previous_height || !drop_map) {
    if (!remake_maps()) return pass_through("not enough memory for the drop maps");
    if (!first_frame && previous_width > 0 && previous_height > 0)
      run_band_tasks(band_count, [this](int b) { rescale_band_drops(b); });
    first_frame = 0;
    previous_width = W;
    previous_height = H;
  }

  // The frame's random numbers: from "Seed" and the time alone (the state
  // is held above INT32_MIN).
  system->generator_state = std::max(frame_table_seed((double)seed.value, time), -2147483647);
  int state = system->generator_state;
  // Each band starts at its own place in the shared table, so its draws do not depend on the order
  // in which the bands run. The mask keeps the start within the table.
  for (int b = 0; b < band_count; ++b)
    system->bands[b].random_counter = counter_random_.int31(&state) & kRandomTableMask;
  fill_table(system->generator_state);

  system->width = W;
  system->height = H;
  // The emitter is a line whose two ends are both the centre of the frame; the spread over the
  // pane comes from spawn_radius when a drop is born.
  const float centre[2] = {(float)W * 0.5f, (float)H * 0.5f};
  const float xs[2] = {centre[0], centre[0]}, ys[2] = {centre[1], centre[1]};
  float ex[2], ey[2];
  const int emitters = trace_polyline_points(xs, ys, 2, ex, ey, 2);
  const int frame_number = (int)time;
  set_frame_params(system);

  // Must stay ahead of the pre-roll, which would otherwise add to the old drops and then be wiped
  // out. Clearing limit_warned lets the full-pane warning appear once more.
  if (restart_pending.take()) {
    release_all_drops(system);
    limit_warned = false;
    drop_map->fill(0, 0, 0, 0);
    wipe_map->fill(0, 0, 0, 0);
  }
  const int birth_matte = use_birth_matte.value ? 1 : 0;
  if (pre_roll_pending.take()) {
    // The pre-roll follows the flow scale: 20 frames at 50% become 40. The largest panel values,
    // 1000 frames at 10%, give 10000, which is kMaxPreRoll.
    const float frames = (float)pre_roll.value * f;
    const int n = frames > 0 ? (frames < (float)kMaxPreRoll ? (int)frames : kMaxPreRoll) : 0;
    // A pre-roll steps the whole simulation, drawing included, as many
    // times as that many frames would (PreRoll 1000 of a preset with 18
    // inter frames is 18,000 steps): it tells how far it has come and
    // stops when the host asks. The frame then shows the picture.
    LongWork work("RainDrops: pre-roll", (long)n * (substeps > 0 ? substeps : 1));
    long done = 0;
    bool stopped = false;
    if (substeps > 0) {
      int counter = 0;
      for (int frame = 0; frame < n && !stopped; ++frame) {
        for (int k = 0; k < substeps && !stopped; ++k) {
          // A running step count stands in for the frame number, so the turbulence field moves on
          // with each pre-roll step; in an ordinary frame all sub-steps share one number.
          run_substep(system, ex, ey, emitters, counter++, birth_matte, k);
          stopped = !work.step(++done);
        }
        // Once per pre-rolled frame, not per sub-step, just as an ordinary frame does it.
        run_rows(this, &RainDrops::fade_rows, H);
      }
    } else {
      for (int i = 0; i < n && !stopped; ++i) {
        run_substep(system, ex, ey, emitters, i, birth_matte, 0);
        stopped = !work.step(++done);
      }
      run_rows(this, &RainDrops::fade_rows, H);
    }
    // The request has been taken by now, so the next frame does not resume the pre-roll; it
    // carries on with the drops made so far.
    if (stopped) {
      out->copy_from(*picture);
      return;
    }
  }
  if (substeps > 0) {
    for (int k = 0; k < substeps; ++k) run_substep(system, ex, ey, emitters, frame_number, birth_matte, k);
  } else {
    run_substep(system, ex, ey, emitters, frame_number, birth_matte, 0);
  }

  // Copied before fade_rows runs, so the output gets the map as the sub-steps left it, while the
  // glass below reads it after that pass.
  out->copy_with_gains(drop_map, 1, 1, 1, 1);
  run_rows(this, &RainDrops::fade_rows, H);

  // At a distortion of 1 or less the glass is skipped and the output stays the grey drop map.
  if (distort.value && distortion.value > 1.0) {
    // The glass's slopes and positions are steps over W - 1 and H - 1
    // pixels, and it renders columns 1 to W - 2 (each box spans the
    // positions of the columns either side), copying them into the first
    // and last: a frame one pixel high has no step to take, and one under
    // three pixels wide no column to render (the output would stay the
    // drop map).
    if (W < 3 || H < 2) {
      char line[176];
      std::snprintf(line, sizeof line,
                    "RainDrops: the %dx%d frame is too small for the glass, which needs 3 pixels across and 2 down; "
                    "input A is passed through.",
                    W, H);
      pass_input_through(input[0], out, line);
      return;
    }
    // Starts from a fresh object so that nothing is left of the previous frame's settings. The
    // image pointers have to be set each time as well, since remake_maps can replace drop_map.
    glass = GlassSurface();
    glass.width = W;
    glass.height = H;
    glass.black = 0.1f;
    glass.white = 0.12f;
    glass.index = (float)distortion.value;
    glass.edge = 1;
    glass.smoothing = 0;
    // The light is placed in fractions of the frame and the glass works in pixels: at 1920 wide, x
    // 0.95 becomes 1824. Its height is also a fraction of the width, so 0.05 becomes 96.
    glass.light_x = (float)(light.x * W);
    glass.light_y = (float)(light.y * H);
    glass.light_z = (float)(light_z.value * W);
    glass.gloss = (float)gloss.value;
    glass.back = 1.0f;
    glass.brightness = (float)(brightness.value * 0.01);
    glass.light_red = light_colour.r;
    glass.light_green = light_colour.g;
    glass.light_blue = light_colour.b;
    glass.light_active = light_active.value ? 1 : 0;
    glass.height_source = drop_map;
    glass.refracted_source = picture;
    glass.output = out;
    // When the glass cannot be made (with a warning) the picture shows
    // through unrefracted.
    if (!glass.render("RainDrops", input[0])) out->copy_from(*picture);
  }
  if (steamy_glass.value) {
    steam_image = new_rgba_image(W, H);
    if (steam_image) {
      // The blur grows with the width, so the steam looks alike at different resolutions: 26 at
      // 1920 wide gives 499.2.
      recursive_gaussian_blur(steam_image, (float)(blurring.value * 0.01 * W), picture, 2, 0);
      run_rows(this, &RainDrops::steam_mix_rows, H);
      run_rows(this, &RainDrops::steam_wipe_rows, H);
    } else {
      msgwarn("RainDrops: not enough memory for the steam; the glass is shown clear.");
    }
    // Also reached when the allocation failed, where deleting null does nothing. Clearing the
    // pointer keeps the destructor from freeing the image twice.
    delete steam_image;
    steam_image = nullptr;
  }
  // Replaces the alpha left by the drop map, glass or steam, so the matte of input A comes
  // through.
  out->copy_alpha_from(picture);
}

// ---------------------------------------------------------------- simulation

int RainDrops::run_substep(DropSystem* sys, const float* ex, const float* ey, int emitter_count, int frame_value,
                           int birth_matte, int k) {
  if (emitter_count < 2) return 1;
  // Drawn before the band tasks start, because band 0 uses the same counter while emitting.
  const float r = table.next_plain(&sys->bands[0].random_counter);
  // The half rounds to the nearest count when truncated: 5 drops with a variance of 10 and r = 0.5
  // give 10.5, so 10 drops.
  const float wanted = r * sys->count_variation + sys->drop_count + 0.5f;
  long live = 0;
  for (int b = 0; b < sys->band_count; ++b) live += sys->bands[b].lists.pool.live_count;
  const long room = live < kParticleRecordLimit ? kParticleRecordLimit - live : 0;
  // Compared as floats before the conversion, as a float too large for an int has no defined
  // result. Negative and NaN counts give 0.
  int total = wanted > 0 ? (wanted < (float)room ? (int)wanted : (int)room) : 0;
  // Only sub-step 0 lands drops, so only there can any be refused. The warning needs at least one
  // whole drop to be cut, and limit_warned holds it to one until a restart.
  if (k == 0 && total == (int)room && wanted >= (float)room + 1 && !limit_warned) {
    msgwarn("RainDrops: the pane holds as many drops as it can; no more land until some run off.");
    limit_warned = true;
  }
  const int n = sys->band_count;
  const int quota = total / n;
  for (int b = 0; b < n; ++b) {
    DropBand& band = sys->bands[b];
    // The last band takes the remainder, so the quotas add up to total: 10 drops over 4 bands are
    // 2, 2, 2 and 4, and 3 drops are 0, 0, 0 and 3.
    band.quota = b == n - 1 ? total - quota * (n - 1) : quota;
    band.birth_matte = birth_matte;
    band.emitter_count = emitter_count;
    band.emitter_x = ex;
    band.emitter_y = ey;
  }
  sys->frame_value = frame_value;
  if (k == 0) run_band_tasks(n, [this](int b) { emit_band_drops(b); });
  // The workers are given nothing but row ranges, so the pass is passed on through this member;
  // the two passes must not overlap.
  wipe_pass = 0;
  run_rows(this, &RainDrops::draw_drops, H);
  if (steamy_glass.value) {
    wipe_pass = 1;
    run_rows(this, &RainDrops::draw_drops, H);
  }
  run_band_tasks(n, [this](int b) { move_band_drops(b); });
  return 0;
}

// Draws candidates until the quota is met, putting accepted drops on the band's list. It touches
// only its own band's counter and list, which is what lets the bands run side by side. The order
// of the draws matters: adding or removing one changes all later drops of the frame.
void RainDrops::emit_band_drops(int b) {
  DropSystem* sys = system;
  DropBand& band = sys->bands[b];
  int* counter = &band.random_counter;
  const RgbaImage* matte = input[1].image;
  const ColourJitter jitter = {{sys->base_level[0], sys->base_level[1], sys->base_level[2], sys->base_level[3]},
                               sys->level_variation,
                               sys->mono_variation};
  const int q = band.quota;
  int born = 0, failures = 0;
  while (born < q) {
    // Ends the loop when hardly anything is accepted, as with a matte that is black throughout or
    // with no memory left. A quota of 2 gives up after 21 failures.
    if (failures > 10 * q) break;
    const int life_a = (int)(table.next_plain(counter) * sys->lifetime_variation_a + sys->lifetime_a + 0.5f);
    const int life_b = (int)(table.next_plain(counter) * sys->lifetime_variation_b + sys->lifetime_b + 0.5f);
    if (life_a <= 0 || life_b <= 0) {
      ++failures;
      continue;
    }
    const int i = (int)((float)band.emitter_count * clamped_draw(table, counter));
    float x = band.emitter_x[i], y = band.emitter_y[i];
    random_in_ellipse(&x, &y, sys->spawn_radius, a, table, counter);
    const float v = std::fabs(sys->initial_speed);
    float vx = v * sys->direction_cos, vy = v * sys->direction_sin;
    perturb_velocity(&vx, &vy, sys->speed_variation, sys->direction_spread, sys->speed_scale, a, second_aspect, table,
                     counter);
    // The bounds test has to come first, since it guards the pixel read. Without the matte, drops
    // that land outside the frame are kept.
    if (band.birth_matte) {
      const bool inside = x >= 0 && y >= 0 && x < (float)W && y < (float)H;
      if (!inside || matte->at((int)x, (int)y).r == 0) {
        ++failures;
        continue;
      }
    }
    // Taken only after the tests, so a rejected candidate has no record to give back.
    DropRecord* d = take_particle(&band.lists.pool, sys->records_per_block);
    if (!d) {
      ++failures;
      continue;
    }
    // Both positions start equal, so the first drawing does not see a stretch travelled from some
    // earlier place.
    d->previous_x = d->x = x;
    d->previous_y = d->y = y;
    d->vx = vx;
    d->vy = vy;
    d->lifetime_a = life_a;
    d->lifetime_b = life_b;
    // An integer division of 0 to count - 1 by count, so each drop starts at age 0.
    d->age = (band.emitter_count - i - 1) / band.emitter_count;
    d->stopped = 0;
    const float u1 = clamped_draw(table, counter), u2 = clamped_draw(table, counter);
    d->dribble_speed = u2 * (float)dribble_speed.value;
    // The wait before gravity acts, in sub-steps. A wait of 5 frames at 6 sub-steps with a chance
    // of 50 and u1 = 0.5 gives 30 + 0.5 * 0.5 * 50000 = 12530. That is beyond a lifetime of about
    // 3000, so such a drop is retired before it dribbles; a higher chance lets more of them run.
    d->dribble_wait = saturate_int((float)dribble_wait.value * (float)substeps + u1 * sys->dribble_fraction * 50000.0f);
    const float r3 = table.next_plain(counter);
    // The size is an index into the sprites. A radius of 40 at s = 1 gives 40 * 0.025 = 1, the
    // whole range, and 5 gives an eighth of it. Full variation spreads that from 0 to twice the
    // value, hence the clamp to the last sprite.
    int size = saturate_int((float)sys->sprite_count * 0.025f * sys->lump_radius *
                            (1 + sys->lump_radius_variation * (2 * r3 - 1)));
    if (size < 0) size = 0;
    if (size > sys->sprite_count - 1) size = sys->sprite_count - 1;
    d->size = d->birth_size = size;
    jitter_colour(jitter, &d->level[0], &d->level[1], &d->level[2], &d->level[3], table, counter);
    d->next = band.lists.pool.live_list;
    // Drops are added at the head, so the tail changes only when the list was empty.
    if (!band.lists.pool.live_list) band.lists.tail = d;
    band.lists.pool.live_list = d;
    ++band.lists.pool.live_count;
    ++born;
  }
}

// Ages, retires and moves one band's drops. Velocity is updated before position, but the
// turbulence is added after it, so a swirl is felt from the following sub-step on.
void RainDrops::move_band_drops(int b) {
  DropSystem* sys = system;
  DropBand& band = sys->bands[b];
  ParticlePool<DropRecord>& pool = band.lists.pool;
  // Held to at least 1 because the ramp below divides by it.
  const float T = sys->swirl_time < 1 ? 1.0f : sys->swirl_time;
  DropRecord* before = nullptr;
  DropRecord* d = pool.live_list;
  while (d) {
    DropRecord* next = d->next;
    ++d->age;
    float push = 0, drag = 0;
    // A waiting drop feels neither gravity nor friction and keeps the velocity it was born with.
    if (d->age > d->dribble_wait) {
      push = d->dribble_speed * sys->gravity;
      drag = sys->friction;
    }
    // The shorter lifetime decides. As age goes up first, a lifetime of 3 gives a drop three
    // drawing passes and two moves.
    if (d->age >= d->lifetime_a || d->age >= d->lifetime_b) {
      // before stays where it is, as it is still the neighbour of the drop that follows the
      // retired one.
      d = retire_band_particle(band.lists, before, d);
      continue;
    }
    d->previous_x = d->x;
    d->previous_y = d->y;
    // Larger drops are pulled and swirled harder: size 40 gives 1, size 80 gives 2.
    const float z = (float)d->size * 0.025f;
    d->vx = d->vx - d->vx * drag + sys->gravity_cos * z * push;
    d->vy = d->vy - d->vy * drag + sys->gravity_sin * z * push;
    d->x += d->vx;
    d->y += d->vy;
    // An exact comparison, which also holds for a velocity too small to change a float position.
    // The first three sub-steps are not counted as standing still.
    d->stopped = (d->x == d->previous_x && d->y == d->previous_y && d->age > 3) ? 1 : 0;
    // push is above 0 only when the wait is over and gravity is on, so waiting drops are not
    // swirled.
    if (sys->swirl_density > 0.001f && push > 0) {
      const float depth = (float)sys->frame_value * sys->swirl_density * 0.04f;
      // Positions are taken as fractions of the frame, so the pattern keeps its shape at any size;
      // a density of 100 spans 100 noise units across.
      const float px = d->x / (float)W * sys->swirl_density;
      const float py = d->y / (float)H * sys->swirl_density;
      if (near_enough(px) && near_enough(py) && near_enough(depth)) {
        // Fades the turbulence in with age. With "SwlMaxTim" at 0, T is 1, and at 6 sub-steps the
        // full strength is reached at age 6, one frame after birth.
        const float ramp =
            substeps > 0 ? std::fmin((float)d->age / ((float)substeps * T), 1.0f) : 1.0f;
        const float amp = ramp * sys->swirl_amplitude * z;
        d->vx += noise.gradient_noise(px, py, depth) * amp / a;
        // The offsets sample a different part of the field, so the vertical push does not simply
        // repeat the horizontal one.
        d->vy += noise.gradient_noise(px + 3.14f, py + 2.71f, depth + 4.35f) * amp;
      }
    }
    before = d;
    d = next;
  }
}

// Keeps each drop at the same relative place and speed: from 1920 to 960 wide rx is 2, and x =
// 1000 becomes 500. It expects W, H and s to be the new frame's and the previous sizes still the
// old ones.
void RainDrops::rescale_band_drops(int b) {
  const float rx = (float)previous_width / (float)W, ry = (float)previous_height / (float)H;
  for (DropRecord* d = system->bands[b].lists.pool.live_list; d; d = d->next) {
    d->x /= rx;
    d->previous_x /= rx;
    d->vx /= rx;
    d->y /= ry;
    d->previous_y /= ry;
    d->vy /= ry;
    int size = (int)((float)d->birth_size / s);
    d->size = size < 0 ? 0 : (size > kDropSprites - 1 ? kDropSprites - 1 : size);
  }
}

// ---------------------------------------------------------------- overlay

void RainDrops::draw() {
  overlay_draw_hook();
  if (light_handle.shown && light_handle_live()) {
    // Read from the control on each draw, so the handle follows a light position changed
    // elsewhere, such as by a preset.
    light_handle.x = (float)light.x;
    light_handle.y = (float)light.y;
    draw_crosshair(&light_handle);
  }
  overlay_draw_hook();
}

void RainDrops::mouse(int action, float x, float y) {
  // Uses the same test as draw, so a handle that is not on show cannot be dragged.
  if (light_handle_live()) light_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

// The panel layout and its callbacks. The checkboxes call the enable rules that prepare_frame also
// runs, and the four restart buttons share one request. The order of the "Demos" names must match
// the rows in load_demo.
std::vector<ControlSpec> raindrops_controls() {
  using I = RainDropsInfo;
  return {
      option<&I::demos>("Demos: %s", "Default,Light Shower,Another Shower,Heavy Static,Heavy Runny,Steamy", 0, 3, 2)
          .on_change(run_rule<&RainDrops::load_demo>),
      button<&I::restart_1>("Restart+PreR", 0, 0).on_change(run_rule<&RainDrops::restart>).forward_never(),
      button<&I::restart_2>("Restart+PreR", 0, 7).on_change(run_rule<&RainDrops::restart>).forward_never(),
      button<&I::restart_3>("Restart+PreR", 0, 7).on_change(run_rule<&RainDrops::restart>).forward_never().disabled(),
      button<&I::restart_4>("Restart+PreR", 0, 21).on_change(run_rule<&RainDrops::restart>).forward_never(),
      numeric<&I::pre_roll>("PreRoll", 20, 1, 1000, 1, 0, 1),
      button<&I::advance>("Advance", 1, 0).forward_never(),
      numeric<&I::inter_frames>("Inter Frames", 6, 0, 50, 1, 0, 3),
      numeric<&I::drops>("Drops", 5, 0, 100, 0.01, 0, 4),
      numeric<&I::drop_variance>("Drop Varianc", 10, 0, 100, 0.01, 0, 5),
      checkbox<&I::scale_quantise>("Scale Quanti", true, 0, 6),
      numeric<&I::initial_velocity>("Initial Velo", 2, 0, 50, 0.01, 1, 1),
      numeric<&I::velocity_variance>("Velocity Var", 100, 0, 100, 0.01, 1, 2),
      numeric<&I::velocity_direction>("Velocity Dir", 270, 0, 360, 1, 1, 3),
      numeric<&I::flow_scale>("Flow Scale S", 100, 10, 500, 0.01, 1, 4),
      checkbox<&I::gravity_on>("Gravity", true, 0, 8).on_change(run_rule<&RainDrops::update_gravity_enables>),
      numeric<&I::gravity>("Gravity", 4.5, 0, 50, 0.001, 0, 9),
      numeric<&I::gravity_angle>("Grav Angle", 270, 0, 359, 1, 0, 10),
      numeric<&I::dribble_chance>("Dribble Chan", 0, 0, 100, 0.01, 0, 11),
      numeric<&I::dribble_wait>("Dribble Wait", 0, 0, 500, 1, 0, 12),
      numeric<&I::dribble_speed>("Dribble Spee", 1, 1, 100, 0.01, 0, 13),
      checkbox<&I::friction_on>("Friction", true, 1, 8).on_change(run_rule<&RainDrops::update_friction_enables>),
      numeric<&I::friction>("Friction", 0.05, 0, 1, 0.001, 1, 9),
      checkbox<&I::turbulence>("Turbulence", true, 1, 10).on_change(run_rule<&RainDrops::update_turbulence_enables>),
      numeric<&I::swirl_density>("SwirlDens", 100, 0, 100, 0.01, 1, 11),
      numeric<&I::swirl_amplitude>("SwirlAmp", 14, 0, 100, 0.01, 1, 12),
      numeric<&I::swirl_max_time>("SwlMaxTim", 0, 0, 1000, 0.01, 1, 13),
      numeric<&I::lifetime>("Lifetime", 500, 1, 5000, 0.01, 2, 0),
      numeric<&I::lifetime_variance>("Lifetime Var", 100, 0, 100, 0.01, 2, 1),
      numeric<&I::lump_radius>("Lump Rad", 5, 1, 40, 0.01, 2, 2),
      numeric<&I::lump_radius_variance>("Lump RadVar", 100, 0, 100, 0.01, 2, 3),
      numeric<&I::mono_variance>("MonoVar", 10, 0, 100, 0.01, 2, 4),
      numeric<&I::fade_out>("Fade Out", 95, 50, 100, 0.01, 2, 5),
      numeric<&I::seed>("Seed", 127, 0, 999, 1, 1, 5),
      checkbox<&I::use_birth_matte>("Use Birth Ma", false, 1, 6),
      checkbox<&I::distort>("Distort", false, 0, 22).on_change(run_rule<&RainDrops::update_distort_enables>),
      numeric<&I::distortion>("Distortion", 1.2, 1, 10, 0.01, 0, 23),
      checkbox<&I::light_active>("Light Active", false, 0, 24).on_change(run_rule<&RainDrops::update_light_enables>),
      numeric<&I::brightness>("Brightness", 100, 0, 200, 0.01, 1, 21),
      position<&I::light>("Light_X", "Light_Y", 0.95, 0.95, -4, 5, 0.001, 0, 25),
      numeric<&I::light_z>("LightZ", 0.05, -5, 5, 0.01, 0, 27),
      numeric<&I::gloss>("Gloss", 45, 1, 1000, 0.01, 1, 22),
      colour<&I::light_colour>("Light", 1, 1, 1, 1, 1, 23),
      checkbox<&I::steamy_glass>("Steamy Glass", false, 2, 21).on_change(run_rule<&RainDrops::update_steam_enables>),
      numeric<&I::blurring>("Blurring", 26, 0, 100, 0.01, 2, 22),
      numeric<&I::lift>("Lift", 26, -100, 100, 0.01, 2, 23),
      numeric<&I::steam_brightness>("Brightness", 82, 0, 100, 0.01, 2, 26),
      numeric<&I::mix>("Mix", 24, 0, 100, 0.01, 2, 27),
      label("RainDrops", 4, 0),
      label("Forces", 4, 7),
      label("Glass", 4, 21),
  };
}

void raindrops_bind(NodeQ7*, PluginQ7* effect) {
  RainDrops* e = static_cast<RainDrops*>(effect);
  // The handle is given addresses inside the effect; they stay good because RainDrops cannot be
  // copied.
  e->light_handle.bind(e, &e->handle_grabbed, &e->light);
  for (int& c : e->light_handle.colour) c = 0xffff;
}

}  // namespace

ZEPHRONS_EFFECT(RainDrops, RainDropsInfo, "b36a5aea-dc43-47f6-b8ee-47a27bbc51b0", 2, raindrops_controls,
                raindrops_bind)
