/*
 * Builds a height field from a distance-driven wave, derives slopes and a light value from it,
 * then shifts, softens and shades the source. process_frame turns the controls into frame
 * constants, allocates four fields and runs two passes over the rows. The height pass must finish
 * before the render pass starts, because the slopes of a row read up to two rows below it,
 * possibly from another band. The render pass shades its own band first and then writes colour
 * only; alpha is copied from the source at the end.
 */
#include "Wave.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/value_limits.h"

namespace {

constexpr double kPi = 3.141592653589793;

// DEFOCUS_WEIGHTS(dy, dx) = max(1, 5 - |dx| - |dy|), dx and dy in -6..6;
// sum[r] is their total over |dx|, |dy| <= r.
struct DefocusWeights {
  // Indices are offset by 6. The centre weighs 5 and each step away takes one off, down to 1; for
  // r = 1 the sum is 5 + 4 * 4 + 4 * 3 = 33.
  int w[13][13];
  long long sum[7];
  DefocusWeights() {
    for (int dy = -6; dy <= 6; ++dy)
      for (int dx = -6; dx <= 6; ++dx) w[dy + 6][dx + 6] = std::max(1, 5 - std::abs(dx) - std::abs(dy));
    for (int r = 0; r <= 6; ++r) {
      sum[r] = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) sum[r] += w[dy + 6][dx + 6];
    }
  }
};
const DefocusWeights DEFOCUS_WEIGHTS;

// The phase's cell and the fraction in it, with the frequency wobble's
// stretch; `move` lets a point the wobble pushes past the cell's ends join
// the neighbour cell.
struct Cell {
  int e;
  double t;
};
// Splits p into cell k.e and fraction k.t, then rescales the fraction between the cell's shifted
// ends. Cell e's upper end uses the same hash as cell e + 1's lower end, so neighbours agree on
// their border. With c up to 1 the ends shift by at most half a cell each and hi - lo stays above
// zero.
Cell wobble_cell(double p, double c, bool move) {
  Cell k;
  // The cast truncates towards zero, so negative phases are lowered by one first: -0.3 gives cell
  // -1 and fraction 0.7.
  k.e = p < 0 ? (int)(p - 1) : (int)p;
  k.t = p - k.e;
  if (c != 0) {
    double lo = (wave_hash(17 * k.e) - 0.5) * c;
    double hi = (wave_hash(17 * k.e + 17) - 0.5) * c + 1;
    if (move) {
      if (k.t < lo) {
        // Order matters: the old lower end becomes the neighbour's upper end before lo is
        // replaced, and the hash needs k.e before it is decremented. One move is enough, since no
        // end shifts by more than half a cell.
        hi = lo + 1;
        lo = (wave_hash(17 * k.e - 17) - 0.5) * c;
        k.e -= 1;
        k.t += 1;
      } else if (k.t > hi) {
        lo = hi - 1;
        hi = (wave_hash(17 * k.e + 34) - 0.5) * c + 1;
        k.e += 1;
        k.t -= 1;
      }
    }
    k.t = (k.t - lo) / (hi - lo);
  }
  return k;
}

// Mirror and shape of the cell fraction.
double shaped(const Cell& k, double b) {
  // Odd cells run backwards, so the profile rises over one cell and falls over the next. The bit
  // test also holds for negative cells.
  double f = (k.e & 1) ? 1 - k.t : k.t;
  // Bends the ramp while 0 and 1 stay fixed for b strictly between -1 and 1. At f = 0.5, b = -0.5
  // gives 0.25 / 0.75 = 0.33 and b = 0.5 gives 0.5 / 0.75 = 0.67.
  if (b < 0)
    f = (b + 1) * f / (f * b + 1);
  else if (b > 0)
    f = f / (1 - b + f * b);
  return f;
}

double amplitude_wobble(double profile, int e, double a) {
  if (a == 0) return profile;
  // E is the even and D the odd end of the cell: cell 2 gives 2 and 3, cell 3 gives 4 and 3.
  // Adjoining cells thus share the level of their common trough or crest and the wave has no jump
  // there.
  const int E = e + (e & 1), D = e + 1 - (e & 1);
  const double lo = wave_hash(97 * E) * a * 0.5, hi = wave_hash(97 * D) * a * 0.5;
  // Profile 0 maps to lo and 1 to 1 - hi. With a = 1 and hashes 0.4 and 0.6, the wave runs from
  // 0.2 to 0.7.
  return (1 - lo - hi) * profile + lo;
}

// (int)(x + v), limited to 0..n-1.
inline int displaced(int x, float v, int n) {
  float p = (float)x + v;
  // Written as a negation so that NaN also ends up at 0.
  if (!(p > 0)) return 0;
  if (p > (float)(n - 1)) return n - 1;
  return (int)p;
}

}  // namespace

double wave_hash(int n) {
  // Unsigned arithmetic wraps by definition, which keeps the hash repeatable; the low 31 bits over
  // 2^31 stay below 1.
  uint32_t x = (uint32_t)n;
  x = x ^ (x << 13);
  const uint32_t v = x * (x * x * 15731u + 789221u) - 771171059u;
  return (double)(v & 0x7fffffffu) * (1.0 / 2147483648.0);
}

double wave_rectangular(double p, double b, double c, double a) {
  const int e0 = p < 0 ? (int)(p - 1) : (int)p;
  // The cell is not moved here, so the fraction may leave 0..1, and e0 is the same cell for the
  // amplitude. Only the 0.5 threshold counts: shape 0.5 puts it at a third of the ramp, leaving
  // the wave high for two thirds of it.
  const Cell k = wobble_cell(p, c, false);
  return amplitude_wobble(shaped(k, b) >= 0.5 ? 1.0 : 0.0, e0, a);
}

double wave_triangular(double p, double b, double c, double a) {
  const Cell k = wobble_cell(p, c, true);
  return amplitude_wobble(shaped(k, b), k.e, a);
}

double wave_sinusoidal(double p, double b, double c, double a) {
  const Cell k = wobble_cell(p, c, true);
  const double f = shaped(k, b);
  // The smoothstep polynomial has zero slope at 0 and 1, which rounds the triangle's corners.
  return amplitude_wobble((3 - 2 * f) * f * f, k.e, a);
}

// Clamps its reads to W and H, so src must be at least that large. With r = 0 nothing is clamped
// and (x, y) must already be inside; wave_render_rows ensures this through displaced.
void defocus_sample(RgbaPixel* out, const RgbaImage* src, int x, int y, int W, int H, int r) {
  if (r <= 0) {
    *out = src->at(x, y);
    return;
  }
  // The weight table ends at 6.
  if (r > 6) r = 6;
  long long sum[4] = {0, 0, 0, 0};
  for (int dy = -r; dy <= r; ++dy) {
    const int yy = std::min(std::max(y + dy, 0), H - 1);
    const RgbaPixel* row = src->row(yy);
    for (int dx = -r; dx <= r; ++dx) {
      const int xx = std::min(std::max(x + dx, 0), W - 1);
      const int w = DEFOCUS_WEIGHTS.w[dy + 6][dx + 6];
      sum[0] += (long long)w * row[xx].r;
      sum[1] += (long long)w * row[xx].g;
      sum[2] += (long long)w * row[xx].b;
      sum[3] += (long long)w * row[xx].a;
    }
  }
  const long long total = DEFOCUS_WEIGHTS.sum[r];
  out->r = (uint16_t)(sum[0] / total);
  out->g = (uint16_t)(sum[1] / total);
  out->b = (uint16_t)(sum[2] / total);
  out->a = (uint16_t)(sum[3] / total);
}

// ---------------------------------------------------------------- panel

void Wave::update_wave_enables() {
  int v = 1;
  wave.get_at(-1.0, &v);
  // List values start at 1, while kCosine is 0. The cosine branch of wave_height uses none of the
  // four controls below.
  const bool cosine = v == 1;
  wave_reducer.set_disabled(cosine);
  amp_wobble.set_disabled(cosine);
  shape.set_disabled(cosine);
  freq_wobble.set_disabled(cosine);
}

void Wave::prepare_frame() { update_wave_enables(); }

// ---------------------------------------------------------------- frame

float Wave::wave_height(float d) const {
  // Cosine takes d in degrees and the offset in radians, swinging around 128. The others take d /
  // R in cells, where an offset of 2 is a full period, and run from 0 to 255 * A.
  if (wave_v == kCosine) return (float)(std::cos(d * kPi / 180 + O) * 127 * A + 128);
  const double p = (double)(d / R) + O;
  double v;
  switch (wave_v) {
    case kRectangular: v = wave_rectangular(p, b, c, a); break;
    case kTriangular: v = wave_triangular(p, b, c, a); break;
    default: v = wave_sinusoidal(p, b, c, a); break;
  }
  return (float)(v * 255 * A);
}

// Turns each pixel's distance into a height. Linear distance grows evenly; otherwise it is
// squared, so the waves tighten outwards. At 1920 x 1080 with F = 8, a linear distance of 100
// pixels gives about 349, nearly one cosine turn.
void Wave::wave_height_rows(int first, int last) {
  const float half_w = (float)W * 0.5f;
  const float root = std::sqrt(D2);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    float* h = height_f + (size_t)y * W;
    if (mode_v == kVertical) {
      int c0 = cy;
      // Linear bands would mirror at a centre inside the frame. Moving it up by a full height,
      // such as 540 to -540 for H = 1080, puts every row on one side, so the bands run one way.
      if (lin && 0 < c0 && c0 < H) c0 -= H;
      const float dy = (float)(y - c0);
      const float d = lin ? std::fabs(dy) * half_w / root * F : dy * dy * F * (float)H * 0.5f / D2;
      std::fill(h, h + W, wave_height(d));
      continue;
    }
    // Heights depend on x alone here. The copy comes from the band's own first row, so no other
    // band has to be ready.
    if (mode_v == kHorizontal && y > first) {
      std::memcpy(h, height_f + (size_t)first * W, sizeof(float) * W);
      continue;
    }
    for (int x = 0; x < W; ++x) {
      float d;
      if (mode_v == kHorizontal) {
        int c0 = cx;
        if (lin && 0 < c0 && c0 < W) c0 -= W;
        const float dx = (float)(x - c0);
        d = lin ? std::fabs(dx) * half_w / root * F : dx * dx * F * (float)W * 0.5f / D2;
      } else {
        const float dx = (float)(x - cx), dy = (float)(y - cy) / asp;
        d = lin ? std::sqrt(dx * dx + dy * dy) * half_w / root * F : (dx * dx + dy * dy) * (float)W * 0.5f / D2 * F;
      }
      h[x] = wave_height(d);
    }
  }
}

// Needs 1 <= x <= W - 2 and y <= H - 2, as neighbours are read unchecked. The window starts at row
// y and reaches down; on row H - 2 it shrinks to two rows.
void Wave::shade_pixel(int x, int y, float* gx_out, float* gy_out, float* sh) const {
  const float* h0 = height_f + (size_t)y * W;
  const float* h1 = h0 + W;
  float gx, gy;
  if (y < H - 2) {
    const float* h2 = h1 + W;
    gx = (h0[x - 1] + h1[x - 1] + h2[x - 1]) - (h0[x + 1] + h1[x + 1] + h2[x + 1]);
    gy = (h2[x - 1] + h2[x] + h2[x + 1]) - (h0[x - 1] + h0[x] + h0[x + 1]);
  } else {
    gx = (h0[x - 1] + h1[x - 1]) - (h0[x + 1] + h1[x + 1]);
    gy = (h1[x - 1] + h1[x] + h1[x + 1]) - (h0[x - 1] + h0[x] + h0[x + 1]);
  }
  float shade = Lz;
  if (gx != 0 || gy != 0) {
    // Dot product of the light with the surface normal (gx, gy, depth), normalised below and cut
    // to 0 where the surface faces away. A larger depth flattens the relief.
    const float v = gy * Ly + gx * Lx + depth * Lz;
    shade = v < 0 ? 0 : v / std::sqrt(gx * gx + gy * gy + depth * depth);
  }
  *gx_out = gx;
  *gy_out = gy;
  *sh = shade;
}

void Wave::shade_rows(int first_pixel, int count) {
  const int y0 = first_pixel / W;
  const int y1 = std::min((first_pixel + count) / W, H - 1);
  // Horizontal bands: one row serves every row but the last; it is the row
  // the whole frame's first band would compute, so that any split of the
  // rows gives the same values.
  for (int y = y0; y < y1; ++y) {
    float* sx = slope_x + (size_t)y * W;
    float* sy = slope_y + (size_t)y * W;
    float* sh = shade_f + (size_t)y * W;
    if (mode_v == kHorizontal && W >= 3) {
      for (int x = 1; x <= W - 2; ++x) shade_pixel(x, 0, &sx[x], &sy[x], &sh[x]);
    } else if (mode_v == kVertical && W >= 3) {
      // Heights are constant along a row, so one probe at x = 1 serves all of it; W >= 3 gives
      // that probe both neighbours.
      float gx, gy, v;
      shade_pixel(1, y, &gx, &gy, &v);
      for (int x = 1; x <= W - 2; ++x) {
        sx[x] = gx;
        sy[x] = gy;
        sh[x] = v;
      }
    } else {
      for (int x = 1; x <= W - 2; ++x) shade_pixel(x, y, &sx[x], &sy[x], &sh[x]);
    }
    // The outer columns lack a neighbour, so they count as flat: no displacement and the plain
    // light value Lz.
    sx[0] = sy[0] = 0;
    sh[0] = Lz;
    sx[W - 1] = sy[W - 1] = 0;
    sh[W - 1] = Lz;
  }
  // Only the band that reaches the bottom fills the last row, which has no row below it to take a
  // slope from.
  if (y0 <= H - 1 && (first_pixel + count) / W >= H) {
    float* sx = slope_x + (size_t)(H - 1) * W;
    float* sy = slope_y + (size_t)(H - 1) * W;
    float* sh = shade_f + (size_t)(H - 1) * W;
    for (int x = 0; x < W; ++x) {
      sx[x] = sy[x] = 0;
      sh[x] = Lz;
    }
  }
}

void Wave::wave_render_rows(int first, int last) {
  if (first > last) return;
  // Shades just this band, so the slopes read below never depend on another band's progress.
  shade_rows(first * W, (last - first + 1) * W);
  const RgbaImage* src = input[0].image;
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const float* hh = height_f + (size_t)y * W;
    const float* gx = slope_x + (size_t)y * W;
    const float* gy = slope_y + (size_t)y * W;
    const float* sh = shade_f + (size_t)y * W;
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      // Height 128 is neutral. At height 0 with disp 0.1, v is 0.1 and a slope of 30 moves the
      // read position by 3 pixels.
      const float v = (128 - hh[x]) * (1.0f / 128) * disp;
      const int sx = displaced(x, v * gx[x], W), sy = displaced(y, v * gy[x], H);
      RgbaPixel S;
      defocus_sample(&S, src, sx, sy, W, H, r);
      // Shade 128 leaves the pixel unchanged and 0 gives black at attenuation 1. Flat areas at
      // elevation 30 and full dim get 127.5, almost neutral.
      const float g = (sh[x] - 128) * (1.0f / 128) * att;
      if (render_v == kIntensity) {
        const float R0 = S.r / 32767.0f, G0 = S.g / 32767.0f, B0 = S.b / 32767.0f;
        const float Y = 0.30f * R0 + 0.59f * G0 + 0.11f * B0;
        const float I = 0.60f * R0 - 0.28f * G0 - 0.32f * B0;
        const float Q = 0.21f * R0 - 0.52f * G0 + 0.31f * B0;
        const float Y2 = Y + Y * g;
        o[x].r = limit_sample((Y2 + 0.948262f * I + 0.624013f * Q) * 32767);
        o[x].g = limit_sample((Y2 - 0.276066f * I - 0.63981f * Q) * 32767);
        o[x].b = limit_sample((Y2 - 1.10545f * I + 1.72986f * Q) * 32767);
      } else {
        o[x].r = limit_sample(S.r + S.r * g);
        o[x].g = limit_sample(S.g + S.g * g);
        o[x].b = limit_sample(S.b + S.b * g);
      }
    }
  }
}

void Wave::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* src = input[0].image;
  W = out->width;
  H = out->height;
  asp = (float)out->pixel_aspect;
  // Circle mode divides by the aspect; zero, negative and NaN become 1.
  if (!(asp > 0)) asp = 1;
  if (check_abort()) return;
  s = out->scale_720;
  cx = (int)((double)W * limit_control(centre.x, -2, 3));
  cy = (int)((double)H * limit_control(centre.y, -2, 3));
  // Squares are taken in 64 bits so that large frames cannot overflow an int.
  D2 = (float)((long long)H * H) + (float)((long long)W * W);
  // Keeps the wave count independent of size: at s = 0.5 and doubled dimensions, 200 pixels give
  // the same phase as 100 at s = 1.
  F = s * (float)limit_control(frequency.value, 1, 100);
  A = (float)limit_control(amplitude.value, 0.01, 100) / s;
  O = (float)limit_control(offset.value, 0, 10);
  R = (float)limit_control(wave_reducer.value, 0.1, 1000);
  b = (float)(limit_control(shape.value, -100, 100) * 0.01);
  c = (float)(limit_control(freq_wobble.value, 0, 100) * 0.01);
  a = (float)(limit_control(amp_wobble.value, 0, 100) * 0.01);
  Ld = limit_control(light_dir.value, 0, 360) * kPi / 180;
  Le = limit_control(light_elevat.value, 0, 360) * kPi / 180;
  Dm = (float)(limit_control(dim.value, 0, 100) * 2.55);
  kc = limit_int(contrast.value, 1, 100);
  r = limit_int(pre_defocus.value, 0, 6);
  disp = (float)limit_control(displace.value, 0, 100);
  att = (float)limit_control(attenuate.value, 0, 100);
  lin = linear.value;
  mode_v = limit_int(mode.value - 1, 0, 2);
  render_v = limit_int(render.value - 1, 0, 1);
  wave_v = limit_int(wave.value - 1, 0, 3);
  Lx = (float)(std::cos(Ld) * Dm * std::cos(Le));
  Ly = (float)(std::sin(Ld) * Dm * std::cos(Le));
  Lz = (float)(std::sin(Le) * Dm);
  // Integer division: contrast 10 gives 153, 100 gives 15. The lower limit of 1 on kc rules out a
  // zero divisor.
  depth = (float)(1530 / kc);

  const size_t n = (size_t)W * H;
  float* fields[4];
  bool ok = true;
  for (auto& f : fields) {
    // Zeroed memory matters after an abort: shade_rows runs before the render pass checks for one
    // and may read height rows never written. The loop goes on after a failure so that each entry
    // is set and can be freed.
    f = (float*)std::calloc(n, sizeof(float));
    ok = ok && f;
  }
  if (ok) {
    height_f = fields[0];
    shade_f = fields[1];
    slope_x = fields[2];
    slope_y = fields[3];
    run_rows(this, &Wave::wave_height_rows, H);
    run_rows(this, &Wave::wave_render_rows, H);
  } else {
    pass_input_through(input[0], out, "Wave: not enough memory for the wave fields; the source is passed through.");
  }
  for (auto& f : fields) std::free(f);
  // The fields live for one frame only; clearing the members leaves no dangling pointers between
  // frames.
  height_f = shade_f = slope_x = slope_y = nullptr;
  out->copy_alpha_from(src);
}

// ---------------------------------------------------------------- overlay

void Wave::draw() {
  centre_handle.x = (float)centre.x;
  centre_handle.y = (float)centre.y;
  draw_crosshair(&centre_handle);
}

void Wave::mouse(int action, float x, float y) { centre_handle.mouse(action, x, y); }

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> wave_controls() {
  // Ranges repeat the limits in process_frame. The choice strings must follow the header's enums
  // in order, with list value 1 standing for enum 0.
  return {
      numeric<&WaveInfo::offset>("Offset", 0, 0, 10, 0.01, 0, 0),
      numeric<&WaveInfo::frequency>("Frequency", 8, 1, 100, 0.01, 0, 1),
      numeric<&WaveInfo::amplitude>("Amplitude", 0.3, 0.01, 100, 0.01, 0, 2),
      checkbox<&WaveInfo::linear>("Linear", true, 0, 3),
      numeric<&WaveInfo::displace>("Displace", 0.1, 0, 100, 0.01, 0, 4),
      numeric<&WaveInfo::pre_defocus>("Pre-Defocus", 1, 0, 6, 1, 0, 5),
      option<&WaveInfo::mode>("Mode: %s", "Circle,Vertical,Horizontal", 0, 1, 0),
      position<&WaveInfo::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -2, 3, 0.001, 1, 1),
      option<&WaveInfo::render>("Render: %s", "RGB Domain,Intensity", 0, 1, 3),
      option<&WaveInfo::wave>("Wave: %s", "Cosine,Rectangular,Triangular,Sinusoidal", 0, 1, 4)
          .on_change(run_rule<&Wave::update_wave_enables>),
      numeric<&WaveInfo::wave_reducer>("WaveReducer", 200, 0.1, 1000, 0.01, 1, 5),
      numeric<&WaveInfo::amp_wobble>("AmpWobble", 0, 0, 100, 0.01, 1, 6),
      numeric<&WaveInfo::shape>("Shape", 0, -100, 100, 0.01, 2, 5),
      numeric<&WaveInfo::freq_wobble>("FreqWobble", 0, 0, 100, 0.01, 2, 6),
      numeric<&WaveInfo::light_dir>("Light Dir", 30, 0, 360, 1, 2, 0),
      numeric<&WaveInfo::light_elevat>("Light Elevat", 30, 0, 360, 1, 2, 1),
      numeric<&WaveInfo::contrast>("Contrast", 10, 1, 100, 1, 2, 2),
      numeric<&WaveInfo::attenuate>("Attenuate", 1, 0, 100, 0.01, 2, 3),
      numeric<&WaveInfo::dim>("Dim", 100, 0, 100, 0.01, 2, 4),
      label("Wave", 4, 0),
  };
}

static void wave_bind(NodeQ7*, PluginQ7* effect) {
  Wave* e = static_cast<Wave*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
}

ZEPHRONS_EFFECT(Wave, WaveInfo, "20c1b1ea-9c56-4fce-8d13-d080a582575a", 1, wave_controls, wave_bind)
