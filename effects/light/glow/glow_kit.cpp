/*
 * Builds a glow frame in a 15-bit working image: a luminance zone is painted into it, darkened by
 * noise, then blurred, gained and written or added to the output. set_haze and set_zone only turn
 * control values into members, while begin_frame must have succeeded before a row pass runs, since
 * every pass works on `work`. The row passes take only a row range, so what they need, such as
 * `inclusive` and `gain`, is stored in members before the rows are started. finish_glow leaves
 * `work` allocated, and end_frame or the next begin_frame releases it.
 */
#include "glow_kit.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/row_split.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// The test v > 0 fails for NaN too, so NaN becomes 0 and never reaches the integer cast.
inline uint16_t clamp15(float v) { return (uint16_t)(v > 0 ? (v < 32767 ? (int)v : 32767) : 0); }

}  // namespace

void GlowKit::set_haze(double detail, double density, double move_x, double move_y, double move_z, int seed,
                       int width) {
  // Dividing by the width makes the frame span `detail` noise units at any resolution: detail 10
  // at width 1000 gives 0.01 per pixel. It must not be 0, as the offsets below divide by it.
  noise_scale = (float)detail / (float)width;
  amount = (float)(density * 327.67);
  // Stored in pixels because atmosphere_haze adds it before scaling. The scale then cancels, so a
  // move of 2 always shifts the noise by 0.2 units, here 20 pixels at scale 0.01.
  offset_x = -0.1f * (float)move_x / noise_scale;
  offset_y = -0.1f * (float)move_y / noise_scale;
  depth = 0.1f * (float)move_z;
  seed_state = -seed;
  noise.init_noise_gradients(&seed_state, &generator);
}

bool GlowKit::begin_frame(const RgbaImage* input_a, const RgbaImage* input_b, const RgbaImage* input_c,
                          RgbaImage* output, int w, int h, bool alpha) {
  // Releases the image of a frame that was never ended, which the next assignment would otherwise
  // leak.
  end_frame();
  work = new_rgba_image(w, h);
  if (!work) return false;
  work->fill(0, 0, 0, 0);
  a = input_a;
  b = input_b;
  c = input_c;
  out = output;
  with_alpha = alpha;
  return true;
}

void GlowKit::end_frame() {
  delete work;
  work = nullptr;
}

void GlowKit::pass_through(const ImageInput& input_a, RgbaImage* output, const char* effect, const char* what) {
  end_frame();
  pass_input_through(input_a, output,
                     std::string(effect) + ": not enough memory for " + what + "; the input is passed through.");
}

void GlowKit::set_zone(double lvl, double rng, double trim, int width, int m, int r, int g, int bl) {
  // Percent to 15-bit, rounded: 10 gives 3277. The border is truncated instead, so 2.55 percent of
  // 1000 pixels is 25, and it comes from the width even for the top and bottom rows.
  level = (int)(lvl * 327.67 + 0.5);
  range = (int)(rng * 327.67 + 0.5);
  border = (int)(trim * width * 0.01);
  mode = m;
  colour[0] = m == 1 ? r : 32767;
  colour[1] = m == 1 ? g : 32767;
  colour[2] = m == 1 ? bl : 32767;
}

void GlowKit::select_zone(int first, int last) {
  const int w = work->width, h = work->height;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    // Border pixels are skipped, not cleared; they stay black because begin_frame zeroed the
    // image.
    if (y < border || y >= h - border) continue;
    const RgbaPixel* src = b->row(y);
    RgbaPixel* o = work->row(y);
    for (int x = border; x < w - border; ++x) {
      const int l = src[x].luma();
      // With range 0 the inclusive test still selects pixels exactly at `level`, while the
      // exclusive one selects nothing.
      const bool in = inclusive ? (l >= level - range && l <= level + range) : (l > level - range && l < level + range);
      if (!in) {
        o[x] = RgbaPixel{0, 0, 0, 0};
        continue;
      }
      int r, g, bl;
      switch (mode) {
        case 1:
          r = colour[0], g = colour[1], bl = colour[2];
          break;
        case 2:
          r = src[x].r, g = src[x].g, bl = src[x].b;
          break;
        case 3:
          r = a->row(y)[x].r, g = a->row(y)[x].g, bl = a->row(y)[x].b;
          break;
        // Any mode other than 1 to 3 lands here, so input C must be bound for it.
        default:
          r = c->row(y)[x].r, g = c->row(y)[x].g, bl = c->row(y)[x].b;
          break;
      }
      o[x] = RgbaPixel{(uint16_t)r, (uint16_t)g, (uint16_t)bl, 0};
      // The luminance is that of the painted colour, not of the source pixel that was tested.
      if (with_alpha) o[x].a = (uint16_t)o[x].luma();
    }
  }
}

void GlowKit::atmosphere_haze(int first, int last) {
  const int w = work->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* p = work->row(y);
    for (int x = 0; x < w; ++x) {
      const float n = noise.turbulence(((float)x + offset_x) * noise_scale, ((float)y + offset_y) * noise_scale, depth,
                                       1.0f, 2.0f);
      // The floor at 0 means haze can only darken. With amount 16383.5 and n = 0 the veil is
      // 8191.75, taking 10000 down to 1808; at n = -0.5 or below the pixel is unchanged.
      const float veil = std::max(0.0f, amount * (n + 0.5f));
      p[x].r = clamp15(std::trunc((float)p[x].r - veil));
      p[x].g = clamp15(std::trunc((float)p[x].g - veil));
      p[x].b = clamp15(std::trunc((float)p[x].b - veil));
      p[x].a = with_alpha ? clamp15(std::trunc((float)p[x].a - veil)) : 0;
    }
  }
}

void GlowKit::alpha_from_luma(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* p = work->row(y);
    for (int x = 0; x < work->width; ++x) p[x].a = (uint16_t)p[x].luma();
  }
}

void GlowKit::scale_glow(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* p = work->row(y);
    for (int x = 0; x < work->width; ++x) {
      p[x].r = clamp15(std::trunc((float)p[x].r * gain));
      p[x].g = clamp15(std::trunc((float)p[x].g * gain));
      p[x].b = clamp15(std::trunc((float)p[x].b * gain));
      p[x].a = clamp15(std::trunc((float)p[x].a * gain));
    }
  }
}

void GlowKit::add_glow(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* p = work->row(y);
    const RgbaPixel* q = a->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < work->width; ++x) {
      // The sum is formed as int, so 30000 + 10000 reaches the clamp instead of wrapping in 16
      // bits.
      o[x].r = (uint16_t)std::min(32767, p[x].r + q[x].r);
      o[x].g = (uint16_t)std::min(32767, p[x].g + q[x].g);
      o[x].b = (uint16_t)std::min(32767, p[x].b + q[x].b);
      o[x].a = (uint16_t)std::min(32767, p[x].a + q[x].a);
    }
  }
}

void GlowKit::zone_and_haze(bool inclusive_bounds) {
  inclusive = inclusive_bounds;
  run_rows(this, &GlowKit::select_zone, work->height);
  haze_if_on();
}

void GlowKit::haze_if_on() {
  if (amount > 0) run_rows(this, &GlowKit::atmosphere_haze, work->height);
}

// An abort also returns true, before `out` is written; false is kept for a failed blur.
bool GlowKit::finish_glow(int display, bool split, const double widths[4], double g, double fv, double fh) {
  // When this is false, displays 1 and 3 take the plain copies below and the gain is not applied.
  const bool blur = (split && (widths[0] > 0 || widths[1] > 0 || widths[2] > 0)) || widths[3] > 0;
  if (display == 2 || (display == 3 && !blur)) {
    out->copy_from(*work);
  } else if (display == 1 && !blur) {
    out->copy_from(*a);
  } else if (display == 1 || display == 3) {
    // Each blur returns 0 unless memory ran out on the way.
    if (split) {
      for (int ch = 0; ch < 3; ++ch) {
        if (check_abort()) return true;
        if (recursive_gaussian_blur_channel(work, (float)(widths[ch] * fv), nullptr, 1, ch, 1) != 0 ||
            recursive_gaussian_blur_channel(work, (float)(widths[ch] * fh), nullptr, 0, ch, 1) != 0)
          return false;
      }
      // The blurs above run on single colour channels, so alpha is rebuilt from the blurred
      // colour, before the gain so that it is scaled along.
      if (with_alpha) run_rows(this, &GlowKit::alpha_from_luma, work->height);
    } else if (recursive_gaussian_blur(work, (float)(widths[3] * fv), nullptr, 1, with_alpha) != 0 ||
               recursive_gaussian_blur(work, (float)(widths[3] * fh), nullptr, 0, with_alpha) != 0) {
      return false;
    }
    if (check_abort()) return true;
    gain = (float)g;
    if (gain != 1.0f) run_rows(this, &GlowKit::scale_glow, work->height);
    if (display == 1)
      run_rows(this, &GlowKit::add_glow, work->height);
    else
      out->copy_from(*work);
  }
  // Replaces whatever alpha the copies or add_glow left, under every display.
  if (!with_alpha) out->copy_alpha_from(a);
  return true;
}
