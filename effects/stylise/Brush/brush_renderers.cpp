// Brush's ten stroke renderers. Each takes its colour from input A under the
// stroke centre, adjusts it in its style and stamps it through the turned
// mask into the rows of its worker's band, raising alpha as it goes.
#include <algorithm>
#include <cmath>

#include "Brush.h"
#include "imagelib/vector_helpers.h"

namespace {

// Paints one stroke at a time into the output, working on channels of 0 to 32767. render_stroke
// picks the renderer by style; the renderer has begin_stroke settle the centre, reject strokes
// outside the worker's rows and fetch the colour, then hands stamp a function that is run for each
// mask cell inside the band and the image. Random draws come from one table that is only read
// here, through counters held by the worker: j for stroke positions, k for cells. The water style
// also records a weight per painted pixel in water_.
inline int clamp15(long long v) { return v < 0 ? 0 : v > 32767 ? 32767 : (int)v; }

// ((32767 - c) old + c colour) >> 15 on R, G and B; a cell of weight 0
// paints nothing.
inline void lay(RgbaPixel& p, int c, const int colour[3]) {
  if (c == 0) return;
  // Needs 64 bits, as a 16-bit channel times 32767 can pass the int range. The shift divides by
  // 32768, so full weight lands just under the colour: 32767 x 32767 >> 15 = 32766.
  const long long k = 32767 - c;
  p.r = (uint16_t)clamp15((k * p.r + (long long)c * colour[0]) >> 15);
  p.g = (uint16_t)clamp15((k * p.g + (long long)c * colour[1]) >> 15);
  p.b = (uint16_t)clamp15((k * p.b + (long long)c * colour[2]) >> 15);
}

inline void raise_alpha(RgbaPixel& p, int t) { p.a = (uint16_t)clamp15((long long)p.a + t); }

inline void hsv_of(const int c[3], short& h, short& s, short& v) {
  const RgbaPixel p = {(uint16_t)c[0], (uint16_t)c[1], (uint16_t)c[2], 0};
  p.to_hsv(h, s, v);
}

// 32767 - u F3 32767, truncated (the opacity of Splodge, Pastel and Chalk).
inline int opacity(float u, float f3) { return (int)(32767.0f - u * f3 * 32767.0f); }

}  // namespace

// Mask cell (height / 2, width / 2) lands on (x0, y0); a 5-wide mask at x0 = 1 covers columns -1
// to 3 and column -1 is skipped. Rows are tested only against the band, so first and last must lie
// inside the image.
template <class Cell>
void Brush::stamp(int x0, int y0, const BrushMaskPlane& m, const BrushWorker& w, Cell&& cell) {
  const int W = out_->width;
  const int h2 = m.height / 2, w2 = m.width / 2;
  for (int i = 0; i < m.height; ++i) {
    const int y = y0 - h2 + i;
    if (y < w.first) continue;
    if (y > w.last) break;
    RgbaPixel* row = out_->row(y);
    const uint8_t* cells = m.cells + (size_t)i * m.width;
    for (int j = 0; j < m.width; ++j) {
      const int x = x0 - w2 + j;
      if (x < 0) continue;
      if (x >= W) break;
      cell(row[x], (int)cells[j], i, j, x, y);
    }
  }
}

// Draws x, then y, from counter j: width 200 and a draw of 0.75 move x by 0.25 x 200 x 0.1 = 5
// pixels. The renderers call it before the band test, so a worker that skips a stroke still
// advances j by the same two draws.
void Brush::jitter(int& x0, int& y0, const BrushMaskPlane& m, BrushWorker& w) const {
  if (!settings.use_random) return;
  x0 += (int)((next_random(w.j) - 0.5f) * (float)m.width * 0.1f);
  y0 += (int)((next_random(w.j) - 0.5f) * (float)m.height * 0.1f);
}

static bool misses_band(int y0, const BrushMaskPlane& m, const BrushWorker& w) {
  const int h2 = m.height / 2;
  // Only saves work, with two rows to spare, since stamp clips exactly. Height 21 at y0 = 100
  // covers rows 90 to 110 and is dropped when the band starts after 112 or ends before 88.
  return y0 + h2 + 2 < w.first || y0 - h2 - 2 > w.last;
}

static const RgbaPixel& centre_of(const RgbaImage* a, int x0, int y0) {
  // A centre off the image takes the nearest edge pixel.
  return a->at(std::min(std::max(x0, 0), a->width - 1), std::min(std::max(y0, 0), a->height - 1));
}

void Brush::stroke_colour(int x0, int y0, int lift, int c[3]) const {
  const BrushStrokeSettings& s = settings;
  const RgbaPixel& p = centre_of(a_, x0, y0);
  c[0] = p.r;
  c[1] = p.g;
  c[2] = p.b;
  if (lift)
    for (int k = 0; k < 3; ++k) c[k] = clamp15((long long)c[k] + lift);
  if (s.influence > 0) {
    // e is the pixel's brightness from 0 to 1; it scales the box colour, so the tint keeps the
    // picture's light and dark.
    const float e = (float)((0.3 * c[0] + 0.2 * c[1] + 0.5 * c[2]) * 3.051850947599719e-05);
    for (int k = 0; k < 3; ++k)
      c[k] = (int)((float)c[k] * (1.0f - s.influence) + (float)s.box[k] * s.influence * e);
  }
  // The test also keeps the divisor p above zero. With colour_steps 24575, p is 8192 and a channel
  // of 20000 drops to 16384.
  if (s.colour_steps < 32767) {
    const int p = 32767 - s.colour_steps;
    for (int k = 0; k < 3; ++k) c[k] = c[k] / p * p;
  }
  for (int k = 0; k < 3; ++k) c[k] = clamp15(c[k]);
}

// x0 and y0 are references, so the caller stamps at the jittered centre. On false, c is not set.
bool Brush::begin_stroke(int& x0, int& y0, const BrushMaskPlane& m, BrushWorker& w, bool with_jitter, int lift,
                         int c[3]) {
  if (with_jitter) jitter(x0, y0, m, w);
  if (misses_band(y0, m, w)) return false;
  stroke_colour(x0, y0, lift, c);
  return true;
}

// Cells above `threshold` laid with weight (a m) >> 8, a the opacity left by
// F3 (a fresh draw per cell with "Use Random"): Splodge, Pastel and Chalk.
void Brush::stamp_faded(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w, const int c[3], float threshold) {
  const BrushStrokeSettings& s = settings;
  stamp(x0, y0, m, w, [&](RgbaPixel& px, int cell, int, int, int, int) {
    if (!((float)cell > threshold)) return;
    const int a = opacity(s.use_random ? next_random(w.k) : 1.0f, s.f3);
    // The strongest cell falls short of full cover: 32767 x 255 >> 8 = 32639.
    const int k = clamp15(((long long)a * cell) >> 8);
    lay(px, k, c);
    raise_alpha(px, k);
  });
}

void Brush::render_stroke(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  switch (settings.style) {
    case 1: render_felt_tip(x0, y0, m, w); break;
    case 2: render_splat(x0, y0, m, w); break;
    case 3: render_water(x0, y0, m, w); break;
    case 4: render_stipple(x0, y0, m, w); break;
    case 5: render_pencil(x0, y0, m, w); break;
    case 6: render_pastel(x0, y0, m, w); break;
    case 7: render_chalk(x0, y0, m, w); break;
    case 8: render_splodge(x0, y0, m, w); break;
    case 9: render_oil(x0, y0, m, w); break;
    case 10: render_cubic(x0, y0, m, w); break;
    default: break;
  }
}

void Brush::render_splodge(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, false, 0, c)) return;
  short h, sat, v;
  hsv_of(c, h, sat, v);
  // Dividing by the level makes the change strongest on level 1: f1 = 0.5 adds 16383 there and
  // 8191 on level 2.
  const int v2 = clamp15(v + (int)(s.f1 * 32767.0f / (float)w.level));
  const int s2 = clamp15((int)((float)sat - s.f2 * 32767.0f / (float)w.level));
  RgbaPixel p = {0, 0, 0, 0};
  p.from_hsv(h, s2, v2);
  const int paint[3] = {p.r, p.g, p.b};
  stamp_faded(x0, y0, m, w, paint, 0.0f);
}

void Brush::render_felt_tip(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, true, 0, c)) return;
  // A brightness gain where 32768 means unchanged: level 5 of n 20 with f2 = 1 gives 57344,
  // turning a value of 10000 into 17500. The 65535 limit keeps v * o below within an int.
  const int o =
      (int)std::min(65535.0f, std::max(0.0f, ((1.0f - (float)w.level / (float)s.n) * s.f2 + 1.0f) * 32768.0f));
  const float amp = s.use_random ? s.f3 * 32767.0f : 0.0f;
  stamp(x0, y0, m, w, [&](RgbaPixel& px, int cell, int, int, int, int) {
    if (cell <= 0) return;
    // The cell's grey level does not enter the paint weight, only the alpha, so the colour has
    // hard edges.
    const int k = amp > 0 ? 32767 - (int)(next_random(w.k) * amp) : 32767;
    if (k != 0) {
      lay(px, k, c);
      short h, sat, v;
      px.to_hsv(h, sat, v);
      px.from_hsv(h, sat, std::min(32767, (v * o) >> 15));
    }
    raise_alpha(px, cell * 128);
  });
}

void Brush::render_splat(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, true, 0, c)) return;
  short hc, sc, vc;
  hsv_of(c, hc, sc, vc);
  stamp(x0, y0, m, w, [&](RgbaPixel& px, int cell, int, int, int, int) {
    if (cell <= 0) return;
    const int m2 = cell * 128;
    short ho, so, vo;
    px.to_hsv(ho, so, vo);
    int h = hc;
    // Hues mix only where the pixel below is coloured and bright enough; elsewhere the stroke's
    // own hue is used. The sum wraps round: 20000 + 20000 becomes 7233.
    if (so > 2560 && vo > 12800) {
      h = (int)((float)hc * s.f3 + (float)ho);
      while (h > 32767) h -= 32767;
      if (h < 0) h = 0;
    }
    const int sat = clamp15((m2 + (int)((s.f1 * (float)sc + (float)so) / 2.0f)) / 2);
    const int val = clamp15((m2 + (int)((s.f2 * (float)vo + (float)vc) / 2.0f)) / 2);
    px.from_hsv(h, sat, val);
    raise_alpha(px, m2);
  });
}

void Brush::render_water(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, true, 0, c)) return;
  const int omega = (int)(std::min(1.0f, (float)w.level / (float)s.n * s.f1 + s.f2) * 32767.0f);
  const int W = out_->width;
  stamp(x0, y0, m, w, [&](RgbaPixel& px, int cell, int, int, int x, int y) {
    if (cell <= 0) return;
    lay(px, cell * 128, c);
    raise_alpha(px, cell * 128);
    // Overwritten, not added up, so the last stroke over a pixel decides its weight.
    water_[(size_t)y * W + x] = omega;
  });
}

void Brush::render_stipple(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, true, 0, c)) return;
  const float b = (float)w.level / (float)s.n * 32767.0f;
  int& R = c[0];
  int& G = c[1];
  int& B = c[2];
  auto up = [b](int& ch, float f) { ch = (int)(f * b + (float)ch); };
  // R, G and B refer into c, so each rule sees the changes of those before it, and their order
  // matters. With b = 16383.5 and f1 = 0.1, (20000, 10000, 10000) meets the first and last rules
  // and R goes to 21638, then 23276. Pure greys meet none.
  if (R > G && R > B && G == B) up(R, s.f1);
  if (G > B && G > R && B == R) up(G, s.f2);
  if (B > G && B > R && R == G) up(B, s.f3);
  if (R > B && G > B) up(R, s.f1), up(G, s.f2);
  if (B > G && R > G) up(R, s.f1), up(B, s.f3);
  if (G > R && B > R) up(G, s.f2), up(B, s.f3);
  if (R == G && B > R) up(B, s.f3);
  if (B == R && G > B) up(G, s.f2);
  if (G == B && R > G) up(R, s.f1);
  for (int k = 0; k < 3; ++k) c[k] = clamp15(c[k]);
  stamp(x0, y0, m, w, [&](RgbaPixel& px, int cell, int, int, int, int) {
    if (cell <= 0) return;
    lay(px, cell * 128, c);
    raise_alpha(px, cell * 128);
  });
}

void Brush::render_pencil(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  // Done here because the luma must come from the moved centre; begin_stroke is then told not to
  // jitter again.
  jitter(x0, y0, m, w);
  const int L = centre_of(a_, x0, y0).luma();
  // Bright paper spaces the next strokes out.
  w.spacing = (float)L * 3.0518509447574615e-05f * s.f1 * 2.0f + 0.5f;
  int c[3];
  // Comes after the spacing is set, so a worker that skips the stroke still passes the spacing on.
  if (!begin_stroke(x0, y0, m, w, false, 0, c)) return;
  const float threshold = s.f2 * 255.0f;
  stamp(x0, y0, m, w, [&](RgbaPixel& px, int cell, int, int, int, int) {
    if (!((float)cell > threshold)) return;
    int paint[3] = {c[0], c[1], c[2]};
    float t = (float)L;
    if (s.f3 > 0 && s.use_random) {
      const float g = (next_random(w.k) - 0.5f) * s.f3 + 1.0f;
      for (int k = 0; k < 3; ++k) paint[k] = clamp15((int)((float)c[k] * g));
      t = g * s.f3 * 32767.0f + (float)L;
    } else if (s.f3 > 0) {
      t = 0.5f * s.f3 * 32767.0f + (float)L;
    }
    // Dark paper takes the most paint: with f3 = 0 and cell 255, L = 0 gives 32639 and L = 32767
    // gives 0.
    const int k = clamp15(((long long)(int)(32767.0f - t) * cell) >> 8);
    lay(px, k, paint);
    raise_alpha(px, k);
  });
}

void Brush::render_pastel(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, true, (int)(s.f2 * 32767.0f), c)) return;
  const float e = (float)(w.level + 2) * s.f1;
  for (int k = 0; k < 3; ++k) {
    // Maps -4..4 onto 0..1 for the table index; a channel at a quarter of full scale gives t = 0.5
    // and index 1023 at every level. The clamp on the next line keeps the index inside the table.
    float t = (((float)c[k] * 3.0518509447574615e-05f - 0.25f) * e + 4.0f) * 0.125f;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    c[k] = clamp15((int)((tanh_table[(int)(t * 2047.0f)] + 1.0f) * 16384.0f));
  }
  stamp_faded(x0, y0, m, w, c, 0.0f);
}

void Brush::render_chalk(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, true, 0, c)) return;
  const int L = centre_of(a_, x0, y0).luma();
  // Brightness as a fraction of a turn: white gives 0.25 and index 511, black 0.75 and index 1535.
  const double p = ((1.0 - L * 3.0518509447574615e-05) * 3.141592654 + 1.570796327) * 0.15915494307111402;
  double phi = p - std::trunc(p);
  if (phi < 0) phi += 1;
  const int delta = (int)(sine_table[(int)(phi * 2047)] * s.f1 * 32767.0f);
  for (int k = 0; k < 3; ++k) c[k] = clamp15((long long)c[k] + delta);
  stamp_faded(x0, y0, m, w, c, s.f2 * 255.0f);
}

void Brush::render_oil(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, true, 0, c)) return;
  const float q = std::max(s.f2, 0.001f);
  const float z = 10.0f / (s.f1 == 0.0f ? 0.01f : s.f1);
  stamp(x0, y0, m, w, [&](RgbaPixel& px, int cell, int i, int j, int, int) {
    if (cell <= 0) return;
    const int k = clamp15((long long)((float)cell * 128.0f * q));
    if (k != 0) {
      lay(px, k, c);
      // The mask's grey levels as a height field, lit from a fixed side.
      const int i1 = i == m.height - 1 ? i - 1 : i;
      const int j1 = j == m.width - 1 ? j - 1 : j;
      Vec3 n = {(float)((m.at(i1, j1 + 1) - m.at(i1, j1)) * 0.00392156862745098),
                (float)((m.at(i1 + 1, j1) - m.at(i1, j1)) * 0.00392156862745098), z};
      vec3_normalize(&n);
      // A flat spot has the normal (0, 0, 1) and sigma 0.5, which leaves the pixel as laid when
      // phi is 0. Above 0.5 the pixel gets paler and brighter, below it only darker.
      const float sigma = 1.0f - ((n.x + n.z) * 0.5f + n.y * 0.707f);
      const float phi = s.use_random ? next_random(w.k) * s.f3 : s.f3 * 0.5f;
      float g = (1.0f - phi) * sigma;
      g = g < 0 ? 0 : g > 1 ? 1 : g;
      short h, sat, v;
      px.to_hsv(h, sat, v);
      int s2 = sat, v2 = v;
      if (g >= 0.5f) {
        s2 -= (int)((g - 0.5f) * 65536.0f);
        v2 += (int)((g - 0.5f) * 65536.0f);
      } else {
        v2 -= (int)((0.5f - g) * 65536.0f);
      }
      px.from_hsv(h, clamp15(s2), clamp15(v2));
    }
    raise_alpha(px, k);
  });
}

void Brush::render_cubic(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w) {
  const BrushStrokeSettings& s = settings;
  int c[3];
  if (!begin_stroke(x0, y0, m, w, true, 0, c)) return;
  // Whole-number division: u is 0 for levels 1 to n, which makes the offset o zero, and 1 for the
  // next n.
  const int u = (w.level - 1) / s.n;
  const int weight = (int)(s.f1 * 32767.0f);
  const float threshold = s.f2 * 255.0f;
  stamp(x0, y0, m, w, [&](RgbaPixel& px, int cell, int, int, int, int) {
    if (!((float)cell > threshold)) return;
    const int k = clamp15(((long long)weight * cell) >> 8);
    const int o = s.use_random ? (int)((0.5f - next_random(w.k)) * 50.0f * s.f3) * u : (int)((float)u * s.f3 * 50.0f);
    int paint[3];
    // The colour is scaled by k here and again in lay, so weak cells darken: k = 16384 turns 32767
    // into 16383, which lands on black as 8191.
    for (int ch = 0; ch < 3; ++ch) paint[ch] = clamp15(((long long)(c[ch] + o) * k) >> 15);
    lay(px, k, paint);
    raise_alpha(px, k);
  });
}
