/*
 * Implements the in-memory image the effects work on: four 16-bit samples per pixel with a working
 * range of 0..32767, plus colour conversion, sampling, mixing, matte and table operations. The
 * samples lie in one contiguous block and `rows` points at the start of each line in it. Most
 * operations hand a lambda to run_rows_fn, which calls it with bands of rows whose first and last
 * are both inclusive, so a lambda may write just the rows of its own band. Two-image operations
 * generally loop over this image's size without checking the other, which must be at least as
 * large. The gamma operations build their table before the rows are split, and the workers then
 * only read it.
 */
#include "rgba_image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "row_split.h"
#include "saturating.h"

// ---------------------------------------------------------------- pixels

void RgbaPixel::to_hsv(short& h, short& s, short& v) const {
  // Halving to 14 bits leaves room for the products with 16383 below in 32-bit integers.
  int rr = r >> 1, gg = g >> 1, bb = b >> 1;
  int mx = rr > gg ? (rr > bb ? rr : bb) : (gg > bb ? gg : bb);
  int mn = rr < gg ? (rr < bb ? rr : bb) : (gg < bb ? gg : bb);
  if (mx == 0) {
    h = s = v = 0;
    return;
  }
  int delta = mx - mn;
  int sat = delta * 16383 / mx;
  int hue = 0;
  // A grey pixel has delta 0 and so saturation 0; skipping it here avoids dividing by zero.
  if (sat != 0) {
    int rc = (mx - rr) * 16383 / delta;
    int gc = (mx - gg) * 16383 / delta;
    int bc = (mx - bb) * 16383 / delta;
    // The largest channel picks the third of the circle: red is centred on 0, green on 32768, blue
    // on 65536, with 98304 for a full turn. Red 32767, green 16384, blue 0 gives rc 0, gc 8191, bc
    // 16383 and hue 8192, stored as 2730.
    if (rr == mx)
      hue = bc - gc;
    else if (gg == mx)
      hue = rc - bc + 32768;
    else
      hue = gc - rc + 65536;
    // Hues on the blue side of red come out negative and are moved up by one full turn.
    if (hue < 0) hue += 98304;
  }
  // Dividing before doubling keeps the result at or below 32766, which fits a short, and makes it
  // even.
  h = (short)((hue / 6) * 2);
  s = (short)(sat * 2);
  v = (short)(mx * 2);
}

void RgbaPixel::from_hsv(int h, int s, int v) {
  // Spreads the hue over six sectors: `i` is the sector and `f` the place within it. Hue 2730
  // gives h6 = 8190, so sector 0 and f = 8190.
  int h6 = (h >> 1) * 6;
  int i = h6 >> 14;
  int f = h6 - 16383 * i;
  int sv = s >> 1;
  int vv = v >> 1;
  const double k2 = 16383.0 * 16383.0;
  float fv = (float)vv / (float)(16383.0 * 16383.0);
  // p is the lowest channel, q falls across the sector and t rises. With hue 2730 and s and v at
  // 32766, p is 0 and t about 8190, so the pixel returns as roughly 32766, 16380, 0. Alpha is not
  // touched.
  int p = ((16383 - sv) * vv) / 16383;
  int q = (int)((k2 - (double)sv * f) * fv);
  int t = (int)((k2 - (double)sv * (16383 - f)) * fv);
  int rr, gg, bb;
  switch (i) {
    case 0: rr = vv, gg = t, bb = p; break;
    case 1: rr = q, gg = vv, bb = p; break;
    case 2: rr = p, gg = vv, bb = t; break;
    case 3: rr = p, gg = q, bb = vv; break;
    case 4: rr = t, gg = p, bb = vv; break;
    case 5: rr = vv, gg = p, bb = q; break;
    default: rr = gg = bb = vv; break;
  }
  // Sector 6 exactly (f past the sector end) can push a value over 16383:
  // keep the result a valid sample.
  auto clamp15 = [](int x) { return (uint16_t)(x < 0 ? 0 : (x * 2 > 32767 ? 32767 : x * 2)); };
  r = clamp15(rr);
  g = clamp15(gg);
  b = clamp15(bb);
}

int fast_floor(double x) {
  // The added constant fixes the exponent so that the low 32 bits of the double hold x in 16.16
  // fixed point, and the shift drops the fraction towards minus infinity: 2.75 gives 2 and -0.5
  // gives -1. This holds for results that fit 16 signed bits. A value within about 2^-17 below an
  // integer rounds up to it.
  double d = x + 103079215104.0;  // 3 * 2^35
  int64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  int32_t lo = (int32_t)(uint32_t)(bits & 0xffffffffu);
  return lo >> 16;
}

// ---------------------------------------------------------------- image

RgbaImage::RgbaImage(int w, int h, float, unsigned short* buffer, int f) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  width = w;
  height = h;
  flags = f;
  // Factor from a 720-wide layout to this width, inverted: a width of 1440 gives 0.5.
  scale_720 = w > 0 ? 720.0f / (float)w : 1.0f;
  // A buffer passed in is borrowed: it must hold w * h * 4 samples, outlive the image, and is not
  // freed by the destructor.
  if (buffer) {
    pixels = buffer;
    owns_pixels = 0;
  } else {
    size_t n = (size_t)w * (size_t)h * 4;
    // An empty image still asks for 8 bytes, so a null pointer means that the allocation failed
    // and not that the size is zero.
    pixels = (unsigned short*)std::malloc(n ? n * sizeof(unsigned short) : 8);
    owns_pixels = pixels ? 1 : 0;
  }
  rows = (unsigned short**)std::malloc(sizeof(unsigned short*) * (h ? (size_t)h : 1));
  // Row pointers are set only when both blocks exist; after a failure the object must not be used
  // for pixels, which is what valid() is asked about elsewhere.
  if (rows && pixels)
    for (int y = 0; y < h; ++y) rows[y] = pixels + (size_t)y * w * 4;
}

// Turns a failed pixel or row allocation into a null result, so callers have one check to make and
// get no half-built image. The caller owns the result.
RgbaImage* new_rgba_image(int width, int height) {
  RgbaImage* image = new (std::nothrow) RgbaImage(width, height, 1.0f, nullptr, 0);
  if (image && !image->valid()) {
    delete image;
    image = nullptr;
  }
  return image;
}

// The copy gets pixels of its own even when the source borrows a buffer, and the gamma table is
// not carried over. An allocation failure does not throw, so the copy has to be checked with
// valid().
RgbaImage::RgbaImage(const RgbaImage& o) : RgbaImage(o.width, o.height, 1.0f, nullptr, o.flags) {
  scale_720 = o.scale_720;
  pixel_aspect = o.pixel_aspect;
  aspect_y = o.aspect_y;
  if (pixels && o.pixels) std::memcpy(pixels, o.pixels, (size_t)width * height * 8);
}

RgbaImage::~RgbaImage() {
  if (pixels && owns_pixels) std::free(pixels);
  std::free(rows);
  delete[] lut;
}

void RgbaImage::copy_from(const RgbaImage& src) {
  // A size mismatch or an invalid image leaves this one unchanged, without telling the caller.
  if (src.width != width || src.height != height || !valid() || !src.valid()) return;
  run_rows_fn(height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) std::memcpy(rows[y], src.rows[y], (size_t)width * 8);
  });
}

void RgbaImage::clear() {
  if (!valid()) return;
  run_rows_fn(height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) std::memset(rows[y], 0, (size_t)width * 8);
  });
}

void RgbaImage::sample_bilinear(float x, float y, RgbaPixel& out) const {
  float flx = std::floor(x), fly = std::floor(y);
  int ix = (int)flx, iy = (int)fly;
  // The fractions become weights in units of 1/32768. At x = 2.5, y = 3.25, fx is 16384 and fy
  // 8192, giving w00 = w10 = 12288 and w01 = w11 = 4096.
  int fx = (int)((x - (float)ix) * 32768.0f);
  int fy = (int)((y - (float)iy) * 32768.0f);
  int w00 = ((32768 - fy) * (32768 - fx)) >> 15;
  int w10 = ((32768 - fy) * fx) >> 15;
  int w01 = ((32768 - fx) * fy) >> 15;
  // Taking the last weight as the remainder makes the four sum to exactly 32768, so a flat area
  // keeps its value despite the truncation above.
  int w11 = 32768 - w00 - w10 - w01;
  int64_t s[4] = {0, 0, 0, 0};
  auto add = [&](int px, int py, int w) {
    // Neighbours outside the image add nothing while the weights stay as they are, so samples fade
    // to transparent black across the border.
    if (px < 0 || py < 0 || px >= width || py >= height) return;
    const RgbaPixel& p = at(px, py);
    s[0] += (int64_t)w * p.r;
    s[1] += (int64_t)w * p.g;
    s[2] += (int64_t)w * p.b;
    s[3] += (int64_t)w * p.a;
  };
  add(ix, iy, w00);
  add(ix + 1, iy, w10);
  add(ix, iy + 1, w01);
  add(ix + 1, iy + 1, w11);
  out.r = (uint16_t)(s[0] >> 15);
  out.g = (uint16_t)(s[1] >> 15);
  out.b = (uint16_t)(s[2] >> 15);
  out.a = (uint16_t)(s[3] >> 15);
}

void RgbaImage::sample_box(float x0, float y0, float x1, float y1, RgbaPixel& out) const {
  sample_bilinear((x0 + x1) / 2, (y0 + y1) / 2, out);
}

// ---------------------------------------------------------------- parallel ops

namespace {
inline uint16_t clamp15(int v) { return (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v)); }
}  // namespace

void RgbaImage::blend_by_matte(const RgbaImage* other, const RgbaImage* matte, bool matte_as_is, bool with_alpha) {
  run_rows_fn(height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* d = row(y);
      const RgbaPixel* o = other->row(y);
      const RgbaPixel* m = matte->row(y);
      for (int x = 0; x < width; ++x) {
        // c is the share this image keeps and ic the share `other` gets. With matte_as_is, matte
        // red 32767 keeps this image to within one step and red 0 replaces it by `other`; without
        // it the roles swap.
        int c = matte_as_is ? m[x].r : 32767 - m[x].r;
        int ic = 32767 - c;
        d[x].r = (uint16_t)((d[x].r * c + o[x].r * ic) >> 15);
        d[x].g = (uint16_t)((d[x].g * c + o[x].g * ic) >> 15);
        d[x].b = (uint16_t)((d[x].b * c + o[x].b * ic) >> 15);
        if (with_alpha) d[x].a = (uint16_t)((d[x].a * c + o[x].a * ic) >> 15);
      }
    }
  });
}

void RgbaImage::build_gamma_lut(float gamma) {
  // The table is allocated once per image and refilled on every call, so a second gamma overwrites
  // the first.
  if (!lut) lut = new (std::nothrow) int[32768];
  if (!lut) return;
  // Single precision throughout: the power is rounded to float before the
  // scale and the half are added.
  const float inv = 1.0f / 32767.0f;
  const float expo = 1.0f / gamma;
  for (int i = 0; i < 32768; ++i) {
    float p = std::pow((float)i * inv, expo);
    // Rounds to the nearest step. With gamma 2, entry 8192 becomes 16384. The top entry reaches
    // 32768, one past the sample range, so readers of the table must clamp what they get.
    float t = p * 32768.0f + 0.5f;
    if (t > 32768.0f) t = 32768.0f;
    lut[i] = (int)t;
  }
}

bool RgbaImage::apply_gamma(const RgbaImage* src, float gamma) {
  build_gamma_lut(gamma);
  // Without a table the image is left as it was and the caller gets false.
  if (!lut) return false;
  op_source = src;
  run_rows_fn(height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* d = row(y);
      const RgbaPixel* s = src->row(y);
      for (int x = 0; x < width; ++x) {
        // Limits both sides: a sample above 32767 uses the last entry, and an entry of 32768 comes
        // back as 32767. Alpha goes through the same curve as the colours.
        auto look = [&](uint16_t v) { return clamp15(lut[v > 32767 ? 32767 : v]); };
        d[x].r = look(s[x].r);
        d[x].g = look(s[x].g);
        d[x].b = look(s[x].b);
        d[x].a = look(s[x].a);
      }
    }
  });
  return true;
}

bool RgbaImage::apply_alpha_gamma(const RgbaImage* src, float gamma) {
  build_gamma_lut(gamma);
  if (!lut) return false;
  op_source = src;
  run_rows_fn(height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* d = row(y);
      const RgbaPixel* s = src->row(y);
      // Colours keep this image's values; just alpha is taken from src, through the curve.
      for (int x = 0; x < width; ++x) d[x].a = clamp15(lut[s[x].a > 32767 ? 32767 : s[x].a]);
    }
  });
  return true;
}

namespace {
// Runs f on every pair of pixels at the same position, over d's size. Bands may run at the same
// time, so f must touch nothing but its two pixels or read-only captures.
template <class F>
void per_pixel(RgbaImage* d, const RgbaImage* s, F f) {
  run_rows_fn(d->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* dp = d->row(y);
      const RgbaPixel* sp = s->row(y);
      for (int x = 0; x < d->width; ++x) f(dp[x], sp[x]);
    }
  });
}
}  // namespace

void RgbaImage::copy_alpha_from(const RgbaImage* src) {
  per_pixel(this, src, [](RgbaPixel& d, const RgbaPixel& s) { d.a = s.a; });
}
void RgbaImage::copy_rgb_from(const RgbaImage* src) {
  per_pixel(this, src, [](RgbaPixel& d, const RgbaPixel& s) {
    d.r = s.r;
    d.g = s.g;
    d.b = s.b;
  });
}
void RgbaImage::copy_red_from(const RgbaImage* src) {
  per_pixel(this, src, [](RgbaPixel& d, const RgbaPixel& s) { d.r = s.r; });
}
void RgbaImage::copy_green_from(const RgbaImage* src) {
  per_pixel(this, src, [](RgbaPixel& d, const RgbaPixel& s) { d.g = s.g; });
}
void RgbaImage::copy_blue_from(const RgbaImage* src) {
  per_pixel(this, src, [](RgbaPixel& d, const RgbaPixel& s) { d.b = s.b; });
}
void RgbaImage::luma_to_channel(const RgbaImage* src, int channel) {
  // The channel is used as an offset from r, so anything outside 0..3 would write beyond the
  // pixel.
  if (channel < 0 || channel > 3) return;
  per_pixel(this, src, [channel](RgbaPixel& d, const RgbaPixel& s) {
    // The weights add up to 16, so white stays 32767 while pure green gives 16383.
    uint16_t l = (uint16_t)((5 * s.r + 8 * s.g + 3 * s.b) >> 4);
    (&d.r)[channel] = l;
  });
}
// Hue goes to red, saturation to green and value to blue. The source pixel is read completely
// before the first write, so src may be this image.
void RgbaImage::rgb_to_hsv(const RgbaImage* src) {
  per_pixel(this, src, [](RgbaPixel& d, const RgbaPixel& s) {
    short h, sa, v;
    s.to_hsv(h, sa, v);
    uint16_t a = s.a;
    d.r = (uint16_t)h;
    d.g = (uint16_t)sa;
    d.b = (uint16_t)v;
    d.a = a;
  });
}
void RgbaImage::hsv_to_rgb(const RgbaImage* src) {
  per_pixel(this, src, [](RgbaPixel& d, const RgbaPixel& s) {
    // Working on a copy carries alpha through, as from_hsv sets just the three colours, and lets
    // src be this image.
    RgbaPixel t = s;
    t.from_hsv(s.r, s.g, s.b);
    d = t;
  });
}

void RgbaImage::mix(float amount, const RgbaImage* other) {
  mix_amount = amount;
  op_source = other;
  // Weights beyond 0..1 are held to it: any other k would overflow.
  const int k = saturate_int(amount * 32767.0f, 0, 32767);
  // The weights sum to 32768, matching the shift by 15, so amount 0 leaves samples exactly as they
  // are. At amount 1, k is 32767 and one part in 32768 of the old value remains.
  const int ik = 32768 - k;
  per_pixel(this, other, [k, ik](RgbaPixel& d, const RgbaPixel& o) {
    d.r = (uint16_t)((o.r * k + d.r * ik) >> 15);
    d.g = (uint16_t)((o.g * k + d.g * ik) >> 15);
    d.b = (uint16_t)((o.b * k + d.b * ik) >> 15);
    d.a = (uint16_t)((o.a * k + d.a * ik) >> 15);
  });
}

void RgbaImage::mix_colour(float amount, int rg, int ba) {
  mix_amount = amount;
  // Two channels are packed per int, the first in the low half: rg = 0x40007FFF means red 32767
  // and green 16384. The unsigned cast keeps the sign bit from spreading in the shift.
  mix_colour_value[0] = (uint16_t)(rg & 0xffff);
  mix_colour_value[1] = (uint16_t)((unsigned)rg >> 16);
  mix_colour_value[2] = (uint16_t)(ba & 0xffff);
  mix_colour_value[3] = (uint16_t)((unsigned)ba >> 16);
  // Weights beyond 0..1 are held to it: any other k would overflow.
  const int k = saturate_int(amount * 32767.0f, 0, 32767);
  const int ik = 32768 - k;
  const int c[4] = {mix_colour_value[0], mix_colour_value[1], mix_colour_value[2], mix_colour_value[3]};
  run_rows_fn(height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* d = row(y);
      for (int x = 0; x < width; ++x) {
        d[x].r = (uint16_t)((c[0] * k + d[x].r * ik) >> 15);
        d[x].g = (uint16_t)((c[1] * k + d[x].g * ik) >> 15);
        d[x].b = (uint16_t)((c[2] * k + d[x].b * ik) >> 15);
        d[x].a = (uint16_t)((c[3] * k + d[x].a * ik) >> 15);
      }
    }
  });
}

void RgbaImage::apply_matte(const RgbaImage* matte, int channel, bool inv, int alpha_mode) {
  op_source = matte;
  matte_channel = channel;
  matte_invert = inv;
  matte_alpha_mode = alpha_mode;
  per_pixel(this, matte, [=](RgbaPixel& d, const RgbaPixel& m) {
    // Channels 0..3 read that sample of the matte and 4 its luminance; any other number counts as
    // 0, which blanks the colours, or keeps them nearly unchanged with inv.
    int v = channel == 4 ? (5 * m.r + 8 * m.g + 3 * m.b) >> 4 : (channel >= 0 && channel < 4 ? (&m.r)[channel] : 0);
    int c = inv ? 32767 - v : v;
    d.r = (uint16_t)((d.r * c) >> 15);
    d.g = (uint16_t)((d.g * c) >> 15);
    d.b = (uint16_t)((d.b * c) >> 15);
    // Mode 0 scales alpha like the colours, 1 replaces it by the matte weight, 2 and 3 use the
    // matte's own alpha times that weight, and other modes leave it alone.
    switch (alpha_mode) {
      case 0: d.a = (uint16_t)((d.a * c) >> 15); break;
      case 1: d.a = (uint16_t)c; break;
      case 2:
      case 3: d.a = (uint16_t)((m.a * c) >> 15); break;
      default: break;
    }
  });
}

void RgbaImage::invert(const RgbaImage* src) {
  if (!src) {
    // Without a source the image is inverted from a temporary copy; the nested call has a source,
    // so it goes no deeper. If the copy cannot be made, the image stays unchanged.
    RgbaImage copy(*this);
    if (!copy.valid()) return;
    invert(&copy);
    return;
  }
  per_pixel(this, src, [](RgbaPixel& d, const RgbaPixel& s) {
    // Samples must not exceed 32767 here, or the difference goes negative and wraps in the cast.
    d.r = (uint16_t)(32767 - s.r);
    d.g = (uint16_t)(32767 - s.g);
    d.b = (uint16_t)(32767 - s.b);
    d.a = (uint16_t)(32767 - s.a);
  });
}

// ---------------------------------------------------------------- sequential ops

// The gains, float mix and fill work pixel by pixel, so they run over the
// processors like the other operations: the same pixels, in bands.
void RgbaImage::copy_with_gains(const RgbaImage* src, float r, float g, float b, float a) {
  // Just the top-left area common to both images is written; the rest of this image keeps its
  // pixels.
  const int w = src->width < width ? src->width : width;
  const int h = src->height < height ? src->height : height;
  // Unit gains copy the bytes as they stand, so samples above 32767 survive here, whereas the path
  // below clamps them.
  if (r == 1.0f && g == 1.0f && b == 1.0f && a == 1.0f) {
    run_rows_fn(h, [&](int first, int last) {
      for (int y = first; y <= last; ++y) std::memcpy(rows[y], src->rows[y], (size_t)w * 8);
    });
    return;
  }
  run_rows_fn(h, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* d = row(y);
      const RgbaPixel* s = src->row(y);
      for (int x = 0; x < w; ++x) {
        d[x].r = clamp15((int)((float)s[x].r * r));
        d[x].g = clamp15((int)((float)s[x].g * g));
        d[x].b = clamp15((int)((float)s[x].b * b));
        d[x].a = clamp15((int)((float)s[x].a * a));
      }
    }
  });
}

void RgbaImage::mix_float(float amount, const RgbaImage* other) {
  run_rows_fn(height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* d = row(y);
      const RgbaPixel* o = other->row(y);
      for (int x = 0; x < width; ++x) {
        // Unlike mix, the amount is not limited and the sum is not clamped, so it has to lie in
        // 0..1 for the cast to 16 bits to hold. Fractions are cut off.
        d[x].r = (uint16_t)(int)((float)d[x].r * (1 - amount) + (float)o[x].r * amount);
        d[x].g = (uint16_t)(int)((float)d[x].g * (1 - amount) + (float)o[x].g * amount);
        d[x].b = (uint16_t)(int)((float)d[x].b * (1 - amount) + (float)o[x].b * amount);
        d[x].a = (uint16_t)(int)((float)d[x].a * (1 - amount) + (float)o[x].a * amount);
      }
    }
  });
}

void RgbaImage::fill(int r, int g, int b, int a) {
  if (height <= 0 || width <= 0) return;
  // Row 0 must be finished before the split, because the workers copy every other row from it.
  RgbaPixel* r0 = row(0);
  for (int x = 0; x < width; ++x) r0[x] = RgbaPixel{(uint16_t)r, (uint16_t)g, (uint16_t)b, (uint16_t)a};
  run_rows_fn(height - 1, [&](int first, int last) {
    // The bands count the rows after the first, hence the shift by one: with height 5 they cover
    // 0..3 and write rows 1..4.
    for (int y = first + 1; y <= last + 1; ++y) std::memcpy(rows[y], rows[0], (size_t)width * 8);
  });
}

void RgbaImage::fill_channel(int value, int channel) {
  if (channel < 0 || channel > 3) return;
  for (int y = 0; y < height; ++y) {
    // Starts at the wanted sample of the first pixel and steps by four, leaving the other three
    // channels alone.
    unsigned short* p = rows[y] + channel;
    for (int x = 0; x < width; ++x) p[4 * x] = (unsigned short)value;
  }
}

void RgbaImage::apply_luts(const unsigned short* r, const unsigned short* g, const unsigned short* b,
                           const unsigned short* a) {
  // Each table needs 32768 entries. Larger samples use the last entry, and the entries are stored
  // without clamping, so they must already be valid samples.
  for (int y = 0; y < height; ++y) {
    RgbaPixel* d = row(y);
    for (int x = 0; x < width; ++x) {
      d[x].r = r[d[x].r > 32767 ? 32767 : d[x].r];
      d[x].g = g[d[x].g > 32767 ? 32767 : d[x].g];
      d[x].b = b[d[x].b > 32767 ? 32767 : d[x].b];
      d[x].a = a[d[x].a > 32767 ? 32767 : d[x].a];
    }
  }
}
