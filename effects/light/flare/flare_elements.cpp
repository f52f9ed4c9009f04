/*
 * Draws a flare around every lit pixel of a source picture and adds it to input B. begin_frame
 * drops the previous frame's data and builds the halo table, the streak ramp and the glow kernel;
 * finish_frame then has spread list the lights, sum their light into three planes and compose
 * those through the contrast table, and releases the frame whatever the outcome. The random parts
 * share one seed, so the order in which they are built affects the picture. The contrast and
 * streak tables outlive a frame. add_flare_reflections is independent of the class and changes a
 * source picture in place.
 */
#include "flare_elements.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "framework/row_split.h"

namespace {

constexpr int kContrastEntries = 160000;

template <class T>
inline T clamp01(T v) {
  return v > (T)0 ? (v < (T)1 ? v : (T)1) : (T)0;
}

// The distance of an offset with the pixel aspect a.
template <class T>
inline T aspect_distance(T dx, T dy, T a) {
  // The longer pixel side is scaled up and the other left alone, so the result is never shorter
  // than the plain distance: a = 0.5 with offset (3, 8) gives sqrt(36 + 64) = 10.
  return a < (T)1 ? std::sqrt(dx * dx / (a * a) + dy * dy) : std::sqrt(dx * dx + a * a * dy * dy);
}

// The first dark fringe of 700 nm light behind a slit D mm wide, in degrees.
template <class T>
T halo_angle(T aperture_mm) {
  // The float engine computes in float throughout, so its rounding differs from the double branch.
  // An aperture of 0.1 mm gives x = 0.007 and about 0.401 degrees.
  if (std::is_same<T, float>::value) {
    const float x = 7e-7f / ((float)aperture_mm * 0.001f);
    return (T)(std::asin(x) * 57.295827908797776f);
  }
  const double x = 7e-7 / ((double)aperture_mm * 0.001);
  return (T)(std::asin(x) * 57.295827908797776);
}

// Rows and columns of the window of half size h about (x, y), clipped to
// the frame.
inline double clipped_area(int x, int y, int h, int W, int H) {
  const int r0 = std::max(0, y - h), r1 = std::min(H - 1, y + h);
  const int c0 = std::max(0, x - h), c1 = std::min(W - 1, x + h);
  return r1 < r0 || c1 < c0 ? 0.0 : (double)(r1 - r0 + 1) * (double)(c1 - c0 + 1);
}

// Index into the contrast table of a plane value: rounded, held to
// 0..159999 before it becomes an integer (NaN reads 0).
template <class T>
inline int contrast_index(T v) {
  const T t = v + (T)0.5;
  if (t >= (T)159999) return 159999;
  return t > (T)0 ? (int)t : 0;
}

}  // namespace

template <class T>
void free_flare_ramp(FlareRamp<T>* ramp) {
  if (!ramp) return;
  std::free(ramp->entries);
  delete ramp;
}

template <class T>
FlareElements<T>::FlareElements() {
  std::memset(contrast, 0, sizeof contrast);
  std::memset(streak_table, 0, sizeof streak_table);
}

template <class T>
FlareElements<T>::~FlareElements() {
  release_frame();
}

template <class T>
int FlareElements<T>::halo_entry_count(T aperture_mm) {
  const T theta = halo_angle(aperture_mm);
  // The factor 1 / 0.001 in the precision of the engine (999.99994 in float).
  const T t = theta * ((T)1 / (T)0.001);
  // One entry per 0.001 degree: 0.401 degrees makes 402 entries. The negated test also catches the
  // NaN that asin returns for apertures below 0.0007 mm, and reports a count past the limit.
  if (!(t < (T)kFlareMaxHaloHalfSize)) return kFlareMaxHaloHalfSize + 1;
  return 1 + (t > (T)0 ? (int)t : 0);
}

template <class T>
int FlareElements<T>::glow_half_size(T rho) {
  // A NaN radius also becomes 0.01, so the half size is at least 1.
  if (!(rho > (T)0.01)) rho = (T)0.01;
  if (!(rho < (T)kFlareMaxGlowHalfSize)) return kFlareMaxGlowHalfSize + 1;
  return (int)std::ceil(rho);
}

template <class T>
void FlareElements<T>::build_contrast_table(T c) {
  const T inverse = std::is_same<T, float>::value ? (T)(1.0f / 159999.0f) : (T)6.250039062744142e-6;
  // Entry i holds (i / 159999)^(1 / c) scaled to 32767 and rounded; with c = 2, entry 40000 is
  // about 0.5 * 32767, stored as 16384.
  const T exponent = (T)1 / c;
  for (int i = 0; i < kContrastEntries; ++i) {
    const T v = std::pow((T)i * inverse, exponent) * (T)32767 + (T)0.5;
    contrast[i] = (uint16_t)(v < (T)32767 ? (v > (T)0 ? (int)v : 0) : 32767);
  }
  // Remembered so that begin_frame rebuilds the table only when the contrast setting changes.
  contrast_factor = c;
}

template <class T>
FlareRamp<T>* FlareElements<T>::make_streak_ramp(CLRQ7* colour, T slit_width, T slit_spacing, int slits,
                                                 T angle_range, int n, T strength) {
  if (n < 1) return nullptr;
  FlareRamp<T>* ramp = new (std::nothrow) FlareRamp<T>;
  if (!ramp) return nullptr;
  ramp->entries = (FlareRampEntry<T>*)std::calloc((size_t)n, sizeof(FlareRampEntry<T>));
  ramp->count = n;
  ramp->slit_width = slit_width;
  ramp->slit_spacing = slit_spacing;
  ramp->slit_count = slits;
  // Layout 1 is a line of `count` entries indexed by distance; layout 2 is the square that
  // make_radial_table puts in its place.
  ramp->layout = 1;
  if (!ramp->entries ||
      !fill_streak_ramp<T>(colour, slit_width, slit_spacing, slits, angle_range, n, strength, ramp->entries)) {
    free_flare_ramp(ramp);
    return nullptr;
  }
  return ramp;
}

// Turns a ramp into a square table by swapping its entries, returning the same object. On null the
// ramp is unchanged and still belongs to the caller, who must free it.
template <class T>
FlareRamp<T>* FlareElements<T>::make_radial_table(FlareRamp<T>* ramp) {
  if (!ramp || ramp->layout == 2) return nullptr;
  const int n = ramp->count;
  const size_t side = 2 * (size_t)n + 1;
  FlareRampEntry<T>* table = (FlareRampEntry<T>*)std::malloc(side * side * sizeof(FlareRampEntry<T>));
  if (!table) return nullptr;
  const T aspect = (T)a;
  const FlareRampEntry<T>* e = ramp->entries;
  // Every entry on its own: rows of the table split over the processors.
  run_rows_fn((int)side, [&](int first, int last) {
    for (int i = first; i <= last; ++i) {
      FlareRampEntry<T>* row = table + (size_t)i * side;
      const T dy = (T)(i - n);
      for (size_t j = 0; j < side; ++j) {
        const T d = aspect_distance((T)((int)j - n), dy, aspect);
        const int k = (int)d;
        FlareRampEntry<T>& out = row[j];
        out.spare = 0;
        // Interpolates between the two entries around d: an offset of (1, 1) with square pixels
        // has d = 1.414 and takes 0.414 of the way from entry 1 to entry 2. Without a following
        // entry the value is 0, which blacks out the rim and the corners.
        if (k + 1 < n) {
          const T f = d - (T)k;
          out.r = e[k].r + (e[k + 1].r - e[k].r) * f;
          out.g = e[k].g + (e[k + 1].g - e[k].g) * f;
          out.b = e[k].b + (e[k + 1].b - e[k].b) * f;
        } else {
          out.r = out.g = out.b = 0;
        }
      }
    }
  });
  std::free(ramp->entries);
  ramp->entries = table;
  // From here `count` is the half size of the square, not its number of entries.
  ramp->layout = 2;
  return ramp;
}

// Darkens the halo along random radial lines. The darkness of all lines is first summed in each
// entry's spare field, then applied once to the colours, so the order of crossing lines has no
// effect beyond rounding.
template <class T>
void FlareElements<T>::cut_halo_fringes(FlareRamp<T>* table, int count, T f) {
  if (!table || table->layout != 2) return;
  f = clamp01(f);
  const int n = table->count;
  const int side = 2 * n + 1;
  FlareRampEntry<T>* t = table->entries;
  run_rows_fn(side, [&](int first, int last) {
    for (size_t i = (size_t)first * side; i < (size_t)(last + 1) * side; ++i) t[i].spare = 0;
  });
  const T aspect = (T)a;
  const T cx = aspect < (T)1 ? (T)1 / aspect : (T)1;
  const T cy = aspect < (T)1 ? (T)1 : aspect;
  const T N = (T)n;
  auto inside = [&](int x, int y) { return x >= 0 && x < side && y >= 0 && y < side; };
  for (int fringe = 0; fringe < count; ++fringe) {
    // Each fringe takes three draws, for direction, strength and inner radius. They come before
    // the zero-length test, so a skipped fringe uses up as many as a drawn one.
    const T phi = (T)generator.uniform(&seed) * (T)6.2831852;
    const T w = (T)generator.uniform(&seed) * f;
    // The inner end lies between 0.1 N and 0.5 N from the centre; a draw of 0.5 with N = 100 gives
    // 30.
    const T r0 = N - ((T)generator.uniform(&seed) * (T)0.4 + (T)0.5) * N;
    const T c = std::cos(phi), s = std::sin(phi);
    const int ox = (int)(N + N * c * cx), oy = (int)(N + N * s * cy);
    const int ix = (int)(N + r0 * c * cx), iy = (int)(N + r0 * s * cy);
    const int dx = ox - ix, dy = oy - iy;
    const int adx = std::abs(dx), ady = std::abs(dy);
    const int m = std::max(adx, ady), q = std::min(adx, ady);
    // Both ends on one entry: no line to draw (its length would divide).
    if (m == 0) continue;
    const T len = std::sqrt((T)dx * (T)dx + (T)dy * (T)dy);
    const bool x_major = adx >= ady;
    const int major_step = (x_major ? dx : dy) < 0 ? -1 : 1;
    const int minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;
    int px = ix, py = iy;
    // An integer line walk: `decision` picks the minor steps, while e / (2 len) is the signed
    // distance of the current entry from the true line. With m = 4 and q = 1, e runs 0, 2, 4, -2,
    // 0.
    long decision = -m, e = 0;
    for (int i = 0; i <= m; ++i) {
      // The stretch by cx or cy can carry the line beyond the table, so every write is tested
      // first.
      if (inside(px, py)) {
        const T o = (T)e / ((T)2 * len);
        // Darkness grows from 0 at the inner end to full at the middle of the line and stays full
        // to the outer end.
        const T g = std::min((T)1, (T)(2 * i) / (T)m);
        // The neighbour on the side where the true line passes takes a share equal to the
        // distance, which smooths the line: e = 2 with len = 4.12 gives it about 24 percent.
        const int side_step = o < (T)0 ? -minor_step : minor_step;
        const int nx = x_major ? px : px + side_step;
        const int ny = x_major ? py + side_step : py;
        const T share = o < (T)0 ? -o : o;
        if (inside(nx, ny)) t[(size_t)ny * side + nx].spare += share * g * w;
        t[(size_t)py * side + px].spare += ((T)1 - share) * g * w;
      }
      decision += 2 * q;
      e += 2 * q;
      if (x_major)
        px += major_step;
      else
        py += major_step;
      if (decision > 0) {
        if (x_major)
          py += minor_step;
        else
          px += minor_step;
        decision -= 2L * m;
        e -= 2L * m;
      }
    }
  }
  run_rows_fn(side, [&](int first, int last) {
    for (size_t i = (size_t)first * side; i < (size_t)(last + 1) * side; ++i) {
      // Overlapping fringes can sum past 1; the clamp makes such an entry black instead of
      // negative.
      const T k = clamp01((T)1 - t[i].spare);
      t[i].r *= k;
      t[i].g *= k;
      t[i].b *= k;
    }
  });
}

template <class T>
void FlareElements<T>::whiten_streak_ramp(FlareRamp<T>* ramp, T m, T S) {
  if (!ramp || m < (T)0.00001) return;
  const T c = std::min((T)1, m * S);
  const int n = ramp->count;
  // A ramp of one entry would otherwise divide by zero.
  const T divisor = n < 2 ? (T)1 : (T)(n - 1);
  for (int i = 0; i < n; ++i) {
    // The share of white falls evenly from c at the first entry to 0 at the last: five entries
    // with c = 0.8 get 0.8, 0.6, 0.4, 0.2 and 0.
    const T e = c - (T)i * c / divisor;
    if (e < (T)0) break;
    FlareRampEntry<T>& v = ramp->entries[i];
    v.r = e + ((T)1 - e) * v.r;
    v.g = e + ((T)1 - e) * v.g;
    v.b = e + ((T)1 - e) * v.b;
  }
}

// Builds a cone of random weights that reaches 0 at distance rho. The caller owns the kernel and
// its weights; null means that it is too large or memory ran out.
template <class T>
FlareGlowKernel<T>* FlareElements<T>::make_glow_kernel(T rho, T sigma) {
  if (!(rho > (T)0.01)) rho = (T)0.01;
  const int r = glow_half_size(rho);
  if (r > kFlareMaxGlowHalfSize) return nullptr;
  FlareGlowKernel<T>* k = new (std::nothrow) FlareGlowKernel<T>;
  if (!k) return nullptr;
  const size_t side = 2 * (size_t)r + 1;
  k->r = r;
  k->weights = (T*)std::malloc(side * side * sizeof(T));
  if (!k->weights) {
    delete k;
    return nullptr;
  }
  const T aspect = (T)a;
  T sum = 0;
  T* w = k->weights;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const T d = aspect_distance((T)dx, (T)dy, aspect);
      // Drawn even for entries beyond rho, so the number of draws depends only on the half size.
      const T u = (T)generator.uniform(&seed);
      *w = u * std::max((T)0, (rho - d) / rho);
      sum += *w++;
    }
  // Makes the weights add up to rho * sigma whatever was drawn; rho = 10 and sigma = 0.5 give 5. A
  // sum of 0 leaves them all at 0.
  const T scale = sum > (T)0 ? rho * sigma / sum : (T)0;
  for (size_t i = 0; i < side * side; ++i) k->weights[i] *= scale;
  return k;
}

template <class T>
int FlareElements<T>::begin_frame(CLRQ7* colour, const FlareSettings<T>& s, int width, int height, double aspect,
                                  const char** why) {
  release_frame();
  W = width;
  H = height;
  // A zero, negative or NaN aspect counts as 1, because aspect_distance and the reach calculations
  // divide by it.
  a = aspect > 0 ? aspect : 1;
  // Every frame restarts from the same seed value and discards one draw before anything is built.
  seed = -1;
  (void)generator.uniform(&seed);

  const T D = s.aperture_mm;
  const int n = halo_entry_count(D);
  // Both size limits are tested before anything is allocated, so these returns leave nothing to
  // free.
  if (n > kFlareMaxHaloHalfSize) {
    if (why) *why = "the aperture is too small for the frame (the halo would pass its size limit)";
    return kFlareTooLarge;
  }
  if (glow_half_size(s.glow_radius) > kFlareMaxGlowHalfSize) {
    if (why) *why = "the glow radius is too large for the frame (the glow kernel would pass its size limit)";
    return kFlareTooLarge;
  }
  if (s.contrast != contrast_factor) build_contrast_table(s.contrast);

  FlareRamp<T>* ramp = make_streak_ramp(colour, D, D, 1, halo_angle(D), n, s.halo_strength);
  // If the table cannot be made, the ramp is still held only by the local pointer and is freed
  // below; `halo` stays null, so release_frame cannot free it again.
  halo = ramp ? make_radial_table(ramp) : nullptr;
  if (!halo) {
    free_flare_ramp(ramp);
    return kFlareFailed;
  }
  cut_halo_fringes(halo, s.fringe_count, s.fringe_strength);

  // A length under half a pixel gives no entries: no streaks, the rest draws.
  const T twice = s.streak_length * (T)2;
  // Two entries per pixel of length, so 3.7 gives 7. The cap is applied before the conversion
  // because a larger value would not fit an int.
  const int streak_entries = twice >= (T)1 ? (twice < (T)2e9 ? (int)twice : 2000000000) : 0;
  if (streak_entries >= 1) {
    streaks = make_streak_ramp(colour, (T)1.0, (T)1.2, 2, (T)0.07, streak_entries, s.streak_strength);
    if (!streaks) {
      release_frame();
      return kFlareFailed;
    }
    whiten_streak_ramp(streaks, s.mono, s.streak_strength);
  }
  streak_count = std::max(0, std::min(s.streak_count, 1000));
  // A length from 0.5 to below 1 has a ramp but gets 0 here, which the later steps read as no
  // streaks.
  streak_length = s.streak_length >= (T)1 ? (int)s.streak_length : 0;
  streak_rotation = s.streak_rotation;

  glow = make_glow_kernel(s.glow_radius, s.glow_strength);
  if (!glow) {
    release_frame();
    return kFlareFailed;
  }
  // Filled once and then kept, so the streaks hold their angles and brightness between frames. The
  // draws follow those for fringes and glow, so the first frame's fringe count and glow size
  // influence them.
  if (!streak_table_filled) {
    const T pi = std::is_same<T, float>::value ? (T)3.141592653589793 : (T)3.1415926;
    for (StreakDefOf<T>& e : streak_table) {
      e.angle = (T)generator.uniform(&seed) * pi;
      e.brightness = (T)generator.uniform(&seed);
    }
    streak_table_filled = true;
  }
  return kFlareReady;
}

template <class T>
int FlareElements<T>::reach_rows() const {
  int reach = std::max(halo ? halo->count : 0, glow ? glow->r : 0);
  if (streaks && streak_length > 0 && streak_count > 0) {
    // An upper estimate of the rows a streak can cross: length 100 with a = 0.5 gives 402. If it
    // were too small, accumulate_flare would skip lights that still touch its band.
    const double r = std::ceil(2.0 * streak_length / std::min(a, 1.0) * std::max(a, 1.0)) + 2;
    reach = std::max(reach, r < 1e9 ? (int)r : 1000000000);
  }
  return reach;
}

template <class T>
int FlareElements<T>::spread(const RgbaImage* source, const RgbaImage* b, RgbaImage* out, const char** why) {
  if (!halo || !glow || !source || !b || !out) return kFlareFailed;
  input_b = b;
  output = out;
  const int n = halo->count, r = glow->r;
  const bool draws_streaks = streaks && streak_length > 0 && streak_count > 0;
  const double arms = draws_streaks ? 2.0 * streak_count : 0.0;
  const double streak_work = arms * ((2.0 * streak_length * std::max(a, 1.0 / a) + 2.0) * kFlareStreakStepWork +
                                     kFlareStreakArmWork);
  double work = 0;
  size_t count = 0;
  // The first pass only counts lights and estimates the work, so an excessive frame is refused
  // before the list and the planes take memory.
  for (int y = 0; y < H; ++y) {
    const RgbaPixel* row = source->row(y);
    for (int x = 0; x < W; ++x)
      if (row[x].r | row[x].g | row[x].b) {
        ++count;
        work += clipped_area(x, y, n, W, H) + clipped_area(x, y, r, W, H) + streak_work;
      }
  }
  if (work > kFlareMaxWork) {
    if (why) *why = "too many light pixels for the halo, glow and streak sizes (the work would pass its limit)";
    return kFlareTooLarge;
  }
  lights.clear();
  lights.reserve(count);
  for (int y = 0; y < H; ++y) {
    const RgbaPixel* row = source->row(y);
    for (int x = 0; x < W; ++x)
      if (row[x].r | row[x].g | row[x].b) lights.push_back(FlareLight{x, y, row[x].r, row[x].g, row[x].b});
  }
  const size_t plane = (size_t)W * H;
  // The planes must start at zero because every light adds to them. If one allocation fails, the
  // others remain for release_frame, which finish_frame calls next.
  plane_r = (T*)std::calloc(plane, sizeof(T));
  plane_g = (T*)std::calloc(plane, sizeof(T));
  plane_b = (T*)std::calloc(plane, sizeof(T));
  if (!plane_r || !plane_g || !plane_b) return kFlareFailed;
  // Each band writes only to its own rows. The sums have to be complete before compose_flare reads
  // them, so the two runs must keep this order.
  run_fixed_bands(H, [&](int first, int last) { accumulate_flare(first, last); });
  run_rows(this, &FlareElements<T>::compose_flare, H);
  return kFlareReady;
}

template <class T>
void FlareElements<T>::accumulate_flare(int first, int last) {
  if (check_abort(this)) return;
  const int n = halo->count, side = 2 * n + 1;
  const int r = glow->r, kside = 2 * r + 1;
  const int reach = reach_rows();
  const bool draws_streaks = streaks && streak_length > 0;
  const StreakPlanes<T> planes = {plane_r, plane_g, plane_b, W, a};
  // Lights are in row order: start at the first that can reach the band.
  auto it = std::lower_bound(lights.begin(), lights.end(), (long)first - reach,
                             [](const FlareLight& l, long y) { return l.y < y; });
  // Stops at the first light whose reach starts below the band: rows 100 to 149 with a reach of 20
  // use lights from rows 80 to 169.
  for (; it != lights.end() && (long)it->y - reach <= last; ++it) {
    const FlareLight& l = *it;
    const T lr = (T)l.r, lg = (T)l.g, lb = (T)l.b;
    auto window = [&](int h, int width, auto value) {
      const int r0 = std::max(first, l.y - h), r1 = std::min(last, l.y + h);
      const int c0 = std::max(0, l.x - h), c1 = std::min(W - 1, l.x + h);
      for (int row = r0; row <= r1; ++row) {
        const size_t at = (size_t)row * W;
        T* pr = plane_r + at;
        T* pg = plane_g + at;
        T* pb = plane_b + at;
        // Table index for the first visible column. A light at x = 2 with h = 5 is cut at the left
        // edge and starts at table column 3; the light's own pixel reads the centre entry.
        const size_t base = (size_t)(row - l.y + h) * width + (size_t)(c0 - l.x + h);
        for (int col = c0; col <= c1; ++col) value(pr[col], pg[col], pb[col], base + (size_t)(col - c0));
      }
    };
    const FlareRampEntry<T>* table = halo->entries;
    window(n, side, [&](T& pr, T& pg, T& pb, size_t k) {
      pr += lr * table[k].r;
      pg += lg * table[k].g;
      pb += lb * table[k].b;
    });
    if (draws_streaks)
      for (int k = 0; k < streak_count; ++k)
        for (int arm = 0; arm < 2; ++arm)
          draw_streak_into<T>(planes, l.x, l.y, streaks, streak_table, k, arm, lr, lg, lb, streak_rotation,
                              (T)streak_length, first, last + 1);
    const T* weights = glow->weights;
    window(r, kside, [&](T& pr, T& pg, T& pb, size_t k) {
      pr += lr * weights[k];
      pg += lg * weights[k];
      pb += lb * weights[k];
    });
  }
}

template <class T>
void FlareElements<T>::compose_flare(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort(this)) return;
    const RgbaPixel* b = input_b->row(y);
    RgbaPixel* o = output->row(y);
    const size_t at = (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      // Brings the unbounded sum into 0..32767; sums of 159999 or more all read the last entry.
      const int vr = contrast[contrast_index(plane_r[at + x])];
      const int vg = contrast[contrast_index(plane_g[at + x])];
      const int vb = contrast[contrast_index(plane_b[at + x])];
      o[x].r = (uint16_t)std::min(32767, vr + b[x].r);
      o[x].g = (uint16_t)std::min(32767, vg + b[x].g);
      o[x].b = (uint16_t)std::min(32767, vb + b[x].b);
      // The weights 5, 8 and 3 add up to 16, hence the shift by 4: equal channels of 1600 add 1600
      // to the alpha, red alone adds 500. finish_frame replaces this alpha with that of B unless
      // with_alpha is set.
      o[x].a = (uint16_t)std::min(32767, b[x].a + ((5 * vr + 8 * vg + 3 * vb) >> 4));
    }
  }
}

template <class T>
void FlareElements<T>::finish_frame(int status, const char* why, const RgbaImage* source, const ImageInput& input_b,
                                    RgbaImage* out, bool with_alpha, const char* effect, WarnOnce& warning) {
  const RgbaImage* b = input_b.image;
  // A status other than ready from begin_frame skips the drawing and goes straight to the
  // warnings; a missing source counts as a failure.
  if (status == kFlareReady) status = source ? spread(source, b, out, &why) : kFlareFailed;
  release_frame();
  if (status == kFlareTooLarge) {
    const std::string line =
        std::string(effect) + ": " + (why ? why : "the frame is too large") + "; the input is passed through.";
    pass_input_through(input_b, out, warning, line);
    return;
  }
  if (status != kFlareReady) {
    pass_input_through(input_b, out, warning,
                       std::string(effect) + ": not enough memory for the flare; the input is passed through.");
    return;
  }
  warning.clear();
  if (!with_alpha) out->copy_alpha_from(b);
}

template <class T>
void FlareElements<T>::release_frame() {
  free_flare_ramp(halo);
  free_flare_ramp(streaks);
  // Clearing the pointers makes a repeated call harmless, which happens when begin_frame fails and
  // finish_frame releases again.
  halo = streaks = nullptr;
  if (glow) std::free(glow->weights);
  delete glow;
  glow = nullptr;
  std::free(plane_r);
  std::free(plane_g);
  std::free(plane_b);
  plane_r = plane_g = plane_b = nullptr;
  lights.clear();
  lights.shrink_to_fit();
  input_b = nullptr;
  output = nullptr;
}

// The template bodies are defined in this source file, so other sources can link only against the
// precisions instantiated here.
template class FlareElements<float>;
template class FlareElements<double>;
template void free_flare_ramp<float>(FlareRamp<float>*);
template void free_flare_ramp<double>(FlareRamp<double>*);

// Adds weakened copies of each lit pixel along the line through (rx, ry). Returns false only when
// the snapshot cannot be allocated; having nothing to do counts as success.
bool add_flare_reflections(RgbaImage* source, int rx, int ry, int count, double scale, double rho) {
  if (!source || count < 1 || !(rho >= 0.00001)) return true;
  const int W = source->width, H = source->height;
  // One column or one row: the offsets would divide by zero.
  if (W < 2 || H < 2) return true;
  // Pixels are read from a copy, since a reflection just written to the source would otherwise be
  // reflected again.
  RgbaImage* snapshot = new_rgba_image(W, H);
  if (!snapshot) return false;
  snapshot->copy_from(*source);
  const double w0 = std::min(rho, 1.0);
  for (int y = 0; y < H; ++y) {
    const RgbaPixel* row = snapshot->row(y);
    for (int x = 0; x < W; ++x) {
      const RgbaPixel& p = row[x];
      if (!(p.r | p.g | p.b)) continue;
      const double A = (double)(x - rx) / (W - 1), B = (double)(y - ry) / (H - 1);
      for (int k = 1; k <= count; ++k) {
        // A positive scale puts the copies on the far side of (rx, ry). With W = 101, rx = 50, x =
        // 70, count = 2 and scale = 1, they land in columns 39 and 29, with weights w0 / 2 and w0
        // / 3.
        const double C = -((double)k / count) * scale;
        const double fx = C * A * W + rx, fy = C * B * H + ry;
        // Tested before the conversion to int; values between -1 and 0 truncate to 0 and so still
        // belong to the frame.
        if (!(fx > -1.0 && fx < W && fy > -1.0 && fy < H)) continue;
        RgbaPixel& d = source->at((int)fx, (int)fy);
        const double w = w0 / (k + 1);
        auto add = [&](uint16_t& v, int pv) {
          const double s = std::trunc(v + pv * w);
          v = (uint16_t)(s < 0 ? 0 : (s > 32767 ? 32767 : s));
        };
        add(d.r, p.r);
        add(d.g, p.g);
        add(d.b, p.b);
      }
    }
  }
  delete snapshot;
  return true;
}
