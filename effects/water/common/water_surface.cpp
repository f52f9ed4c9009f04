/*
 * Renders a refracted, optionally lit image of the source through a height field. render() builds
 * the image pyramid and four per-pixel planes, fills the height plane from the WaterHeights
 * object, and then runs refract and render passes over it. Refraction turns heights into source
 * positions and highlights, and rendering averages the source between those positions. The row
 * passes communicate only through the shared planes and `pass`, so each must finish on all rows
 * before the next starts. A failure on the way frees the frame's buffers and passes the source
 * through.
 */
#include "water_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imagelib/corner_maps.h"
#include "imagelib/vector_helpers.h"

namespace {

constexpr float kInv15 = 3.0518509e-05f;         // 1 / 32767
constexpr double kInvMatte = 1.0 / (3 * 32767);  // mean of R, G, B to 0..1

inline float min4(float a, float b, float c, float d) { return std::min(std::min(a, b), std::min(c, d)); }
inline float max4(float a, float b, float c, float d) { return std::max(std::max(a, b), std::max(c, d)); }

// min(trunc(c contrast + colour specular), 32767); limited before the
// conversion, so that a highlight beyond any int (a negative gloss or a
// huge brightness from a stored node) saturates too.
inline uint16_t lit(int c, float contrast, float colour, float specular) {
  const float v = (float)c * contrast + colour * specular;
  // Written as a negated comparison so that NaN saturates as well instead of reaching the int
  // conversion. For example, 16000 at contrast 1 plus a highlight of 20000 gives 36000, stored as
  // 32767.
  if (!(v < 32767.0f)) return 32767;
  return (uint16_t)(v > 0 ? (int)v : 0);
}

void map_point(const ProjectiveMap* m, double x, double y, double* ox, double* oy) {
  const double s[1][2] = {{x, y}};
  double t[1][2];
  m->map_points(s, t, 1);
  *ox = t[0][0];
  *oy = t[0][1];
}

}  // namespace

void set_light_group_disabled(const WaterControls& c, bool disabled) {
  c.light_bright->set_disabled(disabled);
  c.light->set_disabled(disabled);
  c.light_z->set_disabled(disabled);
  c.gloss->set_disabled(disabled);
  c.contrast->set_disabled(disabled);
  c.light_colour->set_disabled(disabled);
}

void update_water_light_enables(const WaterControls& c) { set_light_group_disabled(c, !on_at(*c.lighting)); }

void update_water_matte_enables(const WaterControls& c) { c.invert_matte->set_disabled(!on_at(*c.use_matte)); }

void WaterSurface::fill_fields(const WaterControls& c, const ImageInput& source_input, const RgbaImage* matte_image,
                               RgbaImage* output_image) {
  input = &source_input;
  source = source_input.image;
  matte = matte_image;
  output = output_image;
  width = output_image->width;
  height = output_image->height;
  use_matte = c.use_matte->value ? 1 : 0;
  invert_matte = c.invert_matte->value ? 1 : 0;
  // The list counts from 1, the sampler's modes from 0.
  fill_mode = c.fill_mode->value - 1;
  index = (float)c.index->value;
  light_x = (float)c.light->x;
  light_y = (float)c.light->y;
  light_z = (float)c.light_z->value;
  // Folding the check box into the brightness leaves light_on() a single value to test. With the
  // light off, lit() is not called, so contrast has no effect either.
  brightness = c.lighting->value ? (float)(c.light_bright->value * 0.01) : 0.0f;
  light_red = c.light_colour->r * kInv15;
  light_green = c.light_colour->g * kInv15;
  light_blue = c.light_colour->b * kInv15;
  gloss = (float)c.gloss->value;
  contrast = (float)(c.contrast->value * 0.01);
  chromatic = (float)(c.chromatic->value * 0.01);
  pass = 0;
}

// ---------------------------------------------------------------- frame

bool WaterSurface::allocate_planes() {
  const size_t n = (size_t)width * (size_t)height;
  height_plane = (float*)std::malloc(n * sizeof(float));
  x_plane = (float*)std::malloc(n * sizeof(float));
  y_plane = (float*)std::malloc(n * sizeof(float));
  specular_plane = (float*)std::malloc(n * sizeof(float));
  // On failure some planes may already exist; render() then calls free_frame(), which frees
  // whichever were made.
  return height_plane && x_plane && y_plane && specular_plane;
}

void WaterSurface::free_frame() {
  for (float** p : {&height_plane, &x_plane, &y_plane, &specular_plane}) {
    std::free(*p);
    *p = nullptr;
  }
  free_image_pyramid(pyramid);
  pyramid = nullptr;
  // The heights object belongs to the caller, so the pointer is only cleared.
  heights = nullptr;
}

std::string water_frame_too_small_line(int width, int height) {
  return "Water: the " + std::to_string(width) + "x" + std::to_string(height) +
         " frame is too small for the water, which needs 3 pixels each way; the source is passed through.";
}

bool WaterSurface::render(WaterHeights& wave_heights) {
  width = output->width;
  height = output->height;
  // The normals divide by W - 1 and H - 1, and the render pass needs an
  // interior.
  if (width < 3 || height < 3) {
    pass_input_through(*input, output, water_frame_too_small_line(width, height));
    return false;
  }
  pyramid = build_image_pyramid(source, width, height);
  if (!pyramid || !allocate_planes()) {
    free_frame();
    pass_input_through(*input, output, "Water: not enough memory for the frame; the source is passed through.");
    return false;
  }
  if (perspective_variant && !fit_corner_maps(water_to_frame, frame_to_water, corners)) {
    free_frame();
    pass_input_through(*input, output,
                       "Water: the four corners do not make a plane that can be mapped; "
                       "the source is passed through.");
    return false;
  }
  // Comes after the corner maps are fitted, because a perspective wave reads them in prepare().
  const bool prepared = wave_heights.prepare(*this);
  if (prepared) {
    heights = &wave_heights;
    run_rows(this, &WaterSurface::build_height_rows, height);
    run_channel_passes();
  }
  // Runs even when prepare() failed, so an implementation must cope with a partly prepared state.
  wave_heights.release();
  free_frame();
  if (!prepared) {
    pass_input_through(*input, output, "Water: not enough memory for the waves; the source is passed through.");
    return false;
  }
  // Last, because the single pass writes whole sampled pixels, alpha included, while the chromatic
  // passes write only red, green and blue.
  output->copy_alpha_from(source);
  return true;
}

void WaterSurface::run_channel_passes() {
  if (chromatic > 0.0001f) {
    // The member itself is the loop counter, since the row workers read it to choose depth and
    // channel. The passes reuse the same x and y planes, so each channel must be rendered before
    // the next one is refracted; the heights are built once and serve all three.
    for (pass = 1; pass <= 3; ++pass) {
      run_rows(this, &WaterSurface::refract_rows, height);
      run_rows(this, &WaterSurface::render_refracted_rows, height);
      copy_last_row();
    }
  } else {
    pass = 0;
    run_rows(this, &WaterSurface::refract_rows, height);
    run_rows(this, &WaterSurface::render_refracted_rows, height);
    copy_last_row();
  }
  pass = 0;
}

// ---------------------------------------------------------------- passes

void WaterSurface::build_height_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (!perspective_variant && check_abort()) return;
    float* row = height_plane + (size_t)y * width;
    heights->height_row(y, row, *this);
    if (use_matte == 1) apply_height_matte(y, row);
  }
}

void WaterSurface::apply_height_matte(int y, float* row) const {
  const RgbaPixel* m = matte->row(y);
  for (int x = 0; x < width; ++x) {
    double w = (double)(m[x].r + m[x].g + m[x].b) * kInvMatte;
    if (invert_matte == 1) w = 1 - w;
    // Scales the wave about the rest level, not about 0: a weight of 0.25 turns a height of 0.7
    // into 0.55, and a weight of 0 leaves the water flat.
    row[x] = (float)(w * (row[x] - 0.5) + 0.5);
  }
}

void WaterSurface::refract_rows(int first, int last) {
  const int W = width, H = height;
  float n = index;
  // The index is a divisor below, so values close to 0 are replaced.
  if (std::fabs(n) < 0.01f) n = 0.01f;
  const bool light = light_on();
  const bool through_maps = perspective_variant && use_perspective;
  Vec3 L = {0, 0, 0};
  double cx = 0.5, cy = 0.5;
  if (light) {
    if (through_maps) {
      double lx, ly, mx, my;
      map_point(water_to_frame, light_x, light_y, &lx, &ly);
      map_point(water_to_frame, 0.5, 0.5, &mx, &my);
      L = {(float)(lx - mx), (float)(ly - my), light_z};
      // The centre is kept in water coordinates here, because each pixel's position is mapped to
      // the water before the centre is subtracted from it.
      map_point(frame_to_water, 0.5, 0.5, &cx, &cy);
    } else {
      L = {light_x - 0.5f, light_y - 0.5f, light_z};
    }
    vec3_normalize(&L);
  }
  const float du = 1.0f / (float)(W - 1), dv = 1.0f / (float)(H - 1);
  // Chromatic passes look deeper in turn: at 0.1, a height of 0.5 becomes 0.6 for red, 0.7 for
  // green and 0.8 for blue. Pass 0 adds nothing.
  const float depth_offset = (float)pass * chromatic;
  for (int y = first; y <= last; ++y) {
    if (!perspective_variant && check_abort()) return;
    // Neighbours are clamped to the frame, so border pixels use their own row or column in place
    // of the absent one.
    const int ya = std::max(y - 1, 0), yb = std::min(y + 1, H - 1);
    const float* ha = height_plane + (size_t)ya * W;
    const float* hb = height_plane + (size_t)yb * W;
    const float* hy = height_plane + (size_t)y * W;
    float* xp = x_plane + (size_t)y * W;
    float* yp = y_plane + (size_t)y * W;
    float* sp = specular_plane + (size_t)y * W;
    const float v = (float)y / (float)(H - 1);
    for (int x = 0; x < W; ++x) {
      const int xl = std::max(x - 1, 0), xr = std::min(x + 1, W - 1);
      // The two diagonals across the pixel; their cross product has z = 2 du dv, which is above 0,
      // so the normal always faces the viewer.
      const Vec3 a = {du, dv, hb[xr] - ha[xl]};
      const Vec3 b = {-du, dv, hb[xl] - ha[xr]};
      Vec3 N;
      vec3_cross(&N, a, b);
      vec3_normalize(&N);
      const float t = N.z * N.z + n * n - 1;
      // Snell's law for a ray going straight down. On flat water with n = 1.45, t is 2.1025, k is
      // -0.45 and T is (0, 0, -1), so the ray is not bent. A negative t, possible only with an
      // index between -1 and 1, has no refracted ray; the fixed k keeps the root from yielding
      // NaN.
      const float k = t < 0 ? 1.0f : N.z - std::sqrt(t);
      const float Tx = k * N.x / n, Ty = k * N.y / n, Tz = (k * N.z - 1) / n;
      const float depth = hy[x] + depth_offset;
      const float u = (float)x / (float)(W - 1);
      xp[x] = (u + depth * Tx / Tz) * (float)(W - 1);
      // The - 1 pairs with the render pass, which reads rows y and y + 1 but columns x - 1 and x;
      // it centres the box vertically as well.
      yp[x] = (v + depth * Ty / Tz) * (float)(H - 1) - 1;
      if (light) {
        double px = u, py = v;
        if (through_maps) map_point(frame_to_water, u, v, &px, &py);
        // The sum of the light direction, the upward view direction and the pixel's offset from
        // the centre, used as the half vector of the highlight.
        Vec3 V = {(float)(L.x + px - cx), (float)(L.y + py - cy), L.z + 1};
        vec3_normalize(&V);
        const float s = V.x * N.x + V.y * N.y + V.z * N.z;
        // A negative base with a fractional gloss would make pow return NaN, so surfaces facing
        // away get 0. A perfect match at brightness 1 gives 32767, full scale.
        sp[x] = s < 0 ? 0.0f : (float)std::pow(s, gloss) * brightness * 32767;
      }
    }
  }
}

void WaterSurface::render_refracted_rows(int first, int last) {
  const int W = width, H = height;
  // Each row also reads the plane row below it, which the last row lacks. A worker given only that
  // row then does nothing.
  if (last == H - 1) last = H - 2;
  const bool light = light_on();
  const float colour[3] = {light_red, light_green, light_blue};
  for (int y = first; y <= last; ++y) {
    if (!perspective_variant && check_abort()) return;
    const float* x0r = x_plane + (size_t)y * W;
    const float* x1r = x0r + W;
    const float* y0r = y_plane + (size_t)y * W;
    const float* y1r = y0r + W;
    const float* sp = specular_plane + (size_t)y * W;
    RgbaPixel* out = output->row(y);
    for (int x = 1; x <= W - 2; ++x) {
      // On flat water, pixel (5, 5) gets the box 4.5 to 5.5 both ways, exactly its own area.
      // Steeper refraction spreads the positions and widens the box.
      const float bx0 = min4(x0r[x - 1], x0r[x], x1r[x - 1], x1r[x]) + 0.5f;
      const float bx1 = max4(x0r[x - 1], x0r[x], x1r[x - 1], x1r[x]) + 0.5f;
      const float by0 = min4(y0r[x], y0r[x + 1], y1r[x], y1r[x + 1]) + 0.5f;
      const float by1 = max4(y0r[x], y0r[x + 1], y1r[x], y1r[x + 1]) + 0.5f;
      RgbaPixel c;
      if (pass == 0) {
        sample_pyramid_area(&c, pyramid, bx0, by0, bx1, by1, fill_mode);
        if (light) {
          c.r = lit(c.r, contrast, colour[0], sp[x]);
          c.g = lit(c.g, contrast, colour[1], sp[x]);
          c.b = lit(c.b, contrast, colour[2], sp[x]);
        }
        out[x] = c;
      } else {
        const int ch = pass - 1;
        sample_pyramid_area_masked(&c, pyramid, bx0, by0, bx1, by1, fill_mode, ch == 0, ch == 1, ch == 2, 0);
        // Indexing from r relies on r, g and b lying next to each other in that order. Only this
        // channel is written, so the results of the other passes survive.
        uint16_t v = (&c.r)[ch];
        if (light) v = lit(v, contrast, colour[ch], sp[x]);
        (&out[x].r)[ch] = v;
      }
    }
    // The side columns copy whole pixels, so in a chromatic run they wait until the third channel
    // is in.
    if (pass == 0 || pass == 3) {
      out[0] = out[1];
      out[W - 1] = out[W - 2];
    }
  }
}

void WaterSurface::copy_last_row() {
  std::memcpy(output->row(height - 1), output->row(height - 2), (size_t)width * sizeof(RgbaPixel));
}
