// Colour-matching table, colour systems, spectra, L*a*b*, black bodies,
// spectral curve files and bands.
#include "imagelib/colour_science.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One pass checks the 5 nm grid and the signs, adds up each function and finds the peak of y-bar.
// The strict comparison keeps the first row if two were equal.
TEST(Cie1931Table, KnownPropertiesOfTheStandardObserver) {
  double sx = 0, sy = 0, sz = 0;
  int peak = 0;
  for (int i = 0; i < CIE1931_ROWS; ++i) {
    const CieMatchRow& r = CIE1931_2DEG[i];
    EXPECT_EQ(r.wavelength_nm, 380 + 5 * i);
    EXPECT_GE(r.x_bar, 0);
    EXPECT_GE(r.y_bar, 0);
    EXPECT_GE(r.z_bar, 0);
    sx += r.x_bar;
    sy += r.y_bar;
    sz += r.z_bar;
    if (r.y_bar > CIE1931_2DEG[peak].y_bar) peak = i;
  }
  // The three functions enclose equal areas (equal-energy white at
  // x = y = 1/3); the four-decimal table keeps that to a few 1e-4.
  EXPECT_NEAR(sx, sy, 1e-3);
  EXPECT_NEAR(sz, sy, 1e-3);
  EXPECT_NEAR(sy, 21.3711, 1e-9);
  // Luminous efficiency peaks at 555 nm with y-bar = 1.
  EXPECT_EQ(CIE1931_2DEG[peak].wavelength_nm, 555);
  EXPECT_EQ(CIE1931_2DEG[peak].y_bar, 1.0);
  struct Spot {
    int nm;
    double x, y, z;
  } spots[] = {
      {380, 0.0014, 0.0000, 0.0065}, {445, 0.3481, 0.0298, 1.7826}, {500, 0.0049, 0.3230, 0.2720},
      {600, 1.0622, 0.6310, 0.0008}, {700, 0.0114, 0.0041, 0.0000}, {780, 0.0000, 0.0000, 0.0000},
  };
  for (const auto& s : spots) {
    // Turns a wavelength into a row number, for example (445 - 380) / 5 = 13. The wavelengths must
    // be multiples of 5 within 380..780, since integer division would silently pick the row below.
    const CieMatchRow& r = CIE1931_2DEG[(s.nm - 380) / 5];
    EXPECT_EQ(r.x_bar, s.x) << s.nm;
    EXPECT_EQ(r.y_bar, s.y) << s.nm;
    EXPECT_EQ(r.z_bar, s.z) << s.nm;
  }
}

// Besides the normalisation, this walks through the life of a colour system: -1 as first
// wavelength while none is set, refusal of a second one, and a release that also succeeds when
// nothing is held.
TEST(ColourSystem, EqualEnergySpectrumHasYOne) {
  CLRQ7 c;
  EXPECT_EQ(c.first_wavelength(), -1);
  ASSERT_EQ(c.set_colour_system(380, 780, nullptr), 1);
  EXPECT_EQ(c.first_wavelength(), 380);
  EXPECT_EQ(c.last_wavelength(), 780);
  // Spectra hold one sample per nanometre with both ends included, so 380..780 needs 780 - 380 + 1
  // = 401 entries.
  std::vector<double> ones(401, 1.0);
  double X, Y, Z;
  c.spectrum_to_xyz(ones.data(), &X, &Y, &Z);
  EXPECT_NEAR(Y, 1.0, 1e-12);
  // Per nanometre a 5 nm row sums to 3 v + 2 next, so the totals are
  // 5 (table sum) - 2 (first + last): X = (5 x 21.3715 - 2 x 0.0014) /
  // (5 x 21.3711), Z = (5 x 21.3715 - 2 x 0.0065) / (5 x 21.3711).
  EXPECT_NEAR(X, 106.8547 / 106.8555, 1e-9);
  EXPECT_NEAR(Z, 106.8445 / 106.8555, 1e-9);

  // A second system without a release is refused and the first kept.
  EXPECT_EQ(c.set_colour_system(400, 700, nullptr), 0);
  EXPECT_EQ(c.first_wavelength(), 380);
  EXPECT_EQ(c.release_colour_system(), 1);
  EXPECT_EQ(c.first_wavelength(), -1);
  EXPECT_EQ(c.release_colour_system(), 1);
  EXPECT_EQ(c.set_colour_system(400, 700, nullptr), 1);
}

TEST(ColourSystem, CurvesPerNanometreAndOutsideTheTable) {
  CLRQ7 c;
  // The range is wider than the table on both sides, so the curves need 501 entries and index nm -
  // 300.
  ASSERT_EQ(c.set_colour_system(300, 800, nullptr), 1);
  std::vector<double> x(501), y(501), z(501);
  c.get_matching_functions(x.data(), y.data(), z.data());
  for (int nm = 300; nm < 380; ++nm) EXPECT_EQ(x[nm - 300] + y[nm - 300] + z[nm - 300], 0) << nm;
  for (int nm = 781; nm <= 800; ++nm) EXPECT_EQ(x[nm - 300] + y[nm - 300] + z[nm - 300], 0) << nm;
  EXPECT_EQ(x[380 - 300], 0.0014);
  // Between rows the curve is linear: 382 lies two fifths of the way from 380 (0.0014) to 385
  // (0.0022), which gives 0.00172.
  EXPECT_NEAR(x[382 - 300], 0.0014 + 2 * (0.0022 - 0.0014) / 5, 1e-15);
  // A falling stretch: 554 is four fifths of the way from 550 (0.0087) to 555 (0.0057), which
  // gives 0.0063.
  EXPECT_NEAR(z[554 - 300], 0.0087 + 4 * (0.0057 - 0.0087) / 5, 1e-15);
  EXPECT_EQ(y[555 - 300], 1.0);
  EXPECT_EQ(x[780 - 300], 0.0);
  EXPECT_NEAR(y[779 - 300], 0.0, 1e-15);

  // A range that misses the table has no light rather than a division by 0.
  CLRQ7 dark;
  // Setting the system succeeds although y-bar is zero throughout 800..820. The sum that normally
  // scales Y to 1 is then 0 and cannot be used as a divisor.
  ASSERT_EQ(dark.set_colour_system(800, 820, nullptr), 1);
  std::vector<double> ones(21, 1.0);
  double X, Y, Z;
  dark.spectrum_to_xyz(ones.data(), &X, &Y, &Z);
  EXPECT_EQ(Y, 0);
  EXPECT_EQ(c.set_colour_system(0, 0, nullptr), 0) << "already set";
  CLRQ7 reversed;
  EXPECT_EQ(reversed.set_colour_system(700, 400, nullptr), 0);
}

TEST(ColourSystem, MatricesOfThePrimaries) {
  CLRQ7 c;
  ASSERT_EQ(c.set_colour_system(380, 780, nullptr), 1);
  double p[12], m[9], inv[9], prod[9];
  // The twelve numbers are x, y, z triples for red, green, blue and white, so p[11] is the white
  // point's z.
  c.get_primaries(p);
  EXPECT_EQ(p[0], 0.67);
  EXPECT_NEAR(p[2], 0.0, 1e-15) << "z = 1 - x - y";
  EXPECT_NEAR(p[11], 1 - 0.313 - 0.329, 1e-15);
  // The matrices are stored by rows, with X, Y, Z down and red, green, blue across. The sum of a
  // row is therefore that component of RGB (1, 1, 1).
  c.get_rgb_to_xyz(m);
  c.get_xyz_to_rgb(inv);
  // RGB white (1, 1, 1) is the white point scaled to Y = 1.
  EXPECT_NEAR(m[0] + m[1] + m[2], 0.313 / 0.329, 1e-12);
  EXPECT_NEAR(m[3] + m[4] + m[5], 1.0, 1e-12);
  EXPECT_NEAR(m[6] + m[7] + m[8], 0.358 / 0.329, 1e-12);
  // Each column keeps its primary's chromaticity.
  EXPECT_NEAR(m[0] / (m[0] + m[3] + m[6]), 0.67, 1e-12);
  EXPECT_NEAR(m[4] / (m[1] + m[4] + m[7]), 0.71, 1e-12);
  CLRQ7::multiply_3x3(inv, m, prod);
  // Indices 0, 4 and 8, the multiples of 4, form the diagonal of a 3x3 matrix.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod[i], i % 4 == 0 ? 1 : 0, 1e-12) << i;

  double to[9], from[9];
  // Converting to a system with the same primaries must change nothing, in either direction.
  ASSERT_EQ(c.rgb_conversion_matrices(to, from, p), 1);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(to[i], i % 4 == 0 ? 1 : 0, 1e-12) << "same primaries: identity";
    EXPECT_NEAR(from[i], i % 4 == 0 ? 1 : 0, 1e-12);
  }
  double bad[12] = {0.67, 0.33, 0, 0.21, 0.71, 0, 0.14, 0.08, 0, 0.3, 0.0, 0};
  EXPECT_EQ(c.rgb_conversion_matrices(to, from, bad), 0) << "white y of 0";

  double yiq[9], back[9];
  c.get_rgb_to_yiq(yiq);
  c.get_yiq_to_rgb(back);
  EXPECT_EQ(yiq[0], 0.299);
  EXPECT_EQ(back[8], 1.7051);
}

TEST(MatrixHelpers, InversionAndFailures) {
  // Powers of two have exact reciprocals in binary, so the results can be compared without a
  // tolerance.
  const double diag[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
  // The first pivot is 0, so elimination cannot start without exchanging rows. This matrix is its
  // own inverse, which is why the result is compared with the input.
  const double swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  // The second row is twice the first, so the determinant is 0 and no inverse exists.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  double out[9];
  ASSERT_EQ(CLRQ7::invert_3x3(diag, out), 1);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[4], 0.25);
  EXPECT_EQ(out[8], 0.125);
  ASSERT_EQ(CLRQ7::invert_3x3(swap, out), 1) << "needs a row exchange";
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], swap[i]);
  EXPECT_EQ(CLRQ7::invert_3x3(singular, out), 0);
  const double white_y0[12] = {0.6, 0.3, 0.1, 0.3, 0.6, 0.1, 0.1, 0.1, 0.8, 0.3, 0, 0.7};
  EXPECT_EQ(CLRQ7::rgb_to_xyz_from_primaries(white_y0, out), 0);
}

TEST(Lab, WhiteIsAboutOneHundred) {
  CLRQ7 c;
  double L, a, b, u, v;
  c.xyz_to_lab(1, 1, 1, &L, &a, &b);
  EXPECT_EQ(L, 0) << "no system";
  ASSERT_EQ(c.set_colour_system(380, 780, nullptr), 1);
  // The white point (0.313, 0.329, 0.358) divided by its own y, which gives it Y = 1. L*a*b* is
  // measured against this white, so a* and b* vanish for it.
  const double X = 0.313 / 0.329, Z = 0.358 / 0.329;
  c.xyz_to_lab(X, 1, Z, &L, &a, &b);
  // 25 x 100^0.33333 - 16: no linear segment, an inexact cube root.
  EXPECT_NEAR(L, 100.0379396, 1e-6);
  EXPECT_NEAR(a, 0, 1e-9);
  EXPECT_NEAR(b, 0, 1e-9);
  c.xyz_to_luv(X, 1, Z, &L, &u, &v);
  EXPECT_NEAR(L, 100.0379396, 1e-6);
  EXPECT_NEAR(u, 0, 1e-9);
  EXPECT_NEAR(v, 0, 1e-9);
  // Half the luminance: L* = 25 x 50^0.33333 - 16.
  c.xyz_to_lab(X / 2, 0.5, Z / 2, &L, &a, &b);
  EXPECT_NEAR(L, 25 * std::pow(50.0, 0.33333) - 16, 1e-9);
  // Black has no chromaticity; L*u*v* gives 0 for u* and v*, not NaN.
  c.xyz_to_luv(0, 0, 0, &L, &u, &v);
  // With Y = 0 the power term is 0 and only the offset of -16 remains; the result is not raised to
  // 0.
  EXPECT_EQ(L, -16);
  EXPECT_EQ(u, 0);
  EXPECT_EQ(v, 0);
}

// Each sample is the ratio of the radiance to that at 560 nm, so 560 nm must give exactly 1 at any
// valid temperature, hence the tolerance of 0.
TEST(BlackBody, SpectrumNormalisedAt560) {
  CLRQ7 c;
  std::vector<double> s(401);
  EXPECT_EQ(c.black_body_spectrum(5000, s.data()), 0) << "no system";
  ASSERT_EQ(c.set_colour_system(380, 780, nullptr), 1);
  struct Case {
    double kelvin;
    int nm;
    double expect, tolerance;
  } cases[] = {
      {5000, 560, 1.0, 0},
      {5000, 400, 0.685093903927811, 1e-12},  // (560/400)^5 (e^5.1386 - 1) / (e^7.194 - 1)
      {5000, 700, 0.92555915984841, 1e-12},
      {2000, 560, 1.0, 0},
      {20, 560, 1.0, 0},                       // exp overflows at this temperature
      {20, 600, 1.107654088007096e+37, 1e24},  // (560/600)^5 e^(1284.64 - 1199)
  };
  for (const auto& k : cases) {
    ASSERT_EQ(c.black_body_spectrum(k.kelvin, s.data()), 1);
    EXPECT_NEAR(s[k.nm - 380], k.expect, k.tolerance) << k.kelvin << " K at " << k.nm;
    // At 20 K the exponent at 560 nm is about 1284.64, far beyond the roughly 709 at which exp
    // overflows a double. Both ends of the range must still be finite, which a plain quotient of
    // two exponentials would not achieve.
    EXPECT_TRUE(std::isfinite(s[0]) && std::isfinite(s[400])) << k.kelvin;
  }
  // The array still holds the last case, 20 K.
  EXPECT_GT(s[600 - 380], 0) << "cold but not zero";
  EXPECT_EQ(c.black_body_spectrum(-1, s.data()), 0);
  EXPECT_EQ(c.black_body_spectrum(0, s.data()), 0);
}

// Needs no colour system. The result is divided by its largest component, so that component is
// exactly 1 and only the proportions carry information. At 0 K there is nothing to divide by and
// all three are 0.
TEST(BlackBody, XyzHasLargestComponentOne) {
  double X, Y, Z;
  black_body_to_xyz(2000, &X, &Y, &Z);
  EXPECT_EQ(X, 1.0) << "a red-hot body: X largest";
  EXPECT_LT(Z, Y);
  EXPECT_LT(Y, X);
  black_body_to_xyz(20000, &X, &Y, &Z);
  EXPECT_EQ(Z, 1.0) << "a blue-hot body: Z largest";
  black_body_to_xyz(0, &X, &Y, &Z);
  EXPECT_EQ(X + Y + Z, 0.0) << "no light";
}

TEST(FreeXyzToRgb, SolvesForThePrimariesAndClamps) {
  // NTSC primaries as chromaticity columns (z = 1 - x - y).
  const double r[3] = {0.67, 0.33, 0.0}, g[3] = {0.21, 0.71, 0.08}, b[3] = {0.14, 0.08, 0.78};
  // Each input is a weighted sum of the primary columns, so the weights are the expected answer:
  // 0.5 green plus 0.25 blue must return (0, 0.5, 0.25). In the last row green minus red solves to
  // (-1, 1, 0), and clamping red leaves green at 1.
  struct Case {
    double X, Y, Z;
    double er, eg, eb;
    const char* what;
  } cases[] = {
      {0.67, 0.33, 0.0, 1, 0, 0, "the red column"},
      {0.5 * 0.21 + 0.25 * 0.14, 0.5 * 0.71 + 0.25 * 0.08, 0.5 * 0.08 + 0.25 * 0.78, 0, 0.5, 0.25, "a mix"},
      {2 * 0.21, 2 * 0.71, 2 * 0.08, 0, 1, 0, "clamped to 1"},
      {0.21 - 0.67, 0.71 - 0.33, 0.08, 0, 1, 0, "negative red clamped to 0"},
  };
  for (const auto& c : cases) {
    double R, G, B;
    xyz_to_rgb(r[0], r[1], r[2], g[0], g[1], g[2], b[0], b[1], b[2], c.X, c.Y, c.Z, &R, &G, &B);
    EXPECT_NEAR(R, c.er, 1e-12) << c.what;
    EXPECT_NEAR(G, c.eg, 1e-12) << c.what;
    EXPECT_NEAR(B, c.eb, 1e-12) << c.what;
  }
  // Starting at 9 shows that the outputs are written even when the equations cannot be solved.
  double R = 9, G = 9, B = 9;
  // The red and green columns are identical, so the matrix has no inverse.
  xyz_to_rgb(1, 1, 1, 1, 1, 1, 0, 0, 1, 0.5, 0.5, 0.5, &R, &G, &B);
  EXPECT_EQ(R + G + B, 0) << "singular primaries";
}

// Writes curve texts to temporary files and removes them after each test.
class SpectrumFile : public ::testing::Test {
 protected:
  std::string write(const char* text) {
    // mkstemp replaces the X characters in place, so the name must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/spectrum_test_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::FILE* f = fdopen(fd, "w");
    std::fputs(text, f);
    // Closing flushes the text, which must be on file before the reader opens it, and also closes
    // the descriptor that fdopen took over.
    std::fclose(f);
    paths_.push_back(name);
    return name;
  }
  // Runs even when an ASSERT has ended the test early, so the files do not pile up.
  void TearDown() override {
    for (const auto& p : paths_) std::remove(p.c_str());
  }
  std::vector<std::string> paths_;
};

TEST_F(SpectrumFile, PairsAreHeldAndInterpolated) {
  CLRQ7 c;
  std::vector<double> s(21, -1);
  const std::string path = write("# a curve\n400 1\n410 2\n");
  // The system fixes how many samples are written and for which wavelengths, so reading a spectrum
  // without one is refused.
  EXPECT_EQ(c.read_spectrum_file(path.c_str(), nullptr, nullptr, nullptr, s.data()), 0) << "no system";
  ASSERT_EQ(c.set_colour_system(395, 415, nullptr), 1);
  ASSERT_EQ(c.read_spectrum_file(path.c_str(), nullptr, nullptr, nullptr, s.data()), 1);
  for (int nm = 395; nm <= 415; ++nm) {
    // The first value holds below the first pair and the last value above the last pair; between
    // them the curve is linear, so 405 gives 1.5.
    const double expect = nm <= 400 ? 1 : nm >= 410 ? 2 : 1 + (nm - 400) * 0.1;
    EXPECT_NEAR(s[nm - 395], expect, 1e-12) << nm;
  }
  EXPECT_EQ(s[410 - 395], 2.0);

  const std::string down = write("400 1\n410 2\n405 3\n");
  EXPECT_EQ(c.read_spectrum_file(down.c_str(), nullptr, nullptr, nullptr, s.data()), 0) << "wavelength decreases";
  EXPECT_EQ(c.read_spectrum_file("/nonexistent/curve.txt", nullptr, nullptr, nullptr, s.data()), 0);

  const std::string none = write("# nothing but words\nhello\n");
  // A file without any pair counts as read, unlike a missing file or decreasing wavelengths. The
  // caller gets zeros, not an error.
  ASSERT_EQ(c.read_spectrum_file(none.c_str(), nullptr, nullptr, nullptr, s.data()), 1);
  for (double v : s) EXPECT_EQ(v, 0) << "no pair: zeros";

  // Equal wavelengths are allowed; the later value holds from there on.
  const std::string same = write("390 4\n405 4\n405 6\n");
  ASSERT_EQ(c.read_spectrum_file(same.c_str(), nullptr, nullptr, nullptr, s.data()), 1);
  // At the shared wavelength itself the earlier value still applies; the jump to 6 shows from 406
  // on.
  EXPECT_EQ(s[405 - 395], 4.0);
  EXPECT_EQ(s[406 - 395], 6.0);
}

TEST_F(SpectrumFile, KindAndConstants) {
  CLRQ7 c;
  ASSERT_EQ(c.set_colour_system(400, 420, nullptr), 1);
  const std::string path = write("c\nn 1.5\nk 0.25\n400 3\n");
  int kind = -1;
  double n = -1, k = -1;
  // With no array for the samples, the pair in the file is not stored and only the kind and the
  // two constants come back.
  ASSERT_EQ(c.read_spectrum_file(path.c_str(), &kind, &n, &k, nullptr), 1) << "parameters only";
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(n, 1.5);
  EXPECT_EQ(k, 0.25);
  // Both letters appear, and the later one decides the kind: d turns the 1 of c into 0.
  const std::string d = write("c\nd\n");
  ASSERT_EQ(c.read_spectrum_file(d.c_str(), &kind, &n, &k, nullptr), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(n, 0) << "reset before reading";
}

TEST(Bands, FixedSamplesAndChosenBands) {
  CLRQ7 c;
  // The edges must not go down; 500 followed by 450 is refused and leaves no band table behind.
  EXPECT_EQ(c.set_bands(1, 2, std::vector<int>{400, 500, 450}.data()), 0);
  EXPECT_EQ(c.band_count_of(), 0);
  EXPECT_EQ(c.band_edges, nullptr);

  // s(nm) = nm, so each sample reads its own wavelength.
  std::vector<double> s(301);
  // On this ramp a sample's value is its wavelength, so a wrong position shows directly as a wrong
  // number.
  for (int i = 0; i <= 300; ++i) s[i] = 400 + i;
  double out[4];
  // Mode 0 picks the four fixed samples and needs neither a count nor edges. It can be chosen
  // before a colour system exists, but sampling cannot work without one.
  ASSERT_EQ(c.set_bands(0, 0, nullptr), 1);
  EXPECT_EQ(c.band_count_of(), 4);
  EXPECT_EQ(c.sample_bands(s.data(), out), 0) << "no system";
  ASSERT_EQ(c.set_colour_system(400, 700, nullptr), 1);
  ASSERT_EQ(c.set_bands(0, 0, nullptr), 1);
  ASSERT_EQ(c.sample_bands(s.data(), out), 1);
  // The position falls between two whole nanometres, so the value is interpolated: 456 + 0.4 *
  // (457 - 456) = 456.4.
  EXPECT_NEAR(out[0], 456.4, 1e-12);
  EXPECT_NEAR(out[1], 490.9, 1e-12);
  EXPECT_NEAR(out[2], 557.7, 1e-12);
  EXPECT_NEAR(out[3], 631.4, 1e-12);

  // Four-sample band colours: their opponent coordinates are the weights
  // times 0.945301990900523; band 0 is pure C2 = 0.5464.
  double xyz[12];
  ASSERT_EQ(c.band_xyz(xyz), 1);
  // The table has three rows, X, Y and Z, with one column per band, so band 0 sits at indices 0, 4
  // and 8.
  const double X = xyz[0], Y = xyz[4], Z = xyz[8];
  EXPECT_NEAR(-0.0177 * X + 1.009 * Y + 0.0073 * Z, 0, 1e-12);
  EXPECT_NEAR(-1.537 * X + 1.0821 * Y + 0.3209 * Z, 0, 1e-12);
  EXPECT_NEAR(0.1946 * X - 0.2045 * Y + 0.5264 * Z, 0.945301990900523 * 0.5464, 1e-12);
  EXPECT_EQ(c.bands_to_spectrum(out, s.data()), 0) << "chosen bands only";
  c.release_colour_system();

  CLRQ7 d;
  ASSERT_EQ(d.set_colour_system(500, 700, nullptr), 1);
  ASSERT_EQ(d.set_bands(0, 0, nullptr), 1);
  // This system starts at 500 nm, so the pointer skips the 100 samples for 400..499; entry 0 must
  // belong to the first wavelength.
  ASSERT_EQ(d.sample_bands(s.data() + 100, out), 1);
  EXPECT_EQ(out[0], 0) << "456 nm outside the range";
  EXPECT_EQ(out[1], 0) << "490 nm outside the range";
  EXPECT_NEAR(out[2], 557.7, 1e-12);
  EXPECT_NEAR(out[3], 631.4, 1e-12);
  EXPECT_EQ(d.free_band_table(), 1);
  // The mode returns to -1, meaning that no bands are set.
  EXPECT_EQ(d.band_mode, -1);
}

TEST(Bands, ChosenBandsMeansStepsAndColours) {
  CLRQ7 c;
  ASSERT_EQ(c.set_colour_system(450, 650, nullptr), 1);
  std::vector<double> s(201);
  for (int i = 0; i <= 200; ++i) s[i] = 450 + i;
  // Each band runs from its edge up to, but not including, the next one. The first starts below
  // the range, so only its samples from 450 on count: (450 + 499) / 2 = 474.5.
  const int edges[3] = {400, 500, 600};
  ASSERT_EQ(c.set_bands(1, 2, edges), 1);
  EXPECT_EQ(c.band_count_of(), 2);
  double out[2];
  ASSERT_EQ(c.sample_bands(s.data(), out), 1);
  EXPECT_DOUBLE_EQ(out[0], 474.5) << "mean of 450..499 inside the range";
  EXPECT_DOUBLE_EQ(out[1], 549.5) << "mean of 500..599; 600 on is ignored";

  const int late[3] = {600, 700, 900};
  // Unlike a colour system, a band table may be replaced without freeing the old one first.
  ASSERT_EQ(c.set_bands(1, 2, late), 1);
  ASSERT_EQ(c.sample_bands(s.data(), out), 1);
  EXPECT_DOUBLE_EQ(out[0], 625) << "600..650: the band ends at the range";
  EXPECT_EQ(out[1], 0) << "no samples";

  ASSERT_EQ(c.set_bands(1, 2, edges), 1);
  const double values[2] = {1, 2};
  std::vector<double> step(201);
  // Writes a step function in which 500 already belongs to the second band. Sampling ignores
  // wavelengths from 600 on, but here they take the last band's value, so the two calls are not
  // exact inverses.
  ASSERT_EQ(c.bands_to_spectrum(values, step.data()), 1);
  EXPECT_EQ(step[0], 1);
  EXPECT_EQ(step[499 - 450], 1);
  EXPECT_EQ(step[500 - 450], 2);
  EXPECT_EQ(step[200], 2) << "past the last edge: the last band";

  // The unit spectra of the bands cover the range, so their XYZ add up to
  // the equal-energy colour and their RGB to its RGB.
  double xyz[6], rgb[6];
  // With two bands, X is at indices 0 and 1, Y at 2 and 3, Z at 4 and 5. Y adds up to 1 because
  // that is the Y of the equal-energy spectrum.
  ASSERT_EQ(c.band_xyz(xyz), 1);
  ASSERT_EQ(c.band_rgb(rgb), 1);
  std::vector<double> ones(201, 1.0);
  double X, Y, Z, R, G, B;
  c.spectrum_to_xyz(ones.data(), &X, &Y, &Z);
  c.spectrum_to_rgb(ones.data(), &R, &G, &B);
  EXPECT_NEAR(xyz[0] + xyz[1], X, 1e-12);
  EXPECT_NEAR(xyz[2] + xyz[3], 1.0, 1e-12);
  EXPECT_NEAR(xyz[4] + xyz[5], Z, 1e-12);
  // The sums only agree if the RGB values are left unclamped, since limiting a single band would
  // break the addition.
  EXPECT_NEAR(rgb[0] + rgb[1], R, 1e-12);
  EXPECT_NEAR(rgb[4] + rgb[5], B, 1e-12);
  EXPECT_GT(xyz[4], xyz[5]) << "the short-wavelength band is the bluer";

  // Releasing the system frees the band table too.
  c.release_colour_system();
  EXPECT_EQ(c.band_count_of(), 0);
}

// A null record is accepted. The record and its block both come from malloc and are handed over by
// the call, so neither may be used or freed afterwards.
TEST(BlockRecord, FreesBlockAndRecord) {
  free_block_record(nullptr);
  BlockRecord* r = (BlockRecord*)std::malloc(sizeof(BlockRecord));
  ASSERT_NE(r, nullptr);
  r->word = 3;
  r->block = std::malloc(64);
  free_block_record(r);
}

}  // namespace
