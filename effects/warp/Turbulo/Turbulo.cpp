/*
 * Displaces a picture with animated noise and lays the result over a background, with optional
 * mattes. process_frame() reads the controls into members, which the row workers then share.
 * make_noise_field() fills one float of displacement per pixel, warp_rows() samples the source
 * through it into a temporary layer, and composite_rows() mixes that layer with the background.
 * The layer's alpha carries the mixing amount from one pass to the next, so the warp must be
 * complete before compositing starts. The temporary buffers last for one frame.
 */
#include "Turbulo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/value_limits.h"
#include "imagelib/recursive_gaussian.h"

float turbulo_frequency(double value) {
  // An exponential scale: 100 gives exactly 1, 0 gives about 1/720, and every 10 steps multiply
  // the frequency by 1.930782.
  return (float)(1.0L / std::pow(1.930782L, 10.0L - 0.1L * (long double)value));
}

// Frames rendered before the first frame 0 use the gradient table made here.
Turbulo::Turbulo() { noise.init_noise_gradients_direct(-665); }

// ---------------------------------------------------------------- panel

void Turbulo::update_matte_enables() {
  int on = 0;
  use_matte.get_at(-1.0, &on);
  invert_matte.set_disabled(!on);
}

void Turbulo::update_turb_matte_enables() {
  int on = 0;
  use_turb_mat.get_at(-1.0, &on);
  // Both controls act only on the turbulence matte, so they are of use only while it is on.
  invert_turb.set_disabled(!on);
  soften_turb.set_disabled(!on);
}

void Turbulo::prepare_frame() {
  update_matte_enables();
  update_turb_matte_enables();
}

void Turbulo::load_demo() {
  // Turbulence, Frequency 1, Frequency 2.
  static const double kDemos[4][3] = {{100, 100, 0}, {100, 60, 65}, {20, 10, 60}, {20, 20, 20}};
  const int i = demos.value;
  // The list counts from one, and any other value changes nothing. Entry 2 sets Turbulence 100 and
  // the frequencies 60 and 65; their order does not matter, as process_frame() sorts them.
  if (i < 1 || i > 4) return;
  turbulence.set(time, kDemos[i - 1][0]);
  frequency1.set(time, kDemos[i - 1][1]);
  frequency2.set(time, kDemos[i - 1][2]);
}

// ---------------------------------------------------------------- frame

bool Turbulo::make_noise_field() {
  // process_frame() frees this buffer, whether the frame succeeds or not.
  field = (float*)std::malloc((size_t)W * H * sizeof(float));
  if (!field) return false;
  // Bands of rows; the largest |t| is the same whatever the split.
  std::vector<float> band_max((size_t)H, 0.0f);
  run_rows_fn(H, [&](int first, int last) {
    float m = 0;
    for (int y = first; y <= last; ++y) {
      if (check_abort()) break;
      float* row = field + (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        float u, v;
        // Only Turbulence mode corrects for the pixel aspect.
        if (mode_v == kNoise) {
          u = ((float)x - off_x) * s;
          v = ((float)y - off_y) * s;
        } else {
          u = ((float)x - off_x) / aspect_x * s;
          v = ((float)y - off_y) / aspect_y * s;
        }
        const float t = noise.turbulence(u, v, z, f_lo, f_hi);
        if (mode_v == kNoise) {
          // Already the final signed displacement, so this mode needs no second pass.
          row[x] = t * amp;
        } else {
          row[x] = std::fabs(t);
          m = std::max(m, row[x]);
        }
      }
    }
    // Each band writes only the slot of its own first row, so no lock is needed. An empty band has
    // no slot to write.
    if (first <= last) band_max[first] = m;
  });
  if (mode_v == kNoise) return true;
  float m = 0;
  for (float v : band_max) m = std::max(m, v);
  // Spreads the absolute values evenly around zero, from -m to m, before amp: with m = 0.8, 0.2
  // becomes -0.4 and 0.8 stays 0.8. If m is 0 the field is all zero, and dividing would give NaN.
  if (m > 0)
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        float* row = field + (size_t)y * W;
        for (int x = 0; x < W; ++x) row[x] = (2 * row[x] / m - 1) * m * amp;
      }
    });
  return true;
}

void Turbulo::warp_rows(int first, int last) {
  const ImagePyramid* p = pyramid.pyramid();
  for (int x = 0; x < W; ++x) {
    if (check_abort()) return;
    const int xp = std::min(x + 1, W - 1);
    for (int y = first; y <= last; ++y) {
      const int yp = std::min(y + 1, H - 1);
      const float d = field[(size_t)y * W + x];
      // One noise value moves both coordinates, so the displacement runs along the diagonal.
      float px = (float)x + d, py = (float)y + d;
      int w = 16384;
      bool wrapped = false;
      if (!(px >= 0 && px < (float)W && py >= 0 && py < (float)H)) {
        auto overshoot = [](float& c, int n) {
          if (c >= (float)n) {
            // Counted from the last pixel, which c is pulled back to: 722 in a frame 720 wide
            // gives 3. The weight is then 1 - 0.2 * 3 = 0.4, or 6554 of 16384, and reaches zero at
            // 5.
            const float o = c - (float)n + 1;
            c = (float)(n - 1);
            return o;
          }
          if (c < 0) {
            const float o = -c;
            c = 0;
            return o;
          }
          return 0.0f;
        };
        const float o = std::max(overshoot(px, W), overshoot(py, H));
        if (o <= 5) {
          w = (int)(std::max(1 - 0.2f * o, 0.0f) * 16384 + 0.5f);
        } else if (!wrap) {
          layer->at(x, y) = RgbaPixel{0, 0, 0, 0};
          continue;
        } else {
          wrapped = true;
        }
      }
      // Each side of the box takes its displacement from a different one of four neighbouring
      // field values. An even field gives a box one pixel wide, a steep one stretches it. Sides
      // may cross, hence the min and max when sampling.
      float x0 = (float)x + d, y0 = (float)y + field[(size_t)y * W + xp];
      float x1 = (float)x + 1 + field[(size_t)yp * W + x], y1 = (float)y + 1 + field[(size_t)yp * W + xp];
      if (wrapped) {
        // Both ends move together, which keeps the box its size: 730 to 731 becomes 10 to 11 with
        // W = 720.
        if (x0 >= (float)W || x1 >= (float)W) {
          x0 -= (float)W;
          x1 -= (float)W;
        } else if (x0 < 0 || x1 < 0) {
          x0 += (float)W;
          x1 += (float)W;
        }
        if (y0 >= (float)H || y1 >= (float)H) {
          y0 -= (float)H;
          y1 -= (float)H;
        } else if (y0 < 0 || y1 < 0) {
          y0 += (float)H;
          y1 += (float)H;
        }
      }
      RgbaPixel c;
      sample_pyramid_area(&c, p, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), 0);
      RgbaPixel& o = layer->at(x, y);
      int alpha = 32767;
      if (wrapped) {
        o.r = c.r;
        o.g = c.g;
        o.b = c.b;
        if (turb_on) {
          const float fx = std::min(x0, x1), fy = std::min(y0, y1);
          const int mx = fx > 0 ? std::min((int)fx, W - 1) : 0;
          const int my = fy > 0 ? std::min((int)fy, H - 1) : 0;
          alpha = turb_matte->at(mx, my).r;
          if (inv_turb) alpha = 32767 - alpha;
        }
      } else {
        // w is a fraction of 16384, removed again by the shift; even a sample of 65535 times w
        // fits an int.
        o.r = (uint16_t)((c.r * w) >> 14);
        o.g = (uint16_t)((c.g * w) >> 14);
        o.b = (uint16_t)((c.b * w) >> 14);
        if (turb_on) {
          // Read at the displaced place, so the matte travels with the picture. px and py were
          // pulled into the frame above, which keeps the index valid.
          alpha = turb_matte->at((int)px, (int)py).r;
          if (inv_turb) alpha = 32767 - alpha;
        }
        if (!wrap) alpha = (alpha * w) >> 14;
      }
      o.a = (uint16_t)alpha;
    }
  }
}

void Turbulo::composite_rows(int first, int last) {
  RgbaImage* out = output.image;
  const RgbaImage* bg = input[1].image;
  const RgbaImage* matte = input[2].image;
  // A division rather than a product with 1 / 32767, so that k = 32767
  // gives the layer and k = 0 the background exactly.
  auto mix = [](int l, int b, float k) {
    const double v = ((double)l * k + (double)b * (32767 - (double)k)) / 32767;
    // Written this way so that a NaN becomes 0 along with the negative values.
    if (!(v > 0)) return (uint16_t)0;
    return v > 32767 ? (uint16_t)32767 : (uint16_t)(int)v;
  };
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* L = layer->row(y);
    const RgbaPixel* B = bg->row(y);
    const RgbaPixel* C = matte->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      float k = (float)L[x].a;
      if (matte_on) {
        const int c = inv_matte ? 32767 - C[x].r : C[x].r;
        // The product of two samples is brought back to the 0 to 32767 range: a matte of 16384
        // over a full layer alpha gives about 16384.
        k = (float)c * (float)L[x].a * (1.0f / 32767);
      }
      o[x].r = mix(L[x].r, B[x].r, k);
      o[x].g = mix(L[x].g, B[x].g, k);
      o[x].b = mix(L[x].b, B[x].b, k);
    }
  }
}

void Turbulo::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* src = input[0].image;
  W = out->width;
  H = out->height;
  aspect_x = (float)out->pixel_aspect;
  aspect_y = (float)out->aspect_y;
  // Negated so that a NaN aspect also becomes 1; make_noise_field() divides by both.
  if (!(aspect_x > 0)) aspect_x = 1;
  if (!(aspect_y > 0)) aspect_y = 1;
  f_lo = turbulo_frequency(limit_control(frequency2.value, 0, 100));
  f_hi = turbulo_frequency(limit_control(frequency1.value, 0, 100));
  if (f_lo > f_hi) std::swap(f_lo, f_hi);
  // Keeps the frequency range from being empty, as with the fourth demo, which sets both to 20.
  if (f_lo == f_hi) f_hi = f_lo + 0.001f;
  s = src->scale_720;
  const double t = std::isfinite(time) ? std::trunc(time) : 0.0;
  // The limits keep the conversion to int defined. Any time between -1 and 1 truncates to frame 0.
  const int n = (int)std::max(std::min(t, 2e9), -2e9);
  // Worked out from the frame number rather than accumulated. Dividing by s cancels the later
  // product with s: a speed of 50 moves the noise coordinate by 20 per frame with square pixels.
  off_x = (float)n * ((float)limit_control(speed_x.value, -100, 100) * 0.4f / s);
  off_y = (float)n * ((float)limit_control(speed_y.value, -100, 100) * 0.4f / s);
  z = (float)n * ((float)limit_control(speed_z.value, -100, 100) * 0.2f);
  // At full Turbulence, a frame 720 wide gives 1 pixel of displacement per unit of noise.
  amp = (float)W * (float)limit_control(turbulence.value, 0, 100) * (1.0f / 72000);
  mode_v = mode.value == kNoise ? kNoise : kTurbulence;
  matte_on = use_matte.value;
  turb_on = use_turb_mat.value;
  wrap = edge_wrap.value;
  inv_matte = invert_matte.value;
  inv_turb = invert_turb.value;
  // The gradient table follows the Seed only from a frame 0 on.
  if (n == 0) noise.init_noise_gradients_direct(-limit_int(seed.value, 1, 999));

  bool ok = true;
  layer = new_rgba_image(W, H);
  ok = layer != nullptr;
  if (ok && turb_on) {
    turb_matte = new_rgba_image(W, H);
    ok = turb_matte != nullptr;
    if (ok) {
      const double soft = limit_control(soften_turb.value, 0, 100);
      // The blur returns 0 unless memory ran out on the way.
      if (soft > 0)
        ok = recursive_gaussian_blur_channel(turb_matte, (float)soft, input[3].image, 2, 0, 1) == 0;
      else
        turb_matte->copy_with_gains(input[3].image, 1, 1, 1, 1);
    }
  }
  // Evaluated left to right, so the noise is computed only once the layer, matte and pyramid
  // exist.
  ok = ok && pyramid.build(src) && make_noise_field();
  if (ok) {
    run_rows(this, &Turbulo::warp_rows, H);
    run_rows(this, &Turbulo::composite_rows, H);
  } else {
    pass_input_through(input[0], out, "Turbulo: not enough memory for the frame; the source is passed through.");
  }
  // Reached on success and failure alike. Resetting the pointers matters: the next frame may skip
  // the matte or fail early, and would otherwise free an old buffer again.
  pyramid.release();
  std::free(field);
  field = nullptr;
  delete layer;
  layer = nullptr;
  delete turb_matte;
  turb_matte = nullptr;
  out->copy_alpha_from(src);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> turbulo_controls() {
  // process_frame() and its limits repeat the numeric ranges given here, so the two have to be
  // changed together.
  return {
      option<&TurbuloInfo::demos>("Demos: %s", "Style1,Style2,Style3,Style4", 0, 3, 2)
          .on_change(run_rule<&Turbulo::load_demo>),
      numeric<&TurbuloInfo::speed_x>("Speed X", 0, -100, 100, 0.01, 0, 0),
      numeric<&TurbuloInfo::speed_y>("Speed Y", 0, -100, 100, 0.01, 0, 1),
      numeric<&TurbuloInfo::speed_z>("Speed Z", 50, -100, 100, 0.01, 0, 2),
      numeric<&TurbuloInfo::turbulence>("Turbulence", 90, 0, 100, 0.01, 1, 6),
      numeric<&TurbuloInfo::frequency1>("Frequency 1", 0, 0, 100, 0.01, 0, 4),
      numeric<&TurbuloInfo::frequency2>("Frequency 2", 15, 0, 100, 0.01, 0, 5),
      numeric<&TurbuloInfo::seed>("Seed", 100, 1, 999, 1, 0, 6),
      checkbox<&TurbuloInfo::use_matte>("Use Matte", false, 1, 0).on_change(run_rule<&Turbulo::update_matte_enables>),
      checkbox<&TurbuloInfo::use_turb_mat>("Use Turb Mat", false, 2, 0)
          .on_change(run_rule<&Turbulo::update_turb_matte_enables>),
      numeric<&TurbuloInfo::soften_turb>("Soften Turb ", 0, 0, 100, 0.01, 2, 2),
      option<&TurbuloInfo::mode>("Mode: %s", "Turbulence,Noise", 0, 1, 3),
      checkbox<&TurbuloInfo::edge_wrap>("Edge Wrap", false, 1, 4),
      checkbox<&TurbuloInfo::invert_matte>("Invert Matte", false, 1, 1),
      checkbox<&TurbuloInfo::invert_turb>("Invert Turb ", false, 2, 1),
      label("Turbulo", 4, 0),
  };
}

ZEPHRONS_EFFECT(Turbulo, TurbuloInfo, "8425d5b1-e846-4790-b498-ea8d92e32b08", 4, turbulo_controls, nullptr)
