// Cumulo's overlay: the nine handles, the puffs as outlines (Wireframe) and
// the depth strip below the frame (Perspective).
#include <algorithm>

#include "Cumulo.h"
#include "sky_handles.h"

namespace {

// Both ends count as inside. A NaN fails both comparisons, so a puff with such a coordinate is
// skipped by the callers.
inline bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

}  // namespace

void Cumulo::draw_wireframe(const std::vector<PuffOutline>& puffs) {
  const float W = (float)width, H = (float)height;
  const bool persp = perspective.value;
  // With perspective the first test is wider, because projection can pull a far puff into view:
  // with the camera at 100, the vanishing point at 0.5 and z = -100 the scale is 0.5, and x = -0.8
  // lands at -0.15.
  const float lo = persp ? -2.4f : -0.2f, hi = persp ? 3.4f : 1.2f;
  const float cam = (float)camera_distance.value, vx = (float)vanish.x, vy = (float)vanish.y;
  for (const PuffOutline& p : puffs) {
    if (!within(p.x, lo, hi) || !within(p.y, lo, hi)) continue;
    // The factors multiply to 0.000625, as in puff_sprite_radius, so an outline has the radius of
    // the rendered sprite: size 20 at width 1920 gives 24 pixels.
    float cx = p.x * W, cy = p.y * H, r = (float)p.size * 0.25f * W * 0.0025f;
    if (persp) {
      // At the camera the division below would be by zero, and behind it the scale would turn
      // negative.
      if (p.z >= cam) continue;
      const float v = 100.0f / (cam - p.z);
      const float scaled = (float)p.size * v;
      // Same truncation and cap as in draw_puff, so both modes agree: size 20 with the camera at
      // 48 and z = 38 scales by 10 to 200 and is held at 160.
      const int s = scaled < 0 ? 1 : (scaled > 160 ? 160 : (int)scaled);
      const float X = v * (p.x - vx) + vx, Y = v * (p.y - vy) + vy;
      if (!within(X, -0.2f, 1.2f) || !within(Y, -0.2f, 1.2f)) continue;
      cx = X * W, cy = Y * H, r = (float)s * 0.25f * W * 0.0025f;
    }
    draw_ellipse(cx, cy, r, r, 0, false, 10, 0, 360);
  }
}

void Cumulo::draw_depth_view(const std::vector<PuffOutline>& puffs) {
  const float W = (float)width, H = (float)height;
  const float cam = (float)camera_distance.value;
  for (const PuffOutline& p : puffs) {
    if (!within(p.x, -2.4f, 3.4f) || !within(p.y, -2.4f, 3.4f) || p.z > cam) continue;
    // A fifth of the frame radius, rounded to the nearest pixel and at least 1 so that small puffs
    // stay visible: 24 pixels become 4.8 and then 5.
    const float r = std::max(1.0f, (float)(int)((float)p.size * 0.25f * W * 0.0025f * 0.2f + 0.5f));
    draw_ellipse(W - p.z * 0.001f * W, H + p.y * 80.0f, r, r, 0, false, 10, 0, 360);
  }
}

void Cumulo::draw() {
  overlay_draw_hook();
  const float W = (float)width, H = (float)height, a = overlay_aspect();
  const std::vector<PuffOutline> puffs = outline_snapshot();
  if (mode1.value == CUMULO_WIREFRAME) {
    set_colour(0, 65535, 0, 65535);
    draw_wireframe(puffs);
  }
  if (perspective.value) {
    set_colour(65535, 65535, 0, 65535);
    draw_depth_view(puffs);
    // Depth runs leftward from the right edge at the scale draw_depth_view uses, a distance of 100
    // being a tenth of the width. The 40 is the middle of the 80-pixel strip.
    const float cx = W - W * (float)camera_distance.value * 0.001f, cy = H + 40;
    draw_cross(cx, cy, false);
    draw_ellipse(cx, cy, 5, 5 * a, 0, false, 10, 0, 360);
    set_colour(30000, 65535, 65535, 65535);
    draw_dashed_line(W, H + (float)vanish.y * 80.0f, cx, cy, 10);
    set_colour(65535, 0, 0, 65535);
    vanish_handle.x = (float)vanish.x;
    vanish_handle.y = (float)vanish.y;
    draw_crosshair(&vanish_handle);
    draw_dashed_line(W * (float)vanish.x, H * (float)vanish.y, W * (float)birth.x, H * (float)birth.y, 10);
  }
  draw_crosshair_at(this, birth_handle, birth);
  if (birth_radius_handle.shown) {
    CircleOverlayQ7& c = birth_radius_handle;
    c.x = (float)birth.x;
    c.y = (float)birth.y;
    c.size_x = (float)birth_radius.value;
    c.size_y = a * (float)birth_radius.value;
    c.angle = 0;
    c.circle = 1;  // the -90 degree handle off
    c.dashed = 0;
    draw_circle(&c);
  }
  // The members are references, so the loop updates the effect's own handles even though the array
  // is const.
  struct Pair {
    bool on;
    CrosshairOverlayQ7& source;
    CrosshairOverlayQ7& target;
    LineOverlayQ7& line;
    PositionControlQ7& from;
    PositionControlQ7& to;
  };
  const Pair pairs[2] = {
      {use_wind.value && wind_speed.value > 0, wind_source_handle, wind_target_handle, wind_line, wind_source,
       wind_target},
      {(bool)use_light.value, light_source_handle, light_target_handle, light_line, light_source, light_target},
  };
  for (const Pair& p : pairs) {
    if (!p.on) continue;
    p.source.x = (float)p.from.x, p.source.y = (float)p.from.y;
    p.target.x = (float)p.to.x, p.target.y = (float)p.to.y;
    p.line.x0 = p.source.x, p.line.y0 = p.source.y;
    p.line.x1 = p.target.x, p.line.y1 = p.target.y;
    draw_line_handle(&p.line);
    set_colour(p.source.colour[0], p.source.colour[1], p.source.colour[2], p.source.colour[3]);
    draw_arrow_head(W * p.target.x, H * p.target.y, W * p.source.x, H * p.source.y);
    draw_crosshair(&p.source);
    draw_crosshair(&p.target);
  }
  overlay_draw_hook();
}

// The vanishing point and wind handles get events only while their switch is on, so a drag cannot
// alter those settings when they are not in use.
void Cumulo::mouse(int action, float x, float y) {
  birth_handle.mouse(action, x, y);
  birth_radius_handle.mouse(action, x, y);
  light_source_handle.mouse(action, x, y);
  light_target_handle.mouse(action, x, y);
  light_line.mouse(action, x, y);
  if (perspective.value) vanish_handle.mouse(action, x, y);
  if (use_wind.value) {
    wind_source_handle.mouse(action, x, y);
    wind_target_handle.mouse(action, x, y);
    wind_line.mouse(action, x, y);
  }
}
