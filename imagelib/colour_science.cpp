/*
 * Computes colours from spectra and reduces spectra to a few bands. set_colour_system derives the
 * matrices and the white point from the primaries and resamples the matching curves to one value
 * per nanometre, indexed by nm - first_nm. spectrum_to_xyz weights a spectrum with these curves
 * through the shared scratch array work, and spectrum_to_rgb builds on its result. A band table
 * can be set before or after the system, but releasing the system frees it too. The free functions
 * at the end need no CLRQ7 object.
 */
#include "colour_science.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// NTSC 1953 primaries with a D65-like white: red, green, blue, white (x, y).
const double kDefaultChromaticities[8] = {0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.313, 0.329};

// Both matrices are handed out as they stand, whatever primaries the system has. They are rounded
// to three and four decimals, so a round trip is only approximate.
const double kRgbToYiq[9] = {0.299, 0.587, 0.114, 0.596, -0.275, -0.321, 0.212, -0.528, 0.311};
const double kYiqToRgb[9] = {1, 0.9557, 0.6199, 1, -0.2716, -0.6469, 1, -1.1082, 1.7051};

// Four-sample bands: whole nanometre and fraction of each sample, the
// matrix from XYZ to the opponent space (A, C1, C2) and the opponent
// weights of the samples (rows A, C1, C2).
const int kSampleNm[4] = {456, 490, 557, 631};
const double kSampleFraction[4] = {0.4, 0.9, 0.7, 0.4};
const double kXyzToOpponent[9] = {-0.0177, 1.009, 0.0073, -1.537, 1.0821, 0.3209, 0.1946, -0.2045, 0.5264};
const double kOpponentWeights[3][4] = {
    {0, 0.18892, 0.67493, 0.19253},
    {0, 0, 0.31824, -0.46008},
    {0.5464, 0, 0, 0},
};
const double kOpponentScale = 0.945301990900523;

// A given array must hold twelve doubles, although its z entries are replaced by 1 - x - y. The
// default white gets z = 1 - 0.313 - 0.329 = 0.358.
void copy_primaries(const double* in, double out[12]) {
  if (in) {
    std::memcpy(out, in, 12 * sizeof(double));
  } else {
    for (int i = 0; i < 4; ++i) {
      out[3 * i] = kDefaultChromaticities[2 * i];
      out[3 * i + 1] = kDefaultChromaticities[2 * i + 1];
    }
  }
  for (int i = 0; i < 4; ++i) out[3 * i + 2] = 1 - out[3 * i] - out[3 * i + 1];
}

double fifth_power(double l) { return l * l * l * l * l; }

}  // namespace

// ---------------------------------------------------------------- system

CLRQ7::~CLRQ7() { release_colour_system(); }

int CLRQ7::set_colour_system(int first, int last, const double* prims) {
  if (valid) return 0;
  if (last < first) return 0;
  first_nm = first;
  last_nm = last;
  // Set before the curves exist because sum_spectrum, called below for y_norm, returns 0 while
  // valid is 0. The failures after this point go through release_colour_system, which clears valid
  // again and also drops a band table set earlier.
  valid = 1;
  copy_primaries(prims, primaries);
  if (!rgb_to_xyz_from_primaries(primaries, rgb_to_xyz_matrix) || !invert_3x3(rgb_to_xyz_matrix, xyz_to_rgb_matrix)) {
    release_colour_system();
    return 0;
  }
  const double wx = primaries[9], wy = primaries[10], wz = primaries[11];
  // Scales the white to Y = 100; wy is above zero here, since rgb_to_xyz_from_primaries refuses
  // anything else. The default white becomes about (95.14, 100, 108.81), with white_u near 0.198
  // and white_v near 0.468.
  white_x = 100 * wx / wy;
  white_y = 100;
  white_z = 100 * wz / wy;
  const double d = white_x + 15 * white_y + 3 * white_z;
  white_u = 4 * white_x / d;
  white_v = 9 * white_y / d;

  // Both ends count, so 380..780 takes 401 doubles. calloc supplies the zeros for wavelengths the
  // table does not cover.
  const size_t n = (size_t)size();
  work = (double*)std::calloc(n, sizeof(double));
  x_bar = (double*)std::calloc(n, sizeof(double));
  y_bar = (double*)std::calloc(n, sizeof(double));
  z_bar = (double*)std::calloc(n, sizeof(double));
  if (!work || !x_bar || !y_bar || !z_bar) {
    release_colour_system();
    return 0;
  }
  // Linear between the 5 nm rows, a fifth of the step added per nanometre;
  // zero outside the table.
  double* curves[3] = {x_bar, y_bar, z_bar};
  for (int r = 0; r + 1 < CIE1931_ROWS; ++r) {
    const CieMatchRow& a = CIE1931_2DEG[r];
    const CieMatchRow& b = CIE1931_2DEG[r + 1];
    const double va[3] = {a.x_bar, a.y_bar, a.z_bar};
    const double vb[3] = {b.x_bar, b.y_bar, b.z_bar};
    for (int c = 0; c < 3; ++c) {
      double v = va[c];
      const double step = (vb[c] - va[c]) / 5;
      // Fills the row's own wavelength and the next four, 380 to 384 for the row at 380. v
      // advances even for nanometres outside the range, so a range that starts between two rows
      // still begins with the interpolated value.
      for (int j = 0; j < 5; ++j) {
        const int nm = a.wavelength_nm + j;
        if (nm >= first_nm && nm <= last_nm) curves[c][nm - first_nm] = v;
        v += step;
      }
    }
  }
  // The loop above uses the last row only as the end of a pair, so its own wavelength is filled
  // here.
  const CieMatchRow& end = CIE1931_2DEG[CIE1931_ROWS - 1];
  if (end.wavelength_nm >= first_nm && end.wavelength_nm <= last_nm) {
    x_bar[end.wavelength_nm - first_nm] = end.x_bar;
    y_bar[end.wavelength_nm - first_nm] = end.y_bar;
    z_bar[end.wavelength_nm - first_nm] = end.z_bar;
  }
  // Needs y_bar complete. Dividing by this sum gives a flat spectrum of 1 the value Y = 1.
  const double ysum = sum_spectrum(y_bar);
  // A range that misses the table has no light at all.
  y_norm = ysum != 0 ? 1 / ysum : 0;
  return 1;
}

// Also cleans up after a partly failed set_colour_system: free accepts pointers that are still
// null. Nulling them afterwards lets the destructor call this again without freeing anything
// twice.
int CLRQ7::release_colour_system() {
  free_band_table();
  std::free(work);
  std::free(x_bar);
  std::free(y_bar);
  std::free(z_bar);
  work = x_bar = y_bar = z_bar = nullptr;
  valid = 0;
  return 1;
}

// first_nm and last_nm keep their values after a release, so valid decides whether they are
// reported.
int CLRQ7::first_wavelength() const { return valid ? first_nm : -1; }
int CLRQ7::last_wavelength() const { return valid ? last_nm : -1; }

// Without a colour system the getters leave the caller's array as it was, and the caller gets no
// sign of it.
void CLRQ7::get_primaries(double out[12]) const {
  if (valid) std::memcpy(out, primaries, sizeof primaries);
}
void CLRQ7::get_xyz_to_rgb(double out[9]) const {
  if (valid) std::memcpy(out, xyz_to_rgb_matrix, sizeof xyz_to_rgb_matrix);
}
void CLRQ7::get_rgb_to_xyz(double out[9]) const {
  if (valid) std::memcpy(out, rgb_to_xyz_matrix, sizeof rgb_to_xyz_matrix);
}
void CLRQ7::get_matching_functions(double* x, double* y, double* z) const {
  if (!valid) return;
  const size_t bytes = (size_t)size() * sizeof(double);
  if (x) std::memcpy(x, x_bar, bytes);
  if (y) std::memcpy(y, y_bar, bytes);
  if (z) std::memcpy(z, z_bar, bytes);
}
void CLRQ7::get_rgb_to_yiq(double out[9]) const {
  if (valid) std::memcpy(out, kRgbToYiq, sizeof kRgbToYiq);
}
void CLRQ7::get_yiq_to_rgb(double out[9]) const {
  if (valid) std::memcpy(out, kYiqToRgb, sizeof kYiqToRgb);
}

// ---------------------------------------------------------------- spectra

void CLRQ7::add_spectra(const double* a, const double* b, double* out) const {
  if (!valid) return;
  const int n = size();
  for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void CLRQ7::multiply_spectra(const double* a, const double* b, double* out) const {
  if (!valid) return;
  const int n = size();
  for (int i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void CLRQ7::scale_spectrum(const double* a, double factor, double* out) const {
  if (!valid) return;
  const int n = size();
  for (int i = 0; i < n; ++i) out[i] = a[i] * factor;
}

double CLRQ7::sum_spectrum(const double* a) const {
  if (!valid) return 0;
  const int n = size();
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i];
  return s;
}

int CLRQ7::black_body_spectrum(double kelvin, double* out) const {
  // The negated comparison refuses a NaN temperature as well as zero and negative ones.
  if (!valid || !(kelvin > 0)) return 0;
  const double c2 = 14388000;  // nm K
  // Planck exponent at 560 nm; b below is the same at the current wavelength. 5000 K gives
  // 14388000 / 2800000, about 5.14.
  const double a = c2 / (560 * kelvin);
  const double p560 = fifth_power(560);
  for (int nm = first_nm; nm <= last_nm; ++nm) {
    const double l = nm;
    const double b = c2 / (l * kelvin);
    double v;
    // exp overflows a double a little above 709, hence the limit of 700. At 560 nm the exponent
    // reaches it at about 36.7 K.
    if (a < 700 && b < 700) {
      v = (p560 * (std::exp(a) - 1)) / (fifth_power(l) * (std::exp(b) - 1));
    } else {
      // Very cold: the same ratio without overflowing exp.
      v = (p560 / fifth_power(l)) * std::exp(a - b) * (-std::expm1(-a)) / (-std::expm1(-b));
    }
    out[nm - first_nm] = v;
  }
  return 1;
}

int CLRQ7::read_spectrum_file(const char* path, int* kind, double* n, double* k, double* out) const {
  if (!valid || !path) return 0;
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  if (kind) *kind = 0;
  if (n) *n = 0;
  if (k) *k = 0;
  char line[200];
  bool have_pair = false;
  int prev_nm = 0;
  double prev_value = 0;
  // Moves only forward, so a nanometre is written once and later pairs cannot change it.
  int next = first_nm;  // first nanometre not yet filled
  while (std::fgets(line, sizeof line, f)) {
    // Each continue in this switch goes on to the next line of the file; lines with another first
    // character fall through to the pair parser.
    switch (line[0]) {
      case '#':
        continue;
      case 'c':
        if (kind) *kind = 1;
        continue;
      case 'd':
        if (kind) *kind = 0;
        continue;
      case 'k': {
        double v;
        if (std::sscanf(line, "k %lf", &v) == 1 && k) *k = v;
        continue;
      }
      case 'n': {
        double v;
        if (std::sscanf(line, "n %lf", &v) == 1 && n) *n = v;
        continue;
      }
      default:
        break;
    }
    // Without an output array the pairs are not parsed, so their order is not checked either.
    if (!out) continue;
    int nm;
    double value;
    if (std::sscanf(line, "%d %lf", &nm, &value) != 2) continue;
    if (!have_pair) {
      // Holds the first value back to the start of the range. A first pair below first_nm fills
      // nothing but still anchors the interpolation that follows.
      for (; next <= nm && next <= last_nm; ++next) out[next - first_nm] = value;
    } else {
      // A decreasing wavelength ends the read with 0, but whatever was stored in out, kind, n and
      // k up to then stays there.
      if (nm < prev_nm) {
        std::fclose(f);
        return 0;
      }
      // A repeated wavelength fills nothing and avoids a division by zero. Its value still becomes
      // prev_value, so the curve can jump there: the sample at nm keeps the earlier value and the
      // next stretch starts from the later one.
      if (nm > prev_nm) {
        const double rise = value - prev_value;
        const double run = nm - prev_nm;
        // From 400 nm at 1 to 410 nm at 2, nanometre 405 gets 1 + 1 * 5 / 10 = 1.5.
        for (; next <= nm && next <= last_nm; ++next) out[next - first_nm] = prev_value + rise * (next - prev_nm) / run;
      }
    }
    have_pair = true;
    prev_nm = nm;
    prev_value = value;
  }
  std::fclose(f);
  if (out) {
    // A file without pairs yields a spectrum of zeros.
    const double rest = have_pair ? prev_value : 0;
    for (; next <= last_nm; ++next) out[next - first_nm] = rest;
  }
  return 1;
}

// ---------------------------------------------------------------- colour

void CLRQ7::spectrum_to_xyz(const double* spectrum, double* X, double* Y, double* Z) {
  if (!valid) {
    *X = *Y = *Z = 0;
    return;
  }
  // The three products take turns in work, so each has to be summed before the next is formed. The
  // spectrum passed in must not be work itself, as the first product would overwrite it.
  multiply_spectra(spectrum, x_bar, work);
  *X = y_norm * sum_spectrum(work);
  multiply_spectra(spectrum, y_bar, work);
  *Y = y_norm * sum_spectrum(work);
  multiply_spectra(spectrum, z_bar, work);
  *Z = y_norm * sum_spectrum(work);
}

void CLRQ7::spectrum_to_rgb(const double* spectrum, double* R, double* G, double* B) {
  if (!valid) {
    *R = *G = *B = 0;
    return;
  }
  double x, y, z;
  spectrum_to_xyz(spectrum, &x, &y, &z);
  const double* m = xyz_to_rgb_matrix;
  *R = m[0] * x + m[1] * y + m[2] * z;
  *G = m[3] * x + m[4] * y + m[5] * z;
  *B = m[6] * x + m[7] * y + m[8] * z;
}

// Expects XYZ on the scale of spectrum_to_xyz, where a flat spectrum of 1 has Y = 1; the factor
// 100 brings it to the scale of white_x, white_y and white_z. Y = 1 gives L = 25 * 100^0.33333 -
// 16, about 100.04.
void CLRQ7::xyz_to_lab(double X, double Y, double Z, double* L, double* a, double* b) const {
  if (!valid) {
    *L = *a = *b = 0;
    return;
  }
  *L = 25 * std::pow(100 * 100 * Y / white_y, 0.33333) - 16;
  const double fx = std::pow(100 * X / white_x, 0.33333);
  const double fy = std::pow(100 * Y / white_y, 0.33333);
  const double fz = std::pow(100 * Z / white_z, 0.33333);
  *a = 500 * (fx - fy);
  *b = 200 * (fy - fz);
}

void CLRQ7::xyz_to_luv(double X, double Y, double Z, double* L, double* u, double* v) const {
  if (!valid) {
    *L = *u = *v = 0;
    return;
  }
  *L = 25 * std::pow(100 * 100 * Y / white_y, 0.33333) - 16;
  // This is X + 15 Y + 3 Z with the inputs scaled by 100, the same sum that white_u and white_v
  // were divided by. The two chromaticities below carry the same factor, so it cancels.
  const double d = 100 * X + 1500 * Y + 300 * Z;
  if (d == 0) {  // black has the white's chromaticity
    *u = *v = 0;
    return;
  }
  *u = 13 * *L * (400 * X / d - white_u);
  *v = 13 * *L * (900 * Y / d - white_v);
}

int CLRQ7::rgb_conversion_matrices(double to_other[9], double from_other[9], const double* other_primaries) const {
  if (!valid || !other_primaries) return 0;
  double other[12];
  copy_primaries(other_primaries, other);
  double a[9], a_inv[9];
  // Both steps can fail on unusable primaries; the caller's matrices are written only after they
  // succeed.
  if (!rgb_to_xyz_from_primaries(other, a) || !invert_3x3(a, a_inv)) return 0;
  // Read from right to left: this system's RGB to XYZ, then XYZ to the other RGB. The next product
  // goes the opposite way.
  multiply_3x3(a_inv, rgb_to_xyz_matrix, to_other);
  multiply_3x3(xyz_to_rgb_matrix, a, from_other);
  return 1;
}

// Finds the scale s of each primary that makes R = G = B = 1 produce the white with Y = 1. The z
// entries are read as given, so callers fill them in first, as copy_primaries does.
int CLRQ7::rgb_to_xyz_from_primaries(const double* p, double out[9]) {
  const double wx = p[9], wy = p[10], wz = p[11];
  if (wy <= 0) return 0;
  // Columns red, green, blue; solve P s = white / white y.
  double m[3][4];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = p[3 * c + r];
  m[0][3] = wx / wy;
  m[1][3] = 1;
  m[2][3] = wz / wy;
  // Gaussian elimination with the largest remaining entry of the column as pivot, which limits
  // rounding error. The fourth column holds the right-hand side and has to be swapped and reduced
  // along with the rest.
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (m[pivot][col] == 0) return 0;
    if (pivot != col)
      for (int c = 0; c < 4; ++c) std::swap(m[col][c], m[pivot][c]);
    for (int r = col + 1; r < 3; ++r) {
      const double f = m[r][col] / m[col][col];
      for (int c = col; c < 4; ++c) m[r][c] -= f * m[col][c];
    }
  }
  double s[3];
  // The system is triangular now, so it is solved from the last row up; s[c] for c > r is already
  // known.
  for (int r = 2; r >= 0; --r) {
    double v = m[r][3];
    for (int c = r + 1; c < 3; ++c) v -= m[r][c] * s[c];
    s[r] = v / m[r][r];
  }
  // Multiplies each primary's column by its scale, reading the original p because m was altered by
  // the elimination.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = p[3 * c + r] * s[c];
  return 1;
}

// Gauss-Jordan elimination on the matrix with the identity beside it: once the left half is the
// identity, the right half is the inverse. out is written only at the end, so it may be the same
// array as in and stays unchanged when 0 is returned.
int CLRQ7::invert_3x3(const double in[9], double out[9]) {
  double a[3][6];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      a[r][c] = in[3 * r + c];
      a[r][c + 3] = r == c ? 1 : 0;
    }
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (a[pivot][col] == 0) return 0;
    if (pivot != col)
      for (int c = 0; c < 6; ++c) std::swap(a[col][c], a[pivot][c]);
    const double d = a[col][col];
    for (int c = 0; c < 6; ++c) a[col][c] /= d;
    for (int r = 0; r < 3; ++r) {
      if (r == col) continue;
      // f is saved first because the loop sets a[r][col] to zero in its first passes while later
      // columns still need the factor.
      const double f = a[r][col];
      for (int c = 0; c < 6; ++c) a[r][c] -= f * a[col][c];
    }
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = a[r][c + 3];
  return 1;
}

void CLRQ7::multiply_3x3(const double a[9], const double b[9], double out[9]) {
  // The product is built in a temporary so that out may be one of the inputs.
  double t[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
  std::memcpy(out, t, sizeof t);
}

// ---------------------------------------------------------------- bands

int CLRQ7::free_band_table() {
  std::free(band_edges);
  band_edges = nullptr;
  band_mode = -1;
  band_count = 0;
  return 1;
}

int CLRQ7::set_bands(int mode, int count, const int* edges) {
  // The old table goes before the arguments are checked, so a refused call leaves no bands. For
  // the same reason edges must not point into the current band_edges.
  free_band_table();
  if (mode == 0) {
    // sample_to_xyz takes opponent values back to XYZ; band_xyz depends on it in this mode.
    if (!invert_3x3(kXyzToOpponent, sample_to_xyz)) return 0;
    band_mode = 0;
    band_count = 4;
    return 1;
  }
  if (mode != 1 || count <= 0 || !edges) return 0;
  // Reads edges[count], so count bands need count + 1 entries.
  for (int i = 0; i < count; ++i)
    if (edges[i + 1] <= edges[i]) return 0;
  band_edges = (int*)std::malloc(((size_t)count + 1) * sizeof(int));
  if (!band_edges) return 0;
  std::memcpy(band_edges, edges, ((size_t)count + 1) * sizeof(int));
  band_mode = 1;
  band_count = count;
  return 1;
}

// Compares only the inner edges, which is why the outer bands extend without limit. With edges
// 400, 500, 600, nanometre 350 gives band 0, while 500 and 700 give band 1.
int CLRQ7::band_of(int nm) const {
  int b = 0;
  for (int i = 1; i < band_count; ++i)
    if (nm >= band_edges[i]) b = i;
  return b;
}

int CLRQ7::sample_bands(const double* spectrum, double* out) const {
  if (!valid) return 0;
  if (band_mode == 0) {
    for (int i = 0; i < 4; ++i) {
      const int nm = kSampleNm[i];
      // Interpolation needs the nanometre above as well, so a sample at the very end of the range
      // counts as missing and gives 0. Values 1 at 456 and 2 at 457 give 1 + 0.4 * 1 = 1.4.
      if (nm >= first_nm && nm + 1 <= last_nm) {
        const double s0 = spectrum[nm - first_nm], s1 = spectrum[nm + 1 - first_nm];
        out[i] = s0 + kSampleFraction[i] * (s1 - s0);
      } else {
        out[i] = 0;
      }
    }
    return 1;
  }
  if (band_mode != 1) return 0;
  for (int i = 0; i < band_count; ++i) {
    // A band includes its lower edge but not its upper one: edges 400 and 500 average 400..499, a
    // hundred values. Clipping to the range means the mean covers only nanometres that exist, and
    // here the outer bands do not extend past their edges as they do in band_of.
    const int lo = band_edges[i] > first_nm ? band_edges[i] : first_nm;
    const int hi = band_edges[i + 1] - 1 < last_nm ? band_edges[i + 1] - 1 : last_nm;
    double sum = 0;
    int count = 0;
    for (int nm = lo; nm <= hi; ++nm, ++count) sum += spectrum[nm - first_nm];
    out[i] = count > 0 ? sum / count : 0;
  }
  return 1;
}

int CLRQ7::bands_to_spectrum(const double* values, double* out) const {
  if (!valid || band_mode != 1) return 0;
  for (int nm = first_nm; nm <= last_nm; ++nm) out[nm - first_nm] = values[band_of(nm)];
  return 1;
}

int CLRQ7::band_xyz(double* out) {
  if (!valid || band_mode < 0) return 0;
  const int nb = band_count;
  for (int i = 0; i < nb; ++i) {
    double x = 0, y = 0, z = 0;
    if (band_mode == 0) {
      // Column i of the weights is the opponent colour (A, C1, C2) of sample i at strength 1; the
      // inverted matrix turns it into XYZ.
      const double w[3] = {kOpponentWeights[0][i], kOpponentWeights[1][i], kOpponentWeights[2][i]};
      const double* m = sample_to_xyz;
      x = kOpponentScale * (m[0] * w[0] + m[1] * w[1] + m[2] * w[2]);
      y = kOpponentScale * (m[3] * w[0] + m[4] * w[1] + m[5] * w[2]);
      z = kOpponentScale * (m[6] * w[0] + m[7] * w[1] + m[8] * w[2]);
    } else {
      // The XYZ of the band's unit spectrum.
      for (int nm = first_nm; nm <= last_nm; ++nm) {
        // Each nanometre belongs to exactly one band, so the bands' values add up to the XYZ of a
        // flat spectrum of 1.
        const int j = nm - first_nm;
        const double on = band_of(nm) == i ? 1.0 : 0.0;
        x += on * x_bar[j];
        y += on * y_bar[j];
        z += on * z_bar[j];
      }
      x *= y_norm;
      y *= y_norm;
      z *= y_norm;
    }
    out[i] = x;
    out[nb + i] = y;
    out[2 * nb + i] = z;
  }
  return 1;
}

int CLRQ7::band_rgb(double* out) {
  if (!band_xyz(out)) return 0;
  const int nb = band_count;
  const double* m = xyz_to_rgb_matrix;
  for (int i = 0; i < nb; ++i) {
    // The conversion is done in place, so all three values are read before any is overwritten.
    const double x = out[i], y = out[nb + i], z = out[2 * nb + i];
    out[i] = m[0] * x + m[1] * y + m[2] * z;
    out[nb + i] = m[3] * x + m[4] * y + m[5] * z;
    out[2 * nb + i] = m[6] * x + m[7] * y + m[8] * z;
  }
  return 1;
}

// ---------------------------------------------------------------- free functions

void xyz_to_rgb(double xr, double yr, double zr, double xg, double yg, double zg, double xb, double yb, double zb,
                double X, double Y, double Z, double* r, double* g, double* b) {
  // Cofactors of the matrix whose columns are the primaries, arranged as its adjugate; divided by
  // the determinant they form the inverse. Passing the red column itself as X, Y, Z gives r = 1
  // and g = b = 0.
  const double c00 = yg * zb - yb * zg, c01 = xb * zg - xg * zb, c02 = xg * yb - xb * yg;
  const double c10 = yb * zr - yr * zb, c11 = xr * zb - xb * zr, c12 = xb * yr - xr * yb;
  const double c20 = yr * zg - yg * zr, c21 = xg * zr - xr * zg, c22 = xr * yg - xg * yr;
  const double det = xr * c00 + xg * c10 + xb * c20;
  if (det == 0) {
    *r = *g = *b = 0;
    return;
  }
  const double id = 1 / det;
  auto clamp01 = [](double v) { return v < 0 ? 0.0 : (v > 1 ? 1.0 : v); };
  *r = clamp01((c00 * X + c01 * Y + c02 * Z) * id);
  *g = clamp01((c10 * X + c11 * Y + c12 * Z) * id);
  *b = clamp01((c20 * X + c21 * Y + c22 * Z) * id);
}

void black_body_to_xyz(double kelvin, double* X, double* Y, double* Z) {
  double x = 0, y = 0, z = 0;
  for (int i = 0; i < CIE1931_ROWS; ++i) {
    const CieMatchRow& row = CIE1931_2DEG[i];
    const double l = row.wavelength_nm;
    const double l2 = l * l, l4 = l2 * l2, l5 = l4 * l;
    // Planck's law with wavelengths in nanometres. At 0 K the exponent is infinite, which makes e
    // zero.
    const double e = 3.74183e-16 / (l5 * (std::exp(14390158.988046885 / (l * kelvin)) - 1));
    // Trapezoid rule: the two end rows count half. The 5 nm step is left out because dividing by
    // the largest sum cancels any common factor.
    const double w = (i == 0 || i == CIE1931_ROWS - 1) ? 0.5 : 1.0;
    x += w * e * row.x_bar;
    y += w * e * row.y_bar;
    z += w * e * row.z_bar;
  }
  double m = x > y ? x : y;
  if (z > m) m = z;
  // The negated test also catches NaN, for which every comparison is false.
  if (!(m > 0)) {  // no light (0 K), or no meaningful temperature
    *X = *Y = *Z = 0;
    return;
  }
  *X = x / m;
  *Y = y / m;
  *Z = z / m;
}

void free_block_record(BlockRecord* record) {
  if (!record) return;
  // The block goes first because its pointer is stored in the record.
  std::free(record->block);
  std::free(record);
}
