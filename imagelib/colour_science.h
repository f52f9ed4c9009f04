// Colour from light: a colour system (a wavelength range in whole
// nanometres, three primaries and a white point), the CIE 1931 2-degree
// colour-matching functions resampled to every nanometre of the range, the
// matrices between XYZ and the system's RGB, spectrum arithmetic, L*a*b*
// and L*u*v*, black bodies, spectral curve files and band reductions.
//
// A spectrum is an array of doubles, one per nanometre from first_nm to
// last_nm inclusive. Members report failure with 0 (or zeros, or -1 for the
// wavelength queries) and write no message; they do nothing without a
// colour system unless noted. Not thread-safe: one CLRQ7 is used from the
// host's thread.
#pragma once

// One row of the colour-matching table.
struct CieMatchRow {
  int wavelength_nm;
  double x_bar, y_bar, z_bar;
};

// CIE 1931 2-degree observer, 380..780 nm in 5 nm steps, four decimals.
constexpr int CIE1931_ROWS = 81;
extern const CieMatchRow CIE1931_2DEG[CIE1931_ROWS];

class CLRQ7 {
 public:
  CLRQ7() = default;
  ~CLRQ7();
  CLRQ7(const CLRQ7&) = delete;
  CLRQ7& operator=(const CLRQ7&) = delete;

  // --- colour system
  // primaries: null (the defaults) or red, green, blue, white as (x, y, z)
  // triples, z recomputed. 1 on success; 0 when already set (the first
  // system is kept), for last_nm < first_nm, a singular set of primaries or
  // no memory.
  int set_colour_system(int first_nm, int last_nm, const double* primaries);
  // Frees the curves, the scratch spectrum and the band table. Always 1.
  int release_colour_system();
  int first_wavelength() const;  // -1 when not set
  int last_wavelength() const;
  void get_primaries(double out[12]) const;
  void get_xyz_to_rgb(double out[9]) const;
  void get_rgb_to_xyz(double out[9]) const;
  void get_matching_functions(double* x, double* y, double* z) const;
  void get_rgb_to_yiq(double out[9]) const;
  void get_yiq_to_rgb(double out[9]) const;

  // --- spectra over the range; `out` may be an input
  void add_spectra(const double* a, const double* b, double* out) const;
  void multiply_spectra(const double* a, const double* b, double* out) const;
  void scale_spectrum(const double* a, double factor, double* out) const;
  double sum_spectrum(const double* a) const;
  // Planck radiance normalised to 1 at 560 nm; 0 for kelvin <= 0.
  int black_body_spectrum(double kelvin, double* out) const;
  // Text curve: "#" comment, "c" / "d" set *kind to 1 / 0, "k %lf", "n %lf",
  // else "%d %lf" pairs (nm, value) in non-decreasing wavelength order,
  // held before the first and after the last pair and interpolated between.
  // kind, n, k may be null; with a null `out` only they are read. 0 when no
  // system, the file cannot be opened or a wavelength decreases.
  int read_spectrum_file(const char* path, int* kind, double* n, double* k, double* out) const;

  // --- colour
  void spectrum_to_xyz(const double* spectrum, double* X, double* Y, double* Z);
  // Not clamped.
  void spectrum_to_rgb(const double* spectrum, double* R, double* G, double* B);
  void xyz_to_lab(double X, double Y, double Z, double* L, double* a, double* b) const;
  void xyz_to_luv(double X, double Y, double Z, double* L, double* u, double* v) const;
  // Matrices from this RGB to the RGB of `other_primaries` (four (x, y, z)
  // triples, z recomputed) and back.
  int rgb_conversion_matrices(double to_other[9], double from_other[9], const double* other_primaries) const;

  // Matrix helpers (3 x 3, row-major); they need no colour system.
  // RGB to XYZ of (x, y, z) primaries red, green, blue, white; 0 when the
  // white's y <= 0 or a pivot is exactly 0.
  static int rgb_to_xyz_from_primaries(const double* primaries, double out[9]);
  static int invert_3x3(const double in[9], double out[9]);
  static void multiply_3x3(const double a[9], const double b[9], double out[9]);

  // --- bands (set independently of the colour system)
  // mode 0: four fixed sample wavelengths; mode 1: `count` bands between
  // count + 1 strictly increasing edges (copied). 0 (and no table) on bad
  // arguments.
  int set_bands(int mode, int count, const int* edges);
  int free_band_table();
  int band_count_of() const { return band_count; }
  int sample_bands(const double* spectrum, double* out) const;
  // Mode 1 only.
  int bands_to_spectrum(const double* values, double* out) const;
  // Three rows of band_count values: X of every band, then Y, then Z.
  int band_xyz(double* out);
  int band_rgb(double* out);

  int band_mode = -1;
  int band_count = 0;
  int* band_edges = nullptr;
  double sample_to_xyz[9] = {};
  int valid = 0;
  int first_nm = 380, last_nm = 780;
  double xyz_to_rgb_matrix[9] = {};
  double rgb_to_xyz_matrix[9] = {};
  double* x_bar = nullptr;
  double* y_bar = nullptr;
  double* z_bar = nullptr;
  double* work = nullptr;
  double y_norm = 0;
  double primaries[12] = {};
  double white_x = 0, white_y = 0, white_z = 0;
  double white_u = 0, white_v = 0;

 private:
  int size() const { return last_nm - first_nm + 1; }
  // Band of nanometre `nm` in mode 1 (first band below, last band above).
  int band_of(int nm) const;
};

// RGB (each clamped to 0..1) from XYZ for primaries given as chromaticity
// columns; no white balance. Zeros for a singular set.
void xyz_to_rgb(double xr, double yr, double zr, double xg, double yg, double zg, double xb, double yb, double zb,
                double X, double Y, double Z, double* r, double* g, double* b);
// XYZ of a black body over the table's 81 wavelengths, divided by the
// largest of the three; zeros when there is no light (kelvin 0).
void black_body_to_xyz(double kelvin, double* X, double* Y, double* Z);

// A two-word record whose second word holds a malloc'ed block.
struct BlockRecord {
  long word;
  void* block;
};
// Frees the block, then the (malloc'ed) record; null is ignored.
void free_block_record(BlockRecord* record);
