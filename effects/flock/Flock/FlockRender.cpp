// Drawing the flock: bands of boids, each into its own premultiplied layer
// (blob sprites, 8 x 8 supersampled polygons, rectangles textured with
// input B), then the layers over input A in band order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "Flock.h"
#include "framework/row_split.h"

namespace {

constexpr double kRadians = 0.017453292522222223;
constexpr double kDegreesPerRadian = 57.29577950560105;

// Limits a result to 0..32767 before the cast, since a negative value would otherwise wrap to a
// large uint16_t.
inline uint16_t clamp15(long long v) { return (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v)); }

// The limit of one billion either way leaves headroom in int, so sums such as px + ex do not
// overflow for a boid far outside the frame.
inline int trunc_int(double v) { return saturate_int(v, -1000000000, 1000000000, -1000000000); }

// Layer pixel L blended towards colour (r, g, b) with weight a: colour
// (L x inv + C x a) >> 15, alpha (L x inv + a x alpha_source) >> 15.
inline void blend(RgbaPixel& L, int r, int g, int b, long long a, long long alpha_source) {
  // 32768 is full weight: then inv is 0 and the old pixel is gone. At half weight, a = 16384, a
  // stored 8000 and a new 20000 give 14000. The products are formed in long long because they
  // would come close to the range of int.
  const long long inv = 32768 - a;
  L.r = clamp15((L.r * inv + r * a) >> 15);
  L.g = clamp15((L.g * inv + g * a) >> 15);
  L.b = clamp15((L.b * inv + b * a) >> 15);
  L.a = clamp15((L.a * inv + a * alpha_source) >> 15);
}

// Per-pixel coverage counts of one polygon's complete 8 x 8 blocks.
struct CoverageBuffer {
  // Grows on demand and never shrinks, so one buffer serves many polygons. reserve does not clear
  // it, which leaves old counts for the caller to overwrite. After a failed allocation the old
  // block is gone too, and capacity 0 makes the next call try again.
  std::unique_ptr<int[]> counts;
  size_t capacity = 0;
  bool reserve(size_t n) {
    if (n <= capacity) return true;
    counts.reset(new (std::nothrow) int[n]);
    capacity = counts ? n : 0;
    return counts != nullptr;
  }
};

// x is where the edge crosses the centre line of the current sub-sample row, and dx is how far
// that crossing moves from one row to the next.
struct ActiveEdge {
  double x, dx;
  int i;  // the edge from vertex i to vertex i + 1
};

// Stable sort of a few items.
template <class T, class Less>
void insertion_sort(T* v, int n, Less less) {
  // Strict comparison keeps equal items in their order. The active edges are nearly sorted from
  // one row to the next, which is the case this sort handles with few swaps.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
}

}  // namespace

Sprite* make_blob_sprite(float r, float ax, float ay) {
  // The radius is a divisor below, so it is kept above zero.
  if (r < 0.01f) r = 0.01f;
  // Rounding up makes the square hold the whole radius, and the odd side gives it a true centre
  // cell: r = 2.5 gives m = 3 and 7 cells a side.
  const int m = (int)std::ceil(r);
  const int side = 2 * m + 1;
  // Both the sprite and its cells come from malloc, so whoever releases them must use free, cells
  // first.
  Sprite* s = (Sprite*)std::malloc(sizeof(Sprite));
  if (!s) return nullptr;
  s->cells = (uint32_t*)std::malloc(sizeof(uint32_t) * (size_t)side * side);
  if (!s->cells) {
    std::free(s);
    return nullptr;
  }
  s->width = s->height = side;
  for (int dy = -m; dy <= m; ++dy)
    for (int dx = -m; dx <= m; ++dx) {
      // ax and ay stretch the distance per axis, so that the blob comes out round on pixels that
      // are not square.
      const float d = std::sqrt((float)(dx * dx) * ax * ax + (float)(dy * dy) * ay * ay);
      float t = (r - d) / r;
      // Cells beyond the radius, such as the corners, get weight 0 instead of a negative sine.
      if (t < 0) t = 0;
      s->cells[(dy + m) * side + dx + m] = (uint32_t)std::floor(257.0 * std::sin(1.570796327 * t));
    }
  return s;
}

// Vertices are written in order around the shape, because both the overlay and the polygon fill
// take neighbours in v as edges. The caller's array needs room for 10 points, the count of the
// five-point star.
int boid_polygon(int shape, float cx, float cy, float hw, float hh, float k, float (*v)[2]) {
  int n = 0;
  auto put = [&](float x, float y) {
    v[n][0] = x;
    v[n][1] = y;
    ++n;
  };
  switch (shape) {
    case kShapeTriangle:
      // The tip lies 1.5 hw ahead of the centre and the base 0.5 hw behind: with hw = 10 that is
      // cx + 15 and cx - 5, a length of 20. The shape therefore turns about a point nearer its
      // base.
      put(cx + 1.5f * hw, cy), put(cx - 0.5f * hw, cy + hh), put(cx - 0.5f * hw, cy - hh);
      break;
    case kShapeDiamond:
      put(cx + 1.5f * hw, cy), put(cx, cy + 1.5f * hh), put(cx - 1.5f * hw, cy), put(cx, cy - 1.5f * hh);
      break;
    case kShapeFourStar: {
      // 0.7071 is the cosine of 45 degrees: the inner points lie on the diagonals, and k draws
      // them towards the centre, so a smaller k gives a sharper star.
      const float dx = 0.7071f * k * hw, dy = 0.7071f * k * hh;
      put(cx, cy + hh), put(cx + dx, cy + dy), put(cx + hw, cy), put(cx + dx, cy - dy);
      put(cx, cy - hh), put(cx - dx, cy - dy), put(cx - hw, cy), put(cx - dx, cy + dy);
      break;
    }
    case kShapeFiveStar:
      // Tips and notches alternate every 36 degrees. The factors are sines and cosines of 36 and
      // 72 degrees, with k applied to the notches alone.
      put(cx, cy + hh), put(cx + 0.5878f * k * hw, cy + 0.809f * k * hh);
      put(cx + 0.95106f * hw, cy + 0.30902f * hh), put(cx + 0.95105f * k * hw, cy - 0.309f * k * hh);
      put(cx + 0.58778f * hw, cy - 0.80902f * hh), put(cx, cy - k * hh);
      put(cx - 0.58778f * hw, cy - 0.80902f * hh), put(cx - 0.95105f * k * hw, cy - 0.309f * k * hh);
      put(cx - 0.95106f * hw, cy + 0.30902f * hh), put(cx - 0.5878f * k * hw, cy + 0.809f * k * hh);
      break;
    default:  // the rectangle, also the outline of the textured shapes
      put(cx - hw, cy + hh), put(cx + hw, cy + hh), put(cx + hw, cy - hh), put(cx - hw, cy - hh);
      break;
  }
  return n;
}

// Matches heading_degrees: a heading of (0, -1) gives 90 degrees, and turning the point (1, 0) by
// 90 degrees here gives (0, -1). A change of sign in one needs the same change in the other, or
// shapes stop facing the way they fly.
void rotate_points(float (*v)[2], int n, float cx, float cy, double radians) {
  const float c = (float)std::cos(radians), sn = (float)std::sin(radians);
  for (int i = 0; i < n; ++i) {
    const float x = v[i][0] - cx, y = v[i][1] - cy;
    v[i][0] = cx + c * x + sn * y;
    v[i][1] = cy + c * y - sn * x;
  }
}

double heading_degrees(float heading_x, float heading_y) {
  // acos of a heading a rounding past 1 would be NaN.
  const double hx = std::min(1.0, std::max(-1.0, (double)heading_x));
  const double phi = std::acos(hx) * kDegreesPerRadian;
  // acos covers only 0..180, so the sign of y picks the other half: heading (0, 1) gives 360 - 90
  // = 270.
  return heading_y > 0 ? 360.0 - phi : phi;
}

// The overlay forms the same sum from its own copies of the two settings, so a change here must be
// made there too for outlines and drawn shapes to agree.
float Flock::shape_angle(float heading_x, float heading_y) const {
  const FlockParams& p = system->params;
  double theta = p.base_rotation;
  if (p.living_rotation) theta += heading_degrees(heading_x, heading_y);
  return (float)theta;
}

void Flock::render_flock() {
  FlockSystem& s = *system;
  // Textured boids share texture_frame and the colours pointer, which parallel bands would
  // overwrite for each other, so they get a single band.
  const int n = s.texturing ? 1 : kFlockMaxBands;
  s.band_count = n;
  const int per = s.pool.live_count / n;
  // Clears the pointers of the last frame. A band left null has no boids, and the band before it
  // then runs to the end of the list.
  for (Boid*& e : s.band_start) e = nullptr;
  s.band_start[0] = s.pool.live_list;
  int next = 1, counter = 0;
  // A band starts at the boid that exceeds the quota, and that boid is not counted. With 10 boids
  // and 4 bands per is 2, and the bands hold 2, 3, 3 and 2. With 3 boids per is 0: the first boid
  // starts band 1 as well as band 0, so band 0 is empty and the others hold one each.
  for (Boid* b = s.pool.live_list; b && next < n; b = b->next)
    if (++counter > per) {
      counter = 0;
      s.band_start[next++] = b;
    }
  unfetched_frame = -1;
  // With no live boids the drawing is skipped, but the compositing below still runs and fills the
  // output.
  if (s.pool.live_count > 0) run_band_tasks(n, [this](int band) { render_band(band); });
  // A band cannot report failure by return value, so it leaves the frame number in this member. It
  // is read once the bands are done and before compositing writes to the output.
  if (unfetched_frame >= 0) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "Flock: frame %d of input B could not be fetched for the textures; the input passes through.",
                  unfetched_frame);
    pass_input_through(input[0], s.output, line);
    return;
  }
  run_rows(this, &Flock::composite_bands, s.height);
}

void Flock::render_band(int band) {
  FlockSystem& s = *system;
  Boid* b = s.band_start[band];
  if (!b) return;
  // The last band has no successor and runs to the null at the end of the list.
  const Boid* end = band + 1 < s.band_count ? s.band_start[band + 1] : nullptr;
  // A band that starts where the next one starts is empty.
  if (end == b) return;
  bool fetched = false;
  int fetched_frame = 0;  // the cycle frame texture_frame holds
  for (; b && b != end; b = b->next) {
    if (s.texturing) {
      // Textured boids share one fetched frame: they draw on one band, on
      // the calling thread. Boids in a row at the same cycle frame fetch it
      // once.
      if (!fetched || b->cycle_frame != fetched_frame) {
        if (!input[1].get_frame_at((double)b->cycle_frame, &texture_frame)) {
          // Textured boids draw on one band alone: no other band writes it.
          unfetched_frame = b->cycle_frame;
          // Leaves the loop rather than the function, so that the colours pointer is still
          // restored below.
          break;
        }
        fetched = true;
        fetched_frame = b->cycle_frame;
      }
      // The drawing code reads its texture through s.colours, so pointing that at the fetched
      // frame is all it takes to switch textures.
      s.colours = texture_frame;
    }
    render_boid(*b, band);
  }
  // Puts back input B itself, so that the pointer does not stay on the fetched frame after the
  // band.
  if (s.texturing) s.colours = input[1].image;
}

void Flock::render_boid(const Boid& b, int band) {
  const FlockSystem& s = *system;
  const FlockParams& p = s.params;
  RgbaImage* layer = s.layers[band];
  // Positions are fractions of the frame: x = 0.25 at a width of 1920 gives pixel 480. The added
  // half rounds to the nearest pixel.
  const int px = trunc_int((double)s.width * b.x + 0.5), py = trunc_int((double)s.height * b.y + 0.5);
  const int w = trunc_int(b.pixel_width + 0.5), h = trunc_int(b.pixel_height + 0.5);
  if (p.shape == kShapeBlob) {
    stamp_boid_blob(b, layer, px, py);
    return;
  }
  const float theta = shape_angle(b.heading_x, b.heading_y);
  // Relies on the three textured shapes being the last entries of FlockShape. A new untextured
  // shape has to go before them.
  if (p.shape >= kShapeColsWithMatte) {
    draw_textured_boid(b, layer, px, py, w, h, theta);
    return;
  }
  float hw = (float)(w / 2), hh = (float)(h / 2);
  float cx = (float)px, cy = (float)py;
  if (p.shape == kShapeRectangle) {
    // The half sizes above come from integer division, so w = 7 gives 3, a span of only 6. With
    // the extra half the rectangle runs from px - 2.5 to px + 4.5, the full 7 pixels.
    hw += 0.5f;
    hh += 0.5f;
    cx += 1;
    cy += 1;
  }
  const float r = std::max(hw, hh);
  if (trunc_int(cx + r) < 0 || trunc_int(cx - r) >= s.width || trunc_int(cy + r) < 0 ||
      trunc_int(cy - r) >= s.height)
    return;
  float v[10][2];
  const int n = boid_polygon(p.shape, cx, cy, hw, hh, p.star_inner, v);
  rotate_points(v, n, cx, cy, theta * kRadians);
  fill_polygon_supersampled(v, n, b, layer);
}

void Flock::stamp_boid_blob(const Boid& b, RgbaImage* layer, int px, int py) const {
  const FlockSystem& s = *system;
  const FlockParams& p = s.params;
  // The index is clamped to the table, and an entry may be null, for instance when
  // make_blob_sprite ran out of memory; such a boid is not drawn.
  const Sprite* sp = s.sprites[std::max(0, std::min(b.sprite_index, kFlockSprites - 1))];
  if (!sp || sp->width < 1) return;
  // The side is odd, so a sprite 7 wide covers px - 3 to px + 3.
  const int half = sp->width / 2;
  if (px + half < 0 || px - half >= s.width || py + half < 0 || py - half >= s.height) return;
  const int r = (int)b.red, g = (int)b.green, bl = (int)b.blue;
  for (int j = 0; j < sp->height; ++j) {
    const int y = py - half + j;
    if (y < 0 || y >= s.height) continue;
    for (int i = 0; i < sp->width; ++i) {
      const int x = px - half + i;
      if (x < 0 || x >= s.width) continue;
      const long long v = sp->cells[j * sp->width + i];
      const long long a = (long long)((float)((v * 32767) >> 8) * p.density);
      // Turns a sprite weight, where 256 stands for full, into a blend weight: 128 at density 1
      // gives 16383.
      if (p.colour_from_b) {
        // B is read at the output pixel's own position, so the flock uncovers B in place instead
        // of carrying a piece of it along.
        const RgbaPixel& C = s.colours->at(x, y);
        blend(layer->at(x, y), C.r, C.g, C.b, a, 32767);
      } else {
        blend(layer->at(x, y), r, g, bl, a, 32767);
      }
    }
  }
}

void Flock::fill_polygon_supersampled(const float (*vin)[2], int n, const Boid& b, RgbaImage* layer) const {
  const FlockSystem& s = *system;
  const FlockParams& p = s.params;
  // Coordinates are scaled by 8, so a pixel becomes an 8 x 8 block of samples and the count in a
  // block is its coverage.
  double pt[10][2];
  double minx = 1e30, maxx = -1e30, miny = 1e30, maxy = -1e30;
  for (int i = 0; i < n; ++i) {
    pt[i][0] = (double)(vin[i][0] * 8.0f);
    pt[i][1] = (double)(vin[i][1] * 8.0f);
    minx = std::min(minx, pt[i][0]);
    maxx = std::max(maxx, pt[i][0]);
    miny = std::min(miny, pt[i][1]);
    maxy = std::max(maxy, pt[i][1]);
  }
  // Samples sit at half positions, so these are the first and last sample whose centre lies within
  // the bounds. A span from 80.2 to 103.9 gives 80 to 103: 24 samples, or 3 blocks.
  const int x0 = (int)std::ceil(minx - 0.5), x1 = (int)std::floor(maxx - 0.5);
  const int y0 = (int)std::ceil(miny - 0.5), y1 = (int)std::floor(maxy - 0.5);
  const int mw = x1 - x0 + 1, mh = y1 - y0 + 1;
  const int nbx = mw / 8, nby = mh / 8;  // complete blocks only
  // A polygon with fewer than 8 samples in either direction has no complete block and draws
  // nothing.
  if (nbx < 1 || nby < 1) return;
  // Bands may draw at the same time, so each thread keeps its own buffer, reused from boid to
  // boid.
  thread_local CoverageBuffer buffer;
  if (!buffer.reserve((size_t)nbx * nby)) return;
  int* counts = buffer.counts.get();
  std::fill(counts, counts + (size_t)nbx * nby, 0);

  // Concave polygon scan conversion over the sub-sample grid: vertices in
  // order of y, active edges sorted by x, spans between pairs.
  int order[10];
  for (int i = 0; i < n; ++i) order[i] = i;
  insertion_sort(order, n, [&](int a, int c) { return pt[a][1] < pt[c][1]; });
  ActiveEdge active[10];
  int na = 0;
  auto remove = [&](int i) {
    for (int e = 0; e < na; ++e)
      if (active[e].i == i) {
        // Closes the gap without disturbing the order, which keeps the list sorted.
        for (int f = e; f + 1 < na; ++f) active[f] = active[f + 1];
        --na;
        return;
      }
  };
  auto insert = [&](int i, int y) {
    const int j = i < n - 1 ? i + 1 : 0;
    const double* lo = pt[i][1] < pt[j][1] ? pt[i] : pt[j];
    const double* hi = pt[i][1] < pt[j][1] ? pt[j] : pt[i];
    // The divisor is not zero: the callers insert an edge only when one end is at or above the
    // row's centre line and the other strictly below it. Horizontal edges therefore never get in.
    // An edge from (10, 20) to (30, 40) entering at y = 20 has dx = 1 and x = 10.5.
    const double dx = (hi[0] - lo[0]) / (hi[1] - lo[1]);
    active[na++] = {dx * ((double)y + 0.5 - lo[1]) + lo[0], dx, i};
  };
  const int row_limit = y0 + nby * 8 - 1, col_limit = nbx * 8 - 1;
  int k = 0;
  for (int y = y0; y <= y1; ++y) {
    // Takes up each vertex once, at the first row whose centre line has reached it. A neighbour at
    // or before the previous centre line means their shared edge is active and ends here; a
    // neighbour past the current line means it starts here. If both ends fall between two centre
    // lines the edge crosses no sample row and is left out.
    for (; k < n && pt[order[k]][1] <= y + 0.5; ++k) {
      const int i = order[k];
      int j = i > 0 ? i - 1 : n - 1;
      if (pt[j][1] <= y - 0.5)
        remove(j);
      else if (pt[j][1] > y + 0.5)
        insert(j, y);
      j = i < n - 1 ? i + 1 : 0;
      if (pt[j][1] <= y - 0.5)
        remove(i);
      else if (pt[j][1] > y + 0.5)
        insert(i, y);
    }
    // Sorted again on every row, because insertions go to the end and the pairing below needs left
    // to right order.
    insertion_sort(active, na, [](const ActiveEdge& a, const ActiveEdge& c) { return a.x < c.x; });
    // Rows past the last complete block are not counted, as they have no place in the buffer.
    if (y <= row_limit) {
      int* row = counts + (size_t)((y - y0) / 8) * nbx;
      // Each pair of crossings bounds an inside span, which leaves the notches of a star empty.
      for (int e = 0; e + 1 < na; e += 2) {
        int xl = (int)std::ceil(active[e].x - 0.5) - x0, xr = (int)std::floor(active[e + 1].x - 0.5) - x0;
        xl = std::max(xl, 0);
        // Cuts off the samples of the incomplete block at the right, so x / 8 stays below nbx.
        xr = std::min(xr, col_limit);
        for (int x = xl; x <= xr; ++x) ++row[x / 8];
      }
    }
    for (int e = 0; e < na; ++e) active[e].x += active[e].dx;
  }

  // Blocks are counted from x0 and y0, not from pixel borders: with x0 = 83 the first block holds
  // samples 83 to 90 and goes to pixel 10.
  const int bx0 = x0 / 8, by0 = y0 / 8;
  const int r = (int)b.red, g = (int)b.green, bl = (int)b.blue;
  for (int by = 0; by < nby; ++by) {
    const int y = by0 + by;
    if (y < 0 || y >= s.height) continue;
    for (int bx = 0; bx < nbx; ++bx) {
      const int x = bx0 + bx;
      if (x < 0 || x >= s.width) continue;
      const int count = counts[(size_t)by * nbx + bx];
      // 0.015625 is 1/64, one sample's share of a block. At density 1 a full count of 64 gives
      // 32768, which replaces the pixel, and 16 gives 8192.
      const long long a = (long long)((float)count * 0.015625f * p.density * 32768.0f);
      if (p.colour_from_b) {
        const RgbaPixel& C = s.colours->at(x, y);
        blend(layer->at(x, y), C.r, C.g, C.b, a, 32767);
      } else {
        blend(layer->at(x, y), r, g, bl, a, 32767);
      }
    }
  }
}

namespace {

// Mean of each channel of img over the box of bw x bh pixels at (u, v), at
// least the pixel itself; zeros when no pixel of it is inside.
RgbaPixel box_sample(const RgbaImage* img, int u, int v, int bw, int bh) {
  // A box 4 wide covers u - 2 to u + 1; a width of 0 or 1 leaves u alone. The mean divides by the
  // pixels found inside the image, so boxes cut by the border do not darken.
  const int xa = u - bw / 2, ya = v - bh / 2;
  const int xb = std::max(xa, u + bw / 2 - 1), yb = std::max(ya, v + bh / 2 - 1);
  long long sum[4] = {0, 0, 0, 0}, n = 0;
  for (int y = std::max(ya, 0); y <= std::min(yb, img->height - 1); ++y)
    for (int x = std::max(xa, 0); x <= std::min(xb, img->width - 1); ++x) {
      const RgbaPixel& p = img->at(x, y);
      sum[0] += p.r;
      sum[1] += p.g;
      sum[2] += p.b;
      sum[3] += p.a;
      ++n;
    }
  if (n == 0) return {0, 0, 0, 0};
  return {(uint16_t)(sum[0] / n), (uint16_t)(sum[1] / n), (uint16_t)(sum[2] / n), (uint16_t)(sum[3] / n)};
}

}  // namespace

void Flock::draw_textured_boid(const Boid& b, RgbaImage* layer, int px, int py, int w, int h, float theta) const {
  const FlockSystem& s = *system;
  const int shape = s.params.shape;
  // Under a pixel wide or high there is nothing to map the frame onto.
  if (w < 1 || h < 1) return;
  // The loops walk output pixels and look up the texture, so they need the inverse of the boid's
  // rotation, hence the negative angle.
  const double a = -(double)theta * kRadians;
  const float sn = (float)std::sin(a), c = (float)std::cos(a);
  const float ax = aspect_x, ay = aspect_y, asp = ax / ay;
  // Half extents of the box around the turned rectangle, with a pixel to spare: w = 100 and h = 50
  // unturned give ex = 51.
  const int ex = trunc_int(std::fabs(w * c) + std::fabs(h * sn)) / 2 + 1;
  const int ey = trunc_int(trunc_int(std::fabs(h * c) + std::fabs(w * sn)) * asp) / 2 + 1;
  if (px + ex < 0 || px - ex >= s.width || py + ey < 0 || py - ey >= s.height || ey <= 0) return;
  // Pixels of B per boid pixel, which fits the whole frame onto the rectangle: 1920 over a width
  // of 100 gives 19.2. The truncated values size the averaging box, so a strongly reduced frame is
  // averaged rather than sampled at single points.
  const float su = (float)s.width / (float)w, sv = (ay / ax) * (float)s.height / (float)h;
  const int w2 = w / 2, h2 = trunc_int((float)(h / 2) * asp);
  const int bw = trunc_int(su), bh = trunc_int(sv);
  const RgbaImage* B = s.colours;
  const int r = (int)b.red, g = (int)b.green, bl = (int)b.blue;
  for (int j = -ey; j < ey; ++j) {
    const int y = py + j;
    if (y < 0 || y >= s.height) continue;
    const float yy = (float)j * ay;
    for (int i = -ex; i < ex; ++i) {
      const int x = px + i;
      if (x < 0 || x >= s.width) continue;
      const float u = (c * (float)i + sn * yy + (float)w2) * su;
      const float v = ((c * yy - sn * (float)i) / ay + (float)h2) * sv;
      // Tested before the casts to int. Written as a negation, it also rejects NaN. Values between
      // -1 and 0 truncate to 0, the first column or row.
      if (!(u > -1.0f && u < (float)s.width && v > -1.0f && v < (float)s.height)) continue;
      const RgbaPixel T = box_sample(B, (int)u, (int)v, bw, bh);
      const long long ta = T.a;
      RgbaPixel& L = layer->at(x, y);
      // The sampled alpha is the weight in all three cases. The first paints the sampled colour,
      // the second uses the alpha as a stencil over B at the output position, and the last fills
      // with the boid's own colour.
      if (shape == kShapeColsWithMatte) {
        blend(L, T.r, T.g, T.b, ta, ta);
      } else if (shape == kShapeMatteOverCols) {
        const RgbaPixel& P = B->at(x, y);
        blend(L, P.r, P.g, P.b, ta, 32767);
      } else {
        blend(L, r, g, bl, ta, 32767);
      }
    }
  }
}

void Flock::composite_bands(int first_row, int last_row) {
  const FlockSystem& s = *system;
  const int n = s.band_count;
  for (int y = first_row; y <= last_row; ++y) {
    // Checked once per row; an abort leaves the remaining rows of this range unwritten.
    if (check_abort()) return;
    const RgbaPixel* a = s.background->row(y);
    RgbaPixel* o = s.output->row(y);
    for (int x = 0; x < s.width; ++x) {
      long long v[4] = {a[x].r, a[x].g, a[x].b, a[x].a};
      // Later bands go over earlier ones, so the overlap of boids follows the order of the live
      // list however the bands were scheduled.
      for (int l = 0; l < n; ++l) {
        const RgbaPixel& L = s.layers[l]->row(y)[x];
        // The layers are premultiplied, so their colour is added as it stands and only what lies
        // beneath is reduced. With L.a = 16383 keep is 16384, and a 20000 beneath contributes
        // 10000.
        const long long keep = 32767 - L.a;
        v[0] = ((v[0] * keep) >> 15) + L.r;
        v[1] = ((v[1] * keep) >> 15) + L.g;
        v[2] = ((v[2] * keep) >> 15) + L.b;
        v[3] = ((v[3] * keep) >> 15) + L.a;
      }
      o[x] = {clamp15(v[0]), clamp15(v[1]), clamp15(v[2]), clamp15(v[3])};
    }
  }
}
