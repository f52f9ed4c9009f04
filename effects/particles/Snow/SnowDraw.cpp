// Snow's sprites, the drawing of one particle, the settled snow and its
// glints.
#include <cmath>
#include <cstdlib>
#include <new>

#include "Snow.h"
#include "effects/particles/star_sprite.h"
#include "framework/random.h"

namespace {

// Paints snow into 16-bit RGBA pixels with a full scale of 32767. settle_pass decides which flakes
// and stars land, marks them settled and stamps them into the settle mask and colour images; it
// has to come before draw_rows, because draw_particle leaves out the sprite of a settled particle.
// For the rest, paint_of turns a record into colour and intensity, and the particle becomes a
// point, a streak or a stamped sprite, cut to the caller's rows. lay_settled_rows composites the
// settle images over the output, and glint_settled_snow adds glints where that snow is bright.
inline int clamp15(long long v) { return v < 0 ? 0 : (v > 32767 ? 32767 : (int)v); }
// An out-of-range size index falls back to the nearest end of the stretched sprite arrays instead
// of reading past them.
inline int clamp_size(int i) { return i < 0 ? 0 : (i > kSnowSizes - 1 ? kSnowSizes - 1 : i); }

// trunc toward zero; values beyond +-2^30 and NaN become -2^30, far
// outside any frame or colour range.
inline int safe_trunc(double v) { return whole_or_far(v); }

// Weight w runs from 0 (pixel kept) to 32767 (pixel replaced): 30000 over 10000 at w = 16384 gives
// 20000. Alpha moves towards full scale by the same weight, whatever the colour.
inline void blend_pixel(RgbaPixel& p, int r, int g, int b, int w) {
  const long long k = w, rest = 32767 - w;
  p.r = (uint16_t)clamp15(((long long)r * k + (long long)p.r * rest) / 32767);
  p.g = (uint16_t)clamp15(((long long)g * k + (long long)p.g * rest) / 32767);
  p.b = (uint16_t)clamp15(((long long)b * k + (long long)p.b * rest) / 32767);
  p.a = (uint16_t)clamp15(((long long)p.a * rest + k * 32767) / 32767);
}

// Drawn colour and intensity by the fade mode; all clamped to 0..32767.
void paint_of(const SnowRecord& p, int fade, int* R, int* G, int* B, int* I) {
  const int r = safe_trunc(p.r), g = safe_trunc(p.g), b = safe_trunc(p.b);
  // The weights 5, 8 and 3 add up to 16, so the shift by 4 brings white at 32767 back to exactly
  // 32767.
  const long long L = ((long long)3 * b + 8LL * g + 5LL * r) >> 4;
  // Goes negative once the particle outlives fade_life; the final clamp then makes the intensity
  // 0.
  const long long left = (long long)p.fade_life - p.age;
  long long intensity;
  // With L = 32000, fade_life = 200 and age = 50 the intensity is 32000 * 150 / 200 = 24000. A
  // zero fade_life gives 0 instead of a division by zero.
  if (fade == kSnowFadeColourDensity)
    intensity = p.fade_life != 0 ? L * left / p.fade_life : 0;
  else if (fade == kSnowFadeColour)
    intensity = L;
  else
    intensity = p.fade_life != 0 ? safe_trunc((double)left * p.alpha / p.fade_life) : 0;
  *R = clamp15(r);
  *G = clamp15(g);
  *B = clamp15(b);
  *I = clamp15(intensity);
}

// The sprite rectangle of a stamp centred on (x, y), clipped to columns
// 0..width - 1 and rows first..last; calls cell(pixel, cell value).
template <class Cell>
void for_sprite_cells(RgbaImage* image, int x, int y, const Sprite* sprite, int first_row, int last_row, Cell cell) {
  if (!image || !sprite || !sprite->cells) return;
  const int fr = first_row > 0 ? first_row : 0;
  const int lr = last_row < image->height - 1 ? last_row : image->height - 1;
  // Integer halving puts a sprite of width 5 on columns x - 2 to x + 2, and one of width 4 on x -
  // 2 to x + 1.
  const int left = x - sprite->width / 2, top = y - sprite->height / 2;
  for (int sy = 0; sy < sprite->height; ++sy) {
    const int py = top + sy;
    if (py < fr || py > lr) continue;
    RgbaPixel* row = image->row(py);
    const uint32_t* cells = sprite->cells + (size_t)sy * sprite->width;
    for (int sx = 0; sx < sprite->width; ++sx) {
      const int px = left + sx;
      if (px < 0 || px >= image->width) continue;
      // Widened to 64 bits so that the callers' product of cell and weight is not computed in
      // 32-bit unsigned arithmetic.
      cell(row[px], (long long)cells[sx]);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- primitives

void snow_plot_point(RgbaImage* image, int x, int y, int r, int g, int b, int w, int first_row, int last_row) {
  if (x < 0 || x >= image->width || y < first_row || y > last_row || y < 0 || y >= image->height) return;
  blend_pixel(image->at(x, y), r, g, b, w);
}

// Walks the longer axis one pixel at a time and shares each step between the pixel on the path and
// its neighbour on the side where the true line lies. The weight grows from 0 at (x0, y0) to w at
// (x1, y1), so swapping the ends reverses the fade.
void snow_draw_streak(RgbaImage* image, int x0, int y0, int x1, int y1, int r, int g, int b, int w, int first_row,
                      int last_row) {
  if ((y0 > y1 ? y0 : y1) < first_row || (y0 < y1 ? y0 : y1) > last_row) return;
  const long long dx = (long long)x1 - x0, dy = (long long)y1 - y0;
  const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const long long m = adx > ady ? adx : ady;
  if (m == 0) return;  // a streak whose head is its tail has no length
  // A NaN coordinate also ends up here, since safe_trunc has turned it into -2^30. The limit
  // bounds the loop below as well.
  if (m > 1000000) return;  // a runaway particle: nothing of it can be in the frame's rows
  const bool x_major = adx >= ady;
  const long long minor = x_major ? ady : adx;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  // e counts the minor-axis offset in units of 1 / (2m) pixel, so e * t is the distance at right
  // angles to the line. For dx = 4, dy = 2 the second step has e = 4 and F = 14653, about 0.45 of
  // the weight for the neighbour.
  const double t = 1.0 / (2.0 * std::sqrt((double)(dx * dx + dy * dy)));
  const double step = 32767.0 / (double)m;
  long long x = x0, y = y0, e = 0;
  auto put = [&](long long px, long long py, long long weight) {
    if (px < 0 || px >= image->width || py < first_row || py > last_row || py < 0 || py >= image->height) return;
    blend_pixel(image->at((int)px, (int)py), r, g, b, (int)weight);
  };
  for (long long i = 0; i <= m; ++i) {
    // With m = 4 and w = 20000 the levels are 0, 5000, 10000, 15000 and 20000.
    const long long level = (long long)((double)i * w * step) / 32767;
    const long long F = (long long)((double)(e < 0 ? -e : e) * t * 32767.0);
    put(x, y, (32767 - F) * level / 32767);
    const int side = e < 0 ? -1 : 1;
    if (x_major)
      put(x, y + side * sy, F * level / 32767);
    else
      put(x + side * sx, y, F * level / 32767);
    e += 2 * minor;
    // Past half a pixel the minor coordinate moves on and e turns negative or zero, which switches
    // the neighbour to the other side.
    if (e > m) {
      if (x_major)
        y += sy;
      else
        x += sx;
      e -= 2 * m;
    }
    if (x_major)
      x += sx;
    else
      y += sy;
  }
}

// The weight counts twice, in the coverage k and as the target value: cell 128 with w = 16384
// gives k = 8192 and lifts an empty mask to 4096. Red is the channel read back, and all four are
// set alike.
void stamp_settle_mask(RgbaImage* image, int x, int y, int w, const Sprite* sprite, int first_row, int last_row) {
  for_sprite_cells(image, x, y, sprite, first_row, last_row, [w](RgbaPixel& p, long long c) {
    long long k = (c * w) >> 8;
    if (k > 32767) k = 32767;
    const uint16_t v = (uint16_t)clamp15(((32768 - k) * p.r + k * w) >> 15);
    p.r = p.g = p.b = p.a = v;
  });
}

// Uses the same k as the mask but aims at the full colour, so over black the result is already
// scaled by coverage: k = 8192 and r = 32000 store 8000. lay_settled_rows relies on this and adds
// the colour without multiplying it by the mask.
void stamp_settle_colour(RgbaImage* image, int x, int y, int r, int g, int b, int w, const Sprite* sprite,
                         int first_row, int last_row) {
  for_sprite_cells(image, x, y, sprite, first_row, last_row, [=](RgbaPixel& p, long long c) {
    long long k = (c * w) >> 8;
    if (k > 32767) k = 32767;
    p.r = (uint16_t)clamp15(((32768 - k) * p.r + k * r) >> 15);
    p.g = (uint16_t)clamp15(((32768 - k) * p.g + k * g) >> 15);
    p.b = (uint16_t)clamp15(((32768 - k) * p.b + k * b) >> 15);
    p.a = (uint16_t)clamp15(((32768 - k) * p.a + k * 32767) >> 15);
  });
}

// ---------------------------------------------------------------- sprites

Sprite* Snow::make_flake_sprite(float r) {
  // The negated test catches NaN as well as zero and negative radii. The smallest sprite computed
  // below is therefore 3 by 3.
  if (!(r >= 0.01f)) r = 0.01f;
  const int e = (int)std::ceil(r);
  int side = 2 * e + 1;
  // This is 2 * sigma^2 with sigma = r / 3, so the bell has fallen to exp(-4.5), about 0.011, at
  // distance r.
  const double g = 2.0 * (double)(r / 3.0f) * (double)(r / 3.0f);
  uint32_t* cells = (uint32_t*)std::malloc(sizeof(uint32_t) * (size_t)side * side);
  if (!cells) return nullptr;
  for (int dy = -e; dy <= e; ++dy)
    for (int dx = -e; dx <= e; ++dx) {
      // One draw per cell from the shared seed, in row order; another loop order would give
      // different flakes.
      const double u = random_uniform(&seed);
      cells[(dy + e) * side + dx + e] = (uint32_t)std::floor(u * std::exp(-(double)(dx * dx + dy * dy) / g) * 257.0);
    }
  if (side >= 2) {
    bool empty = true;
    for (int i = 0; i < side && empty; ++i)
      empty = cells[i] == 0 && cells[(side - 1) * side + i] == 0 && cells[i * side] == 0 &&
              cells[i * side + side - 1] == 0;
    if (empty) {
      const int inner = side - 2;
      // Drops the empty outer ring in place, for example from side 7 to 5. Each source index lies
      // beyond its destination, so a forward copy does not overwrite cells still to be read.
      for (int y = 0; y < inner; ++y)
        for (int x = 0; x < inner; ++x) cells[y * inner + x] = cells[(y + 1) * side + x + 1];
      side = inner;
    }
  }
  // The caller receives two malloc blocks, the struct and its cells. If this one fails, the cells
  // are freed here.
  Sprite* s = (Sprite*)std::malloc(sizeof(Sprite));
  if (!s) {
    std::free(cells);
    return nullptr;
  }
  s->width = s->height = side;
  s->cells = cells;
  return s;
}

Sprite* Snow::make_star_sprite(float r, float angle_degrees) { return make_star_sprite_cells(r, angle_degrees, 1u); }

// ---------------------------------------------------------------- particles

float Snow::glint_strength(float x, float y) const {
  const SnowParameters& p = system->params;
  float px = x - p.glint_x, py = y - p.glint_y;
  const float len = std::sqrt(px * px + py * py);
  // At the glint point itself there is no direction; the vector stays unscaled and d comes out as
  // 0 or close to it.
  if (len > 0.0001f) {
    px /= len;
    py /= len;
  }
  float d = px * p.glint_dx + py * p.glint_dy;
  // Also rejects NaN. Anything at 90 degrees or more from the glint axis gets no glint, however
  // wide the zone.
  if (!(d > 0)) return 0;
  if (d > 1) d = 1;  // rounding past 1 has no angle
  const float s = smoothstep(std::acos(d), 0.7 * p.glint_half_zone, p.glint_half_zone);
  // glint_probability is multiplied in here and again by both callers: 0.5 on the axis gives N =
  // 0.5 and a product of 0.25.
  return (1.0f - s) * p.glint_probability * std::pow(d, p.glint_tight);
}

// Settling is decided on one thread in list order before the row bands
// draw, so each particle's decision sees the stamps of those before it.
void Snow::settle_pass() {
  const SnowParameters& p = system->params;
  if (!p.settle || (p.look != kSnowFlake && p.look != kSnowStar) || !settle_mask || !settle_colour) return;
  // The second input, when present, replaces the first as the surface. Its size has to match
  // because particle positions index it directly.
  const RgbaImage* surface = input[1].image ? input[1].image : input[0].image;
  if (!surface || surface->width != width || surface->height != height) return;
  Sprite* const* sprites = p.look == kSnowFlake ? system->stretched_flakes : system->stretched_stars;
  for (SnowRecord* r = system->pool.live_list; r; r = r->next) {
    const int X = safe_trunc(r->x + 0.5), Y = safe_trunc(r->y + 0.5);
    if (X < 0 || X >= width || Y < 0 || Y >= height) continue;
    const float t = table.values[((long long)Y * width + X) & kRandomTableMask];
    bool settles;
    // Bright surface takes snow at the full probability. Elsewhere snow sticks at half of it, and
    // only on mask already above 16384, which lets drifts grow: with probability 0.5 and t = 0.3 a
    // flake lands on the surface but not on older snow.
    if (surface->at(X, Y).r > 16384)
      settles = p.settle_probability > t;
    else
      settles = settle_mask->at(X, Y).r > 16384 && p.settle_probability * 0.5f > t;
    if (!settles) continue;
    r->settled = 1;
    int R, G, B, I;
    paint_of(*r, p.fade, &R, &G, &B, &I);
    const Sprite* sprite = sprites[clamp_size(r->size_index)];
    stamp_settle_mask(settle_mask, X, Y, I, sprite, 0, height - 1);
    stamp_settle_colour(settle_colour, X, Y, R, G, B, I, sprite, 0, height - 1);
  }
}

void Snow::draw_rows(int first_row, int last_row) {
  particle_band_loop(&system->pool, first_row, last_row,
                     [&](SnowRecord* r, int fr, int lr) { draw_particle(r, fr, lr); });
}

// Randomness comes from the table and not from the seed, so a particle visited for several row
// bands makes the same choices in each of them.
void Snow::draw_particle(SnowRecord* rec, int first_row, int last_row) {
  const SnowParameters& p = system->params;
  RgbaImage* out = output.image;
  const int X = safe_trunc(rec->x + 0.5), Y = safe_trunc(rec->y + 0.5);
  int R, G, B, I;
  paint_of(*rec, p.fade, &R, &G, &B, &I);
  if (p.look == kSnowPoint) {
    snow_plot_point(out, X, Y, R, G, B, I, first_row, last_row);
    return;
  }
  if (p.look == kSnowStreak) {
    snow_draw_streak(out, safe_trunc(rec->prev_x + 0.5), safe_trunc(rec->prev_y + 0.5), X, Y, R, G, B, I, first_row,
                     last_row);
    return;
  }
  if (p.look != kSnowFlake && p.look != kSnowStar) return;
  // Tested on the centre, so a sprite goes as a whole once its centre leaves the frame. It also
  // keeps the table index below from being negative.
  if (X < 0 || X >= width || Y < 0 || Y >= height) return;
  const long long U = (long long)Y * width + X;
  const float t = table.values[U & kRandomTableMask];
  const int k = clamp_size(rec->size_index);
  if (!rec->settled) {
    const Sprite* sprite = p.look == kSnowFlake ? system->stretched_flakes[k] : system->stretched_stars[k];
    stamp_blob(out, width, X, Y, R, G, B, I, sprite, first_row, last_row);
  }
  // A settled particle still gets this far, so it can glint although its sprite was left out.
  if (!p.glints) return;
  const float N = glint_strength(rec->x, rec->y);
  if (!(N * p.glint_probability > t)) return;
  // Shifts the star size by the same t: t = 0.3 with size index 12 selects 3 - 5 + 12 = 10.
  const int star = clamp_size(safe_trunc(t * 10.0f - 5.0f + (float)rec->size_index));
  int c[3] = {p.glint_colour[0], p.glint_colour[1], p.glint_colour[2]};
  if (p.glint_colour_mode == kGlintSnowColour) {
    c[0] = R;
    c[1] = G;
    c[2] = B;
  } else if (p.glint_colour_mode == kGlintRandomColour) {
    const float u[3] = {t, table.values[(U + 12) & kRandomTableMask], table.values[(U + 33) & kRandomTableMask]};
    for (int i = 0; i < 3; ++i) {
      // A table value of 0.25 scales a channel of 20000 to 15000; results above full scale are cut
      // to 32767.
      const int v = (int)((u[i] + 0.5f) * (float)p.glint_colour[i]);
      c[i] = v > 32767 ? 32767 : v;
    }
  }
  stamp_blob(out, width, X, Y, c[0], c[1], c[2], I, system->stretched_stars[star], first_row, last_row);
}

// ---------------------------------------------------------------- settled snow

void Snow::lay_settled_rows(int first_row, int last_row) {
  RgbaImage* out = output.image;
  for (int y = first_row; y <= last_row; ++y) {
    RgbaPixel* o = out->row(y);
    const RgbaPixel* m = settle_mask->row(y);
    const RgbaPixel* c = settle_colour->row(y);
    for (int x = 0; x < width; ++x) {
      // Both settle images must exist and match the output. With mask 16384, output 20000 and
      // settled colour 8000 the result is 17999.
      const long long keep = 32767 - (long long)m[x].r;
      o[x].r = (uint16_t)clamp15(((long long)o[x].r * keep + (long long)c[x].r * 32767) >> 15);
      o[x].g = (uint16_t)clamp15(((long long)o[x].g * keep + (long long)c[x].g * 32767) >> 15);
      o[x].b = (uint16_t)clamp15(((long long)o[x].b * keep + (long long)c[x].b * 32767) >> 15);
      o[x].a = (uint16_t)clamp15(((long long)o[x].a * keep + (long long)c[x].a * 32767) >> 15);
    }
  }
}

void Snow::glint_settled_snow() {
  if (!settle_colour) return;
  const SnowParameters& p = system->params;
  RgbaImage* out = output.image;
  const long long n = (long long)width * height;
  for (long long i = 0; i < n; ++i) {
    const int x = (int)(i % width), y = (int)(i / width);
    const RgbaPixel& C = settle_colour->at(x, y);
    if (C.r <= 32567 && C.g <= 32567 && C.b <= 32567) continue;
    // This gate depends on the pixel's table entry, so the same pixels stay candidates while the
    // table stands. The random draw below then makes them flicker from call to call.
    if (!(table.values[i & kRandomTableMask] < p.glint_probability)) continue;
    const float N = glint_strength((float)x, (float)y);
    // With glint_probability 0.5 and N = 0.5 the chance is 0.0625. Pixels rejected earlier use up
    // no random number, so the order of these tests affects all later draws.
    if (!(random_uniform(&seed) < p.glint_probability * N * 0.25f)) continue;
    const int k = clamp_size((int)(random_uniform(&seed) * 40.0f));
    int c[3] = {p.glint_colour[0], p.glint_colour[1], p.glint_colour[2]};
    if (p.glint_colour_mode == kGlintSnowColour) {
      c[0] = C.r;
      c[1] = C.g;
      c[2] = C.b;
    } else if (p.glint_colour_mode == kGlintRandomColour) {
      for (int j = 0; j < 3; ++j) {
        const int v = (int)((random_uniform(&seed) + 0.5f) * (float)p.glint_colour[j]);
        c[j] = v > 32767 ? 32767 : v;
      }
    }
    stamp_blob(out, width, x, y, c[0], c[1], c[2], 32767, system->stretched_stars[k], 1, height - 1);
  }
}
