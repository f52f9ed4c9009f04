// Stars' frame: the glint grid stamped, in grid order on one thread, over
// a copy of the background.
#include "Stars.h"

#include <cmath>
#include <new>
#include <utility>

#include "framework/random.h"
#include "framework/saturating.h"

namespace {

// One less than a power of two, so that a bitwise and with it wraps any counter into the table's
// 262144 entries.
constexpr uint32_t kTableMask = 0x3ffff;

inline int clamp15i(int v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }
// Toward zero within the whole range of the controls; NaN reads 0.
inline int trunc_int(double v) { return saturate_int(v, -kWholeMax, kWholeMax, 0); }

}  // namespace

Stars::Stars() {
  // A failed allocation leaves the table null instead of throwing; process_frame tests for that
  // and passes the input through.
  table.reset(new (std::nothrow) float[kTableMask + 1]);
  if (!table) return;
  MinimalStandardRandom generator;
  int state = -1;
  for (uint32_t i = 0; i <= kTableMask; ++i) table[i] = generator.uniform(&state);
}

void Stars::process_frame() {
  RgbaImage* out = output.image;
  RgbaImage* a = input[0].image;
  RgbaImage* b = input[1].image;
  if (!out || !a || !b || check_abort(this)) return;
  W_ = out->width;
  H_ = out->height;
  c_ = out->pixel_aspect > 0 ? out->pixel_aspect : 1.0;
  // The background goes down first, because stamp blends each glint with what is already in the
  // output, earlier glints included.
  out->copy_with_gains(b, 1, 1, 1, 1);
  keep_all_in_range({&size, &x_scale, &y_scale, &x_offset, &y_offset, &intensity, &angle, &high_light, &low_light},
                    {&distribution}, {&centre});

  // The position moves on by the whole frame time, modulo 2^32.
  const double t = std::trunc(time);
  // An infinite or NaN time counts as 0. The remainder goes through a signed 64-bit integer, so a
  // negative time wraps properly: -5 adds 4294967291, which moves the position back by 5.
  const double wrapped = std::isfinite(t) ? std::fmod(t, 4294967296.0) : 0.0;
  position += (uint32_t)(int64_t)wrapped;

  const double Wd = W_, Hd = H_;
  ox_ = trunc_int(Wd * x_offset.value);
  oy_ = trunc_int(Wd * y_offset.value);
  // The arm length comes from the width: size 20 at 1920 pixels gives 76.8, cut to 76. The floor
  // of 0.01 below keeps the kernel's division by s away from zero.
  s_ = (float)std::trunc(Wd * size.value * 0.002);
  if (s_ < 0.01f) s_ = 0.01f;
  step_ = distribution.value < 1 ? 1 : distribution.value;
  gain_ = (float)(intensity.value * 0.1);
  const double sy = match_scales.value ? x_scale.value : y_scale.value;
  // The region is centred on the control and cut to whole pixels. At width 1000, centre 0.5 and
  // scale 0.5, it runs from 250 to 750, both included.
  rx0_ = trunc_int(Wd * centre.x - Wd * 0.5 * x_scale.value);
  rx1_ = trunc_int(Wd * 0.5 * x_scale.value + Wd * centre.x);
  ry0_ = trunc_int(Hd * centre.y - Hd * 0.5 * sy);
  ry1_ = trunc_int(Hd * 0.5 * sy + Hd * centre.y);
  // A negative scale would leave the edges in reverse order, and the range tests in place_glints
  // would then reject every sample.
  if (rx1_ < rx0_) std::swap(rx0_, rx1_);
  if (ry1_ < ry0_) std::swap(ry0_, ry1_);
  low_ = trunc_int(low_light.value * 327.67);
  high_ = trunc_int(high_light.value * 327.67);
  add_ = blend_mode.value == 2;

  // The side is odd, so the kernel has a true centre sample: an arm of 76 gives 153.
  const int N = 2 * (int)std::ceil(s_) + 1;
  // The order matters: place_glints uses the kernel built just before it, unless Randomise
  // replaces it for each glint.
  const bool drawn = table && make_glint_kernel(N, s_, angle.value, c_, &kernel_) && place_glints();
  kernel_.samples.reset();
  // Without the table or a glint's kernel the picture passes as it came.
  if (!drawn) pass_input_through(input[1], out, "Stars: not enough memory for the glints; the input is passed through.");
  if (!alpha_flag) out->copy_alpha_from(a);
}

bool Stars::place_glints() {
  const RgbaImage* a = input[0].image;
  // The draws run on a local copy, so rendering does not move position beyond the step made in
  // process_frame.
  uint32_t i = position;
  auto draw = [&]() { return table[i++ & kTableMask]; };
  for (int y = 0; y < H_; y += step_) {
    check_abort(this);
    const int sy = y - oy_;
    if (sy < 0 || sy >= H_ || sy < ry0_ || sy > ry1_) continue;
    for (int x = 0; x < W_; x += step_) {
      // Grid points are output positions. The sample is read back by the offset, so a highlight at
      // sx appears as a glint at sx + ox_. Points whose sample lies outside the image or the
      // region are skipped before any draw.
      const int sx = x - ox_;
      if (sx < 0 || sx >= W_ || sx < rx0_ || sx > rx1_) continue;
      const RgbaPixel& p = a->at(sx, sy);
      const int Y = p.luma();
      if (Y < low_ || Y > high_) continue;
      if (twinkle.value) {
        // The counter is scrambled and bit 17 decides whether the glint stays. The same counter
        // indexes the later table draws, so each tested sample, kept or not, changes what follows.
        // The grid must therefore be walked in this order.
        i = i * 214013u + 2531011u;
        if (!(((i >> 16) & 0x7fffu) & 2u)) continue;
      }
      int colour[3] = {star_colour.r, star_colour.g, star_colour.b};
      if (colour_mode.value == 2) {
        colour[0] = p.r;
        colour[1] = p.g;
        colour[2] = p.b;
      } else if (colour_mode.value == 3) {
        for (int& ch : colour) ch = (int)(ch * draw() + 0.5f);
      }
      if (randomise.value) {
        // A draw of 0 to 1 becomes a size factor of 0.5 to 1.5. Brightness below gets the same
        // range from the next entry, and the entry after that scales the angle.
        float s = (draw() + 0.5f) * s_;
        if (s < 0.01f) s = 0.01f;
        const float f = table[i & kTableMask] + 0.5f;
        const double turn = angle.value * table[(i + 1) & kTableMask];
        i += 2;
        for (int& ch : colour) ch = (int)(ch * f + 0.5f);
        // This overwrites the shared kernel, which is sound because each later glint of the frame
        // builds its own as well.
        if (!make_glint_kernel(2 * (int)std::ceil(s) + 1, s, turn, c_, &kernel_)) return false;
      }
      stamp(kernel_, x, y, colour);
    }
  }
  return true;
}

void Stars::stamp(const GlintKernel& k, int x, int y, const int colour[3]) {
  RgbaImage* out = output.image;
  const int left = x - k.width / 2, bottom = y - k.height / 2;
  // Clips the kernel to the picture. With y = 2 and a height of 9, bottom is -2, so kernel row 2
  // falls on picture row 0.
  const int r0 = bottom < 0 ? -bottom : 0, r1 = H_ - bottom < k.height ? H_ - bottom : k.height;
  const int c0 = left < 0 ? -left : 0, c1 = W_ - left < k.width ? W_ - left : k.width;
  if (r0 >= r1 || c0 >= c1) return;
  // What a kernel sample adds depends on the sample alone: for large
  // kernels it is worked out once per sample value.
  struct Add {
    int v[3], luma;
  };
  auto add_of = [&](int kv) {
    Add a;
    for (int ch = 0; ch < 3; ++ch) {
      const float v = (float)((kv * colour[ch]) >> 15) * gain_;
      // The test is negated so that NaN becomes 0, and the upper limit is applied before the
      // conversion, which a float too large for an int would make undefined.
      a.v[ch] = !(v > 0) ? 0 : v >= 32767.0f ? 32767 : (int)v;
    }
    a.luma = (5 * a.v[0] + 8 * a.v[1] + 3 * a.v[2]) >> 4;
    return a;
  };
  // Allocated once and kept between stamps. If it fails, each pixel is worked out directly with
  // the same result.
  if (!adds_) adds_.reset(new (std::nothrow) StampAdd[32768]);
  // Filling the table costs 32768 evaluations and is repeated for each stamp, as the colour may
  // differ, so it is used only above 131072 covered pixels.
  const bool table = adds_ && (size_t)(r1 - r0) * (size_t)(c1 - c0) > 4 * 32768;
  if (table) {
    for (int kv = 0; kv < 32768; ++kv) {
      const Add a = add_of(kv);
      adds_[kv] = {a.v[0], a.v[1], a.v[2], a.luma};
    }
  }
  for (int row = r0; row < r1; ++row) {
    const unsigned short* ks = k.samples.get() + (size_t)row * k.width;
    RgbaPixel* po = out->row(bottom + row) + left;
    for (int col = c0; col < c1; ++col) {
      const int kv = ks[col];
      if (kv == 0) continue;  // adds nothing and keeps what is there
      Add a;
      if (table) {
        const StampAdd& t = adds_[kv];
        a = {{t.r, t.g, t.b}, t.luma};
      } else {
        a = add_of(kv);
      }
      RgbaPixel& o = po[col];
      if (add_) {
        o.r = (unsigned short)clamp15i(a.v[0] + o.r);
        o.g = (unsigned short)clamp15i(a.v[1] + o.g);
        o.b = (unsigned short)clamp15i(a.v[2] + o.b);
        o.a = (unsigned short)clamp15i(a.luma + o.a);
      } else {
        // The background is held back by the glint's luma. A luma of 16384 leaves T at 16384, so
        // half of the old value stays under the added light; a luma of 0 leaves it whole.
        const int T = 32768 - a.luma;
        o.r = (unsigned short)clamp15i(a.v[0] + ((T * o.r) >> 15));
        o.g = (unsigned short)clamp15i(a.v[1] + ((T * o.g) >> 15));
        o.b = (unsigned short)clamp15i(a.v[2] + ((T * o.b) >> 15));
        o.a = (unsigned short)clamp15i(a.luma + ((T * o.a) >> 15));
      }
    }
  }
}
