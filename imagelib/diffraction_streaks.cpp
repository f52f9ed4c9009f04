#include "diffraction_streaks.h"

#include <cmath>
#include <cstdlib>

float grating_intensity(float wavelength_nm, float angle_degrees, float slit_width_mm, float slit_spacing_mm,
                        int slits) {
  const double k = 6.2831852 / (wavelength_nm * 1e-9);
  const double s = std::sin((float)(angle_degrees * 0.017453292222222222));
  double b = k * s * slit_width_mm * 0.001 / 2;
  if (b < 1e-35) b = 1e-35;
  const double g = k * slit_spacing_mm * 0.001 * s / 2;
  const double single = std::sin(b) / b;
  const double sg = std::sin(g);
  double den = sg * sg;
  if (den < 1e-35) den = 1e-35;
  const double sn = std::sin(slits * g);
  return (float)(single * single * (sn * sn) / den);
}

StreakRamp* make_streak_ramp(CLRQ7* colour, float slit_width, float slit_spacing, int slits, float max_angle_degrees,
                             int count, float strength) {
  if (!colour || count < 1) return nullptr;
  StreakRamp* ramp = (StreakRamp*)std::malloc(sizeof(StreakRamp));
  if (!ramp) return nullptr;
  ramp->entries = (StreakRampEntry*)std::malloc((size_t)count * sizeof(StreakRampEntry));
  if (!ramp->entries) {
    std::free(ramp);
    return nullptr;
  }
  ramp->count = count;
  ramp->slit_width = slit_width;
  ramp->slit_spacing = slit_spacing;
  ramp->slit_count = slits;
  ramp->ready = 1;
  if (!colour->set_colour_system(400, 700, nullptr)) {
    free_streak_ramp(ramp);
    return nullptr;
  }
  // One entry has no step to divide.
  const double step = count > 1 ? max_angle_degrees / (double)(count - 1) : 0.0;
  double spectrum[301];
  double norm = 1;
  for (int i = 0; i < count; ++i) {
    double angle = i * step;
    if (angle < 0.00001) angle = 0.00001;
    for (int j = 0; j <= 300; ++j)
      spectrum[j] = grating_intensity((float)(400 + j), (float)angle, slit_width, slit_spacing, slits);
    double rgb[3];
    colour->spectrum_to_rgb(spectrum, &rgb[0], &rgb[1], &rgb[2]);
    if (i == 0) {
      double m = rgb[0];
      if (rgb[1] > m) m = rgb[1];
      if (rgb[2] > m) m = rgb[2];
      norm = m > 0 ? 1 / m : 0;  // a dark first entry leaves the ramp black
    }
    float c[3];
    for (int ch = 0; ch < 3; ++ch) {
      double v = norm * rgb[ch];
      if (v < 0) v = 0;
      if (v > 1) v = 1;
      c[ch] = (float)(v * strength);
    }
    ramp->entries[i] = StreakRampEntry{c[0], c[1], c[2]};
  }
  colour->release_colour_system();
  return ramp;
}

void free_streak_ramp(StreakRamp* ramp) {
  if (!ramp) return;
  std::free(ramp->entries);
  std::free(ramp);
}

void DiffractionStreaks::draw_streak(int plane_width, int x, int y, const StreakRamp* ramp, const StreakDef* streaks,
                                     int index, int opposite, float gain_r, float gain_g, float gain_b,
                                     float base_angle_degrees, float scale, int first_row, int end_row) const {
  if (!ramp || ramp->count < 1 || !streaks || !plane_r || !plane_g || !plane_b) return;
  const StreakDef& streak = streaks[index];
  double direction = base_angle_degrees * 0.017453292222222222 + streak.angle;
  if (opposite) direction += 3.1415926;
  const double len = (streak.brightness + 1.0) * scale;
  const double a = aspect;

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

  const float kr = gain_r * 0.125f, kg = gain_g * 0.125f, kb = gain_b * 0.125f;
  int px = x, py = y;
  long decision = -D;
  long e = 0;
  for (int i = 0; i <= D; ++i) {
    const double o = D == 0 ? 0.0 : e / two_length;
    const double sx = std::abs(px - x), sy = std::abs(py - y);
    const double dist = a >= 1 ? std::sqrt(sx * sx + (a * sy) * (a * sy)) : std::sqrt((sx / a) * (sx / a) + sy * sy);
    double ramp_pos = scale * dist / lookup_len;
    if (ramp_pos > index_cap) ramp_pos = index_cap;
    int ri = (int)ramp_pos;
    if (ri > ramp->count - 1) ri = ramp->count - 1;
    if (ri < 0) ri = 0;
    const StreakRampEntry& c = ramp->entries[ri];
    float fr = c.r, fg = c.g, fb = c.b;
    if (i > fade) {
      const float t = (float)(i - fade) / (float)(D - fade);
      const float k = 1.0f - t * t * (3.0f - 2.0f * t);
      fr *= k;
      fg *= k;
      fb *= k;
    }
    const float ao = (float)std::fabs(o);
    if (py >= first_row && py < end_row && px >= 0 && px < plane_width) {
      const size_t at = (size_t)py * plane_width + px;
      const float w = 1.0f - ao;
      plane_r[at] += w * fr * kr;
      plane_g[at] += w * fg * kg;
      plane_b[at] += w * fb * kb;
    }
    if (ao > 0) {
      const int side = o < 0 ? -minor_step : minor_step;
      const int nx = x_major ? px : px + side;
      const int ny = x_major ? py + side : py;
      if (ny >= first_row && ny < end_row && nx >= 0 && nx < plane_width) {
        const size_t at = (size_t)ny * plane_width + nx;
        plane_r[at] += ao * fr * kr;
        plane_g[at] += ao * fg * kg;
        plane_b[at] += ao * fb * kb;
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
