/*
 * Builds the heights of a sine ripple and runs the on-screen handle that edits it. For a frame,
 * prepare() fills either two one-dimensional tables or one full plane from `wave`; height_row()
 * then only reads them, so row workers can share them, and release() drops them. The handle goes
 * round in a loop: draw() turns the six control values into points, mouse() turns a dragged point
 * back into a value, and apply() stores that value in the control, where the next draw() picks it
 * up.
 */
#include "ripple_waves.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/row_split.h"

// Both sizes must be at least 2, because positions divide by size - 1. Each table carries a factor
// of 0.5, so heights of 0.2 and 0.2 peak at 0.1 in each table and at 0.01 in their product. The
// caller frees both tables.
bool make_wave_tables(const RippleWave& w, int width, int height, float** x_table, float** y_table) {
  *x_table = (float*)std::malloc((size_t)width * sizeof(float));
  *y_table = (float*)std::malloc((size_t)height * sizeof(float));
  // One of the two may have been allocated; std::free accepts null, so both go without a test.
  if (!*x_table || !*y_table) {
    std::free(*x_table);
    std::free(*y_table);
    *x_table = *y_table = nullptr;
    return false;
  }
  for (int x = 0; x < width; ++x) {
    const float u = (float)x / (float)(width - 1);
    (*x_table)[x] = (float)(std::sin((u * w.fx + w.px) * kRippleTwoPi) * w.hx * 0.5);
  }
  for (int y = 0; y < height; ++y) {
    const float v = (float)y / (float)(height - 1);
    (*y_table)[y] = (float)(std::sin((v * w.fy + w.py) * kRippleTwoPi) * w.hy * 0.5);
  }
  return true;
}

float* make_wave_plane(const RippleWave& w, int width, int height, const ProjectiveMap& water_to_frame,
                       const ProjectiveMap& frame_to_water) {
  float* plane = (float*)std::malloc((size_t)width * (size_t)height * sizeof(float));
  if (!plane) return nullptr;
  const double centre_in[1][2] = {{0.5, 0.5}};
  double c[1][2];
  water_to_frame.map_points(centre_in, c, 1);
  // Every cell on its own: rows split over the processors, all done before
  // anything reads the plane.
  run_rows_fn(height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const float v = (float)y / (float)(height - 1);
      float* row = plane + (size_t)y * width;
      for (int x = 0; x < width; ++x) {
        const double uv[1][2] = {{(float)x / (float)(width - 1), v}};
        double p[1][2];
        frame_to_water.map_points(uv, p, 1);
        const double X = p[0][0], Y = p[0][1];
        // With a radius of 1, a point 0.25 from the centre keeps 0.75 of the wave. With a radius
        // of 1.5 it would get 1.25, which the clamp holds at full height.
        double fade = w.fade_radius - std::sqrt((c[0][0] - X) * (c[0][0] - X) + (c[0][1] - Y) * (c[0][1] - Y));
        fade = std::min(std::max(fade, 0.0), 1.0);
        // The 0.25 is the two tables' factors of 0.5 multiplied together, so both kinds of wave
        // peak alike for the same heights.
        row[x] = (float)(std::sin((X * w.fx + w.px) * kRippleTwoPi) * std::sin((Y * w.fy + w.py) * kRippleTwoPi) *
                         w.hy * fade * w.hx * 0.25);
      }
    }
  });
  return plane;
}

// ---------------------------------------------------------------- heights

bool RippleWaveTables::prepare(const WaterSurface& surface) {
  // Drops buffers of an earlier frame first, so that preparing twice does not leak.
  release();
  width = surface.width;
  height = surface.height;
  if (on_plane) {
    plane = make_wave_plane(wave, width, height, *surface.water_to_frame, *surface.frame_to_water);
    return plane != nullptr;
  }
  return make_wave_tables(wave, width, height, &x_table, &y_table);
}

void RippleWaveTables::height_row(int y, float* row, const WaterSurface&) const {
  y = std::min(std::max(y, 0), height - 1);
  if (on_plane) {
    const float* p = plane + (size_t)y * width;
    for (int x = 0; x < width; ++x) row[x] = 0.5f + p[x];
  } else {
    const float yt = y_table[y];
    for (int x = 0; x < width; ++x) row[x] = x_table[x] * yt + 0.5f;
  }
}

// The pointers are nulled after freeing, so a second call, such as the destructor's, does nothing.
void RippleWaveTables::release() {
  std::free(x_table);
  std::free(y_table);
  std::free(plane);
  x_table = y_table = plane = nullptr;
}

// ---------------------------------------------------------------- handle

void RippleWaveOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* const controls[6]) {
  attach(overlay, grabbed);
  for (int i = 0; i < 6; ++i) wrapper[i] = controls[i];
}

void RippleWaveOverlayQ7::draw(OverlayQ7* o) {
  const float W = (float)o->width, H = (float)o->height;
  for (int i = 0; i < 6; ++i) value[i] = wrapper[i] ? (float)wrapper[i]->value : 0.0f;
  const double xh = value[0], yh = value[1];
  const double fx = value[2], fy = value[3];
  const double px = 1 - value[4] * 0.01, py = 1 - value[5] * 0.01;
  o->set_colour(colour[0], colour[1], colour[2], colour[3]);
  // The two profiles, every second pixel.
  float lx = 0, ly = 0;
  for (int g = 2; g < o->width; g += 2) {
    // Both heights scale both profiles, so either one at 0 flattens the two. Heights of 20 and 20
    // on a frame 1000 high swing 8 pixels each way.
    const float y = (float)(std::sin((g / (W - 1.0) * fx + px) * kRippleTwoPi) * xh * 0.01 * H * yh * 0.002);
    if (g > 2) o->draw_line(lx, ly, (float)g, y);
    lx = (float)g;
    ly = y;
  }
  // The first sample only sets the start point, so no line joins the end of the bottom profile to
  // this one.
  for (int m = 2; m < o->height; m += 2) {
    const float x = (float)(std::sin((m / (H - 1.0) * fy + py) * kRippleTwoPi) * xh * 0.01 * W * yh * 0.002);
    if (m > 2) o->draw_line(lx, ly, x, (float)m);
    lx = x;
    ly = (float)m;
  }
  const float hx = value[0] / 100, hy = value[1] / 100;
  const float ph_x = value[4] / 100, ph_y = value[5] / 100;
  // mouse() inverts these formulas, so the two must change together. A value of 100 puts a point a
  // quarter of the frame from its corner.
  const float px_[6] = {W, -W / 4 * hy, W + W / 4 * value[2] / 100, 0, W + W / 4 * ph_x, -W / 4 * ph_y};
  const float py_[6] = {-H / 4 * hx, 0, 0, -H / 4 * value[3] / 100, W / 4 * ph_x, W / 4 * ph_y};
  for (int i = 0; i < 6; ++i) {
    point_x[i] = px_[i];
    point_y[i] = py_[i];
  }
  const int rgb[3][3] = {{0xffff, 0, 0}, {0, 0xffff, 0}, {0, 0, 0xffff}};
  for (int k = 0; k < 3; ++k) {
    o->set_colour(rgb[k][0], rgb[k][1], rgb[k][2], 0xffff);
    o->draw_line(W, 0, point_x[2 * k], point_y[2 * k]);
    o->draw_line(0, 0, point_x[2 * k + 1], point_y[2 * k + 1]);
  }
  for (int i = 0; i < 6; ++i) o->draw_handle(point_x[i], point_y[i], active_handle == i + 1);
}

void RippleWaveOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  // Hovering finds the first point in reach, a press the last one.
  int hit = hit_part(x, y, point_x, point_y, 6);
  // Points can coincide: with X height and X phase both 0, points 1 and 5 sit on the bottom right
  // corner, and a press there takes 5.
  if (action == MOUSE_PRESS)
    for (int k = 5; k >= 0; --k)
      if (hit_part(x, y, point_x + k, point_y + k, 1)) {
        hit = k + 1;
        break;
      }
  run_mouse(action, x, y, hit, [&] {
    if (owner->width <= 0 || owner->height <= 0) return;
    const float W = (float)owner->width, H = (float)owner->height;
    float v = 0;
    switch (active_handle) {
      case 1:
        v = -y / (H / 4) * 100;
        break;
      case 2:
        v = -x / (W / 4) * 100;
        break;
      case 3:
        v = (x - W) / (W / 4) * 100;
        break;
      case 4:
        v = -y / (H / 4) * 100;
        break;
      case 5:
        // Phase points lie on a diagonal, so the larger of the two offsets counts: with W = 400, a
        // pointer at (430, 10) gives 30.
        v = std::max(y, x - W) / (W / 4) * 100;
        break;
      case 6:
        v = std::max(y, -x) / (W / 4) * 100;
        break;
      default:
        break;
    }
    value[active_handle - 1] = v;
  });
}

void RippleWaveOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) set_grabbed();
  // Only a drag changes a control; handle numbers start at 1, and 0 means none is held.
  if (action != MOUSE_DRAG || active_handle == 0) return;
  FloatControlQ7* w = wrapper[active_handle - 1];
  if (!w) return;
  const float v = value[active_handle - 1];
  if (w->host_control) *static_cast<CNumeric*>(w->host_control) = v;
  w->value = v;
}
