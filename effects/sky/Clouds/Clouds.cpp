/*
 * Renders a layer of drifting noise clouds and blends it over the input picture or a flat sky
 * colour. process_frame() turns the controls into parameters and lookup tables in the CloudField,
 * then runs passes over bands of rows, each relying on the finished result of the one before.
 * Unlit clouds go straight from noise to colour; lit clouds first store heights and densities, are
 * then shaded from the slopes between neighbouring heights, and have their edges patched. The
 * cloud buffer holds colour with density in alpha, is expanded into the output picture, and the
 * final pass composites there in place. Both working buffers last for one frame. The panel rules
 * and presets only touch controls.
 */
#include "Clouds.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "imagelib/vector_helpers.h"

namespace {

constexpr float kDegrees = 0.017453292222222222f;
// Turns a full cone angle into half of it in radians, so a Spread of 90 becomes about 0.785, the
// largest angle from the axis that is still fully lit.
constexpr float kHalfDegrees = 0.008726646111111111f;

// Clamps before narrowing, because a bare cast would turn -1 into 65535. The 64-bit parameter lets
// callers pass sums of products without losing high bits first.
inline uint16_t clamp15(int64_t v) { return (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v)); }

}  // namespace

Clouds::~Clouds() { release_buffers(); }

// Runs on success, on failure, after a stop and again from the destructor. Clearing the pointer
// makes the repeat harmless, since delete[] on null does nothing.
void Clouds::release_buffers() {
  field.end_frame();
  delete[] height_field;
  height_field = nullptr;
}

// ---------------------------------------------------------------- panel

void Clouds::update_scale_enables() { set_unavailable({&scale_y}, box_on(match_scales)); }

void Clouds::update_sky_enables() { set_unavailable({&sky_colour}, !box_on(use_sky_colour)); }

// Lit and unlit clouds take their colours from different controls, so one group is greyed exactly
// when the other is free.
void Clouds::update_lit_enables() {
  const bool is_lit = box_on(lit_clouds);
  set_unavailable({&core_colour, &core_start, &edge_colour, &edge_ends}, is_lit);
  set_unavailable({&light, &light_z, &target, &spread, &falloff, &brightness, &contrast, &depth, &light_colour,
                   &clouds_colour},
                  !is_lit);
}

void Clouds::update_matte_enables() { set_unavailable({&invert}, !box_on(use_matte)); }

// The four rules touch separate controls, so their order does not matter.
void Clouds::prepare_frame() {
  update_scale_enables();
  update_sky_enables();
  update_lit_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- presets

namespace {

// Unlit and Fun presets; scale_y < 0 leaves "Scale Y" as it is.
struct FlatPreset {
  int seed;
  double rotate;
  bool match;
  // set_noise() decides by match, not by the sign: the rows holding -1 are those with match set,
  // where this value is not read.
  double scale_x, scale_y;
  double cloudiness, detail, seething, density;
  PresetColour core;
  double core_start;
  PresetColour edge;
  double edge_ends, gloom_go, gloom_max;
  PresetColour sky;
};

// The first six rows are list entries 1 to 6 and the last five are entries 13 to 17, so a new
// unlit preset must go before the seventh row and raise kUnlitCount.
const FlatPreset kFlatPresets[] = {
    {928, 0, true, 0.86, -1, 57, 50, 3, 100, {16384, 16384, 16512}, 91, {30592, 30592, 27008}, 22, 90, 79,
     {22400, 29184, 32640}},
    {665, 0, false, 0.3, 0.056, 75, 50, 8, 100, {26880, 19328, 24448}, 77, {32640, 25088, 30080}, 18, 64, 62,
     {32640, 29568, 31616}},
    {827, 0, false, 0.88, 0.68, 100, 50, 4, 120, {23424, 19328, 28032}, 61, {24576, 29952, 32640}, 37, 58, 75,
     {0, 10880, 16384}},
    {827, 0, false, 0.243, 0.189, 60, 32, 6, 110, {30592, 30592, 30592}, 78, {25856, 25856, 25856}, 0, 100, 100,
     {19456, 28288, 32640}},
    {665, 0, false, 0.29, 0.106, 55, 50, 3, 100, {32640, 32640, 25600}, 77, {30080, 30080, 32640}, 18, 100, 100,
     {25600, 28160, 32640}},
    {827, 0, false, 0.31, 0.164, 100, 32, 8, 100, {3072, 3072, 12928}, 80, {26368, 7808, 20224}, 20, 100, 100,
     {32640, 32384, 18176}},
    {827, 0, false, 0.055, 0.033, 100, 0.45, 12, 120, {16384, 16384, 16384}, 61, {11264, 11264, 11264}, 37, 58, 75,
     {32640, 32640, 32640}},
    {924, 0, false, 0.181, 0.131, 100, 0.45, 30, 120, {16384, 16384, 16384}, 61, {11264, 11264, 11264}, 37, 58, 75,
     {32640, 32640, 32640}},
    {924, 40, false, 0.214, 0.01, 100, 20, 30, 120, {8192, 5504, 0}, 61, {32640, 32640, 18944}, 48, 58, 75,
     {32640, 21760, 0}},
    {924, 40, true, 3.727, -1, 27.92, 83, 1, 103, {32640, 0, 21760}, 89, {16384, 0, 24448}, 34, 76, 100,
     {0, 32640, 21760}},
    {924, 0, false, 0.065, 0.067, 47, 40, 8, 100, {32640, 0, 0}, 68, {0, 32640, 0}, 58, 88, 100, {0, 0, 32640}},
};

// Has no rotation or gloom fields, because apply_demo_preset() gives all lit presets the same
// values for those.
struct LitPreset {
  int seed;
  bool match;
  double scale_x, scale_y;
  double cloudiness, detail, seething, density;
  PresetColour sky;
  double light_x, light_y, light_z, target_x, target_y;
  double spread, falloff, bright, contrast, depth;
  PresetColour light, clouds;
};

// The number of rows must equal kLitCount, which the entry arithmetic uses instead of the array
// size.
const LitPreset kLitPresets[] = {
    {665, true, 0.5, -1, 66, 5.08, 3, 100, {24192, 27776, 31744}, -0.38, 0.2, 5, 0.8, 0.8, 90, 10, 100, 100, 73,
     {32640, 28544, 28672}, {32640, 32640, 32640}},
    {665, true, 0.5, -1, 43, 6.17, 3, 100, {0, 0, 16384}, -0.38, 0.2, 1.46, 0.8, 0.8, 90, 10, 100, 100, 30,
     {32640, 32640, 1280}, {32640, 32640, 32640}},
    {665, false, 0.178, 0.106, 52, 5.39, 6, 100, {16896, 27392, 32640}, 0.56, 1.15, 5, 0.47, 0.3, 125, 28, 93, 105,
     16, {21888, 29056, 30720}, {31360, 32000, 32640}},
    {665, false, 0.648, 0.486, 52, 18.12, 3, 100, {0, 5504, 8192}, -0.38, 0.2, 0.93, -0.21, 0.25, 87, 24, 150, 113,
     38, {32640, 32640, 30080}, {28544, 32640, 32000}},
    {665, false, 0.27, 0.167, 100, 3, 6, 100, {25856, 30976, 32640}, 1.03, 1.03, 5, 0.75, 0.66, 25, 15, 150, 113, 6,
     {32512, 32640, 27008}, {20352, 13440, 18048}},
    {665, false, 0.931, 0.639, 100, 34.12, 2, 124, {17664, 23424, 28544}, 1.03, 1.03, 5, 0.75, 0.66, 6.67, 36.84,
     150, 113, 6.18, {32512, 32640, 18176}, {32640, 32640, 32640}},
};

// List entries: 1..6 unlit, 7..12 lit, 13..17 fun.
constexpr int kUnlitCount = 6, kLitCount = 6;

// The noise settings both kinds of preset carry.
template <class Preset>
void set_noise(CloudsInfo& c, double time, const Preset& p) {
  c.seed.set(time, p.seed);
  c.match_scales.set(time, p.match);
  c.scale_x.set(time, p.scale_x);
  // With matched scales process_frame() uses the x scale for both axes, so Scale Y is left as the
  // user had it.
  if (!p.match) c.scale_y.set(time, p.scale_y);
  c.cloudiness.set(time, p.cloudiness);
  c.detail.set(time, p.detail);
  c.seething.set(time, p.seething);
  c.density.set(time, p.density);
}

}  // namespace

void Clouds::apply_demo_preset(double time) {
  int entry = 1;
  demos.get_at(-1.0, &entry);
  // 11 flat rows and 6 lit ones give 17 entries; anything outside 1 to 17 falls back to entry 1.
  const int total = (int)(sizeof(kFlatPresets) / sizeof(kFlatPresets[0])) + kLitCount;
  if (entry < 1 || entry > total) entry = 1;
  centre.set(time, 0.5, 0.5);
  const bool is_lit = entry > kUnlitCount && entry <= kUnlitCount + kLitCount;
  if (!is_lit) {
    // Fun entries skip over the lit block: entry 13 gives 13 - 1 - 6 = 6, the seventh row, and
    // entry 17 gives 10, the last.
    const FlatPreset& p = kFlatPresets[entry <= kUnlitCount ? entry - 1 : entry - 1 - kLitCount];
    rotate.set(time, p.rotate);
    set_noise(*this, time, p);
    set_rgb(core_colour, time, p.core);
    core_start.set(time, p.core_start);
    gloom_go.set(time, p.gloom_go);
    set_rgb(edge_colour, time, p.edge);
    edge_ends.set(time, p.edge_ends);
    gloom_max.set(time, p.gloom_max);
    set_rgb(sky_colour, time, p.sky);
    // The preset's sky colour has no effect unless this box is on, as the input picture would be
    // the background.
    use_sky_colour.set(time, 1);
    lit_clouds.set(time, 0);
    return;
  }
  const LitPreset& p = kLitPresets[entry - 1 - kUnlitCount];
  rotate.set(time, 0);
  set_noise(*this, time, p);
  // 100 becomes a gloom start of 1.0 in process_frame(), which is above its 0.999 limit, so lit
  // presets skip the gloom step.
  gloom_go.set(time, 100);
  gloom_max.set(time, 100);
  set_rgb(sky_colour, time, p.sky);
  use_sky_colour.set(time, 1);
  lit_clouds.set(time, 1);
  light.set(time, p.light_x, p.light_y);
  light_z.set(time, p.light_z);
  target.set(time, p.target_x, p.target_y);
  spread.set(time, p.spread);
  falloff.set(time, p.falloff);
  brightness.set(time, p.bright);
  contrast.set(time, p.contrast);
  depth.set(time, p.depth);
  set_rgb(light_colour, time, p.light);
  set_rgb(clouds_colour, time, p.clouds);
  high_resolution.set(time, 0);
}

// ---------------------------------------------------------------- frame

void Clouds::process_frame() {
  // Leaving here is simple because nothing has been allocated yet. Later stops must go through
  // release_buffers().
  if (check_abort(this)) return;
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  CloudField& f = field;
  f.width = out->width;
  f.height = out->height;
  vertical_extent = (float)in->aspect_y;
  // Widening before the multiplication keeps a large frame from overflowing 32 bits.
  const size_t cells = (size_t)f.width * (size_t)f.height;
  f.cloud_buffer = new_rgba_image(f.width, f.height);
  height_field = new (std::nothrow) float[cells];
  // Either allocation may fail alone, so the one that worked is released before the input is
  // passed through.
  if (!f.cloud_buffer || !height_field) {
    release_buffers();
    pass_input_through(input[0], out, "Clouds: not enough memory for the cloud buffers.");
    return;
  }
  std::memset(height_field, 0, cells * sizeof(float));

  // Negated so that the noise origin falls on Centre: with 0.5 the horizontal positions start at
  // -0.5 and reach 0 halfway across, and a change of scale grows the clouds from there.
  f.offset_x = (float)-centre.x;
  f.offset_y = (float)-centre.y;
  f.cloudiness = (float)(cloudiness.value * 0.01);
  f.drift_speed = (float)(seething.value * 0.001);
  f.detail = std::min(std::max((float)(detail.value * 0.01), 0.0f), 1.0f);
  f.density_gain = (float)(density.value * 0.01);
  f.edge_end = (float)(edge_ends.value * 0.01);
  f.core_start = (float)(core_start.value * 0.01);
  lit = lit_clouds.value ? 1 : 0;
  if (lit) {
    read_rgb(clouds_colour, f.core_colour);
    // Lit shading uses core_colour as the colour of the cloud itself and ramp_r only as a shadow
    // factor, hence the white edge.
    f.edge_colour[0] = f.edge_colour[1] = f.edge_colour[2] = 32767;
  } else {
    read_rgb(core_colour, f.core_colour);
    read_rgb(edge_colour, f.edge_colour);
  }
  // Sizes below the control minimum render as the minimum.
  const double sx = std::max(scale_x.value, 0.01), sy = std::max(scale_y.value, 0.01);
  f.x_scale = (float)(1.0 / sx);
  f.y_scale = match_scales.value ? f.x_scale : (float)(1.0 / sy);
  // Subtracting from 360 reverses the sense of the turn. A Rotate of 0 gives about 6.283 and not
  // 0, so grid_index() still goes through its rotation step, which then amounts to a full turn.
  f.rotation = (float)((360.0 - rotate.value) * 0.017453292222222222);
  light_depth = (float)(clamp_to_range(depth, depth.value) * 0.01);
  light_x = (float)light.x;
  light_y = (float)light.y;
  light_height = (float)light_z.value;
  read_rgb(light_colour, light_rgb);
  f.gloom_start = (float)(gloom_go.value * 0.01);
  f.gloom_max = (float)(gloom_max.value * 0.01);
  bright = (float)(brightness.value * 0.01);
  contrast_gain = (float)(contrast.value * 0.01);
  spread_half = (float)spread.value * kHalfDegrees;
  falloff_angle = (float)falloff.value * kDegrees;
  target_x = (float)target.x;
  target_y = (float)target.y;
  // Frames under four rows high are rendered at full size whatever the control says.
  f.full_resolution = high_resolution.value || f.height < 4;
  matte_on = use_matte.value;
  matte_inverted = invert.value;
  read_rgb(sky_colour, sky_rgb);
  sky_on = use_sky_colour.value;

  f.prepare_noise(seed.value);
  f.time = time;
  f.build_density_curve();
  f.build_colour_ramps();
  // Gloom reworks the colour ramps, so it must follow build_colour_ramps().
  if (f.gloom_start < 0.999f) {
    f.apply_gloom();
    // Rounds the gloom start to a ramp index: 0.5 gives 16383.5 + 0.5 = 16384. For lit clouds the
    // entries below it are set to full, so thinner cloud gets no extra shadow.
    const int k = (int)std::max<int64_t>(sky_light::saturate(f.gloom_start * 32767.0f + 0.5f), 0);
    if (lit)
      for (int i = 0; i < k; ++i) f.ramp_r[i] = f.ramp_g[i] = f.ramp_b[i] = 32767;
  }

  const int H = f.height;
  // Once set, stopped skips the remaining passes but still lets control reach release_buffers() at
  // the end.
  bool stopped = check_abort(this) != 0;
  if (!stopped && lit) {
    // Heights must be complete for the whole frame before shading starts, because shading a row
    // reads the row above it, which may belong to another band.
    run_rows(this, &Clouds::render_flat_height_rows, H);
    if (!(stopped = check_abort(this) != 0)) run_rows(this, &Clouds::shade_lit_cloud_rows, H);
    if (!stopped && !(stopped = check_abort(this) != 0)) patch_lit_edges();
  } else if (!stopped) {
    run_rows(this, &Clouds::render_flat_cloud_rows, H);
  }
  if (!stopped && !(stopped = check_abort(this) != 0)) run_rows(this, &Clouds::expand_cloud_rows, H);
  if (!stopped && !(stopped = check_abort(this) != 0)) run_rows(this, &Clouds::composite_cloud_rows, H);
  if (!stopped && !check_abort(this)) out->copy_alpha_from(in);
  release_buffers();
}

// Maps a grid point to an index into the density curves: position relative to Centre, then
// rotation, then scale, then turbulence. The third noise coordinate is the drift, so the clouds
// change shape instead of sliding. With Centre 0.5, point 75 of 100 lies at x = 0.25, and a Scale
// X of 0.5 doubles that to 0.5.
int Clouds::grid_index(int i, int r, int gw, int gh) const {
  const CloudField& f = field;
  float x = f.offset_x + (float)i * (1.0f / (float)gw);
  float y = f.offset_y + (float)r * (vertical_extent / (float)gh);
  const float z = f.drift_z();
  if (f.rotation != 0) {
    const float px = f.offset_x + 0.5f, py = f.offset_y + 0.5f;
    // Both offsets are taken before x is overwritten, since the new y needs the old x.
    const float dx = x - px, dy = y - py;
    x = f.cosine * dx - f.sine * dy + px;
    y = f.sine * dx + f.cosine * dy + py;
  }
  return CloudField::noise_index(f.noise.turbulence(CloudField::limit_position(x * f.x_scale),
                                                    CloudField::limit_position(y * f.y_scale), z, f.noise_start,
                                                    f.noise_limit));
}

// Takes output rows and converts them to grid rows, because the grid may be coarser than the
// picture.
void Clouds::render_flat_cloud_rows(int first, int last) {
  if (last < first) return;
  int gw, gh, g0, g1;
  field.grid_size(&gw, &gh);
  field.band_grid_rows(first, last, &g0, &g1);
  for (int r = g0; r <= g1; ++r) {
    if (check_abort(this)) return;
    RgbaPixel* row = field.cloud_buffer->row(r);
    for (int i = 0; i < gw; ++i) {
      // One density picks the colour from the ramps and is also stored as alpha, where
      // composite_cloud_rows() reads it as coverage.
      const int d = field.density_curve[grid_index(i, r, gw, gh)];
      row[i] = RgbaPixel{clamp15(field.ramp_r[d]), clamp15(field.ramp_g[d]), clamp15(field.ramp_b[d]),
                         (uint16_t)d};
    }
  }
}

void Clouds::render_flat_height_rows(int first, int last) {
  if (last < first) return;
  int gw, gh, g0, g1;
  field.grid_size(&gw, &gh);
  field.band_grid_rows(first, last, &g0, &g1);
  for (int r = g0; r <= g1; ++r) {
    if (check_abort(this)) return;
    RgbaPixel* row = field.cloud_buffer->row(r);
    for (int i = 0; i < gw; ++i) {
      const int n = grid_index(i, r, gw, gh);
      // The same noise index feeds the float height, used for slopes, and the integer density in
      // alpha, so the two describe the same cloud. The colour channels stay unset until shading.
      height_field[(size_t)gw * r + i] = field.density_curve_unit[n];
      row[i].a = (uint16_t)field.density_curve[n];
    }
  }
}

void Clouds::shade_lit_cloud_rows(int first, int last) {
  if (last < first) return;
  int gw, gh, g0, g1;
  field.grid_size(&gw, &gh);
  field.band_grid_rows(first, last, &g0, &g1);
  g1 = std::min(g1, gh - 1);  // the row past an odd grid is never shown
  const int64_t Wb = sky_light::saturate(bright * 32767.0f);
  // The shadow term multiplies the contrast by a ramp entry: keep it 31-bit.
  const int64_t Wc = std::min<int64_t>(std::max<int64_t>(sky_light::saturate(contrast_gain * 32767.0f), -INT32_MAX),
                                       INT32_MAX);
  // Brings vertical fractions into units of the width so that angles are true: a 1920 by 1080
  // frame gives 0.5625.
  const float q = (float)field.height / (float)field.width;
  // Points from the target towards the light and is normalised, so its dot product with a surface
  // normal is the cosine of the angle between them.
  float L[3] = {light_x - target_x, (light_y - target_y) * q, light_height - 0.5f};
  vec3_normalize(L);
  // The axis of the light cone in the picture plane, from the light to the target. It is left
  // undivided when the two nearly coincide, which avoids dividing by zero.
  float D[2] = {target_x - light_x, (target_y - light_y) * q};
  const float dlen = std::sqrt(D[0] * D[0] + D[1] * D[1]);
  if (dlen > 0.0001f) {
    D[0] /= dlen;
    D[1] /= dlen;
  }
  const float m = vertical_extent / (float)gh;
  const float step = 1.0f / (float)gw;
  const float* h = height_field;
  for (int r = g0; r <= g1; ++r) {
    if (check_abort(this)) return;
    RgbaPixel* row = field.cloud_buffer->row(r);
    // Edge points (row 0, column 0) are shaded with their missing
    // neighbours taken as themselves; patch_lit_edges replaces them where
    // the grid has a second row or column.
    const int rp = r > 0 ? r - 1 : r;
    for (int i = 0; i < gw; ++i) {
      const int ip = i > 0 ? i - 1 : i;
      // The two vectors run along the diagonals of the grid cell, and their cross product is the
      // surface normal. Where the cloud is flat both height terms are 0 and the normal is (0, 0,
      // 1).
      const float a[3] = {step, m, (h[(size_t)gw * r + i] - h[(size_t)gw * rp + ip]) * light_depth};
      const float b[3] = {-step, m, (h[(size_t)gw * r + ip] - h[(size_t)gw * rp + i]) * light_depth};
      float N[3];
      vec3_cross(N, a, b);
      vec3_normalize(N);
      // Slopes facing away from the light get none, not a negative amount.
      const float E = std::max(N[0] * L[0] + N[1] * L[1] + N[2] * L[2], 0.0f);
      int64_t F = Wb;
      // A Spread of 0 turns the cone off, and the full brightness applies everywhere.
      if (spread_half > 0) {
        float u[2] = {(float)i / (float)gw - light_x, ((float)r * m - light_y) * q};
        const float ulen = std::sqrt(u[0] * u[0] + u[1] * u[1]);
        if (ulen > 0.0001f) {
          u[0] /= ulen;
          u[1] /= ulen;
        }
        float J = u[0] * D[0] + u[1] * D[1];
        // Rounding can push the dot product of two unit vectors past 1, where acos would return
        // NaN.
        if (J > 0.99999f) J = 0.99999f;
        if (J < -1.0f) J = -1.0f;
        const float off = std::acos(J) - spread_half;
        float s;
        if (falloff_angle == 0) {
          s = off > 0 ? 1.0f : 0.0f;  // a hard cone edge
        } else {
          // With a Spread of 90 and a Falloff of 10, a point 50 degrees off the axis is 5 degrees
          // outside the cone, so s = 0.5 and half the brightness remains.
          s = off / falloff_angle;
          s = s < 0 ? 0 : (s > 1 ? 1 : s);
        }
        F = sky_light::saturate((1.0f - s) * (float)Wb);
      }
      if (F > 65535) F = 65535;
      const int B = row[i].a;
      // The share of direct light, which drops as the cloud gets denser: density 16384 facing the
      // light squarely gives 0.5 * 32768 = 16384.
      const int64_t K = (int64_t)((1.0f - (float)B / 32768.0f) * E * 32768.0f);
      const int64_t Lt = (K * F) >> 15;
      // The remaining share, scaled by contrast and the shadow ramp, carries the cloud's own
      // colour. With K = 16384 and both factors at 32767 it comes to 16382.
      const int64_t S = ((((32768 - K) * Wc) >> 15) * field.ramp_r[B]) >> 15;
      row[i].r = clamp15((light_rgb[0] * Lt + field.core_colour[0] * S) >> 15);
      row[i].g = clamp15((light_rgb[1] * Lt + field.core_colour[1] * S) >> 15);
      row[i].b = clamp15((light_rgb[2] * Lt + field.core_colour[2] * S) >> 15);
    }
  }
}

void Clouds::patch_lit_edges() {
  int gw, gh;
  field.grid_size(&gw, &gh);
  RgbaImage* buf = field.cloud_buffer;
  // Copies density along with colour, so the patched row is consistent. A grid of one row has
  // nothing to copy from and keeps its own shading.
  if (gh > 1) std::memcpy(buf->row(0), buf->row(1), (size_t)gw * sizeof(RgbaPixel));
  if (gw > 1)
    for (int r = 0; r < gh; ++r) buf->row(r)[0] = buf->row(r)[1];
}

void Clouds::expand_cloud_rows(int first, int last) {
  if (last < first) return;
  RgbaImage* out = output.image;
  // At full resolution the grid matches the picture, so rows are copied as they are, 8 bytes for
  // four 16-bit channels.
  if (field.full_resolution) {
    for (int y = first; y <= last; ++y) std::memcpy(out->row(y), field.cloud_buffer->row(y), (size_t)out->width * 8);
    return;
  }
  CloudField::expand_half_rows(field.cloud_buffer, out, first, last, false);
}

void Clouds::composite_cloud_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const int W = out->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort(this)) return;
    RgbaPixel* row = out->row(y);
    const RgbaPixel* src = in->row(y);
    for (int x = 0; x < W; ++x) {
      // Taken as a copy because the result is written back to the same pixel.
      const RgbaPixel c = row[x];
      // Cloud and background weights add up to 32768, so the shift by 15 restores the scale: at f
      // = 16384, cloud 30000 over background 10000 gives 20000.
      const int64_t f = c.a, g = 32768 - f;
      int64_t bg[4];
      if (sky_on) {
        // A flat sky has alpha 0, so the resulting alpha is the cloud coverage alone.
        bg[0] = sky_rgb[0], bg[1] = sky_rgb[1], bg[2] = sky_rgb[2], bg[3] = 0;
      } else {
        bg[0] = src[x].r, bg[1] = src[x].g, bg[2] = src[x].b, bg[3] = src[x].a;
      }
      int64_t px[3] = {(f * c.r + g * bg[0]) >> 15, (f * c.g + g * bg[1]) >> 15, (f * c.b + g * bg[2]) >> 15};
      int64_t A = ((g * bg[3]) >> 15) + f;
      // The null check lets a frame without a connected matte render as if Use Matte were off.
      if (matte_on && matte) A = (sky_light::matte_mix(px, bg, matte->at(x, y), matte_inverted != 0) * A) >> 15;
      row[x] = RgbaPixel{clamp15(px[0]), clamp15(px[1]), clamp15(px[2]), clamp15(A)};
    }
  }
}
