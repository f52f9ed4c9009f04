/*
 * Adds a chain of lens ghosts to a picture. For each frame process_frame stores the size and
 * aspect, seeds the generator and lets get_lens choose a table of surfaces; build_ghosts then
 * casts a polygon of parallel rays onto each surface and keeps the resulting outlines. After that
 * draw_ghost_rows runs band by band, filling the outlines through shade_span into three planes and
 * adding these to the input. The bands read ghosts, dir_x, dir_y and the size members, so these
 * must be final before the first band starts; planes and ghosts last for one frame.
 */
#include "FlareSpot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effects/light/common/light_handles.h"
#include "framework/enable_rules.h"
#include "framework/home_directory.h"
#include "imagelib/poly_render.h"

namespace {

// Where the ray o + t d (|d| = 1) meets surface (R, z), on the vertex side
// of its sphere; false for a miss.
bool hit_surface(const double o[3], const double d[3], float R, float z, double* hx, double* hy) {
  double t;
  if (R == 0) {
    // A zero radius stands for a flat surface at z; a ray almost parallel to it would make the
    // division below blow up.
    if (std::fabs(d[2]) < 0.00001) return false;
    t = -(o[2] - z) / d[2];
    if (t < 0) return false;
  } else {
    // Solves t * t + B * t + Q = 0, which needs d to be of unit length. Taking q with the sign of
    // B and the other root as Q / q avoids subtracting two nearly equal numbers. For R = 1, z = 0
    // and a ray from (0, 0, 1) along -z, B is -4 and Q is 3, giving roots 3 and 1; the nearer one
    // meets the vertex at z = 0.
    const double c = (double)z - R;
    const double v[3] = {o[0], o[1], o[2] - c};
    const double B = 2 * (d[0] * v[0] + d[1] * v[1] + d[2] * v[2]);
    const double Q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - (double)R * R;
    const double disc = B * B - 4 * Q;
    if (disc < 0) return false;
    const double q = -0.5 * (B + (B >= 0 ? 1 : -1) * std::sqrt(disc));
    const double t1 = q, t2 = Q / q;
    if (t1 < 0 && t2 < 0) return false;
    // Takes the nearest hit that is not behind the origin. If that hit lies on the far half of the
    // sphere the ray counts as a miss; the other root is not tried.
    t = t2 >= 0 && (t1 < 0 || t2 <= t1) ? t2 : t1;
    const double hz = o[2] + t * d[2];
    if ((R > 0 ? 1 : -1) * (hz - c) < 0) return false;
  }
  *hx = o[0] + t * d[0];
  *hy = o[1] + t * d[1];
  return std::isfinite(*hx) && std::isfinite(*hy);
}

// Distance from (x, y) to the segment p-q (its projection held to the
// segment; a segment shorter than a trace counts as its first end).
double segment_distance(double x, double y, const float* p, const float* q) {
  const double ex = q[0] - p[0], ey = q[1] - p[1];
  const double l2 = ex * ex + ey * ey;
  double t = 0;
  if (l2 >= 0.00001) {
    t = ((x - p[0]) * ex + (y - p[1]) * ey) / l2;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
  }
  const double dx = x - (p[0] + t * ex), dy = y - (p[1] + t * ey);
  return std::sqrt(dx * dx + dy * dy);
}

// What one triangle of a ghost's fan needs while its spans are shaded.
struct SpanJob {
  const FlareSpot* fx;
  const FlareSpotGhost* g;
  int j;  // the triangle's outline edge runs from vertex j to j + 1
  int64_t* planes[3];
};

void shade_span(void* context, int y, const float* x_left, const float* x_right) {
  const SpanJob& job = *static_cast<const SpanJob*>(context);
  const FlareSpot& fx = *job.fx;
  const FlareSpotGhost& g = *job.g;
  const int n = g.count;
  // v1 to v2 is the outline edge of this triangle; v0 and v3 add the edges on either side, so the
  // edge boost stays smooth where one triangle of the fan meets the next.
  const float* v0 = g.points[(job.j + n - 1) % n];
  const float* v1 = g.points[job.j];
  const float* v2 = g.points[(job.j + 1) % n];
  const float* v3 = g.points[(job.j + 2) % n];
  // The edges of a ghost far larger than the frame can reach any float, or
  // none (inf - inf): held to the sample columns before they become ints.
  const float left = std::ceil(*x_left - 0.5f), right = std::floor(*x_right - 0.5f);
  const int last = 2 * fx.W - 1;
  if (!(left <= right) || right < 0 || left > (float)last) return;
  const int x0 = left > 0 ? (int)left : 0, x1 = right < (float)last ? (int)right : last;
  const double delta = fx.defocus.value * 0.1;
  // Spans run on a grid of two samples per pixel each way, so y and x are halved to find the
  // pixel; its four samples add up in one plane entry.
  const size_t row = (size_t)(y / 2) * fx.W;
  for (int x = x0; x <= x1; ++x) {
    const double u = (x - g.cx) / fx.a2, v = (y - g.cy) / fx.a1;
    const double D = std::sqrt(u * u + v * v);
    double F = flarespot_falloff(D, delta, g.r_src, g.r_ghost);
    double b = 0, G = 1;
    if (D > 0) {
      // b is positive on the side of the ghost that faces back towards the start point and zero on
      // the other side. G turns it into the share of white mixed into the colour there.
      b = std::max(0.0, (u / D) * -fx.dir_x + (v / D) * -fx.dir_y);
      G = std::min(1.0, 2 * b * b);
    }
    if (fx.boost_edges) {
      // Lowers F, and so brightens, in a rim along the outline: nothing on the edge itself, a
      // third of b at 10 samples from it, and nothing again from 20 samples inwards. It must come
      // before the clamp, as it can push F below 0.
      const double e = std::min(segment_distance(x, y, v0, v1),
                                std::min(segment_distance(x, y, v1, v2), segment_distance(x, y, v2, v3)));
      F -= std::max(0.0, (10 - std::fabs(e - 10)) / 30) * b;
    }
    F = F < 0 ? 0 : (F > 1 ? 1 : F);
    // A smooth step from full light at F = 0 to none at F = 1; F = 0.5 gives 0.5.
    const double A = 1 - F * F * (3 - 2 * F);
    const size_t at = row + (size_t)(x / 2);
    // Every triangle is filled three times over.
    for (int ch = 0; ch < 3; ++ch)
      job.planes[ch][at] += 3 * (int64_t)std::trunc((g.colour[ch] * (1 - G) + g.white * G) * A);
  }
}

}  // namespace

// Maps distance from the ghost's centre to 0 at the source radius and 1 at the ghost radius,
// unclamped. With delta 1, radii 10 and 30 and D 20 the result is 0.5. Equal radii would divide by
// zero, so they give a hard step instead.
double flarespot_falloff(double D, double delta, double r_src, double r_ghost) {
  if (r_ghost == r_src) return D * delta <= r_src ? 0.0 : 1.0;
  return (D * delta - r_src) / (r_ghost - r_src);
}

// With the override, hues run in a straight line from start to end, and a single surface gets
// start. Otherwise the index picks a scattered hue: i = 3 gives 174.45, cut to 174 and multiplied
// by 128 to 22272, while the mask wraps larger sums, so i = 11 turns 308 into 52.
int flarespot_hue(int i, int n, bool override_colours, int start, int end) {
  if (override_colours) return n > 1 ? start + (end - start) * i / (n - 1) : start;
  return ((int)std::trunc((i % 10) * 33.15 + i * 25.0) & 255) * 128;
}

FlareSpot::FlareSpot() {
  const char* env = std::getenv("Q7_HOME_DIR");
  const char* home = env && *env ? env : get_home_directory();
  if (home) {
    const int n = std::snprintf(lens_directory, sizeof lens_directory, "%s/AS/Data/", home);
    // A directory that was cut short is emptied, which get_lens takes as having none.
    if (n < 0 || n >= (int)sizeof lens_directory) lens_directory[0] = 0;
  }
}

// ---------------------------------------------------------------- panel

void FlareSpot::update_colour_override_enables() {
  enable_while_checked(colour_override, {&colour_start, &colour_end});
}

void FlareSpot::prepare_frame() { update_colour_override_enables(); }

// ---------------------------------------------------------------- lens

const LensTable* FlareSpot::get_lens(int choice, int extra) {
  // The result points to a built-in table or to a member that a later call may overwrite, so the
  // caller must not free it. A choice outside the list falls back to the first lens.
  const LensTable* chosen = &builtin_lens(choice >= 1 && choice <= kBuiltinLensCount ? choice - 1 : 0);
  if (choice == kBuiltinLensCount + 1) {
    const char* name = lens_file.path ? lens_file.path : "";
    const size_t len = std::strlen(name);
    char path[1024];
    int written = -1;
    // A name with a drive letter or a leading slash is used as it stands; other names are looked
    // up in lens_directory with .txt added.
    if ((len > 2 && name[1] == ':') || name[0] == '/')
      written = std::snprintf(path, sizeof path, "%s", name);
    else if (lens_directory[0])
      written = std::snprintf(path, sizeof path, "%s%s.txt", lens_directory, name);
    // A path that does not fit is a file that cannot be opened.
    const int result = written >= 0 && written < (int)sizeof path ? read_lens_file(path, &user_lens_, &user_count_)
                                                                   : kLensOpenFailed;
    if (result == kLensRead) {
      chosen = &user_lens_;
    } else {
      msgwarn(result == kLensOpenFailed ? "Lens file OPEN failed! using a standard lens......\n"
                                        : "Lens file READ failed! using a standard lens......\n");
      // Moves the list to its first entry, so the panel agrees with the lens used in place of the
      // file.
      lens.set(-1.0, 1);
      chosen = &builtin_lens(0);
    }
  }
  if (extra < 1) return chosen;
  // Draws on generator_state, which process_frame reseeds from random for each frame, so the extra
  // elements do not depend on which frames were rendered before.
  expand_lens(*chosen, extra, &generator_state, &expanded_lens_);
  return &expanded_lens_;
}

// ---------------------------------------------------------------- frame

void FlareSpot::build_ghosts(const LensTable& L) {
  ghosts.clear();
  const int n = L.count;
  const int k = source_sides.value;
  const double rho0 = radius.value * 0.001;
  const double Sx = 2 * start.x - 1, Sy = 2 * start.y - 1;
  const double Ex = 2 * end.x - 1, Ey = 2 * end.y - 1;
  const double smin = min_scale.value * 0.01, smax = max_scale.value * 0.1;
  const double beta = brightness.value * 0.1, sigma = saturation.value * 0.01;
  // The rays run from the start point at z = 1 to the end point at z = -1; the 4 is that depth
  // squared. It keeps norm at 2 or more, even when both points coincide, and d has the unit length
  // hit_surface relies on.
  const double norm = std::sqrt((Ex - Sx) * (Ex - Sx) + (Ey - Sy) * (Ey - Sy) + 4);
  const double d[3] = {(Ex - Sx) / norm, (Ey - Sy) / norm, -2 / norm};
  dir_x = d[0];
  dir_y = d[1];
  short hs = 0, he = 0, ss, vv;
  RgbaPixel{colour_start.r, colour_start.g, colour_start.b, 0}.to_hsv(hs, ss, vv);
  RgbaPixel{colour_end.r, colour_end.g, colour_end.b, 0}.to_hsv(he, ss, vv);
  const double to_samples = (W + H) / 2.0;
  const float step = 6.283185f / (float)k;
  for (int i = 0; i < n; ++i) {
    const LensSurface& s = L.surfaces[i];
    const double l = n > 1 ? (smax + i * (smax - smin) / (n - 1)) * s.s : smax * s.s;
    FlareSpotGhost g;
    bool missed = false;
    double last_x = 0, last_y = 0;
    // Each corner of the source polygon sends one ray, all along d. A single miss drops the whole
    // ghost, since its outline would have a gap.
    for (int j = 0; j < k && !missed; ++j) {
      const float theta = (float)j * step;
      const double o[3] = {Sx + std::cos(theta) / a1 * rho0 * l, Sy + std::sin(theta) / a2 * rho0 * l, 1};
      double hx, hy;
      if (!hit_surface(o, d, s.R, s.z, &hx, &hy)) {
        missed = true;
        break;
      }
      // From -1..1 to samples at twice the frame size: with W = 1920, hx = 0 lands on 1920, the
      // middle of 3840 columns.
      g.points[j][0] = (float)((hx + 1) * W);
      g.points[j][1] = (float)((hy + 1) * H);
      last_x = hx;
      last_y = hy;
    }
    if (missed) continue;
    const double centre_o[3] = {Sx, Sy, 1};
    double cx = last_x, cy = last_y;
    // If the central ray misses, the hit of the last corner serves as the centre.
    if (!hit_surface(centre_o, d, s.R, s.z, &cx, &cy)) {
      cx = last_x;
      cy = last_y;
    }
    g.cx = (cx + 1) * W;
    g.cy = (cy + 1) * H;
    // Radius and centre are taken before clipping, so the shading of a ghost does not change as it
    // slides over the frame edge.
    double r2 = 0;
    for (int j = 0; j < k; ++j) {
      const double dx = g.points[j][0] - g.cx, dy = g.points[j][1] - g.cy;
      r2 = std::max(r2, dx * dx + dy * dy);
    }
    g.r_ghost = std::sqrt(r2);
    g.r_src = rho0 * to_samples;
    if (!std::isfinite(g.r_ghost) || !std::isfinite(g.cx) || !std::isfinite(g.cy)) continue;
    RgbaPixel c{0, 0, 0, 0};
    c.from_hsv(flarespot_hue(i, n, colour_override.value, hs, he), (int)std::trunc(sigma * 32767), 32767);
    // A ghost larger than its source is dimmed by the ratio of the radii: brightness 10 with radii
    // 10 and 40 gives a gain of 0.5. A ghost shrunk to a point makes the ratio infinite, which min
    // holds at 1.
    const double gain = beta * std::min(1.0, g.r_src / g.r_ghost) * 2;
    g.colour[0] = (int)std::trunc(c.r * gain);
    g.colour[1] = (int)std::trunc(c.g * gain);
    g.colour[2] = (int)std::trunc(c.b * gain);
    g.white = std::max(g.colour[0], std::max(g.colour[1], g.colour[2]));
    // Wholly left or right of the frame: nothing to draw in any band.
    bool left = true, right = true;
    for (int j = 0; j < k; ++j) {
      left = left && g.points[j][0] < 0;
      right = right && g.points[j][0] > 2 * W - 1;
    }
    if (left || right) continue;
    float work[kGhostPoints][2];
    const ClipBox box = {0.0f, (float)(2 * W - 1), 0.0f, (float)(2 * H)};
    const int clipped = clip_points_to_box(g.points, k, work, kGhostPoints, box);
    // A negative result leaves the count at k. Fewer than three corners enclose no area.
    g.count = clipped < 0 ? k : clipped;
    if (g.count < 3) continue;
    g.y_min = g.y_max = g.points[0][1];
    for (int j = 1; j < g.count; ++j) {
      g.y_min = std::min(g.y_min, g.points[j][1]);
      g.y_max = std::max(g.y_max, g.points[j][1]);
    }
    ghosts.push_back(g);
  }
}

void FlareSpot::draw_ghost_rows(int first, int last) {
  // Pixel rows first to last cover sample rows 2 * first to 2 * last + 1. The window holds the
  // fill to them, so no band writes into the plane rows of another and the bands need no lock.
  const int s0 = 2 * first, s1 = 2 * (last + 1) - 1;
  const ScanWindow window = {0, s0, 2 * W - 1, s1};
  SpanJob job = {this, nullptr, 0, {planes[0], planes[1], planes[2]}};
  for (const FlareSpotGhost& g : ghosts) {
    // The band's rows sample at row + 0.5: a ghost wholly beyond them adds nothing.
    if (g.y_max < s0 - 1 || g.y_min > s1 + 1) continue;
    // The mean of the corners lies inside a convex outline, so the triangles from it to each edge
    // cover the ghost without overlapping.
    float mx = 0, my = 0;
    for (int j = 0; j < g.count; ++j) {
      mx += g.points[j][0];
      my += g.points[j][1];
    }
    mx /= (float)g.count;
    my /= (float)g.count;
    job.g = &g;
    for (int j = 0; j < g.count; ++j) {
      const float tri[3][2] = {{mx, my},
                               {g.points[j][0], g.points[j][1]},
                               {g.points[(j + 1) % g.count][0], g.points[(j + 1) % g.count][1]}};
      job.j = j;
      scan_convex_spans(tri, 3, &window, shade_span, &job);
    }
  }
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = in->row(y);
    RgbaPixel* o = out->row(y);
    const size_t at = (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      // Dividing by 4 averages the pixel's four samples. The sums stay 64 bits wide until they are
      // added to the input and clamped to 0..32767.
      const int64_t q[3] = {planes[0][at + x] / 4, planes[1][at + x] / 4, planes[2][at + x] / 4};
      auto add = [](int v, int64_t p) { return (uint16_t)std::min<int64_t>(32767, std::max<int64_t>(0, v + p)); };
      o[x].r = add(s[x].r, q[0]);
      o[x].g = add(s[x].g, q[1]);
      o[x].b = add(s[x].b, q[2]);
      // With alpha_flag the added light also raises alpha, weighted 5, 8 and 3 sixteenths: light
      // of 160, 320 and 80 adds 225.
      o[x].a = alpha_flag ? add(s[x].a, (5 * q[0] + 8 * q[1] + 3 * q[2]) >> 4) : s[x].a;
    }
  }
}

void FlareSpot::process_frame() {
  (void)check_abort(this);
  keep_all_in_range({&radius, &min_scale, &max_scale, &brightness, &saturation, &defocus},
                    {&source_sides, &more_elements, &random}, {&end, &start});
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  W = in->width;
  H = in->height;
  a1 = in->pixel_aspect > 0 ? in->pixel_aspect : 1;
  a2 = in->aspect_y > 0 ? in->aspect_y : 1;
  boost_edges = edge_boost.value;
  const size_t n = (size_t)W * H;
  // The planes must start at zero because the spans add to them. If one allocation fails the input
  // is passed through, and the loop below still frees those that succeeded.
  for (int64_t*& p : planes) p = (int64_t*)std::calloc(n, sizeof(int64_t));
  if (planes[0] && planes[1] && planes[2]) {
    // The seed must be set before get_lens, which may draw from it, and get_lens must run before
    // the ghosts are built.
    generator_state = random.value;
    build_ghosts(*get_lens(lens.value, more_elements.value));
    run_fixed_bands(H, [&](int first, int last) { draw_ghost_rows(first, last); });
  } else {
    pass_input_through(input[0], out, "FlareSpot: not enough memory for the spot planes; the input is passed through.");
  }
  for (int64_t*& p : planes) {
    std::free(p);
    p = nullptr;
  }
  ghosts.clear();
}

// ---------------------------------------------------------------- overlay

void FlareSpot::draw() {
  line_handle.x0 = (float)end.x;
  line_handle.y0 = (float)end.y;
  line_handle.x1 = (float)start.x;
  line_handle.y1 = (float)start.y;
  draw_line_handle(&line_handle);
  set_colour(0, 65535, 0, 65535);
  draw_arrow_head((float)(end.x * width), (float)(end.y * height), (float)(start.x * width),
                  (float)(start.y * height));
  start_handle.x = (float)start.x;
  start_handle.y = (float)start.y;
  draw_crosshair(&start_handle);
  end_handle.x = (float)end.x;
  end_handle.y = (float)end.y;
  draw_crosshair(&end_handle);
}

void FlareSpot::mouse(int action, float x, float y) {
  pass_mouse({&line_handle, &start_handle, &end_handle}, action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

FlareSpot* flarespot(PluginQ7* e) { return static_cast<FlareSpot*>(e); }

bool flarespot_load(PluginQ7* e, NodeQ7*, int, double) {
  asFileBrowser("Load Lens File", static_cast<CText*>(flarespot(e)->lens_file.host_control), true, nullptr);
  return false;
}

std::vector<ControlSpec> flarespot_controls() {
  using I = FlareSpotInfo;
  // User Defined must directly follow the built-in lenses, since get_lens recognises it as
  // kBuiltinLensCount + 1.
  return {
      position<&I::end>("End_X", "End_Y", 0.1, 0.1, -5, 5, 0.001, 0, 0),
      position<&I::start>("Start_X", "Start_Y", 0.9, 0.9, -5, 5, 0.001, 1, 0),
      numeric<&I::radius>("Radius", 10, 2, 200, 0.01, 0, 4),
      numeric<&I::min_scale>("Min Scale", 20, 5, 200, 0.01, 0, 5),
      numeric<&I::max_scale>("Max Scale", 124.4, 1, 300, 0.01, 0, 6),
      numeric<&I::brightness>("Brightness", 10, 1, 100, 0.01, 1, 4),
      numeric<&I::saturation>("Saturation", 100, 5, 100, 0.01, 1, 5),
      numeric<&I::defocus>("Defocus", 10, 1, 100, 0.01, 1, 6),
      numeric<&I::source_sides>("Source Sides", 19, 3, 80, 1, 2, 0),
      option<&I::lens>("Lens: %s", "Angulon 21mm,Summicron 35mm,Summilux 50mm,Tele-Elmar 135mm,User Defined", 0, 2,
                       1),
      checkbox<&I::edge_boost>("Edge boost", true, 2, 2),
      numeric<&I::more_elements>("More Element", 0, 0, 10, 1, 2, 4),
      numeric<&I::random>("Random", 557, 0, 999, 1, 2, 5),
      button<&I::load>("Load", 0, 3).on_change(flarespot_load),
      text<&I::lens_file>("Lens File", "", 1, 3).forward_never(),
      checkbox<&I::colour_override>("Colour Overr", false, 1, 11).on_change(run_rule<&FlareSpot::update_colour_override_enables>),
      colour<&I::colour_start>("Colour Start", 0.00816358, 0.00816358, 0.538949, 1.08448, 0, 7),
      colour<&I::colour_end>("Colour End", 0.00816358, 0.389639, 0.538949, 1.08448, 1, 7),
      label("FlareSpot", 4, 0),
      label("Colour", 4, 7),
  };
}

void flarespot_bind(NodeQ7* node, PluginQ7* effect) {
  FlareSpot* e = flarespot(effect);
  // The file wrapper holds the text field and its button.
  e->lens_file.host_control2 = e->load.host_control;
  // End comes before start here as in draw, where x0, y0 take the end point; swapping just one of
  // them would cross the two ends of the line.
  e->line_handle.bind(e, &e->handle_grabbed, &e->end, &e->start);
  e->start_handle.bind(e, &e->handle_grabbed, &e->start);
  e->end_handle.bind(e, &e->handle_grabbed, &e->end);
  paint_handles({&e->line_handle}, 0, 65535, 0);
  paint_handles({&e->start_handle}, 65535, 65535, 0);
  paint_handles({&e->end_handle}, 65535, 0, 0);
  (void)node;
}

}  // namespace

ZEPHRONS_EFFECT(FlareSpot, FlareSpotInfo, "3d0be68f-438d-4a1e-8c4c-b9afd4eabc16", 1, flarespot_controls,
                flarespot_bind)
