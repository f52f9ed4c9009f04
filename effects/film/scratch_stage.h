// The film scratch stage: two sets of vertical scratches, each living in a
// horizontal range of the frame. A scratch keeps its column in the range,
// its depth and its polarity (print: lightens; negative: darkens) and is
// drawn until its death frame; its depth swells and fades along the rows
// through a sine wave table, with jitter from the noise table. On colour
// film shallow scratches cut the outer dye layers only and are tinted.
//
//   ScratchRange r = scratch_range(width, drift, spread);
//   run_scratch_set(ctx, &set, spec, new_set, r, rng, &seed, picture);
//
// Everything but generation reads tables: a frame's scratches depend only
// on the frame number and the records.
#pragma once

#include "framework/controls.h"
#include "framework/overlay.h"
#include "framework/random.h"
#include "framework/rgba_image.h"

constexpr int kScratchSetSize = 100;  // records per set ("HowMany" at most)
constexpr int kScratchWaveSize = 1024;

struct ScratchRecord {
  int x_offset = 0;  // column from the set's left edge
  int death = 0;     // drawn on frames before this one
  int depth = 0;     // peak offset, sample units
  int polarity = 0;  // 0 off, 1 print, 2 negative (the set's option when made)
  int origin = 0;    // the set's left edge, refreshed before each drawing
};

// One set: kScratchSetSize records (owned, null when out of memory), whether
// it was ever generated, how many records that wrote and with which
// polarity.
struct ScratchSet {
  ScratchSet();
  ~ScratchSet();
  ScratchSet(const ScratchSet&) = delete;
  ScratchSet& operator=(const ScratchSet&) = delete;
  ScratchRecord* records;
  bool generated = false;
  int count = 0;
  int polarity = 0;  // of the records, as generated
};

// A set's range in pixels: from W x drift to W x (drift + spread), either
// way round.
struct ScratchRange {
  float left = 0, right = 0;
  int origin() const;  // trunc(left), saturating
};
ScratchRange scratch_range(int width, double drift, double spread);

// What generation reads from the panel.
struct ScratchSetSpec {
  int how_many = 0;      // limited to 0..kScratchSetSize
  double max_life = 0;   // frames
  double max_depth = 0;  // percent of full scale
  int option = 1;        // 1 Off, 2 Print, 3 Negative
};

// Writes min(how_many, 100) records, three uniform draws each (column,
// death frame, depth), and marks the set generated.
void generate_scratch_set(ScratchSet* set, const ScratchSetSpec& spec, const ScratchRange& range, int frame,
                          MinimalStandardRandom& rng, int* seed);

// Drawn when the option is not Off and the set was generated as Print or
// Negative.
bool scratch_set_visible(const ScratchSet& set, int option);

// The tables and frame values every scratch reads.
struct ScratchContext {
  int frame = 0;
  int film_type = 1;
  const float* noise = nullptr;  // kNoiseTableSize entries
  const float* wave = nullptr;   // kScratchWaveSize entries
  bool keep_alpha = false;
};

// One full-height scratch of record `index` at column origin + x offset +
// jitter, with its two neighbours: reads `source` and writes `dest` (which
// may be the source) in those three columns only. A column outside the
// frame ends its row, so a scratch whose left column is outside draws
// nothing.
void draw_scratch(const ScratchContext& ctx, const ScratchRecord& record, int index, const RgbaImage* source,
                  RgbaImage* dest);

// Draws the living records below min(how_many, set count) in order, each
// over the result of the ones before, in place on the picture; each
// record's origin becomes the range's current left edge first.
void draw_scratch_set(const ScratchContext& ctx, ScratchSet* set, int how_many, const ScratchRange& range,
                      RgbaImage* picture);

// One set's frame: the set made anew when it never was or "NewSet" is 1,
// then drawn on the picture when visible for spec.option, its records
// below spec.how_many.
void run_scratch_set(const ScratchContext& ctx, ScratchSet* set, const ScratchSetSpec& spec, int new_set,
                     const ScratchRange& range, MinimalStandardRandom& rng, int* seed, RgbaImage* picture);

// (sin(i x 2 pi / 1024) + 1) / 2 for i = 0..1023.
void make_scratch_wave_table(float* wave);

// The ranges of both sets on screen: per set a solid line at the left edge
// and a dashed one at the right, with a handle at each. Markers 1 and 2 are
// the left edges of sets 1 and 2, 3 and 4 their right edges. A drag sets
// the marker's "Drift" (left) or "Spread" (right), unclamped.
class ScratchOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  // Wrappers of "Drift" and "Spread" of sets 1 and 2.
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* drift1, FloatControlQ7* drift2, FloatControlQ7* spread1,
            FloatControlQ7* spread2);
  // Refreshes the values from the wrappers and the visible flags from the
  // two options, then draws the visible sets.
  void draw(int option1, int option2);

  // Drift 1, Drift 2, Spread 1, Spread 2, fractions of the width.
  float value[4] = {0, 0, 0, 0};
  float marker_x[4] = {0, 0, 0, 0}, marker_y[4] = {0, 0, 0, 0};
  bool visible[2] = {true, false};
  FloatControlQ7* wrapper[4] = {nullptr, nullptr, nullptr, nullptr};

 private:
  bool hit(int marker, float x, float y) const;
};
