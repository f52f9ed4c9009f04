#include "DBlur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "effects/blur/line_kernel/line_kernel.h"
#include "line_sums.h"

void DBlur::process_frame() {
  // Saved values beyond the ranges read as the nearest ends.
  keep_in_range(size);
  keep_in_range(angle);
  if (check_abort()) return;
  const RgbaImage* src = input[0].image;
  const RgbaImage* dst = output.image;
  const int w = src->width, h = src->height;
  const float length = (float)(w * size.value * 0.01);
  // The output carries the host's pixel aspect; the inputs are always square.
  const float a = aspect_corrected_angle((float)angle.value, (float)(dst->pixel_aspect / dst->aspect_y));
  int extent = w - 1 > h - 1 ? w - 1 : h - 1;
  if (extent < 1) extent = 1;  // a one-pixel image still gets a kernel
  const float fraction = length / extent;
  // Room for every cell the line can cover: a diagonal line of length N
  // covers about 1.41 N cells, more than the N it may be long.
  const int room = line_kernel_room(fraction, a, extent, centre.value);
  taps.reset(new (std::nothrow) KernelTap[room]);
  if (!taps) {
    msgwarn("Memory Allocation Error for kern\n");
    return;
  }
  tap_count = 0;
  make_line_kernel(fraction, a, extent, centre.value, &tap_count, taps.get(), room);
  // Lines along the pixel's row or column are summed from the samples
  // themselves, by running sums.
  if (straight_kernel(taps.get(), tap_count, &straight)) {
    std::atomic<bool> short_of_memory{false};
    run_rows_fn(h, [&](int first, int last) {
      if (!straight_line_rows(straight, src, output.image, first, last, alpha_flag)) short_of_memory.store(true);
    });
    // Any worker short of its sums: the whole frame passes, on any thread
    // count.
    if (short_of_memory.load())
      pass_input_through(input[0], output.image,
                         "DBlur: not enough memory for the running sums; input A is passed through.");
    return;
  }
  // The samples as floats for the vector sums, each row with its edge
  // pixels repeated as far as the line can reach (no taps lie further than
  // its length plus two pixels from the centre); kept between frames.
  const double reach = std::fmin(std::fabs((double)w * size.value * 0.01), (double)extent);
  float_pad = reach + 3 <= w ? (int)std::ceil(reach) + 3 : 0;  // longer lines: clamped edges, unpadded
  const size_t row_floats = (size_t)(w + 2 * float_pad) * 4;
  if (float_samples.size() != row_floats * h) {
    float_samples.clear();
    float_samples.shrink_to_fit();
    float_samples.resize(row_floats * h);
  }
  float_rows.resize((size_t)h);
  for (int y = 0; y < h; ++y) float_rows[y] = float_samples.data() + row_floats * y + 4 * float_pad;
  run_rows_fn(h, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      float* d = float_rows[y];
      samples_to_float(src->rows[y], d, (size_t)w * 4);
      for (int i = 1; i <= float_pad; ++i)
        for (int c = 0; c < 4; ++c) {
          d[-4 * i + c] = d[c];
          d[4 * (w - 1 + i) + c] = d[4 * (w - 1) + c];
        }
    }
  });
  // Alpha is written by the rows: the input's unless the alpha flag is set.
  run_rows(this, &DBlur::blur_rows, h);
}

void DBlur::blur_rows(int first_row, int last_row) {
  const RgbaImage* src = input[0].image;
  RgbaImage* dst = output.image;
  const int w = src->width, h = src->height;
  const KernelTap* k = taps.get();
  const int count = tap_count;
  const RgbaPixel** rows = new (std::nothrow) const RgbaPixel*[count];
  const float** frow_taps = new (std::nothrow) const float*[count];
  if (!rows || !frow_taps) {
    delete[] rows;
    delete[] frow_taps;
    msgwarn("Memory Allocation Error for kern\n");
    return;
  }

  // Columns whose taps all land inside the image need no clamping.
  int min_dx = 0, max_dx = 0;
  for (int t = 0; t < count; ++t) {
    if (k[t].dx < min_dx) min_dx = k[t].dx;
    if (k[t].dx > max_dx) max_dx = k[t].dx;
  }
  const int inner0 = -min_dx;
  const int inner1 = w - 1 - max_dx;
  const bool with_alpha = alpha_flag;
  const float* const* frows = float_rows.data();
  // The float rows repeat their edge pixels `float_pad` times on each side,
  // which is the clamping of the columns; when they do not reach, only the
  // inner columns are summed from them.
  const bool padded = -min_dx <= float_pad && max_dx <= float_pad;
  const int vector_first = padded ? 0 : std::max(inner0, 0), vector_last = padded ? w - 1 : std::min(inner1, w - 1);

  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) break;
    for (int t = 0; t < count; ++t) {
      int sy = y + k[t].dy;
      sy = sy < 0 ? 0 : sy > h - 1 ? h - 1 : sy;
      rows[t] = src->row(sy);
      frow_taps[t] = frows[sy] + 4 * k[t].dx;
    }
    RgbaPixel* out = dst->row(y);
    const RgbaPixel* centre = src->row(y);
    // Columns whose taps all land inside the image, many pixels per step;
    // the same sums in the same order as the edge loop below.
    int x_done = vector_first;
    if (vector_first <= vector_last)
      x_done = line_sum_pixels(frow_taps, k, count, vector_first, vector_last, &out[0].r, &centre[0].r, with_alpha);
    for (int x = 0; x < w; ++x) {
      if (x == vector_first && x_done > x) x = x_done;
      if (x >= w) break;
      float r = 0, g = 0, b = 0, al = 0;
      if (x >= inner0 && x <= inner1) {
        for (int t = 0; t < count; ++t) {
          const RgbaPixel& p = rows[t][x + k[t].dx];
          const float wt = k[t].weight;
          r += wt * p.r;
          g += wt * p.g;
          b += wt * p.b;
          al += wt * p.a;
        }
      } else {
        for (int t = 0; t < count; ++t) {
          int sx = x + k[t].dx;
          sx = sx < 0 ? 0 : sx > w - 1 ? w - 1 : sx;
          const RgbaPixel& p = rows[t][sx];
          const float wt = k[t].weight;
          r += wt * p.r;
          g += wt * p.g;
          b += wt * p.b;
          al += wt * p.a;
        }
      }
      out[x].r = (uint16_t)(long)((long double)r + 0.5L);
      out[x].g = (uint16_t)(long)((long double)g + 0.5L);
      out[x].b = (uint16_t)(long)((long double)b + 0.5L);
      out[x].a = with_alpha ? (uint16_t)(long)((long double)al + 0.5L) : centre[x].a;
    }
  }
  delete[] rows;
  delete[] frow_taps;
}

void DBlur::draw() {
  overlay_draw_hook();
  if (angle_handle.shown) {
    angle_handle.angle = (float)angle.value;
    angle_handle.x = 0.5f;
    angle_handle.y = 0.5f;
    angle_handle.length = 0.2f;
    draw_angle(&angle_handle);
  }
  overlay_draw_hook();
}

void DBlur::mouse(int action, float x, float y) { angle_handle.mouse(action, x, y); }

static std::vector<ControlSpec> dblur_controls() {
  return {
      numeric<&DBlurInfo::size>("Size", 10, 0, 200, 0.01, 0, 0),
      numeric<&DBlurInfo::angle>("Angle", 0, 0, 360, 1, 0, 1),
      checkbox<&DBlurInfo::centre>("Centre", true, 0, 2),
      label("DBlur", 4, 0),
  };
}

static void dblur_bind(NodeQ7*, PluginQ7* effect) {
  DBlur* e = static_cast<DBlur*>(effect);
  e->angle_handle.bind(e, &e->handle_grabbed, &e->angle);
  const int red[4] = {65535, 0, 0, 65535};
  for (int i = 0; i < 4; ++i) e->angle_handle.colour[i] = red[i];
}

ZEPHRONS_EFFECT(DBlur, DBlurInfo, "f6b18b31-e495-4d03-ae04-c47896c46bc5", 1, dblur_controls, dblur_bind)
