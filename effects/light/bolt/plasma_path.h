// What the plasma effects share: two random tables read through counters,
// the table mix that morphs a limb between two random shapes, the plasma
// midpoint subdivision, limbs given as radii and angles around a centre,
// and the end of a plasma frame (glow, tint, composite).
#pragma once

#include <cstdint>

#include "bolt_path.h"
#include "framework/random.h"
#include "framework/rgba_image.h"

constexpr int kPlasmaTableSize = 262144;

// A counter read: one step on (past 1000000000 it restarts at 0), then the
// entry index it names.
inline int plasma_step(int& counter) {
  const int64_t next = (int64_t)counter + 1;
  counter = next > 1000000000 ? 0 : (int)next;
  return counter & (kPlasmaTableSize - 1);
}

// A counter moved on by `by` without a read (wrapping at 32 bits).
inline int plasma_offset(int counter, int64_t by) { return (int)(uint32_t)((int64_t)counter + by); }

class PlasmaTables {
 public:
  PlasmaTables() = default;
  ~PlasmaTables();
  PlasmaTables(const PlasmaTables&) = delete;
  PlasmaTables& operator=(const PlasmaTables&) = delete;

  // first[i] then second[i] from the generator seeded with -seed, i = 0 ..
  // 262143. False when the tables cannot be allocated.
  bool fill(int seed, MinimalStandardRandom& rng);

  float first_at(int& c) const { return first_[plasma_step(c)]; }
  float second_at(int& c) const { return second_[plasma_step(c)]; }
  // Clamped reads: at most 0.999999.
  float first_unit(int& c) const { return held(first_at(c)); }
  float second_unit(int& c) const { return held(second_at(c)); }
  // The first table's entry at c, the counter left alone.
  float first_peek(int c) const { return first_[c & (kPlasmaTableSize - 1)]; }
  // u from the second table (selector); v from the first table when
  // p > u, else from the second (stream); 2 v - 1.
  float mix(int& stream, int& selector, float p) const {
    const float u = second_at(selector);
    const float v = p > u ? first_at(stream) : second_at(stream);
    return 2 * v - 1;
  }
  static float held(float v) { return v < 0.999999f ? v : 0.999999f; }

 private:
  float* first_ = nullptr;
  float* second_ = nullptr;
};

// The plasma subdivision: levels - 1 - type passes; amplitude by type 0
// stem / count (the points handed in), 1 branch, 2 twig, any other the stem
// amplitude with no draws and no along-jitter. The along-jitter draws are
// two table mixes per segment, with the type's phase and a selector that
// starts at 0, 100 or 200 for types 0, 1, 2 in every call. The aspect form
// measures each segment with the pixel aspect (fh across, fv down).
struct PlasmaShape {
  float stem_amplitude = 0, branch_amplitude = 0, twig_amplitude = 0;
  float level_scale = 1;
  float along = 0;
  int levels = 7;
  float phase[3] = {0, 0, 0};
  bool aspect_form = false;
  float fh = 1, fv = 1;
};

// In place; `scratch` holds 2 kBoltPathPoints floats. Returns the new count
// (the path is left as it is where it would outgrow kBoltPathPoints).
int subdivide_plasma_path(float* X, float* Y, int count, int type, int& stream, const PlasmaShape& shape,
                          const PlasmaTables& tables, float* scratch);

// A limb as a first point and, for each further point k, a radius and an
// angle (degrees) around that first point.
struct PolarBolt {
  float x = 0, y = 0;
  int count = 0;  // points, 1 .. kPolarPoints
  float radius[50] = {0};
  float angle[50] = {0};
  int tint[3] = {0, 0, 0};
};
constexpr int kPolarPoints = 50;

// The limb's points into X, Y; returns their count.
int polar_bolt_polyline(const PolarBolt& bolt, float* X, float* Y);

// The end of a plasma frame: glow of L (blurs into T and the output), the
// plasma tint of L, the composite over `in` into `out`, and input A's alpha
// unless `with_alpha`.
struct PlasmaFinish {
  float glow_across = 0, glow_down = 0;
  float glow_strength = 0;
  int colour[3] = {0, 0, 0};
  float brightness = 1;
  int mode = kBoltAdd;
  float min_light = 1, illumination = 0;
  BoltLight light = BoltLight::Mean;
};
// The glow strength, tint, brightness and composite settings of a plasma
// panel (every one has these controls, by these member names).
template <class Panel>
void fill_plasma_finish(PlasmaFinish& f, const Panel& c, const int colour[3], BoltLight light) {
  f.glow_strength = (float)ranged(c.air_glow_bri);
  for (int k = 0; k < 3; ++k) f.colour[k] = colour[k];
  f.brightness = (float)(ranged(c.brightness) * 0.01);
  f.mode = c.mode.value;
  f.min_light = (float)(ranged(c.min_env_light) * 0.01);
  f.illumination = (float)(ranged(c.env_ill_scale) * 0.01);
  f.light = light;
}
// False when memory ran out for the glow (the output is then not the frame).
bool finish_plasma_frame(const PlasmaFinish& f, const RgbaImage* in, BoltLayers& layers, RgbaImage* out,
                         bool with_alpha);

// Stamp tables of a frame record's N radii, lent to the record's `table`
// array while the set lives; the record's pointers are cleared with it.
template <int N>
class LentStampTables {
 public:
  LentStampTables(const float (&radii)[N], GlowStampTable* (&table)[N]) : set_(radii, N), table_(table) {
    for (int t = 0; t < N; ++t) table_[t] = set_.table[t];
  }
  ~LentStampTables() {
    for (GlowStampTable*& t : table_) t = nullptr;
  }
  LentStampTables(const LentStampTables&) = delete;
  LentStampTables& operator=(const LentStampTables&) = delete;
  bool ok() const { return set_.ok(); }

 private:
  StampTableSet set_;
  GlowStampTable* (&table_)[N];
};

// A plasma effect's frame: its record from the panel, the layers, the
// stamped bolts and the finish, or input A passed through with a warning
// when memory runs out.
template <class Effect>
void run_plasma_frame(Effect& e, const char* name) {
  PlasmaFinish finish;
  e.fill_params(finish);
  RgbaImage* out = e.output.image;
  BoltLayers layers(out->width, out->height);
  if (!layers.ok() || !e.stamp_bolts(*layers.L) ||
      !finish_plasma_frame(finish, e.input[0].image, layers, out, e.alpha_flag))
    pass_bolt_input(e.input[0], out, name);
}

// Distance of (x, y) from (cx, cy).
inline float plasma_distance(float x, float y, float cx, float cy) {
  const float dx = x - cx, dy = y - cy;
  return std::sqrt(dx * dx + dy * dy);
}

// (n % (cycle + 1)) / cycle: climbs from 0 to 1 over cycle + 1 frames.
inline float cycle_phase(int n, int cycle) {
  if (cycle == 0) return 0;
  return (float)(n % (cycle + 1)) / (float)cycle;
}

// trunc(time), saturated to an int.
inline int frame_number(double time) { return saturate_int(time); }

// What a plasma bolt drawn from a start point to an end point takes from
// its panel as it stands: the two points in pixels of a W x H frame, the
// colour, the three wobble phases at frame n, the branch angles and the
// branch and twig spacing (the record and the panel have these members by
// these names).
template <class Record, class Panel>
void fill_plasma_line(Record& p, const Panel& c, int W, int H, int n) {
  p.start_x = (float)(ranged_x(c.start) * W);
  p.start_y = (float)(ranged_y(c.start) * H);
  p.end_x = (float)(ranged_x(c.end) * W);
  p.end_y = (float)(ranged_y(c.end) * H);
  p.colour[0] = c.colour.r;
  p.colour[1] = c.colour.g;
  p.colour[2] = c.colour.b;
  p.shape.phase[0] = cycle_phase(n, ranged(c.stem_wobble));
  p.shape.phase[1] = cycle_phase(n, ranged(c.branch_wobble));
  p.shape.phase[2] = cycle_phase(n, ranged(c.twig_wobble));
  p.min_angle = (float)ranged(c.min_branch_angle);
  p.max_angle = (float)ranged(c.max_branch_angle);
  set_branch_spacing(ranged(c.branch_density), p.branch_spacing, p.twig_spacing);
}
