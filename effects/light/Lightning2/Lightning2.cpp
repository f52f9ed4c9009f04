/*
 * Draws a bolt whose stem is a spline through three to nine panel points. resample_points is the
 * shared core: build_stem scales its fractions to the output and draw scales them to the overlay,
 * so the stem and the curve on screen come from the same samples. process_frame must fill params
 * first, since build_stem takes the frame size from there.
 */
#include "Lightning2.h"

#include "imagelib/catmull_rom.h"

// ---------------------------------------------------------------- panel

PositionControlQ7* Lightning2::point(int k) {
  // The array order gives each control its number; any other k gives null, so callers that
  // dereference the result keep to 1..9.
  PositionControlQ7* all[9] = {&point1, &point2, &point3, &point4, &point5, &point6, &point7, &point8, &point9};
  return k >= 1 && k <= 9 ? all[k - 1] : nullptr;
}

void Lightning2::update_mode_enables() { enable_in_illuminate(mode, min_env_light, env_ill_scale); }

void Lightning2::update_point_enables() {
  // Starts at 9 so that all points stay enabled if get_at leaves n alone.
  int n = 9;
  points.get_at(-1.0, &n);
  if (n < 1 || n > 9) return;
  // Points 1 to 3 are always in use and are not touched. With n = 5, points 4 and 5 are enabled
  // and 6 to 9 disabled.
  for (int k = 4; k <= 9; ++k) point(k)->set_disabled(k > n);
}

void Lightning2::prepare_frame() {
  update_mode_enables();
  update_point_enables();
}

// ---------------------------------------------------------------- stem

int Lightning2::resample_points(float* xs, float* ys) const {
  // Listed again because point() is not const and cannot be called from here.
  const PositionControlQ7* all[9] = {&point1, &point2, &point3, &point4, &point5, &point6, &point7, &point8, &point9};
  const int in_use = ranged(points);
  float px[9], py[9], pz[9];
  int p = 0;
  for (int k = 1; k <= 9; ++k) {
    // Points 1 to 3 go in whatever the count says, so p is at least 3, and the arrays are filled
    // without gaps.
    if (k > 3 && in_use < k) continue;
    px[p] = (float)ranged_x(*all[k - 1]);
    py[p] = (float)ranged_y(*all[k - 1]);
    pz[p] = 0;
    ++p;
  }
  const int smooth = ranged(smoothing);
  // At least two samples per point: with p = 9 that is 18, so a smoothing of 60 wins. The cap
  // keeps M within the local arrays and those of the caller, which need kMaxSamples places.
  int M = smooth > 2 * p ? smooth : 2 * p;
  if (M > kMaxSamples) M = kMaxSamples;
  float zs[kMaxSamples], ts[kMaxSamples];
  // z is 0 throughout, so the 3D spline stays in the plane; zs and ts only receive output that is
  // not used further.
  catmull_rom_resample_3d(px, py, pz, p, xs, ys, zs, ts, M);
  return M;
}

int Lightning2::build_stem(float* X, float* Y) {
  const int M = resample_points(X, Y);
  const float w = (float)params.width, h = (float)params.height;
  // Fractions become pixels: 0.5 of a width of 1920 is 960. Unlike Lightning's, this stem is not
  // passed through subdivide_bolt_path here.
  for (int i = 0; i < M; ++i) {
    X[i] *= w;
    Y[i] *= h;
  }
  return M;
}

void Lightning2::fill_params() {
  fill_lightning_params(params, *this, *output.image);
  params.branch_length = (float)ranged(branch_length);
  fading_strokes = true;
}

void Lightning2::process_frame() {
  fill_params();
  render_bolt_frame(input[0], output.image, alpha_flag, "Lightning2");
}

// ---------------------------------------------------------------- overlay

void Lightning2::draw() {
  overlay_draw_hook();
  const int in_use = ranged(points);
  for (int k = 1; k <= 9; ++k) {
    CrosshairOverlayQ7& h = point_handle[k - 1];
    if (k > 3 && !(h.shown && in_use >= k)) continue;
    h.x = (float)point(k)->x;
    h.y = (float)point(k)->y;
  }
  float xs[kMaxSamples], ys[kMaxSamples];
  const int M = resample_points(xs, ys);
  set_colour(0, 30000, 0, 65535);
  const float w = (float)width, ht = (float)height;
  // M samples make M - 1 segments, hence i + 1 < M. The crosshairs are drawn afterwards and so lie
  // on top.
  for (int i = 0; i + 1 < M; ++i) draw_line(xs[i] * w, ys[i] * ht, xs[i + 1] * w, ys[i + 1] * ht);
  for (int k = 1; k <= 9; ++k) {
    CrosshairOverlayQ7& h = point_handle[k - 1];
    if (h.shown && (k <= 3 || in_use >= k)) draw_crosshair(&h);
  }
}

void Lightning2::mouse(int action, float x, float y) {
  for (CrosshairOverlayQ7& h : point_handle) h.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> lightning2_controls() {
  using I = Lightning2Info;
  // The limits match the code above: 3 to 9 points, and a smoothing of up to 400, which is
  // kMaxSamples.
  return {
      numeric<&I::br_density>("BrDensity", 100, 0, 500, 0.01, 0, 0),
      numeric<&I::min_br_angle>("MinBrAng", 20, 0, 180, 0.01, 0, 1),
      numeric<&I::max_br_angle>("MaxBrAng", 50, 0, 180, 0.01, 0, 2),
      numeric<&I::drawn>("Drawn", 100, 1, 100, 0.01, 0, 6),
      checkbox<&I::seed_lock>("Seed Lock", false, 0, 5).disabled(),
      numeric<&I::thickness>("Thickness", 100, 20, 500, 0.01, 1, 0),
      numeric<&I::int_wobble>("IntWobble", 0, 0, 100, 0.01, 1, 1),
      numeric<&I::brightness>("Brightness", 100, 0, 100, 0.01, 1, 2),
      numeric<&I::expand>("Expand", 100, -100, 100, 0.01, 1, 3),
      numeric<&I::branch_length>("Branch Lengt", 1, 0.01, 2, 0.01, 0, 3),
      numeric<&I::generate>("Generate", 1, 0, 1, 1, 2, 0),
      numeric<&I::seed>("Seed", 1, 1, 999, 1, 2, 1),
      option<&I::mode>("Mode: %s", "Add, Illuminate", 0, 2, 7)
          .on_change(run_rule<&Lightning2::update_mode_enables>),
      numeric<&I::min_env_light>("MinEnvLight", 100, 0, 100, 0.01, 2, 8),
      numeric<&I::env_ill_scale>("EnvIllScale", 100, 0, 200, 0.01, 2, 9),
      numeric<&I::glow_rad>("Glow Rad", 10, 0.2, 100, 0.01, 0, 7),
      numeric<&I::glow_bri>("Glow Bri", 10, 0, 200, 0.01, 0, 8),
      colour<&I::glow_colour>("GlowColour", 0.470588, 0.470588, 0.941176, 2.00003, 1, 7),
      numeric<&I::smoothing>("Smoothing Po", 60, 30, 400, 1, 0, 14),
      numeric<&I::points>("Points", 9, 3, 9, 1, 1, 14)
          .on_change(run_rule<&Lightning2::update_point_enables>),
      position<&I::point1>("Point 1_X", "Point 1_Y", 0.08, 0.93, -1, 2, 0.001, 0, 15),
      position<&I::point2>("Point 2_X", "Point 2_Y", 0.15, 0.64, -1, 2, 0.001, 1, 15),
      position<&I::point3>("Point 3_X", "Point 3_Y", 0.32, 0.2, -1, 2, 0.001, 2, 15),
      position<&I::point4>("Point 4_X", "Point 4_Y", 0.66, 0.06, -1, 2, 0.001, 0, 17),
      position<&I::point5>("Point 5_X", "Point 5_Y", 0.92, 0.36, -1, 2, 0.001, 1, 17),
      position<&I::point6>("Point 6_X", "Point 6_Y", 0.85, 0.76, -1, 2, 0.001, 2, 17),
      position<&I::point7>("Point 7_X", "Point 7_Y", 0.64, 0.88, -1, 2, 0.001, 0, 19),
      position<&I::point8>("Point 8_X", "Point 8_Y", 0.43, 0.81, -1, 2, 0.001, 1, 19),
      position<&I::point9>("Point 9_X", "Point 9_Y", 0.39, 0.53, -1, 2, 0.001, 2, 19),
      label("Lightning2", 4, 0),
      label("Environment", 4, 7),
      label("Points", 4, 14),
  };
}

static void lightning2_bind(NodeQ7*, PluginQ7* effect) {
  Lightning2* e = static_cast<Lightning2*>(effect);
  for (int k = 1; k <= 9; ++k) {
    CrosshairOverlayQ7& h = e->point_handle[k - 1];
    h.bind(e, &e->handle_grabbed, e->point(k));
    paint_handles({&h}, 65535, 0, 0);
  }
}

ZEPHRONS_EFFECT(Lightning2, Lightning2Info, "5187b734-d2f4-4702-aa54-9fcfa725bf3d", 1, lightning2_controls,
                lightning2_bind)
