/*
 * Renders clouds by sampling turbulence noise on a plane fitted to four corners and looking up
 * colour and density in tables indexed 0 to 32767. run() allocates the buffer, fits the plane,
 * seeds the noise and fills the tables before it starts the row workers, which read that shared
 * state. At full resolution the result stays in cloud_buffer; otherwise a half-size grid is
 * rendered there and expanded into output. The buffer lives until end_frame(). The sky_light
 * functions are stateless fixed-point helpers that scale by 32768.
 */
#include "cloud_field.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "../sky_guards.h"
#include "framework/row_split.h"
#include "framework/saturating.h"
#include "fxnode.h"

namespace {

inline int32_t clamp15(int32_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }
inline uint16_t avg(uint16_t p, uint16_t q) { return (uint16_t)((p + q) >> 1); }
inline RgbaPixel avg(const RgbaPixel& p, const RgbaPixel& q) {
  return RgbaPixel{avg(p.r, q.r), avg(p.g, q.g), avg(p.b, q.b), avg(p.a, q.a)};
}

}  // namespace

// ---------------------------------------------------------------- tables

void CloudField::build_density_curve() {
  // Table positions 0.25 to 0.75 stretch to c from 0 to 1, and a smoothstep 0.1 wide, centred on 1
  // - cloudiness, sets where cloud begins. The factor c keeps density rising beyond that edge.
  // With cloudiness 0.5 and gain 1, the middle entry has c and smoothstep near 0.5, so its density
  // is about 0.25.
  const float lo = (1.0f - cloudiness) - 0.05f;
  const float hi = (1.0f - cloudiness) + 0.05f;
  const float w = hi - lo;
  for (int i = 0; i < kEntries; ++i) {
    float c = ((float)i * (1.0f / 32767.0f) - 0.25f) * 2.0f;
    c = c < 0 ? 0 : (c > 1 ? 1 : c);
    float e = (c - lo) / w;
    e = e < 0 ? 0 : (e > 1 ? 1 : e);
    float g = e * e * (3.0f - 2.0f * e) * density_gain * c;
    g = g < 0 ? 0 : (g > 1 ? 1 : g);  // NaN gains become 0 here
    if (!(g >= 0)) g = 0;
    density_curve_unit[i] = g;
    density_curve[i] = (int32_t)(g * 32767.0f);
  }
}

void CloudField::build_colour_ramps() {
  const float w = core_start - edge_end;
  const float power = 2.3f;
  for (int i = 0; i < kEntries; ++i) {
    const float pos = (float)i * (1.0f / 32767.0f);
    float s;
    if (w == 0) {
      s = pos >= edge_end ? 1.0f : 0.0f;  // a step at the shared end
    } else {
      // A core_start below edge_end makes w negative, which runs the ramp in the opposite
      // direction.
      s = (pos - edge_end) / w;
      s = s < 0 ? 0 : (s > 1 ? 1 : s);
      // NaN passes both clamp tests unchanged, so this negated comparison is what turns it into 0.
      if (!(s >= 0)) s = 0;
    }
    // The power holds the edge colour longer: halfway along, 0.5^2.3 gives only about 20 percent
    // core colour.
    const float d = std::pow(s, power);
    ramp_r[i] = (int32_t)((1.0f - d) * (float)edge_colour[0] + d * (float)core_colour[0]);
    ramp_g[i] = (int32_t)((1.0f - d) * (float)edge_colour[1] + d * (float)core_colour[1]);
    ramp_b[i] = (int32_t)((1.0f - d) * (float)edge_colour[2] + d * (float)core_colour[2]);
  }
}

void CloudField::apply_gloom() {
  // This also keeps k at 32734 or below, so the slope's divisor is never zero; a NaN start returns
  // here too.
  if (!(gloom_start < 0.999f)) return;
  const int k = (int)std::max<int64_t>(sky_light::saturate(gloom_start * 32767.0f + 0.5f), 0);
  const float grey = (1.0f - gloom_max) * 32767.0f;
  int32_t* ramps[3] = {ramp_r, ramp_g, ramp_b};
  for (int32_t* ramp : ramps) {
    const float v0 = (float)ramp[k];
    // The line starts from the ramp's own value at k, so there is no jump in colour. It edits the
    // ramps in place and must therefore follow build_colour_ramps().
    const float slope = (grey - v0) / (float)(32767 - k);
    for (int n = 0; n <= 32767 - k; ++n) {
      const int64_t v = sky_light::saturate(v0 + (float)n * slope);
      ramp[k + n] = (int32_t)(v < 0 ? 0 : std::min<int64_t>(v, INT32_MAX));
    }
  }
}

// ---------------------------------------------------------------- frame

bool CloudField::fit_corners(const float corners[4][2], const char* effect) {
  if (fit_quad_map(map, corners)) return true;
  std::free(map.coefficients);
  // Allocated with malloc because this pointer is released with free above.
  map.coefficients = (double*)std::malloc(8 * sizeof(double));
  if (map.coefficients) {
    const double identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    for (int j = 0; j < 8; ++j) map.coefficients[j] = identity[j];
  }
  msgwarn((std::string(effect) + ": the four corners do not form a quadrilateral; the plane is the frame.").c_str());
  return false;
}

void CloudField::set_fade_band(float frame_scale, double first_percent, double second_percent) {
  const float a = frame_scale * (float)(first_percent * 0.01);
  const float b = frame_scale * (float)(second_percent * 0.01);
  // Sorted so that fade() can rely on fade_low <= fade_high whichever way round the percentages
  // come.
  fade_low = a < b ? a : b;
  fade_high = a < b ? b : a;
}

void CloudField::prepare_noise(int seed) {
  noise_start = 1.0f;
  noise_limit = (float)width * detail * 0.5f;
  // Cached once per frame for noise_position(), which runs for every sample.
  cosine = std::cos(rotation);
  sine = std::sin(rotation);
  noise.init_noise_gradients_direct(-seed);
}

bool CloudField::run(RgbaImage* out, const float corners[4][2], int seed, bool gloom, const char* effect) {
  output = out;
  width = out->width;
  height = out->height;
  // On an odd height the half grid uses height / 2 + 2 rows, while the buffer has just height
  // rows. A one-row frame would need two, so very small frames are rendered in full.
  if (height < 4) full_resolution = 1;
  cloud_buffer = new_rgba_image(width, height);
  if (!cloud_buffer) {
    msgwarn((std::string(effect) + ": not enough memory for the cloud buffer.").c_str());
    return false;
  }
  fit_corners(corners, effect);
  prepare_noise(seed);
  build_density_curve();
  build_colour_ramps();
  if (gloom) apply_gloom();
  run_rows(this, &CloudField::render_density_rows, height);
  // Has to wait for the whole density pass, because a band also reads the grid row after its own,
  // which another band may render.
  if (!full_resolution) run_rows(this, &CloudField::upsample_half_rows, height);
  return true;
}

void CloudField::end_frame() {
  delete cloud_buffer;
  cloud_buffer = nullptr;
}

// ---------------------------------------------------------------- pieces

float CloudField::limit_position(float v) {
  if (!(v < 1e5f)) return 1e5f;  // NaN too
  if (v < -1e5f) return -1e5f;
  return v;
}

float CloudField::drift_z() const { return limit_position((float)(0.5 + time * (double)drift_speed)); }

int CloudField::noise_index(float t) {
  // Maps noise -1..1 onto 0..32767, so 0 gives 16383. Range tests come before the cast, and NaN
  // falls to 0.
  const float f = (t + 1.0f) * 16383.5f;
  if (!(f > 0)) return 0;
  if (f >= 32767.0f) return 32767;
  return (int)f;
}

float CloudField::fade(float d) const {
  if (d <= fade_low) return 1.0f;
  // Equal limits make a hard step and would otherwise divide by zero. With limits 0.2 and 0.6, a
  // step of 0.3 gives 0.75.
  if (fade_high == fade_low) return 0.0f;
  const float t = (d - fade_low) / (fade_high - fade_low);
  return 1.0f - (t < 1.0f ? t : 1.0f);
}

// The extra column and row give the last pixels a right and lower neighbour to average with.
void CloudField::grid_size(int* gw, int* gh) const {
  if (full_resolution) {
    *gw = width;
    *gh = height;
  } else {
    *gw = width / 2 + 1;
    *gh = height / 2 + 1;
  }
}

// A grid row belongs to the band holding frame row 2 * g, so bands neither overlap nor leave gaps.
// For 540 rows, band 0..269 takes grid rows 0..134 and band 270..539 takes 135..270.
void CloudField::band_grid_rows(int first, int last, int* g0, int* g1) const {
  if (full_resolution) {
    *g0 = first;
    *g1 = last;
    return;
  }
  *g0 = (first + 1) / 2;
  *g1 = last / 2 + (last == height - 1 ? 1 : 0);
}

void CloudField::noise_position(float u, float v, float* x, float* y) const {
  const double src[1][2] = {{u, v}};
  double dst[1][2];
  map.map_points(src, dst, 1);
  float px = (float)dst[0][0], py = (float)dst[0][1];
  if (rotation != 0) {
    const float rx = cosine * px - sine * py;
    const float ry = sine * px + cosine * py;
    px = rx;
    py = ry;
  }
  *x = limit_position(px * x_scale - offset_x);
  *y = limit_position(py * y_scale - offset_y);
}

// ---------------------------------------------------------------- workers

void CloudField::render_density_rows(int first, int last) {
  if (last < first) return;
  int gw, gh, g0, g1;
  grid_size(&gw, &gh);
  band_grid_rows(first, last, &g0, &g1);
  const float du = 1.0f / (float)gw, dv = 1.0f / (float)gh;
  const float z = drift_z();
  for (int r = g0; r <= g1; ++r) {
    if (check_abort()) return;
    RgbaPixel* row = cloud_buffer->row(r);
    const float v = (float)r * dv;
    // The first sample's step is measured from the grid point left of it,
    // so that a row's values never depend on which worker computes it.
    float x0, y0;
    noise_position(-du, v, &x0, &y0);
    float u = 0;
    for (int k = 0; k < gw; ++k, u += du) {
      float X, Y;
      noise_position(u, v, &X, &Y);
      const float t = noise.turbulence(X, Y, z, noise_start, noise_limit);
      // The larger noise-space step between neighbouring samples. It grows where the plane
      // recedes, and fading density there hides noise too fine for the grid.
      const float d = std::fmax(std::fabs(X - x0), std::fabs(Y - y0));
      const float f = fade(d);
      const int n = noise_index(t);
      row[k].r = (uint16_t)clamp15(ramp_r[n]);
      row[k].g = (uint16_t)clamp15(ramp_g[n]);
      row[k].b = (uint16_t)clamp15(ramp_b[n]);
      row[k].a = (uint16_t)clamp15((int32_t)((float)density_curve[n] * f));
      x0 = X;
      y0 = Y;
    }
  }
}

void CloudField::upsample_half_rows(int first, int last) { expand_half_rows(cloud_buffer, output, first, last, true); }

void CloudField::expand_half_rows(const RgbaImage* src, RgbaImage* dst, int first, int last, bool fold_odd_row) {
  if (last < first) return;
  const int W = dst->width, H = dst->height, half = W / 2;
  // Grid row a yields frame rows 2a and 2a + 1. A band may own just one of them, so each is
  // checked against first and last before writing.
  for (int a = first / 2; a <= last / 2; ++a) {
    if (check_abort()) return;
    const int i = 2 * a;
    const RgbaPixel* h0 = src->row(a);
    if (i >= first && i <= last) {
      RgbaPixel* out = dst->row(i);
      for (int j = 0; j < half; ++j) {
        out[2 * j] = h0[j];
        out[2 * j + 1] = avg(h0[j], h0[j + 1]);
      }
      if (W & 1) out[2 * half] = h0[half];
    }
    // Row i + 1, or at an odd frame's end the row it folds onto.
    int lower = i + 1;
    if (lower >= H) {
      if (!fold_odd_row) continue;
      // With 5 rows, a = 2 writes row 4 above, then replaces it here with the average of grid rows
      // 2 and 3.
      lower = i;
    }
    if (lower < first || lower > last) continue;
    const RgbaPixel* h1 = src->row(a + 1);
    RgbaPixel* out = dst->row(lower);
    for (int j = 0; j < half; ++j) {
      out[2 * j] = avg(h0[j], h1[j]);
      out[2 * j + 1] = avg(h0[j], h1[j + 1]);
    }
    if (W & 1) out[2 * half] = avg(h0[half], h1[half]);
  }
}

// ---------------------------------------------------------------- light

namespace sky_light {

// The bound leaves headroom for later products: 1e12 times 32767 still fits easily in int64.
int64_t saturate(double v) { return saturate_int64(v, (int64_t)-1e12, (int64_t)1e12); }

float radial_falloff(float dist, float outer, float inner) {
  if (inner == outer) return dist <= inner ? 1.0f : 0.0f;
  // t is 0 at outer and 1 at inner. With outer 100 and inner 50, distance 90 gives t = 0.2 and a
  // result of 0.104.
  const float t = (dist - outer) / (inner - outer);
  if (!(t > 0)) return 0.0f;
  if (t > 1) return 1.0f;
  return t * t * (3.0f - 2.0f * t);
}

void ring_radii(float base, float scale, float radii[6]) {
  const float c[6] = {0.0f, 0.6f, 0.05f, 0.8f, 0.1f, 1.0f};
  // Base 100 and scale 0.5 give 100, 130, 102.5, 140, 105 and 150; paint_rings() depends on this
  // order.
  for (int i = 0; i < 6; ++i) radii[i] = base * (1.0f + c[i] * scale);
}

void add_light(int64_t cloud[3], int64_t l0, float w, int64_t inv, const int32_t light[3]) {
  int64_t l = saturate((float)l0 * w);
  if (l > 65535) l = 65535;
  const int64_t lp = (l * inv) >> 15;
  // Adds to cloud without an upper clamp, so the caller must limit the sum. An l0 of 40000 with w
  // 1, inv 16384 and light 32767 adds 19999.
  for (int c = 0; c < 3; ++c) cloud[c] += (lp * light[c]) >> 15;
}

int64_t matte_mix(int64_t rgb[3], const int64_t bg[3], const RgbaPixel& matte, bool inverted) {
  const int64_t luma = matte.luma(), w = inverted ? 32768 - luma : luma;
  for (int i = 0; i < 3; ++i) {
    const int64_t v = (w * rgb[i] + (32768 - w) * bg[i]) >> 15;
    rgb[i] = v < 0 ? 0 : (v > 32767 ? 32767 : v);
  }
  // The weight is returned so the caller can reuse the same coverage.
  return w;
}

void paint_rings(int64_t rgb[3], float dist, const float radii[6], float density, bool atmospheric) {
  // Outside every ring each pulse is 0 and the pixel stays as it is.
  float lo = radii[0], hi = radii[0];
  for (int i = 1; i < 6; ++i) {
    lo = std::min(lo, radii[i]);
    hi = std::max(hi, radii[i]);
  }
  if (!(dist > lo && dist < hi)) return;
  // Taken before the loop changes any channel, so all three rings scale by the pixel's original
  // brightness and dark pixels receive less.
  const int64_t m = atmospheric ? (5 * rgb[0] + 8 * rgb[1] + 3 * rgb[2]) >> 4 : 32767;
  // Red between R(0.6) and R(0), green R(0.8)..R(0.05), blue R(1)..R(0.1).
  const int ends[3][2] = {{1, 0}, {3, 2}, {5, 4}};
  for (int c = 0; c < 3; ++c) {
    const float p = smooth_pulse(dist, radii[ends[c][0]], radii[ends[c][1]]);
    const int64_t q = (saturate(p * density * 32767.0f) * m) >> 15;
    // Blends towards white by q: a channel of 10000 with q 16384 becomes 21383.
    const int64_t v = ((32768 - q) * rgb[c] + 32767 * q) >> 15;
    rgb[c] = v < 0 ? 0 : (v > 32767 ? 32767 : v);
  }
}

}  // namespace sky_light
