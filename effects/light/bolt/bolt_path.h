// Branching electric bolts: a stem, branches off it and twigs off the
// branches, each limb roughened by midpoint displacement and stamped with
// glow stamps into a bolt layer, which gets a coloured glow and is laid over
// the picture (Add) or also lights it (Illuminate).
//
// The pixel passes shared by the lightning and the plasma effects are plain
// row functions here; LightningBolt is the machinery of the lightning
// effects, which give it their stem.
#pragma once

#include <cmath>
#include <cstdint>

#include "effects/light/common/light_handles.h"
#include "effects/light/common/light_rules.h"
#include "framework/controls.h"
#include "framework/node.h"
#include "framework/overlay.h"
#include "framework/random.h"
#include "framework/rgba_image.h"
#include "glow_stamp.h"

// A path holds at most this many points.
constexpr int kBoltPathPoints = 65536;

struct BranchRecord {
  float x0, y0, x1, y1;
};

enum { kBoltAdd = 1, kBoltIlluminate = 2 };

// How Illuminate measures the light a bolt throws: the mean of its three
// channels, or its luminance (5 R + 8 G + 3 B) >> 4.
enum class BoltLight { Mean, Luminance };

// ---- pixel passes over inclusive row ranges, and their whole-frame forms

// Add: in + L, alpha in.A + luma(L). Illuminate: t = trunc(min_light x
// 32768) + light(L) x trunc(illumination); out = L + (in t >> 15), alpha
// luma(L) + (in.A t >> 15). Results clamped to 0..32767; other modes write
// nothing.
void composite_bolt_rows(const RgbaImage& in, const RgbaImage& layer, RgbaImage& out, int mode, float min_light,
                         float illumination, BoltLight light, int first, int last);
void composite_bolt(const RgbaImage& in, const RgbaImage& layer, RgbaImage& out, int mode, float min_light,
                    float illumination, BoltLight light);

// Where the glow c is positive, each of the layer's R, G, B becomes
// clamp(v + trunc(colour c)) x trunc(brightness x 32768) >> 15; elsewhere
// the layer is left as it is. The lightning glow value is glow.R x strength
// / 32767 in single precision, the plasma one (R + G + B) x strength x 0.3 /
// 32767 in double.
enum class BoltGlow { Lightning, Plasma };
void tint_bolt_layer(RgbaImage& layer, const RgbaImage& glow, BoltGlow form, float strength, const int colour[3],
                     float brightness);

// Each sample becomes (v x trunc(column[x]) x trunc(row[y])) >> 16.
void modulate_bolt_layer(RgbaImage& layer, const float* column_profile, const float* row_profile);

// out = in x trunc(min_light x 32768) >> 15 per colour channel; alpha kept.
void darken_to_min_light(const RgbaImage& in, RgbaImage& out, float min_light);

// The glow's blurs: scratch = the layer blurred across by `across`, then
// glow = scratch blurred down by `down` (alpha left alone). Amounts are held
// to 8 times the frame's larger side. False when memory ran out on the way
// (the glow is then not the blur).
bool blur_bolt_glow(const RgbaImage& layer, RgbaImage& scratch, RgbaImage& glow, float across, float down);

// The bolt layer L and the blur scratch T of a frame, L cleared.
struct BoltLayers {
  BoltLayers(int width, int height);
  ~BoltLayers();
  BoltLayers(const BoltLayers&) = delete;
  BoltLayers& operator=(const BoltLayers&) = delete;
  bool ok() const { return L && T; }
  RgbaImage* L = nullptr;
  RgbaImage* T = nullptr;
};

// The output becomes a plain copy of input A and one warning says why: a
// refused frame.
void pass_bolt_input(const ImageInput& a, RgbaImage* out, const char* effect);

// The environment controls are available only in Illuminate.
inline void enable_in_illuminate(ListControlQ7& mode, ControlQ7& min_light, ControlQ7& scale) {
  enable_while_chosen(mode, kBoltIlluminate, {&min_light, &scale});
}

// ---- control values as the frame uses them: held to the control's range

inline double ranged(const FloatControlQ7& w) { return clamp_to_range(w, w.value); }
inline int ranged(const IntegerControlQ7& w) { return saturate_int(clamp_to_range(w, w.value)); }
inline double ranged_x(const PositionControlQ7& w) { return clamp_to_range(w, w.x); }
inline double ranged_y(const PositionControlQ7& w) { return clamp_to_range(w, w.y, true); }

// ---- limbs

// Work memory of a bolt's growth: `arrays` path arrays of kBoltPathPoints
// floats, two more for the subdivision, and `lists` record lists of
// `capacity` records each.
class LimbScratch {
 public:
  LimbScratch(int arrays, int lists, int capacity);
  ~LimbScratch();
  LimbScratch(const LimbScratch&) = delete;
  LimbScratch& operator=(const LimbScratch&) = delete;
  bool ok() const { return floats_ && records_; }
  float* path(int i) const { return floats_ + (size_t)i * kBoltPathPoints; }
  float* subdivision() const { return path(arrays_); }
  BranchRecord* records(int list) const { return records_ + (size_t)list * capacity_; }
  int capacity() const { return capacity_; }

 private:
  int arrays_, capacity_;
  float* floats_ = nullptr;
  BranchRecord* records_ = nullptr;
};

// Additive stamp tables of the given radii (at most 7); ok() is false when
// one could not be made. Freed with the set.
struct StampTableSet {
  StampTableSet(const float* radii, int n);
  ~StampTableSet();
  StampTableSet(const StampTableSet&) = delete;
  StampTableSet& operator=(const StampTableSet&) = delete;
  bool ok() const { return made; }
  GlowStampTable* table[7] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  int n = 0;
  bool made = false;
};

// Midpoint displacement in place: pass i = 1 .. passes puts between each P
// and Q the point (P + Q) / 2 + (m1 E len u.x, m2 E len u.y) + a (-u.y,
// u.x), a = amplitude / (i level_scale)^2: jittered along the segment and
// pushed to its left. u is the unit direction, or the difference itself
// when shorter than 1e-6. The aspect form measures u with the pixel aspect
// (dx fh, dy fv) and len as that length / (fv fh). `pair`(m1, m2) gives a
// segment's two jitter draws, in order. Returns the new count; a pass that
// would outgrow kBoltPathPoints is not made. `scratch` holds 2
// kBoltPathPoints floats.
struct Midpoints {
  float amplitude = 0, level_scale = 1, along = 0;
  int passes = 6;
  bool aspect = false;
  float fh = 1, fv = 1;
};

template <class Pair>
int displace_midpoints(float* X, float* Y, int count, const Midpoints& k, float* scratch, Pair pair) {
  if (count < 2) return count;
  float* nx = scratch;
  float* ny = scratch + kBoltPathPoints;
  for (int i = 1; i <= k.passes; ++i) {
    if (2 * count - 1 > kBoltPathPoints) break;
    const float d = (float)i * k.level_scale;
    const float a = k.amplitude / (d * d);
    int out = 0;
    for (int j = 0; j + 1 < count; ++j) {
      const float px = X[j], py = Y[j], qx = X[j + 1], qy = Y[j + 1];
      float dx = qx - px, dy = qy - py;
      if (k.aspect) {
        dx *= k.fh;
        dy *= k.fv;
      }
      const float norm = std::sqrt(dx * dx + dy * dy);
      const float len = k.aspect ? norm / (k.fv * k.fh) : norm;
      float ux = dx, uy = dy;
      if (norm > 1e-6f) {
        ux = dx / norm;
        uy = dy / norm;
      }
      float m1 = 0, m2 = 0;
      pair(m1, m2);
      nx[out] = px;
      ny[out] = py;
      ++out;
      nx[out] = (px + qx) * 0.5f + m1 * k.along * len * ux - a * uy;
      ny[out] = (py + qy) * 0.5f + m2 * k.along * len * uy + a * ux;
      ++out;
    }
    nx[out] = X[count - 1];
    ny[out] = Y[count - 1];
    count = out + 1;
    for (int j = 0; j < count; ++j) {
      X[j] = nx[j];
      Y[j] = ny[j];
    }
  }
  return count;
}

// Branch starts along a path: steps of trunc((r B b + A a) count) points
// from the start (r a draw; a, b the spacing scales), at least min_step,
// up to 85% of the path; each start aims at an angle between the two
// bounds (either side) from the direction to the point 7% further on, and
// is 2 (r3 + 1) times that chord long (times length_factor). `window`(i)
// says what to do at point i: 0 pick it, 1 pass it by, 2 stop. At most
// `capacity` records are kept; the picking and its draws go on past them.
// `unit` gives the draws.
struct BranchPick {
  float spacing_a = 0, spacing_b = 0;
  float scale_a = 1, scale_b = 1;
  int min_step = 0;
  float min_angle = 0, max_angle = 0;  // degrees
  float length_factor = 1;
};
enum { kPickHere = 0, kPassBy = 1, kStopPicking = 2 };

template <class Unit, class Window>
int pick_branch_starts_by(Unit unit, const BranchPick& k, Window window, const float* X, const float* Y, int count,
                          BranchRecord* records, int capacity) {
  const int limit = (int)(count * 0.85);
  if (limit <= 0) return 0;
  const int ahead = -(int)(count * -0.07);
  int kept = 0;
  long long pos = 0;
  do {
    const float r = unit();
    long long step = (long long)((r * k.spacing_b * k.scale_b + k.spacing_a * k.scale_a) * (float)count);
    if (step < k.min_step) step = k.min_step;
    pos += step;
    if (pos > limit) break;
    const int i = (int)pos;
    const int where = window(i);
    if (where == kStopPicking) break;
    if (where == kPassBy) continue;
    float dx = X[i + ahead] - X[i], dy = Y[i + ahead] - Y[i];
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len > 0.0001f) {
      dx /= len;
      dy /= len;
    }
    const float r1 = unit();
    float angle = (float)(((k.max_angle - k.min_angle) * r1 + k.min_angle) * 0.017453292522222223);
    if (unit() < 0.5f) angle = -angle;
    const float theta = (float)(std::atan2(dy, dx) + angle);
    const float r3 = unit();
    const float length = 2 * (r3 + 1) * len * k.length_factor;
    if (kept < capacity) {
      records[kept].x0 = X[i];
      records[kept].y0 = Y[i];
      records[kept].x1 = X[i] + std::cos(theta) * length;
      records[kept].y1 = Y[i] + std::sin(theta) * length;
      ++kept;
    }
  } while (pos < limit);
  return kept;
}

// Every point may start a branch.
inline int pick_anywhere(int) { return kPickHere; }

// The two points of a record into X, Y, then subdivide(X, Y) for its count.
template <class Subdivide>
int limb_from(const BranchRecord& r, float* X, float* Y, Subdivide subdivide) {
  X[0] = r.x0;
  Y[0] = r.y0;
  X[1] = r.x1;
  Y[1] = r.y1;
  return subdivide(X, Y);
}

// Segments drawn of a limb of `count` points: a stem (type 0) is cut to
// trunc(count x drawn - 1), at least one; branches and twigs draw all.
inline int drawn_segments(int count, int type, float drawn) {
  if (count < 2) return 0;
  if (type != 0) return count - 1;
  int k = (int)((float)count * drawn - 1.0f);
  if (k < 1) k = 1;
  return k < count - 1 ? k : count - 1;
}

// Strokes the first k segments from whole-pixel end points, the last
// quarter fading linearly from `base`: stroke(x0, y0, x1, y1, fade).
template <class Stroke>
void stroke_faded_limb(const float* X, const float* Y, int k, float base, Stroke stroke) {
  const int q = (int)(k * 0.25);
  const int full = k - q;
  for (int i = 0; i < k; ++i) {
    const float fade = i < full ? base : base * (1.0f - (float)(i - full) / (float)q);
    stroke(std::trunc(X[i]), std::trunc(Y[i]), std::trunc(X[i + 1]), std::trunc(Y[i + 1]), fade);
  }
}

// ---- panel values every bolt effect derives alike

// Branch spacing S = 0.1 / (density / 100 + 0.00001) for a branch density in
// percent, twig spacing 1.5 S (both pairs of spacing scales).
inline void set_branch_spacing(double density, float branch[2], float twig[2]) {
  const float S = (float)(0.1 / (density * 0.01 + 0.00001));
  branch[0] = branch[1] = S;
  twig[0] = twig[1] = 1.5f * S;
}

// Stamp radii of stem, branch and twig: s thick times 0.06, 0.025, 0.001.
inline void set_limb_radii(float s, float thick, float radius[3]) {
  radius[0] = s * thick * 0.06f;
  radius[1] = s * thick * 0.025f;
  radius[2] = s * thick * 0.001f;
}

// ---- the lightning machinery

// The frame record, filled from the controls at the start of a frame.
struct BoltParams {
  float start_x = 0, start_y = 0, end_x = 0, end_y = 0;  // pixels
  float stem_amplitude = 0;
  float level_scale = 1;
  float along = 0;  // the along-jitter factor E
  int levels = 7;
  float min_angle = 0, max_angle = 0;  // degrees
  float branch_spacing[2] = {0, 0};
  float twig_spacing[2] = {0, 0};
  float branch_amplitude = 0, twig_amplitude = 0;
  GlowStampTable* stem_table = nullptr;
  GlowStampTable* branch_table = nullptr;
  GlowStampTable* twig_table = nullptr;
  float radius[3] = {0, 0, 0};  // stamp radii: stem, branch, twig
  float glow_across = 0, glow_down = 0;
  float glow_strength = 0;
  int glow_colour[3] = {0, 0, 0};
  float wobble = 0;
  float* column_profile = nullptr;
  float* row_profile = nullptr;
  float brightness = 1;
  int mode = kBoltAdd;
  float min_light = 1;
  float illumination = 0;
  float drawn = 1;
  float branch_length = 1;
  int width = 0, height = 0;
  int seed = -1;
  int generate = 1;
};

// The values a lightning effect's panel gives (every lightning panel has
// these controls, by these member names). `out` is the output image.
template <class Panel>
void fill_lightning_params(BoltParams& p, const Panel& c, const RgbaImage& out) {
  const int w = out.width;
  const float s = (float)(w * 0.001388888888888889);
  const float fv = (float)out.pixel_aspect, fh = (float)out.aspect_y;
  p = BoltParams();
  p.width = w;
  p.height = out.height;
  p.stem_amplitude = s * 20;
  p.along = (float)(ranged(c.expand) * 0.0033333333333333335);
  p.min_angle = (float)ranged(c.min_br_angle);
  p.max_angle = (float)ranged(c.max_br_angle);
  set_branch_spacing(ranged(c.br_density), p.branch_spacing, p.twig_spacing);
  set_limb_radii(s, (float)ranged(c.thickness), p.radius);
  const double glow = ranged(c.glow_rad);
  p.glow_across = (float)(w * fh * glow * 0.01);
  p.glow_down = (float)(w * fv * glow * 0.01);
  p.glow_strength = (float)ranged(c.glow_bri);
  p.glow_colour[0] = c.glow_colour.r;
  p.glow_colour[1] = c.glow_colour.g;
  p.glow_colour[2] = c.glow_colour.b;
  p.wobble = (float)(ranged(c.int_wobble) * 0.01);
  p.brightness = (float)(ranged(c.brightness) * 0.01);
  p.mode = c.mode.value;
  p.min_light = (float)(ranged(c.min_env_light) * 0.01);
  p.illumination = (float)(ranged(c.env_ill_scale) * 0.1);
  const float drawn = (float)(ranged(c.drawn) * 0.01);
  p.drawn = drawn > 1.0f ? 1.0f : drawn;
  p.seed = -ranged(c.seed);
  p.generate = ranged(c.generate);
}

class LightningBolt {
 public:
  virtual ~LightningBolt();

  // The effect's stem into X, Y (kBoltPathPoints floats each); returns its
  // point count.
  virtual int build_stem(float* X, float* Y) = 0;

  // A draw in (0, 0.999999] and a signed draw 2 u - 1 of the frame's
  // generator state.
  float random_unit();
  float random_signed();

  // n values in 256 (1 - wobble) .. 256: twelve random waves, k of them
  // over the n samples for term k, stretched to the range; all 256 when
  // the waves are flat (n = 1). Null when memory runs out (delete[]).
  float* bolt_intensity_profile(int n);
  // Six passes of midpoint displacement (type 0 stem, 1 branch, 2 twig):
  // 2 count - 1 points per pass, in place. Returns the new count; the path
  // is left as it is when it would outgrow kBoltPathPoints or memory runs
  // short.
  int subdivide_bolt_path(float* X, float* Y, int count, int type);
  // Branch records along the path, at most kBoltRecords; the picking goes
  // on past that (with its draws) but keeps only the first ones.
  int pick_branch_starts(const float* X, const float* Y, int count, BranchRecord* records, bool twigs);
  void draw_bolt_polyline(const float* X, const float* Y, int count, StampCanvas& canvas, int type);
  // Builds the stem and stamps the whole tree; false when memory runs out.
  bool grow_bolt_tree(StampCanvas& canvas);

  // Stamp tables, profiles and the whole tree stamped into `layer`
  // (cleared); false when memory runs out. The profiles stay for the
  // modulation.
  bool stamp_bolt_layer(RgbaImage& layer);
  void release_profiles();
  // The frame from `params` (filled by the effect): bolt over input A into
  // `out`, or A passed through with a warning naming `effect` when memory
  // runs out (a refused frame).
  void render_bolt_frame(const ImageInput& a, RgbaImage* out, bool with_alpha, const char* effect);

  static constexpr int kBoltRecords = 128;

  BoltParams params;
  MinimalStandardRandom rng;
  // The lightning stroke: fading the last quarter of each limb (with fade),
  // or every segment at full weight (plain).
  bool fading_strokes = true;

 private:
  bool ensure_scratch();
  void release_scratch();
  float* scratch_ = nullptr;  // two subdivision arrays
};
