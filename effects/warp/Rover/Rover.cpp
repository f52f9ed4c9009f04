/*
 * Draws a magnifying lens over the source, with optional colour fringes, edge shading, highlight
 * and shadow. process_frame turns the controls into pixel units, build_lens_profile tabulates
 * where in the source a given distance from the centre looks, and the source, shadowed or plain,
 * is made into a pyramid. render_lens_rows then samples that pyramid in parallel bands. Tables,
 * pyramid and per-frame members must be ready before the bands start, as the workers only read
 * them. The two tables live as long as the object, the images for one frame.
 */
#include "Rover.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "common/handle_values.h"
#include "common/value_limits.h"

// A failed allocation leaves null here, and process_frame then passes the source through.
Rover::Rover() {
  lens_profile = new (std::nothrow) float[kProfileSize];
  footprint_scale = new (std::nothrow) float[kProfileSize];
}

Rover::~Rover() {
  delete[] lens_profile;
  delete[] footprint_scale;
  // process_frame deletes and nulls both images itself, so these are normally deletes of null.
  delete lens_map;
  delete shaded_source;
}

// ---------------------------------------------------------------- panel

void Rover::update_lighting_enables() {
  int lit = 0, surf = 0;
  lighting.get_at(-1.0, &lit);
  surface_fx.get_at(-1.0, &surf);
  light.set_disabled(!lit);
  light_pos.set_disabled(!lit);
  light_z.set_disabled(!lit);
  light_bright.set_disabled(!lit);
  gloss.set_disabled(!lit);
  surface_fx.set_disabled(!lit);
  // The shadow controls need both switches, since process_frame casts a shadow only with Lighting
  // and SurfaceFX on.
  const bool both = lit && surf;
  lens_height.set_disabled(!both);
  shadow_depth.set_disabled(!both);
  burn_bright.set_disabled(!both);
  shadow_soft.set_disabled(!both);
}

// Looks at SurfaceFX alone, which is enough because that checkbox is itself disabled while
// Lighting is off.
void Rover::update_surface_enables() {
  int surf = 0;
  surface_fx.get_at(-1.0, &surf);
  lens_height.set_disabled(!surf);
  shadow_depth.set_disabled(!surf);
  burn_bright.set_disabled(!surf);
  shadow_soft.set_disabled(!surf);
}

void Rover::update_shape_enables() {
  // A circle uses the X radius only, so the second radius and the rotation have no effect on it.
  int v = kCircle;
  shape.get_at(-1.0, &v);
  clear_radius_y.set_disabled(v == kCircle);
  rotate.set_disabled(v == kCircle);
  n_sides.set_disabled(v == kCircle || v == kEllipse);
}

void Rover::prepare_frame() {
  update_lighting_enables();
  update_shape_enables();
}

// ---------------------------------------------------------------- lens

void Rover::shape_radius(float ux, float uy, float ro, float d, float* rr, float* rim) const {
  // Gives the outline's distance from the centre in the direction (ux, uy), and the width of the
  // shaded rim outside it. ro is the longest radius and d the shortest.
  switch (shape_v) {
    case kEllipse: {
      // The cosine of the angle to the long axis; sx and sy make the direction a unit vector.
      // Squared it is 1 along the axis, giving the radius ro, and 0 across it, giving d.
      float k = sx * ux * cos_axis + sy * uy * sin_axis;
      // Rounding can push the square just above 1, which would make 1 - k negative.
      k = std::min(k * k, 1.0f);
      *rr = std::sqrt(ro * ro * d * d / ((1 - k) * ro * ro + k * d * d));
      *rim = 2 * (2 - shade);
      break;
    }
    case kNShape: {
      // The radius swings as a cosine: d at the axis angle and ro halfway to the next dip. Three
      // sides put the tips 60, 180 and 300 degrees from the axis.
      float p = std::atan2(sy * uy, sx * ux);
      if (p < 0) p += 6.2831855f;
      *rr = ro - (std::cos((p - axis) * (float)sides) + 1) * (ro - d) / 2;
      *rim = 2 * (2 - shade);
      break;
    }
    default:
      *rr = ro;
      *rim = 1.5f;
      break;
  }
}

// Inside, the factor falls from 1 at the centre to 1 - shade at the outline, later and steeper for
// a higher sharpness. Outside it climbs back to 1 across the rim but starts no lower than 1 -
// shade, so the two sides meet.
float Rover::edge_shade_factor(float dist, float rr, float rim) const {
  if (dist < rr) return 1 - std::pow(dist / rr, sharpness) * shade;
  float D = (dist - rr) / rim;
  if (D < 1 - shade) D = 1 - shade;
  return D > 1 ? 1 : D;
}

void Rover::build_lens_profile() {
  // The share of the radius taken by the clear zone; the edge has a minimum width, so b stays
  // below 1 and 1 - b can be divided by.
  float b = R / (R + E);
  float c = b / M;
  // Below a magnification of 1, c could pass 1 and look beyond the outline. Exchanging the two
  // prevents that: with M 0.5 and b 0.625, the bend moves to u = 0.3125 and v = 0.625.
  if (!allow_black_v && M < 1) {
    c = b;
    b = M * b;
  }
  const float step = 1.0f / 16383;
  for (int i = 0; i < kProfileSize; ++i) {
    const float u = (float)i * step;
    // Two straight pieces that meet at u = b and end at v = 1. With M 4 and b 0.625, c is 0.15625,
    // and u = 0.8 gives 0.15625 + 0.175 * 2.25 = 0.55.
    const float v = u < b ? u / M : c + (u - b) * (1 - c) / (1 - b);
    lens_profile[i] = std::pow(v, power);
  }
  const float Dg = std::sqrt((float)W * (float)W + (float)H * (float)H);
  // Half a pixel in table entries, taking the frame diagonal as the full radius: 1920 x 1080 gives
  // about 3.7.
  const float g = 16384.0f / (2 * Dg);
  for (int i = 0; i < kProfileSize; ++i) {
    int lo = (int)((float)i - g), hi = (int)((float)i + g);
    float twice = 1;
    // At either end of the table half of the interval is cut off, so the difference is doubled to
    // make up for it.
    if (lo < 0) {
      lo = 0;
      twice = 2;
    }
    if (hi > kProfileSize - 1) {
      hi = kProfileSize - 1;
      twice = 2;
    }
    const float q = Dg * std::fabs(lens_profile[hi] - lens_profile[lo]) * twice;
    // q is roughly the number of source pixels per output pixel. Squaring it below 1 narrows the
    // footprint where the lens enlarges, and the two forms agree at 1.
    footprint_scale[i] = q < 1 ? q * q : q;
  }
}

void Rover::render_lens_rows(int first, int last) {
  // The same threshold as in process_frame, which sets light_dir only above it; the two tests must
  // stay alike.
  const bool lit = Lb * 32767 > 0.001f;
  const float half = back_blur_size / 2;
  RgbaImage* out = output.image;
  for (int e = first; e <= last; ++e) {
    if (check_abort()) return;
    RgbaPixel* row = out->row(e);
    for (int n = 0; n < W; ++n) {
      // Distance is measured with the pixel aspect applied, while ux and uy stay in plain pixels,
      // so a distance times (ux, uy) is a pixel offset.
      const float dx = (float)n - cx, dy = (float)e - cy;
      const float dist = std::sqrt((sx * dx) * (sx * dx) + (sy * dy) * (sy * dy));
      // At the centre the direction is 0 / 0: (0, 0) serves.
      float ux = 0, uy = 0, rr = Ro, rim = shape_v == kCircle ? 1.5f : 2 * (2 - shade);
      if (dist > 1e-10f) {
        ux = dx / dist;
        uy = dy / dist;
        shape_radius(ux, uy, Ro, d_minor, &rr, &rim);
      }
      RgbaPixel c;
      if (dist > rr) {
        sample_pyramid_area(&c, pyramid, (float)n - half, (float)e - half, (float)n + half, (float)e + half, 0);
      } else {
        // dist / rr becomes a table index, 0 at the centre and 16383 on the outline.
        int i = (int)(dist / rr * 16383);
        i = std::min(std::max(i, 0), kProfileSize - 1);
        const float B = footprint_scale[i] * lens_blur_size, P = lens_profile[i];
        auto box = [&](float f, RgbaPixel* o, int f0, int f1, int f2, int f3, bool masked) {
          const float px = cx + f * ux, py = cy + f * uy;
          if (masked)
            sample_pyramid_area_masked(o, pyramid, px - B, py - B, px, py, 1, f0, f1, f2, f3);
          else
            sample_pyramid_area(o, pyramid, px - B, py - B, px, py, 1);
        };
        // The channels read at different distances, red farthest out and blue nearest. The spread
        // is scaled by P, so it is nil at the centre and grows outwards.
        if (chrom > 0.001f) {
          RgbaPixel t;
          box((rr + 2 * chrom) * P, &t, 1, 0, 0, 0, true);
          c.r = t.r;
          box((rr + chrom) * P, &t, 0, 1, 0, 0, true);
          c.g = t.g;
          box(rr * P, &t, 0, 0, 1, 0, true);
          c.b = t.b;
          c.a = 0;  // alpha is the source's at the end
        } else {
          box(rr * P, &c, 1, 1, 1, 1, false);
        }
      }
      // Beyond the rim the factor is 1, so those pixels are left out.
      if (shade > 0.01f && dist < rr + rim + 1) {
        const float D = edge_shade_factor(dist, rr, rim);
        c.r = limit_sample((float)c.r * D);
        c.g = limit_sample((float)c.g * D);
        c.b = limit_sample((float)c.b * D);
      }
      if (lit && dist < rr) {
        // Treats the lens as a dome of radius rr: F is the squared height above this pixel, and
        // (X, Y, sqrt(F)) / rr is the surface normal.
        const float X = sx * dx, Y = sy * dy, F = rr * rr - X * X - Y * Y;
        if (F > 0) {
          const float s = (std::sqrt(F) * light_dir[2] + Y * light_dir[1] + X * light_dir[0]) / rr;
          // Parts facing away from the light get no highlight, and a negative base would make pow
          // return NaN.
          if (s > 0) {
            const float k = std::pow(s, gloss_v) * Lb * 32767;
            c.r = limit_sample((float)c.r + k * light_rgb[0]);
            c.g = limit_sample((float)c.g + k * light_rgb[1]);
            c.b = limit_sample((float)c.b + k * light_rgb[2]);
          }
        }
      }
      row[n] = c;
    }
  }
}

// ---------------------------------------------------------------- frame

void Rover::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* src = input[0].image;
  W = out->width;
  H = out->height;
  sx = (float)out->pixel_aspect;
  sy = (float)out->aspect_y;
  // Written as a negation so that NaN falls back to 1 along with zero and negative values.
  if (!(sx > 0)) sx = 1;
  if (!(sy > 0)) sy = 1;
  const float fw = (float)W;
  cx = (float)limit_control(centre.x, -5, 5) * fw;
  cy = (float)limit_control(centre.y, -5, 5) * (float)H;
  const float X = (float)limit_control(clear_radius_x.value, 0.001, 5);
  const float Y = (float)limit_control(clear_radius_y.value, 0.001, 5);
  rx = X * fw;
  // Scaled by the width like rx, so that equal X and Y settings describe a circle.
  ry = Y * fw;
  E = (float)limit_control(edge_width.value, 0.005, 1) * fw;
  M = (float)limit_control(magnification.value, 0.05, 100);
  power = (float)(limit_control(distortion.value, 1, 1000) * 0.01);
  allow_black_v = allow_black.value;
  lens_blur_size = (float)limit_control(lens_blur.value, 0.1, 50) * fw * 0.001f;
  back_blur_size = (float)limit_control(back_blur.value, 0.1, 50) * fw * 0.001f;
  chrom = (float)limit_control(chrom_ab.value, 0, 100) * fw * 0.002f;
  Lb = lighting.value ? (float)(limit_control(light_bright.value, 0, 200) * 0.01) : 0.0f;
  light_rgb[0] = light.r / 32767.0f;
  light_rgb[1] = light.g / 32767.0f;
  light_rgb[2] = light.b / 32767.0f;
  LX = (float)limit_control(light_pos.x, -5, 5) * fw;
  LY = (float)limit_control(light_pos.y, -5, 5) * (float)H;
  LZ = (float)limit_control(light_z.value, -5, 5) * fw;
  gloss_v = (float)limit_control(gloss.value, 1, 100);
  shade = (float)(limit_control(edge_shade.value, 0, 100) * 0.01);
  sharpness = (float)limit_control(edge_sharp.value, 0.5, 20);
  shape_v = limit_int(shape.value, kCircle, kNShape);
  sides = limit_int(n_sides.value, 3, 20);
  R = shape_v == kCircle ? rx : std::max(rx, ry);
  float axis_deg = (float)limit_control(rotate.value, 0, 360);
  // The longer radius sets the axis. X 0.2 and Y 0.1 give ratio 0.5 and a short radius half of Ro;
  // when Y is the longer, the axis turns by 90 degrees instead.
  if (X > Y) {
    ratio = (X - Y) / X;
  } else {
    ratio = (Y - X) / Y;
    axis_deg += 90;
  }
  axis = axis_deg * 0.017453292f;
  cos_axis = std::cos(axis);
  sin_axis = std::sin(axis);
  Ro = R + E;
  d_minor = Ro * (1 - ratio);
  lens_h = (float)limit_control(lens_height.value, 0, 5) * fw;
  depth = (float)(limit_control(shadow_depth.value, 0, 100) * 0.01);
  burn = (float)(limit_control(burn_bright.value, 0, 200) * 0.01);
  softness = (float)limit_control(shadow_soft.value, 0.1, 30);

  lens_map = new_rgba_image(W, H);
  shaded_source = new_rgba_image(W, H);
  const bool images = lens_map && shaded_source;
  if (!images || !lens_profile || !footprint_scale) {
    pass_input_through(input[0], out, "Rover: not enough memory for the lens; the source is passed through.");
  } else {
    build_lens_profile();
    // Lens sampling needs a filled shaded_source, so without a shadow, or when cast_shadow reports
    // failure, it becomes a plain copy.
    if (!(surface_fx.value && lighting.value && cast_shadow())) shaded_source->copy_with_gains(src, 1, 1, 1, 1);
    PyramidSampler sampler;
    if (sampler.build(shaded_source)) {
      if (Lb * 32767 > 0.001f) {
        // The height starts one frame width above the picture, so Light Z 0 still lights the lens
        // from in front.
        float L[3] = {(LX - cx) * sx, (LY - cy) * sy, fw + LZ};
        const float len = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
        if (len > 1e-10f)
          for (float& v : L) v /= len;
        std::copy(L, L + 3, light_dir);
      }
      pyramid = sampler.pyramid();
      run_rows(this, &Rover::render_lens_rows, H);
      // sampler owns the pyramid and ends with this block, so the borrowed pointer must not
      // outlive it.
      pyramid = nullptr;
    } else {
      // The shadow path may have left its scratch in the output.
      pass_input_through(input[0], out, "Rover: not enough memory for the lens pyramid; the source is passed through.");
    }
  }
  // Done on every path, as the lens pass does not give the output its final alpha.
  out->copy_alpha_from(src);
  delete lens_map;
  lens_map = nullptr;
  delete shaded_source;
  shaded_source = nullptr;
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> rover_controls() {
  // The ranges here are repeated by the limit_control and limit_int calls in process_frame; change
  // both together.
  return {
      position<&RoverInfo::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -5, 5, 0.001, 0, 1),
      numeric<&RoverInfo::clear_radius_x>("ClearRadiusX", 0.2, 0.001, 5, 0.01, 0, 3),
      numeric<&RoverInfo::clear_radius_y>("ClearRadiusY", 0.2, 0.001, 5, 0.01, 0, 4),
      numeric<&RoverInfo::edge_width>("Edge Width", 0.12, 0.005, 1, 0.001, 0, 5),
      numeric<&RoverInfo::magnification>("Magnificatio", 4, 0.05, 100, 0.01, 1, 0),
      numeric<&RoverInfo::distortion>("Distortion", 100, 1, 1000, 0.01, 1, 1),
      checkbox<&RoverInfo::allow_black>("Allow Black", false, 0, 6),
      numeric<&RoverInfo::chrom_ab>("Chrom Ab", 0, 0, 100, 0.01, 0, 7),
      numeric<&RoverInfo::back_blur>("Back Blur", 1, 0.1, 50, 0.01, 1, 2),
      numeric<&RoverInfo::lens_blur>("Lens Blur", 1, 0.1, 50, 0.01, 1, 3),
      numeric<&RoverInfo::edge_shade>("Edge Shade", 5, 0, 100, 0.01, 1, 4),
      numeric<&RoverInfo::edge_sharp>("Edge Sharp", 10, 0.5, 20, 0.01, 1, 5),
      numeric<&RoverInfo::rotate>("Rotate", 0, 0, 360, 5, 1, 6),
      option<&RoverInfo::shape>("Shape: %s", "Circle,Ellipse,N-Shape", 0, 0, 0)
          .on_change(run_rule<&Rover::update_shape_enables>),
      numeric<&RoverInfo::n_sides>("N sides", 3, 3, 20, 1, 2, 0),
      checkbox<&RoverInfo::lighting>("Lighting", false, 0, 8).on_change(run_rule<&Rover::update_lighting_enables>),
      colour<&RoverInfo::light>("Light", 1, 1, 1, 1, 1, 7),
      position<&RoverInfo::light_pos>("Light_X", "Light_Y", 0.8, 0.8, -5, 5, 0.001, 0, 9),
      numeric<&RoverInfo::light_z>("Light Z", 0.5, -5, 5, 0.01, 0, 11),
      numeric<&RoverInfo::light_bright>("Light Bright", 100, 0, 200, 0.01, 1, 11),
      numeric<&RoverInfo::gloss>("Gloss", 100, 1, 100, 0.01, 1, 12),
      checkbox<&RoverInfo::surface_fx>("SurfaceFX", false, 2, 7).on_change(run_rule<&Rover::update_surface_enables>),
      numeric<&RoverInfo::lens_height>("Lens Height", 0.2, 0, 5, 0.01, 2, 8),
      numeric<&RoverInfo::shadow_depth>("Lens ShadowD", 50, 0, 100, 0.01, 2, 9),
      numeric<&RoverInfo::burn_bright>("Lens BurnBri", 100, 0, 200, 0.01, 2, 10),
      numeric<&RoverInfo::shadow_soft>("Lens ShadowS", 1, 0.1, 30, 0.01, 2, 11),
      label("Rover", 4, 0),
      label("Light", 4, 7),
  };
}

// The handles share handle_grabbed, the one record of a grab on this effect.
static void rover_bind(NodeQ7*, PluginQ7* effect) {
  Rover* e = static_cast<Rover*>(effect);
  e->rotation_handle.bind(e, &e->handle_grabbed, &e->rotate);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->centre_handle.diagonals = 0;
  e->light_handle.bind(e, &e->handle_grabbed, &e->light_pos);
  e->light_handle.diagonals = 1;
  set_handle_colour(e->light_handle, 0xffff, 0xffff, 0);
  NSideOverlayQ7& o = e->outline_handle;
  o.attach(e, &e->handle_grabbed);
  o.radius_x_w = &e->clear_radius_x;
  o.radius_y_w = &e->clear_radius_y;
  o.edge_w = &e->edge_width;
  set_handle_colour(o, 0xffff, 26985, 46260);
}

ZEPHRONS_EFFECT(Rover, RoverInfo, "BFD65BB0-2578-4f26-9FB1-E91BC4DD544D", 1, rover_controls, rover_bind)
