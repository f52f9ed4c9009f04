// FireBall's frame (noise map, flare ring, ball, composite), its node and
// its handles.
#include "FireBall.h"

#include <cmath>
#include <new>

#include "effects/light/common/light_handles.h"
#include "framework/enable_rules.h"

namespace {


inline int clamp15i(int v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }

}  // namespace

// Polar form of the ellipse. c is the cosine of the angle between the pixel's direction and the
// tail, and a negative c is the back half. R must be above 0, which process_frame ensures by
// returning early. A tail closer than R flattens the front: L 50 and R 100 give 0.5 straight
// ahead.
float fireball_tail_factor(float dx, float dy, float ux, float uy, float L, float R) {
  const float c = dx * ux + dy * uy;
  if (c < 0) return 1;
  // Rounding can bring the dot product of two unit vectors slightly above 1, where acos returns
  // NaN, so directions along the tail are answered first.
  if (c > 0.9999f) return L / R;
  const float theta = std::acos(c);
  if (theta <= 0.01f) return L / R;
  // Close to a right angle c nears 0 and 1 / (c * c) grows without limit. The ellipse has radius R
  // there, hence 1.
  if (theta >= 1.57f) return 1;
  // 1 / c^2 - 1 is the squared tangent, so X is where the ray meets the ellipse, measured along
  // the tail. With L 300, R 100 and 45 degrees, X is about 94.9, the ray about 134.2 long and the
  // result about 1.34.
  const float X = std::sqrt(L * L * R * R / (R * R + L * L * (1.0f / (c * c) - 1.0f)));
  const float Y = X * std::tan(theta);
  return std::sqrt(X * X + Y * Y) / R;
}

// Loads the settings into members, then fills map_ with noise, spreads it to 0..1, renders the
// ball into ball_ and lays it over input A. Each run_rows pass needs the finished result of the
// one before: the range scan reads the whole map, and render_rows expects it normalised.
void FireBall::process_frame() {
  RgbaImage* out = output.image;
  RgbaImage* a = input[0].image;
  if (!out || !a || check_abort(this)) return;
  W_ = out->width;
  H_ = out->height;
  asp_ = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  fh_ = (float)(out->aspect_y > 0 ? out->aspect_y : 1.0);
  // Noise is sampled as if the frame were 720 pixels wide, so the pattern keeps its size relative
  // to the picture: at width 1440, pixel 1000 samples at 500.
  k_ = 720.0f / (float)W_;
  keep_all_in_range({&radius, &flare_size, &density, &interior_flicker, &flare_flicker, &turbulence, &frequency1,
                     &frequency2, &edge_softness, &share1, &share2, &share3},
                    {&flares, &seed}, {&origin, &tail});

  ox_ = (float)origin.x * (float)W_;
  oy_ = (float)origin.y * (float)H_;
  R_ = (float)W_ * (float)radius.value * 0.5f;
  // 7 is the value for no flares; the table is built and read only when K_ is above it.
  K_ = flares.value + 7;
  fs_ = (float)flare_size.value * 0.025f;
  const float qi = (float)interior_flicker.value * 0.025f, qf = (float)flare_flicker.value * 0.025f;
  t_ = (float)turbulence.value * 0.01f;
  d_ = (float)density.value * 0.01f;
  e0_ = 1.0f - (float)edge_softness.value * 0.01f;
  flame_frequencies(frequency1.value, frequency2.value, &f_lo_, &f_hi_);
  // The whole frame number, held to the int range, moves the noise along its third axis. Flicker
  // 40 advances it by 1 per frame, and flicker 0 keeps the same pattern on every frame.
  const double frame = std::trunc(time);
  const float n = (float)(frame > 2147483647.0 ? 2147483647.0 : frame < -2147483647.0 ? -2147483647.0 : frame);
  zi_ = n * qi;
  zf_ = n * qf;
  // The tail offset is cut to whole pixels. L_ keeps its length, while flame_unit reduces ux_ and
  // uy_ to a direction.
  const float tx = std::trunc(std::trunc((float)tail.x * (float)W_) - ox_);
  const float ty = std::trunc(std::trunc((float)tail.y * (float)H_) - oy_);
  L_ = std::sqrt(tx * tx + ty * ty);
  ux_ = tx;
  uy_ = ty;
  flame_unit(ux_, uy_);
  signed_noise_ = noise_mode.value == 2;
  shares_[0] = (float)share1.value;
  shares_[1] = (float)share2.value;
  shares_[2] = (float)share3.value;

  // A ball of no radius or no density leaves the picture as it is.
  if (!(R_ > 0) || !(d_ > 0)) {
    out->copy_with_gains(a, 1, 1, 1, 1);
    return;
  }
  // The gradients have to be set up before the first turbulence call, which the flare ring below
  // makes.
  noise.init_noise_gradients_direct(-seed.value, generator);

  // The flare ring: K - 4 noise knots around the rim, the first four
  // repeated at the end so that the ring closes.
  flare_table_.clear();
  if (K_ > 7) {
    // Entries 1 to K_ are filled here, leaving 0 and K_ + 1 to flame_spline_ends. With 10 flares
    // K_ is 17: knots 1 to 13 are noise, and 14 to 17 repeat 1 to 4.
    flare_table_.assign((size_t)K_ + 2, 0.0f);
    for (int i = 1; i <= K_ - 4; ++i) flare_table_[i] = noise.turbulence(10.0f * i, 1.37f, zf_, 0.05f, 0.06f);
    for (int i = 0; i < 4; ++i) flare_table_[K_ - 3 + i] = flare_table_[1 + i];
    // Absolute values, so that no knot pulls the rim inwards.
    for (int i = 1; i <= K_; ++i) flare_table_[i] = std::fabs(flare_table_[i]);
    flame_spline_ends(K_ + 2, flare_table_.data());
  }

  ball_ = new_rgba_image(W_, H_);
  const size_t pixels = (size_t)W_ * H_;
  map_.reset(new (std::nothrow) float[pixels]);
  if (!ball_ || !map_) {
    pass_input_through(input[0], out, "FireBall: not enough memory for the ball images; the input is passed through.");
    delete ball_;
    ball_ = nullptr;
    return;
  }

  // Noise map, spread over its range.
  run_rows(this, &FireBall::noise_columns, W_);
  // In turbulence mode the map holds absolute values and lo stays 0, so a largest value of 0.5
  // gives scale 2. In noise mode the smallest value counts too: a map from -0.4 to 0.6 is shifted
  // so that 0.1 lands on 0.5.
  float lo = signed_noise_ ? 1.0f : 0.0f, hi = -1.0f;
  for (size_t i = 0; i < pixels; ++i) {
    const float v = map_[i];
    if (v > hi) hi = v;
    if (signed_noise_ && v < lo) lo = v;
  }
  lo_ = lo;
  scale_ = hi > lo ? 1.0f / (hi - lo) : 0.0f;
  run_rows(this, &FireBall::normalise_rows, H_);

  const int core_rgb[3] = {core.r, core.g, core.b};
  const int centre_rgb[3] = {centre.r, centre.g, centre.b};
  const int edge_rgb[3] = {edge.r, edge.g, edge.b};
  make_flame_curves(&curves_, core_rgb, centre_rgb, edge_rgb);
  run_rows(this, &FireBall::render_rows, H_);
  run_rows(this, &FireBall::composite_rows, H_);
  delete ball_;
  ball_ = nullptr;
  map_.reset();
  // The swap gives the table's memory back, which clear would keep.
  std::vector<float>().swap(flare_table_);
}

// Works by columns, each call writing its own, so no two calls touch the same element. The result
// of check_abort is not used and the column is filled regardless, which matters because map_
// starts uninitialised and is scanned whole afterwards.
void FireBall::noise_columns(int first, int last) {
  for (int x = first; x <= last; ++x) {
    check_abort(this);
    for (int y = 0; y < H_; ++y) {
      const float v = noise.turbulence(k_ * (float)x, k_ * (float)y, zi_, f_lo_, f_hi_);
      map_[(size_t)y * W_ + x] = signed_noise_ ? v : std::fabs(v);
    }
  }
}

// A flat map (largest and smallest alike) becomes 0.
void FireBall::normalise_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    float* row = map_.get() + (size_t)y * W_;
    for (int x = 0; x < W_; ++x) row[x] = (row[x] - lo_) * scale_;
  }
}

void FireBall::render_rows(int first, int last) {
  // 0.15915494 is 1 / (2 pi). A full turn covers K_ - 4 of the K_ - 1 gaps between knots 1 and K_,
  // so it ends on the copy of knot 1 and the rim has no seam. With K_ 17 the angle runs from 0 to
  // 13/16.
  const float ring = 0.15915494f * (float)(K_ - 4) / (float)(K_ - 1);
  for (int y = first; y <= last; ++y) {
    check_abort(this);
    RgbaPixel* p = ball_->row(y);
    const float* m = map_.get() + (size_t)y * W_;
    for (int x = 0; x < W_; ++x) {
      const float ey = (oy_ - (float)y) / asp_, ex = (ox_ - (float)x) / fh_;
      const float dist = std::sqrt(ey * ey + ex * ex);
      float dx = (float)x - ox_, dy = (float)y - oy_;
      flame_unit(dx, dy);
      float boundary = R_ * fireball_tail_factor(dx, dy, ux_, uy_, L_, R_);
      if (K_ > 7) {
        const float at = (std::atan2(dy, dx) + 3.14159265f) * ring;
        // Flare size 2 makes fs_ 0.05, so a spline value of 0.6 moves the rim out by 3 percent.
        boundary = boundary * (1.0f + fs_ * flame_spline_at(at, K_ + 2, flare_table_.data()));
      }
      // Outside the ball, and the undefined pixel of a ball of no size.
      if (boundary < dist || !(boundary > 0)) {
        p[x].r = p[x].g = p[x].b = p[x].a = 0;
        continue;
      }
      // u runs from 0 at the core to 1 at the rim. The map is never negative, so noise moves a
      // pixel towards the edge colours: halfway out, with map value 0.5 and turbulence 40, u is
      // 0.5 + 0.2 = 0.7. The negated test below also turns NaN into 0.
      float u = m[x] * t_ + dist / boundary;
      u = !(u > 0) ? 0.0f : u > 1 ? 1.0f : u;
      int rgb[3];
      flame_colour(curves_, flame_colour_position(u, shares_, kFireBallFlameBands), rgb);
      p[x].r = (unsigned short)rgb[0];
      p[x].g = (unsigned short)rgb[1];
      p[x].b = (unsigned short)rgb[2];
      p[x].a = (unsigned short)flame_alpha(u, e0_, d_);
    }
  }
}

void FireBall::composite_rows(int first, int last) {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  const RgbaImage* mt = input[1].image;
  // The matte takes effect when the box is ticked and a second image is present; without it the
  // ball's own alpha is the whole weight.
  const bool matte = use_matte.value && mt;
  for (int y = first; y <= last; ++y) {
    check_abort(this);
    const RgbaPixel* f = ball_->row(y);
    const RgbaPixel* pa = a->row(y);
    const RgbaPixel* pm = matte ? mt->row(y) : nullptr;
    RgbaPixel* po = out->row(y);
    for (int x = 0; x < W_; ++x) {
      const int fa = f[x].a;
      const int m = pm ? (invert_matte.value ? 32767 - pm[x].r : pm[x].r) : 32767;
      const int w = pm ? (m * fa) >> 15 : fa;
      // The picture is copied exactly where the ball has no weight. The blend below would darken
      // it by a step, since 20000 x 32767 >> 15 is 19999.
      if (w == 0) {
        po[x].r = pa[x].r;
        po[x].g = pa[x].g;
        po[x].b = pa[x].b;
      } else {
        po[x].r = (unsigned short)clamp15i((f[x].r * w + pa[x].r * (32767 - w)) >> 15);
        po[x].g = (unsigned short)clamp15i((f[x].g * w + pa[x].g * (32767 - w)) >> 15);
        po[x].b = (unsigned short)clamp15i((f[x].b * w + pa[x].b * (32767 - w)) >> 15);
      }
      if (!alpha_flag) {
        po[x].a = pa[x].a;
      } else if (!pm) {
        // The ball's alpha plus the picture's share of what is left: 16384 over 16384 gives 16384
        // + 8191 = 24575.
        po[x].a = (unsigned short)clamp15i(fa + (int)((32767 - fa) / 32767.0f * pa[x].a));
      } else {
        // The same rule with the ball's alpha scaled by the matte, computed in float and capped at
        // 32767.
        const float v = (float)(int)((1.0f - (float)m * fa / (32767.0f * 32767.0f)) * pa[x].a) +
                        (float)m * fa / 32767.0f;
        po[x].a = (unsigned short)(!(v > 0) ? 0 : v >= 32767.0f ? 32767 : (int)v);
      }
    }
  }
}

// ---------------------------------------------------------------- panel and handles

void FireBall::update_matte_enables() { enable_while_checked(use_matte, {&invert_matte}); }

void FireBall::prepare_frame() { update_matte_enables(); }

void FireBall::draw() {
  // The line stores its own end points, so they are refreshed from the two positions before it is
  // drawn.
  if (tail_line.shown) {
    tail_line.x0 = (float)origin.x;
    tail_line.y0 = (float)origin.y;
    tail_line.x1 = (float)tail.x;
    tail_line.y1 = (float)tail.y;
    draw_line_handle(&tail_line);
  }
  draw_ring_on(*this, radius_handle, origin, radius.value, false);
  draw_crosshair_on(*this, origin_handle, origin);
  draw_crosshair_on(*this, tail_handle, tail);
}

void FireBall::mouse(int action, float x, float y) {
  pass_mouse({&origin_handle, &tail_handle, &radius_handle, &tail_line}, action, x, y);
}

namespace {

// The cast is unchecked, so the argument must really be a FireBall.
FireBall* fireball(PluginQ7* e) { return static_cast<FireBall*>(e); }

std::vector<ControlSpec> fireball_controls() {
  using I = FireBallInfo;
  const double over = 1.08448;
  return {
      position<&I::origin>("Origin_X", "Origin_Y", 0.5, 0.5, -5, 5, 0.001, 0, 0),
      numeric<&I::radius>("Radius", 0.1, 0, 5, 0.01, 0, 2),
      position<&I::tail>("Tail_X", "Tail_Y", 0.3, 0.3, -5, 5, 0.001, 1, 0),
      numeric<&I::density>("Density", 100, 0, 100, 0.01, 2, 1),
      numeric<&I::interior_flicker>("Interior Fli", 40, 0, 100, 0.01, 2, 2),
      numeric<&I::flare_flicker>("Flare Flicke", 40, 0, 100, 0.01, 2, 3),
      numeric<&I::turbulence>("Turbulence", 40, 0, 100, 0.01, 2, 4),
      numeric<&I::frequency1>("Frequency 1", 30, 0, 100, 0.01, 2, 5),
      numeric<&I::frequency2>("Frequency 2", 70, 0, 100, 0.01, 2, 6),
      option<&I::noise_mode>("TMode: %s", "Turbulence,Noise", 0, 2, 0),
      numeric<&I::edge_softness>("Edge Softnes", 50, 0, 100, 0.01, 1, 6),
      numeric<&I::flares>("Flares", 0, 0, 1000, 1, 1, 4),
      numeric<&I::flare_size>("Flare Size", 2, 0, 100, 0.01, 1, 5),
      numeric<&I::seed>("Seed", 100, 1, 999, 1, 0, 6),
      checkbox<&I::use_matte>("Use Matte", false, 0, 4).on_change(run_rule<&FireBall::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 0, 5),
      colour<&I::core>("Core", 1.0, 1.0, 1.0, 1.0, 0, 7),
      numeric<&I::share1>("Proportion 1", 50, 0, 100, 0.01, 0, 11),
      colour<&I::centre>("Centre", 1.0, 1.0, 0.00488289, over, 1, 7),
      numeric<&I::share2>("Proportion 2", 50, 0, 100, 0.01, 1, 11),
      colour<&I::edge>("Edge", 1.0, 0.00816358, 0.00488289, over, 2, 7),
      numeric<&I::share3>("Proportion 3", 50, 0, 100, 0.01, 2, 11),
      label("FireBall", 4, 0),
      label("Colour", 4, 7),
  };
}

void fireball_bind(NodeQ7*, PluginQ7* effect) {
  FireBall* e = fireball(effect);
  // All four handles share this one grab state.
  int* grabbed = &e->handle_grabbed;
  e->origin_handle.bind(e, grabbed, &e->origin);
  e->tail_handle.bind(e, grabbed, &e->tail);
  e->tail_line.bind(e, grabbed, &e->origin, &e->tail);
  // The radius is bound for both directions, so the ring has a single size.
  e->radius_handle.bind(e, grabbed, &e->radius, &e->radius);
  paint_handles({&e->origin_handle, &e->radius_handle}, 65535, 0, 0);
  paint_handles({&e->tail_handle, &e->tail_line}, 65535, 65535, 0);
}

}  // namespace

ZEPHRONS_EFFECT(FireBall, FireBallInfo, "41B5A264-CF94-4bb4-8EEA-A6D8FB0410C3", 2, fireball_controls, fireball_bind)
