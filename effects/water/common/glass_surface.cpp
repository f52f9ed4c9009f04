/*
 * Turns the glass controls into pixel and unit values and renders the refracted picture in row
 * passes. Heights are made once per frame; refraction and drawing then run once, or once per
 * colour when chromatic aberration is on. The passes share the fields and the planes that render
 * allocates, and each must finish over all rows before the next starts, since rows read their
 * neighbours. The planes and the pyramid last for one render call.
 */
#include "glass_surface.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/enable_rules.h"
#include "imagelib/vector_helpers.h"

namespace {

// NaN becomes 0 and magnitudes are held to 1e7 pixels, far outside any
// frame, so every box the sampler is given stays finite.
float finite_position(float v) {
  if (!(v == v)) return 0;
  return v < -1e7f ? -1e7f : (v > 1e7f ? 1e7f : v);
}

int lit_value(float light, float specular, float c, float back) {
  const float v = light * specular + c * back;
  // The negated test also catches NaN, which becomes 32767, so the cast below gets a value that
  // fits. For example, light 32767 at specular 0.25 over a sample of 16000 at back 0.5 gives
  // 16191.
  if (!(v < 32767.0f)) return 32767;
  return v > 0 ? (int)v : 0;
}

uint16_t capped(uint16_t v) { return v > 32767 ? 32767 : v; }

uint16_t& channel(RgbaPixel& p, int c) { return c == 0 ? p.r : (c == 1 ? p.g : (c == 2 ? p.b : p.a)); }

}  // namespace

void GlassWrappers::update_light_enables() {
  enable_while_checked(light_active, {&brightness, &gloss, &back_bright, &light_colour, &light, &light_z});
}

void GlassWrappers::draw_light_handle(OverlayQ7* overlay, CrosshairOverlayQ7* handle) {
  if (!light_handle_live() || !handle->shown) return;
  // The position is taken from the control at each draw, so the handle follows changes made in the
  // panel.
  handle->x = (float)light.x;
  handle->y = (float)light.y;
  overlay->draw_crosshair(handle);
}

void GlassWrappers::light_handle_mouse(CrosshairOverlayQ7* handle, int action, float x, float y) {
  if (light_handle_live() && handle->shown) handle->mouse(action, x, y);
}

void GlassSurface::fill_fields(const GlassWrappers& c, int frame_width, int frame_height, float scale_720) {
  width = frame_width;
  height = frame_height;
  black = (float)(c.black_height.value * 0.01);
  white = (float)(c.white_height.value * 0.01);
  index = (float)c.index.value;
  edge = c.edge.value;
  // 720 / W is the frame's factor; a smoothing beyond the frame reaches the
  // border from every pixel anyway.
  double s = (double)c.smoothing.value / (double)scale_720 + 0.5;
  const double reach = (double)(frame_width > frame_height ? frame_width : frame_height);
  // The negated test turns NaN into 0 as well. On a 1920 wide frame the factor is 0.375, so a
  // smoothing of 4 becomes 4 / 0.375 + 0.5, cut to 11 pixels.
  if (!(s > 0)) s = 0;
  if (s > reach) s = reach;
  smoothing = (int)s;
  light_x = (float)(c.light.x * frame_width);
  light_y = (float)(c.light.y * frame_height);
  // Depth is scaled by the width, like x, so that the light vector has one unit: 0.5 on a 1920
  // wide frame is 960 pixels.
  light_z = (float)(c.light_z.value * frame_width);
  gloss = (float)c.gloss.value;
  back = (float)(c.back_bright.value * 0.01);
  brightness = (float)(c.brightness.value * 0.01);
  light_red = c.light_colour.r;
  light_green = c.light_colour.g;
  light_blue = c.light_colour.b;
  light_active = c.light_active.value ? 1 : 0;
  invert = c.invert_map.value ? 1 : 0;
  chromatic = (float)(c.chromatic.value * 0.01);
  pass = 0;
}

// The frame size comes from the height source, so the picture and the output must cover that same
// width and height.
bool GlassSurface::render_through(const GlassWrappers& c, const RgbaImage* heights, const RgbaImage* picture,
                                  RgbaImage* out, const char* effect, const ImageInput& a) {
  fill_fields(c, heights->width, heights->height, heights->scale_720);
  height_source = heights;
  refracted_source = picture;
  output = out;
  return render(effect, a);
}

bool GlassSurface::render(const char* effect, const ImageInput& a) {
  const int W = width, H = height;
  if (!height_source || !refracted_source || !output) return false;
  // The slopes and positions are steps over W - 1 and H - 1 pixels.
  if (W < 2 || H < 2) {
    refuse_frame(a, std::string(effect) + ": the " + std::to_string(W) + "x" + std::to_string(H) +
                        " frame is too small for the glass, which needs 2 pixels each way; the picture is passed "
                        "through.");
    return false;
  }
  const size_t n = (size_t)W * H;
  height_plane = (float*)std::malloc(n * sizeof(float));
  x_plane = (float*)std::malloc(n * sizeof(float));
  y_plane = (float*)std::malloc(n * sizeof(float));
  specular_plane = (float*)std::malloc(n * sizeof(float));
  pyramid = build_image_pyramid(refracted_source, W, H);
  // One test covers all five allocations; free_frame copes with those that failed, as free accepts
  // null, and resets the pointers.
  if (!pyramid || !height_plane || !x_plane || !y_plane || !specular_plane) {
    refuse_frame(a, std::string(effect) + ": not enough memory for the glass surface; the picture is passed through.");
    free_frame();
    return false;
  }
  // Magnitude at least 0.01 before it divides.
  if (std::fabs(index) < 0.01f) index = index < 0 ? -0.01f : 0.01f;
  run_rows(this, &GlassSurface::height_rows, H);
  // The height pass needs the row below, so it cannot make the last row. The copy must come before
  // refraction, which reads down to row H - 1.
  std::memcpy(height_plane + (size_t)(H - 1) * W, height_plane + (size_t)(H - 2) * W, sizeof(float) * W);
  auto one_pass = [&](int p) {
    pass = p;
    // Refraction is redone for each pass because the depth depends on it, and it must be complete
    // before drawing, which reads row y + 1 of the planes.
    run_rows(this, &GlassSurface::refract_rows, H);
    run_rows(this, &GlassSurface::render_rows, H);
    std::memcpy(output->row(H - 1), output->row(H - 2), sizeof(RgbaPixel) * W);
  };
  if (chromatic > 0.0001f) {
    for (int p = 1; p <= 3; ++p) one_pass(p);
  } else {
    one_pass(0);
  }
  free_frame();
  return true;
}

void GlassSurface::free_frame() {
  free_image_pyramid(pyramid);
  pyramid = nullptr;
  std::free(height_plane);
  std::free(x_plane);
  std::free(y_plane);
  std::free(specular_plane);
  height_plane = x_plane = y_plane = specular_plane = nullptr;
}

void GlassSurface::height_rows(int first, int last) {
  const int W = width, H = height;
  const float lo = black > 0 ? black : 0.0f;
  const float span = std::fabs((white > 0 ? white : 0.0f) - lo);
  // Row H - 1 has no row below it; a range holding only that row does nothing.
  if (last >= H - 1) last = H - 2;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* a = height_source->row(y);
    const RgbaPixel* b = height_source->row(y + 1);
    float* h = height_plane + (size_t)y * W;
    for (int x = 0; x <= W - 2; ++x) {
      const int sum = 3 * (a[x].r + a[x + 1].r + b[x].r + b[x + 1].r) + 5 * (a[x].g + a[x + 1].g + b[x].g + b[x + 1].g) +
                      2 * (a[x].b + a[x + 1].b + b[x].b + b[x + 1].b);
      // The weights add up to 10 over four pixels, so full white sums to 40 x 32767 = 1310680, and
      // the factor is its inverse. With levels 0.1 and 0.2, a luminance of 0.5 becomes a height of
      // 0.15.
      float m = (float)sum * 7.629627e-7f;
      if (invert) m = 1 - m;
      h[x] = m * span + lo;
    }
    h[W - 1] = h[W - 2];
  }
}

void GlassSurface::refract_rows(int first, int last) {
  const int W = width, H = height;
  const float inv_index = 1 / index;
  const int d = smoothing + 1;
  const float dx = (float)d / (float)(W - 1), dy = (float)d / (float)(H - 1);
  const float k_base = index * index - 1;
  // A chromatic value of 0.2 deepens red by 0.2, green by 0.4 and blue by 0.6; pass 0 adds
  // nothing.
  const float depth_offset = (float)pass * chromatic;
  const bool light = light_on();
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const int yu = y - d > 0 ? y - d : 0;
    const int yd = y + d < H - 1 ? y + d : H - 1;
    const float* hu = height_plane + (size_t)yu * W;
    const float* hd = height_plane + (size_t)yd * W;
    const float* hy = height_plane + (size_t)y * W;
    float* xp = x_plane + (size_t)y * W;
    float* yp = y_plane + (size_t)y * W;
    float* sp = specular_plane + (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      const int xl = x - d > 0 ? x - d : 0;
      const int xr = x + d < W - 1 ? x + d : W - 1;
      // The two diagonals across the pixel, ordered so that their cross product has a positive z,
      // 2 x dx x dy. Over flat glass the normal is (0, 0, 1).
      const Vec3 a = {dx, dy, hd[xr] - hu[xl]};
      const Vec3 b = {-dx, dy, hd[xl] - hu[xr]};
      Vec3 nrm;
      vec3_cross(&nrm, a, b);
      vec3_normalize(&nrm);
      const float k = k_base + nrm.z * nrm.z;
      // k can be negative only for an index below 1 on a steep slope, where no root exists and q
      // is set to 1. At index 1, q is 0 and nothing is displaced.
      const float q = k < 0 ? 1.0f : nrm.z - std::sqrt(k);
      const float depth = hy[x] + depth_offset;
      const float t = 1 / ((q * nrm.z - 1) * inv_index);
      xp[x] = finite_position(((float)x / (float)(W - 1) + inv_index * nrm.x * q * t * depth) * (float)(W - 1));
      // The extra -1 pairs with render_rows, which reads y from rows y and y + 1: at rest these
      // give y - 1 and y. For x it reads columns x - 1 and x, so no shift is needed there.
      yp[x] = finite_position(((float)y / (float)(H - 1) + inv_index * nrm.y * q * t * depth) * (float)(H - 1) - 1);
      if (light) {
        // From the pixel towards the light, so that slopes facing the light
        // catch the highlight.
        Vec3 l = {light_x - (float)x, light_y - (float)y, light_z + 1};
        vec3_normalize(&l);
        const float s = nrm.x * l.x + nrm.y * l.y + nrm.z * l.z;
        // Negative values are cut before pow, which gives NaN for a negative base and a fractional
        // gloss. At gloss 45, s = 0.98 keeps 0.40 and s = 0.9 only about 0.009.
        sp[x] = s < 0 ? 0.0f : std::pow(s, gloss) * brightness;
      }
    }
  }
}

void GlassSurface::render_rows(int first, int last) {
  const int W = width, H = height;
  const int mode = edge - 1;
  // Must be the same test as in refract_rows: with the light off the specular plane is never
  // written and must not be read.
  const bool light = light_on();
  const float colour[3] = {light_red, light_green, light_blue};
  if (last >= H - 1) last = H - 2;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const float* x_here = x_plane + (size_t)y * W;
    const float* x_up = x_here + W;
    const float* y_here = y_plane + (size_t)y * W;
    const float* y_up = y_here + W;
    const float* sp = specular_plane + (size_t)y * W;
    RgbaPixel* o = output->row(y);
    // Columns x - 1 and x + 1 are both read, so the two border columns are left for the copies
    // below.
    for (int x = 1; x <= W - 2; ++x) {
      // Taking the least and greatest of four corners keeps the box in order even where the
      // refraction folds the picture over.
      const float x0 = std::fmin(std::fmin(x_here[x - 1], x_here[x]), std::fmin(x_up[x - 1], x_up[x]));
      const float x1 = std::fmax(std::fmax(x_here[x - 1], x_here[x]), std::fmax(x_up[x - 1], x_up[x]));
      const float y0 = std::fmin(std::fmin(y_here[x], y_here[x + 1]), std::fmin(y_up[x], y_up[x + 1]));
      const float y1 = std::fmax(std::fmax(y_here[x], y_here[x + 1]), std::fmax(y_up[x], y_up[x + 1]));
      RgbaPixel c;
      if (pass == 0) {
        sample_pyramid_area(&c, pyramid, x0, y0, x1, y1, mode);
        const uint16_t s[4] = {capped(c.r), capped(c.g), capped(c.b), capped(c.a)};
        for (int ch = 0; ch < 3; ++ch)
          channel(o[x], ch) = light ? (uint16_t)lit_value(colour[ch], sp[x], s[ch], back) : s[ch];
        o[x].a = s[3];
      } else {
        const int ch = pass - 1;
        // Only this pass's channel is sampled and written; the other channels keep what earlier
        // passes or the caller put there.
        sample_pyramid_area_masked(&c, pyramid, x0, y0, x1, y1, mode, ch == 0, ch == 1, ch == 2, 0);
        const uint16_t s = capped(channel(c, ch));
        channel(o[x], ch) = light ? (uint16_t)lit_value(colour[ch], sp[x], s, back) : s;
      }
    }
    // The border columns repeat their neighbours once the row is complete, which for separate
    // colours is after pass 3; that branch leaves alpha alone. At width 2 the loop draws nothing,
    // and both columns end up with what column 1 held before.
    if (pass == 0) {
      o[0] = o[1];
      o[W - 1] = o[W - 2];
    } else if (pass == 3) {
      for (int ch = 0; ch < 3; ++ch) {
        channel(o[0], ch) = channel(o[1], ch);
        channel(o[W - 1], ch) = channel(o[W - 2], ch);
      }
    }
  }
}
