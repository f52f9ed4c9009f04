// Diffraction streaks: a colour ramp from the Fraunhofer multi-slit pattern
// over the visible spectrum, and anti-aliased streaks drawn from bright
// pixels into three float planes with that ramp.
#pragma once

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
struct StreakDef {
  float angle;
  float brightness;
};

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
