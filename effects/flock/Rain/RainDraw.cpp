// The drawing of Rain's drops: streak ends, fade, condensation, the light
// cone and its glisten, and the two-pixel streak itself.
#include <cmath>

#include "Rain.h"

namespace {

const int kProfile0[] = {80, 255, 80};
const int kProfile1[] = {20, 50, 180, 255, 100, 40};
const int kProfile2[] = {70, 190, 255, 100};
const int kProfile3[] = {120, 255};
const int kProfile4[] = {70, 140, 255};
// A table here and its entry in kProfileLengths must change together, because rain_draw_streak
// indexes the profile by that length alone.
const int* const kProfiles[5] = {kProfile0, kProfile1, kProfile2, kProfile3, kProfile4};
const int kProfileLengths[5] = {3, 6, 4, 2, 3};

inline long long clamp15(long long v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

// trunc toward zero; values beyond +-2^30 and NaN become -2^30.
inline int safe_trunc(double v) { return whole_or_far(v); }

// Moves the pixel toward the colour by v parts in 32767, and its alpha toward 32767 by the same
// share. With p.r 10000, r 30000 and v 16384, red becomes 20000.
inline void blend(RgbaPixel& p, long long r, long long g, long long b, long long v) {
  const long long keep = 32767 - v;
  p.r = (uint16_t)clamp15((p.r * keep + r * v) / 32767);
  p.g = (uint16_t)clamp15((p.g * keep + g * v) / 32767);
  p.b = (uint16_t)clamp15((p.b * keep + b * v) / 32767);
  p.a = (uint16_t)clamp15((p.a * keep + 32767 * v) / 32767);
}

}  // namespace

void rain_draw_streak(RgbaImage* image, int tail_x, int tail_y, int head_x, int head_y, int r, int g, int b,
                      int intensity, int glisten, const int* profile, int profile_length, int first_row,
                      int last_row) {
  const long long dx = (long long)head_x - tail_x, dy = (long long)head_y - tail_y;
  const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const long long major = adx > ady ? adx : ady, minor = adx > ady ? ady : adx;
  if (major == 0) return;  // a streak whose head is its tail has no length
  if (major > 1000000) return;  // a runaway drop: nothing of it can be in the frame
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const bool steep = ady > adx;
  // Turns f into the distance of the ideal line from the drawn pixel, measured across the streak.
  // It never exceeds half a pixel, so the neighbour never gets more than half the weight.
  const double q = 1.0 / (2.0 * std::sqrt((double)(dx * dx + dy * dy)));
  const double ramp = 32767.0 / (double)major;
  const int W = image->width;
  const int fr = first_row > 0 ? first_row : 0;
  const int lr = last_row < image->height - 1 ? last_row : image->height - 1;
  auto inside = [&](long long px, long long py) { return px >= 0 && px < W && py >= fr && py <= lr; };
  // The error e decides when to step sideways, and f stays equal to e + major. From (0,0) to
  // (4,1), f is 0, 2, 4 and then -4 after the step in y, so the neighbour changes from the row
  // above to the row below.
  long long x = tail_x, y = tail_y, e = -major, f = 0;
  for (long long i = 0; i <= major; ++i) {
    long long cr = r, cg = g, cb = b, ca = intensity;
    // The profile covers the last profile_length pixels, with its final entry on the head. A
    // shorter streak uses just the end of the table: with major 2 and six entries it starts at
    // index 3.
    if (profile && i > major - profile_length) {
      // A profile value of 255 at glisten 32767 adds 32640 to colour and opacity, hence the clamps
      // that follow.
      const long long glow = (long long)profile[i - (major - profile_length) - 1] * glisten * 128 / 32767;
      cr = clamp15(cr + glow);
      cg = clamp15(cg + glow);
      cb = clamp15(cb + glow);
      ca = clamp15(ca + glow);
    }
    // Opacity rises linearly from 0 at the tail to ca at the head: with ca 20000 and major 4,
    // pixel 2 gets 10000.
    const long long w = (long long)((double)ca * (double)i * ramp) / 32767;
    if (inside(x, y)) {
      const double d = (double)f * q;
      long long k;
      int side;
      if (d < 0) {
        k = (long long)(-32767.0 * d);
        side = -1;
      } else {
        k = (long long)(32767.0 * d);
        side = 1;
      }
      const long long wn = k * w / 32767, wm = (32767 - k) * w / 32767;
      const long long nx = steep ? x + side * sx : x, ny = steep ? y : y + side * sy;
      // The neighbour needs its own test, as it can fall outside the frame or the band when the
      // main pixel does not.
      if (inside(nx, ny)) blend(image->at((int)nx, (int)ny), cr, cg, cb, wn);
      blend(image->at((int)x, (int)y), cr, cg, cb, wm);
    }
    e += 2 * minor;
    f += 2 * minor;
    if (e > 0) {
      if (steep)
        x += sx;
      else
        y += sy;
      e -= 2 * major;
      f -= 2 * major;
    }
    if (steep)
      y += sy;
    else
      x += sx;
  }
}

void Rain::draw_rows(int first_row, int last_row) {
  particle_band_loop(&system->pool, first_row, last_row,
                     [&](RainRecord* r, int fr, int lr) { draw_particle(*r, fr, lr); });
}

void Rain::draw_particle(const RainRecord& p, int first_row, int last_row) {
  const RainParameters& s = system->params;
  const double k = streak_scale.value * 0.01;
  // The tail lies k times the last step behind the head. With x 110, prev_x 100 and a streak scale
  // of 250, it lands on 85.
  const int tx = safe_trunc(p.x - k * (p.x - p.prev_x) + 0.5), ty = safe_trunc(p.y - k * (p.y - p.prev_y) + 0.5);
  const int hx = safe_trunc(p.x + 0.5), hy = safe_trunc(p.y + 0.5);
  if ((ty > hy ? ty : hy) < first_row || (ty < hy ? ty : hy) > last_row) return;
  int R = safe_trunc(p.r), G = safe_trunc(p.g), B = safe_trunc(p.b);
  // The weights add up to 16, so a grey drop keeps its own value. This is taken before the light
  // changes the colour, so the light does not alter the fade.
  const long long L = ((long long)3 * B + 8LL * G + 5LL * R) >> 4;
  double u;
  if (s.fade == kRainFadeColourDensity)
    u = (double)L * (p.extinction - p.age) / p.extinction;
  else if (s.fade == kRainFadeColour)
    u = (double)L;
  else
    u = (p.extinction - p.age) * p.intensity / p.extinction;
  // An age past extinction makes u negative, and the clamp turns that into an invisible drop.
  u = (double)clamp15(safe_trunc(u));
  int span = p.lifetime < p.extinction ? p.lifetime : p.extinction;
  if (span < 1) span = 1;
  // The opacity follows a quarter sine and is full once t reaches 1. With condensation 0.25 a drop
  // starts at about 38 percent and is full after three quarters of its span.
  double t = s.condensation + p.age / span;
  if (t > 1) t = 1;
  long long A = safe_trunc(std::sin(t * 1.57078) * u);
  int glisten = 0;
  if (light_intensity.value > 0 && light_on.value) {
    const double W = width, H = height;
    const double sx = W * light.x, sy = H * light.y;
    double dx = W * light_target.x - sx, dy = H * light_target.y - sy;
    const double dl = std::sqrt(dx * dx + dy * dy);
    // A light lying on its target has no direction; skipping the division leaves a near-zero
    // vector instead of a NaN.
    if (dl > 0.0001) {
      dx /= dl;
      dy /= dl;
    }
    double px = p.x - sx, py = p.y - sy;
    const double pl = std::sqrt(px * px + py * py);
    if (pl > 0.0001) {
      px /= pl;
      py /= pl;
    }
    double c = px * dx + py * dy;
    double N;
    if (c > 0) {
      if (c > 1) c = 1;  // rounding past 1 has no angle
      // Half the spread in radians, since the cone opens to both sides of its axis: 90 degrees
      // gives 0.785.
      const double h = light_spread.value * 0.008726646261111111;
      const double Q = smoothstep(std::acos(c), 0.7 * h, h);
      // N can exceed 1: on the axis, intensity 50 and minimum 60 give 1.1. The clamps in the final
      // call keep the results in range.
      N = (1 - Q) * light_intensity.value * 0.01 + min_bright.value * 0.01;
      // A higher glisten_tight narrows the highlight: at c 0.9 a power of 30 leaves about 4
      // percent.
      glisten = safe_trunc(std::pow(c, glisten_tight.value) * N * 32767);
    } else {
      N = min_bright.value * 0.01;
    }
    A = safe_trunc((double)A * N);
    R = safe_trunc((double)safe_trunc((double)R + s.light[0]) * N);
    G = safe_trunc((double)safe_trunc((double)G + s.light[1]) * N);
    B = safe_trunc((double)safe_trunc((double)B + s.light[2]) * N);
  }
  if (glisten < 0) glisten = 0;  // no glow from a runaway power
  // The mask keeps the lookup within 256 entries; the slot it yields must be 0 to 4.
  const int slot = glisten_index[p.profile & 255];
  rain_draw_streak(output.image, tx, ty, hx, hy, (int)clamp15(R), (int)clamp15(G), (int)clamp15(B), (int)clamp15(A),
                   glisten, kProfiles[slot], kProfileLengths[slot], first_row, last_row);
}
