#include "AddGrain.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "effects/film/blob_kernel.h"
#include "framework/row_split.h"

namespace {

constexpr int kAddGrainLimit = 1 << 23;

inline uint16_t clamp15(int64_t v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

// The uniform table is read modulo its size whatever the position: frames
// one pixel wide start their bands at negative positions, huge ones past
// the int range.
inline int table_start(const double* U, int64_t u) {
  return (int)(U[u & (kAddGrainUniformSize - 1)] * kAddGrainTableSize);
}

// A band's place in the tables: one index per gaussian table, the mask
// index, a spare index that only advances, and the uniform position that
// restarts an index run past the table's end.
struct GrainCursor {
  GrainCursor(const double* table, int first_row, int width) : U(table) {
    const int64_t u0 = 4 * (int64_t)first_row * ((int64_t)width - 2);
    r = table_start(U, u0);
    g = table_start(U, u0 + 1);
    b = table_start(U, u0 + 2);
    m = table_start(U, u0 + 3);
    spare = table_start(U, u0 + 4);
    u = u0 + 5;
  }
  void advance(int& i) {
    if (++i > kAddGrainTableSize - 1) i = table_start(U, u++);
  }
  double next_uniform() { return U[u++ & (kAddGrainUniformSize - 1)]; }

  const double* U;
  int r, g, b, m, spare;
  int64_t u;
};

// Grain of one step: the three tables at their indices, or their luma
// (3 B + 8 G + 5 R) >> 4 for all three.
inline void grain_values(const AddGrainTables& t, const GrainCursor& c, bool mono, int64_t* out) {
  if (mono) {
    const int64_t m = (3 * (int64_t)t.blue[c.b] + 8 * (int64_t)t.green[c.g] + 5 * (int64_t)t.red[c.r]) >> 4;
    out[0] = out[1] = out[2] = m;
  } else {
    out[0] = t.red[c.r];
    out[1] = t.green[c.g];
    out[2] = t.blue[c.b];
  }
}

// How much grain a pixel takes under "Luminance Bi": (32767 - luma)^2 >> 15.
inline int64_t luminance_weight(const RgbaPixel& p) {
  int64_t c = 32767 - ((3 * p.b + 8 * p.g + 5 * p.r) >> 4);
  if (c < 0) c = 0;
  return (c * c) >> 15;
}

inline void add_to(RgbaPixel& o, const RgbaPixel& p, const int64_t* d, bool with_alpha) {
  o.r = clamp15(p.r + d[0]);
  o.g = clamp15(p.g + d[1]);
  o.b = clamp15(p.b + d[2]);
  if (with_alpha) o.a = clamp15(p.a + ((3 * d[2] + 8 * d[1] + 5 * d[0]) >> 4));
}

void small_grain_rows(RgbaImage* out, const RgbaImage* in, const AddGrainTables& t, const AddGrainSettings& s,
                      int first, int last) {
  const int W = out->width;
  GrainCursor c(t.uniform, first, W);
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* src = in->row(y);
    RgbaPixel* dst = out->row(y);
    for (int x = 0; x < W; ++x) {
      int64_t g[3];
      grain_values(t, c, s.monochrome, g);
      c.advance(c.spare);
      c.advance(c.r);
      c.advance(c.g);
      c.advance(c.b);
      if (s.luminance_bias) {
        const int64_t k = luminance_weight(src[x]);
        for (int64_t& v : g) v = (k * v) >> 15;
      }
      dst[x].a = src[x].a;
      add_to(dst[x], src[x], g, s.with_alpha);
    }
  }
}

struct BlobPlan {
  const int* kernel;
  // Per cell the mask bits that let it through: k / 88 + 1 (weights 0..87
  // bit 0, 88..175 bit 1, 176..255 either).
  std::unique_ptr<int[]> bits;
  int side, half, step;
};

// The blobs of band [a, b] in their order, each cell that lands on rows
// [p, q] added there. Cells outside those rows still take their mask
// draws, so every band reads the mask as it would drawing all its blobs.
void stamp_band(RgbaImage* out, const AddGrainTables& t, const AddGrainSettings& s, const BlobPlan& plan, int a,
                int b, int p, int q) {
  const int64_t W = out->width, H = out->height;
  const int n = plan.side, half = plan.half;
  GrainCursor c(t.uniform, a, (int)W);
  for (int64_t y = a; y <= b; y += plan.step)
    for (int64_t x = 0; x <= W - 1; x += plan.step) {
      int64_t g[3];
      grain_values(t, c, s.monochrome, g);
      c.advance(c.r);
      c.advance(c.g);
      c.advance(c.b);
      int oy = (int)std::trunc((0.5 - c.next_uniform()) * half);
      int ox = (int)std::trunc((0.5 - c.next_uniform()) * half);
      if (oy < 1) oy = 1;
      if (ox < 1) ox = 1;
      const BlobPlace at = place_blob(x, y, ox, oy, n, W, H);
      if (at.empty()) continue;  // no cell inside: no mask draws
      const int64_t top = at.top, left = at.left, r0 = at.r0, c0 = at.c0, c1 = at.c1, across = at.across();
      const int64_t lo = r0 > p ? r0 : p, hi = at.r1 < q ? at.r1 : q;
      for (int64_t ty = lo; ty <= hi; ++ty) {
        int64_t m = c.m + (ty - r0) * across;
        const int* weights = plan.kernel + (ty - top) * n;
        const int* bits = plan.bits.get() + (ty - top) * n;
        RgbaPixel* row = out->row((int)ty);
        // A cell the mask turns away adds 0, which leaves its pixel as it
        // is: the loop needs no branch on the random mask.
        if (s.luminance_bias) {
          for (int64_t tx = c0; tx <= c1; ++tx, ++m) {
            const int64_t k = weights[tx - left] & -(int64_t)((t.mask[m & (kAddGrainTableSize - 1)] & bits[tx - left]) != 0);
            RgbaPixel& px = row[tx];
            const int64_t kk = (luminance_weight(px) * k) >> 8;
            const int64_t d[3] = {(kk * g[0]) >> 15, (kk * g[1]) >> 15, (kk * g[2]) >> 15};
            add_to(px, px, d, s.with_alpha);
          }
        } else {
          // Weights to 255 times table entries within 2^23 fit an int.
          const int g0 = (int)g[0], g1 = (int)g[1], g2 = (int)g[2];
          const int* mask = t.mask;
          for (int64_t tx = c0; tx <= c1; ++tx, ++m) {
            const int k = weights[tx - left] & -(int)((mask[m & (kAddGrainTableSize - 1)] & bits[tx - left]) != 0);
            RgbaPixel& px = row[tx];
            const int d0 = (k * g0) >> 8, d1 = (k * g1) >> 8, d2 = (k * g2) >> 8;
            px.r = clamp15(px.r + d0);
            px.g = clamp15(px.g + d1);
            px.b = clamp15(px.b + d2);
            if (s.with_alpha) px.a = clamp15(px.a + ((3 * d2 + 8 * d1 + 5 * d0) >> 4));
          }
        }
      }
      c.m = (int)((c.m + at.cells()) & (kAddGrainTableSize - 1));
    }
}

// Rows [p, q] of the blob grain: the input copied, then every band's blobs
// that can reach these rows, in ascending band order. Each worker writes
// only its own rows, so no blob of another band is lost.
void blob_grain_rows(RgbaImage* out, const RgbaImage* in, const AddGrainTables& t, const AddGrainSettings& s,
                     const BlobPlan& plan, int p, int q) {
  for (int y = p; y <= q; ++y) {
    const RgbaPixel* src = in->row(y);
    RgbaPixel* dst = out->row(y);
    for (int x = 0; x < out->width; ++x) dst[x] = src[x];
  }
  for_bands_reaching(out->height, plan.half, p, q, [&](int a, int b) { stamp_band(out, t, s, plan, a, b, p, q); });
}

}  // namespace

int add_grain_radius(int grain_size, float scale_720) {
  if (!(scale_720 > 0)) return 1;
  return saturate_int(std::trunc((float)grain_size / scale_720 + 0.5f));
}

bool add_grain(RgbaImage* out, const RgbaImage* in, const AddGrainTables& t, const AddGrainSettings& s) {
  if (s.radius <= 1) {
    run_fixed_bands(out->height, [&](int a, int b) { small_grain_rows(out, in, t, s, a, b); });
    return true;
  }
  BlobPlan plan;
  plan.kernel = make_blob_kernel(s.radius, &plan.side, nullptr);
  if (!plan.kernel) {
    msgwarn("Cannot allocate memory for blob kernel\n");
    out->copy_from(*in);
    return false;
  }
  const size_t cells = (size_t)plan.side * plan.side;
  plan.bits.reset(new (std::nothrow) int[cells]);
  if (!plan.bits) {
    std::free((void*)plan.kernel);
    msgwarn("Cannot allocate memory for blob kernel\n");
    out->copy_from(*in);
    return false;
  }
  for (size_t i = 0; i < cells; ++i) plan.bits[i] = plan.kernel[i] / 88 + 1;
  plan.half = plan.side / 2;
  plan.step = plan.side / 4 > 1 ? plan.side / 4 : 1;
  run_rows_fn(out->height, [&](int p, int q) { blob_grain_rows(out, in, t, s, plan, p, q); });
  std::free((void*)plan.kernel);
  return true;
}

AddGrain::AddGrain() : tables(new (std::nothrow) AddGrainTables) {
  // The mask and uniform tables start from fixed seeds: the same every frame.
  if (!tables) return;
  MinimalStandardRandom rng;
  int seed = -1;
  for (int& v : tables->mask) v = rng.int31(&seed);
  seed = -2;
  for (double& v : tables->uniform) v = rng.uniform(&seed);
}

AddGrain::~AddGrain() { delete tables; }

void AddGrain::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  if (!tables) {
    pass_input_through(input[0], out, "AddGrain: not enough memory for the grain tables; input A is passed through.");
    return;
  }
  // Saved nodes may hold any strength: a product of a deviate and a
  // strength beyond full scale would leave the int range.
  const float s_r = (float)std::trunc(clamp_to_range(red, red.value) * 0.01 * 32767);
  const float s_g = (float)std::trunc(clamp_to_range(green, green.value) * 0.01 * 32767);
  const float s_b = (float)std::trunc(clamp_to_range(blue, blue.value) * 0.01 * 32767);
  // A deviate of the polar method stays within about 7, a table entry well
  // within 2^23; the limit only keeps the blob arithmetic in an int.
  auto entry = [&](float strength) {
    const int v = saturate_int(std::trunc(gauss.next(&gauss_seed) * strength));
    return v > kAddGrainLimit ? kAddGrainLimit : v < -kAddGrainLimit ? -kAddGrainLimit : v;
  };
  for (int k = 0; k < kAddGrainTableSize; ++k) {
    tables->red[k] = entry(s_r);
    tables->green[k] = entry(s_g);
    tables->blue[k] = entry(s_b);
  }
  const int size = saturate_int(clamp_to_range(grain_size, grain_size.value));
  if (size <= 0) {
    out->copy_from(*in);
    return;
  }
  AddGrainSettings s;
  s.radius = add_grain_radius(size, out->scale_720);
  s.monochrome = monochrome.value;
  s.luminance_bias = luminance_bias.value;
  s.with_alpha = alpha_flag;
  // Without its blob kernel add_grain passes input A through and says why.
  if (!add_grain(out, in, *tables, s)) refuse_frame(input[0], "");
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> add_grain_controls() {
  using I = AddGrainInfo;
  return {
      numeric<&I::red>("Red", 2, 0, 100, 0.01, 0, 0),
      numeric<&I::green>("Green", 3, 0, 100, 0.01, 0, 1),
      numeric<&I::blue>("Blue", 5, 0, 100, 0.01, 0, 2),
      numeric<&I::grain_size>("GrainSize", 1, 0, 25, 1, 0, 3),
      checkbox<&I::monochrome>("Monochrome G", true, 0, 4),
      checkbox<&I::luminance_bias>("Luminance Bi", false, 0, 5),
      label("AddGrain", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(AddGrain, AddGrainInfo, "a808b9d6-35fd-4cab-adf8-aca1de170c9f", 1, add_grain_controls, nullptr)
