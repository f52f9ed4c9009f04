/*
 * Holds the shared rules for a simulation's frame: its random table seed, its cap on births, and
 * the fallback when no particle system exists.
 */
#include "simulation.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "framework/plugin.h"
#include "framework/rgba_image.h"

int frame_table_seed(double seed, double time) {
  const double v = std::trunc(0.0 - (seed + time + 1.0) * 10.0);
  // The negated test also catches NaN, which would be undefined to cast to int. Seed 0 at time 4
  // gives -50.
  if (!(v > (double)INT32_MIN)) return INT32_MIN;
  if (!(v < (double)INT32_MAX)) return INT32_MAX;
  return (int)v;
}

int limit_births(long live, int wanted, bool* warned, const char* effect_name) {
  if (wanted <= 0) return wanted;
  // With 1999990 live and 50 wanted, room is 10, so 10 are born and the warning is given once.
  const long room = live < kParticleRecordLimit ? kParticleRecordLimit - live : 0;
  if (wanted <= room) return wanted;
  if (!*warned) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %ld particles live, the most it keeps; no more are born until some die.",
                  effect_name, kParticleRecordLimit);
    msgwarn(text);
    *warned = true;
  }
  return (int)room;
}

bool passed_through_without_system(bool has_system, const char* effect_name, RgbaImage* out, const ImageInput& a) {
  if (has_system) return false;
  char text[160];
  std::snprintf(text, sizeof text, "%s: no particle system (out of memory); the input is passed through.",
                effect_name);
  pass_input_through(a, out, text);
  return true;
}
