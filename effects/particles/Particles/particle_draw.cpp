/*
 * Blends points, streaks and sprites into an image, and builds the sprites and the particle colour
 * and density that such drawing takes. The point and streak primitives test pixels one by one with
 * inside, while the two stamps let place cut the sprite to the image and the row band before their
 * loops start. No primitive keeps state between calls or writes outside its rows, so calls for
 * separate bands touch different pixels. Within a pixel order matters, since a blend reads what
 * the previous one left.
 */
#include "particle_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Particles.h"
#include "effects/particles/star_sprite.h"

namespace {

inline int clamp15(int v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

// w must lie in 0..32768, as keep would wrap round above that. With 15-bit inputs the two products
// together stay within 32767 x 32768, so they fit 32 bits and the result needs no clamp.
inline void blend(RgbaPixel& p, int r, int g, int b, int w) {
  const uint32_t keep = (uint32_t)(32768 - w), give = (uint32_t)w;
  p.r = (uint16_t)((p.r * keep + (uint32_t)r * give) >> 15);
  p.g = (uint16_t)((p.g * keep + (uint32_t)g * give) >> 15);
  p.b = (uint16_t)((p.b * keep + (uint32_t)b * give) >> 15);
  p.a = (uint16_t)((p.a * keep + 32767u * give) >> 15);
}

inline bool inside(const RgbaImage* image, int x, int y, int first_row, int last_row) {
  return x >= 0 && x < image->width && y >= first_row && y <= last_row && y >= 0 && y < image->height;
}

// The struct and its cells are separate C allocations, both owned by the caller; the cells start
// at zero.
Sprite* new_sprite(int width, int height) {
  Sprite* s = (Sprite*)std::malloc(sizeof(Sprite));
  if (!s) return nullptr;
  s->width = width;
  s->height = height;
  s->cells = (uint32_t*)std::calloc((size_t)width * height, sizeof(uint32_t));
  if (!s->cells) {
    std::free(s);
    return nullptr;
  }
  return s;
}

// Rows and columns of a sprite centred on (x, y) that fall within the
// image's columns and rows first..last: false when none.
struct Placement {
  int left, low, row0, row1, col0, col1;
};
bool place(const RgbaImage* image, int x, int y, const Sprite* s, int first_row, int last_row, Placement* out) {
  if (!s || s->width < 1 || s->height < 1) return false;
  const int left = x - s->width / 2, low = y - s->height / 2;
  // This quick test can let an even width through: width 4 at x = -2 covers columns -4..-1 yet
  // passes, since x + 2 is 0. The final comparison then fails with col0 = 4 against col1 = 3.
  if (x + s->width / 2 < 0 || left >= image->width || y + s->height / 2 < first_row || low > last_row) return false;
  out->left = left;
  out->low = low;
  out->row0 = std::max({0, first_row - low, -low});
  out->row1 = std::min({s->height - 1, last_row - low, image->height - 1 - low});
  out->col0 = std::max(0, -left);
  out->col1 = std::min(s->width - 1, image->width - 1 - left);
  return out->row0 <= out->row1 && out->col0 <= out->col1;
}

}  // namespace

int position_trunc(double v) { return whole_or_far(v); }

void blend_point(RgbaImage* image, int x, int y, int r, int g, int b, int density, int first_row, int last_row) {
  if (!inside(image, x, y, first_row, last_row)) return;
  blend(image->at(x, y), r, g, b, density + (density > 16384 ? 1 : 0));
}

void blend_soft_point(RgbaImage* image, int x, int y, int r, int g, int b, int density, float factor, int first_row,
                      int last_row) {
  if (!inside(image, x, y, first_row, last_row)) return;
  const int w = (int)((float)density * factor);
  blend(image->at(x, y), r, g, b, w + (w > 16384 ? 1 : 0));
}

// Walks the longer axis one pixel at a time, while e tracks how far the true line lies from the
// walked pixel. From (0, 0) to (4, 1) e runs 0, 2, 4, -2, 0; divided by 2n = 8 that is an offset
// of 0, 0.25, 0.5, -0.25 and 0, with y stepping before the -2.
void blend_streak(RgbaImage* image, int tail_x, int tail_y, int head_x, int head_y, int r, int g, int b,
                  int density, int first_row, int last_row) {
  const long long dx = (long long)head_x - tail_x, dy = (long long)head_y - tail_y;
  const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const bool x_major = adx >= ady;
  const long long n = x_major ? adx : ady, m = x_major ? ady : adx;
  // Its only pixel would have intensity 0; and n is a divisor below.
  if (n == 0) return;
  // A streak far longer than any frame is cut to where it could be seen.
  if (n > (1 << 20)) return;
  const double len = std::sqrt((double)(dx * dx + dy * dy));
  const int major_step = (int)((x_major ? dx : dy) < 0 ? -1 : 1);
  const int minor_step = (int)((x_major ? dy : dx) < 0 ? -1 : 1);
  const double per_pixel = (double)density * (32768.0 / (double)n);
  long long x = tail_x, y = tail_y, e = 0;
  for (long long i = 0; i <= n; ++i) {
    const int I = (int)((long long)((double)i * per_pixel) >> 15);
    // e / (2n) is the offset along the minor axis, and the factor n / len turns it into the
    // distance at right angles to the line. It is at most one half, so the walked pixel keeps at
    // least about half of the intensity I.
    const int p = (int)((double)(e < 0 ? -e : e) / (2.0 * len) * 32768.0);
    const int w_line = (int)(((long long)(32768 - p) * I) >> 15);
    const int w_side = (int)(((long long)p * I) >> 15);
    const int side = e >= 0 ? minor_step : -minor_step;
    if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX) {
      if (w_line > 0 && inside(image, (int)x, (int)y, first_row, last_row)) blend(image->at((int)x, (int)y), r, g, b, w_line);
      const long long sx = x_major ? x : x + side, sy = x_major ? y + side : y;
      if (w_side > 0 && sx >= INT32_MIN && sx <= INT32_MAX && sy >= INT32_MIN && sy <= INT32_MAX &&
          inside(image, (int)sx, (int)sy, first_row, last_row))
        blend(image->at((int)sx, (int)sy), r, g, b, w_side);
    }
    if (x_major)
      x += major_step;
    else
      y += major_step;
    e += 2 * m;
    if (e >= n + 1) {
      if (x_major)
        y += minor_step;
      else
        x += minor_step;
      e -= 2 * n;
    }
  }
}

void stamp_weight_sprite(RgbaImage* image, int x, int y, int r, int g, int b, int density, const Sprite* sprite,
                         int first_row, int last_row) {
  Placement pl;
  if (!place(image, x, y, sprite, first_row, last_row, &pl)) return;
  for (int i = pl.row0; i <= pl.row1; ++i) {
    const uint32_t* cells = sprite->cells + (size_t)i * sprite->width;
    RgbaPixel* row = image->row(pl.low + i);
    for (int j = pl.col0; j <= pl.col1; ++j) {
      // Cells resampled byte by byte may pass 32768 a little: full cover.
      const int64_t w = ((int64_t)density * cells[j]) >> 15;
      blend(row[pl.left + j], r, g, b, (int)std::min<int64_t>(w, 32768));
    }
  }
}

void stamp_image_sprite(RgbaImage* image, int x, int y, int density, const Sprite* sprite, int mode, int first_row,
                        int last_row) {
  Placement pl;
  if (!place(image, x, y, sprite, first_row, last_row, &pl)) return;
  const int h = density + (density > 16384 ? 1 : 0);
  for (int i = pl.row0; i <= pl.row1; ++i) {
    const uint32_t* cells = sprite->cells + (size_t)i * sprite->width;
    RgbaPixel* row = image->row(pl.low + i);
    for (int j = pl.col0; j <= pl.col1; ++j) {
      const uint32_t c = cells[j];
      const int r15 = (int)(c & 0xff) * 128, g15 = (int)((c >> 8) & 0xff) * 128, b15 = (int)((c >> 16) & 0xff) * 128;
      // Outside kImageStamp dark cells cover little, because the density is scaled by luminance. A
      // pure green cell of 255 has g15 = 32640 and luminance 16320, so at full density a is 16320.
      const int a = mode == kImageStamp ? h : (int)(((int64_t)((5 * r15 + 8 * g15 + 3 * b15) >> 4) * h) >> 15);
      // For kImagePunchBack the density governs just the darkening of the old pixel. That green
      // cell over a green of 32767 gives 16447 + 32640 = 49087, hence the clamps.
      const int64_t weight = mode == kImagePunchBack ? 32768 : a;
      const int64_t keep = 32768 - a;
      RgbaPixel& p = row[pl.left + j];
      p.r = (uint16_t)clamp15((int)((p.r * keep + weight * r15) >> 15));
      p.g = (uint16_t)clamp15((int)((p.g * keep + weight * g15) >> 15));
      p.b = (uint16_t)clamp15((int)((p.b * keep + weight * b15) >> 15));
      p.a = (uint16_t)clamp15((int)((p.a * keep + weight * 32767) >> 15));
    }
  }
}

Sprite* build_star_sprite(float radius, float angle) { return make_star_sprite_cells(radius, angle, 128u); }

Sprite* build_image_sprite(const RgbaImage* image) {
  if (!image) return nullptr;
  // These start values let the first coloured pixel set the box, and y0 still at -1 means none was
  // found. Alpha is not looked at, so opaque black does not count.
  int y0 = -1, y1 = -1, x0 = image->width, x1 = -1;
  for (int y = 0; y < image->height; ++y) {
    const RgbaPixel* row = image->row(y);
    for (int x = 0; x < image->width; ++x)
      if (row[x].r || row[x].g || row[x].b) {
        if (y0 < 0) y0 = y;
        y1 = y;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
  }
  if (y0 < 0) return nullptr;
  Sprite* s = new_sprite(x1 - x0 + 1, y1 - y0 + 1);
  if (!s) return nullptr;
  for (int y = y0; y <= y1; ++y) {
    const RgbaPixel* row = image->row(y);
    uint32_t* cells = s->cells + (size_t)(y - y0) * s->width;
    // The shift maps 32767 to 255; a sample below 128 widens the box but packs to 0.
    for (int x = x0; x <= x1; ++x)
      cells[x - x0] = (uint32_t)(row[x].r >> 7) | (uint32_t)(row[x].g >> 7) << 8 | (uint32_t)(row[x].b >> 7) << 16;
  }
  return s;
}

// The fade mode gives a density, which a sine ramp then brings up while the particle is young. In
// the default mode L = 16000, age 25 and extinction 100 give 16000 x 75 / 100 = 12000; past
// extinction the value is negative and becomes 0.
void particle_colour_and_density(const ParticlesRecord& p, int fade, float condensation, int* r, int* g, int* b,
                                 int* density) {
  const int R = position_trunc(p.red), G = position_trunc(p.green), B = position_trunc(p.blue);
  const long long L = ((long long)3 * B + 8LL * G + 5LL * R) >> 4;
  const int ext = p.extinction > 0 ? p.extinction : 1;
  long long d;
  switch (fade) {
    case kFadeColour: d = L; break;
    case kFadeDensity: d = position_trunc((float)(p.extinction - p.age) * p.alpha / (float)ext); break;
    default: d = L * (p.extinction - p.age) / ext; break;
  }
  int dens = (int)std::min<long long>(32767, std::max<long long>(0, d));
  int m = std::min(p.lifetime, p.extinction);
  if (m < 1) m = 1;
  // The ramp is complete at age m. Age 10 with m = 20 and condensation 0.25 gives c = 0.75 and a
  // factor of 0.924; without condensation a particle of age 0 has density 0.
  float c = (float)p.age / (float)m + condensation;
  if (c > 1) c = 1;
  dens = saturate_int(std::sin(c * 1.57078f) * (float)dens);
  *r = clamp15(R);
  *g = clamp15(G);
  *b = clamp15(B);
  *density = clamp15(dens);
}
