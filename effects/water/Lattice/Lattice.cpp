/*
 * Draws a grid of domed cells into a grey map and bends the input through it as glass.
 * process_frame sets the radius R, allocates cell_map and hands one of six builders to run_rows;
 * the builder places its cells, fill_cell moves and scans each one, and plot_pixel gives a covered
 * pixel its height. R and cell_map are members because these steps share them, and both must be
 * set before a builder runs. The map lives for one frame and is null again afterwards.
 */
#include "Lattice.h"

#include <cmath>

namespace {

constexpr double kRadPerDeg = 0.017453292522222223;
// Cells per axis never exceed this, whatever the count control holds.
constexpr int kMaxCellCount = 1000;

float rcos(float r, double degrees) { return (float)(r * std::cos(degrees * kRadPerDeg)); }
float rsin(float r, double degrees) { return (float)(r * std::sin(degrees * kRadPerDeg)); }

// A polygon of radius r around the origin with vertices at the angles.
ScanPolygon make_shape(float r, const double* angles, int n) {
  ScanPolygon p{};
  p.count = n;
  for (int k = 0; k < n; ++k) {
    p.points[k][0] = rcos(r, angles[k]);
    p.points[k][1] = rsin(r, angles[k]);
  }
  return p;
}

ScanPolygon regular_shape(float r, double first_angle, int n) {
  // n may not exceed kScanPolygonMax. A first angle of 45 with n = 4 gives 45, 135, 225 and 315
  // degrees, a square with level sides.
  double a[kScanPolygonMax];
  for (int k = 0; k < n; ++k) a[k] = first_angle + 360.0 / n * k;
  return make_shape(r, a, n);
}

// Parity of a lattice index: trunc(v) for v >= 0, trunc(v - 1) below.
bool odd_index(float v) {
  // The step down below zero keeps columns alternating across it: -0.5 gives -1, odd, and 0.5
  // gives 0, even, where plain truncation would make both 0.
  const long t = v >= 0 ? (long)v : (long)(v - 1);
  return (t & 1) != 0;
}
bool odd_shifted(float v) { return ((long)(v + 10000) & 1) != 0; }

int count_of(int v) { return v < 0 ? 0 : (v > kMaxCellCount ? kMaxCellCount : v); }

// i from `start` in steps of 1 while i < end (a bounded walk).
template <class F>
void walk(float start, float end, F f) {
  // Counting the steps as an int ends the walk even when i is so large that adding 1 to it changes
  // nothing. A cell count of 0 makes start equal end, so nothing is drawn.
  const int limit = 2 * kMaxCellCount + 2;
  for (int k = 0; k < limit; ++k) {
    const float i = start + (float)k;
    if (!(i < end)) return;
    f(i);
  }
}

}  // namespace

struct Lattice::Cells {
  int W, H;
  float angle;  // radians, 0 when not turned
  float acx, acy;
  float tx, ty;
  // For a count of 5, hx is 2.5 and hx_int is 2, so the pentagon and octagon builders, which use
  // the whole halves, lay 4 cells across.
  float hx, hy;  // float halves of the counts
  int hx_int, hy_int;
};

Lattice::Cells Lattice::frame_cells() const {
  Cells c;
  c.W = cell_map->width;
  c.H = cell_map->height;
  c.angle = cell_angle.value != 0 ? (float)(cell_angle.value * kRadPerDeg) : 0.0f;
  c.acx = (float)(angle_centre.x * c.W);
  c.acy = (float)(angle_centre.y * c.H);
  c.tx = (float)((tweak.x - 0.5) * c.W);
  c.ty = (float)((tweak.y - 0.5) * c.H);
  const int nx = count_of(cell_count_x.value), ny = count_of(cell_count_y.value);
  c.hx = (float)nx * 0.5f;
  c.hy = (float)ny * 0.5f;
  c.hx_int = nx / 2;
  c.hy_int = ny / 2;
  return c;
}

void Lattice::fill_cell(const ScanPolygon& shape, float x, float y, const Cells& c, int first, int last) {
  float centre_x = 0, centre_y = 0;
  ScanPolygon p = shape;
  p.width = c.W;
  p.height = c.H;
  // plot_pixel reads the cell's centre through these pointers, so the two locals have to outlive
  // the scan below.
  p.ref_x = &centre_x;
  p.ref_y = &centre_y;
  translate_polygon(&p, x, y);
  // Turn first, then tweak: the shift then runs along the frame's own axes whatever the cell
  // angle.
  if (c.angle != 0) rotate_polygon(&p, c.angle, c.acx, c.acy);
  if (c.tx != 0 || c.ty != 0) translate_polygon(&p, c.tx, c.ty);
  const ClipBox box = {0, (float)c.W, 0, (float)c.H};
  clip_polygon_to_rect(&p, &box);
  // Spans end at floor(right - 0.5), inside the frame for a clipped cell.
  const ScanWindow window = {0, first, c.W - 1, last};
  scan_convex_polygon(&p, &window);
}

void Lattice::plot_pixel(int x, int y, ScanPolygon* polygon) {
  const float cx = *polygon->ref_x, cy = *polygon->ref_y;
  const float d = std::sqrt((cy - (float)y) * (cy - (float)y) + (cx - (float)x) * (cx - (float)x));
  // Height falls from the centre to 0 at distance R. Halfway out, t is 0.5 and the sine 0.7071, so
  // a curve of 1 stores 23169 and a curve of 4 stores 8191; a curve of 0 gives a flat top. The
  // largest value is 32767. Where cells overlap, the one drawn last wins.
  double t = 1.0 - (double)d / (double)R;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  double v = std::pow(std::sin(t * 1.570796327), (double)cell_curve.value);
  // The negated test also turns a NaN into 0, which must happen before the cast to an integer.
  if (!(v > 0)) v = 0;
  if (v > 1) v = 1;
  RgbaPixel& px = cell_map->at(x, y);
  px.r = px.g = px.b = (uint16_t)(int)(v * 32767.0);
}

void Lattice::build_triangle_cells(int first, int last) {
  const Cells c = frame_cells();
  const double a_angles[3] = {30, 150, 270}, b_angles[3] = {90, 210, 330};
  const ScanPolygon A = make_shape(R, a_angles, 3), B = make_shape(R, b_angles, 3);
  const float px = rcos(R, 30), py = rsin(R, 30) + rsin(R, 90);
  const float cx0 = (float)(int)((float)c.W / px * 0.5f), cy0 = (float)(int)((float)c.H / py * 0.5f);
  walk(cy0 - c.hy, cy0 + c.hy, [&](float j) {
    walk(cx0 - c.hx, cx0 + c.hx, [&](float i) {
      const bool odd_i = odd_shifted(i);
      float x = (i + 1.5f) * rcos(R, 330);
      if (odd_shifted(j)) x -= rcos(R, 30);
      float y = (j + 0.5f) * 1.5f * R;
      // Even and odd columns use triangles pointing opposite ways. With R = 100, shape B reaches
      // from -50 to 100 around its centre and A from -100 to 50, so raising A by 50 puts both in
      // the same 150-pixel strip.
      if (odd_i) y += rsin(R, 90) - rsin(R, 30);
      fill_cell(odd_i ? A : B, x, y, c, first, last);
    });
  });
}

void Lattice::build_grid_cells(const ScanPolygon& shape, float px, float py, float hx, float hy, float y_half,
                               float odd_shift, int first, int last) {
  const Cells c = frame_cells();
  // The frame's middle in cell units. With W = 1000, px = 100 and 4 columns, cx0 is 5, i runs 3..6
  // and the centres lie at 350..650, balanced around 500.
  const float cx0 = (float)c.W / px * 0.5f, cy0 = (float)c.H / py * 0.5f;
  walk(cy0 - hy, cy0 + hy, [&](float j) {
    walk(cx0 - hx, cx0 + hx, [&](float i) {
      float y = (j + y_half) * py;
      if (odd_shift != 0 && odd_index(i)) y += odd_shift;
      fill_cell(shape, (i + 0.5f) * px, y, c, first, last);
    });
  });
}

void Lattice::build_square_cells(int first, int last) {
  const Cells c = frame_cells();
  build_grid_cells(regular_shape(R, 45, 4), 2 * rsin(R, 45), 2 * rcos(R, 45), c.hx, c.hy, 0.5f, 0, first, last);
}

void Lattice::build_pentagon_cells(int first, int last) {
  const Cells c = frame_cells();
  const double a_angles[5] = {18, 90, 162, 234, 306}, b_angles[5] = {54, 126, 198, 270, 342};
  const ScanPolygon A = make_shape(R, a_angles, 5), B = make_shape(R, b_angles, 5);
  const float s18 = rsin(R, 18), s54 = rsin(R, 54), s90 = rsin(R, 90), c18 = rcos(R, 18);
  const float px = 2 * c18;
  const float cx0 = (float)c.W / px * 0.5f, cy0 = (float)c.H / (s54 + s90) * 0.5f;
  const float N = ((s54 + s18) * 2 + (s90 - s18)) * 0.5f;
  const float hx = (float)c.hx_int, hy = (float)c.hy_int;
  walk(cy0 - hy + 1, cy0 + hy + 1, [&](float j) {
    // 10000 is a multiple of 4, so a row keeps its class while negative rows become positive: -3
    // gives 9997 and class 1.
    const int cls = (int)(j + 10000) % 4;
    float y;
    // Rows repeat in fours, 4 * N apart. For R = 100 they sit at 0, 161.8, 292.7 and 454.5, and
    // the next group starts at 585.4. Flat sides meet between classes 0 and 1; between 1 and 2 the
    // points reach into the gaps of the next row, so classes 2 and 3 also move half a column.
    switch (cls) {
      case 0: y = j * N; break;
      case 1: y = (j - 1) * N + 2 * s54; break;
      case 2: y = (j - 2) * N + 2 * s54 + s18 + s90; break;
      default: y = (j - 3) * N + 4 * s54 + s18 + s90; break;
    }
    const ScanPolygon& shape = (cls == 1 || cls == 3) ? A : B;
    walk(cx0 - hx, cx0 + hx, [&](float i) {
      float x = (i + 0.5f) * c18 * 2;
      if (cls >= 2) x -= c18;
      fill_cell(shape, x, y, c, first, last);
    });
  });
}

void Lattice::build_hexagon_cells(int first, int last) {
  const Cells c = frame_cells();
  // Comes to 1.5 * R: columns overlap by their slanted sides, and odd columns shift by half a cell
  // height to fit.
  const float px = rcos(R, 0) - rcos(R, 60) + 2 * rcos(R, 60);
  build_grid_cells(regular_shape(R, 0, 6), px, 2 * rsin(R, 60), c.hx, c.hy, 0, rsin(R, 60), first, last);
}

void Lattice::build_octagon_cells(int first, int last) {
  const Cells c = frame_cells();
  build_grid_cells(regular_shape(R, 22.5, 8), 2 * rcos(R, 22.5), 2 * rsin(R, 67.5), (float)c.hx_int,
                   (float)c.hy_int, 0.5f, 0, first, last);
}

void Lattice::build_dodecagon_cells(int first, int last) {
  const Cells c = frame_cells();
  const float px = 2 * rcos(R, 15) - (rcos(R, 15) - rcos(R, 45));
  build_grid_cells(regular_shape(R, 15, 12), px, 2 * rsin(R, 75), c.hx, c.hy, 0, rsin(R, 75), first, last);
}

void Lattice::prepare_frame() { glass.update_light_enables(); }

void Lattice::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  out->fill(0, 0, 0, 0);
  // The radius follows the width alone: a size of 0.1 on 1000 pixels gives 20.
  R = (float)(cell_size.value * 0.2 * W);
  cell_map = new_rgba_image(W, H);
  if (!cell_map) {
    delete cell_map;
    cell_map = nullptr;
    pass_input_through(input[0], out, "Lattice: not enough memory for the cell map; the picture is passed through.");
    return;
  }
  cell_map->fill(0, 0, 0, 0);
  // A radius under a thousandth of a pixel draws no visible cell.
  if (R > 0.001f && std::isfinite(R)) {
    // The order has to match the shape names in the panel's list, since cell_shape picks the
    // builder by its 1-based number; a value outside 1..6 falls back to triangles.
    static void (Lattice::*const builders[6])(int, int) = {
        &Lattice::build_triangle_cells, &Lattice::build_square_cells,    &Lattice::build_pentagon_cells,
        &Lattice::build_hexagon_cells,  &Lattice::build_octagon_cells, &Lattice::build_dodecagon_cells};
    const int shape = cell_shape.value >= 1 && cell_shape.value <= 6 ? cell_shape.value : 1;
    run_rows(this, builders[shape - 1], H);
  }
  if (show_map.value) {
    out->copy_rgb_from(cell_map);
  } else {
    out->copy_from(*in);
    surface.render_through(glass, cell_map, in, out, "Lattice", input[0]);
  }
  delete cell_map;
  cell_map = nullptr;
  out->copy_alpha_from(in);
}

void Lattice::draw() {
  overlay_draw_hook();
  glass.draw_light_handle(this, &light_handle);
  // Handles take their places from the controls on each draw, so a value changed in the panel
  // moves them.
  cell_angle_handle.x = (float)angle_centre.x;
  cell_angle_handle.y = (float)angle_centre.y;
  cell_angle_handle.length = 0.1f;
  cell_angle_handle.angle = (float)cell_angle.value;
  if (cell_angle_handle.shown) draw_angle(&cell_angle_handle);
  tweak_handle.x = (float)tweak.x;
  tweak_handle.y = (float)tweak.y;
  if (tweak_handle.shown) draw_crosshair(&tweak_handle);
  angle_centre_handle.x = (float)angle_centre.x;
  angle_centre_handle.y = (float)angle_centre.y;
  if (angle_centre_handle.shown) draw_crosshair(&angle_centre_handle);
  overlay_draw_hook();
}

void Lattice::mouse(int action, float x, float y) {
  glass.light_handle_mouse(&light_handle, action, x, y);
  OverlayControlQ7* rest[3] = {&cell_angle_handle, &tweak_handle, &angle_centre_handle};
  for (OverlayControlQ7* h : rest)
    if (h->shown) h->mouse(action, x, y);
}

static std::vector<ControlSpec> lattice_controls() {
  const GlassLayout layout = {"Black Height", "White Height", "Edge: %s", 0.2, 0.8,
                              {{0, 7}, {0, 8}, {0, 9}, {2, 1}, {0, 10}, {0, 11}, {0, 12},
                               {1, 7}, {1, 8}, {1, 9}, {1, 11}, {1, 12}, {1, 13}, {2, 7}}};
  std::vector<ControlSpec> rows = glass_control_rows<LatticeInfo>(layout);
  const std::vector<ControlSpec> cells = {
      numeric<&LatticeInfo::cell_curve>("CellCurve", 1, 0, 10, 0.005, 0, 4),
      numeric<&LatticeInfo::cell_size>("CellSize", 0.1, 0.01, 1, 0.005, 0, 3),
      numeric<&LatticeInfo::cell_angle>("Cell Angle", 0, -360, 360, 0.5, 1, 0),
      position<&LatticeInfo::angle_centre>("Angle Centre_X", "Angle Centre_Y", 0.5, 0.5, 0, 1, 0.001, 1, 1),
      position<&LatticeInfo::tweak>("Tweak_X", "Tweak_Y", 0.5, 0.5, 0, 1, 0.001, 0, 5),
      checkbox<&LatticeInfo::show_map>("ShowMap", false, 2, 0),
      option<&LatticeInfo::cell_shape>("CellShape: %s", "Triangle,Square,Pentagon,Hexagon,Octagon,Dodecagon", 0, 0,
                                       0),
      numeric<&LatticeInfo::cell_count_x>("Cell Count X", 10, 1, 100, 1, 0, 1),
      numeric<&LatticeInfo::cell_count_y>("Cell Count Y", 10, 1, 100, 1, 0, 2),
      label("Lattice", 4, 0),
      label("Surface", 4, 7),
  };
  rows.insert(rows.end(), cells.begin(), cells.end());
  return rows;
}

static void lattice_bind(NodeQ7*, PluginQ7* effect) {
  Lattice* e = static_cast<Lattice*>(effect);
  auto paint = [](OverlayControlQ7& h, int r, int g, int b) {
    h.colour[0] = r;
    h.colour[1] = g;
    h.colour[2] = b;
    h.colour[3] = 0xffff;
  };
  e->light_handle.bind(e, &e->handle_grabbed, &e->glass.light);
  e->light_handle.diagonals = 1;
  paint(e->light_handle, 0xffff, 0xffff, 0);
  e->angle_centre_handle.bind(e, &e->handle_grabbed, &e->angle_centre);
  paint(e->angle_centre_handle, 0, 0xffff, 0);
  e->tweak_handle.bind(e, &e->handle_grabbed, &e->tweak);
  paint(e->tweak_handle, 0xffff, 0, 0);
  e->cell_angle_handle.bind(e, &e->handle_grabbed, &e->cell_angle);
  paint(e->cell_angle_handle, 0, 0xffff, 0);
}

ZEPHRONS_EFFECT(Lattice, LatticeInfo, "ce5befac-7e3a-4c3d-babb-18deb9a78f26", 1, lattice_controls, lattice_bind)
