#include "power_of_two_fft.h"

namespace {

// ---------------------------------------------------------------- twiddles

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Series for 0 <= x <= pi/2, in extended precision.
constexpr long double series_sin(long double x) {
  long double term = x, sum = x;
  for (int k = 1; k < 24; ++k) {
    term *= -x * x / (long double)((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}
constexpr long double series_cos(long double x) {
  long double term = 1, sum = 1;
  for (int k = 1; k < 24; ++k) {
    term *= -x * x / (long double)((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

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

// Calls f(j, wr, wi) with w = e^(+2 pi i j/N) for j = 0 .. N/4 - 1.
template <class T, int N, class F>
inline void for_each_twiddle(F&& f) {
  f(0, T(1), T(0));
  if constexpr (N == 8) {
    f(1, Consts<T>::r2, Consts<T>::r2);
  } else if constexpr (N == 16) {
    f(1, Consts<T>::c8, Consts<T>::s8);
    f(2, Consts<T>::r2, Consts<T>::r2);
    f(3, Consts<T>::s8, Consts<T>::c8);
  } else if constexpr (N >= 32 && N <= 512) {
    const T(*t)[2] = Table<T, N>::get();
    for (int j = 1; j < N / 4; ++j) f(j, t[j - 1][0], t[j - 1][1]);
  } else if constexpr (N >= 1024) {
    const T(*t)[2] = Table<T, N>::get();
    for (int j = 1; j < N / 8; ++j) f(j, t[j - 1][0], t[j - 1][1]);
    f(N / 8, Consts<T>::r2, Consts<T>::r2);
    for (int j = N / 8 + 1; j < N / 4; ++j) f(j, t[N / 4 - j - 1][1], t[N / 4 - j - 1][0]);
  }
}

// ---------------------------------------------------------------- complex

template <class T, int N>
void complex_forward(T* x) {
  if constexpr (N == 1) {
    (void)x;
  } else if constexpr (N == 2) {
    const T ar = x[0], ai = x[1], br = x[2], bi = x[3];
    x[0] = ar + br;
    x[1] = ai + bi;
    x[2] = ar - br;
    x[3] = ai - bi;
  } else {
    constexpr int Q = N / 4;
    T* a = x;
    T* b = x + 2 * Q;
    T* c = x + 4 * Q;
    T* d = x + 6 * Q;
    for_each_twiddle<T, N>([&](int j, T wr, T wi) {
      const int k = 2 * j;
      const T ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
      const T cr = c[k], ci = c[k + 1], dr = d[k], di = d[k + 1];
      a[k] = ar + cr;
      a[k + 1] = ai + ci;
      b[k] = br + dr;
      b[k + 1] = bi + di;
      const T ur = ar - cr, ui = ai - ci, vr = br - dr, vi = bi - di;
      // (u + i v) w and (u - i v) conj(w)
      const T pr = ur - vi, pi = ui + vr;
      const T qr = ur + vi, qi = ui - vr;
      c[k] = pr * wr - pi * wi;
      c[k + 1] = pr * wi + pi * wr;
      d[k] = qr * wr + qi * wi;
      d[k + 1] = qi * wr - qr * wi;
    });
    complex_forward<T, N / 2>(x);
    complex_forward<T, N / 4>(c);
    complex_forward<T, N / 4>(d);
  }
}

template <class T, int N>
void complex_inverse(T* x) {
  if constexpr (N == 1) {
    (void)x;
  } else if constexpr (N == 2) {
    complex_forward<T, 2>(x);
  } else {
    constexpr int Q = N / 4;
    T* a = x;
    T* b = x + 2 * Q;
    T* c = x + 4 * Q;
    T* d = x + 6 * Q;
    complex_inverse<T, N / 2>(x);
    complex_inverse<T, N / 4>(c);
    complex_inverse<T, N / 4>(d);
    for_each_twiddle<T, N>([&](int j, T wr, T wi) {
      const int k = 2 * j;
      const T Cr = c[k] * wr + c[k + 1] * wi, Ci = c[k + 1] * wr - c[k] * wi;  // C conj(w)
      const T Dr = d[k] * wr - d[k + 1] * wi, Di = d[k] * wi + d[k + 1] * wr;  // D w
      const T Sr = Cr + Dr, Si = Ci + Di, Tr = Cr - Dr, Ti = Ci - Di;
      const T Ar = a[k], Ai = a[k + 1], Br = b[k], Bi = b[k + 1];
      a[k] = Ar + Sr;
      a[k + 1] = Ai + Si;
      c[k] = Ar - Sr;
      c[k + 1] = Ai - Si;
      b[k] = Br + Ti;  // B - i T
      b[k + 1] = Bi - Tr;
      d[k] = Br - Ti;  // B + i T
      d[k + 1] = Bi + Tr;
    });
  }
}

template <class T, int N>
void complex_scale(T* x) {
  constexpr T f = T(1) / T(N);
  for (int k = 0; k < 2 * N; ++k) x[k] *= f;
}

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
  if constexpr (N == 2) {
    const float p = a[0], q = a[1];
    a[0] = p + q;
    a[1] = p - q;
  } else if constexpr (N == 4) {
    const float s = a[0] + a[1], t = a[2] + a[3];
    const float u = a[0] - a[1], v = a[2] - a[3];
    a[0] = s + t;
    a[1] = s - t;
    a[2] = u;
    a[3] = v;
  } else {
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
  if constexpr (N == 2) {
    real_forward<2>(a);
  } else if constexpr (N == 4) {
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

template <int N>
void real_scale(float* a) {
  constexpr float f1 = 1.0f / (float)N;
  constexpr float f2 = 2.0f / (float)N;
  a[0] *= f1;
  a[1] *= f1;
  for (int k = 2; k < N; ++k) a[k] *= f2;
}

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

}  // namespace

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
  for (int i = 0; i < n; ++i) table[i] &= (uint32_t)(n - 1);
}
