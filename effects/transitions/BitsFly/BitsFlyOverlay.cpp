// BitsFly's overlay: every tile's outline over its pixels (the only picture
// of the tiles in wireframe quality), a depth gauge beside the frame with
// each tile's depth profile, and the light, repulsion, attraction and wind
// handles with the spread wedge.
#include <algorithm>
#include <cmath>

#include "BitsFly.h"

void BitsFlyOverlayQ7::apply(int action, float x, float y) {
  // A pointer behind the source would open the wedge past the control's
  // 180 degrees.
  if (wrapper) spread = (float)clamp_to_range(*wrapper, spread);
  // The base class runs last, so it finds the spread already limited. Without a wrapper there is
  // no range to apply and the spread passes unchanged.
  EmitterOverlay::apply(action, x, y);
}

void BitsFly::bind_overlay() {
  // The handles bound here receive the same grabbed pointer, so they share one record of what is
  // being dragged. They also keep to controls that are members of this object.
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  light_handle.bind(ov, grabbed, &light);
  light_handle.diagonals = 1;
  repulsion_handle.bind(ov, grabbed, &repulsion);
  attraction_handle.bind(ov, grabbed, &attraction);
  // The two wind ends are bound as one segment together with the line between them, which is why
  // mouse passes all three to segment_mouse.
  bind_segment(ov, grabbed, wind_source_handle, wind_target_handle, wind_line, &wind_source, &wind_target, 0, 65535,
               65535);
  spread_handle.bind(ov, grabbed, &wind_spread);
  paint_handle(light_handle, 65535, 65535, 0);
  paint_handle(repulsion_handle, 65535, 0, 0);
  paint_handle(attraction_handle, 0, 65535, 0);
  paint_handle(spread_handle, 65535, 65535, 0);
}

namespace {

// The centre line of the gauge, at a negative y and so outside the frame, which starts at 0.
constexpr float kGaugeY = -40.0f;
// Gauge length per unit of depth and per pixel of width. At a width of 720 a depth of -192 lands
// at 0.00025 * 720 * 192 = 34.56.
constexpr float kGaugeStep = 0.00025f;

}  // namespace

void BitsFly::draw_tile_wireframe(BitsTile& t, float scale_x, float scale_y) {
  const BitsFrame& f = frame;
  float mx, mn;
  // Projects the tile afresh, because wireframe quality skips render_tiles. This can change the
  // tile's depth, visibility and sort key, so the caller must hold tiles_lock.
  project_tile(t, &mx, &mn);
  // Tested after the projection, which is where pop-off decides the visibility.
  if (!t.visible) return;
  // Wholly outside the frame, or no numbers: tested before any conversion.
  float x0, x1, y0, y1;
  if (!bits_corner_box(t, &x0, &x1, &y0, &y1)) return;
  int a, b;
  // Only the yes or no matters here; the clipped spans are discarded.
  if (!bits_clip_span(x0, x1, 0, f.W - 1, &a, &b) || !bits_clip_span(y0, y1, 0, f.H - 1, &a, &b)) return;
  set_colour(65535, 39321, 65535, 65535);
  for (int k = 0; k < 4; ++k) {
    const BitsPoint& a = t.corner[k];
    // The mask wraps corner 3 back to corner 0 and closes the outline.
    const BitsPoint& b = t.corner[(k + 1) & 3];
    draw_line(a.x * scale_x, a.y * scale_y, b.x * scale_x, b.y * scale_y);
  }
  // The depth profile on the gauge: x as the gauge shows the panel's
  // depths, the frame's height spread over the gauge's.
  const float Wo = (float)width, Ho = (float)height;
  // Half the height of the gauge. A 720 by 576 frame gives 720 * 576 * 0.00025 / 2 = 51.84.
  const float h = Wo * Ho * kGaugeStep * 0.5f;
  // Tile depths are already scaled by W / 720, so that factor is taken out again to line them up
  // with the bars in draw. For a width of 1440, panel depth -192 is -384 in the tile, and both
  // come out at 69.12.
  const float per_depth = -kGaugeStep * Wo * (f.W > 0 ? 720.0f / (float)f.W : 1.0f);
  const float per_row = f.H > 0 ? 2.0f * h / (float)f.H : 0.0f;
  float gx[4], gy[4];
  for (int k = 0; k < 4; ++k) {
    gx[k] = t.corner[k].z * per_depth;
    gy[k] = kGaugeY - h + t.corner[k].y * per_row;
  }
  set_colour(65535, 26214, 39321, 65535);
  for (int k = 0; k < 4; ++k) draw_line(gx[k], gy[k], gx[(k + 1) & 3], gy[(k + 1) & 3]);
}

void BitsFly::draw() {
  overlay_draw_hook();
  {
    // process_frame holds the same lock for the whole frame, so the overlay cannot meet an array
    // that is being grown or sorted. It is released before the handles are drawn.
    std::lock_guard<std::mutex> hold(tiles_lock);
    if (tiles) {
      const int n = frame.tile_count();
      BitsTile* all = tiles.get();
      for (int k = 0; k < n; ++k) draw_tile_wireframe(all[k], 1, 1);

      const float W = (float)width, H = (float)height;
      const float h = W * H * kGaugeStep * 0.5f;
      const float top = kGaugeY - h, bottom = h + kGaugeY;
      auto bar = [&](float x) { draw_line(x, top, x, bottom); };
      set_colour(65535, 65535, 65535, 65535);
      draw_line(0, kGaugeY, W, kGaugeY);
      draw_line(W, -20, W, -60);
      set_colour(0, 65535, 65535, 65535);
      // Background and light depths are fractions of the width and need a second factor W; the
      // foreground and maximum depths below are in panel units and do not.
      bar(-kGaugeStep * W * (W * (float)background_z.value));
      set_colour(65535, 65535, 65535, 65535);
      // A small camera outline whose lens ends at x = 0, the gauge's zero depth.
      const float body[4][2] = {{-60, -30}, {-20, -30}, {-20, -60}, {-60, -60}};
      const float lens[4][2] = {{-30, -35}, {0, -35}, {0, -45}, {-30, -45}};
      for (int k = 0; k < 4; ++k) {
        draw_line(body[k][0], body[k][1], body[(k + 1) & 3][0], body[(k + 1) & 3][1]);
        draw_line(lens[k][0], lens[k][1], lens[(k + 1) & 3][0], lens[(k + 1) & 3][1]);
      }
      draw_ellipse(-50, -20, 20, 20, 0, false, 10, 0, 360);
      draw_ellipse(-30, -20, 20, 20, 0, false, 10, 0, 360);
      set_colour(65535, 65535, 0, 65535);
      // A positive light depth gives a negative x, on the camera's side: 0.2 at a width of 720
      // gives -25.92.
      const float xl = -kGaugeStep * W * (W * (float)light_z.value);
      draw_ellipse(xl, kGaugeY, 8, 8, 0, false, 10, 0, 360);
      draw_line(xl, kGaugeY, W, top);
      draw_line(xl, kGaugeY, W, bottom);
      set_colour(65535, 0, 65535, 65535);
      bar(-kGaugeStep * W * (float)foreground_z.value);
      set_colour(65535, 65535, 65535, 65535);
      bar(-kGaugeStep * W * (float)maximum_z.value);
    }
  }

  // Wind of zero speed has no effect to show, so its line and handles are left out as well.
  const bool wind_shown = use_wind.value && wind_speed.value != 0;
  if (wind_line.shown && wind_shown) draw_line_on(this, wind_line, wind_source, wind_target);
  if (use_repulsion.value) {
    // Handles are placed from the control values at every draw, so they follow values changed
    // elsewhere.
    place_crosshair(repulsion_handle, repulsion);
    draw_crosshair(&repulsion_handle);
  }
  if (use_attraction.value) {
    place_crosshair(attraction_handle, attraction);
    draw_crosshair(&attraction_handle);
  }
  if (use_light.value) {
    place_crosshair(light_handle, light);
    draw_crosshair(&light_handle);
  }
  // Copied before the early return, so the spread handle holds current values even while the wedge
  // is hidden.
  spread_handle.source_x = (float)wind_source.x;
  spread_handle.source_y = (float)wind_source.y;
  spread_handle.target_x = (float)wind_target.x;
  spread_handle.target_y = (float)wind_target.y;
  spread_handle.spread = (float)wind_spread.value;
  if (!wind_source_handle.shown || !wind_shown) {
    hide_wedge_ends(spread_handle);
    return;
  }
  place_crosshair(wind_source_handle, wind_source);
  place_crosshair(wind_target_handle, wind_target);
  use_handle_colour(this, wind_source_handle);
  const float W = (float)width, H = (float)height;
  // The controls hold fractions of the frame; the wedge is drawn in pixels.
  draw_wedge_ends(this, spread_handle, (float)wind_source.x * W, (float)wind_source.y * H, (float)wind_target.x * W,
                  (float)wind_target.y * H, (float)wind_spread.value, spread_handle.active_handle);
  draw_crosshairs_on(this, wind_source_handle, wind_target_handle, wind_source, wind_target);
}

// A handle gets pointer events only while its switch is on. All of them share the grabbed state
// set up in bind_overlay.
void BitsFly::mouse(int action, float x, float y) {
  if (use_light.value) light_handle.mouse(action, x, y);
  if (use_repulsion.value) repulsion_handle.mouse(action, x, y);
  if (use_attraction.value) attraction_handle.mouse(action, x, y);
  if (use_wind.value) {
    segment_mouse(wind_source_handle, wind_target_handle, wind_line, action, x, y);
    spread_handle.mouse(action, x, y);
  }
}
