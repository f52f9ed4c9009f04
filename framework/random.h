// Random generators. Each generator is a small object; every plug-in has
// one default instance of each behind the free functions, and an effect
// that needs its own stream can own one.
#pragma once

// 15-bit linear congruential generator: 0..32767.
int rand15(int* state);

// Park-Miller minimal standard with a 32-entry shuffle table.
class MinimalStandardRandom {
 public:
  // 0 < result <= 0.99999988.
  float uniform(int* seed);
  // 1 .. 2^31 - 2.
  int int31(int* seed);

 private:
  void reseed(int* seed);
  int table_[32] = {0};
  int iy_ = 0;
};

// Three linear congruential generators with a 97-entry shuffle table.
class TripleLcgRandom {
 public:
  float uniform(int* seed);

 private:
  int ix1_ = 0, ix2_ = 0, ix3_ = 0;
  float table_[98] = {0};
  bool initialised_ = false;
};

// Polar Box-Muller over a TripleLcgRandom, keeping one cached deviate.
class GaussRandom {
 public:
  explicit GaussRandom(TripleLcgRandom* source) : source_(source) {}
  float next(int* seed);

 private:
  TripleLcgRandom* source_;
  float cached_ = 0;
  bool valid_ = false;
};

// The plug-in's default generators. random_uniform and random_int31 keep
// separate tables.
float random_uniform(int* seed);
int random_int31(int* seed);
float random_uniform3(int* seed);
float random_gauss(int* seed);
// 2 random_uniform(state) - 1: -1 <= result < 1, one draw of that stream.
float rand_signed(int* state);

// Resets the default generators to their state at load (for tests).
void reset_default_random();
