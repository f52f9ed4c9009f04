/*
 * Renders water drops marked by a matte, each showing a half-turned, filtered window of the scene.
 * process_frame copies the controls into planes, which the later steps share, and builds the
 * scene's pyramid. measure_drop_runs finds the horizontal and vertical run through each drop
 * pixel, smooths the run centres and derives a source position per pixel; render_drop_rows samples
 * the pyramid around those positions. Measuring has to finish before rendering, because a pixel
 * reads source positions from neighbouring rows that may belong to another band.
 */
#include "Drops.h"

#include <algorithm>
#include <cstdlib>

#include "framework/enable_rules.h"

namespace {

// The frame's extent of a drop box coordinate.
float clamp_to(float v, int size) { return v < 0 ? 0.0f : (v > (float)(size - 1) ? (float)(size - 1) : v); }
int clamp_int(int v, int size) { return v < 0 ? 0 : (v > size - 1 ? size - 1 : v); }

// Writes `value` over the run through entry `at` of a line of `count`
// entries `stride` apart: back while the entries are non-zero (at most
// `at` steps), then forward from the entry after the stop while they are
// non-zero, short of the line's last entry.
void write_run(float* line, int stride, int at, int count, float value) {
  // For 0 7 7 7 0 with at = 2, p stops at entry 0 and entries 1 to 3 are written. If no zero is
  // found p ends at entry 0, so the line's first entry is never written, just like its last.
  int p = at, steps = 0;
  while (steps < at && line[(size_t)p * stride] != 0) {
    --p;
    ++steps;
  }
  for (int q = p + 1; q < count - 1 && line[(size_t)q * stride] != 0; ++q) line[(size_t)q * stride] = value;
}

// The two smoothing steps on one centre plane along one line, through
// get(i), set(i, v) and run(v) (the write into the line's run through the
// pixel); `prev` and `next` are the neighbours across the line.
template <class Get, class Set, class Run>
void smooth_line(size_t here, size_t prev, size_t next, Get get, Set set, Run run) {
  const float before = get(prev), mine = get(here), after = get(next);
  // Where both neighbours across the line share a centre and this pixel's differs, its whole run
  // takes theirs. A 0 means off the drops and blocks the step.
  if (before != 0 && mine != 0 && (int)before == (int)after && (int)before != (int)mine) run(before);
  // Read again, because the first step may have changed this pixel's value.
  const int ib = (int)get(prev), ih = (int)get(here), ia = (int)get(next);
  if (ib != 0 && ih != 0 && ia != 0) {
    // Integer mean of the neighbours: 10 and 13 give 11. Both are at least 1, so the mean never
    // becomes the 0 that ends a run. The pixel is also set by itself because write_run skips a
    // line's end entries.
    const float m = (float)((ib + ia) / 2);
    set(here, m);
    run(m);
  }
}

}  // namespace

void Drops::update_aberration_enables() { enable_while_checked(chromatic, {&aberration}); }

void Drops::prepare_frame() { update_aberration_enables(); }

bool Drops::allocate_planes(int W, int H) {
  const size_t n = (size_t)W * H;
  planes.width = W;
  planes.height = H;
  // Not cleared: the run pass writes every entry of the run and centre
  // planes, and source positions are read only on drops, where they are
  // written.
  planes.run_width = (int*)std::malloc(n * sizeof(int));
  planes.run_height = (int*)std::malloc(n * sizeof(int));
  planes.centre_x = (float*)std::malloc(n * sizeof(float));
  planes.centre_y = (float*)std::malloc(n * sizeof(float));
  planes.source_x = (int*)std::malloc(n * sizeof(int));
  planes.source_y = (int*)std::malloc(n * sizeof(int));
  return planes.run_width && planes.run_height && planes.centre_x && planes.centre_y && planes.source_x &&
         planes.source_y;
}

void Drops::free_planes() {
  std::free(planes.run_width);
  std::free(planes.run_height);
  std::free(planes.centre_x);
  std::free(planes.centre_y);
  std::free(planes.source_x);
  std::free(planes.source_y);
  free_image_pyramid(planes.pyramid);
  // Leaves the pointers null, which process_frame relies on: it takes a null pyramid as failure
  // even when the planes failed and no pyramid was tried.
  planes = DropPlanes();
}

void Drops::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* scene = input[0].image;
  const int W = out->width, H = out->height;
  const bool planes_made = allocate_planes(W, H);
  // Saved values beyond the ranges read as the nearest ends: the reflection
  // sizes a window and the levels scale sums that must stay in range.
  for (FloatControlQ7* c : std::initializer_list<FloatControlQ7*>{&reflection_size, &aberration, &brightness, &highlight_level, &shadow_level,
                            &drop_detail, &highlight_threshold, &shadow_threshold})
    keep_in_range(*c);
  planes.reflection = (float)(reflection_size.value * 0.01);
  planes.composite = composite.value ? 1 : 0;
  // Kept unscaled, unlike the percentages: render_drop_rows uses it as a factor for offsets in
  // pixels, and 0 skips the shifted samples.
  planes.aberration = chromatic.value ? (float)aberration.value : 0.0f;
  planes.brightness = (float)(brightness.value * 0.01);
  planes.highlight_level = (float)(highlight_level.value * 0.01);
  planes.shadow_level = (float)(shadow_level.value * 0.01);
  planes.detail_level = (float)(drop_detail.value * 0.01);
  planes.highlight_threshold = (float)(highlight_threshold.value * 0.01);
  planes.shadow_threshold = (float)(shadow_threshold.value * 0.01);
  if (planes_made) planes.pyramid = build_image_pyramid(scene, W, H);
  if (!planes.pyramid) {
    pass_input_through(input[0], out, "Drops: not enough memory for the drop planes; the picture is passed through.");
  } else {
    measure_drop_runs();
    run_rows_interleaved(this, &Drops::render_drop_rows, H);
  }
  free_planes();
  out->copy_alpha_from(scene);
}

void Drops::measure_drop_runs() {
  const int W = planes.width, H = planes.height;
  int* rw = planes.run_width;
  int* rh = planes.run_height;
  float* cx = planes.centre_x;
  float* cy = planes.centre_y;
  // Runs: every entry written (0 off the drops), rows in bands for the
  // horizontal runs, columns in bands for the vertical ones.
  run_rows_fn(H, [&](int first, int last) {
    for (int row = first; row <= last; ++row)
      for (int col = 0; col < W; ++col) {
        const size_t i = (size_t)row * W + col;
        if (!is_drop(col, row)) {
          rw[i] = 0;
          cx[i] = 0;
        } else if (col > 0 && rw[i - 1] != 0) {
          // A drop pixel to the left lies in the same run, so each run is measured once, at its
          // first pixel. Bands hold whole rows, so that entry is written by the same band.
          rw[i] = rw[i - 1];
          cx[i] = cx[i - 1];
        } else {
          int start = col, end = col;
          while (start > 0 && is_drop(start - 1, row)) --start;
          while (end < W && is_drop(end, row)) ++end;
          rw[i] = end - start;
          // Columns 4 to 8 give start 4, end 9, width 5 and centre 4 + 2 = 6.
          cx[i] = (float)(start + rw[i] / 2);
        }
      }
  });
  // Bands are columns here, so the entry above belongs to the same band. This pass uses run_width
  // as its drop test and must follow the horizontal one.
  run_rows_fn(W, [&](int first, int last) {
    for (int row = 0; row < H; ++row)
      for (int col = first; col <= last; ++col) {
        const size_t i = (size_t)row * W + col;
        if (rw[i] == 0) {
          rh[i] = 0;
          cy[i] = 0;
        } else if (row > 0 && rh[i - W] != 0) {
          rh[i] = rh[i - W];
          cy[i] = cy[i - W];
        } else {
          int start = row, end = row;
          while (start > 0 && is_drop(col, start - 1)) --start;
          while (end < H && is_drop(col, end)) ++end;
          rh[i] = end - start;
          cy[i] = (float)(start + rh[i] / 2);
        }
      }
  });
  // Centres smoothed in place.
  if (!literal_smoothing) {
    run_x_.init(cx, W, H, 0);
    run_y_.init(cy, W, H, 1);
  }
  // Each pixel reads centres that earlier pixels may have rewritten, so the scan order is part of
  // the result and this loop cannot be split into bands.
  for (int row = 0; row < H; ++row)
    for (int col = 0; col < W; ++col)
      if (rw[(size_t)row * W + col] != 0) smooth_drop_centres(col, row);
  if (!literal_smoothing) {
    run_x_.flush();
    run_y_.flush();
  }
  // Source positions, each pixel on its own.
  run_rows_fn(H, [&](int first, int last) {
    for (int row = first; row <= last; ++row)
      for (int col = 0; col < W; ++col) {
        const size_t i = (size_t)row * W + col;
        if (rw[i] == 0) continue;
        float u, v;
        drop_relative_position(col, row, &u, &v);
        int x0, y0, x1, y1;
        drop_source_window((int)cx[i], (int)cy[i], &x0, &y0, &x1, &y1);
        // Counting back from the far edge turns the picture: with a window of 0 to 99, u = 0.25
        // gives 99 - 24.75 = 74.25, stored as 74.
        planes.source_x[i] = (int)((float)x1 - (float)(x1 - x0) * u);
        planes.source_y[i] = (int)((float)y1 - (float)(y1 - y0) * v);
      }
  });
}

// Smooths centre_x against the rows above and below, and centre_y against the columns on either
// side, writing along the pixel's own run. A pixel on the frame's border that lacks one of the two
// neighbours skips that direction.
void Drops::smooth_drop_centres(int col, int row) {
  const int W = planes.width, H = planes.height;
  const size_t i = (size_t)row * W + col;
  if (literal_smoothing) {
    float* cx = planes.centre_x;
    float* cy = planes.centre_y;
    auto get_x = [cx](size_t k) { return cx[k]; };
    auto get_y = [cy](size_t k) { return cy[k]; };
    auto set_x = [cx](size_t k, float v) { cx[k] = v; };
    auto set_y = [cy](size_t k, float v) { cy[k] = v; };
    if (row > 0 && row < H - 1)
      smooth_line(i, i - W, i + W, get_x, set_x, [&](float v) { write_run(cx + (size_t)row * W, 1, col, W, v); });
    if (col > 0 && col < W - 1)
      smooth_line(i, i - 1, i + 1, get_y, set_y, [&](float v) { write_run(cy + col, W, row, H, v); });
    return;
  }
  RunPlane& rx = run_x_;
  RunPlane& ry = run_y_;
  if (row > 0 && row < H - 1)
    smooth_line(
        i, i - W, i + W, [&](size_t k) { return rx.get(k); }, [&](size_t k, float v) { rx.set(k, v); },
        [&](float v) { rx.write_run(i, v); });
  if (col > 0 && col < W - 1)
    smooth_line(
        i, i - 1, i + 1, [&](size_t k) { return ry.get(k); }, [&](size_t k, float v) { ry.set(k, v); },
        [&](float v) { ry.write_run(i, v); });
}

void Drops::drop_relative_position(int col, int row, float* u, float* v) const {
  const size_t i = (size_t)row * planes.width + col;
  const float w = (float)planes.run_width[i], h = (float)planes.run_height[i];
  // The left edge comes from the smoothed centre, not the measured start. Width 5 and centre 6
  // give 3.5, cut to 3, so column 4 gets u = 0.2 and column 8 gets 1. Smoothing can leave a pixel
  // outside that span, hence the limits to 0..1.
  const int left = std::max(0, (int)(planes.centre_x[i] - w * 0.5f));
  const int top = std::max(0, (int)(planes.centre_y[i] - h * 0.5f));
  *u = std::min(std::max((float)(col - left) / w, 0.0f), 1.0f);
  *v = std::min(std::max((float)(row - top) / h, 0.0f), 1.0f);
}

void Drops::drop_source_window(int ci, int cj, int* x0, int* y0, int* x1, int* y1) const {
  const float W = (float)planes.width, H = (float)planes.height, d = planes.reflection;
  // The window is d times the frame, its centre pulled towards the middle just enough to fit. With
  // W = 200, d = 0.5 and ci = 50, gx is 75 and hw 50, so x runs from 25 to 125. At d = 1 every
  // drop shows the whole frame.
  const float gx = W * ((1 - d) * ((float)ci / W - 0.5f)) + W * 0.5f;
  const float gy = H * ((1 - d) * ((float)cj / H - 0.5f)) + H * 0.5f;
  const float hw = W * d * 0.5f, hh = H * d * 0.5f;
  *x0 = clamp_int(saturate_int(gx - hw), planes.width);
  *x1 = clamp_int(saturate_int(gx + hw), planes.width);
  *y0 = clamp_int(saturate_int(gy - hh), planes.height);
  *y1 = clamp_int(saturate_int(gy + hh), planes.height);
}

void Drops::drop_footprint(int col, int row, float* x0, float* y0, float* x1, float* y1) const {
  const int W = planes.width, H = planes.height;
  int lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
  bool any = false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int c = col + dx, r = row + dy;
      if (c < 0 || c >= W || r < 0 || r >= H) continue;
      const size_t i = (size_t)r * W + c;
      // Off the drops the source planes are never written, so such neighbours must be skipped.
      if (planes.run_width[i] == 0) continue;
      const int sx = planes.source_x[i], sy = planes.source_y[i];
      if (!any) {
        lo_x = hi_x = sx;
        lo_y = hi_y = sy;
        any = true;
      }
      lo_x = std::min(lo_x, sx);
      hi_x = std::max(hi_x, sx);
      lo_y = std::min(lo_y, sy);
      hi_y = std::max(hi_y, sy);
    }
  auto axis = [](int lo, int hi, int size, float* near_edge, float* far_edge) {
    const float span = (float)(hi - lo);
    const float mid = (float)(int)((float)lo + span * 0.5f);
    const float near = mid - span * 0.25f;
    // The far edge is measured from the near one, so the box is not symmetric: positions 10 to 18
    // give mid 14, near 12 and far 14 + 6 / 4 = 15.5. Equal positions give a box of zero size.
    const float far = mid + ((float)hi - near) * 0.25f;
    *near_edge = clamp_to(near, size);
    *far_edge = clamp_to(far, size);
  };
  axis(lo_x, hi_x, W, x0, x1);
  axis(lo_y, hi_y, H, y0, y1);
}

void Drops::render_drop_rows(int first, int last) {
  const int W = planes.width, H = planes.height;
  const RgbaImage* scene = input[0].image;
  const RgbaImage* plate = input[1].image;
  const RgbaImage* matte = input[2].image;
  RgbaImage* out = output.image;
  for (int row = first; row <= last; ++row) {
    if (check_abort()) return;
    const RgbaPixel* a_row = scene->row(row);
    const RgbaPixel* b_row = plate->row(row);
    const RgbaPixel* m_row = matte->row(row);
    RgbaPixel* o_row = out->row(row);
    for (int col = 0; col < W; ++col) {
      const RgbaPixel& m = m_row[col];
      const RgbaPixel& b = b_row[col];
      const RgbaPixel& a = a_row[col];
      RgbaPixel& o = o_row[col];
      // Must stay the same test as is_drop: this branch divides by run sizes and reads source
      // positions that are set only where is_drop held.
      if (m.r > 640 || m.g > 640 || m.b > 640) {
        float x0, y0, x1, y1;
        drop_footprint(col, row, &x0, &y0, &x1, &y1);
        RgbaPixel s;
        sample_pyramid_area(&s, planes.pyramid, x0, y0, x1, y1, 1);
        long c[3] = {s.r, s.g, s.b};
        if (planes.aberration > 0) {
          const size_t i = (size_t)row * W + col;
          // The shift grows with the distance from the drop's centre: 10 columns to its left in a
          // run 40 wide, an aberration of 100 gives 10 * 100 / 40 = 25 pixels.
          const float dx = (planes.centre_x[i] - (float)col) * planes.aberration / (float)planes.run_width[i];
          const float dy = (planes.centre_y[i] - (float)row) * planes.aberration / (float)planes.run_height[i];
          // The box moves on from its last place, so green is shifted once and blue twice; red
          // keeps the unshifted sample.
          for (int k = 1; k <= 2; ++k) {
            x0 = clamp_to(x0 + dx, W);
            x1 = clamp_to(x1 + dx, W);
            y0 = clamp_to(y0 + dy, H);
            y1 = clamp_to(y1 + dy, H);
            sample_pyramid_area(&s, planes.pyramid, x0, y0, x1, y1, 1);
            c[k] = k == 1 ? s.g : s.b;
          }
        }
        if (planes.brightness != 1.0f)
          for (long& v : c) v = (long)((float)v * planes.brightness);
        // At the top brightness of 200 percent a sample of 32767 becomes 65534, and 32767 * 65534
        // = 2147352578 still fits a 32-bit long.
        const long mc[3] = {m.r, m.g, m.b}, bc[3] = {b.r, b.g, b.b}, ac[3] = {a.r, a.g, a.b};
        const float L = (float)(a.r + a.g + a.b) / (3.0f * 32767.0f);
        // The highlight test comes first, so the shadow band exists only while its threshold is
        // the lower one. With both at 1, the default, samples up to 32767 cannot exceed them and
        // detail_level applies.
        const float k = L > planes.highlight_threshold ? planes.highlight_level
                        : L > planes.shadow_threshold  ? planes.shadow_level
                                                       : planes.detail_level;
        uint16_t* dst[3] = {&o.r, &o.g, &o.b};
        for (int ch = 0; ch < 3; ++ch) {
          const long blended = planes.composite ? (mc[ch] * c[ch] + (32767 - mc[ch]) * bc[ch]) / 32767
                                                : mc[ch] * c[ch] / 32767;
          const float v = (float)ac[ch] * k + (float)blended;
          *dst[ch] = (uint16_t)(v < 32767.0f ? (v > 0 ? (int)v : 0) : 32767);
        }
      } else if (planes.composite) {
        // Matte values up to 640 count as no drop, so the plate is taken unmixed even where the
        // matte is slightly above zero.
        o = b;
      } else {
        o.r = o.g = o.b = 0;
      }
      o.a = (uint16_t)m.luma();
    }
  }
}

// process_frame holds the numeric values to their ranges, so raising the upper end of Brightness
// also enlarges the integer products in render_drop_rows.
static std::vector<ControlSpec> drops_controls() {
  return {
      text<&DropsInfo::global_caption>("Global", "Global", 0, 0).disabled().forward_never(),
      numeric<&DropsInfo::reflection_size>("Reflection S", 100, 0, 100, 0.01, 0, 0),
      checkbox<&DropsInfo::composite>("Composite", true, 0, 1),
      numeric<&DropsInfo::brightness>("Brightness", 100, 0, 200, 0.01, 0, 2),
      text<&DropsInfo::highlight_caption>("Hightlight", "Hightlight", 0, 0).disabled().forward_never(),
      numeric<&DropsInfo::highlight_threshold>("Highlight Th", 100, 0, 100, 0.01, 1, 0),
      numeric<&DropsInfo::highlight_level>("Highlight Le", 50, 0, 500, 0.01, 1, 1),
      text<&DropsInfo::shadow_caption>("Shadow", "Shadow", 0, 0).disabled().forward_never(),
      numeric<&DropsInfo::shadow_threshold>("Shadow Thres", 100, 0, 100, 0.01, 2, 0),
      numeric<&DropsInfo::shadow_level>("Shadow Level", 20, 0, 200, 0.01, 2, 1),
      numeric<&DropsInfo::drop_detail>("Drop Detail ", 0, 0, 200, 0.01, 2, 2),
      checkbox<&DropsInfo::chromatic>("Chromatic", false, 0, 3).on_change(run_rule<&Drops::update_aberration_enables>),
      numeric<&DropsInfo::aberration>("Aberration", 100, 0, 500, 0.01, 0, 4),
      label("Drops", 4, 0),
  };
}

ZEPHRONS_EFFECT(Drops, DropsInfo, "f8c0b65c-6e7c-4040-86fe-ba5f420733d4", 3, drops_controls, nullptr)
