// Diffraction streaks: a colour ramp from the Fraunhofer multi-slit pattern
// over the visible spectrum, and anti-aliased streaks drawn from bright
// pixels into three float planes with that ramp.
//
// The operations are templates over the scalar of the planes and ramp
// entries; the float forms below are the library's, and an effect that
// accumulates in double precision instantiates the same steps with double.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "colour_science.h"

struct StreakRampEntry {
  float r, g, b;
};

struct StreakRamp {
  int count;
  StreakRampEntry* entries;
  float slit_width;    // mm
  float slit_spacing;  // mm
  int slit_count;
  int ready;
};

// One streak of an effect's list: its angle offset (radians) and brightness;
// its length is (brightness + 1) x the ramp scale.
template <class T>
struct StreakDefOf {
  T angle;
  T brightness;
};
using StreakDef = StreakDefOf<float>;

// (sin b / b)^2 sin^2(slits g) / max(sin^2 g, 1e-35) with the single-slit
// phase b (at least 1e-35) and the grating phase g.
float grating_intensity(float wavelength_nm, float angle_degrees, float slit_width_mm, float slit_spacing_mm,
                        int slits);

// `count` entries for angles 0..max_angle_degrees (at least 0.00001),
// normalised by entry 0's largest channel, clamped to 0..1 and times
// `strength`. Sets `colour` to 400..700 nm with the default primaries and
// releases it again; null when that fails (e.g. `colour` already holds a
// system), for count < 1 or out of memory. Host thread only.
StreakRamp* make_streak_ramp(CLRQ7* colour, float slit_width, float slit_spacing, int slits, float max_angle_degrees,
                             int count, float strength);
void free_streak_ramp(StreakRamp* ramp);

// The three target planes (plane_width wide, row-major) and the pixel
// aspect; the effect sets them before its row workers draw.
class DiffractionStreaks {
 public:
  // Adds streak `index` of `streaks` from pixel (x, y) into the planes,
  // writing only columns 0..plane_width-1 and rows first_row..end_row-1;
  // `opposite` draws the arm pointing the other way. The gains are the
  // bright pixel's 15-bit red, green and blue. Safe to run from several
  // row workers on their own bands.
  void draw_streak(int plane_width, int x, int y, const StreakRamp* ramp, const StreakDef* streaks, int index,
                   int opposite, float gain_r, float gain_g, float gain_b, float base_angle_degrees, float scale,
                   int first_row, int end_row) const;

  float* plane_r = nullptr;
  float* plane_g = nullptr;
  float* plane_b = nullptr;
  double aspect = 1.0;
};

// ---------------------------------------------------------------- templates

// grating_intensity with the angle's sine and the result in T.
template <class T>
T grating_intensity_of(T wavelength_nm, T angle_degrees, T slit_width_mm, T slit_spacing_mm, int slits) {
  const double k = 6.2831852 / (wavelength_nm * 1e-9);
  const double s = std::sin((T)(angle_degrees * 0.017453292222222222));
  double b = k * s * slit_width_mm * 0.001 / 2;
  if (b < 1e-35) b = 1e-35;
  const double g = k * slit_spacing_mm * 0.001 * s / 2;
  const double single = std::sin(b) / b;
  const double sg = std::sin(g);
  double den = sg * sg;
  if (den < 1e-35) den = 1e-35;
  const double sn = std::sin(slits * g);
  return (T)(single * single * (sn * sn) / den);
}

// The colours of make_streak_ramp into entries[0..count-1] (members r, g, b
// of type T). False, with nothing written, when `colour` cannot be set up;
// it is released again afterwards.
template <class T, class Entry>
bool fill_streak_ramp(CLRQ7* colour, T slit_width, T slit_spacing, int slits, T max_angle_degrees, int count,
                      T strength, Entry* entries) {
  if (!colour || count < 1 || !entries) return false;
  if (!colour->set_colour_system(400, 700, nullptr)) return false;
  // One entry has no step to divide.
  const double step = count > 1 ? max_angle_degrees / (double)(count - 1) : 0.0;
  double spectrum[301];
  double norm = 1;
  for (int i = 0; i < count; ++i) {
    double angle = i * step;
    if (angle < 0.00001) angle = 0.00001;
    for (int j = 0; j <= 300; ++j)
      spectrum[j] = grating_intensity_of<T>((T)(400 + j), (T)angle, slit_width, slit_spacing, slits);
    double rgb[3];
    colour->spectrum_to_rgb(spectrum, &rgb[0], &rgb[1], &rgb[2]);
    if (i == 0) {
      double m = rgb[0];
      if (rgb[1] > m) m = rgb[1];
      if (rgb[2] > m) m = rgb[2];
      norm = m > 0 ? 1 / m : 0;  // a dark first entry leaves the ramp black
    }
    T c[3];
    for (int ch = 0; ch < 3; ++ch) {
      double v = norm * rgb[ch];
      if (v < 0) v = 0;
      if (v > 1) v = 1;
      c[ch] = (T)(v * strength);
    }
    entries[i].r = c[0];
    entries[i].g = c[1];
    entries[i].b = c[2];
  }
  colour->release_colour_system();
  return true;
}

// The three planes a streak is added into (plane_width wide, row-major).
template <class T>
struct StreakPlanes {
  T* r;
  T* g;
  T* b;
  int width;
  double aspect;
};

// DiffractionStreaks::draw_streak over planes of T. The ramp has `count`
// and `entries[i].r, .g, .b`; the streak list has `angle` and `brightness`.
// Steps whose writes would all fall outside first_row..end_row-1 are
// stepped over without being drawn, so a band costs only its own rows.
template <class T, class Ramp, class Def>
void draw_streak_into(const StreakPlanes<T>& planes, int x, int y, const Ramp* ramp, const Def* streaks, int index,
                      int opposite, T gain_r, T gain_g, T gain_b, T base_angle_degrees, T scale, int first_row,
                      int end_row) {
  if (!ramp || ramp->count < 1 || !streaks || !planes.r || !planes.g || !planes.b) return;
  if (end_row <= first_row) return;
  const Def& streak = streaks[index];
  double direction = base_angle_degrees * 0.017453292222222222 + streak.angle;
  if (opposite) direction += 3.1415926;
  const double len = (streak.brightness + 1.0) * scale;
  const double a = planes.aspect;
  // Beyond this the end point leaves the int range; no caller comes near.
  if (!(std::fabs(len) < 1e9) || !(a > 0) || !std::isfinite(direction)) return;
  const int plane_width = planes.width;

  const int dx = (int)(x + len * std::cos(direction)) - x;
  const int dy = (int)(y + len * std::sin(direction) / a) - y;
  const int adx = std::abs(dx), ady = std::abs(dy);
  const bool x_major = adx >= ady;
  const int D = x_major ? adx : ady;
  const int minor = x_major ? ady : adx;
  const int major_step = (x_major ? dx : dy) < 0 ? -1 : 1;
  const int minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;

  int fade = (int)(D - 0.15 * D);
  if (fade >= D) fade = D + 2;
  const double lookup_len = len < 0.00001 ? 1.0 : len;
  const double two_length = 2 * std::sqrt((double)dx * dx + (double)dy * dy);
  const double index_cap = scale - 1.0;

  // Steps i_lo..i_hi are the ones that can write inside the band: the row of
  // step i is y + i (rows major) or y + k(i) with k(i) = floor((2 minor i +
  // D - 1) / 2D) minor steps taken so far (columns major, where the shared
  // neighbour lies one row off).
  int64_t i_lo = 0, i_hi = D;
  if (D > 0) {
    if (!x_major) {
      const int64_t lo = major_step > 0 ? first_row - y : y - (end_row - 1);
      const int64_t hi = major_step > 0 ? end_row - 1 - y : y - first_row;
      if (lo > i_lo) i_lo = lo;
      if (hi < i_hi) i_hi = hi;
    } else {
      int64_t k_lo = minor_step > 0 ? first_row - 1 - y : y - end_row;
      int64_t k_hi = minor_step > 0 ? end_row - y : y - first_row + 1;
      if (k_lo < 0) k_lo = 0;
      if (k_hi > minor) k_hi = minor;
      if (k_lo > k_hi) return;
      // With minor 0 the streak keeps one row: k_lo = k_hi = 0 passed above.
      if (minor > 0) {
        const int64_t twice_d = 2 * (int64_t)D, twice_q = 2 * (int64_t)minor;
        if (k_lo > 0) i_lo = (twice_d * k_lo - D + 1 + twice_q - 1) / twice_q;
        if (k_hi < minor) i_hi = (twice_d * (k_hi + 1) - D) / twice_q;
      }
    }
  } else if (y + 1 < first_row || y - 1 >= end_row) {
    return;
  }
  if (i_lo > i_hi) return;

  const T kr = gain_r * (T)0.125, kg = gain_g * (T)0.125, kb = gain_b * (T)0.125;
  const int64_t taken = D > 0 ? (2 * (int64_t)minor * i_lo + D - 1) / (2 * (int64_t)D) : 0;
  int px = x_major ? x + (int)i_lo * major_step : x + (int)taken * minor_step;
  int py = x_major ? y + (int)taken * minor_step : y + (int)i_lo * major_step;
  int64_t e = 2 * (int64_t)minor * i_lo - 2 * (int64_t)D * taken;
  int64_t decision = e - D;
  for (int i = (int)i_lo; i <= (int)i_hi; ++i) {
    const double o = D == 0 ? 0.0 : e / two_length;
    const double sx = std::abs(px - x), sy = std::abs(py - y);
    const double dist = a >= 1 ? std::sqrt(sx * sx + (a * sy) * (a * sy)) : std::sqrt((sx / a) * (sx / a) + sy * sy);
    double ramp_pos = scale * dist / lookup_len;
    if (ramp_pos > index_cap) ramp_pos = index_cap;
    const int ri = ramp_pos > 0 ? (ramp_pos < ramp->count ? (int)ramp_pos : ramp->count - 1) : 0;
    const auto& c = ramp->entries[ri];
    T fr = c.r, fg = c.g, fb = c.b;
    if (i > fade) {
      const T t = (T)(i - fade) / (T)(D - fade);
      const T k = (T)1 - t * t * ((T)3 - (T)2 * t);
      fr *= k;
      fg *= k;
      fb *= k;
    }
    const T ao = (T)std::fabs(o);
    if (py >= first_row && py < end_row && px >= 0 && px < plane_width) {
      const size_t at = (size_t)py * plane_width + px;
      const T w = (T)1 - ao;
      planes.r[at] += w * fr * kr;
      planes.g[at] += w * fg * kg;
      planes.b[at] += w * fb * kb;
    }
    if (ao > 0) {
      const int side = o < 0 ? -minor_step : minor_step;
      const int nx = x_major ? px : px + side;
      const int ny = x_major ? py + side : py;
      if (ny >= first_row && ny < end_row && nx >= 0 && nx < plane_width) {
        const size_t at = (size_t)ny * plane_width + nx;
        planes.r[at] += ao * fr * kr;
        planes.g[at] += ao * fg * kg;
        planes.b[at] += ao * fb * kb;
      }
    }
    decision += 2 * minor;
    e += 2 * minor;
    if (x_major)
      px += major_step;
    else
      py += major_step;
    if (decision >= 1) {
      if (x_major)
        py += minor_step;
      else
        px += minor_step;
      decision -= 2L * D;
      e -= 2L * D;
    }
  }
}
