/*
 * Converts integer RGBA samples to float planes and back. Only luma and alpha pass through the
 * bias curve; the two difference planes come straight from R, G and B and are centred near 0.5.
 * The way back undoes the curve before solving for R, G and B, so both directions need the same
 * strength.
 */
#include "colour_planes.h"

#include <cmath>

namespace {

const float kUnit = 1.0f / 32767.0f;  // 3.0518509e-05

// Adding half before truncation rounds to nearest only for non-negative values, so callers clamp
// first. 0.5 gives 16383.5 + 0.5 = 16384.
inline unsigned short to_sample(float f) { return (unsigned short)(int)(f * 32767.0f + 0.5f); }

// An unclamped plane value (strengths below 1.001) still gives a valid sample.
inline unsigned short to_clamped_sample(float f) {
  int v = (int)(f * 32767.0f + 0.5f);
  return (unsigned short)(v < 0 ? 0 : (v > 32767 ? 32767 : v));
}

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

float bias_curve(float x, float b) {
  // At b = 1 the divisor b - g would be zero, so the curve is bypassed, clamping included. For b =
  // 2 and x = 0.5, g is 0.5 and y = (1 / 1.25 - 0.5) / 1.5 = 0.2.
  if (b - 1.0f < 0.001f) return x;
  x = clamp01(x);
  const float g = 1.0f / b;
  float y = (1.0f / ((1.0f - x) * (b - g) + g) - g) / (b - g);
  if (b > 50.0f) y = powf(y, ((b < 100.0f ? b : 100.0f) - 50.0f) * 0.03f + 1.0f);
  return y;
}

float bias_curve_inverse(float y, float b) {
  if (b - 1.0f < 0.001f) return y;
  y = clamp01(y);
  // The forward curve applies its power last, so the root is taken first here.
  if (b > 50.0f) {
    if (b > 100.0f) b = 100.0f;
    y = powf(y, 1.0f / ((b - 50.0f) * 0.03f + 1.0f));
  }
  const float c = b - 1.0f / b, d = 1.0f / b;
  return 1.0f - (1.0f / (c * y + d) - d) / c;
}

void image_to_planes(const RgbaImage* image, float* y_plane, float* cr_plane, float* third_plane, float strength) {
  size_t i = 0;
  for (int yy = 0; yy < image->height; ++yy) {
    const RgbaPixel* p = image->row(yy);
    for (int x = 0; x < image->width; ++x, ++i) {
      const float r = (float)p[x].r * kUnit, g = (float)p[x].g * kUnit, b = (float)p[x].b * kUnit;
      const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
      cr_plane[i] = 0.5f * r - 0.418688f * g - 0.081312f * b + 0.5f;
      // These weights sum to -0.014266, so a grey of luma Y is stored as 0.5 - 0.014266 Y. The Y
      // factors 0.996036 and 1.020408 in planes_to_image make up for that offset.
      third_plane[i] = 0.617689f * b - 0.213267f * r - 0.418688f * g + 0.5f;
      y_plane[i] = bias_curve(Y, strength);
    }
  }
}

void planes_to_image(RgbaImage* image, const float* y_plane, const float* cr_plane, const float* third_plane,
                     float strength) {
  size_t i = 0;
  for (int yy = 0; yy < image->height; ++yy) {
    RgbaPixel* p = image->row(yy);
    for (int x = 0; x < image->width; ++x, ++i) {
      const float Y = bias_curve_inverse(y_plane[i], strength);
      const float cr = cr_plane[i] - 0.5f, xx = third_plane[i] - 0.5f;
      const float r = Y + 1.402f * cr;
      const float g = 0.996036f * Y - 0.714136f * cr - 0.277836f * xx;
      const float b = 1.020408f * Y + 1.430612f * xx;
      p[x].r = to_sample(clamp01(r));
      p[x].g = to_sample(clamp01(g));
      p[x].b = to_sample(clamp01(b));
    }
  }
}

void alpha_to_plane(const RgbaImage* image, float* plane, float strength) {
  size_t i = 0;
  for (int y = 0; y < image->height; ++y) {
    const RgbaPixel* p = image->row(y);
    for (int x = 0; x < image->width; ++x, ++i) plane[i] = bias_curve((float)p[x].a * kUnit, strength);
  }
}

void plane_to_alpha(RgbaImage* image, const float* plane, float strength) {
  size_t i = 0;
  for (int y = 0; y < image->height; ++y) {
    RgbaPixel* p = image->row(y);
    for (int x = 0; x < image->width; ++x, ++i) p[x].a = to_clamped_sample(bias_curve_inverse(plane[i], strength));
  }
}
