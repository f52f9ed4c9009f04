/*
 * Transforms real and complex data in place for power-of-two lengths from 2 to 8192. The length is
 * a template parameter, so the recursion and the twiddle tables are settled at compile time, and
 * the run-time entry points merely switch on n. Spectra stay in the order the recursion leaves
 * them, which suits a convolution: forward, multiply by a spectrum in the same order, inverse. The
 * inverses do not scale, so the scale step has to be applied once, to either factor. The grid
 * functions pass batches of rows or columns to SSE2 or AVX2 code, chosen at run time.
 */
#include "power_of_two_fft.h"

#include <cstdlib>

#include "effects/blur/vector_level.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FFT_LINES_X86 1
#endif

namespace {

// ---------------------------------------------------------------- twiddles

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Series for 0 <= x <= pi/2, in extended precision.
constexpr long double series_sin(long double x) {
  // Each term comes from the previous one, so no factorial is computed: k = 1 turns x into -x^3/6.
  // The terms shrink so fast for x up to pi/2 that the 23 steps reach the limit of long double.
  long double term = x, sum = x;
  for (int k = 1; k < 24; ++k) {
    term *= -x * x / (long double)((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}
constexpr long double series_cos(long double x) {
  // As in series_sin, but starting from 1: k = 1 gives -x^2/2.
  long double term = 1, sum = 1;
  for (int k = 1; k < 24; ++k) {
    term *= -x * x / (long double)((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

// Entry k - 1 holds the cosine and sine of 2 pi k / N; k = 0 is plain 1 and is not stored. For N =
// 16, entry 1 is the angle pi/4 with both parts 0.7071. Angles are worked out in long double and
// rounded once to T, so errors do not build up along the table.
template <class T, int N>
constexpr FftTwiddleTable<T, N> make_twiddles() {
  FftTwiddleTable<T, N> t{};
  for (int k = 1; k <= FftTwiddleTable<T, N>::kCount; ++k) {
    const long double angle = 2 * kPi * (long double)k / (long double)N;
    t.value[k - 1][0] = (T)series_cos(angle);
    t.value[k - 1][1] = (T)series_sin(angle);
  }
  return t;
}

}  // namespace

#define ZEPHRONS_FFT_DEFINE_TABLES(N)                                              \
  constexpr FftTwiddleTable<float, N> FFT_TWIDDLE_##N = make_twiddles<float, N>(); \
  constexpr FftTwiddleTable<double, N> FFT_TWIDDLE_DOUBLE_##N = make_twiddles<double, N>();
ZEPHRONS_FFT_TABLE_SIZES(ZEPHRONS_FFT_DEFINE_TABLES)
#undef ZEPHRONS_FFT_DEFINE_TABLES

namespace {

// Leads from a sample type and a length to the matching named table, so that template code can
// find its twiddles.
template <class T, int N>
struct Table;
#define ZEPHRONS_FFT_TABLE_OF(N)                                             \
  template <>                                                                \
  struct Table<float, N> {                                                   \
    static const float (*get())[2] { return FFT_TWIDDLE_##N.value; }         \
  };                                                                         \
  template <>                                                                \
  struct Table<double, N> {                                                  \
    static const double (*get())[2] { return FFT_TWIDDLE_DOUBLE_##N.value; } \
  };
ZEPHRONS_FFT_TABLE_SIZES(ZEPHRONS_FFT_TABLE_OF)
#undef ZEPHRONS_FFT_TABLE_OF

template <class T>
struct Consts;
template <>
struct Consts<float> {
  static constexpr float r2 = 0.70710677f;  // cos pi/4
  static constexpr float c8 = 0.9238795f;   // cos pi/8
  static constexpr float s8 = 0.38268343f;  // sin pi/8
};
template <>
struct Consts<double> {
  static constexpr double r2 = 0.7071067811865476;
  static constexpr double c8 = 0.9238795325112867;
  static constexpr double s8 = 0.3826834323650898;
};

#include "complex_fft.inc"

// N complex values are 2N numbers. As N is a power of two, 1/N is exact and the scaling adds no
// rounding error of its own in the normal range.
template <class T, int N>
void complex_scale(T* x) {
  constexpr T f = T(1) / T(N);
  for (int k = 0; k < 2 * N; ++k) x[k] *= f;
}

// Multiplies slot by slot, so both spectra must be in the same order. The four parts are read
// before writing, which allows a and b to be the same array.
template <class T, int N>
void complex_multiply(T* a, const T* b) {
  for (int k = 0; k < 2 * N; k += 2) {
    const T ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
    a[k] = ar * br - ai * bi;
    a[k + 1] = ar * bi + ai * br;
  }
}

// ---------------------------------------------------------------- real

template <int N>
void real_forward(float* a) {
  // The input is in pair layout: sample j is followed by sample j + N/2, so every butterfly finds
  // its partner next door. In the output a[0] is the sum of the samples, a[1] the alternating sum
  // (both real), and the rest are complex pairs.
  if constexpr (N == 2) {
    const float p = a[0], q = a[1];
    a[0] = p + q;
    a[1] = p - q;
  } else if constexpr (N == 4) {
    // Samples 1, 2, 3, 4 arrive as 1, 3, 2, 4 and leave as 10, -2 and the pair (-2, -2).
    const float s = a[0] + a[1], t = a[2] + a[3];
    const float u = a[0] - a[1], v = a[2] - a[3];
    a[0] = s + t;
    a[1] = s - t;
    a[2] = u;
    a[3] = v;
  } else {
    // Splits off the even frequencies as a real transform of length N/2, already in pair layout
    // again. The differences, joined as complex numbers and turned by w^j, give frequencies 1, 5,
    // 9 and so on through a complex transform of length N/4. The other odd frequencies are
    // conjugates of these for real input, so they are not stored.
    float* h = a + N / 2;
    for_each_twiddle<float, N>([&](int j, float wr, float wi) {
      const int k = 2 * j;
      const float p = a[k], q = a[k + 1], r = h[k], s = h[k + 1];
      a[k] = p + q;
      a[k + 1] = r + s;
      const float zr = p - q, zi = r - s;
      h[k] = zr * wr - zi * wi;
      h[k + 1] = zr * wi + zi * wr;
    });
    real_forward<N / 2>(a);
    complex_forward<float, N / 4>(h);
  }
}

template <int N>
void real_inverse(float* a) {
  // Undoes real_forward in the opposite order: the two smaller inverses first, then the
  // butterflies with conjugate twiddles. It expects a spectrum scaled by real_scale, whose factors
  // differ between the slots; without that the samples come out wrong and not merely N times too
  // large.
  if constexpr (N == 2) {
    real_forward<2>(a);
  } else if constexpr (N == 4) {
    // The spectrum 10, -2, -2, -2 from real_forward is scaled to 2.5, -0.5, -1, -1 and comes back
    // here as 1, 3, 2, 4, the samples in pair layout.
    const float s = a[0] + a[1], u = a[0] - a[1];
    const float c = a[2], d = a[3];
    a[0] = s + c;
    a[1] = s - c;
    a[2] = u + d;
    a[3] = u - d;
  } else {
    float* h = a + N / 2;
    complex_inverse<float, N / 4>(h);
    real_inverse<N / 2>(a);
    for_each_twiddle<float, N>([&](int j, float wr, float wi) {
      const int k = 2 * j;
      const float zr = h[k] * wr + h[k + 1] * wi;  // conj(w^j)
      const float zi = h[k + 1] * wr - h[k] * wi;
      const float p = a[k], q = a[k + 1];
      a[k] = p + zr;
      a[k + 1] = p - zr;
      h[k] = q + zi;
      h[k + 1] = q - zi;
    });
  }
}

// The first two slots are frequencies 0 and N/2, which occur once. Each complex pair also stands
// for its unstored conjugate and therefore counts double.
template <int N>
void real_scale(float* a) {
  constexpr float f1 = 1.0f / (float)N;
  constexpr float f2 = 2.0f / (float)N;
  a[0] *= f1;
  a[1] *= f1;
  for (int k = 2; k < N; ++k) a[k] *= f2;
}

// Slots 0 and 1 are two separate real values, so they are multiplied on their own; treating them
// as one complex number would mix the lowest and highest frequency.
template <int N>
void real_multiply(float* a, const float* b) {
  a[0] *= b[0];
  a[1] *= b[1];
  for (int k = 2; k < N; k += 2) {
    const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
    a[k] = ar * br - ai * bi;
    a[k + 1] = ar * bi + ai * br;
  }
}

#if FFT_LINES_X86
// Scratch of the line transforms, kept by each thread from call to call
// (64-byte aligned; null when it cannot be had).
void* line_scratch(size_t bytes) {
  struct Block {
    void* p = nullptr;
    size_t size = 0;
    ~Block() { std::free(p); }
  };
  // One block per thread, so no locking is needed, and it is freed when the thread ends. A larger
  // request replaces the block and loses its contents, so a pointer from an earlier call on the
  // same thread must not be used after that.
  thread_local Block block;
  if (block.size < bytes) {
    std::free(block.p);
    // aligned_alloc wants a multiple of the alignment: 100 bytes become 128.
    block.size = (bytes + 63) / 64 * 64;
    block.p = std::aligned_alloc(64, block.size);
    // A size of 0 makes the next call try again instead of trusting the null block.
    if (!block.p) block.size = 0;
  }
  return block.p;
}

// Four lines per vector.
struct Sse2Lines {
  typedef __m128 V;
  static constexpr int L = 4;
  // Splits r0 i0 r1 i1 r2 i2 r3 i3 into r0..r3 and i0..i3; interleave is its inverse. Unaligned
  // loads and stores let p start anywhere in a row.
  static void deinterleave(const float* p, V& re, V& im) {
    const V a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void interleave(float* p, V re, V im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
  }
  static void transpose(V* m) { _MM_TRANSPOSE4_PS(m[0], m[1], m[2], m[3]); }
};
namespace fft_sse2 {
#include "complex_fft.inc"
#include "fft_lines.inc"
}  // namespace fft_sse2

#pragma GCC push_options
#pragma GCC target("avx2")
// Eight lines per vector.
struct Avx2Lines {
  typedef __m256 V;
  static constexpr int L = 8;
  // The shuffle works within each 128-bit half and yields r0 r1 r4 r5 r2 r3 r6 r7; permutation
  // 0xd8 swaps the two middle pairs to restore the order.
  static void deinterleave(const float* p, V& re, V& im) {
    const V a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xd8));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xd8));
  }
  // Here the middle pairs are swapped first, because the unpacks also stay within the halves; the
  // result is then in order without another step.
  static void interleave(float* p, V re, V im) {
    const V r = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(re), 0xd8));
    const V i = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(im), 0xd8));
    _mm256_storeu_ps(p, _mm256_unpacklo_ps(r, i));
    _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(r, i));
  }
  // Transposes 8 by 8 in three rounds: interleave neighbouring rows, join pairs into groups of
  // four, then exchange the 128-bit halves. Selector 0x20 takes both low halves (columns 0..3) and
  // 0x31 both high ones (columns 4..7).
  static void transpose(V* m) {
    const V t0 = _mm256_unpacklo_ps(m[0], m[1]), t1 = _mm256_unpackhi_ps(m[0], m[1]);
    const V t2 = _mm256_unpacklo_ps(m[2], m[3]), t3 = _mm256_unpackhi_ps(m[2], m[3]);
    const V t4 = _mm256_unpacklo_ps(m[4], m[5]), t5 = _mm256_unpackhi_ps(m[4], m[5]);
    const V t6 = _mm256_unpacklo_ps(m[6], m[7]), t7 = _mm256_unpackhi_ps(m[6], m[7]);
    const V u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const V u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const V u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)), u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const V u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)), u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    m[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    m[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    m[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    m[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    m[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    m[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    m[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    m[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
  }
};
namespace fft_avx2 {
#include "complex_fft.inc"
#include "fft_lines.inc"
}  // namespace fft_avx2
#pragma GCC pop_options
#endif

}  // namespace

// Turns each length into a set of ordinary functions. The switch in ZEPHRONS_FFT_SELECT names
// these functions one by one, so the size list and the switch have to be changed together.
#define ZEPHRONS_FFT_DEFINE_MEMBERS(N)                                                          \
  void real_fft_forward_##N(float* a) { real_forward<N>(a); }                                   \
  void real_fft_inverse_##N(float* a) { real_inverse<N>(a); }                                   \
  void real_fft_scale_##N(float* a) { real_scale<N>(a); }                                       \
  void real_fft_multiply_##N(float* a, const float* b) { real_multiply<N>(a, b); }              \
  void complex_fft_forward_##N(float* a) { complex_forward<float, N>(a); }                      \
  void complex_fft_inverse_##N(float* a) { complex_inverse<float, N>(a); }                      \
  void complex_fft_scale_##N(float* a) { complex_scale<float, N>(a); }                          \
  void complex_fft_multiply_##N(float* a, const float* b) { complex_multiply<float, N>(a, b); } \
  void complex_fft_forward_double_##N(double* a) { complex_forward<double, N>(a); }             \
  void complex_fft_inverse_double_##N(double* a) { complex_inverse<double, N>(a); }             \
  void complex_fft_scale_double_##N(double* a) { complex_scale<double, N>(a); }                 \
  void complex_fft_multiply_double_##N(double* a, const double* b) { complex_multiply<double, N>(a, b); }
ZEPHRONS_FFT_SIZES(ZEPHRONS_FFT_DEFINE_MEMBERS)
#undef ZEPHRONS_FFT_DEFINE_MEMBERS

#define ZEPHRONS_FFT_SELECT(OP, ...)          \
  switch (n) {                                \
    case 2: OP##_2(__VA_ARGS__); break;       \
    case 4: OP##_4(__VA_ARGS__); break;       \
    case 8: OP##_8(__VA_ARGS__); break;       \
    case 16: OP##_16(__VA_ARGS__); break;     \
    case 32: OP##_32(__VA_ARGS__); break;     \
    case 64: OP##_64(__VA_ARGS__); break;     \
    case 128: OP##_128(__VA_ARGS__); break;   \
    case 256: OP##_256(__VA_ARGS__); break;   \
    case 512: OP##_512(__VA_ARGS__); break;   \
    case 1024: OP##_1024(__VA_ARGS__); break; \
    case 2048: OP##_2048(__VA_ARGS__); break; \
    case 4096: OP##_4096(__VA_ARGS__); break; \
    case 8192: OP##_8192(__VA_ARGS__); break; \
    default: break;                           \
  }

void real_fft_forward(float* a, int n) { ZEPHRONS_FFT_SELECT(real_fft_forward, a) }
// As with the other entry points, a length outside the switch leaves the array untouched and
// reports nothing, so callers have to check n beforehand.
void real_fft_inverse(float* a, int n) { ZEPHRONS_FFT_SELECT(real_fft_inverse, a) }
void real_fft_scale(float* a, int n) { ZEPHRONS_FFT_SELECT(real_fft_scale, a) }
void real_fft_multiply(float* a, const float* b, int n) { ZEPHRONS_FFT_SELECT(real_fft_multiply, a, b) }
void complex_fft_forward(float* a, int n) { ZEPHRONS_FFT_SELECT(complex_fft_forward, a) }
void complex_fft_inverse(float* a, int n) { ZEPHRONS_FFT_SELECT(complex_fft_inverse, a) }
void complex_fft_scale(float* a, int n) { ZEPHRONS_FFT_SELECT(complex_fft_scale, a) }
void complex_fft_multiply(float* a, const float* b, int n) { ZEPHRONS_FFT_SELECT(complex_fft_multiply, a, b) }
void complex_fft_forward_double(double* a, int n) { ZEPHRONS_FFT_SELECT(complex_fft_forward_double, a) }
void complex_fft_inverse_double(double* a, int n) { ZEPHRONS_FFT_SELECT(complex_fft_inverse_double, a) }
void complex_fft_scale_double(double* a, int n) { ZEPHRONS_FFT_SELECT(complex_fft_scale_double, a) }
void complex_fft_multiply_double(double* a, const double* b, int n) {
  ZEPHRONS_FFT_SELECT(complex_fft_multiply_double, a, b)
}
#undef ZEPHRONS_FFT_SELECT

// Follows the split of the transform: even frequencies in the first half, 4k + 1 in the third
// quarter, 4k - 1 in the last. For n = 8 this gives 0, 4, 2, -2, 1, 5, -1, 3. Negative entries are
// stored wrapped round as unsigned values. The loop takes the place of the third recursive call.
void fft_frequency_order_fill(uint32_t* table, int n, int step, int offset) {
  for (;;) {
    if (n < 2) {
      table[0] = (uint32_t)offset;
      return;
    }
    if (n == 2) {
      table[0] = (uint32_t)offset;
      table[1] = (uint32_t)(offset + step);
      return;
    }
    fft_frequency_order_fill(table, n / 2, 2 * step, offset);
    fft_frequency_order_fill(table + n / 2, n / 4, 4 * step, offset + step);
    // The last quarter: (n/4, 4 step, offset - step).
    table += n / 2 + n / 4;
    offset -= step;
    step *= 4;
    n /= 4;
  }
}

void fft_frequency_order(uint32_t* table, int n) {
  if (n < 1) return;
  fft_frequency_order_fill(table, n, 1, 0);
  // Brings the wrapped entries into 0..n-1, so -1 becomes 7 for n = 8. The mask works because n is
  // a power of two.
  for (int i = 0; i < n; ++i) table[i] &= (uint32_t)(n - 1);
}

// Tries the plain setting first, so it overrides the processor's abilities, then AVX2, then SSE2.
// A result equal to `first` means that no row was transformed here and the caller has the whole
// range left to do.
int fft_grid_rows(float* grid, int gw, int first, int last, bool inverse, const float* multiply) {
#if FFT_LINES_X86
  if (blur_use_plain()) return first;
  if (blur_use_avx2()) return fft_avx2::grid_rows<Avx2Lines>(grid, gw, first, last, inverse, multiply);
  return fft_sse2::grid_rows<Sse2Lines>(grid, gw, first, last, inverse, multiply);
#else
  return first;
#endif
}

// Chooses as fft_grid_rows does, for columns; there is no multiply step here, so the product with
// a spectrum belongs to the row pass.
int fft_grid_columns(float* grid, int gw, int gh, int first, int last, bool inverse) {
#if FFT_LINES_X86
  if (blur_use_plain()) return first;
  if (blur_use_avx2()) return fft_avx2::grid_columns<Avx2Lines>(grid, gw, gh, first, last, inverse);
  return fft_sse2::grid_columns<Sse2Lines>(grid, gw, gh, first, last, inverse);
#else
  return first;
#endif
}
