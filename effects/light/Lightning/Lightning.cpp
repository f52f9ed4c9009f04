/*
 * Supplies the bolt renderer with its panel values and its stem. process_frame first copies the
 * controls into params, then calls render_bolt_frame; build_stem reads its end points from params,
 * so that order must stay. The overlay works on the same start and end controls as the render.
 */
#include "Lightning.h"

#include <cmath>

void Lightning::update_mode_enables() { enable_in_illuminate(mode, min_env_light, env_ill_scale); }

// Applies the same rule as the Mode control's on_change, so the panel also fits a mode that was
// set without it.
void Lightning::prepare_frame() { update_mode_enables(); }

// A straight line from start to end with k = 0 or 1 middle points, each
// jittered along the line by up to a tenth of a segment and off it by up to
// 0.3 of the length in x and in y, then subdivided as a stem.
int Lightning::build_stem(float* X, float* Y) {
  const BoltParams& p = params;
  const float dx = p.end_x - p.start_x, dy = p.end_y - p.start_y;
  const int k = (int)(2 * random_unit());
  const float len = std::sqrt(dx * dx + dy * dy);
  // Start on end: the direction stays the zero difference, so every point
  // lies on the start.
  float ux = dx, uy = dy;
  if (len > 1e-6f) {
    ux = dx / len;
    uy = dy / len;
  }
  // With a length of 300 and one middle point, seg is 150: the point lies 135 to 165 along the
  // line and is then shifted by up to 90.
  const float seg = len / (float)(k + 1);
  X[0] = p.start_x;
  Y[0] = p.start_y;
  for (int i = 0; i < k; ++i) {
    // Separate statements fix the order of the draws, which the compiler could choose freely
    // within one expression, and with it the shape a given random sequence leads to.
    const float r1 = random_signed();
    const float r2 = random_signed();
    const float r3 = random_signed();
    const float m = r1 * seg * 0.1f + (float)(i + 1) * seg;
    // (-uy, ux) is the line's normal, but x and y have their own random factors, so on a slanted
    // line the point can also slide along it. On a horizontal line this shift acts in y only.
    X[i + 1] = p.start_x + ux * m + r2 * (-uy) * len * 0.3f;
    Y[i + 1] = p.start_y + uy * m + r3 * ux * len * 0.3f;
  }
  X[k + 1] = p.end_x;
  Y[k + 1] = p.end_y;
  return subdivide_bolt_path(X, Y, k + 2, 0);
}

void Lightning::fill_params() {
  const RgbaImage* out = output.image;
  fill_lightning_params(params, *this, *out);
  // The controls hold fractions of the frame: 0.1 of a width of 1920 is 192. Their range of -1 to
  // 1.5 lets the bolt start or end outside the picture.
  params.start_x = (float)(ranged_x(start) * out->width);
  params.start_y = (float)(ranged_y(start) * out->height);
  params.end_x = (float)(ranged_x(end) * out->width);
  params.end_y = (float)(ranged_y(end) * out->height);
  fading_strokes = false;
}

void Lightning::process_frame() {
  fill_params();
  render_bolt_frame(input[0], output.image, alpha_flag, "Lightning");
}

// ---------------------------------------------------------------- overlay

void Lightning::draw() {
  draw_arrowed_line(*this, line_handle, start, end);
  draw_crosshair_on(*this, start_handle, start);
  draw_crosshair_on(*this, end_handle, end);
}

void Lightning::mouse(int action, float x, float y) {
  pass_mouse({&line_handle, &start_handle, &end_handle}, action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> lightning_controls() {
  using I = LightningInfo;
  return {
      position<&I::start>("Start_X", "Start_Y", 0.1, 0.95, -1, 1.5, 0.001, 0, 0),
      position<&I::end>("End_X", "End_Y", 0.6, 0.05, -1, 1.5, 0.001, 1, 0),
      numeric<&I::br_density>("BrDensity", 100, 0, 500, 0.01, 0, 2),
      numeric<&I::min_br_angle>("MinBrAng", 20, 0, 180, 0.01, 0, 3),
      numeric<&I::max_br_angle>("MaxBrAng", 50, 0, 180, 0.01, 0, 4),
      numeric<&I::drawn>("Drawn", 100, 1, 100, 0.01, 0, 6),
      checkbox<&I::seed_lock>("Seed Lock", false, 3, 2).disabled(),
      numeric<&I::thickness>("Thickness", 100, 20, 500, 0.01, 1, 2),
      numeric<&I::int_wobble>("IntWobble", 0, 0, 100, 0.01, 1, 3),
      numeric<&I::brightness>("Brightness", 100, 0, 100, 0.01, 1, 4),
      numeric<&I::expand>("Expand", 100, -100, 100, 0.01, 0, 5),
      numeric<&I::generate>("Generate", 1, 0, 1, 1, 1, 5),
      numeric<&I::seed>("Seed", 1, 1, 999, 1, 1, 6),
      option<&I::mode>("Mode: %s", "Add, Illuminate", 0, 2, 7)
          .on_change(run_rule<&Lightning::update_mode_enables>),
      numeric<&I::min_env_light>("MinEnvLight", 100, 0, 100, 0.01, 2, 8),
      numeric<&I::env_ill_scale>("EnvIllScale", 100, 0, 200, 0.01, 2, 9),
      numeric<&I::glow_rad>("Glow Rad", 10, 0.2, 100, 0.01, 1, 7),
      numeric<&I::glow_bri>("Glow Bri", 10, 0, 200, 0.01, 1, 8),
      colour<&I::glow_colour>("GlowColour", 0.470588, 0.470588, 0.941176, 2.00003, 0, 7),
      label("Lightning", 4, 0),
      label("Environment", 4, 7),
  };
}

static void lightning_bind(NodeQ7*, PluginQ7* effect) {
  Lightning* e = static_cast<Lightning*>(effect);
  // The handles share one handle_grabbed, and the line is tied to the same two controls as the
  // crosshairs.
  e->start_handle.bind(e, &e->handle_grabbed, &e->start);
  e->end_handle.bind(e, &e->handle_grabbed, &e->end);
  e->line_handle.bind(e, &e->handle_grabbed, &e->start, &e->end);
  paint_handles({&e->start_handle, &e->end_handle, &e->line_handle}, 0, 0, 65535);
}

ZEPHRONS_EFFECT(Lightning, LightningInfo, "B83A4769-87AE-4723-9039-5057BBAF4CFE", 1, lightning_controls, lightning_bind)
