// The cloud density field: a layer of fractal gradient noise on a plane seen
// in perspective. Each frame position goes through a four-corner projective
// map onto the plane, is rotated, scaled and shifted into noise space and
// turned by `turbulence` into an index 0..32767; 32768-entry tables give the
// density and the colour for that index. Where neighbouring samples lie far
// apart in noise space the density fades out. Optionally sampled at half
// resolution and expanded to the frame.
//
// The owner fills the parameters every frame, then calls begin_frame(),
// runs the passes and calls end_frame(); see run().
#pragma once

#include <cstdint>

#include "framework/rgba_image.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/projective_map.h"

// Light, sun and rings that the perspective sky layers paint around a light
// position, in 15-bit integer arithmetic.
namespace sky_light {

// v truncated towards zero as a wide integer, NaN as 0 and magnitudes
// beyond 1e12 as +-1e12, so that any control value converts safely and
// the 15-bit products that follow stay within 64 bits.
int64_t saturate(double v);

// Smoothstep weight of a distance between an outer radius (0) and an inner
// one (1); with equal radii, 1 up to the radius and 0 beyond.
float radial_falloff(float dist, float outer, float inner);

// The six ring radii base * (1 + c * scale), c = 0, 0.6, 0.05, 0.8, 0.1, 1.
void ring_radii(float base, float scale, float radii[6]);

// Light level l = trunc(l0 * w) (at most 65535) through the transparent
// share inv of a cloud: each cloud channel gains (((l * inv) >> 15) * light) >> 15.
void add_light(int64_t cloud[3], int64_t l0, float w, int64_t inv, const int32_t light[3]);

// Red, green and blue rings around the light: each channel moves towards
// white by its ring's smooth pulse times the density, weighted by the
// pixel's luminance when `atmospheric`. Channels end clamped to 0..32767.
void paint_rings(int64_t rgb[3], float dist, const float radii[6], float density, bool atmospheric);

// A matte over the background: with w the matte pixel's luminance (32768
// minus it when `inverted`), each channel becomes (w rgb + (32768 - w) bg)
// >> 15, clamped to 0..32767. Returns w.
int64_t matte_mix(int64_t rgb[3], const int64_t bg[3], const RgbaPixel& matte, bool inverted);

}  // namespace sky_light

class CloudField {
 public:
  static constexpr int kEntries = 32768;

  // ---- parameters, rewritten by the owner every frame
  RgbaImage* cloud_buffer = nullptr;  // frame-sized; made by begin_frame()
  float cloudiness = 0;               // 0..1
  float drift_speed = 0;              // noise z per unit of frame time
  float detail = 0;                   // sets the octave limit
  int32_t density_curve[kEntries];    // 0..32767
  float density_curve_unit[kEntries]; // the same as 0..1
  int32_t width = 0, height = 0;
  float noise_start = 1.0f;
  float noise_limit = 0;
  float density_gain = 0;
  float edge_end = 0, core_start = 0;  // ramp positions, 0..1
  int32_t ramp_r[kEntries], ramp_g[kEntries], ramp_b[kEntries];
  int32_t core_colour[3] = {0, 0, 0};
  int32_t edge_colour[3] = {0, 0, 0};
  float x_scale = 1, y_scale = 1;
  float rotation = 0;  // radians
  float cosine = 1, sine = 0;
  float gloom_start = 1, gloom_max = 1;
  int32_t full_resolution = 0;
  GradientNoise noise;
  ProjectiveMap map;
  float fade_low = 0, fade_high = 0;
  float offset_x = 0, offset_y = 0;
  double time = 0;               // the frame time
  RgbaImage* output = nullptr;   // where the half-resolution samples expand to

  // ---- tables
  void build_density_curve();
  void build_colour_ramps();
  // Bends the ramps above gloom start linearly to the grey 1 - gloom max.
  void apply_gloom();

  // ---- frame
  // Fits the map to corners 1..4 (bottom left, top left, top right, bottom
  // right; frame fractions). A degenerate quad (two corners equal or three
  // in a line) or a failed fit leaves the identity map and warns, naming
  // `effect`. Returns false in that case.
  bool fit_corners(const float corners[4][2], const char* effect);
  // The fade band from two percentages of the frame scale (720 / width):
  // the smaller becomes fade low, the larger fade high.
  void set_fade_band(float frame_scale, double first_percent, double second_percent);
  // Noise frequencies, rotation terms, gradients from -seed.
  void prepare_noise(int seed);
  // The cloud image the owner composites: the cloud buffer at full
  // resolution, else the output.
  RgbaImage* cloud_image() const { return full_resolution ? cloud_buffer : output; }

  // Forces full resolution below 4 rows, makes the cloud buffer, fits the
  // map, seeds the noise, builds the tables (with the gloom step when asked)
  // and runs the density pass and, at half resolution, the expansion into
  // `out`. False (nothing rendered, no buffer) when the buffer cannot be
  // made.
  bool run(RgbaImage* out, const float corners[4][2], int seed, bool gloom, const char* effect);
  void end_frame();

  // ---- row workers (output rows, inclusive)
  void render_density_rows(int first, int last);
  void upsample_half_rows(int first, int last);

  // ---- pieces the owners share
  // A noise-space coordinate kept within +-1e5 (NaN to 1e5), so that every
  // octave's lattice position fits an int.
  static float limit_position(float v);
  // Noise-space z of the frame: 0.5 + time x drift speed.
  float drift_z() const;
  // The index of a noise value: trunc((t + 1) * 16383.5) within 0..32767.
  static int noise_index(float t);
  // The fade factor of a step d between neighbouring samples.
  float fade(float d) const;
  // The sample grid of the frame: gw x gh points.
  void grid_size(int* gw, int* gh) const;
  // The grid rows a band of output rows computes. At half resolution a grid
  // row belongs to the band holding output row 2a, and the band ending at
  // the last frame row also computes the row after it (the expansion's
  // lower neighbour), so that every grid row is computed exactly once.
  void band_grid_rows(int first, int last, int* g0, int* g1) const;
  // Expands the half-resolution samples of `src` (first gw columns) into the
  // output rows first..last of `dst`. `fold_odd_row`: an odd frame's last
  // row takes the writes meant for the row past it (else they are dropped).
  static void expand_half_rows(const RgbaImage* src, RgbaImage* dst, int first, int last, bool fold_odd_row);

 private:
  // Noise-space position of frame fractions (u, v).
  void noise_position(float u, float v, float* x, float* y) const;
};
