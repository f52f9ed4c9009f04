// Power-of-two FFT: frequency orders, every size and kind against a direct
// DFT, round trips, products and the size selectors.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "blur/defocus/power_of_two_fft.h"

namespace {

// The reference values are summed in long double, which is at least as precise as double, so the
// measured error is mostly that of the transform under test.
typedef std::complex<long double> cld;

const int kSizes[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};

// Gives the smallest k with 2^k >= n, which is exact for the powers of two used here: 4096 gives
// 12. The tolerances use it as the number of butterfly stages.
int log2_of(int n) {
  int k = 0;
  while ((1 << k) < n) ++k;
  return k;
}

// Direct DFT with the forward sign e^(+2 pi i jk/N).
std::vector<cld> direct_dft(const std::vector<cld>& x) {
  const int n = (int)x.size();
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<cld> w(n);
  // One full turn of the circle in n steps. Every power the sum below needs is one of these n
  // values, so sines and cosines are taken only n times.
  for (int m = 0; m < n; ++m) w[m] = std::polar(1.0L, 2 * pi * m / n);
  std::vector<cld> out(n);
  for (int k = 0; k < n; ++k) {
    cld s = 0;
    // The exponent is reduced modulo n to index the table, as whole turns change nothing: for n =
    // 8, j = 3 and k = 5, 15 becomes 7. The product is taken in 64 bits before the reduction.
    for (int j = 0; j < n; ++j) s += x[j] * w[(int)(((long long)j * k) % n)];
    out[k] = s;
  }
  return out;
}

std::vector<uint32_t> order_of(int n) {
  std::vector<uint32_t> t(n);
  fft_frequency_order(t.data(), n);
  return t;
}

// Frequencies of the pairs 1..N/2-1 of the packed real spectrum: for N = 4
// pair 1 holds 1; above, pairs 1..N/4-1 hold twice the pairs of N/2 and
// pairs N/4..N/2-1 hold 4 order(N/4) + 1.
std::vector<int> real_pair_frequencies(int n) {
  // Entry 0 stays 0 and is only a placeholder: pair 0 packs two real values, DC and Nyquist, which
  // the real test compares on their own.
  std::vector<int> f(n / 2, 0);
  if (n < 4) return f;
  if (n == 4) {
    f[1] = 1;
    return f;
  }
  std::vector<int> half = real_pair_frequencies(n / 2);
  for (int p = 1; p < n / 4; ++p) f[p] = 2 * half[p];
  std::vector<uint32_t> q = order_of(n / 4);
  // For n = 8 the half table {0, 1} gives f[1] = 2, then order(2) = {0, 1} gives f[2] = 1 and f[3]
  // = 5. A frequency above n/2, such as 5, is the conjugate of its mirror, here 3.
  for (int p = n / 4; p < n / 2; ++p) f[p] = 4 * (int)q[p - n / 4] + 1;
  return f;
}

// Each call starts its own generator, so the same count and seed give the same samples within a
// run. Values lie in [-1, 1), which the fixed tolerances of the tests count on.
std::vector<double> random_signal(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(count);
  for (double& s : v) s = u(rng);
  return v;
}

TEST(FftOrder, TablesFollowTheSplitRadixOrder) {
  struct Case {
    int n;
    std::vector<uint32_t> order;
  };
  const Case cases[] = {
      {1, {0}},
      {2, {0, 1}},
      {4, {0, 2, 1, 3}},
      {8, {0, 4, 2, 6, 1, 5, 7, 3}},
      {16, {0, 8, 4, 12, 2, 10, 14, 6, 1, 9, 5, 13, 15, 7, 3, 11}},
  };
  for (const Case& c : cases) EXPECT_EQ(order_of(c.n), c.order) << c.n;
  // Every larger table is a permutation of 0..n-1.
  for (int n : kSizes) {
    std::vector<uint32_t> t = order_of(n);
    std::vector<int> seen(n, 0);
    for (uint32_t v : t) {
      // This has to be a fatal check: a value of n or more would index past the end of the
      // counters on the next line.
      ASSERT_LT(v, (uint32_t)n);
      ++seen[v];
    }
    for (int k = 0; k < n; ++k) ASSERT_EQ(seen[k], 1) << n << " frequency " << k;
  }
}

TEST(FftOrder, RealPairsOfEightAndSixteen) {
  EXPECT_EQ(real_pair_frequencies(8), (std::vector<int>{0, 2, 1, 5}));
  EXPECT_EQ(real_pair_frequencies(16), (std::vector<int>{0, 4, 2, 10, 1, 9, 5, 13}));
}

// A table of size N leaves out the trivial factor for k = 0, so entry k - 1 holds angle 2 pi k /
// N. Up to 512 it covers a quarter, 512 / 4 - 1 = 127; from 1024 an eighth, 1024 / 8 - 1 = 127.
TEST(FftTwiddles, TablesHoldTheCircleToAQuarterOrAnEighth) {
  EXPECT_EQ((FftTwiddleTable<float, 32>::kCount), 7);
  EXPECT_EQ((FftTwiddleTable<float, 512>::kCount), 127);
  EXPECT_EQ((FftTwiddleTable<float, 1024>::kCount), 127);
  EXPECT_EQ((FftTwiddleTable<double, 8192>::kCount), 1023);
  for (int k = 1; k <= 7; ++k) {
    // Float entries must be the double cosine rounded once, hence the exact comparison. The double
    // table below is allowed a difference in the last bits instead.
    EXPECT_EQ(FFT_TWIDDLE_32.value[k - 1][0], (float)std::cos(2 * M_PI * k / 32)) << k;
    EXPECT_EQ(FFT_TWIDDLE_32.value[k - 1][1], (float)std::sin(2 * M_PI * k / 32)) << k;
  }
  for (int k = 1; k <= 1023; k += 97) {
    EXPECT_NEAR(FFT_TWIDDLE_DOUBLE_8192.value[k - 1][0], std::cos(2 * M_PI * k / 8192), 2e-16) << k;
    EXPECT_NEAR(FFT_TWIDDLE_DOUBLE_8192.value[k - 1][1], std::sin(2 * M_PI * k / 8192), 2e-16) << k;
  }
}

// Complex forward transform against the DFT: slot s holds X_order(s).
template <class T, class Forward>
void check_complex(Forward forward, double eps, const char* kind) {
  for (int n : kSizes) {
    std::vector<double> v = random_signal(2 * n, (unsigned)n);
    std::vector<cld> x(n);
    std::vector<T> a(2 * n);
    for (int j = 0; j < n; ++j) {
      a[2 * j] = (T)v[2 * j];
      a[2 * j + 1] = (T)v[2 * j + 1];
      // The reference reads the samples back after their conversion to T, so the rounding of the
      // input does not count as an error of the transform.
      x[j] = cld((long double)a[2 * j], (long double)a[2 * j + 1]);
    }
    std::vector<cld> ref = direct_dft(x);
    forward(a.data(), n);
    std::vector<uint32_t> order = order_of(n);
    // The bound grows with the size of the spectrum, about sqrt(n) for random input, and with the
    // number of stages. For float and n = 1024 it is 2e-7 x 32 x 11, about 7e-5.
    const double tol = eps * std::sqrt((double)n) * (log2_of(n) + 1);
    double worst = 0;
    for (int s = 0; s < n; ++s) {
      // The transform leaves its output unsorted, so slot s is compared with the frequency the
      // order table names for it, not with frequency s.
      const cld r = ref[order[s]];
      worst = std::max(worst, (double)std::abs(cld(a[2 * s], a[2 * s + 1]) - r));
    }
    EXPECT_LT(worst, tol) << kind << " size " << n;
  }
}

TEST(FftComplex, EverySizeMatchesTheDirectTransformThroughTheOrder) {
  check_complex<float>([](float* a, int n) { complex_fft_forward(a, n); }, 2e-7, "float");
  check_complex<double>([](double* a, int n) { complex_fft_forward_double(a, n); }, 4e-16, "double");
}

TEST(FftReal, EverySizeMatchesTheDirectTransformInThePackedLayout) {
  for (int n : kSizes) {
    std::vector<double> v = random_signal(n, 1000u + (unsigned)n);
    std::vector<cld> x(n);
    std::vector<float> a(n);
    for (int m = 0; m < n / 2; ++m) {  // slot 2m = sample m, 2m+1 = sample m + n/2
      a[2 * m] = (float)v[m];
      a[2 * m + 1] = (float)v[m + n / 2];
    }
    // Goes through float as the packed copy did, so both transforms see identical samples.
    for (int j = 0; j < n; ++j) x[j] = (long double)(float)v[j];
    std::vector<cld> ref = direct_dft(x);
    real_fft_forward(a.data(), n);
    const double tol = 2e-7 * std::sqrt((double)n) * (log2_of(n) + 1);
    EXPECT_NEAR(a[0], (double)ref[0].real(), tol) << n;
    // For real input the DC and Nyquist values have no imaginary part, which lets them share the
    // first pair as two reals.
    EXPECT_NEAR(a[1], (double)ref[n / 2].real(), tol) << n;
    std::vector<int> f = real_pair_frequencies(n);
    double worst = 0;
    // For n = 2 this loop has no pairs and the worst error stays 0; that size is covered by the
    // two checks above.
    for (int p = 1; p < n / 2; ++p) worst = std::max(worst, (double)std::abs(cld(a[2 * p], a[2 * p + 1]) - ref[f[p]]));
    EXPECT_LT(worst, tol) << n;
  }
}

TEST(FftComplex, InverseOfForwardGivesNTimesTheInput) {
  for (int n : kSizes) {
    std::vector<double> v = random_signal(2 * n, 7u * (unsigned)n);
    std::vector<float> a(v.begin(), v.end());
    std::vector<double> d(v);
    complex_fft_forward(a.data(), n);
    complex_fft_inverse(a.data(), n);
    complex_fft_forward_double(d.data(), n);
    complex_fft_inverse_double(d.data(), n);
    double worst_f = 0, worst_d = 0;
    for (int k = 0; k < 2 * n; ++k) {
      // The float result is compared with n times the sample as rounded to float, since that is
      // what went in.
      worst_f = std::max(worst_f, std::abs(a[k] - n * (double)(float)v[k]));
      worst_d = std::max(worst_d, std::abs(d[k] - n * v[k]));
    }
    EXPECT_LT(worst_f, 1e-6 * n * (log2_of(n) + 1)) << n;
    EXPECT_LT(worst_d, 1e-14 * n * (log2_of(n) + 1)) << n;
    // After the scaling the round trip is the input.
    std::vector<double> e(v);
    complex_fft_forward_double(e.data(), n);
    // The scaling acts on the spectrum, between the two transforms, and takes out the factor n
    // that the bare round trip showed above.
    complex_fft_scale_double(e.data(), n);
    complex_fft_inverse_double(e.data(), n);
    for (int k = 0; k < 2 * n; ++k) ASSERT_NEAR(e[k], v[k], 1e-13) << n;
  }
}

TEST(FftReal, ScaledRoundTripReturnsTheInputAndUnscaledWeighsDcByN) {
  for (int n : kSizes) {
    std::vector<double> v = random_signal(n, 31u * (unsigned)n);
    // The samples go in slot by slot without the pair layout. A round trip returns each slot to
    // itself, so it does not matter which sample a slot stands for.
    std::vector<float> a(v.begin(), v.end());
    real_fft_forward(a.data(), n);
    // One factor for all slots would not do: the round trip weighs DC and Nyquist by N and the
    // rest by N/2, so for N = 8 they need 1/8 and 1/4.
    real_fft_scale(a.data(), n);
    real_fft_inverse(a.data(), n);
    for (int k = 0; k < n; ++k) ASSERT_NEAR(a[k], (float)v[k], 2e-6 * (log2_of(n) + 1)) << n << " slot " << k;
    // A constant comes back N times; an alternating signal (only Nyquist)
    // too; a signal without DC and Nyquist N/2 times.
    std::vector<float> c(n, 1.0f);
    real_fft_forward(c.data(), n);
    real_fft_inverse(c.data(), n);
    for (int k = 0; k < n; ++k) ASSERT_NEAR(c[k], (float)n, 1e-5 * n) << n;
    // With n = 2 this cosine is {1, -1}, the Nyquist signal itself, which comes back N times and
    // not N/2 times.
    if (n >= 4) {
      // cos(2 pi j / n) in the pair layout.
      std::vector<float> s(n);
      for (int m = 0; m < n / 2; ++m) {
        s[2 * m] = (float)std::cos(2 * M_PI * m / n);
        s[2 * m + 1] = (float)std::cos(2 * M_PI * (m + n / 2) / n);
      }
      std::vector<float> t(s);
      real_fft_forward(t.data(), n);
      real_fft_inverse(t.data(), n);
      for (int k = 0; k < n; ++k) ASSERT_NEAR(t[k], s[k] * n / 2, 1e-5 * n) << n;
    }
  }
}

TEST(FftProducts, SpectraProductsGiveTheCircularConvolution) {
  for (int n : {2, 8, 64, 1024}) {
    std::vector<double> x = random_signal(n, 5u + (unsigned)n), k = random_signal(n, 9u + (unsigned)n);
    std::vector<double> ref(n, 0.0);
    // The direct circular convolution that both kinds are held to: indices past the end wrap, so
    // for n = 8 samples 5 and 6 add to output 3.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) ref[(i + j) % n] += x[i] * k[j];
    // Real kind, pair layout.
    std::vector<float> a(n), b(n);
    for (int m = 0; m < n / 2; ++m) {
      a[2 * m] = (float)x[m];
      a[2 * m + 1] = (float)x[m + n / 2];
      b[2 * m] = (float)k[m];
      b[2 * m + 1] = (float)k[m + n / 2];
    }
    real_fft_forward(a.data(), n);
    real_fft_forward(b.data(), n);
    // Scaling one factor is enough because the product carries it on; scaling both would apply it
    // twice. The complex kind below scales the product instead.
    real_fft_scale(b.data(), n);
    real_fft_multiply(a.data(), b.data(), n);
    real_fft_inverse(a.data(), n);
    for (int m = 0; m < n / 2; ++m) {
      ASSERT_NEAR(a[2 * m], ref[m], 1e-4 * n) << n;
      ASSERT_NEAR(a[2 * m + 1], ref[m + n / 2], 1e-4 * n) << n;
    }
    // Complex double kind.
    std::vector<double> c(2 * n, 0.0), d(2 * n, 0.0);
    // Imaginary parts stay 0, so the result must be real too, and the imaginary slots are checked
    // against 0 after the inverse.
    for (int j = 0; j < n; ++j) {
      c[2 * j] = x[j];
      d[2 * j] = k[j];
    }
    complex_fft_forward_double(c.data(), n);
    complex_fft_forward_double(d.data(), n);
    complex_fft_multiply_double(c.data(), d.data(), n);
    complex_fft_scale_double(c.data(), n);
    complex_fft_inverse_double(c.data(), n);
    for (int j = 0; j < n; ++j) {
      ASSERT_NEAR(c[2 * j], ref[j], 1e-12 * n) << n;
      ASSERT_NEAR(c[2 * j + 1], 0.0, 1e-12 * n) << n;
    }
  }
}

TEST(FftSizes, SizeTwoIsOneButterflyAndAnImpulseGivesOnes) {
  // The values are 3 + 5i and 1 - 2i: the sum is 4 + 3i and the difference 2 + 7i. Such small
  // integers are exact in float, so equality can be asked for.
  float a[4] = {3, 5, 1, -2};
  complex_fft_forward_2(a);
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(a[1], 3);
  EXPECT_EQ(a[2], 2);
  EXPECT_EQ(a[3], 7);
  complex_fft_inverse_2(a);
  complex_fft_scale_2(a);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[1], 5);
  EXPECT_EQ(a[2], 1);
  EXPECT_EQ(a[3], -2);
  std::vector<float> r(64, 0.0f);
  r[0] = 1;
  real_fft_forward(r.data(), 64);
  // An impulse at sample 0 has the value 1 at every frequency: slots 0 and 1 are DC and Nyquist,
  // and each later pair is (1, 0).
  for (int k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(r[k], k < 2 || k % 2 == 0 ? 1.0f : 0.0f) << k;
}

TEST(FftSizes, SelectorsIgnoreOtherSizes) {
  // Too small, not a power of two, one step above the largest size, and negative. The buffers hold
  // only 64 values, so a selector that acted on 16384 would run past them.
  for (int n : {0, 1, 3, 100, 16384, -8}) {
    std::vector<float> a(64, 0.25f), b(64, 2.0f);
    std::vector<double> d(64, 0.25);
    real_fft_forward(a.data(), n);
    real_fft_inverse(a.data(), n);
    real_fft_scale(a.data(), n);
    real_fft_multiply(a.data(), b.data(), n);
    complex_fft_forward(a.data(), n);
    complex_fft_inverse(a.data(), n);
    complex_fft_scale(a.data(), n);
    complex_fft_multiply(a.data(), b.data(), n);
    complex_fft_forward_double(d.data(), n);
    complex_fft_inverse_double(d.data(), n);
    complex_fft_scale_double(d.data(), n);
    for (int k = 0; k < 64; ++k) {
      ASSERT_EQ(a[k], 0.25f) << n;
      ASSERT_EQ(d[k], 0.25) << n;
    }
  }
}

}  // namespace
