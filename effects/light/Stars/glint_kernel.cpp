/*
 * Builds the glint that gets stamped on a highlight. A square of samples is computed from a
 * falloff per offset, then turned by quarter turns and three shears, and last resampled in width
 * for the pixel aspect. Each stage fills a new buffer and replaces the old one only when it is
 * complete, and the width and height change with it. Failed allocations come back as false up to
 * the caller, whose kernel is then left empty.
 */
#include "glint_kernel.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Returns null when memory runs short, which callers must test. A request for no samples still
// allocates one, so null can only mean failure.
std::unique_ptr<unsigned short[]> zeros(size_t n) {
  std::unique_ptr<unsigned short[]> p(new (std::nothrow) unsigned short[n ? n : 1]);
  if (p) std::memset(p.get(), 0, (n ? n : 1) * sizeof(unsigned short));
  return p;
}

// k = 1: output (y, w - 1 - x) = input (x, y); k = -1: output (h - 1 - y, x)
// = input (x, y); k = +-2: reversed end to end.
bool quarter_turn(GlintKernel* g, int k) {
  const int w = g->width, h = g->height;
  const size_t n = (size_t)w * h;
  std::unique_ptr<unsigned short[]> out = zeros(n);
  if (!out) return false;
  const unsigned short* in = g->samples.get();
  // Reversing the whole buffer reverses rows and columns together, which is a half turn, so width
  // and height stay as they are.
  if (k == 2 || k == -2) {
    for (size_t i = 0; i < n; ++i) out[n - 1 - i] = in[i];
  } else {
    // The result is h wide and w high.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // For k = 1 the right end of row 0 moves to the top left: with w = 3 and h = 2, input (2,
        // 0) goes to (0, 0).
        const int ox = k == 1 ? y : h - 1 - y, oy = k == 1 ? w - 1 - x : x;
        out[(size_t)oy * h + ox] = in[(size_t)y * w + x];
      }
    g->width = h;
    g->height = w;
  }
  g->samples = std::move(out);
  return true;
}

}  // namespace

void glint_shift_line(const unsigned short* src, int n, int src_stride, unsigned short* dst, int m, int dst_stride,
                      double offset) {
  // Every destination sample reads the source at the same fraction past a
  // whole position: i - offset = (i + j0) + fr.
  const double base = std::floor(-offset);
  const double fr = -offset - base;
  const double keep = 1 - fr;
  // Limited before the conversion, because a double outside the range of long has no defined
  // result.
  const long j0 = base > 1e9 ? 1000000000L : base < -1e9 ? -1000000000L : (long)base;
  for (int i = 0; i < m; ++i) {
    const long j = i + j0;
    double v = 0;
    if (j >= 0 && j < n) v += src[(size_t)j * src_stride] * keep;
    if (j + 1 >= 0 && j + 1 < n) v += src[(size_t)(j + 1) * src_stride] * fr;
    dst[(size_t)i * dst_stride] = (unsigned short)(v > 0 ? (v < 65535 ? (int)v : 65535) : 0);
  }
}

void glint_resample_line(const unsigned short* src, int n, int src_stride, unsigned short* dst, int m,
                         int dst_stride) {
  if (n <= 0 || m <= 0) return;
  const double b = n < m ? m / (n - 0.5) : m < n ? (m - 0.5) / n : 1.0;
  const double e0 = 1.0 / b;
  // The cell index stops at the last pair of neighbours, so the walk can go on until m samples are
  // written without reading past the source. A single sample is its own neighbour.
  const int last_cell = n >= 2 ? n - 2 : 0;
  int j = 0, written = 0;
  double d = 1, e = e0, sum = 0;
  while (written < m) {
    const int next = j + 1 < n - 1 ? j + 1 : n - 1;
    const double g = src[(size_t)j * src_stride] * d + src[(size_t)next * src_stride] * (1 - d);
    // d is what is left of the current source cell and e what the current output sample still
    // needs. The smaller one is used up: either the cell is added whole and the next begins, or
    // the output is finished and the cell keeps its remainder.
    if (d < e) {
      sum += g * d;
      e -= d;
      if (j < last_cell) ++j;
      d = 1;
    } else {
      // The weights gathered for one output sample add up to 1 / b, so multiplying by b turns the
      // sum into an average.
      const double v = b * (sum + g * e);
      dst[(size_t)written++ * dst_stride] = (unsigned short)(v > 0 ? (v < 65535 ? (int)v : 65535) : 0);
      d -= e;
      sum = 0;
      e = e0;
    }
  }
}

bool rotate_glint_by_shears(GlintKernel* g, double a) {
  // Written as a negated test so that NaN also lands on -180 and cannot reach the integer
  // conversion below.
  if (!(a >= -180)) a = -180;
  if (a > 180) a = 180;
  // Rounds to the nearest number of quarter turns. An angle of 100 gives 145 / 90, cut to 1, and
  // leaves 10 degrees for the shears. The remainder stays within about 45 degrees either way,
  // which keeps the shears small.
  const int q = a > 0 ? (int)((a + 45) * 0.011111111111111112) : (int)((a - 45) * 0.011111111111111112);
  if (q != 0) {
    if (!quarter_turn(g, q)) return false;
    a -= 90 * q;
  }
  const int w = g->width, h = g->height;
  const double theta = std::fabs(a) * 0.017453292522222223;
  const double t = std::tan(theta / 2), sn = std::sin(theta), cs = std::cos(theta);
  const int W1 = (int)(h * t + w + 1), W2 = (int)(h * sn + cs * w + 1), H2 = (int)(w * sn + cs * h + 1);
  std::unique_ptr<unsigned short[]> first = zeros((size_t)W1 * h), scratch = zeros((size_t)W1 * H2),
                                    result = zeros((size_t)W2 * H2);
  if (!first || !scratch || !result) return false;
  const bool positive = a > 0;
  // The downward shift of the column shear, large enough that no row of the first result moves
  // above row 0.
  const double d = (w - 1) * sn;
  const unsigned short* in = g->samples.get();
  // The shears run along rows, then columns, then rows again, each reading the buffer the previous
  // one filled. For a negative angle the index counts from the far end, so the offsets keep their
  // sign and the result stays inside its buffer.
  for (int r = 0; r < h; ++r)
    glint_shift_line(in + (size_t)r * w, w, 1, first.get() + (size_t)r * W1, W1, 1,
                     (positive ? r : h - 1 - r) * t);
  for (int x = 0; x < W1; ++x)
    glint_shift_line(first.get() + x, h, W1, scratch.get() + x, H2, W1, d - (positive ? x : W1 - 1 - x) * sn);
  for (int r = 0; r < H2; ++r)
    glint_shift_line(scratch.get() + (size_t)r * W1, W1, 1, result.get() + (size_t)r * W2, W2, 1,
                     (positive ? r - d : H2 - 1 - r - d) * t);
  g->samples = std::move(result);
  g->width = W2;
  g->height = H2;
  return true;
}

bool make_glint_kernel(int N, float s, double angle, double c, GlintKernel* out) {
  // Cleared first, so that any failure below leaves the caller without a kernel and not with an
  // old one.
  out->samples.reset();
  out->width = out->height = 0;
  if (N < 1) return false;
  GlintKernel g;
  g.samples = zeros((size_t)N * N);
  if (!g.samples) return false;
  g.width = g.height = N;
  const int half = N / 2;
  // Longer arms get a higher power and so a tighter core: s = 3 gives 3, and from s = 55.5 on the
  // limit of 7.5 holds.
  double p = (s - 3) * 0.08571428571428572 + 3;
  p = p < 2 ? 2 : p > 7.5 ? 7.5 : p;
  // The weight of an offset and its power, once per offset: (wx wy)^p is
  // wx^p wy^p.
  std::unique_ptr<double[]> weight(new (std::nothrow) double[half + 1]), power(new (std::nothrow) double[half + 1]);
  if (!weight || !power) return false;
  for (int d = 0; d <= half; ++d) {
    weight[d] = std::fmax(0.0, 1 - d / (double)s);
    power[d] = std::pow(weight[d], p);
  }
  for (int row = 0; row < N; ++row) {
    const int dy = std::abs(row - half);
    unsigned short* line = g.samples.get() + (size_t)row * N;
    for (int col = 0; col < N; ++col) {
      const int dx = std::abs(col - half);
      double v;
      if (dx == 0 && dy == 0) {
        v = 1;
      } else {
        // The product is the soft core, and the arms add their linear weight on the two axes only.
        // With s = 3 and p = 3, the sample two above the centre gets 0.056 + 0.333, about 0.39,
        // while a diagonal neighbour of the centre gets about 0.13.
        v = power[dx] * power[dy] * 1.5;
        if (dx == 0) v += weight[dy];
        if (dy == 0) v += weight[dx];
        if (v > 1) v = 1;
      }
      line[col] = (unsigned short)(v * 32767);
    }
  }
  if (std::fabs(angle) > 1e-10 && !rotate_glint_by_shears(&g, angle)) return false;
  if (c != 1 && c > 0) {
    // The aspect is applied after the turn, so the glint keeps its angle on screen. A width of 153
    // at an aspect of 1.5 becomes 102; the limits keep at least one column and at most 65536.
    const double nw = std::trunc(g.width / c);
    const int new_width = nw < 1 ? 1 : nw > 65536 ? 65536 : (int)nw;
    if (new_width != g.width) {
      std::unique_ptr<unsigned short[]> squeezed = zeros((size_t)new_width * g.height);
      if (!squeezed) return false;
      for (int row = 0; row < g.height; ++row)
        glint_resample_line(g.samples.get() + (size_t)row * g.width, g.width, 1,
                            squeezed.get() + (size_t)row * new_width, new_width, 1);
      g.samples = std::move(squeezed);
      g.width = new_width;
    }
  }
  *out = std::move(g);
  return true;
}
