/*
 * Warps the source through a projective map fixed by four corner controls. process_frame calls
 * warp, which works in two passes: map_grid_rows fills a grid with the source position of the
 * pixel cells' corners, then sample_rows filters the source over the area of each cell. The first
 * pass must be complete before the second starts, since a cell also reads the grid row below its
 * own band. On screen, draw copies the controls into the handle, mouse moves those copies and
 * apply writes them back to the controls.
 */
#include "Plane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "imagelib/corner_maps.h"

namespace {

// The sixth list entry, MipMap, becomes mode 7; the other entries serve as filter modes unchanged.
enum { kMipMapEntry = 6, kMipMapMode = 7 };
constexpr float kMaxExtent = 10.0f;

inline float min4(float a, float b, float c, float d) { return std::min(std::min(a, b), std::min(c, d)); }
inline float max4(float a, float b, float c, float d) { return std::max(std::max(a, b), std::max(c, d)); }

}  // namespace

// Tries the slope form, then the parametric form, then the mean of the corners. The lines are
// crossed without being cut to the diagonals' length, so a concave quad can have its centre
// outside itself.
void quad_centre(const QuadCorners& q, float* cx, float* cy) {
  // Diagonal bottom left -> top right as a slope, crossed with the diagonal
  // bottom right -> top left.
  const float run = q.tr_x - q.bl_x;
  if (std::fabs(run) >= 1e-10f) {
    // For the unit square s = 1, den = -2 and t = -1 / -2 = 0.5, which gives (0.5, 0.5).
    const float s = (q.tr_y - q.bl_y) / run;
    const float den = s * (q.tl_x - q.br_x) - q.tl_y + q.br_y;
    if (den != 0) {
      const float t = (q.br_y - q.bl_y - s * (q.br_x - q.bl_x)) / den;
      const float x = q.br_x + t * (q.tl_x - q.br_x), y = q.br_y + t * (q.tl_y - q.br_y);
      // Nearly parallel diagonals can overflow the division; such a result falls through to the
      // double precision form below.
      if (std::isfinite(x) && std::isfinite(y)) {
        *cx = x;
        *cy = y;
        return;
      }
    }
  }
  // A vertical first diagonal: cross the two as parametric lines.
  const double d1x = (double)q.tr_x - q.bl_x, d1y = (double)q.tr_y - q.bl_y;
  const double d2x = (double)q.tl_x - q.br_x, d2y = (double)q.tl_y - q.br_y;
  const double cross = d1x * d2y - d1y * d2x;
  // The cross product is 0 for parallel diagonals and for one of no length, and dividing by it
  // would give no usable point.
  if (std::fabs(cross) > 1e-12) {
    const double ex = (double)q.br_x - q.bl_x, ey = (double)q.br_y - q.bl_y;
    // The fraction of the way from bottom left to top right at which the second diagonal is met.
    const double a = (ex * d2y - ey * d2x) / cross;
    *cx = (float)(q.bl_x + a * d1x);
    *cy = (float)(q.bl_y + a * d1y);
    return;
  }
  *cx = (q.tl_x + q.bl_x + q.tr_x + q.br_x) * 0.25f;
  *cy = (q.tl_y + q.bl_y + q.tr_y + q.br_y) * 0.25f;
}

// ---------------------------------------------------------------- handle

void PTranslateOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, PositionControlQ7* top_left,
                               PositionControlQ7* bottom_left, PositionControlQ7* top_right,
                               PositionControlQ7* bottom_right) {
  attach(overlay, grabbed);
  // This order must match the corner tables in mouse and apply: entry k belongs to handle part k +
  // 2.
  corner_wrapper[0] = top_left;
  corner_wrapper[1] = bottom_left;
  corner_wrapper[2] = top_right;
  corner_wrapper[3] = bottom_right;
}

void PTranslateOverlayQ7::mouse(int action, float x, float y) {
  // Until bind has attached the handle there is no overlay to measure against.
  if (!owner) return;
  // Hovering finds the first part in reach; a press takes the last one (a
  // corner before the centre).
  int hit = hit_part(x, y, part_x, part_y, 5);
  if (action == MOUSE_PRESS)
    for (int k = 4; k >= 0; --k)
      if (hit_part(x, y, part_x + k, part_y + k, 1)) {
        hit = k + 1;
        break;
      }
  run_mouse(action, x, y, hit, [&] {
    // Without a size the overlay pixels cannot be turned into fractions of the frame.
    if (owner->width <= 0 || owner->height <= 0) return;
    const float u = x / owner->width, v = y / owner->height;
    float* xy[4][2] = {{&corners.tl_x, &corners.tl_y},
                       {&corners.bl_x, &corners.bl_y},
                       {&corners.tr_x, &corners.tr_y},
                       {&corners.br_x, &corners.br_y}};
    // Parts 2 to 5 are the corners at table entries 0 to 3, so part 4 moves the top right one.
    if (active_handle >= 2) {
      *xy[active_handle - 2][0] = u;
      *xy[active_handle - 2][1] = v;
      return;
    }
    // The centre is worked out afresh so that the shift is measured from where the corners put it
    // now. Dragging it from (0.5, 0.5) to (0.7, 0.5) adds 0.2 to the four x values and keeps the
    // quad's shape.
    quad_centre(corners, &centre_x, &centre_y);
    const float dx = u - centre_x, dy = v - centre_y;
    for (auto& c : xy) {
      *c[0] += dx;
      *c[1] += dy;
    }
    centre_x = u;
    centre_y = v;
  });
}

// Stores the limited position twice: in the host's controls, and in the wrapper's own x and y,
// which draw and fit_maps read.
void PTranslateOverlayQ7::write_corner(int k, float x, float y) {
  PositionControlQ7* w = corner_wrapper[k];
  if (!w) return;
  // A corner dragged far past the frame stops at the end of its range.
  const double cx = clamp_to_range(*w, x), cy = clamp_to_range(*w, y, true);
  if (w->host_control) *static_cast<CNumeric*>(w->host_control) = cx;
  if (w->host_control2) *static_cast<CNumeric*>(w->host_control2) = cy;
  w->x = cx;
  w->y = cy;
}

// The coordinates go unused because mouse has already worked them into corners, so it has to run
// first. A press only claims the grab; a drag writes the one corner held, or the four of them for
// the centre.
void PTranslateOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || active_handle == 0) return;
  const float xy[4][2] = {{corners.tl_x, corners.tl_y},
                          {corners.bl_x, corners.bl_y},
                          {corners.tr_x, corners.tr_y},
                          {corners.br_x, corners.br_y}};
  for (int k = 0; k < 4; ++k)
    if (active_handle == 1 || active_handle == k + 2) write_corner(k, xy[k][0], xy[k][1]);
}

// ---------------------------------------------------------------- panel

void Plane::update_matte_enables() {
  // Stays 0, which greys out Invert Matte, unless get_at fills in something else.
  int on = 0;
  use_matte.get_at(-1.0, &on);
  invert_matte.set_disabled(on == 0);
}

void Plane::prepare_frame() { update_matte_enables(); }

// ---------------------------------------------------------------- overlay

void Plane::draw() {
  overlay_draw_hook();
  if (!handle.shown) return;
  QuadCorners& q = handle.corners;
  // Reloading the corners from the controls drops whatever a drag left beyond the range, as
  // write_corner limits the controls but not these copies.
  q = {(float)top_left.x,  (float)top_left.y,  (float)bottom_left.x,  (float)bottom_left.y,
       (float)top_right.x, (float)top_right.y, (float)bottom_right.x, (float)bottom_right.y};
  quad_centre(q, &handle.centre_x, &handle.centre_y);
  const float W = (float)width, H = (float)height;
  const float px[5] = {handle.centre_x, q.tl_x, q.bl_x, q.tr_x, q.br_x};
  const float py[5] = {handle.centre_y, q.tl_y, q.bl_y, q.tr_y, q.br_y};
  // mouse tests against these pixel positions, so they have to follow the corners at every draw.
  for (int k = 0; k < 5; ++k) {
    handle.part_x[k] = W * px[k];
    handle.part_y[k] = H * py[k];
  }
  const float* hx = handle.part_x;
  const float* hy = handle.part_y;
  enum { C, TL, BL, TR, BR };
  set_colour(0xffff, 0xffff, 0, 0xffff);
  draw_line(hx[TL], hy[TL], hx[TR], hy[TR]);
  draw_line(hx[TR], hy[TR], hx[BR], hy[BR]);
  draw_line(hx[BR], hy[BR], hx[BL], hy[BL]);
  draw_line(hx[BL], hy[BL], hx[TL], hy[TL]);
  set_colour(0xffff, 0, 0, 0xffff);
  draw_line(hx[BL], hy[BL], hx[TR], hy[TR]);
  draw_line(hx[TL], hy[TL], hx[BR], hy[BR]);
  // Drawn after the lines so that the squares stay on top. Part numbers start at 1, as 0 means
  // that nothing is held.
  for (int k = 0; k < 5; ++k) draw_handle(hx[k], hy[k], handle.active_handle == k + 1);
  overlay_draw_hook();
}

void Plane::mouse(int action, float x, float y) { handle.mouse(action, x, y); }

// ---------------------------------------------------------------- frame

Plane::~Plane() {
  // warp frees these and sets them to null itself, so there is normally nothing left to release
  // here.
  std::free(grid_x);
  std::free(grid_y);
  free_image_pyramid(pyramid);
}

bool Plane::fit_maps() {
  // The corners run round the edge of the quad, unlike the handle's order of top left, bottom
  // left, top right, bottom right.
  const float corner[4][2] = {{(float)bottom_left.x, (float)bottom_left.y},
                              {(float)top_left.x, (float)top_left.y},
                              {(float)top_right.x, (float)top_right.y},
                              {(float)bottom_right.x, (float)bottom_right.y}};
  return fit_corner_maps(&square_to_quad, &quad_to_square, corner);
}

void Plane::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  frame_width = out->width;
  frame_height = out->height;
  // The road's input image is the effect's own and stays unchanged all
  // frame: it is the source itself.
  source = in;
  // Only a stored node can hold a Blend outside 0..100: mixing beyond the
  // source overflows the samples.
  blend_amount = std::min(std::max(blend.value * 0.01, 0.0), 1.0);
  if (blend_amount == 1.0) {
    out->copy_rgb_from(source);
  } else {
    // On failure warp has already put the input in the output, so matte, mix and alpha copy are
    // skipped.
    if (!warp()) {
      source = nullptr;
      return;  // input A passed through
    }
    // The matte comes before the blend, so Blend fades the matted result as a whole.
    if (use_matte.value) out->apply_matte(input[1].image, 0, invert_matte.value, 0);
    if (blend_amount > 0) out->mix((float)blend_amount, source);
  }
  out->copy_alpha_from(source);
  source = nullptr;
}

bool Plane::warp() {
  RgbaImage* out = output.image;
  if (!fit_maps()) {
    out->clear();
    msgwarn(
        "Plane: the four corners do not make a quad that can be mapped; "
        "the frame is black.");
    // True although nothing was mapped: the black frame still goes through matte and blend like a
    // warped one.
    return true;
  }
  bool made = true;
  // One more vertex than pixels each way: 1920 x 1080 needs 1921 * 1081 = 2076601 entries per
  // array. Widening before the product keeps large frames from overflowing int.
  const size_t n = (size_t)(frame_width + 1) * (size_t)(frame_height + 1);
  // Every entry is written by the grid pass.
  grid_x = (float*)std::malloc(n * sizeof(float));
  grid_y = (float*)std::malloc(n * sizeof(float));
  if (grid_x && grid_y) {
    run_rows(this, &Plane::map_grid_rows, frame_height);
    const int entry = filter_choice.value;
    filter_mode = entry == kMipMapEntry ? kMipMapMode : entry;
    filter.set_filter_type(filter_mode);
    // One pyramid for every worker: it is only read while sampling.
    if (filter_mode == kMipMapMode) pyramid = build_image_pyramid(source, frame_width, frame_height);
    // Sampling must not start without the pyramid in this mode, because sample_rows uses the
    // pointer unchecked.
    if (filter_mode == kMipMapMode && !pyramid) {
      pass_input_through(input[0], out, "Plane: not enough memory for the image pyramid; the input is passed through.");
      made = false;
    } else {
      run_rows(this, &Plane::sample_rows, frame_height);
    }
    free_image_pyramid(pyramid);
    pyramid = nullptr;
  } else {
    pass_input_through(input[0], out, "Plane: not enough memory for the sampling grid; the input is passed through.");
    made = false;
  }
  // Reached on every path past the allocation; free accepts null if one of the two failed.
  std::free(grid_x);
  std::free(grid_y);
  grid_x = grid_y = nullptr;
  return made;
}

void Plane::map_grid_rows(int first, int last) {
  // An empty band from H to H - 1 would otherwise be stretched by the next test and write the last
  // grid row a second time.
  if (last < first) return;
  const int W = frame_width, H = frame_height;
  // The grid has H + 1 rows, so the band holding the last image row fills the extra one as well.
  if (last == H - 1) last = H;
  const float inv_w = 1.0f / (float)W, inv_h = 1.0f / (float)H;
  // The map runs from output to source. Going from quad to square places the whole source inside
  // the quad; the other way spreads the quad's inside over the frame.
  const ProjectiveMap& map = remap.value ? square_to_quad : quad_to_square;
  for (int r = first; r <= last; ++r) {
    float* gx = grid_x + (size_t)r * (W + 1);
    float* gy = grid_y + (size_t)r * (W + 1);
    // Pixel centres lie on whole numbers, so vertices sit half a pixel before them. Under an
    // identity map vertex 3 lands at 2.5 and vertex 4 at 3.5, and the cell between them is centred
    // on pixel 3.
    const double v = ((double)r - 0.5) * (double)inv_h;
    for (int i = 0; i <= W; ++i) {
      const double s[1][2] = {{((double)i - 0.5) * (double)inv_w, v}};
      double t[1][2];
      map.map_points(s, t, 1);
      gx[i] = (float)(W * t[0][0]);
      gy[i] = (float)(H * t[0][1]);
    }
  }
}

void Plane::sample_rows(int first, int last) {
  const int W = frame_width;
  RgbaImage* out = output.image;
  for (int r = first; r <= last; ++r) {
    if (check_abort()) return;
    const float* gx0 = grid_x + (size_t)r * (W + 1);
    const float* gy0 = grid_y + (size_t)r * (W + 1);
    const float* gx1 = gx0 + (W + 1);
    const float* gy1 = gy0 + (W + 1);
    RgbaPixel* row = out->row(r);
    for (int i = 0; i < W; ++i) {
      // A mapped cell is a general quad; the upright box around its four corners stands in for it.
      const float x0 = min4(gx0[i], gx0[i + 1], gx1[i], gx1[i + 1]);
      const float x1 = max4(gx0[i], gx0[i + 1], gx1[i], gx1[i + 1]);
      const float y0 = min4(gy0[i], gy0[i + 1], gy1[i], gy1[i + 1]);
      const float y1 = max4(gy0[i], gy0[i + 1], gy1[i], gy1[i + 1]);
      if (filter_mode == kMipMapMode) {
        sample_pyramid_area(&row[i], pyramid, x0, y0, x1, y1, 1);
      } else {
        // Strong shrinking would make the filter's window huge. A cell 30 source pixels wide is
        // sampled over 10 around its middle; the pyramid takes the box uncut.
        const float ex = std::min(x1 - x0, kMaxExtent), ey = std::min(y1 - y0, kMaxExtent);
        filter.sample_filtered_quick(&row[i], source, (x0 + x1) * 0.5f, (y0 + y1) * 0.5f, ex, ey);
      }
    }
  }
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> plane_controls() {
  // The default corners are those of the frame itself, which makes the map an identity.
  return {
      position<&PlaneInfo::top_left>("Top Left_X", "Top Left_Y", 0, 1, -1, 2, 0.001, 0, 1),
      position<&PlaneInfo::bottom_left>("Bottom Left_X", "Bottom Left_Y", 0, 0, -1, 2, 0.001, 0, 3),
      position<&PlaneInfo::top_right>("Top Right_X", "Top Right_Y", 1, 1, -1, 2, 0.001, 1, 1),
      position<&PlaneInfo::bottom_right>("Bottom Right_X", "Bottom Right_Y", 1, 0, -1, 2, 0.001, 1, 3),
      option<&PlaneInfo::filter_choice>("Filter: %s", "Nearest,Bilinear,Bicubic,Bicubic-S,B-Spline,MipMap", 0, 0, 0),
      checkbox<&PlaneInfo::remap>("Re-Map", false, 1, 0),
      numeric<&PlaneInfo::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&PlaneInfo::use_matte>("Use Matte", false, 2, 0).on_change(run_rule<&Plane::update_matte_enables>),
      checkbox<&PlaneInfo::invert_matte>("Invert Matte", false, 2, 1),
      label("Plane", 4, 0),
  };
}

// Leaves the handle visible with no part held or hovered.
static void bind_handle(NodeQ7*, PluginQ7* effect) {
  Plane* e = static_cast<Plane*>(effect);
  e->handle.bind(e, &e->handle_grabbed, &e->top_left, &e->bottom_left, &e->top_right, &e->bottom_right);
  e->handle.shown = true;
  e->handle.active_handle = e->handle.hover_handle = 0;
}

ZEPHRONS_EFFECT(Plane, PlaneInfo, "91764812-52A8-4d5f-9154-1D12C77128CA", 2, plane_controls, bind_handle)
