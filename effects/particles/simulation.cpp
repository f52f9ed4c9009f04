/*
 * Trims a requested number of births to the room left under kParticleRecordLimit, warning once for
 * as long as the caller's flag stays set.
 */
#include "simulation.h"

#include <cstdio>

int limit_births(long live, int wanted, bool* warned, const char* effect_name) {
  if (wanted <= 0) return wanted;
  // At or past the limit room is 0, never negative.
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
