// SimpleRays' frame: the rays of the current mode cast over the light
// source, their averages blurred, masked and added over the background.
#include "SimpleRays.h"

#include <cmath>
#include <vector>

#include "imagelib/recursive_gaussian.h"

namespace {

// Renders light shafts by listing rays for the chosen mode, walking them over the light source and
// laying the result over a background. process_frame turns the controls into per-frame members,
// then casting, averaging, blurring and compositing run strictly in that order, each working on
// the result of the step before. The ray list decides where rays start, end and how much they
// weigh, while two small functions passed to the walk supply the light picked up at a pixel and
// the fade along the ray. The sums and the ray image exist only while a frame is being rendered.
constexpr float kStep = 0.33333f;

inline int clamp15i(int v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }

// Weight of the ray leaving a segment of length len at r along it: ramped
// over the first and last 2.5 pixels.
inline float end_weight(float r, float len) {
  float w = 1;
  // On a segment of 100 pixels, r = 1 and r = 99 both give 0.4, and r = 100 gives 0. The start
  // ramp is tested first, so it alone applies to segments shorter than 2.5.
  if (r < 2.5f)
    w = 0.4f * r;
  else if (r > len - 2.5f)
    w = 1.0f - 0.4f * (r - len + 2.5f);
  return w < 0 ? 0.0f : w;
}

}  // namespace

int SimpleRays::ray_mode() const {
  if (divergent.value) return 3;
  if (parallel.value) return 2;
  if (radial.value) return 1;
  return 0;
}

void SimpleRays::process_frame() {
  RgbaImage* out = output.image;
  RgbaImage* a = input[0].image;
  RgbaImage* b = input[1].image;
  if (!out || !a || !b || check_abort(this)) return;
  W_ = out->width;
  H_ = out->height;
  c_ = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  const float s = 720.0f / (float)W_;
  mode_ = ray_mode();
  // With no mode switched on the rays are cast as Radial.
  if (mode_ == 0) mode_ = 1;
  keep_all_in_range({&bright_frac, &bright_dist, &dim_dist, &blur, &brightness, &density}, {},
                    {&sun, &light1, &light2, &end1, &end2});
  const float Wf = (float)W_, Hf = (float)H_;
  sx_ = (float)sun.x * Wf;
  sy_ = (float)sun.y * Hf;
  l1x_ = (float)light1.x * Wf;
  l1y_ = (float)light1.y * Hf;
  l2x_ = (float)light2.x * Wf;
  l2y_ = (float)light2.y * Hf;
  e1x_ = (float)end1.x * Wf;
  e1y_ = (float)end1.y * Hf;
  e2x_ = (float)end2.x * Wf;
  e2y_ = (float)end2.y * Hf;
  // Scaled to a 720 pixel wide frame: at 1920 the gain is 0.375 times as large, at 360 it is
  // doubled.
  gain_ = (float)(s * brightness.value * 5e-8);
  // How strongly rays hide the background: 0 at full density, where they are purely added, and 1
  // at zero density.
  q_ = 1.0f - (float)density.value * 0.01f;
  beam_ = beam_type.value;
  colour_ = colour_type.value;
  ray_box_colour(colour_, box_colour.r, box_colour.g, box_colour.b, box_);
  rb_ = Wf * (float)bright_dist.value * 0.5f;
  rd_ = Wf * (float)dim_dist.value * 0.5f;
  f_ = (float)bright_frac.value;
  // The fade in cast_rays divides by 1 - f_, so f_ must stay below 1 there.
  if (mode_ == 3 && beam_ == 3 && f_ > 0.999f) f_ = 0.999f;
  // Decay length of Segment beams: the dim ring's reach past the bright
  // one, or in Divergent mode the bright fraction of the way between the
  // segments' midpoints.
  float o = rd_ - rb_;
  if (mode_ == 3) {
    const float mx = (e1x_ + e2x_) / 2 - (l1x_ + l2x_) / 2, my = (e1y_ + e2y_) / 2 - (l1y_ + l2y_) / 2;
    o = f_ * std::sqrt(mx * mx + my * my);
  }
  // Chosen so that decay_ to the power o is 0.005: a length of 100 gives about 0.948. A length of
  // zero or less has no such factor and gets 0.
  decay_ = o > 1e-6f ? (float)std::exp(std::log(0.005) / o) : 0.0f;

  RaySums sums(W_, H_);
  rays_ = new_rgba_image(W_, H_);
  if (!sums.valid() || !rays_) {
    pass_input_through(input[1], out, "SimpleRays: not enough memory for the ray images; the input is passed through.");
    delete rays_;
    rays_ = nullptr;
    return;
  }
  // Points at a local object, so it is cleared again before the method returns.
  sums_ = &sums;
  cast_rays();
  run_rows_fn(H_, [&](int first, int last) { normalise_ray_sums(sums, rays_, first, last); });
  // The blur returns 0 unless memory ran out on the way.
  if (blur.value > 0 && recursive_gaussian_blur(rays_, (float)blur.value, nullptr, 2, 0) != 0)
    pass_input_through(input[1], out, "SimpleRays: not enough memory for the blur; the input is passed through.");
  else
    run_rows(this, &SimpleRays::composite_rows, H_);
  // Alpha comes from the background, not the light source, and replaces what compositing wrote.
  if (!alpha_flag) out->copy_alpha_from(b);
  sums_ = nullptr;
  delete rays_;
  rays_ = nullptr;
}

float SimpleRays::fade_distance(float x, float y) const {
  if (mode_ == 1) {
    const float dx = x - sx_, dy = (y - sy_) / c_;
    return std::sqrt(dx * dx + dy * dy);
  }
  const float vx = l2x_ - l1x_, vy = l2y_ - l1y_;
  const float l2 = vx * vx + vy * vy;
  if (l2 <= 1e-6f) return x;
  // Cross product over length: the distance from the endless line through both light points, equal
  // on either side. For a line from (0, 0) to (100, 0), the point (50, 30) gives 30.
  return std::fabs((x - l1x_) * vy - (y - l1y_) * vx) / std::sqrt(l2);
}

void SimpleRays::cast_rays() {
  const RgbaImage* A = input[0].image;
  const RgbaImage* C = input[2].image;
  RayWalk how;
  how.decays = beam_ == 2;
  how.decay = decay_;
  auto sample = [&](int x, int y, float* rgb) {
    const RgbaPixel& p = A->at(x, y);
    if (colour_ == 2) {
      // The box and colour-image branches multiply by a colour of up to 32767; this factor puts
      // the source's own colours on the same scale.
      const float g = gain_ * 32767.0f;
      rgb[0] = p.r * g;
      rgb[1] = p.g * g;
      rgb[2] = p.b * g;
      return;
    }
    const float v = (float)(p.r + p.g + p.b) * 0.33333f * gain_;
    // Without a colour image, this choice falls back to the box colour.
    if (colour_ == 3 && C) {
      const RgbaPixel& k = C->at(x, y);
      rgb[0] = v * k.r;
      rgb[1] = v * k.g;
      rgb[2] = v * k.b;
    } else {
      rgb[0] = v * box_[0];
      rgb[1] = v * box_[1];
      rgb[2] = v * box_[2];
    }
  };
  auto fade = [&](int i, int n, float x, float y) -> float {
    if (beam_ == 3) {
      // 1 at the bright fraction of the ray and 0 at its end. It is not clamped here: with f_ =
      // 0.5, a quarter of the way along gives 1.5.
      if (mode_ == 3) return 1.0f - ((float)i / (float)n - f_) / (1.0f - f_);
      const float d = fade_distance(x, y);
      // Equal rings leave no ramp to divide by, so the light stops sharply at the ring.
      if (rd_ == rb_) return d <= rb_ ? 1.0f : 0.0f;
      return 1.0f - (d - rb_) / (rd_ - rb_);
    }
    // Equals (n - i) / 3, so only the last three steps fade: 1, 2/3, 1/3, 0. These rays end inside
    // the picture, where a sudden stop would show.
    if (mode_ == 3) return 1.0f - (float)(i - n + 3) / 3.0f;
    return 1.0f;
  };
  std::vector<RaySpec> rays = ray_list();
  cast_ray_list(*sums_, rays.data(), (int)rays.size(), how, sample, fade);
}

// The rays of the mode, in casting order.
std::vector<RaySpec> SimpleRays::ray_list() const {
  std::vector<RaySpec> rays;
  const float Wm = (float)(W_ - 1), Hm = (float)(H_ - 1);
  if (mode_ == 1) {
    rays.reserve(2 * (size_t)(W_ + H_));
    for_each_border_pixel(W_, H_, [&](int x, int y) { rays.push_back({sx_, sy_, (float)x, (float)y, 1.0f}); });
  } else if (mode_ == 2) {
    const float vx = l2x_ - l1x_, vy = l2y_ - l1y_;
    const float len = std::sqrt(vx * vx + vy * vy);
    if (len <= 0.0001f) return rays;
    // The normal points to one side only, so swapping the light points sends the rays the other
    // way. A segment running toward +x gives (0, -1), toward row 0.
    const float ux = vx / len, uy = vy / len, nx = uy, ny = -ux;
    float px = l1x_ + 0.5f, py = l1y_ + 0.5f;
    for (float r = 0; r <= len; r += kStep) {
      const float w = end_weight(r, len);
      if (std::fabs(ny) >= 1e-6f) {
        for (float row : {0.0f, Hm}) {
          // Finds where the ray meets the first or last row. A negative t lies behind the segment,
          // and a hit outside the columns belongs to another border. The size test on ny avoids
          // dividing by almost zero for rays along the rows.
          const float t = (row - py) / ny;
          const float cx = px + t * nx;
          if (t >= 0 && cx >= 0 && cx <= Wm) rays.push_back({px, py, cx, row, w});
        }
      }
      if (std::fabs(nx) >= 1e-6f) {
        for (float col : {0.0f, Wm}) {
          const float t = (col - px) / nx;
          const float cy = py + t * ny;
          if (t >= 0 && cy >= 0 && cy <= Hm) rays.push_back({px, py, col, cy, w});
        }
      }
      px += kStep * ux;
      py += kStep * uy;
    }
  } else {
    const float vx = l2x_ - l1x_, vy = l2y_ - l1y_, ex = e2x_ - e1x_, ey = e2y_ - e1y_;
    // The longer segment sets the number of rays, so neighbours are at most a third of a pixel
    // apart at both ends. Both points advance by the same share and arrive together: with lengths
    // 50 and 200 the light point moves about 0.083 a step.
    const float len = std::fmax(std::sqrt(vx * vx + vy * vy), std::sqrt(ex * ex + ey * ey));
    if (len <= 0.0001f) return rays;
    float ax = l1x_ + 0.5f, ay = l1y_ + 0.5f, bx = e1x_ + 0.5f, by = e1y_ + 0.5f;
    for (float h = 0; h <= len; h += kStep) {
      rays.push_back({ax, ay, bx, by, end_weight(h, len)});
      ax += vx * kStep / len;
      ay += vy * kStep / len;
      bx += ex * kStep / len;
      by += ey * kStep / len;
    }
  }
  return rays;
}

void SimpleRays::composite_rows(int first, int last) {
  RgbaImage* out = output.image;
  const RgbaImage* bg = input[1].image;
  const RgbaImage* atm = input[3].image;
  const bool masked = use_atm.value && atm;
  for (int y = first; y <= last; ++y) {
    check_abort(this);
    const RgbaPixel* ray = rays_->row(y);
    const RgbaPixel* pb = bg->row(y);
    const RgbaPixel* pd = masked ? atm->row(y) : nullptr;
    RgbaPixel* po = out->row(y);
    for (int x = 0; x < W_; ++x) {
      int R = ray[x].r, G = ray[x].g, B = ray[x].b, A = ray[x].luma();
      if (pd) {
        int m = pd[x].luma();
        // Subtracting from 32768 makes a black matte pixel pass the rays at exactly full strength,
        // as the shift by 15 divides by 32768.
        if (invert_atm.value) m = 32768 - m;
        R = (R * m) >> 15;
        G = (G * m) >> 15;
        B = (B * m) >> 15;
        A = (A * m) >> 15;
      }
      // Share of the background kept, 32768 being all of it. It uses the masked rays, so the
      // background is not dimmed where the matte holds them back. At zero density, full white rays
      // leave 34, almost nothing.
      const int T = 32768 - (int)((float)(R + G + B) * q_ * 0.333f);
      po[x].r = (unsigned short)clamp15i(R + ((pb[x].r * T) >> 15));
      po[x].g = (unsigned short)clamp15i(G + ((pb[x].g * T) >> 15));
      po[x].b = (unsigned short)clamp15i(B + ((pb[x].b * T) >> 15));
      po[x].a = (unsigned short)clamp15i(A + ((pb[x].a * T) >> 15));
    }
  }
}
