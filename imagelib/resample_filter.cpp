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

// One line resampled: in(j) reads input sample j (clamped by the caller's
// clamp of j), out(k) writes.
template <bool Down, class In, class Out>
void resample_line(const ResampleFilter* f, int n_in, int n_out, double ratio, In in, Out out) {
  const int s = f->kernel_support;
  const double* table = f->kernel_table;
  // A target of length 1 takes the mean around the middle of the line.
  if (n_out == 1) ratio = n_in > 1 ? n_in * 0.5 : 1.0;
  for (int k = 0; k < n_out; ++k) {
    double c = n_out == 1 ? (n_in - 1) * 0.5 : k * ratio;
    double sum[4] = {0, 0, 0, 0};
    double wsum = 0;
    double reach = Down ? ratio * s : s;
    int j0 = (int)std::ceil(c - reach), j1 = (int)std::floor(c + reach);
    double scale = Down ? (1.0 / ratio) * 512.0 : 512.0;
    for (int j = j0; j <= j1; ++j) {
      int idx = j < 0 ? 0 : (j > n_in - 1 ? n_in - 1 : j);
      double w = table[table_index((j - c) * scale)];
      const RgbaPixel& p = in(idx);
      sum[0] += w * p.r;
      sum[1] += w * p.g;
      sum[2] += w * p.b;
      sum[3] += w * p.a;
      wsum += w;
    }
    RgbaPixel o;
    if (Down) {
      double inv = wsum != 0 ? 1.0 / wsum : 0.0;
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
    out(k, o);
  }
}

}  // namespace

void ResampleFilter::resample_rows_up(ResampleFilter* f, int first, int last) {
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = f->pass_src->row(y);
    RgbaPixel* d = f->pass_dst->row(y);
    resample_line<false>(
        f, f->pass_in_len, f->pass_out_len, f->pass_ratio, [s](int j) -> const RgbaPixel& { return s[j]; },
        [d](int k, const RgbaPixel& p) { d[k] = p; });
  }
}

void ResampleFilter::resample_rows_down(ResampleFilter* f, int first, int last) {
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = f->pass_src->row(y);
    RgbaPixel* d = f->pass_dst->row(y);
    resample_line<true>(
        f, f->pass_in_len, f->pass_out_len, f->pass_ratio, [s](int j) -> const RgbaPixel& { return s[j]; },
        [d](int k, const RgbaPixel& p) { d[k] = p; });
  }
}

void ResampleFilter::resample_columns_up(ResampleFilter* f, int first, int last) {
  const RgbaImage* src = f->pass_src;
  RgbaImage* dst = f->pass_dst;
  for (int x = first; x <= last; ++x) {
    resample_line<false>(
        f, f->pass_in_len, f->pass_out_len, f->pass_ratio,
        [src, x](int j) -> const RgbaPixel& { return src->at(x, j); },
        [dst, x](int k, const RgbaPixel& p) { dst->at(x, k) = p; });
  }
}

void ResampleFilter::resample_columns_down(ResampleFilter* f, int first, int last) {
  const RgbaImage* src = f->pass_src;
  RgbaImage* dst = f->pass_dst;
  for (int x = first; x <= last; ++x) {
    resample_line<true>(
        f, f->pass_in_len, f->pass_out_len, f->pass_ratio,
        [src, x](int j) -> const RgbaPixel& { return src->at(x, j); },
        [dst, x](int k, const RgbaPixel& p) { dst->at(x, k) = p; });
  }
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
