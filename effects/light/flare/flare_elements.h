// The diffraction flare that Flare2 (single precision) and Flare (double
// precision) spread from every light pixel of a source image: a halo from
// the single-slit pattern of the aperture cut by dark radial fringes, pairs
// of spectral streaks, and a speckled glow cone, accumulated in three planes
// and mapped through a contrast table over input B.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/plugin.h"
#include "framework/random.h"
#include "framework/rgba_image.h"
#include "framework/warn_once.h"
#include "imagelib/colour_science.h"
#include "imagelib/diffraction_streaks.h"

// An element ramp: layout 1 holds `count` entries indexed by distance;
// layout 2 (a radial table) holds (2 count + 1)^2 entries row by row, the
// centre at (count, count). The spare value carries the fringe mask.
template <class T>
struct FlareRampEntry {
  T r, g, b, spare;
};

template <class T>
struct FlareRamp {
  int count = 0;
  FlareRampEntry<T>* entries = nullptr;
  T slit_width = 0;    // mm
  T slit_spacing = 0;  // mm
  int slit_count = 0;
  int layout = 1;
};

template <class T>
void free_flare_ramp(FlareRamp<T>* ramp);

// Half size r and (2r + 1)^2 weights, row by row.
template <class T>
struct FlareGlowKernel {
  int r = 0;
  T* weights = nullptr;
};

// The engine values a frame is drawn with (the effects map their controls
// onto them).
template <class T>
struct FlareSettings {
  T aperture_mm = 1;  // D
  T halo_strength = 1;
  int fringe_count = 0;
  T fringe_strength = 0;
  int streak_count = 0;
  T mono = 0;             // mono amount
  T streak_length = 0;    // L_s, pixels
  T streak_rotation = 0;  // degrees
  T streak_strength = 0;
  T glow_radius = 1;  // pixels
  T glow_strength = 0;
  T contrast = 1;  // plain factor
};

// Limits on a frame's work: beyond them the effect warns and passes input B
// through. The halo table holds (2n + 1)^2 entries and the glow kernel
// (2r + 1)^2 weights; every light pixel walks both windows and its streaks.
constexpr int kFlareMaxHaloHalfSize = 1200;  // n: about 92 MB of floats, 184 MB of doubles
constexpr int kFlareMaxGlowHalfSize = 1400;  // r
// The work of a frame in window entries (about a nanosecond each), summed
// over the light pixels: their halo and glow windows clipped to the frame,
// eight for every streak step and 64 for every streak arm set up (a square
// root per step; an arm is set up again in every band it reaches): about
// half a minute of one core.
constexpr double kFlareMaxWork = 4.0e10;
constexpr double kFlareStreakStepWork = 8;
constexpr double kFlareStreakArmWork = 64;

enum FlareStatus { kFlareReady = 0, kFlareFailed = 1, kFlareTooLarge = 2 };

struct FlareLight {
  int x, y;
  int r, g, b;
};

template <class T>
class FlareElements {
 public:
  FlareElements();
  ~FlareElements();
  FlareElements(const FlareElements&) = delete;
  FlareElements& operator=(const FlareElements&) = delete;

  // Frame steps up to the source image: restarts the frame generator,
  // builds the contrast table (when the contrast changed), the halo table,
  // the streak ramp, the glow kernel and, on the first frame, the streak
  // table. kFlareTooLarge (with `why`) when the halo or the glow kernel
  // would pass its limit, before anything is drawn or built; kFlareFailed
  // when a table cannot be made (everything of the frame released).
  int begin_frame(CLRQ7* colour, const FlareSettings<T>& s, int width, int height, double aspect, const char** why);
  // The row passes: every light pixel (non-zero red, green or blue) of
  // `source` spreads the elements into the planes, then out = B + contrast
  // (planes). kFlareTooLarge (with `why`, nothing written) when the work
  // would pass kFlareMaxWork; kFlareFailed when the planes cannot be made.
  int spread(const RgbaImage* source, const RgbaImage* input_b, RgbaImage* out, const char** why);
  // Frees the per-frame tables and planes.
  void release_frame();
  // The end of a frame begun with `status`: spreads the lights of `source`
  // (null: it could not be made) over B into `out`, then releases the frame.
  // Beyond a limit, or short of memory for a table, the source or the
  // planes, it warns once, naming `effect`, and passes B through as a
  // refused frame; otherwise the output takes B's alpha unless
  // `with_alpha`.
  void finish_frame(int status, const char* why, const RgbaImage* source, const ImageInput& input_b, RgbaImage* out,
                    bool with_alpha, const char* effect, WarnOnce& warning);

  // ---- element operations
  // n = 1 + trunc(theta x 1000), theta the first dark fringe of 700 nm light
  // behind a slit D mm wide, in degrees; kFlareMaxHaloHalfSize + 1 when
  // larger (or not a number).
  static int halo_entry_count(T aperture_mm);
  // Half size of the glow kernel of radius rho pixels.
  static int glow_half_size(T rho);
  void build_contrast_table(T c);
  FlareRamp<T>* make_streak_ramp(CLRQ7* colour, T slit_width, T slit_spacing, int slits, T angle_range, int n,
                                 T strength);
  FlareRamp<T>* make_radial_table(FlareRamp<T>* ramp);
  void cut_halo_fringes(FlareRamp<T>* table, int count, T f);
  void whiten_streak_ramp(FlareRamp<T>* ramp, T m, T S);
  FlareGlowKernel<T>* make_glow_kernel(T rho, T sigma);
  void accumulate_flare(int first, int last);
  void compose_flare(int first, int last);

  // Kept for the life of the effect.
  uint16_t contrast[160000];
  T contrast_factor = -1;
  StreakDefOf<T> streak_table[1000];
  bool streak_table_filled = false;
  // The frame generator: restarted at -1 every frame.
  MinimalStandardRandom generator;
  int seed = -1;

  // Per frame.
  int W = 0, H = 0;
  double a = 1;
  FlareRamp<T>* halo = nullptr;    // layout 2
  FlareRamp<T>* streaks = nullptr;  // layout 1, or null for no streaks
  FlareGlowKernel<T>* glow = nullptr;
  int streak_count = 0;
  int streak_length = 0;  // L = trunc(L_s)
  T streak_rotation = 0;
  T* plane_r = nullptr;
  T* plane_g = nullptr;
  T* plane_b = nullptr;
  std::vector<FlareLight> lights;
  const RgbaImage* input_b = nullptr;
  RgbaImage* output = nullptr;

 private:
  int reach_rows() const;
};

// Adds N reflections of every light pixel of `source` (non-zero red, green
// or blue), mirrored through (rx, ry): the k-th (k = 1..N) lies at
// (trunc(C A W + rx), trunc(C B H + ry)) with C = -(k / N) scale,
// A = (x - rx) / (W - 1), B = (y - ry) / (H - 1), weighted min(rho, 1) / (k + 1).
// A frame one pixel wide or high has no reflections. False when the
// snapshot cannot be made (nothing changed).
bool add_flare_reflections(RgbaImage* source, int rx, int ry, int count, double scale, double rho);
