#include "CrashZoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Sub-steps per pixel and their shift, by Sample choice.
struct SampleSteps {
  int steps, shift;
};
const SampleSteps SAMPLE_STEPS[4] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}};

}  // namespace

void CrashZoom::process_frame() {
  // Saved nodes may hold any finite value: the lines are bounded by the ranges.
  keep_in_range(centre);
  keep_in_range(clear_radius);
  keep_in_range(speed);
  if (check_abort()) return;
  const RgbaImage* out = output.image;
  w_ = out->width;
  h_ = out->height;
  pixel_aspect_ = (float)out->pixel_aspect;
  aspect_y_ = (float)out->aspect_y;
  clear_ = (float)(w_ * clear_radius.value * 0.5);
  cx_ = (float)(w_ * centre.x);
  cy_ = (float)(h_ * centre.y);
  amount_ = (float)(speed.value * 0.01);
  int choice = sample.value;
  if (choice < 1) choice = 1;
  if (choice > 4) choice = 4;
  steps_ = SAMPLE_STEPS[choice - 1].steps;
  shift_ = SAMPLE_STEPS[choice - 1].shift;
  run_rows(this, &CrashZoom::zoom_rows, h_);
  if (!alpha_flag) output.image->copy_alpha_from(input[0].image);
}

void CrashZoom::zoom_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    for (int x = 0; x < w_; ++x) zoom_pixel(x, y);
  }
}

void CrashZoom::zoom_pixel(int column, int row) {
  const double dx = (column - cx_) / aspect_y_;
  const float dy = (row - cy_) / pixel_aspect_;
  const double d = std::sqrt(dx * dx + (double)dy * dy);
  const int c = steps_;
  const int h0 = column * c, g0 = row * c;
  int h1 = h0, g1 = g0;
  if (d > 0.0001) {
    double e = d - clear_;
    if (e < 0.0001) e = 0;
    const double k = (double)(float)(1.0 / d) * (-(double)amount_ * e);
    const double tx = std::ceil(c * dx * k), ty = std::ceil(c * dy * k);
    h1 = h0 + (int)(tx / pixel_aspect_);
    g1 = g0 + (int)(ty / aspect_y_);
  }

  const int mx = h1 - h0, my = g1 - g0;
  const bool x_major = std::abs(mx) >= std::abs(my);
  const int n = x_major ? std::abs(mx) : std::abs(my);
  const int inc = 2 * (x_major ? std::abs(my) : std::abs(mx));
  const int sx = mx < 0 ? -1 : 1, sy = my < 0 ? -1 : 1;
  int error = -n;
  int h = h0, g = g0;
  const RgbaImage* src = input[0].image;
  const int xmax = src->width - 1, ymax = src->height - 1;
  // The line starts on the frame and, being straight, leaves it at most
  // once on each axis. Past the edge the clamped coordinate stays put, so
  // runs of taps that read one edge pixel are added at once: a line that
  // runs far off the frame costs what its part on the frame costs, with
  // the same sums.
  const int64_t h_lo = 0, h_hi = ((int64_t)xmax + 1) << shift_, g_lo = 0, g_hi = ((int64_t)ymax + 1) << shift_;
  auto gone = [](int64_t v, int step, int64_t lo, int64_t hi) { return step > 0 ? v >= hi : v < lo; };
  // 64-bit sums: long lines on a fine grid take more than 2^17 samples.
  uint64_t r = 0, gr = 0, b = 0, a = 0;
  for (int i = 0; i <= n;) {
    int px = h >> shift_, py = g >> shift_;
    px = px < 0 ? 0 : px > xmax ? xmax : px;
    py = py < 0 ? 0 : py > ymax ? ymax : py;
    const RgbaPixel& p = src->at(px, py);
    const bool major_gone = x_major ? gone(h, sx, h_lo, h_hi) : gone(g, sy, g_lo, g_hi);
    if (major_gone) {
      // Only a step of the minor coordinate can change the pixel: it comes
      // after t taps, t the first with error + t inc > 0 (never when the
      // minor coordinate has left the frame too, or does not move).
      const bool minor_gone = x_major ? gone(g, sy, g_lo, g_hi) : gone(h, sx, h_lo, h_hi);
      const int64_t left = (int64_t)n - i + 1;
      const int64_t t = minor_gone || inc == 0 ? left : std::min<int64_t>(left, (int64_t)(-error) / inc + 1);
      r += (uint64_t)t * p.r;
      gr += (uint64_t)t * p.g;
      b += (uint64_t)t * p.b;
      a += (uint64_t)t * p.a;
      if (t == left) break;
      error += (int)t * inc - 2 * n;
      if (x_major) {
        g += sy;
        h += (int)t * sx;
      } else {
        h += sx;
        g += (int)t * sy;
      }
      i += (int)t;
      continue;
    }
    r += p.r;
    gr += p.g;
    b += p.b;
    a += p.a;
    error += inc;
    if (error > 0) {
      error -= 2 * n;
      if (x_major)
        g += sy;
      else
        h += sx;
    }
    if (x_major)
      h += sx;
    else
      g += sy;
    ++i;
  }
  const uint64_t count = (uint64_t)n + 1;
  RgbaPixel& o = output.image->at(column, row);
  o.r = (uint16_t)(r / count);
  o.g = (uint16_t)(gr / count);
  o.b = (uint16_t)(b / count);
  o.a = alpha_flag ? (uint16_t)(a / count) : 0;
}

void CrashZoom::draw() {
  overlay_draw_hook();
  if (centre_handle.shown) {
    centre_handle.x = (float)centre.x;
    centre_handle.y = (float)centre.y;
    draw_crosshair(&centre_handle);
  }
  if (radius_handle.shown) {
    radius_handle.x = (float)centre.x;
    radius_handle.y = (float)centre.y;
    radius_handle.angle = 0;
    radius_handle.size_x = (float)clear_radius.value;
    radius_handle.size_y = (float)(clear_radius.value * (aspect_num / aspect_den));
    radius_handle.circle = 1;
    radius_handle.dashed = 0;
    draw_circle(&radius_handle);
  }
  overlay_draw_hook();
}

void CrashZoom::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  radius_handle.mouse(action, x, y);
}

static std::vector<ControlSpec> crashzoom_controls() {
  return {
      position<&CrashZoomInfo::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -2.5, 3.5, 0.001, 0, 0),
      numeric<&CrashZoomInfo::clear_radius>("Clear Radius", 0.4, 0, 10, 0.001, 0, 2),
      numeric<&CrashZoomInfo::speed>("Speed", 10, -200, 200, 0.01, 0, 3),
      option<&CrashZoomInfo::sample>("Sample: %s", "1 Sample,4 Samples,16 Samples,64 Samples", 0, 0, 5),
      label("CrashZoom", 4, 0),
  };
}

static void crashzoom_bind(NodeQ7*, PluginQ7* effect) {
  CrashZoom* e = static_cast<CrashZoom*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->radius_handle.bind(e, &e->handle_grabbed, &e->clear_radius, &e->clear_radius);
  const int yellow[4] = {65535, 65535, 0, 65535};
  for (int i = 0; i < 4; ++i) e->radius_handle.colour[i] = yellow[i];
}

ZEPHRONS_EFFECT(CrashZoom, CrashZoomInfo, "2070a2a1-9594-4995-98a2-4914cf0da80b", 1, crashzoom_controls,
                crashzoom_bind)
