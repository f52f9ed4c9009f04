/*
 * Renders streaks of a cloud field on a plane in perspective, over a sky colour or the input
 * picture. The update rules grey out controls that have no effect at the moment, and
 * apply_demo_preset writes a table row into the controls. For a frame, process_frame first
 * converts control values to member fields and field settings, then runs the field, then has
 * composite_aurora_rows combine cloud, light, rings and matte row by row. The rows read those
 * members and the field's image and map, so the field's end_frame comes after them. The overlay
 * reads the controls directly, not the converted members.
 */
#include "Aurora.h"

#include <algorithm>
#include <cmath>
#include <cstdint>


namespace {

// Limits v to 0..32767, where 32767 is full intensity. It has to run before a value is narrowed to
// a 16-bit channel.
inline int64_t clamp15(int64_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

}  // namespace

// ---------------------------------------------------------------- panel

void Aurora::update_scale_enables() { set_unavailable({&size_height}, box_on(match_scales)); }

// The test is negated because the colour counts only while its box is on. Match Scales works the
// other way round: its box makes process_frame ignore the height.
void Aurora::update_sky_enables() { set_unavailable({&sky_colour}, !box_on(use_sky_colour)); }

void Aurora::update_rings_enables() {
  set_unavailable({&ring_radius_control, &scale_rings, &atmospheric, &ring_density}, !box_on(paint_rings));
}

void Aurora::update_light_enables() {
  set_unavailable({&light_colour, &light, &brightness_control, &bright_radius_control, &dim_radius_control},
                  !box_on(add_light));
}

void Aurora::update_matte_enables() { set_unavailable({&invert_matte}, !box_on(use_matte)); }

// Reapplies all five rules whichever box changed. Each rule depends on one checkbox and touches
// its own controls, so their order does not matter.
void Aurora::prepare_frame() {
  update_scale_enables();
  update_sky_enables();
  update_rings_enables();
  update_light_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- presets

namespace {

struct Point {
  double x, y;
};

// Values are in control units (percentages, diameters, 0..32767 colours) because they go to the
// controls unconverted; process_frame does the scaling. The rows of kPresets are filled by
// position, so the member order here is also the column order there.
struct Preset {
  double width, height, coverage, seething, density, start, end;
  PresetColour start_colour, end_colour;
  Point light;
  double bright_radius, dim_radius, ring_radius;
  PresetColour light_colour, sky_colour;
  double brightness;
  bool rings;
  double scale_rings, ring_density;
  Point top_left, bottom_left, top_right, bottom_right;
  double fade_end, fade_start;
};

// Row order follows the entries of the Demos list, entry 1 being row 0. Another row also needs a
// list entry and a higher upper bound in apply_demo_preset.
const Preset kPresets[] = {
    {0.029, 0.317, 100, 5.21, 100, 60, 40, {32767, 0, 0}, {0, 0, 0}, {0.2, 0.2}, 0.1, 1.62, 1.02, {32767, 30000, 300},
     {0, 0, 0}, 500, true, 115, 100, {0.64, 1}, {0, 0}, {1.35, 1}, {1, 0}, 0, 3.85},
    {0.01, 0.05, 100, 5.21, 100, 74, 12, {32767, 0, 32767}, {0, 32767, 0}, {0.69, 0.29}, 0.08, 1.27, 0.28,
     {32767, 32767, 32767}, {0, 0, 0}, 200, false, 150, 150, {-0.47, 0.75}, {0, 0}, {1.21, 1.09}, {1, 0}, 44, 45},
    {0.02, 0.15, 100, 6, 130, 70, 22, {32640, 1536, 1536}, {4864, 32640, 6144}, {0.61, 0.18}, 0.35, 1.11, 0.98,
     {32640, 32640, 1536}, {0, 0, 0}, 50, true, 300, 200, {-0.25, 0.82}, {0, 0}, {1.07, 0.69}, {1, 0}, 1, 9.44},
    {0.043, 0.312, 100, 2, 100, 70, 22, {5504, 30720, 25600}, {16384, 2560, 25600}, {0.54, 0.26}, 0.1, 1.22, 0.46,
     {32640, 32640, 32640}, {0, 0, 0}, 200, true, 200, 90, {0, 1}, {0, 0}, {1.5, 1}, {1, 0}, 44, 45},
};

}  // namespace

// Writes the chosen row to the controls at `time`. Seed, blend and the matte boxes keep their
// values.
void Aurora::apply_demo_preset(double time) {
  int entry = 1;
  demos.get_at(-1.0, &entry);
  // The entry becomes an array index, so anything outside 1..4 selects the first preset; entry 3
  // reads kPresets[2].
  if (entry < 2 || entry > 4) entry = 1;
  const Preset& p = kPresets[entry - 1];
  // Switched off because the rows carry separate widths and heights. With it on, the first row's
  // 0.317 height would be ignored and both directions would use the scale from 0.029.
  match_scales.set(time, 0);
  size_width.set(time, p.width);
  size_height.set(time, p.height);
  coverage.set(time, p.coverage);
  seething.set(time, p.seething);
  density.set(time, p.density);
  start_position.set(time, p.start);
  end_position.set(time, p.end);
  set_rgb(start_colour, time, p.start_colour);
  set_rgb(end_colour, time, p.end_colour);
  add_light.set(time, 1);
  light.set(time, p.light.x, p.light.y);
  bright_radius_control.set(time, p.bright_radius);
  dim_radius_control.set(time, p.dim_radius);
  ring_radius_control.set(time, p.ring_radius);
  set_rgb(light_colour, time, p.light_colour);
  set_rgb(sky_colour, time, p.sky_colour);
  use_sky_colour.set(time, 1);
  brightness_control.set(time, p.brightness);
  high_resolution.set(time, 0);
  paint_rings.set(time, p.rings);
  scale_rings.set(time, p.scale_rings);
  ring_density.set(time, p.ring_density);
  atmospheric.set(time, 1);
  left_right.set(time, 50);
  forward_back.set(time, 50);
  top_left.set(time, p.top_left.x, p.top_left.y);
  bottom_left.set(time, p.bottom_left.x, p.bottom_left.y);
  top_right.set(time, p.top_right.x, p.top_right.y);
  bottom_right.set(time, p.bottom_right.x, p.bottom_right.y);
  fade_end.set(time, p.fade_end);
  fade_start.set(time, p.fade_start);
}

// ---------------------------------------------------------------- frame

void Aurora::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  CloudField& f = field;
  aspect_x = (float)out->pixel_aspect;
  aspect_y = (float)out->aspect_y;
  if (check_abort(this)) return;

  // Sizes below the control minimum render as the minimum.
  const double w = std::max(size_width.value, 0.01), h = std::max(size_height.value, 0.01);
  // The scale is the reciprocal of the size: 0.1 gives 1, 0.02 gives 5. The floor of 0.01 keeps it
  // at 10 or less and prevents a division by zero.
  f.x_scale = (float)(0.1 / w);
  f.y_scale = match_scales.value ? f.x_scale : (float)(0.1 / h);
  f.cloudiness = (float)(coverage.value * 0.01);
  f.drift_speed = (float)(seething.value * 0.001);
  f.detail = 0.5f;
  f.density_gain = (float)(density.value * 0.01);
  read_rgb(start_colour, f.core_colour);
  read_rgb(end_colour, f.edge_colour);
  f.core_start = (float)(start_position.value * 0.01);
  f.edge_end = (float)(end_position.value * 0.01);
  f.rotation = 0;
  f.full_resolution = high_resolution.value ? 1 : 0;
  f.time = time;

  light_x = (float)light.x;
  light_y = (float)light.y;
  read_rgb(light_colour, light_rgb);
  read_rgb(sky_colour, sky_rgb);
  brightness = (float)(brightness_control.value * 0.01);
  // These controls hold diameters as a fraction of the frame width. Halved they are radii, which
  // the row worker multiplies by W: 0.62 at width 1000 becomes 310 pixels.
  bright_radius = (float)(bright_radius_control.value * 0.5);
  dim_radius = (float)(dim_radius_control.value * 0.5);
  ring_radius = (float)(ring_radius_control.value * 0.5);
  rings_on = paint_rings.value;
  sky_on = use_sky_colour.value;
  atmospheric_on = atmospheric.value;
  matte_on = use_matte.value;
  matte_inverted = invert_matte.value;
  light_on = add_light.value;
  ring_scale = (float)(scale_rings.value * 0.01);
  ring_strength = (float)(ring_density.value * 0.01);
  // A blend outside 0..100 % renders as its nearer end.
  blend = std::min(std::max((float)(blend_control.value * 0.01), 0.0f), 1.0f);

  // Two 16-bit channels per int for mix_colour: red low and green high, then blue low and full
  // alpha high.
  const int sky_rg = sky_rgb[0] | (sky_rgb[1] << 16), sky_ba = sky_rgb[2] | (32767 << 16);
  // The exact comparison works because the clamp above yields exactly 1 for 100 % and beyond. The
  // aurora would be invisible then, so the field is not run at all.
  if (blend == 1.0f) {
    if (sky_on)
      out->fill(sky_rgb[0], sky_rgb[1], sky_rgb[2], 32767);
    else
      out->copy_rgb_from(in);
    out->copy_alpha_from(in);
    return;
  }
  f.offset_x = (float)(left_right.value * 0.01);
  f.offset_y = (float)(forward_back.value * 0.01);
  f.set_fade_band(out->scale_720, fade_start.value, fade_end.value);
  float corners[4][2];
  // The corners come from the same plane_controls() that the overlay uses, so picture and handles
  // describe one plane.
  plane_corners(plane_controls(), corners);
  if (!f.run(out, corners, seed.value, false, "Aurora")) {
    pass_input_through(input[0], out, "");  // the field said why
    return;
  }
  run_rows(this, &Aurora::composite_aurora_rows, out->height);
  // Not before the rows are done, since they read field.cloud_image().
  f.end_frame();
  if (blend > 0) {
    if (sky_on)
      out->mix_colour(blend, sky_rg, sky_ba);
    else
      out->mix(blend, in);
  }
  // Comes last because the row worker writes an alpha of its own.
  out->copy_alpha_from(in);
}

// Per pixel the order is light into the cloud colour, cloud over background, rings, then matte.
// Each call writes its own output rows, both ends included.
void Aurora::composite_aurora_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const RgbaImage* cloud = field.cloud_image();
  const int W = out->width, H = out->height;
  // Brightness in 15-bit fixed point: 200 % gives 65534, so it may exceed full intensity.
  const int64_t l0 = sky_light::saturate(brightness * 32767.0f);
  const float r = aspect_x / aspect_y;
  float radii[6];
  sky_light::ring_radii(r * ring_radius * (float)W, ring_scale, radii);
  double lp[1][2];
  const double light_src[1][2] = {{light_x, light_y}};
  // The light goes through the same map as the pixels below, so distances are measured on the
  // plane and circles follow its perspective.
  field.map.map_points(light_src, lp, 1);
  const double lx = lp[0][0], ly = lp[0][1];
  const float dim_px = (float)W * dim_radius, bright_px = (float)W * bright_radius;
  const float ax2 = aspect_x * aspect_x, ay2 = aspect_y * aspect_y;
  const float du = 1.0f / (float)W;
  for (int y = first; y <= last; ++y) {
    if (check_abort(this)) return;
    const RgbaPixel* src = in->row(y);
    const RgbaPixel* cl = cloud->row(y);
    RgbaPixel* dst = out->row(y);
    const float v = (float)y / (float)H;
    float u = 0;
    for (int x = 0; x < W; ++x, u += du) {
      const RgbaPixel c = cl[x];
      // The two weights add up to 32768, so with no cloud (ca = 0) the shift by 15 returns the
      // background exactly.
      const int64_t ca = c.a, inv = 32768 - ca;
      int64_t bg[4];
      if (sky_on) {
        bg[0] = sky_rgb[0], bg[1] = sky_rgb[1], bg[2] = sky_rgb[2], bg[3] = 32767;
      } else {
        bg[0] = src[x].r, bg[1] = src[x].g, bg[2] = src[x].b, bg[3] = src[x].a;
      }
      const double uv[1][2] = {{u, v}};
      double pp[1][2];
      field.map.map_points(uv, pp, 1);
      const float dx = (float)std::trunc((pp[0][0] - lx) * W);
      const float dy = (float)std::trunc((pp[0][1] - ly) * H);
      // Pixel distance corrected for aspect; with both aspects 1 it is the plain Euclidean
      // distance. The light and the rings share it, so both centre on the light position.
      const float dist = std::sqrt(dx * dx / ay2 + dy * dy / ax2);
      int64_t px[3] = {c.r, c.g, c.b};
      // The light is added before the cloud colour is weighted by ca, so where there is no cloud
      // it leaves no trace.
      if (light_on) sky_light::add_light(px, l0, sky_light::radial_falloff(dist / r, dim_px, bright_px), inv, light_rgb);
      // Example: colour 16384 at ca 16384 over a background of 32767 gives (16384 * 16384 + 32767
      // * 16384) >> 15 = 24575.
      for (int i = 0; i < 3; ++i) px[i] = clamp15((px[i] * ca + bg[i] * inv) >> 15);
      int64_t alpha = clamp15(ca + ((bg[3] * inv) >> 15));
      if (rings_on) {
        sky_light::paint_rings(px, dist, radii, ring_strength, atmospheric_on != 0);
        // With rings, alpha becomes the luma of the finished colour. The weights 5, 8 and 3 sum to
        // 16, hence the shift by 4, and white stays at 32767.
        alpha = (5 * px[0] + 8 * px[1] + 3 * px[2]) >> 4;
      }
      if (matte_on && matte) {
        // The returned weight also scales alpha: 16384 turns an alpha of 20000 into 10000.
        const int64_t wl = sky_light::matte_mix(px, bg, matte->at(x, y), matte_inverted != 0);
        alpha = clamp15((alpha * wl) >> 15);
      }
      dst[x] = RgbaPixel{(uint16_t)px[0], (uint16_t)px[1], (uint16_t)px[2], (uint16_t)alpha};
    }
  }
}

// ---------------------------------------------------------------- overlay

PlaneControls Aurora::plane_controls() {
  // Filled by position: the corners go round the plane, bottom right before top right. They share
  // a type, so a swap would compile unnoticed and twist the plane in the render, the overlay and
  // the handle binding alike.
  return {&top_left, &bottom_left, &bottom_right, &top_right, &size_width, &size_height,
          &light, &bright_radius_control, &dim_radius_control, &ring_radius_control};
}

// The circles take the undivided control values, diameters, unlike the halved members used for
// rendering. The ring circle depends on Paint Rings alone and shows even without the light.
void Aurora::draw() {
  draw_plane_and_size(this, handles, plane_controls(), match_scales.value);
  const float lx = (float)light.x, ly = (float)light.y;
  if (add_light.value) {
    draw_crosshair_at(this, handles.light, light);
    draw_light_circle(this, handles.inner, lx, ly, bright_radius_control.value, true, false);
    draw_light_circle(this, handles.dim, lx, ly, dim_radius_control.value, true, true);
  }
  if (paint_rings.value) draw_light_circle(this, handles.rings, lx, ly, ring_radius_control.value, true, false);
}

// Passes the event to each handle in turn without stopping at the first. The two conditions must
// match those in draw(), or a handle that is not drawn could be grabbed.
void Aurora::mouse(int action, float x, float y) {
  handles.size.mouse(action, x, y);
  handles.top_left.mouse(action, x, y);
  handles.top_right.mouse(action, x, y);
  handles.bottom_left.mouse(action, x, y);
  handles.bottom_right.mouse(action, x, y);
  if (add_light.value) {
    handles.light.mouse(action, x, y);
    handles.inner.mouse(action, x, y);
    handles.dim.mouse(action, x, y);
  }
  if (paint_rings.value) handles.rings.mouse(action, x, y);
}
