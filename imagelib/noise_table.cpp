/*
 * Fills one static table from a fixed seed, once, and keeps the generator's state from just after
 * the last draw.
 */
#include "noise_table.h"

#include <mutex>

namespace {

struct NoiseTable {
  float values[kNoiseTableSize];
  MinimalStandardRandom rng_after;
  int seed_after;
};

NoiseTable g_table;
std::once_flag g_once;

void fill_table() {
  int seed = -1;
  MinimalStandardRandom rng;
  for (int i = 0; i < kNoiseTableSize; ++i) g_table.values[i] = 2.0f * rng.uniform(&seed) - 1.0f;
  g_table.rng_after = rng;
  g_table.seed_after = seed;
}

}  // namespace

const float* shared_noise_table() {
  std::call_once(g_once, fill_table);
  return g_table.values;
}

void noise_table_generator(MinimalStandardRandom* rng, int* seed) {
  // Either accessor may be called first, since the saved state exists only after the fill.
  std::call_once(g_once, fill_table);
  if (rng) *rng = g_table.rng_after;
  if (seed) *seed = g_table.seed_after;
}
