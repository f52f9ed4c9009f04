// Candle's frame: the flame geometry, the flame drawn column by column into
// a working image, and the composite over input A.
#include "Candle.h"

#include <cmath>
#include <utility>

namespace {


// The negated test sends NaN to 0 along with zero and negatives, since converting NaN to int is
// undefined; fractions are cut off, not rounded.
inline int clamp15(float v) { return !(v > 0) ? 0 : v >= 32767.0f ? 32767 : (int)v; }

}  // namespace

// Turns x into a fraction of the flame's width, 0 at xL_ and 1 at xR_, and reads the spline there.
// flame_columns asks for columns outside the flame too, so the fraction can fall below 0 or pass
// 1.
float Candle::base_at(float x) const {
  float knots[6] = {0, yB_[0], yB_[1], yB_[2], yB_[3], 0};
  return flame_spline((x - xL_) / (xR_ - xL_), 6, knots);
}

// Sets up the per-frame members first, because flame_columns and composite_rows take their
// geometry and scaling from them.
void Candle::process_frame() {
  RgbaImage* out = output.image;
  RgbaImage* a = input[0].image;
  if (!out || !a || check_abort(this)) return;
  W_ = out->width;
  H_ = out->height;
  const float asp = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  // Scales pixel lengths from a 720-wide picture: at width 1440, k is 0.5, so a base softness of
  // 10 fades over 20 pixels.
  const float k = 720.0f / (float)W_;
  keep_all_in_range({&flame_width, &top, &bottom1, &bottom2, &bottom3, &bottom4, &density, &convection, &flicker_speed,
                     &turbulence, &frequency1, &frequency2, &base_softness, &edge_softness, &wind_speed, &wind_spread,
                     &core_share, &centre_share, &edge_share},
                    {&seed}, {&offset, &wind_source, &wind_target});

  // Geometry.
  const float X = (float)offset.x, Y = (float)offset.y, Wf = (float)W_, Hf = (float)H_;
  xL_ = (X - (float)flame_width.value / 2) * Wf;
  xR_ = (X + (float)flame_width.value / 2) * Wf;
  if (xR_ < xL_) std::swap(xL_, xR_);
  const float bottoms[4] = {(float)bottom1.value, (float)bottom2.value, (float)bottom3.value, (float)bottom4.value};
  // Rows count upward, so a larger bottom value lies lower. Both bottoms and top scale by the
  // width: at 720x576 with square pixels and Y 0.5, a bottom of 0.3 gives 288 - 216 = 72 and a top
  // of 0.3 gives 504.
  for (int i = 0; i < 4; ++i) yB_[i] = Y * Hf - bottoms[i] * Wf * asp;
  yT_ = Y * Hf + (float)top.value * Wf * asp;
  // After both swaps the top is no lower than the first and last base points, which keeps h_ at 1
  // or more.
  if (yT_ < yB_[0]) std::swap(yT_, yB_[0]);
  if (yB_[3] > yT_) std::swap(yT_, yB_[3]);

  // Scaled parameters.
  d_ = (float)density.value * 0.01f;
  rise_ = (float)convection.value * 0.4f / k;
  flicker_ = (float)(flicker_speed.value * 0.09615384615384615);
  t_ = (float)(turbulence.value * 0.0003157861496194777);
  fade_ = (float)base_softness.value / k;
  e0_ = 1.0f - (float)edge_softness.value * 0.01f;
  s_ = wind.value ? (float)wind_speed.value * 0.03f : 0.0f;
  src_x_ = (float)wind_source.x * Wf;
  src_y_ = (float)wind_source.y * Hf;
  dir_x_ = (float)wind_target.x * Wf - src_x_;
  dir_y_ = (float)wind_target.y * Hf - src_y_;
  flame_unit(dir_x_, dir_y_);
  // The factor halves the angle and converts it to radians: a spread of 60 degrees gives cos 30,
  // about 0.866.
  cos_half_ = (float)std::cos(wind_spread.value * 0.00872663888888889);
  shares_[0] = (float)core_share.value;
  shares_[1] = (float)centre_share.value;
  shares_[2] = (float)edge_share.value;
  flame_frequencies(frequency1.value, frequency2.value, &f_lo_, &f_hi_);

  // The lowest point of the base, the flame's height and half width.
  float y_min = yB_[0];
  // The base is sampled column by column because the curve between the points need not have its
  // lowest place at one of them.
  for (float col = std::trunc(xL_); col <= xR_; col += 1) {
    const float b = std::round(base_at(col));
    if (b < y_min) y_min = b;
  }
  // The added 1 here and in w_ keeps both above zero, as flame_columns divides by them.
  h_ = yT_ - y_min + 1;
  w_ = (xR_ - xL_ + 1) / 2;

  const double frame = std::trunc(time);
  // Limited before the cast, because converting a double outside int's range is undefined.
  n_ = frame >= 2147483647.0 ? 2147483647 : frame <= -2147483647.0 ? -2147483647 : (int)frame;
  // The gradients are rebuilt only on request; between frames the flame moves by travelling
  // through the same noise.
  if (reseed) {
    noise.init_noise_gradients_direct(-seed.value, generator);
    reseed = false;
  }
  flame_ = new_rgba_image(W_, H_);
  if (!flame_) {
    pass_input_through(input[0], out, "Candle: not enough memory for the flame image; the input is passed through.");
    return;
  }
  // Must be cleared: flame_columns leaves the pixels under the base unwritten and does not run at
  // zero density, yet composite_rows reads the whole image.
  flame_->clear();
  const int core[3] = {core_colour.r, core_colour.g, core_colour.b};
  const int centre[3] = {centre_colour.r, centre_colour.g, centre_colour.b};
  const int edge[3] = {edge_colour.r, edge_colour.g, edge_colour.b};
  make_flame_curves(&curves_, core, centre, edge);
  // The work is split by columns, not rows, because the wind's push adds up along a column from
  // the base.
  if (d_ > 0) run_rows(this, &Candle::flame_columns, W_);
  run_rows(this, &Candle::composite_rows, H_);
  delete flame_;
  flame_ = nullptr;
  if (!alpha_flag) out->copy_alpha_from(a);
}

void Candle::flame_columns(int first, int last) {
  const float cx = (xL_ + xR_) / 2;
  const float n = (float)n_;
  for (int x = first; x <= last; ++x) {
    // Columns whose base is at or above the picture's upper edge are skipped; a base under the
    // picture starts at row 0.
    const float y0 = base_at((float)x);
    if (!(y0 < (float)H_)) continue;
    const int ys = y0 < 0 ? 0 : (int)y0;
    bool first_lit = true;
    float ox = 0, oy = 0;
    for (int y = ys; y < H_; ++y) {
      float px = (float)x, py = (float)y;
      if (s_ > 0) {
        // The wind's push inside its cone, strongest on the axis.
        float ax = (float)x - src_x_, ay = (float)y - src_y_;
        flame_unit(ax, ay);
        // Both vectors are unit length, so e is the cosine of the angle between this pixel and the
        // wind's axis, seen from the source.
        const float e = ax * dir_x_ + ay * dir_y_;
        float dx = 0, dy = 0;
        if (e > cos_half_) {
          // Rises from 0 at the cone's edge to 1 on the axis: with cos_half_ 0.866 and e 0.95 it
          // is 0.627 * 0.95, about 0.6. The floor avoids dividing by zero at a spread of 0.
          const float kk = (e - cos_half_) / std::fmax(1.0f - cos_half_, 1e-6f) * e;
          dx = kk * s_ * dir_x_;
          dy = kk * s_ * dir_y_;
        }
        const float g = (float)y - y0;
        if (g < 1) {
          ox += g * dx;
          oy += g * dy;
        } else {
          ox += dx;
          oy += dy;
        }
        // A lift greater than the height above the base would sample below the base, so one row's
        // push is taken back.
        if (oy > g) oy -= dy;
        px = (float)x - ox;
        py = (float)y - oy;
      }
      // Distance from the foot of the flame in units of its half width and height, so r0 is 1 on
      // the outline.
      const float qx = std::fabs(px - cx) / w_, qy = (py - y0) / h_;
      const float r0 = std::sqrt(qx * qx + qy * qy);
      float r = r0;
      if (t_ != 0) {
        // Position is put in 720x576 units, so the pattern keeps its scale at other picture sizes.
        // Subtracting rise_ * n carries it upward with the frames, and the absolute value means
        // noise can only push r outward, eating into the flame.
        const float v = std::fabs(noise.turbulence(px / (float)W_ * 720.0f, (py - rise_ * n) / (float)H_ * 576.0f,
                                                   flicker_ * n, f_lo_, f_hi_));
        r = v * t_ + r0;
      }
      RgbaPixel& p = flame_->at(x, y);
      if (!(r <= 1)) {
        p.r = p.g = p.b = p.a = 0;
        continue;
      }
      if (r < 0) r = 0;
      const float u = flame_colour_position(r, shares_, kCandleFlameBands);
      int rgb[3];
      flame_colour(curves_, u, rgb);
      float alpha = (float)flame_alpha(r, e0_, d_);
      if (first_lit) {
        first_lit = false;
        // Softens the step where the base crosses a pixel: y0 10.25 with ys 10 leaves 0.75 of the
        // alpha.
        if (ys > 0 && (float)x >= xL_ && (float)x <= xR_) alpha = (1.0f - (y0 - (float)ys)) * alpha;
      }
      const float v = (float)(y + 1) - y0;
      // The fade_ test comes before the division, so a softness of 0 gives full weight and never
      // divides by zero.
      const float weight = v < 0 ? 0.0f : v >= fade_ ? 1.0f : flame_smoothstep(v / fade_);
      p.r = (unsigned short)rgb[0];
      p.g = (unsigned short)rgb[1];
      p.b = (unsigned short)rgb[2];
      p.a = (unsigned short)clamp15(alpha * weight);
    }
  }
}

// The flame's alpha is the mixing weight, 0 to 32767; where it is 0, input A shows.
void Candle::composite_rows(int first, int last) {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  const RgbaImage* m = input[1].image;
  for (int y = first; y <= last; ++y) {
    check_abort(this);
    const RgbaPixel* f = flame_->row(y);
    const RgbaPixel* pa = a->row(y);
    const RgbaPixel* pm = m ? m->row(y) : nullptr;
    RgbaPixel* po = out->row(y);
    for (int x = 0; x < W_; ++x) {
      float w = f[x].a;
      // The matte counts only when it is both switched on and connected; a red of 16384 roughly
      // halves the weight.
      if (use_matte.value && pm) {
        const int mv = invert_matte.value ? 32767 - pm[x].r : pm[x].r;
        w = w * (float)mv / 32767.0f;
      }
      po[x].r = (unsigned short)flame_over(f[x].r, pa[x].r, w);
      po[x].g = (unsigned short)flame_over(f[x].g, pa[x].g, w);
      po[x].b = (unsigned short)flame_over(f[x].b, pa[x].b, w);
      // Alpha moves toward opaque by the same weight: over a transparent pixel, a weight of 16384
      // gives 16384.
      po[x].a = (unsigned short)clamp15((pa[x].a * (32767.0f - w) + w * 32767.0f) / 32767.0f);
    }
  }
}
