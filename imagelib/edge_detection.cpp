/*
 * Turns an image into an edge map in stages, working through temporary arrays and writing the
 * caller's image last. detect_edges checks its input, fills an EdgeRun with sizes, wrap tables and
 * half kernels, and hands it to compute_edge_gradients, which smooths, differentiates and stores
 * clamped magnitudes in a separate gradient image. That image is then either copied out with gains
 * of 1 or traced into marks of 32767 by apply_edge_hysteresis. The gradient stages split their
 * work by rows: workers share the EdgeRun read-only and write just their own rows. Tracing is not
 * split, since a chain may cross rows.
 */
#include "edge_detection.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "framework/row_split.h"

F2D* alloc_f2d(int rows, int columns) {
  F2D* array = (F2D*)std::calloc(1, sizeof(F2D));
  // At least one element is requested, because calloc of size zero may return null and would look
  // like a failure.
  F2D::Cell** table = array ? (F2D::Cell**)std::calloc(rows > 0 ? (size_t)rows : 1, sizeof(F2D::Cell*)) : nullptr;
  if (!table) {
    std::fprintf(stderr, "Out of storage: F2D.\n");
    std::free(array);
    return nullptr;
  }
  array->rows = table;
  array->row_count = rows;
  array->column_count = columns;
  for (int i = 0; i < rows; ++i) {
    table[i] = (F2D::Cell*)std::calloc(columns > 0 ? (size_t)columns : 1, sizeof(F2D::Cell));
    if (!table[i]) {
      std::fprintf(stderr, "Out of storage: F2D %d.\n", i);
      // Only rows 0..i-1 exist at this point, so i is passed as the count.
      free_f2d(array, i);
      return nullptr;
    }
  }
  return array;
}

// Releases `rows` row blocks and does not consult row_count, so the caller must pass the height
// used for the allocation.
void free_f2d(F2D* array, int rows) {
  if (!array) return;
  if (array->rows) {
    for (int i = 0; i < rows; ++i) std::free(array->rows[i]);
    std::free(array->rows);
  }
  std::free(array);
}

float gaussian_value(float x, float s) {
  if (s == 0.0f) return 0.0f;
  return std::exp(-x * x / (2.0f * s * s));
}

// Averaging three points half a pixel apart approximates the curve over a whole pixel. Unlike
// gaussian_value, this divides by s without a test, so s must not be 0.
float mean_gaussian_value(float x, float s) {
  const float pi = 3.14159265358979f;
  return (gaussian_value(x, s) + gaussian_value(x + 0.5f, s) + gaussian_value(x - 0.5f, s)) / 3.0f /
         (2.0f * pi * s * s);
}

float gaussian_derivative_value(float x, float s) { return -x / (s * s) * gaussian_value(x, s); }

float vector_length(float x, float y) { return std::sqrt(x * x + y * y); }

bool in_image_bounds(const RgbaImage* image, int row, int column) {
  return row >= 0 && row < image->height && column >= 0 && column < image->width;
}

namespace {

// Caps the taps on one side of the kernel and also sets the margin of the wrap tables; an offset j
// below w therefore stays inside them.
constexpr int kMaxTaps = 20;

// Settings and tables of one detect_edges call. The two image pointers are borrowed; detect_edges
// releases what it allocated.
struct EdgeRun {
  const RgbaImage* source = nullptr;
  RgbaImage* gradient = nullptr;
  int width = 0, height = 0;
  int channels = 3;
  float gain = 0;
  bool non_maximum = false;
  // Counts the centre and one side: taps 0..w-1 reach w-1 pixels each way.
  int w = 0;  // kernel width
  float gau[kMaxTaps] = {0};
  float dgau[kMaxTaps] = {0};
  // Wrapped column / row of index k, for k in -kMaxTaps .. size + kMaxTaps - 1.
  std::vector<int> xwrap, ywrap;
  int xw(int k) const { return xwrap[(size_t)(k + kMaxTaps)]; }
  int yw(int k) const { return ywrap[(size_t)(k + kMaxTaps)]; }
};

// Makes the image repeat at its borders. The remainder of a negative k is negative, hence the
// second step: with size 5, k = -1 gives -1 + 5 = 4, and k = 5 gives 0. It also holds for images
// narrower than the margin.
std::vector<int> wrap_table(int size) {
  std::vector<int> t((size_t)size + 2 * kMaxTaps);
  for (int k = -kMaxTaps; k < size + kMaxTaps; ++k) t[(size_t)(k + kMaxTaps)] = ((k % size) + size) % size;
  return t;
}

// Builds one side of each symmetric kernel, stopping at the first smoothing tap under 0.005. For
// sigma 1 the taps are about 0.147, 0.096 and 0.027; the next, 0.003, ends the loop with w = 3.
void make_kernels(EdgeRun& run, float sigma) {
  float sum = 0, dsum = 0;
  run.w = kMaxTaps;
  for (int i = 0; i < kMaxTaps; ++i) {
    float x = (float)i;
    run.gau[i] = mean_gaussian_value(x, sigma);
    sum += run.gau[i];
    if (run.gau[i] < 0.005f) {
      run.w = i;
      break;
    }
    run.dgau[i] = (-1.0f / (sigma * sigma)) * gaussian_value(x, sigma) * x;
    dsum += run.dgau[i];
  }
  // The sums cover the centre and one side, not both, so smoothing scales a flat area up by a
  // factor below 2; gain and thresholds act on that scale. dsum is negative, so the derivative
  // weights become positive. It is 0 when only tap 0 was filled, and the division is then skipped.
  for (int i = 0; i < run.w; ++i) {
    run.gau[i] /= sum;
    if (dsum != 0.0f) run.dgau[i] /= dsum;
  }
}

// The negated test sends NaN to 0 as well, since converting it to an integer is undefined.
// Fractions are cut off: 99.9 becomes 99.
inline uint16_t clamp_gradient(float v) {
  if (!(v > 0.0f)) return 0;
  if (v > 32767.0f) return 32767;
  return (uint16_t)(int)v;
}

// Smooths the source twice independently: xs along rows only, ys along columns only. Each is later
// differentiated along its own axis.
void smooth_rows_and_columns(const EdgeRun& run, F2D* xs, F2D* ys) {
  run_rows_fn(run.height, [&](int first, int last) {
    const int w = run.w, nc = run.channels;
    for (int y = first; y <= last; ++y) {
      check_abort();
      const unsigned short* row = run.source->rows[y];
      for (int x = 0; x < run.width; ++x) {
        F2D::Cell& cx = xs->at(y, x);
        F2D::Cell& cy = ys->at(y, x);
        for (int c = 0; c < nc; ++c) {
          float p = (float)row[4 * x + c];
          float sx = run.gau[0] * p;
          float sy = sx;
          // The centre is already counted, so j starts at 1 and adds the two mirrored pixels at
          // once.
          for (int j = 1; j < w; ++j) {
            sx += run.gau[j] * ((float)row[4 * run.xw(x - j) + c] + (float)row[4 * run.xw(x + j) + c]);
            sy += run.gau[j] * ((float)run.source->rows[run.yw(y - j)][4 * x + c] +
                                (float)run.source->rows[run.yw(y + j)][4 * x + c]);
          }
          cx[c] = sx;
          cy[c] = sy;
        }
      }
    }
  });
}

// Takes left minus right, so brightness rising to the right gives a negative value.
// derive_vertical takes upper minus lower in the same way, which keeps the sign of gx * gy
// meaningful in suppress_non_maxima.
void derive_horizontal(const EdgeRun& run, const F2D* xs, F2D* dx) {
  run_rows_fn(run.height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      check_abort();
      for (int x = 0; x < run.width; ++x) {
        for (int c = 0; c < run.channels; ++c) {
          float d = 0;
          for (int j = 1; j < run.w; ++j) d += run.dgau[j] * (xs->at(y, run.xw(x - j))[c] - xs->at(y, run.xw(x + j))[c]);
          dx->at(y, x)[c] = d;
        }
      }
    }
  });
}

void derive_vertical(const EdgeRun& run, const F2D* ys, F2D* dy) {
  run_rows_fn(run.height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      check_abort();
      for (int x = 0; x < run.width; ++x) {
        for (int c = 0; c < run.channels; ++c) {
          float d = 0;
          for (int j = 1; j < run.w; ++j) d += run.dgau[j] * (ys->at(run.yw(y - j), x)[c] - ys->at(run.yw(y + j), x)[c]);
          dy->at(y, x)[c] = d;
        }
      }
    }
  });
}

void gradient_magnitudes(const EdgeRun& run, const F2D* dx, const F2D* dy) {
  run_rows_fn(run.height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      check_abort();
      unsigned short* out = run.gradient->rows[y];
      for (int x = 0; x < run.width; ++x)
        for (int c = 0; c < run.channels; ++c)
          out[4 * x + c] = clamp_gradient(vector_length(dx->at(y, x)[c], dy->at(y, x)[c]) * run.gain);
    }
  });
}

// Keeps a pixel only if its magnitude exceeds the values one step either way along the gradient.
// Those points fall between pixels, so each is interpolated from a straight neighbour and a
// diagonal one.
void suppress_non_maxima(const EdgeRun& run, const F2D* dx, const F2D* dy) {
  run_rows_fn(run.height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      check_abort();
      // Border pixels lack a full set of neighbours and keep the 0 that detect_edges filled in.
      if (y < 1 || y > run.height - 2) continue;
      unsigned short* out = run.gradient->rows[y];
      for (int x = 1; x <= run.width - 2; ++x) {
        for (int c = 0; c < run.channels; ++c) {
          const float gx = dx->at(y, x)[c], gy = dy->at(y, x)[c];
          const float ax = std::fabs(gx), ay = std::fabs(gy);
          // Past this test the larger component is at least 0.01, so the ratio below never divides
          // by zero.
          if (ax < 0.01f && ay < 0.01f) {
            out[4 * x + c] = 0;
            continue;
          }
          auto mag = [&](int xx, int yy) { return vector_length(dx->at(yy, xx)[c], dy->at(yy, xx)[c]); };
          const float m = vector_length(gx, gy);
          float r, s1, s2, d1, d2;
          // The larger component picks the straight neighbours, the sign of gx * gy the diagonal.
          // With gx = 1 and gy = 2, r is 0.5, and the upper value is half the pixel above plus
          // half the one above left.
          if (ay > ax) {
            r = ax / ay;
            s1 = mag(x, y - 1);
            s2 = mag(x, y + 1);
            if (gx * gy > 0) {
              d1 = mag(x - 1, y - 1);
              d2 = mag(x + 1, y + 1);
            } else {
              d1 = mag(x + 1, y - 1);
              d2 = mag(x - 1, y + 1);
            }
          } else {
            r = ay / ax;
            s1 = mag(x + 1, y);
            s2 = mag(x - 1, y);
            if (gx * gy > 0) {
              d1 = mag(x + 1, y + 1);
              d2 = mag(x - 1, y - 1);
            } else {
              d1 = mag(x + 1, y - 1);
              d2 = mag(x - 1, y + 1);
            }
          }
          // The comparison is strict: a pixel that only equals an interpolated value is dropped.
          const bool survives = m > (1 - r) * s1 + r * d1 && m > (1 - r) * s2 + r * d2;
          out[4 * x + c] = survives ? clamp_gradient(m * run.gain) : 0;
        }
      }
    }
  });
}

// false when an array cannot be made; the gradient image is then untouched.
bool compute_edge_gradients(EdgeRun& run) {
  const int h = run.height, w = run.width;
  F2D* xs = alloc_f2d(h, w);
  // One test covers both allocations, and free_f2d accepts the null that a failed first one
  // leaves.
  F2D* ys = xs ? alloc_f2d(h, w) : nullptr;
  if (!ys) {
    free_f2d(xs, h);
    return false;
  }
  smooth_rows_and_columns(run, xs, ys);
  F2D* dx = alloc_f2d(h, w);
  if (!dx) {
    free_f2d(xs, h);
    free_f2d(ys, h);
    return false;
  }
  derive_horizontal(run, xs, dx);
  // Released before dy is made, so at most three of the four arrays exist at once.
  free_f2d(xs, h);
  F2D* dy = alloc_f2d(h, w);
  if (!dy) {
    free_f2d(ys, h);
    free_f2d(dx, h);
    return false;
  }
  derive_vertical(run, ys, dy);
  free_f2d(ys, h);
  if (run.non_maximum)
    suppress_non_maxima(run, dx, dy);
  else
    gradient_magnitudes(run, dx, dy);
  free_f2d(dx, h);
  free_f2d(dy, h);
  return true;
}

// Derives both thresholds from a histogram of the gradient, leaving out a border of w pixels. high
// is the first level where the running count passes 95 percent: with 200 counted pixels the target
// is 190, so the level that brings the count to 191 or more is taken. If nothing is counted, high
// stays 32767.
void estimate_edge_thresholds(const EdgeRun& run, int c, int* hist, int* cum, uint16_t* low, uint16_t* high) {
  std::memset(hist, 0, sizeof(int) * 32768);
  for (int y = run.w; y <= run.height - run.w - 1; ++y) {
    const unsigned short* g = run.gradient->rows[y];
    for (int x = run.w; x <= run.width - run.w - 1; ++x) ++hist[g[4 * x + c] & 32767];
  }
  // Level 0 is left out of the running count, so large flat areas do not pull the percentile down.
  cum[0] = 0;
  for (int k = 1; k < 32768; ++k) cum[k] = cum[k - 1] + hist[k];
  const int total = cum[32766];
  const int target = (int)(0.95f * (float)total);
  int hi = 32767;
  for (int k = 0; k <= 32766; ++k) {
    if (cum[k] > target) {
      hi = k;
      break;
    }
  }
  // An empty window counts as level 0 only.
  int lowest = 0;
  // This search does include level 0, so one flat pixel in the window makes low half of high: 1000
  // gives 500.
  for (int k = 0; k < 32768; ++k) {
    if (hist[k] > 0) {
      lowest = k;
      break;
    }
  }
  *high = (uint16_t)hi;
  *low = (uint16_t)((hi + lowest) / 2);
}

// Walks a single path from the seed, taking the first unmarked neighbour at or above low and not
// returning to branches it passed. Each step marks a new pixel, so the walk must end.
void follow_edge_chain(const EdgeRun& run, RgbaImage* dest, int c, int sx, int sy, int low) {
  if (dest->rows[sy][4 * sx + c] != 0) return;
  dest->rows[sy][4 * sx + c] = 32767;
  static const int kOrder[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  int x = sx, y = sy;
  for (;;) {
    bool moved = false;
    for (const auto& o : kOrder) {
      const int nx = x + o[0], ny = y + o[1];
      if (!in_image_bounds(dest, ny, nx)) continue;
      unsigned short& mark = dest->rows[ny][4 * nx + c];
      if (mark != 0 || run.gradient->rows[ny][4 * nx + c] < low) continue;
      mark = 32767;
      x = nx;
      y = ny;
      moved = true;
      break;
    }
    if (!moved) return;
  }
}

// Marks start at pixels reaching high and extend through pixels reaching low. With three channels,
// dest keeps its old alpha.
void apply_edge_hysteresis(const EdgeRun& run, RgbaImage* dest, uint16_t low[4], uint16_t high[4], int* hist,
                           int* cum) {
  for (int c = 0; c < run.channels; ++c) {
    // The marks double as visited flags for follow_edge_chain, so old samples must be cleared
    // before any seed is followed.
    for (int y = 0; y < run.height; ++y) {
      unsigned short* d = dest->rows[y];
      for (int x = 0; x < run.width; ++x) d[4 * x + c] = 0;
    }
    // high below low requests an estimate. The values land in the caller's arrays, so a later call
    // with the same arrays reuses them.
    if (high[c] < low[c]) estimate_edge_thresholds(run, c, hist, cum, &low[c], &high[c]);
    for (int y = 0; y < run.height; ++y) {
      const unsigned short* g = run.gradient->rows[y];
      for (int x = 0; x < run.width; ++x)
        if (g[4 * x + c] >= high[c]) follow_edge_chain(run, dest, c, x, y, low[c]);
    }
  }
}

}  // namespace

bool detect_edges(RgbaImage* image, float sigma_control, bool non_maximum, float gain_control, bool hysteresis,
                  uint16_t low[4], uint16_t high[4], const RgbaImage* source, int with_alpha) {
  if (!image || !image->valid() || image->width < 1 || image->height < 1) return false;
  // The negated form rejects NaN too.
  if (!(sigma_control > 0.0f)) return false;
  if (source && (source->width != image->width || source->height != image->height)) return false;

  EdgeRun run;
  const float sigma = sigma_control * 0.33783785f;
  run.gain = gain_control * 2.0f;
  run.non_maximum = non_maximum;
  run.channels = with_alpha ? 4 : 3;
  run.width = image->width;
  run.height = image->height;

  int* hist = nullptr;
  if (hysteresis) {
    // One block holds two tables of 32768 ints: the histogram first, the running count after it.
    hist = (int*)std::malloc(sizeof(int) * 2 * 32768);
    if (!hist) return false;
  }
  RgbaImage* gradient = new_rgba_image(run.width, run.height);
  if (!gradient) {
    delete gradient;
    std::free(hist);
    return false;
  }
  // Pixels the later stages skip, such as the border under suppression and alpha with three
  // channels, rely on this 0.
  gradient->fill(0, 0, 0, 0);
  RgbaImage* copy = nullptr;
  if (!source) {
    copy = new (std::nothrow) RgbaImage(*image);
    if (!copy || !copy->valid()) {
      delete copy;
      delete gradient;
      std::free(hist);
      return false;
    }
    source = copy;
  }
  run.source = source;
  run.gradient = gradient;
  run.xwrap = wrap_table(run.width);
  run.ywrap = wrap_table(run.height);
  make_kernels(run, sigma);

  // The image is still untouched here; it is written only after the gradients succeed.
  const bool ok = compute_edge_gradients(run);
  if (ok) {
    if (hysteresis)
      apply_edge_hysteresis(run, image, low, high, hist, hist + 32768);
    else
      image->copy_with_gains(gradient, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  delete gradient;
  delete copy;
  std::free(hist);
  return ok;
}
