#include "resample_filter.h"

#include <cmath>
#include <cstring>
#include <new>

ResampleFilter::ResampleFilter() {
  std::memset(kernel_table, 0, sizeof kernel_table);
  std::memset(kernel_table_fixed, 0, sizeof kernel_table_fixed);
  reset_filter();
}

void ResampleFilter::reset_filter() {
  current_type = -1;
  precision_mode = 2;
  set_filter_type(1);
  for (int i = 0; i < 6; ++i) matrix[i] = (i == 0 || i == 3) ? 1 : 0;
  order = 1;
}

void ResampleFilter::set_filter_type(int type) {
  if (type == current_type) return;
  current_type = type;
  switch (type) {
    case 3: make_cubic_kernel(-0.5); break;
    case 4: make_cubic_kernel(-1.0); break;
    case 5: make_bspline_kernel(); break;
    case 6: make_lanczos2_kernel(); break;
    default: make_tent_kernel(); break;
  }
}

void ResampleFilter::make_tent_kernel() {
  for (int i = 0; i <= 512; ++i) {
    double x = i / 512.0;
    kernel_table[i] = x < 1 ? 1 - x : 0;
    kernel_table_fixed[i] = (int)(kernel_table[i] * 8192 + 0.5);
  }
  kernel_support = 1;
}

void ResampleFilter::make_cubic_kernel(double a) {
  for (int i = 0; i <= 1024; ++i) {
    double x = i / 512.0;
    double v;
    if (x < 1)
      v = (a + 2) * x * x * x - (a + 3) * x * x + 1;
    else if (x < 2)
      v = a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    else
      v = 0;
    kernel_table[i] = v;
    kernel_table_fixed[i] = (int)(v * 8192 + 0.5);
  }
  kernel_support = 2;
}

void ResampleFilter::make_bspline_kernel() {
  for (int i = 0; i <= 1024; ++i) {
    double x = i / 512.0;
    double v;
    if (x < 1)
      v = (3 * x * x * x - 6 * x * x + 4) / 6;
    else if (x < 2)
      v = (6 * x * x - x * x * x - 12 * x + 8) / 6;
    else
      v = 0;
    kernel_table[i] = v;
    kernel_table_fixed[i] = (int)(v * 8192 + 0.5);
  }
  kernel_support = 2;
}

void ResampleFilter::make_lanczos2_kernel() {
  for (int i = 0; i <= 1024; ++i) {
    double x = i / 512.0;
    double v;
    if (i == 0) {
      v = 1;
    } else if (x < 2) {
      double px = M_PI * x;
      v = (std::sin(px) / px) * (std::sin(px / 2) / (px / 2));
    } else {
      v = 0;
    }
    kernel_table[i] = v;
    kernel_table_fixed[i] = (int)(v * 8192 + 0.5);
  }
  kernel_support = 2;
}

namespace {

inline unsigned short round_clamp(double v) {
  if (v < 0) v = 0;
  if (v > 32767) v = 32767;
  return (unsigned short)(v + 0.5);
}

// Output position k of a line of length n_out sits at input position
// k * ratio. A target of length 1 takes the first input position.
inline double ratio_of(int n_in, int n_out) { return n_out > 1 ? (double)(n_in - 1) / (double)(n_out - 1) : 0.0; }

inline int table_index(double t) {
  int i = (int)t;
  if (i < 0) i = -i;
  return i > 1536 ? 1536 : i;
}

// One line of n_in samples resampled to n_out: output k is centred on input
// position centre(k) and takes inputs first(c) .. last(c), each read at the
// nearest end of the line when outside it, weighted by weight(j, c); a line
// made shorter is normalised by the sum of its weights.
struct LinePlan {
  LinePlan(const ResampleFilter* f, int n_in, int n_out, double ratio)
      : table(f->kernel_table), n_in(n_in), n_out(n_out), down(n_out < n_in), ratio(ratio) {
    const int s = f->kernel_support;
    // A target of length 1 takes the mean around the middle of the line.
    if (n_out == 1) this->ratio = n_in > 1 ? n_in * 0.5 : 1.0;
    reach = down ? this->ratio * s : s;
    scale = down ? (1.0 / this->ratio) * 512.0 : 512.0;
  }
  double centre(int k) const { return n_out == 1 ? (n_in - 1) * 0.5 : k * ratio; }
  int first(double c) const { return (int)std::ceil(c - reach); }
  int last(double c) const { return (int)std::floor(c + reach); }
  int clamped(int j) const { return j < 0 ? 0 : (j > n_in - 1 ? n_in - 1 : j); }
  double weight(int j, double c) const { return table[table_index((j - c) * scale)]; }
  RgbaPixel finish(const double sum[4], double wsum) const {
    RgbaPixel o;
    if (down) {
      const double inv = wsum != 0 ? 1.0 / wsum : 0.0;
      o.r = round_clamp(sum[0] * inv);
      o.g = round_clamp(sum[1] * inv);
      o.b = round_clamp(sum[2] * inv);
      o.a = round_clamp(sum[3] * inv);
    } else {
      o.r = round_clamp(sum[0]);
      o.g = round_clamp(sum[1]);
      o.b = round_clamp(sum[2]);
      o.a = round_clamp(sum[3]);
    }
    return o;
  }

  const double* table;
  int n_in, n_out;
  bool down;
  double ratio, reach, scale;
};

// Output samples k0..k1 of one line resampled by the plan: in(j) reads
// input sample j (j already clamped), out(k, pixel) writes output sample k.
template <class In, class Out>
void resample_line(const LinePlan& p, int k0, int k1, In in, Out out) {
  for (int k = k0; k <= k1; ++k) {
    const double c = p.centre(k);
    double sum[4] = {0, 0, 0, 0};
    double wsum = 0;
    for (int j = p.first(c), j1 = p.last(c); j <= j1; ++j) {
      const double w = p.weight(j, c);
      const RgbaPixel& q = in(p.clamped(j));
      sum[0] += w * q.r;
      sum[1] += w * q.g;
      sum[2] += w * q.b;
      sum[3] += w * q.a;
      wsum += w;
    }
    out(k, p.finish(sum, wsum));
  }
}

// A row of the pass's source into the same row of its target.
void resample_pass_rows(ResampleFilter* f, int first, int last) {
  const LinePlan p(f, f->pass_in_len, f->pass_out_len, f->pass_ratio);
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = f->pass_src->row(y);
    RgbaPixel* d = f->pass_dst->row(y);
    resample_line(
        p, 0, p.n_out - 1, [s](int j) -> const RgbaPixel& { return s[j]; },
        [d](int k, const RgbaPixel& q) { d[k] = q; });
  }
}

// A column of the pass's source into the same column of its target.
void resample_pass_columns(ResampleFilter* f, int first, int last) {
  const LinePlan p(f, f->pass_in_len, f->pass_out_len, f->pass_ratio);
  const RgbaImage* src = f->pass_src;
  RgbaImage* dst = f->pass_dst;
  for (int x = first; x <= last; ++x)
    resample_line(
        p, 0, p.n_out - 1, [src, x](int j) -> const RgbaPixel& { return src->at(x, j); },
        [dst, x](int k, const RgbaPixel& q) { dst->at(x, k) = q; });
}

}  // namespace

void ResampleFilter::resample_rows_up(ResampleFilter* f, int first, int last) { resample_pass_rows(f, first, last); }

void ResampleFilter::resample_rows_down(ResampleFilter* f, int first, int last) { resample_pass_rows(f, first, last); }

void ResampleFilter::resample_columns_up(ResampleFilter* f, int first, int last) {
  resample_pass_columns(f, first, last);
}

void ResampleFilter::resample_columns_down(ResampleFilter* f, int first, int last) {
  resample_pass_columns(f, first, last);
}

void ResampleFilter::copy_whole_image(ResampleFilter* f, int, int) {
  const RgbaImage* s = f->pass_src;
  RgbaImage* d = f->pass_dst;
  for (int y = 0; y < d->height && y < s->height; ++y)
    std::memcpy(d->rows[y], s->rows[y], (size_t)(d->width < s->width ? d->width : s->width) * 8);
}

void ResampleFilter::run_resize_pass(PassWorker worker, int count) {
  if (row_runner && row_runner_context)
    row_runner(row_runner_context, worker, count, this);
  else
    worker(this, 0, count - 1);
}

int ResampleFilter::resize_image(const RgbaImage* src, RgbaImage* dst) {
  if (!src || !dst || !src->valid() || !dst->valid()) return 0;
  pass_src = src;
  pass_dst = dst;
  if (src->width == dst->width && src->height == dst->height) {
    copy_whole_image(this, 0, 0);
    return 1;
  }
  RgbaImage* tmp = new_rgba_image(dst->width, src->height);
  if (!tmp) {
    delete tmp;
    return 0;
  }
  pass_support = kernel_support;

  pass_src = src;
  pass_dst = tmp;
  pass_in_len = src->width;
  pass_out_len = dst->width;
  pass_ratio = ratio_of(pass_in_len, pass_out_len);
  if (pass_out_len == pass_in_len)
    run_resize_pass(copy_whole_image, src->height);
  else
    run_resize_pass(pass_out_len > pass_in_len ? resample_rows_up : resample_rows_down, src->height);

  pass_src = tmp;
  pass_dst = dst;
  pass_in_len = src->height;
  pass_out_len = dst->height;
  pass_ratio = ratio_of(pass_in_len, pass_out_len);
  if (pass_out_len == pass_in_len)
    run_resize_pass(copy_whole_image, tmp->width);
  else
    run_resize_pass(pass_out_len > pass_in_len ? resample_columns_up : resample_columns_down, tmp->width);

  delete tmp;
  pass_src = nullptr;
  pass_dst = nullptr;
  return 1;
}

int ResampleFilter::resize_rows(int src_w, int src_h, int dst_w, int dst_h, const OutputWindow& window,
                                RowSource source, RowSink sink, void* context) const {
  if (src_w < 1 || src_h < 1 || dst_w < 1 || dst_h < 1 || !source || !sink) return 0;
  const int x0 = window.x0, x1 = window.x1, y0 = window.y0, y1 = window.y1;
  if (x0 < 0 || x1 < x0 || x1 >= dst_w || y0 < 0 || y1 < y0 || y1 >= dst_h) return 0;
  const LinePlan along_x(this, src_w, dst_w, ratio_of(src_w, dst_w)),
      along_y(this, src_h, dst_h, ratio_of(src_h, dst_h));
  // The source columns the window's columns take (the taps of a later
  // output sample never start or end before those of an earlier one), and
  // the first source row its rows take.
  const bool same_w = src_w == dst_w;
  const int sx0 = same_w ? x0 : along_x.clamped(along_x.first(along_x.centre(x0)));
  const int sx1 = same_w ? x1 : along_x.clamped(along_x.last(along_x.centre(x1)));
  const int n = x1 - x0 + 1;
  // Rows rescaled along x: up to 2 x support + 1 of them feed an output row
  // made taller (kept in a ring), one at a time one made shorter. Made
  // shorter, each output row sums the rows as they pass; at most
  // 2 x support + 1 output rows take the same input row.
  const int span = 2 * kernel_support + 3;
  const bool taller = dst_h > src_h, shorter = dst_h < src_h;
  const int ring = taller ? span : 1;
  RgbaPixel* line = new (std::nothrow) RgbaPixel[(size_t)(sx1 - sx0 + 1)];
  RgbaPixel* rows = new (std::nothrow) RgbaPixel[(size_t)n * ring];
  RgbaPixel* out = new (std::nothrow) RgbaPixel[(size_t)n];
  double* sums = shorter ? new (std::nothrow) double[(size_t)n * 4 * span] : nullptr;
  double wsums[16];  // span is at most 7
  auto release = [&] {
    delete[] line;
    delete[] rows;
    delete[] out;
    delete[] sums;
  };
  if (!line || !rows || !out || (shorter && !sums)) {
    release();
    return 0;
  }
  // Input row y along x, into the ring; rows come in ascending order from
  // the first one the window takes.
  int next = taller || shorter ? along_y.clamped(along_y.first(along_y.centre(y0))) : y0;
  auto row_of = [&](int y) -> const RgbaPixel* {
    for (; next <= y; ++next) {
      source(context, next, sx0, sx1, line);
      RgbaPixel* d = rows + (size_t)n * (next % ring);
      if (same_w)
        std::memcpy(d, line, (size_t)n * sizeof(RgbaPixel));
      else
        resample_line(
            along_x, x0, x1, [line, sx0](int j) -> const RgbaPixel& { return line[j - sx0]; },
            [d, x0](int k, const RgbaPixel& q) { d[k - x0] = q; });
    }
    return rows + (size_t)n * (y % ring);
  };

  if (!taller && !shorter) {
    for (int y = y0; y <= y1; ++y) sink(context, y, x0, x1, row_of(y));
  } else if (taller) {
    for (int k = y0; k <= y1; ++k) {
      const double c = along_y.centre(k);
      const int j0 = along_y.first(c), j1 = along_y.last(c);
      const RgbaPixel* tap_row[16];
      double tap_weight[16];
      int taps = 0;
      row_of(along_y.clamped(j1));
      for (int j = j0; j <= j1 && taps < 16; ++j, ++taps) {
        tap_row[taps] = rows + (size_t)n * (along_y.clamped(j) % ring);
        tap_weight[taps] = along_y.weight(j, c);
      }
      for (int x = 0; x < n; ++x) {
        double sum[4] = {0, 0, 0, 0};
        for (int t = 0; t < taps; ++t) {
          const double w = tap_weight[t];
          const RgbaPixel& q = tap_row[t][x];
          sum[0] += w * q.r;
          sum[1] += w * q.g;
          sum[2] += w * q.b;
          sum[3] += w * q.a;
        }
        out[x] = along_y.finish(sum, 0);
      }
      sink(context, k, x0, x1, out);
    }
  } else {
    // Output rows k_lo .. k_hi are open: each has summed input rows from
    // its first up to the current one, in that order.
    int k_lo = y0, k_hi = y0 - 1;
    const int j_end = along_y.last(along_y.centre(y1));
    for (int j = along_y.first(along_y.centre(y0)); j <= j_end && k_lo <= y1; ++j) {
      while (k_hi < y1 && along_y.first(along_y.centre(k_hi + 1)) <= j) {
        ++k_hi;
        std::memset(sums + (size_t)n * 4 * (k_hi % span), 0, (size_t)n * 4 * sizeof(double));
        wsums[k_hi % span] = 0;
      }
      const RgbaPixel* r = row_of(along_y.clamped(j));
      for (int k = k_lo; k <= k_hi; ++k) {
        const double w = along_y.weight(j, along_y.centre(k));
        double* s = sums + (size_t)n * 4 * (k % span);
        for (int x = 0; x < n; ++x, s += 4) {
          s[0] += w * r[x].r;
          s[1] += w * r[x].g;
          s[2] += w * r[x].b;
          s[3] += w * r[x].a;
        }
        wsums[k % span] += w;
      }
      for (; k_lo <= k_hi && along_y.last(along_y.centre(k_lo)) == j; ++k_lo) {
        const double* s = sums + (size_t)n * 4 * (k_lo % span);
        for (int x = 0; x < n; ++x, s += 4) out[x] = along_y.finish(s, wsums[k_lo % span]);
        sink(context, k_lo, x0, x1, out);
      }
    }
  }
  release();
  return 1;
}
