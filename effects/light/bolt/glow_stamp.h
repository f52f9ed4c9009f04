// Glow stamps: soft anti-aliased strokes laid into an RgbaImage by stamping
// a small round glow at sub-pixel steps along a line. One round stamp is
// pre-shifted by fractions of a pixel in both directions (n x n copies), and
// each step of a line uses the copy whose shift matches its sub-pixel phase.
#pragma once

#include <cstdint>

#include "framework/rgba_image.h"

// A round stamp of radius r (at least 0.01): d x d pixels, d = 2 ceil(r) + 1,
// every sample of a pixel trunc((1 - dist / r)^2 x 0.5 x 32767), the centre
// 16383. Allocated with malloc (the caller frees it); null when memory runs
// out, the sizes then unwritten.
RgbaPixel* make_glow_stamp(float radius, int* width, int* height);

// Shifts `count` source pixels (every `stride`-th) into count + 2
// destination pixels, so that the destination samples the source at
// position i - 1 - fmod(shift, 1): 16.16 fixed-point weights.
void shift_stamp_row(const RgbaPixel* source, int count, float shift, RgbaPixel* destination, int stride);

// A (w + 2) x (h + 2) copy of a square stamp shifted by (dx, dy): rows
// first, then columns. malloc'ed; null when memory runs out.
RgbaPixel* shift_stamp(const RgbaPixel* stamp, int w, int h, float dx, float dy);

enum { kStampOver = 1, kStampAdd = 2 };

struct GlowStampTable {
  int n = 0;            // sub-pixel phases per axis
  int entry_count = 0;  // n x n
  // Entry i n + j: shifted by a + j / n across and a + i / n down, with
  // a = (1 - n) / (2 n).
  RgbaPixel** entries = nullptr;
  int W = 0, H = 0;  // each entry's size: the round stamp's + 2
  int mode = kStampOver;
};

// The table of n x n shifted copies of `stamp` (w x h), mode over; null
// when memory runs out (nothing of it is left allocated then).
GlowStampTable* make_glow_stamp_table(const RgbaPixel* stamp, int w, int h, int n);
// Frees every entry, the entry array and the record; null is accepted.
void free_glow_stamp_table(GlowStampTable* table);

// make_glow_stamp then make_glow_stamp_table (n = 4) and the stamp freed,
// the table set to add; null when memory runs out.
GlowStampTable* make_additive_stamp_table(float radius);

// How a stamp pixel of alpha A weighs: the fade variant with K = trunc(A f)
// (add skips K = 0), the plain one with K = A (add skips A = 0), the tinted
// one with K = trunc(A f) clamped to 0..32767 (add skips K <= 0) and the
// stamp's R, G, B first scaled by (tint >> 15).
enum class StampVariant : uint8_t { Fade, Plain, Tint };

struct StampInk {
  StampVariant variant = StampVariant::Plain;
  float fade = 1;
  int tint[3] = {32767, 32767, 32767};
};

// One stamp placed: the table entry and its top-left pixel.
struct StampDab {
  const GlowStampTable* table;
  int entry;
  int left, top;
  StampInk ink;
};

// Blends one dab into rows first_row..last_row of `image` (clipped to the
// image) by the table's mode.
void blend_stamp_dab(const StampDab& dab, RgbaImage& image, int first_row, int last_row);

// Where lines are stamped. Dabs are queued in program order and blended in
// fixed row bands: every pixel belongs to one band and sees its dabs in the
// order they were laid, so the image is the same as stamping one dab after
// another on one thread, whatever the number of processors or bands.
// Without memory for the queue each dab is blended as it comes.
class StampCanvas {
 public:
  explicit StampCanvas(RgbaImage* image);
  ~StampCanvas();
  StampCanvas(const StampCanvas&) = delete;
  StampCanvas& operator=(const StampCanvas&) = delete;

  void add(const StampDab& dab);
  // Blends every queued dab; call before reading the image.
  void flush();
  RgbaImage* image() const { return image_; }
  // Dabs laid since the canvas was made.
  long long dabs_laid() const { return laid_; }

 private:
  RgbaImage* image_;
  StampDab* queue_ = nullptr;
  int queued_ = 0;
  long long laid_ = 0;
};

// Stamps the line (x0, y0) - (x1, y1), in pixels, with the table: the end
// points go to the table's sub-pixel grid (trunc(n x)) and Bresenham's walk
// visits major + 1 points between them, ends included. A point left of or
// above the image (negative sub-pixel coordinate) is skipped whole. Nothing
// is drawn with a null table.
void draw_stamped_line(const GlowStampTable* table, StampCanvas& canvas, float x0, float y0, float x1, float y1,
                       const StampInk& ink);

// The three variants.
inline void draw_stamped_line(const GlowStampTable* table, StampCanvas& canvas, float x0, float y0, float x1, float y1,
                              float fade) {
  StampInk ink;
  ink.variant = StampVariant::Fade;
  ink.fade = fade;
  draw_stamped_line(table, canvas, x0, y0, x1, y1, ink);
}
inline void draw_stamped_line(const GlowStampTable* table, StampCanvas& canvas, float x0, float y0, float x1,
                              float y1) {
  draw_stamped_line(table, canvas, x0, y0, x1, y1, StampInk());
}
inline void draw_stamped_line(const GlowStampTable* table, StampCanvas& canvas, float x0, float y0, float x1, float y1,
                              float fade, int tr, int tg, int tb) {
  StampInk ink;
  ink.variant = StampVariant::Tint;
  ink.fade = fade;
  ink.tint[0] = tr;
  ink.tint[1] = tg;
  ink.tint[2] = tb;
  draw_stamped_line(table, canvas, x0, y0, x1, y1, ink);
}
