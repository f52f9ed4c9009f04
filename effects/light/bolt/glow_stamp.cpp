/*
 * Builds sub-pixel shifted copies of a round falloff and lays them along lines as overlapping
 * dabs. One stamp is expanded into a table, then a line walk turns each grid point into a dab:
 * whole pixels give its position and the remainder picks the table entry. The canvas queues dabs
 * and blends them in row bands when the queue fills, on flush or on destruction. A queued dab
 * holds a pointer to its table, so the table must stay allocated until the canvas has been
 * flushed. Blending clamps its results to 0..32767.
 */
#include "glow_stamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/row_split.h"

RgbaPixel* make_glow_stamp(float radius, int* width, int* height) {
  const float r = radius < 0.01f ? 0.01f : radius;
  const int c = (int)std::ceil(r);
  const int d = 2 * c + 1;
  RgbaPixel* stamp = static_cast<RgbaPixel*>(std::malloc(sizeof(RgbaPixel) * (size_t)d * (size_t)d));
  if (!stamp) return nullptr;
  const double inv = 1.0 / (double)r;
  for (int v = -c; v <= c; ++v)
    for (int u = -c; u <= c; ++u) {
      double t = 1.0 - std::sqrt((double)(u * u + v * v)) * inv;
      // Without this clamp, squaring would turn the negative values beyond the radius back into
      // light. With r = 2, a pixel one step from the centre has t = 0.5 and stores trunc(0.25 *
      // 0.5 * 32767) = 4095; at distance 2 or more it stores 0.
      if (t < 0) t = 0;
      int value = (int)(t * t * 0.5 * 32767);
      value = value < 0 ? 0 : (value > 32767 ? 32767 : value);
      if (u == 0 && v == 0) value = 16383;
      RgbaPixel& p = stamp[(size_t)(v + c) * d + (u + c)];
      // Alpha carries the same falloff as the colour, so weighting colour by alpha squares the
      // profile: at fade 1 the centre adds 16383 * 16383 >> 15 = 8191.
      p.r = p.g = p.b = p.a = (uint16_t)value;
    }
  if (width) *width = d;
  if (height) *height = d;
  return stamp;
}

void shift_stamp_row(const RgbaPixel* source, int count, float shift, RgbaPixel* destination, int stride) {
  // The loop below leaves destination[0] or destination[count + 1] unwritten, depending on start,
  // so the row is cleared first. Source and destination must not overlap, or samples would be
  // wiped before they are read.
  std::memset(destination, 0, sizeof(RgbaPixel) * (size_t)(count + 2));
  // fmod keeps the sign of the shift. For 0.25, h = 49152 and start = 1, so source pixel k puts
  // 3/4 at k + 1 and 1/4 at k + 2; for -0.25, h = 16384 and start = 0, giving 1/4 at k and 3/4 at
  // k + 1.
  const double a = std::fmod((double)shift, 1.0);
  int h, start;
  if (a < 0) {
    h = (int)((float)a * -65536.0f);
    start = 0;
  } else {
    h = (int)((1.0f - (float)a) * 65536.0f);
    start = 1;
  }
  const uint32_t g = (uint32_t)(65536 - h), hh = (uint32_t)h;
  const RgbaPixel zero = {0, 0, 0, 0};
  const RgbaPixel* prev = &zero;
  RgbaPixel* out = destination + start;
  for (int k = 0; k < count; ++k) {
    const RgbaPixel& s = source[(size_t)k * stride];
    // The two weights sum to 65536, so even two samples of 65535 give 65535 * 65536, which still
    // fits in 32 unsigned bits.
    out[k].r = (uint16_t)((s.r * hh + prev->r * g) >> 16);
    out[k].g = (uint16_t)((s.g * hh + prev->g * g) >> 16);
    out[k].b = (uint16_t)((s.b * hh + prev->b * g) >> 16);
    out[k].a = (uint16_t)((s.a * hh + prev->a * g) >> 16);
    prev = &s;
  }
  // The last source pixel still owes its second share, which lands one place past the loop. A zero
  // shift has g = 0 and nothing to spill.
  if (g > 0 && count > 0) {
    out[count].r = (uint16_t)((prev->r * g) >> 16);
    out[count].g = (uint16_t)((prev->g * g) >> 16);
    out[count].b = (uint16_t)((prev->b * g) >> 16);
    out[count].a = (uint16_t)((prev->a * g) >> 16);
  }
}

RgbaPixel* shift_stamp(const RgbaPixel* stamp, int w, int h, float dx, float dy) {
  const int W = w + 2, H = h + 2;
  RgbaPixel* result = static_cast<RgbaPixel*>(std::calloc((size_t)W * H, sizeof(RgbaPixel)));
  RgbaPixel* column = static_cast<RgbaPixel*>(std::malloc(sizeof(RgbaPixel) * (size_t)(std::max(w, h) + 2)));
  if (!result || !column) {
    std::free(result);
    std::free(column);
    return nullptr;
  }
  for (int y = 0; y < h; ++y) shift_stamp_row(stamp + (size_t)y * w, w, dx, result + (size_t)y * W, 1);
  for (int x = 0; x < W; ++x) {
    // The column pass needs its own buffer because it reads and writes the same column of result.
    // Its stride is W, the widened row, and it covers the two columns added by the row pass.
    shift_stamp_row(result + x, h, dy, column, W);
    for (int y = 0; y < H; ++y) result[(size_t)y * W + x] = column[y];
  }
  std::free(column);
  return result;
}

GlowStampTable* make_glow_stamp_table(const RgbaPixel* stamp, int w, int h, int n) {
  if (!stamp || n < 1) return nullptr;
  GlowStampTable* t = static_cast<GlowStampTable*>(std::calloc(1, sizeof(GlowStampTable)));
  if (!t) return nullptr;
  t->n = n;
  t->entry_count = n * n;
  t->W = w + 2;
  t->H = h + 2;
  // Zeroed entries let free_glow_stamp_table release a table that was only partly filled when a
  // copy failed.
  t->entries = static_cast<RgbaPixel**>(std::calloc((size_t)t->entry_count, sizeof(RgbaPixel*)));
  // calloc runs no member initialisers, so the mode must be set here; left at 0 it would match
  // neither case in blend_mode.
  t->mode = kStampOver;
  if (!t->entries) {
    std::free(t);
    return nullptr;
  }
  const float step = (float)(1.0 / n);
  // Phase j stands for the middle of its cell, (j + 0.5) / n - 0.5. For n = 4 the shifts are
  // -0.375, -0.125, 0.125 and 0.375.
  const float a = (float)(1 - n) / (float)(2 * n);
  float dy = a;
  for (int i = 0; i < n; ++i, dy += step) {
    float dx = a;
    for (int j = 0; j < n; ++j, dx += step) {
      t->entries[i * n + j] = shift_stamp(stamp, w, h, dx, dy);
      if (!t->entries[i * n + j]) {
        free_glow_stamp_table(t);
        return nullptr;
      }
    }
  }
  return t;
}

void free_glow_stamp_table(GlowStampTable* table) {
  if (!table) return;
  if (table->entries)
    for (int i = 0; i < table->entry_count; ++i) std::free(table->entries[i]);
  std::free(table->entries);
  std::free(table);
}

GlowStampTable* make_additive_stamp_table(float radius) {
  int w = 0, h = 0;
  RgbaPixel* stamp = make_glow_stamp(radius, &w, &h);
  if (!stamp) return nullptr;
  GlowStampTable* t = make_glow_stamp_table(stamp, w, h, 4);
  // Each table entry is its own shifted copy, so the source stamp can go whether or not the table
  // was made.
  std::free(stamp);
  if (t) t->mode = kStampAdd;
  return t;
}

// ---------------------------------------------------------------- blending

namespace {

inline int clamp15(int64_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : (int)v); }

// Variant and mode are template constants, so their tests inside the pixel loop are settled at
// compile time.
template <StampVariant V, int Mode>
void blend_rows(const StampDab& dab, RgbaImage& image, int y0, int y1, int x0, int x1) {
  const GlowStampTable& t = *dab.table;
  const RgbaPixel* stamp = t.entries[dab.entry];
  const float f = dab.ink.fade;
  const int64_t tr = dab.ink.tint[0], tg = dab.ink.tint[1], tb = dab.ink.tint[2];
  for (int y = y0; y <= y1; ++y) {
    // Steps into the stamp by the clipped amount: a dab with left = -2 starts at x0 = 0 and reads
    // from stamp column 2.
    const RgbaPixel* s = stamp + (size_t)(y - dab.top) * t.W + (x0 - dab.left);
    RgbaPixel* d = image.row(y) + x0;
    for (int x = x0; x <= x1; ++x, ++s, ++d) {
      int64_t K;
      if (V == StampVariant::Plain) {
        K = s->a;
        if (Mode == kStampAdd && K == 0) continue;
      } else if (V == StampVariant::Fade) {
        // K is not clamped here: a negative fade takes light away in add mode, and a large one can
        // exceed 32767. The 64-bit products and clamp15 absorb both.
        K = (int64_t)((float)s->a * f);
        if (Mode == kStampAdd && K == 0) continue;
      } else {
        K = (int64_t)((float)s->a * f);
        K = K < 0 ? 0 : (K > 32767 ? 32767 : K);
        if (Mode == kStampAdd && K <= 0) continue;
      }
      int64_t sr = s->r, sg = s->g, sb = s->b;
      if (V == StampVariant::Tint) {
        sr = (sr * tr) >> 15;
        sg = (sg * tg) >> 15;
        sb = (sb * tb) >> 15;
      }
      if (Mode == kStampAdd) {
        d->r = (uint16_t)clamp15(d->r + ((sr * K) >> 15));
        d->g = (uint16_t)clamp15(d->g + ((sg * K) >> 15));
        d->b = (uint16_t)clamp15(d->b + ((sb * K) >> 15));
        d->a = (uint16_t)clamp15(d->a + (((int64_t)s->a * K) >> 15));
      } else {
        // Over mode mixes the three colours and leaves the image's alpha as it was.
        const int64_t k = 32767 - K;
        d->r = (uint16_t)clamp15((sr * K + d->r * k) >> 15);
        d->g = (uint16_t)clamp15((sg * K + d->g * k) >> 15);
        d->b = (uint16_t)clamp15((sb * K + d->b * k) >> 15);
      }
    }
  }
}

template <StampVariant V>
void blend_mode(const StampDab& dab, RgbaImage& image, int y0, int y1, int x0, int x1) {
  if (dab.table->mode == kStampAdd)
    blend_rows<V, kStampAdd>(dab, image, y0, y1, x0, x1);
  else if (dab.table->mode == kStampOver)
    blend_rows<V, kStampOver>(dab, image, y0, y1, x0, x1);
}

}  // namespace

void blend_stamp_dab(const StampDab& dab, RgbaImage& image, int first_row, int last_row) {
  const GlowStampTable& t = *dab.table;
  // Rows are limited by the stamp, the caller's band and the image together, so bands can share a
  // dab without writing each other's rows.
  const int y0 = std::max(std::max(dab.top, first_row), 0);
  const int y1 = std::min(std::min(dab.top + t.H - 1, last_row), image.height - 1);
  const int x0 = std::max(dab.left, 0);
  const int x1 = std::min(dab.left + t.W - 1, image.width - 1);
  if (y0 > y1 || x0 > x1) return;
  switch (dab.ink.variant) {
    case StampVariant::Fade:
      blend_mode<StampVariant::Fade>(dab, image, y0, y1, x0, x1);
      break;
    case StampVariant::Plain:
      blend_mode<StampVariant::Plain>(dab, image, y0, y1, x0, x1);
      break;
    case StampVariant::Tint:
      blend_mode<StampVariant::Tint>(dab, image, y0, y1, x0, x1);
      break;
  }
}

// ---------------------------------------------------------------- canvas

namespace {
constexpr int kQueueDabs = 1 << 15;
// Bolts gather in a few rows, so the queue is blended in narrower bands
// than the frame's usual ones to share the work out. The pixels do not
// depend on the count: each pixel takes its dabs in the order laid.
constexpr int kStampBands = 4 * kFixedBands;
}  // namespace

StampCanvas::StampCanvas(RgbaImage* image) : image_(image) {
  queue_ = static_cast<StampDab*>(std::malloc(sizeof(StampDab) * kQueueDabs));
}

// Flushing here draws what is still queued, so the image and the tables must outlive the canvas.
// The image itself is not freed.
StampCanvas::~StampCanvas() {
  flush();
  std::free(queue_);
}

void StampCanvas::add(const StampDab& dab) {
  ++laid_;
  if (!queue_) {
    blend_stamp_dab(dab, *image_, 0, image_->height - 1);
    return;
  }
  // queued_ is below kQueueDabs on entry because a full queue is flushed at once, which keeps this
  // write in bounds.
  queue_[queued_++] = dab;
  if (queued_ == kQueueDabs) flush();
}

void StampCanvas::flush() {
  if (queued_ == 0) return;
  const StampDab* q = queue_;
  const int count = queued_;
  RgbaImage& img = *image_;
  // Each band scans the whole queue from the front, which preserves the laid order per pixel. The
  // lambda refers to locals and the queue is reused afterwards, so all bands must be done when
  // run_band_tasks returns.
  run_band_tasks(kStampBands, [&](int band) {
    int first, last;
    row_range(band, kStampBands, img.height, &first, &last);
    if (last < first) return;
    for (int i = 0; i < count; ++i) {
      const StampDab& d = q[i];
      if (d.top > last || d.top + d.table->H - 1 < first) continue;
      blend_stamp_dab(d, img, first, last);
    }
  });
  queued_ = 0;
}

// ---------------------------------------------------------------- lines

namespace {

// A line coordinate on the sub-pixel grid, held far beyond any frame; false
// for a value that is not a number.
bool grid_coordinate(float v, float n, int64_t* out) {
  // NaN fails the self-comparison, while infinities are held at the limit. The cast truncates
  // toward zero, so with n = 4 a coordinate of -0.2 becomes grid point 0.
  const float g = n * v;
  if (!(g == g)) return false;
  constexpr float kLimit = 268435456.0f;  // 2^28
  *out = g > kLimit ? (int64_t)kLimit : (g < -kLimit ? -(int64_t)kLimit : (int64_t)g);
  return true;
}

}  // namespace

void draw_stamped_line(const GlowStampTable* table, StampCanvas& canvas, float x0, float y0, float x1, float y1,
                       const StampInk& ink) {
  if (!table || table->n < 1) return;
  // A fade that is not finite would make the float to integer conversion of K undefined, so the
  // line is dropped.
  if (!std::isfinite(ink.fade)) return;
  StampInk held = ink;
  held.fade = std::max(-65536.0f, std::min(65536.0f, ink.fade));
  const float n = (float)table->n;
  int64_t m0, o0, m1, o1;
  if (!grid_coordinate(x0, n, &m0) || !grid_coordinate(y0, n, &o0) || !grid_coordinate(x1, n, &m1) ||
      !grid_coordinate(y1, n, &o1))
    return;
  const RgbaImage& img = *canvas.image();
  const int64_t N = table->n, W = table->W, H = table->H;
  auto visit = [&](int64_t m, int64_t o) {
    // Division and remainder truncate toward zero, so a negative coordinate could yield a negative
    // phase and an index outside the table.
    if (m < 0 || o < 0) return;
    // With n = 4 and W = 7, m = 41 gives pixel 10 and phase 1, so left = 10 - 3 = 7. Dabs wholly
    // off the image are dropped before they are queued or counted.
    const int64_t left = m / N - W / 2, top = o / N - H / 2;
    if (left >= img.width || top >= img.height || left + W <= 0 || top + H <= 0) return;
    StampDab dab;
    dab.table = table;
    dab.entry = (int)((o % N) * N + (m % N));
    dab.left = (int)left;
    dab.top = (int)top;
    dab.ink = held;
    canvas.add(dab);
  };
  const int64_t dm = m1 - m0, dob = o1 - o0;
  const int64_t sm = dm < 0 ? -1 : 1, so = dob < 0 ? -1 : 1;
  const int64_t adm = dm < 0 ? -dm : dm, ado = dob < 0 ? -dob : dob;
  int64_t m = m0, o = o0;
  if (adm >= ado) {
    // From (0, 0) to (4, 2) the error starts at -4 and the walk visits (0,0), (1,0), (2,1), (3,1),
    // (4,2). Equal end points give a single dab.
    int64_t error = -adm;
    for (int64_t i = 0; i <= adm; ++i) {
      visit(m, o);
      error += 2 * ado;
      if (error > 0) {
        o += so;
        error -= 2 * adm;
      }
      m += sm;
    }
  } else {
    // Same walk with the axes swapped, for lines that cover more grid steps down than across.
    int64_t error = -ado;
    for (int64_t i = 0; i <= ado; ++i) {
      visit(m, o);
      error += 2 * adm;
      if (error > 0) {
        m += sm;
        error -= 2 * ado;
      }
      o += so;
    }
  }
}
