/*
 * Supplies the float forms of the header's templates and owns the memory of the ramp they share. A
 * ramp comes from make_streak_ramp, is only read by draw_streak, and goes back through
 * free_streak_ramp once no worker is drawing with it.
 */
#include "diffraction_streaks.h"

#include <cstdlib>

float grating_intensity(float wavelength_nm, float angle_degrees, float slit_width_mm, float slit_spacing_mm,
                        int slits) {
  return grating_intensity_of<float>(wavelength_nm, angle_degrees, slit_width_mm, slit_spacing_mm, slits);
}

StreakRamp* make_streak_ramp(CLRQ7* colour, float slit_width, float slit_spacing, int slits, float max_angle_degrees,
                             int count, float strength) {
  // Testing count first keeps a negative value from turning into a huge size_t in the allocation
  // below.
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
  // Both blocks are linked by now, so free_streak_ramp can release them together if the fill
  // fails.
  if (!fill_streak_ramp<float>(colour, slit_width, slit_spacing, slits, max_angle_degrees, count, strength,
                               ramp->entries)) {
    free_streak_ramp(ramp);
    return nullptr;
  }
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
  // The view copies pointers, not pixels; if a plane is still null, nothing is drawn.
  const StreakPlanes<float> planes = {plane_r, plane_g, plane_b, plane_width, aspect};
  draw_streak_into<float>(planes, x, y, ramp, streaks, index, opposite, gain_r, gain_g, gain_b, base_angle_degrees,
                          scale, first_row, end_row);
}
