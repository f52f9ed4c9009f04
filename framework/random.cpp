/*
 * Produces pseudo-random numbers from small integer generators whose state lies partly in the
 * caller's seed variable and partly in the generator object. Both must be kept together to repeat
 * a sequence. A negative seed restarts the table-based generators, which then store a positive
 * value in it. The free functions at the end share one heap-held set of generators without a lock.
 */
#include "random.h"

#include <climits>
#include <cmath>

int rand15(int* state) {
  // Unsigned arithmetic wraps modulo 2^32 without undefined overflow. State 1 becomes 2745024,
  // whose bits 16 to 30 give 41.
  unsigned s = (unsigned)*state * 214013u + 2531011u;
  *state = (int)s;
  return (int)((s >> 16) & 32767u);
}

namespace {

constexpr int kModulus = 2147483647;

inline int minstd_step(int s) {
  // Computes 16807 * s modulo 2^31 - 1 without leaving 32 bits, using 2147483647 = 127773 * 16807
  // + 2836. For s = 127773, k is 1 and the difference -2836 wraps to 2147480811.
  int k = s / 127773;
  s = 16807 * (s - k * 127773) - 2836 * k;
  if (s < 0) s += kModulus;
  return s;
}

}  // namespace

void MinimalStandardRandom::reseed(int* seed) {
  // The lowest int has no negation: it reseeds as every other seed whose
  // negation is below 1 does.
  int s = *seed == INT_MIN ? 1 : -*seed;
  if (s < 1) s = 1;
  // The first eight steps only warm the generator up; the last 32 fill the table from the top
  // down.
  for (int j = 39; j >= 0; --j) {
    s = minstd_step(s);
    if (j < 32) table_[j] = s;
  }
  iy_ = table_[0];
  *seed = s;
}

float MinimalStandardRandom::uniform(int* seed) {
  if (*seed <= 0 || iy_ == 0) reseed(seed);
  int s = minstd_step(*seed);
  // The previous output picks the slot: iy_ lies below 2^31, so dividing by 2^26 gives 0..31.
  int j = iy_ / (1 << 26);
  iy_ = table_[j];
  table_[j] = s;
  *seed = s;
  float r = (float)iy_ * (1.0f / 2147483648.0f);
  // Values of iy_ near 2^31 round up to 1.0 as floats; the cap keeps the result below 1.
  const float cap = 1.0f - 1.2e-7f;
  return r > cap ? cap : r;
}

int MinimalStandardRandom::int31(int* seed) {
  if (*seed <= 0 || iy_ == 0) reseed(seed);
  int s = minstd_step(*seed);
  int j = iy_ / (1 << 26);
  iy_ = table_[j];
  table_[j] = s;
  *seed = s;
  return iy_;
}

namespace {
constexpr int M1 = 259200, IA1 = 7141, IC1 = 54773;
constexpr int M2 = 134456, IA2 = 8121, IC2 = 28411;
constexpr int M3 = 243000, IA3 = 4561, IC3 = 51349;
constexpr float RM1 = 1.0f / M1, RM2 = 1.0f / M2;
}  // namespace

float TripleLcgRandom::uniform(int* seed) {
  if (*seed < 0 || !initialised_) {
    initialised_ = true;
    // In 64 bits: a seed near the lowest int would overflow the difference.
    ix1_ = (int)(((long long)IC1 - *seed) % M1);
    ix1_ = (IA1 * ix1_ + IC1) % M1;
    ix2_ = ix1_ % M2;
    ix1_ = (IA1 * ix1_ + IC1) % M1;
    ix3_ = ix1_ % M3;
    for (int j = 1; j <= 97; ++j) {
      ix1_ = (IA1 * ix1_ + IC1) % M1;
      ix2_ = (IA2 * ix2_ + IC2) % M2;
      // The second generator supplies the fine digits below the steps of the first.
      table_[j] = ((float)ix1_ + (float)ix2_ * RM2) * RM1;
    }
    *seed = 1;
  }
  ix1_ = (IA1 * ix1_ + IC1) % M1;
  ix2_ = (IA2 * ix2_ + IC2) % M2;
  ix3_ = (IA3 * ix3_ + IC3) % M3;
  // Maps 0..242999 onto 1..97, leaving entry 0 unused: 121500 gives 49.
  int j = 1 + (97 * ix3_) / M3;
  if (j > 97 || j < 1) j = 1;
  float r = table_[j];
  table_[j] = ((float)ix1_ + (float)ix2_ * RM2) * RM1;
  return r;
}

float GaussRandom::next(int* seed) {
  if (valid_) {
    valid_ = false;
    return cached_;
  }
  float a, b, r;
  // Draws pairs until one falls inside the unit circle; r = 0 is rejected because the logarithm
  // and the division need a positive r.
  do {
    a = 2.0f * source_->uniform(seed) - 1.0f;
    b = 2.0f * source_->uniform(seed) - 1.0f;
    r = a * a + b * b;
  } while (!(r > 0.0f && r < 1.0f));
  long double f = std::sqrt(-2.0L * std::log((long double)r) / (long double)r);
  // One accepted pair yields two deviates, so the next call returns this one without drawing or
  // looking at its seed.
  cached_ = (float)(a * f);
  valid_ = true;
  return (float)(b * f);
}

namespace {
struct Defaults {
  MinimalStandardRandom uniform;
  MinimalStandardRandom int31;
  TripleLcgRandom lcg3;
  // Gauss draws from lcg3 itself, so random_gauss and random_uniform3 advance the same stream.
  GaussRandom gauss{&lcg3};
};
Defaults* g_defaults = new Defaults;
}  // namespace

float random_uniform(int* seed) { return g_defaults->uniform.uniform(seed); }
int random_int31(int* seed) { return g_defaults->int31.int31(seed); }
float rand_signed(int* state) { return 2.0f * random_uniform(state) - 1.0f; }
float random_uniform3(int* seed) { return g_defaults->lcg3.uniform(seed); }
float random_gauss(int* seed) { return g_defaults->gauss.next(seed); }

void reset_default_random() {
  delete g_defaults;
  g_defaults = new Defaults;
}
