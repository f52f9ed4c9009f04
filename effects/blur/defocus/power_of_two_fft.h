// In-place power-of-two FFT, sizes 2..8192, split radix without a
// reordering pass: forward transforms leave the spectrum in their own
// frequency order (see fft_frequency_order), inverse transforms take that
// order back and return natural order. Forward uses e^(+2 pi i jk/N), the
// inverse e^(-2 pi i jk/N); neither scales.
//
// Complex arrays: N values, real part then imaginary part.
// Real arrays: N floats read as pairs, slot 2m = sample m and slot 2m+1 =
// sample m + N/2. The real forward transform leaves X_0 in slot 0, X_(N/2)
// in slot 1 and one complex value per pair 1..N/2-1.
#pragma once

#include <cstdint>

// Twiddles of size N: entry k-1 = (cos 2 pi k/N, sin 2 pi k/N), for k up to
// N/4 - 1 (N <= 512) or N/8 - 1 (N >= 1024). Computed at compile time.
template <class T, int N>
struct FftTwiddleTable {
  static constexpr int kCount = N >= 1024 ? N / 8 - 1 : N / 4 - 1;
  T value[kCount][2];
};

#define ZEPHRONS_FFT_TABLE_SIZES(X) X(32) X(64) X(128) X(256) X(512) X(1024) X(2048) X(4096) X(8192)
#define ZEPHRONS_FFT_SIZES(X) X(2) X(4) X(8) X(16) ZEPHRONS_FFT_TABLE_SIZES(X)

#define ZEPHRONS_FFT_DECLARE_TABLES(N)                    \
  extern const FftTwiddleTable<float, N> FFT_TWIDDLE_##N; \
  extern const FftTwiddleTable<double, N> FFT_TWIDDLE_DOUBLE_##N;
ZEPHRONS_FFT_TABLE_SIZES(ZEPHRONS_FFT_DECLARE_TABLES)
#undef ZEPHRONS_FFT_DECLARE_TABLES

// Per-size members.
#define ZEPHRONS_FFT_DECLARE_MEMBERS(N)                    \
  void real_fft_forward_##N(float* a);                     \
  void real_fft_inverse_##N(float* a);                     \
  void real_fft_scale_##N(float* a);                       \
  void real_fft_multiply_##N(float* a, const float* b);    \
  void complex_fft_forward_##N(float* a);                  \
  void complex_fft_inverse_##N(float* a);                  \
  void complex_fft_scale_##N(float* a);                    \
  void complex_fft_multiply_##N(float* a, const float* b); \
  void complex_fft_forward_double_##N(double* a);          \
  void complex_fft_inverse_double_##N(double* a);          \
  void complex_fft_scale_double_##N(double* a);            \
  void complex_fft_multiply_double_##N(double* a, const double* b);
ZEPHRONS_FFT_SIZES(ZEPHRONS_FFT_DECLARE_MEMBERS)
#undef ZEPHRONS_FFT_DECLARE_MEMBERS

// By-size selectors: any n other than the thirteen sizes does nothing.
void real_fft_forward(float* a, int n);
void real_fft_inverse(float* a, int n);
void real_fft_scale(float* a, int n);
void real_fft_multiply(float* a, const float* b, int n);
void complex_fft_forward(float* a, int n);
void complex_fft_inverse(float* a, int n);
void complex_fft_scale(float* a, int n);
void complex_fft_multiply(float* a, const float* b, int n);
void complex_fft_forward_double(double* a, int n);
void complex_fft_inverse_double(double* a, int n);
void complex_fft_scale_double(double* a, int n);
void complex_fft_multiply_double(double* a, const double* b, int n);

// table[s] = the frequency the complex forward transform of size n leaves
// in slot s.
void fft_frequency_order(uint32_t* table, int n);
// Writes offset + step * order(n), before the wrap modulo n.
void fft_frequency_order_fill(uint32_t* table, int n, int step, int offset);

// Many lines of a row-major grid of complex floats (gw x gh, real then
// imaginary part) at once, with the arithmetic of complex_fft_forward /
// complex_fft_inverse on every line; vector code chosen at run time. Each
// does whole blocks of lines from `first` on and returns the first line it
// left for the caller (first itself when it did none).
// Rows first..last; with `multiply`, every value is first multiplied (as
// complex_fft_multiply does) by the same value of that grid.
int fft_grid_rows(float* grid, int gw, int first, int last, bool inverse, const float* multiply);
// Columns first..last.
int fft_grid_columns(float* grid, int gw, int gh, int first, int last, bool inverse);
