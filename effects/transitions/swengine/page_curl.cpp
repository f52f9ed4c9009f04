/*
 * Builds the page as 64 horizontal bands, each joining two computed rows of flat page, curl and
 * straight sheet. draw_page turns the controls into a Mesh, compute_row places one row's pieces,
 * and draw_band emits them along with the triangles that close gaps where neighbouring rows
 * differ. Front and back are separate passes that divide the roll at split_angle, so both need the
 * same value. The other half is the on-screen handle: place positions its parts, mouse turns a
 * drag into a turn or skew, and apply writes that to the control.
 */
#include "page_curl.h"

#include <algorithm>
#include <cmath>

#include "framework/enable_rules.h"
#include "transition_controls.h"

namespace {

constexpr float kDegToRad = 0.017453292522222223f;
constexpr int kMaxCurlPoints = 160;

struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float s, t;
};

// One row of the page: where the roller touches it, and its points.
struct PageRow {
  float y = 0;
  // X is where the row leaves the flat page and Xe where it leaves the roller, both measured along
  // the page from the edge at 0. Either can be negative once the roll has passed that edge. F is X
  // limited to the page width.
  float X = 0, Xe = 0, F = 0;
  int n = 0;  // curl points
  // Only the first n entries are valid; rows are reused, so the rest may hold points from an
  // earlier row.
  Vertex curl[kMaxCurlPoints];
  bool straight = false;
  // These are set only when straight is true.
  Vertex S, T;  // the straight sheet's ends
};

struct Mesh {
  // Lengths are in scene units, with the page a wide and 1 high, and angles are in radians. r is
  // the roller radius, k the tangent of the skew and w the wrap angle. R is the length of page
  // taken up per radian of roll, so L = R * w is the length on the roller.
  float a, r, k, R, L, w;
  float s, t_max;  // texture scale per scene unit, last texture row
  float split;
};

// The roller's curve at angle th for the row whose fold is X.
void roller_point(const Mesh& m, float X, float y, float th, float out[3]) {
  // Angle 0 is the fold itself at height 0, and half a turn is directly above it at height 2 r.
  // The y term grows with the angle, so with a skewed fold the row winds along the roller as a
  // helix.
  out[0] = X + m.r * std::sin(th);
  out[1] = y + m.k * m.r * th;
  out[2] = m.r - m.r * std::cos(th);
}

// The lighting normal at angle th.
void roller_normal(const Mesh& m, float th, float out[3]) {
  const float c = m.r * std::cos(th), s = m.r * std::sin(th), b = m.k * m.r * th;
  const float len = std::sqrt(c * c + b * b + s * s);
  const float inv = len > 0 ? 1 / len : 0;
  out[0] = s * inv;
  out[1] = b * inv;
  // The absolute value keeps the normal from pointing away from the viewer once the roll passes a
  // quarter turn.
  out[2] = std::fabs(c) * inv;
}

// Row y of the page on `side`, whose fold offset is u.
void compute_row(const Mesh& m, float u, float y, int side, PageRow& row) {
  row.y = y;
  row.n = 0;
  row.straight = false;
  const float a = m.a;
  // The fold moves by k for each unit of y, which is what slants it across the page.
  const float X = u + m.k * y;
  const float Xe = X + m.L;
  row.X = X;
  row.Xe = Xe;
  row.F = std::min(X, a);
  // A curl exists only if the fold lies before the page's far edge and the roll ends past its near
  // edge. This also keeps the angle span below from being zero, so the rate can be divided by it.
  if (X < a && Xe > 0) {
    // When the fold is off the page, the roll starts at the angle where the page's own edge sits;
    // the next line likewise stops it where the page runs out before the full wrap.
    float ths = X < 0 ? -X / m.R : 0;
    float the = std::min((a - X) / m.R, m.w);
    float xs = std::max(X, 0.0f), xe = std::min(Xe, a);
    const float rate = (xe - xs) / (the - ths);
    // The front keeps the angles up to the split and the back those from it on, and the page
    // positions are trimmed at the same rate so the texture stays in step. With R 0.1, X 1, a full
    // wrap of 3.14 and a split of 1.57, the front covers page 1 to 1.157 and the back 1.157 to
    // 1.314.
    if (side == 0) {
      if (the > m.split) {
        xe -= (the - m.split) * rate;
        the = m.split;
      }
    } else if (ths < m.split) {
      xs += (m.split - ths) * rate;
      ths = m.split;
    }
    // The span is tiny or negative when this side's share of the roll lies wholly beyond the
    // split; the row then keeps n at 0 and draw_band closes the gap.
    if (the - ths >= 0.001f) {
      // The factor gives one point per 4 degrees. The wrap limit of 3.14159 yields 44 at most,
      // which the next line raises to 64.
      int n = (int)((the - ths) * 14.323944876400262);
      n = std::min(std::max(n, 64), kMaxCurlPoints);
      row.n = n;
      for (int j = 0; j < n; ++j) {
        const float th = ths + (float)j * (the - ths) / (float)(n - 1);
        Vertex& v = row.curl[j];
        float p[3], nrm[3];
        roller_point(m, X, y, th, p);
        roller_normal(m, th, nrm);
        v.x = p[0], v.y = p[1], v.z = p[2];
        v.nx = nrm[0], v.ny = nrm[1], v.nz = nrm[2];
        // Texture positions follow the distance along the page, not the rolled x, so the picture
        // is not squeezed as it goes round.
        const float page = xs + (float)j * (xe - xs) / (float)(n - 1);
        v.s = page * m.s;
        v.t = y * m.t_max;
      }
    }
  }
  if (a > Xe) {
    row.straight = true;
    float before[3], after[3], E[3];
    // The sheet leaves the roller along its tangent, estimated from points one degree either side
    // of the wrap angle.
    roller_point(m, X, y, m.w + 0.017453293f, after);
    roller_point(m, X, y, m.w - 0.017453293f, before);
    float d[3] = {after[0] - before[0], after[1] - before[1], after[2] - before[2]};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len > 0)
      for (float& c : d) c /= len;
    roller_point(m, X, y, m.w, E);
    float N[3];
    roller_normal(m, m.w, N);
    // If the roll ends before the page's near edge, the sheet starts that much further on. With a
    // 1.78 and Xe -0.2, it runs from 0.2 to 1.98 past the roll, which is the whole page width.
    const float back = Xe < 0 ? -Xe : 0;
    const float on = a - Xe;
    row.S = {E[0] + d[0] * back, E[1] + d[1] * back, E[2] + d[2] * back, N[0], N[1], N[2],
             std::max(Xe, 0.0f) * m.s, y * m.t_max};
    row.T = {E[0] + d[0] * on, E[1] + d[1] * on, E[2] + d[2] * on, N[0], N[1], N[2], a * m.s, y * m.t_max};
  }
}

void emit(const SWTransitionGL& g, const Vertex& v) {
  // GL attaches the current normal and texture coordinate to a vertex when Vertex3f is called, so
  // both must be set first.
  g.Normal3f(v.nx, v.ny, v.nz);
  g.TexCoord2f(v.s, v.t);
  g.Vertex3f(v.x, v.y, v.z);
}

// A flat page point (normal toward the viewer).
Vertex flat(const Mesh& m, float x, float y) { return {x, y, 0, 0, 0, 1, x * m.s, y * m.t_max}; }

// Triangles (apex, points j, j + 1) over a row's curl.
void fan(const SWTransitionGL& g, const Vertex& apex, const PageRow& row) {
  g.Begin(GL_TRIANGLES);
  for (int j = 0; j + 1 < row.n; ++j) {
    emit(g, apex);
    emit(g, row.curl[j]);
    emit(g, row.curl[j + 1]);
  }
  g.End();
}

void triangle(const SWTransitionGL& g, const Vertex& a, const Vertex& b, const Vertex& c) {
  g.Begin(GL_TRIANGLES);
  emit(g, a);
  emit(g, b);
  emit(g, c);
  g.End();
}

void draw_band(const SWTransitionGL& g, const Mesh& m, int side, const PageRow& r0, const PageRow& r1) {
  const float y0 = r0.y, y1 = r1.y;
  if (side == 0 && r0.F > 0 && r1.F > 0) {
    g.Begin(GL_QUADS);
    emit(g, flat(m, 0, y0));
    emit(g, flat(m, r0.F, y0));
    emit(g, flat(m, r1.F, y1));
    emit(g, flat(m, 0, y1));
    g.End();
  }
  if (r0.n > 0 && r1.n > 0) {
    // The strip pairs up points as far as the shorter row goes; the longer row's remaining points
    // are then fanned from the shorter row's last point.
    const int pairs = std::min(r0.n, r1.n);
    g.Begin(GL_TRIANGLE_STRIP);
    for (int j = 0; j < pairs; ++j) {
      emit(g, r0.curl[j]);
      emit(g, r1.curl[j]);
    }
    g.End();
    if (r0.n != r1.n) {
      const PageRow& shorter = r0.n < r1.n ? r0 : r1;
      const PageRow& longer = r0.n < r1.n ? r1 : r0;
      g.Begin(GL_TRIANGLES);
      for (int j = shorter.n - 1; j + 1 < longer.n; ++j) {
        emit(g, shorter.curl[shorter.n - 1]);
        emit(g, longer.curl[j]);
        emit(g, longer.curl[j + 1]);
      }
      g.End();
    }
  }
  // If only one row has a curl, it is fanned from the end of the other row's flat part.
  if (side == 0 && (r0.F > 0 || r1.F > 0)) {
    if (r0.n == 0 && r1.n > 0)
      fan(g, flat(m, r0.F, y0), r1);
    else if (r1.n == 0 && r0.n > 0)
      fan(g, flat(m, r1.F, y1), r0);
    // One row's flat part has vanished while its neighbour's has not, so a triangle joins the
    // first curl point to that remaining flat edge.
    if (r0.F <= 0 && 0 < r1.F && r0.n > 0)
      triangle(g, r0.curl[0], flat(m, 0, y1), flat(m, r1.F, y1));
    else if (r1.F <= 0 && 0 < r0.F && r1.n > 0)
      triangle(g, r1.curl[0], flat(m, 0, y0), flat(m, r0.F, y0));
  }
  if (r0.straight && r1.straight) {
    if (side == 1) {
      g.Begin(GL_QUADS);
      emit(g, r0.S);
      emit(g, r0.T);
      emit(g, r1.T);
      emit(g, r1.S);
      g.End();
    }
    // Here one row has only the sheet, so the other row's curl is fanned from the sheet's starting
    // end.
    if (r0.n == 0 && r1.n > 0)
      fan(g, r0.S, r1);
    else if (r1.n == 0 && r0.n > 0)
      fan(g, r1.S, r0);
  } else if (r0.straight && r1.n > 0) {
    // One row runs on as a sheet while the other has none, so the sheet tapers to that row's last
    // curl point.
    triangle(g, r0.S, r0.T, r1.curl[r1.n - 1]);
  } else if (r1.straight && r0.n > 0) {
    triangle(g, r1.S, r1.T, r0.curl[r0.n - 1]);
  }
}

}  // namespace

// ---------------------------------------------------------------- handle

void PageTurnOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* turn_w, FloatControlQ7* skew_w) {
  attach(overlay, grabbed);
  turn_wrapper = turn_w;
  skew_wrapper = skew_w;
}

void PageTurnOverlayQ7::place(int c, float p, float k) {
  corner = c;
  turn = p;
  // Without an owner there is no frame size to place the parts in, so only the corner and turn are
  // kept.
  if (!owner) return;
  const float W = (float)owner->width, H = (float)owner->height;
  const bool right = c == 1 || c == 2;  // the fold measured from the first column
  // A turn of 0.25 on a frame 1920 wide puts the line at 480 for corners 1 and 2 and at 1440 for 3
  // and 4; mouse applies the inverse.
  const float x = right ? p * W : (1 - p) * W;
  const float x3 = right ? (p + k) * W : (1 - p - k) * W;
  const bool from_first_row = c == 1 || c == 3;
  part_x[0] = part_x[1] = x;
  part_x[2] = x3;
  part_y[0] = from_first_row ? 0 : H;
  part_y[1] = part_y[2] = from_first_row ? H : 0;
}

void PageTurnOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  int hit = hit_part(x, y, part_x, part_y, 3);
  // On a press the last handle under the pointer wins. At zero skew handles 2 and 3 coincide, and
  // choosing 3 lets the skew be pulled open again.
  if (action == MOUSE_PRESS)
    for (int i = 0; i < 3; ++i)
      if (hit_part(x, y, part_x + i, part_y + i, 1)) hit = i + 1;
  run_mouse(action, x, y, hit, [&] {
    const float W = (float)owner->width, H = (float)owner->height;
    if (W <= 0 || H <= 0) return;
    const bool right = corner == 1 || corner == 2;
    if (active_handle == 3) {
      const float dx = right ? x - part_x[0] : part_x[0] - x;
      skew = (float)(std::atan2(dx, H) * 57.29577950560105);
    } else {
      turn = right ? x / W : 1 - x / W;
    }
  });
}

void PageTurnOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || active_handle == 0) return;
  FloatControlQ7* w = active_handle == 3 ? skew_wrapper : turn_wrapper;
  if (!w) return;
  // A drag may run past what the control allows: the value is kept in range.
  const double v = clamp_to_range(*w, active_handle == 3 ? skew : turn);
  if (w->host_control) *static_cast<CNumeric*>(w->host_control) = v;
  w->value = v;
}

// ---------------------------------------------------------------- effect

void enable_back_colour(CheckboxControlQ7& plain_back, ColourControlQ7& back) {
  back.set_disabled(!on_at(plain_back));
}

void PageTransition::prepare_frame() {
  BlockTransition::prepare_frame();
  enable_back_colour(plain_back, back);
}

void PageTransition::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<TransitionBlock*>(this));
  e.page_frame = true;
  e.orientation = 1;
  // The back's look is cached here for draw_page, so this has to run before the page is drawn.
  textured_back_ = !plain_back.value;
  colour_to_floats(back, back_colour_);
}

float PageTransition::skew_angle() const {
  float s = (float)(skew.value * 0.017453292522222223);
  // The order matters: 95 degrees becomes 0 here, whereas the cap below would have made it 38. An
  // angle of 50 degrees does reach the cap and becomes 38.
  if (s > 1.57f) s = 0;
  if (s < 0) s = 0;
  if (s > 0.6632251158444444) s = 0.6632251f;
  return s;
}

void PageTransition::draw_page(SWTransitionEngine& e, float a, int side, float p, int quarter) {
  const SWTransitionGL& g = *e.gl;
  Mesh m;
  m.a = a;
  float w = (float)(wrap.value * 0.017453292522222223);
  if (w < 1.5707f) w = 1.5707f;
  if (w > 3.14159f) w = 3.14159f;
  m.w = w;
  m.k = std::tan(skew_angle());
  // The minimum radius keeps R above zero, which compute_row divides by.
  m.r = std::max((float)roller_radius.value, 0.01f);
  m.R = (1 + m.k) * m.r;
  m.L = m.R * m.w;
  m.split = split_angle;
  const float s_max = (float)e.output_width / (float)e.texture_width;
  m.s = s_max / a;
  m.t_max = (float)e.output_height / (float)e.texture_height;
  // At p 1 the fold lies at the far edge or beyond in every row, so the page is flat; lower values
  // roll it towards the edge at 0.
  const float u = a * p;

  // A plain back is drawn without a texture, its colour supplied as emission.
  const bool plain = side == 1 && !textured_back_;
  static const float kBlack[3] = {0, 0, 0}, kWhite[3] = {1, 1, 1};
  SWTransitionEngine::LitSurface surface;
  surface.texels = side == 0 ? e.texture : e.back_texture;
  surface.shading = GL_SMOOTH;
  surface.textured = !plain;
  surface.local_viewer = true;
  surface.emission = plain ? back_colour_ : kBlack;
  surface.ambient = plain ? kWhite : nullptr;
  surface.light_z_scale = 10;
  if (quarter >= 1 && quarter <= 4) {
    const float t_max = m.t_max;
    const bool flip_s = quarter >= 3, flip_t = quarter == 2 || quarter == 4;
    surface.texture_scaled = true;
    surface.texture_scale[0] = flip_s ? -0.5f : 0.5f;
    surface.texture_scale[1] = flip_t ? -0.5f : 0.5f;
    surface.texture_shift[0] = flip_s ? -2 * s_max : 0;
    surface.texture_shift[1] = flip_t ? -t_max : t_max;
  }
  e.begin_lit_clip_texture(surface);

  // Rows are computed once each and shared by the bands on either side.
  PageRow rows[2];
  compute_row(m, u, 0, side, rows[0]);
  for (int b = 0; b < 64; ++b) {
    const float y1 = (float)(b + 1) / 64.0f;
    // The two rows swap roles each band: the row computed as r1 for band b is r0 for band b + 1,
    // and only the older one is overwritten.
    PageRow& r0 = rows[b & 1];
    PageRow& r1 = rows[(b + 1) & 1];
    compute_row(m, u, y1, side, r1);
    draw_band(g, m, side, r0, r1);
  }
  e.end_lit_clip_texture();
}

void PageTransition::draw_progress_handle() {
  const float p = (float)progress.value;
  const float k = std::tan((float)(skew.value * 0.017453292522222223));
  // The positions read below are filled in by place, so it must come first.
  turn_handle.place(handle_corner(), p, k);
  const float* px = turn_handle.part_x;
  const float* py = turn_handle.part_y;
  draw_line(px[0], py[0], px[1], py[1]);
  draw_dashed_line(px[0], py[0], px[2], py[2], 10);
  for (int i = 0; i < 3; ++i) draw_handle(px[i], py[i], turn_handle.active_handle == i + 1);
}

// ---------------------------------------------------------------- node

std::vector<ControlSpec> page_transition_controls(bool with_corner) {
  using Info = PageTransitionInfo;
  std::vector<ControlSpec> rows;
  if (with_corner)
    rows.push_back(option<&Info::corner>("Corner: %s", "Bottom Right,Top Right,Bottom Left,Top Left", 0, 0, 0));
  const std::vector<ControlSpec> own = {
      background_mode_row<Info>(0, 1),
      background_colour_row<Info>(0, 2),
      checkbox<&Info::plain_back>("Plain Back P", true, 1, 1).on_change([](PluginQ7*, NodeQ7* node, int, double) {
        // This applies the rule as soon as the box changes; prepare_frame applies it again for
        // each frame it prepares.
        Info* info = static_cast<Info*>(node->info);
        enable_back_colour(info->plain_back, info->back);
        return true;
      }),
      colour<&Info::back>("Back", 0, 0, 0, 1, 1, 2),
      numeric<&Info::progress>("Turn", 1, -2, 2, 0.005, 2, 0),
      numeric<&Info::wrap>("Wrap", 180, 90, 180, 0.1, 2, 1),
      numeric<&Info::skew>("Skew", 38, 0, 38, 0.1, 2, 2),
      numeric<&Info::roller_radius>("Roller Radiu", 0.1, 0.01, 1, 0.01, 2, 3),
  };
  rows.insert(rows.end(), own.begin(), own.end());
  TransitionBlockChoices block;
  block.light_z = 1;
  append_transition_block<Info>(rows, block);
  return rows;
}

void bind_page_transition(NodeQ7*, PluginQ7* effect) {
  PageTransition* e = static_cast<PageTransition*>(effect);
  // The handle keeps pointers to the effect's own controls and writes drags straight into them.
  e->turn_handle.bind(e, &e->handle_grabbed, &e->progress, &e->skew);
  bind_block_transition(e, &e->turn_handle, nullptr);
}
