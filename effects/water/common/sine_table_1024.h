// The wave profile table the pool and rain effects read: t[i] = 0.5
// sin(i 2 pi / 1024), the step a single-precision constant.
#pragma once

#include <cmath>
#include <cstdlib>

constexpr int kSineTableSize = 1024;

inline void fill_sine_table_1024(float* t) {
  const float step = 0.0061359233f;
  for (int i = 0; i < kSineTableSize; ++i) t[i] = (float)(0.5 * std::sin((double)((float)i * step)));
}

// A new table (free with std::free), or null when memory runs out.
inline float* make_sine_table_1024() {
  float* t = (float*)std::malloc(kSineTableSize * sizeof(float));
  if (t) fill_sine_table_1024(t);
  return t;
}

// The one table every effect reads, made on first use.
inline const float* shared_sine_table_1024() {
  struct Table {
    float t[kSineTableSize];
    Table() { fill_sine_table_1024(t); }
  };
  static const Table table;
  return table.t;
}
