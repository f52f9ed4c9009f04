/*
 * Renders a cloud layer on a plane given by four corner points and composites it with a sun, a
 * light and rings over the input or a sky colour. process_frame copies the controls into plain
 * members and into the CloudField, lets the field build the cloud image, then has
 * shade_cloud_layer_rows mix the output from it. The row workers read those members, so they must
 * all be set before the rows start. Presets only write controls, which process_frame reads when it
 * renders, and the overlay edits those same controls through its handles.
 */
#include "Clouds3D.h"


#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Keeps a channel in 0 to 32767: -5 becomes 0 and 40000 becomes 32767. The blends below weigh with
// 32768 so they can shift by 15, but the largest stored value is one less.
inline int64_t clamp15(int64_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

}  // namespace

// ---------------------------------------------------------------- panel

void Clouds3D::update_match_scales_enables() { set_unavailable({&size_height}, box_on(match_scales)); }

// The flag passed to set_unavailable means "greyed out", hence the negation: the colour is
// available only while the box is ticked.
void Clouds3D::update_sky_colour_enables() { set_unavailable({&sky_colour}, !box_on(use_sky_colour)); }

void Clouds3D::update_matte_enables() { set_unavailable({&invert}, !box_on(use_matte)); }

// The rings radius also bounds the sun's glow, so it stays available while either box is ticked;
// the other three controls belong to the rings alone.
void Clouds3D::update_rings_enables() {
  const bool rings = box_on(paint_rings), sun = box_on(paint_sun);
  set_unavailable({&scale_rings, &ring_density, &atmospheric}, !rings);
  set_unavailable({&rings_radius_control}, !rings && !sun);
}

// Repeats the rings radius test from update_rings_enables, because a change of either box must
// refresh it. Both methods reach the same result, so their order does not matter; change the two
// conditions together.
void Clouds3D::update_sun_enables() {
  const bool sun = box_on(paint_sun), rings = box_on(paint_rings);
  set_unavailable({&sun_colour}, !sun);
  set_unavailable({&rings_radius_control}, !sun && !rings);
}

// Covers what shapes the light, including its position and both of its radii.
void Clouds3D::update_light_enables() {
  set_unavailable({&light_colour, &light, &light_bright, &core_radius_control, &dim_radius_control},
                  !box_on(light_on));
}

// Refreshes every group from the current box states, so the panel is right even when no box has
// just been changed.
void Clouds3D::prepare_frame() {
  update_match_scales_enables();
  update_sky_colour_enables();
  update_rings_enables();
  update_light_enables();
  update_sun_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- presets

namespace {

// A position as a fraction of the frame. The Night1 light at {0.54, 0.68} falls on pixel 1036.8,
// 734.4 of a 1920 by 1080 output. Values below 0 or above 1 lie outside the frame, as many of the
// plane corners do.
struct Point {
  double x, y;
};

// One look, in the units of the panel controls, so load_preset can write the values unchanged. The
// table below fills it by position: a field that is added or moved needs the same change in every
// row.
struct Preset {
  // When true, the height is still written to its control, but rendering takes the vertical scale
  // from the width.
  bool match;
  double width, height, cloudiness, seething, density;
  // With sky false the input picture shows behind the clouds instead of sky_colour, which is still
  // written to its control.
  bool sky, sun, rings;
  // A percentage that may exceed 100: 200 becomes a light level of 2.0 in process_frame.
  double light_level;
  double core_start, edge_ends;
  PresetColour core, edge;
  Point light;
  // Full widths as a fraction of the frame width; process_frame halves them. With both aspect
  // values at 1, a core of 0.1 becomes 0.05, or 96 pixels in a 1920 wide output.
  double core_radius, dim_radius, rings_radius;
  PresetColour light_colour, sun_colour, sky_colour;
  double scale_rings, ring_density;
  bool atmospheric;
  // This order differs from the one in plane_controls(), so copy corners by name and not by
  // position.
  Point bottom_left, top_left, bottom_right, top_right;
  // The end comes before the start here, in the order set_fade_band takes them.
  double fade_end, fade_start;
  int seed;  // 0: not set
};

// In list order: Night1..4, Day1..4, Morning Layer1..2, Day Layer1..2,
// Evening Layer1..4, Storm Layer1..3.
const Preset kPresets[] = {
    // Night1
    {false, 0.066, 0.066, 100, 5.21, 146, true, true, false, 200, 53.27, 13.72, {0, 0, 0, 0}, {4096, 4096, 4096, 4096},
     {0.54, 0.68}, 0.1, 0.77, 0.33, {32640, 32640, 0, 0}, {32640, 0, 32640, 0}, {4096, 5120, 16384, 0}, 50, 50, false,
     {0.42, 0.21}, {-0.02, 0.61}, {0.95, 0.59}, {0.94, 1.05}, 10, 23.85, 0},
    // Night2
    {false, 0.395, 0.11, 100, 3, 126, true, true, true, 400, 60, 15, {1024, 1024, 2048, 0}, {6144, 6656, 9216, 0},
     {0.5, 0.72}, 0.06, 0.9, 0.3, {30720, 30720, 24576, 0}, {29696, 29696, 32640, 0}, {1536, 2560, 10240, 0}, 40, 35,
     false, {0.2, 0}, {-0.3, 0.62}, {0.8, 0}, {1.3, 0.62}, 3, 8, 0},
    // Night3
    {false, 0.524, 0.21, 100, 3, 100, true, true, true, 400, 62, 18, {2048, 2048, 3072, 0}, {9216, 9216, 12288, 0},
     {0.3, 0.78}, 0.05, 0.7, 0.25, {24576, 26624, 32640, 0}, {28672, 30720, 32640, 0}, {1024, 1536, 8192, 0}, 60, 40,
     false, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 2, 6, 0},
    // Night4
    {false, 0.046, 0.026, 65, 3, 76, true, false, false, 400, 55, 14, {512, 512, 1024, 0}, {5120, 5120, 7168, 0},
     {0.65, 0.8}, 0.1, 0.6, 0.2, {32640, 30720, 20480, 0}, {32640, 32640, 32640, 0}, {512, 1024, 6144, 0}, 50, 50,
     false, {0.3, 0}, {-0.1, 0.55}, {0.7, 0}, {1.1, 0.55}, 25, 60, 0},
    // Day1
    {true, 0.357, 0.357, 64, 3, 176, true, true, true, 121, 70, 22, {16640, 16640, 16640, 0}, {30208, 31104, 32640, 0},
     {0.59, 0.17}, 0.03, 2.16, 0.69, {32640, 32256, 31104, 0}, {32640, 31104, 22016, 0}, {23040, 29056, 32640, 0}, 50,
     50, true, {0.64, 0.05}, {-0.01, 0.67}, {0.91, 0.14}, {1.31, 0.87}, 0.87, 4.96, 0},
    // Day2
    {false, 0.596, 0.322, 100, 3, 100, true, true, true, 66, 72, 24, {19456, 19968, 20992, 0}, {31232, 31744, 32640, 0},
     {0.7, 0.45}, 0.04, 1.8, 0.55, {32640, 32640, 30720, 0}, {32640, 32000, 26624, 0}, {19968, 26624, 32640, 0}, 50,
     40, true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1, 3, 0},
    // Day3
    {false, 0.116, 0.038, 100, 3, 136, true, false, false, 0, 68, 20, {21504, 22016, 23552, 0},
     {32000, 32256, 32640, 0}, {0.5, 0.8}, 0.1, 0.8, 0.2, {32640, 32640, 32640, 0}, {32640, 32640, 30720, 0},
     {17408, 24576, 32640, 0}, 50, 50, true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 10, 30, 0},
    // Day4
    {false, 0.068, 0.038, 100, 3, 100, true, true, true, 50, 70, 22, {18432, 18944, 19968, 0}, {31744, 32000, 32640, 0},
     {0.35, 0.85}, 0.05, 1.2, 0.4, {32640, 32256, 29696, 0}, {32640, 31744, 25600, 0}, {20480, 27648, 32640, 0}, 50,
     45, true, {0.3, 0}, {-0.1, 0.58}, {0.7, 0}, {1.1, 0.58}, 10, 30, 0},
    // Morning Layer1
    {true, 0.5, 0.5, 25, 1.5, 100, true, true, true, 140, 70, 22, {22528, 18432, 17408, 0}, {32640, 28672, 24576, 0},
     {0.3, 0.4}, 0.08, 1.5, 0.5, {32640, 26624, 18432, 0}, {32640, 27648, 16384, 0}, {26624, 24576, 28672, 0}, 50, 50,
     true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1, 2.5, 665},
    // Morning Layer2
    {true, 0.557, 0.557, 40, 1, 100, false, true, false, 100, 70, 22, {20480, 17408, 16384, 0}, {32640, 29696, 26624, 0},
     {0.75, 0.45}, 0.07, 1.2, 0.45, {32640, 28672, 20480, 0}, {32640, 29696, 20480, 0}, {24576, 25600, 30720, 0}, 50,
     50, true, {0.2, 0}, {-0.3, 0.55}, {0.8, 0}, {1.3, 0.55}, 1, 2.5, 681},
    // Day Layer1
    {true, 0.258, 0.258, 100, 3, 100, true, true, false, 100, 70, 22, {17408, 17408, 18432, 0}, {30720, 31232, 32640, 0},
     {0.6, 0.5}, 0.05, 1.6, 0.5, {32640, 32640, 31744, 0}, {32640, 32000, 27648, 0}, {21504, 28160, 32640, 0}, 50, 50,
     true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1.5, 5, 0},
    // Day Layer2
    {true, 0.27, 0.27, 100, 5, 100, false, true, true, 50, 72, 24, {16384, 16896, 18432, 0}, {31232, 31744, 32640, 0},
     {0.45, 0.55}, 0.05, 1.4, 0.45, {32640, 32640, 30720, 0}, {32640, 31744, 26624, 0}, {20480, 27136, 32640, 0}, 50,
     40, true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1.5, 5, 0},
    // Evening Layer1
    {false, 0.522, 0.136, 62, 3, 100, true, true, false, 100, 66, 20, {12288, 6144, 6144, 0}, {32640, 20480, 12288, 0},
     {0.5, 0.3}, 0.08, 1.3, 0.4, {32640, 20480, 8192, 0}, {32640, 22528, 6144, 0}, {24576, 14336, 12288, 0}, 50, 50,
     true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 2, 6, 0},
    // Evening Layer2
    {true, 0.27, 0.27, 70, 3, 120, false, true, false, 200, 68, 20, {10240, 5120, 6144, 0}, {32640, 18432, 10240, 0},
     {0.4, 0.35}, 0.07, 1.2, 0.35, {32640, 18432, 6144, 0}, {32640, 20480, 4096, 0}, {20480, 10240, 12288, 0}, 50, 50,
     true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1.5, 5, 0},
    // Evening Layer3
    {true, 0.5, 0.5, 48, 3, 100, false, false, false, 222, 70, 22, {8192, 4096, 8192, 0}, {30720, 16384, 14336, 0},
     {0.55, 0.3}, 0.08, 1.5, 0.4, {32640, 16384, 8192, 0}, {32640, 24576, 8192, 0}, {16384, 8192, 14336, 0}, 50, 50,
     true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1, 2.5, 0},
    // Evening Layer4
    {true, 1.055, 1.055, 48, 3, 100, false, true, false, 222, 70, 22, {6144, 3072, 6144, 0}, {32640, 14336, 10240, 0},
     {0.5, 0.28}, 0.08, 1.4, 0.35, {32640, 14336, 4096, 0}, {32640, 18432, 2048, 0}, {14336, 6144, 12288, 0}, 50, 50,
     true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1, 4, 0},
    // Storm Layer1
    {true, 1.055, 1.055, 77, 3, 164, true, false, false, 132, 70, 22, {2048, 2048, 2048, 0}, {21120, 21120, 21120, 0},
     {0.51, 0.62}, 0.1, 0.8, 0.53, {32640, 27008, 0, 0}, {32640, 0, 0, 0}, {23296, 29312, 32640, 0}, 50, 50, true,
     {0.32, 0.23}, {0, 1}, {0.76, 0.23}, {1, 0.59}, 1.19, 5.04, 759},
    // Storm Layer2
    {true, 0.811, 0.811, 87, 3, 152, false, true, false, 172, 68, 20, {3072, 3072, 3584, 0}, {19456, 19968, 20992, 0},
     {0.6, 0.55}, 0.06, 0.9, 0.4, {30720, 28672, 20480, 0}, {32640, 30720, 26624, 0}, {14336, 16384, 18432, 0}, 50,
     50, true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1, 4, 723},
    // Storm Layer3
    {true, 0.42, 0.42, 100, 3, 83, false, false, false, 100, 66, 18, {4096, 4096, 4608, 0}, {17408, 17920, 18944, 0},
     {0.5, 0.6}, 0.1, 0.8, 0.3, {28672, 28672, 28672, 0}, {32640, 32640, 32640, 0}, {12288, 13312, 15360, 0}, 50, 50,
     true, {0.26, 0}, {-0.22, 0.6}, {0.76, 0}, {1.2, 0.6}, 1.5, 5, 686},
};

// Derived from the table, so a new row is accepted by load_preset without another edit. There are
// 19 rows now.
constexpr int kPresetCount = (int)(sizeof(kPresets) / sizeof(kPresets[0]));

}  // namespace

// Writes one preset into the controls at the given time. The list's entries count from 1 and must
// follow the order of kPresets. The light, matte and invert boxes are not written, so they keep
// the user's choice.
void Clouds3D::load_preset(ListControlQ7* list, double time) {
  int entry = 1;
  list->get_at(time, &entry);
  // Anything outside the table falls back to the first preset, which keeps the index below in
  // range: entry 19 reads kPresets[18], entry 20 reads kPresets[0].
  if (entry < 2 || entry > kPresetCount) entry = 1;
  const Preset& p = kPresets[entry - 1];
  // Common to all presets.
  rotate.set(time, 0);
  // These values do not vary between presets, but they are written anyway so that earlier edits to
  // them do not carry over into the new look.
  detail.set(time, 50);
  gloom_go.set(time, 100);
  gloom_max.set(time, 100);
  high_resolution.set(time, 0);
  left_right.set(time, 50);
  forward_back.set(time, 50);
  // Per preset.
  match_scales.set(time, p.match);
  size_width.set(time, p.width);
  size_height.set(time, p.height);
  cloudiness.set(time, p.cloudiness);
  seething.set(time, p.seething);
  density.set(time, p.density);
  core_start.set(time, p.core_start);
  edge_ends.set(time, p.edge_ends);
  set_rgb(core_colour, time, p.core);
  set_rgb(edge_colour, time, p.edge);
  light.set(time, p.light.x, p.light.y);
  light_bright.set(time, p.light_level);
  core_radius_control.set(time, p.core_radius);
  dim_radius_control.set(time, p.dim_radius);
  rings_radius_control.set(time, p.rings_radius);
  set_rgb(light_colour, time, p.light_colour);
  set_rgb(sun_colour, time, p.sun_colour);
  set_rgb(sky_colour, time, p.sky_colour);
  use_sky_colour.set(time, p.sky);
  paint_sun.set(time, p.sun);
  paint_rings.set(time, p.rings);
  scale_rings.set(time, p.scale_rings);
  ring_density.set(time, p.ring_density);
  atmospheric.set(time, p.atmospheric);
  bottom_left.set(time, p.bottom_left.x, p.bottom_left.y);
  top_left.set(time, p.top_left.x, p.top_left.y);
  bottom_right.set(time, p.bottom_right.x, p.bottom_right.y);
  top_right.set(time, p.top_right.x, p.top_right.y);
  fade_end.set(time, p.fade_end);
  fade_start.set(time, p.fade_start);
  // Most rows carry 0 and leave the user's seed alone, so the cloud pattern survives the switch.
  // Rows such as Storm Layer1, with 759, bring their own.
  if (p.seed > 0) seed.set(time, p.seed);
}

// ---------------------------------------------------------------- frame

void Clouds3D::process_frame() {
  // Reads each control once and converts it to the form the field and the row workers use, mostly
  // percentages to fractions. The workers then see plain values that stay fixed for the frame.
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  CloudField& f = field;
  aspect_x = (float)out->pixel_aspect;
  aspect_y = (float)out->aspect_y;

  // Sizes below the control minimum render as the minimum.
  const double w = std::max(size_width.value, 0.01), h = std::max(size_height.value, 0.01);
  // The scale is the inverse of the size: a width of 0.5 gives 2, and a smaller width gives a
  // larger scale. The minimum above also keeps this from dividing by zero.
  f.x_scale = (float)(1.0 / w);
  // With matching on, the height control is ignored, whatever a preset stored in it.
  f.y_scale = match_scales.value ? f.x_scale : (float)(1.0 / h);
  // Turns the angle round and converts it to radians: 90 degrees becomes 270, about 4.712.
  f.rotation = (float)((360.0 - rotate.value) * 0.017453292222222222);
  f.cloudiness = (float)(cloudiness.value * 0.01);
  // The only percentage clamped here, so the field gets a detail within 0 to 1.
  f.detail = std::min(std::max((float)(detail.value * 0.01), 0.0f), 1.0f);
  // Divided by 1000 and not by 100 like its neighbours: a seething of 3 becomes 0.003.
  f.drift_speed = (float)(seething.value * 0.001);
  f.density_gain = (float)(density.value * 0.01);
  read_rgb(core_colour, f.core_colour);
  read_rgb(edge_colour, f.edge_colour);
  f.core_start = (float)(core_start.value * 0.01);
  f.edge_end = (float)(edge_ends.value * 0.01);
  f.gloom_start = (float)(gloom_go.value * 0.01);
  f.gloom_max = (float)(gloom_max.value * 0.01);
  f.full_resolution = high_resolution.value ? 1 : 0;
  f.time = time;

  light_x = (float)light.x;
  light_y = (float)light.y;
  read_rgb(light_colour, light_rgb);
  read_rgb(sun_colour, sun_rgb);
  read_rgb(sky_colour, sky_rgb);
  light_level = (float)(light_bright.value * 0.01);
  // The controls hold full widths, and from here on the code works with radii.
  core_radius = (float)(core_radius_control.value * 0.5);
  dim_radius = (float)(dim_radius_control.value * 0.5);
  rings_radius = (float)(rings_radius_control.value * 0.5);
  sun_on = paint_sun.value;
  rings_on = paint_rings.value;
  sky_on = use_sky_colour.value;
  atmospheric_on = atmospheric.value;
  lit = light_on.value;
  ring_scale = (float)(scale_rings.value * 0.01);
  ring_strength = (float)(ring_density.value * 0.01);
  matte_on = use_matte.value;
  matte_inverted = invert.value;

  f.offset_x = (float)(left_right.value * 0.01);
  f.offset_y = (float)(forward_back.value * 0.01);
  f.set_fade_band(out->scale_720, fade_end.value, fade_start.value);

  float corners[4][2];
  plane_corners(plane_controls(), corners);
  // The corners come from the same controls that the overlay draws. On failure there is no cloud
  // image to shade, so the input is passed through and the method returns before any row worker
  // starts.
  if (!f.run(out, corners, seed.value, true, "Clouds3D")) {
    pass_input_through(input[0], out, "");  // the field said why
    return;
  }
  run_rows(this, &Clouds3D::shade_cloud_layer_rows, out->height);
  // Must come after the rows, because the workers read the field's cloud image.
  f.end_frame();
  // The workers write a fixed alpha of 32767, so the input's alpha has to be copied after them or
  // it would be overwritten.
  out->copy_alpha_from(in);
}

// Shades output rows first to last, both included. Each pixel is built from back to front:
// background, sun, lit cloud, rings, then the matte. Each call writes only its own rows and keeps
// its scratch values local, so bands do not disturb each other.
void Clouds3D::shade_cloud_layer_rows(int first, int last) {
  // Input A must hold an image even when the sky colour is on, since its rows are fetched in both
  // cases.
  const RgbaImage* in = input[0].image;
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const RgbaImage* cloud = field.cloud_image();
  const int W = out->width, H = out->height;
  const int64_t l0 = sky_light::saturate(light_level * 32767.0f);
  const float r = aspect_x / aspect_y;
  // The sun's hue, saturation and value are taken once, before the loop. The loop reuses this
  // pixel as scratch space, so its colour must not be read back as the original.
  RgbaPixel sun = {(uint16_t)sun_rgb[0], (uint16_t)sun_rgb[1], (uint16_t)sun_rgb[2], 0};
  short sun_h, sun_s, sun_v;
  sun.to_hsv(sun_h, sun_s, sun_v);
  // The frame width adjusted for aspect, which turns the radius fractions into the pixel measure
  // used for dist.
  const float unit = (float)W * r;
  float radii[6];
  sky_light::ring_radii(unit * rings_radius, ring_scale, radii);
  // The sun and the light share the inner radius but end at different outer ones: the sun at
  // rings_px, the light at dim_px.
  const float core_px = unit * core_radius, dim_px = unit * dim_radius, rings_px = unit * rings_radius;
  const float lx = light_x * (float)W, ly = light_y * (float)H;
  const float ax2 = aspect_x * aspect_x, ay2 = aspect_y * aspect_y;
  for (int y = first; y <= last; ++y) {
    // An abort leaves the remaining rows of this band unwritten.
    if (check_abort(this)) return;
    const RgbaPixel* src = in->row(y);
    const RgbaPixel* cl = cloud->row(y);
    RgbaPixel* dst = out->row(y);
    // Cuts towards zero to a whole pixel. With the light at 99.5, rows 99 and 100 both get
    // distance 0, and rows 98 and 101 get 1 on either side, so the glow stays symmetrical.
    const float dy = std::trunc((float)y - ly);
    for (int x = 0; x < W; ++x) {
      const RgbaPixel c = cl[x];
      // The cloud's alpha is its coverage, and inv is the share left for the background. At full
      // alpha, 32767, inv is 1 and not 0.
      const int64_t ca = c.a, inv = 32768 - ca;
      int64_t bg[3];
      if (sky_on) {
        bg[0] = sky_rgb[0], bg[1] = sky_rgb[1], bg[2] = sky_rgb[2];
      } else {
        bg[0] = src[x].r, bg[1] = src[x].g, bg[2] = src[x].b;
      }
      const float dx = std::trunc((float)x - lx);
      // The sun, the light and the rings all measure from the light position, so they stay
      // concentric.
      const float dist = std::sqrt(dx * dx / ay2 + dy * dy / ax2);
      if (sun_on) {
        // k is the sun's weight here, cut to a whole number, so a very faint edge drops to 0 and
        // is skipped.
        const int64_t k = (int64_t)(32767.0f * sky_light::radial_falloff(dist, rings_px, core_px));
        if (k > 0) {  // with k = 0 the background stays as it is
          // Saturation fades as the weight grows: at k = 16384 it is halved, and near 32767 it is
          // almost 0, giving a white centre and a coloured rim.
          sun.from_hsv(sun_h, (int)((sun_s * (32768 - k)) >> 15), sun_v);
          const int64_t s[3] = {sun.r, sun.g, sun.b};
          // Mixes the sun into the background, so clouds drawn later cover it. With k = 16384, a
          // sun of 32000 over 10000 gives 21000.
          for (int i = 0; i < 3; ++i) bg[i] = clamp15((s[i] * k + bg[i] * (32768 - k)) >> 15);
        }
      }
      int64_t px[3] = {c.r, c.g, c.b};
      // The light goes onto the cloud colour before the blend, so it counts only as far as the
      // cloud covers; the background itself is not lit.
      if (lit) sky_light::add_light(px, l0, sky_light::radial_falloff(dist, dim_px, core_px), inv, light_rgb);
      // Lays the cloud over the background. With ca = 16384, a cloud of 20000 over 10000 gives
      // 15000. The clamp also catches channels that the light has pushed past the top.
      for (int i = 0; i < 3; ++i) px[i] = clamp15((px[i] * ca + bg[i] * inv) >> 15);
      // Painted after the blend, so the rings act on cloud and background together.
      if (rings_on) sky_light::paint_rings(px, dist, radii, ring_strength, atmospheric_on != 0);
      // Needs both the ticked box and a connected matte. The background passed in already contains
      // the sun, but not the clouds, the light or the rings.
      if (matte_on && matte) sky_light::matte_mix(px, bg, matte->at(x, y), matte_inverted != 0);
      dst[x] = RgbaPixel{(uint16_t)px[0], (uint16_t)px[1], (uint16_t)px[2], 32767};
    }
  }
}

// ---------------------------------------------------------------- overlay

PlaneControls Clouds3D::plane_controls() {
  // Filled by position, so the order must match the fields of PlaneControls. The pointers refer to
  // this object's own controls. Rendering and overlay both use this list, which keeps the handles
  // on the plane that is drawn.
  return {&top_left, &bottom_left, &bottom_right, &top_right, &size_width, &size_height,
          &light, &core_radius_control, &dim_radius_control, &rings_radius_control};
}

// Draws the plane and size handles each time and the light's handles only while the light is on.
// The circles get the full control values, not the halved radii that process_frame stores.
void Clouds3D::draw() {
  draw_plane_and_size(this, handles, plane_controls(), match_scales.value);
  const float lx = (float)light.x, ly = (float)light.y;
  if (light_on.value) {
    draw_crosshair_at(this, handles.light, light);
    draw_light_circle(this, handles.inner, lx, ly, core_radius_control.value, true, false);
    draw_light_circle(this, handles.dim, lx, ly, dim_radius_control.value, false, true);
  }
  // The same condition that keeps the rings radius control available, so the circle appears
  // whenever the control can be edited.
  if (paint_sun.value || paint_rings.value)
    draw_light_circle(this, handles.rings, lx, ly, rings_radius_control.value, true, false);
}

// Offers the event to each handle in turn with no early exit, so it is up to the handle whether it
// reacts. A new handle must be added here as well as in draw().
void Clouds3D::mouse(int action, float x, float y) {
  handles.size.mouse(action, x, y);
  handles.light.mouse(action, x, y);
  handles.inner.mouse(action, x, y);
  handles.dim.mouse(action, x, y);
  handles.rings.mouse(action, x, y);
  handles.top_left.mouse(action, x, y);
  handles.top_right.mouse(action, x, y);
  handles.bottom_left.mouse(action, x, y);
  handles.bottom_right.mouse(action, x, y);
}
