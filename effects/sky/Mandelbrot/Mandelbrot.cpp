/*
 * Renders the Mandelbrot or a Julia set by counting escape steps per pixel and looking the count
 * up in a colour table built for the frame. process_frame fixes the view, runs the row workers
 * through shared members such as target_ and colours_, then averages, blends and restores the
 * input's alpha. The context view shows the whole set and is kept with a key, so that moving the
 * zoom window does not render it again. The overlay works the other way: mouse input changes drag
 * offsets, and apply writes them back to the centre and scale controls.
 */
#include "Mandelbrot.h"

#include "sky_handles.h"

#include <cmath>
#include <complex>
#include <new>

namespace {

enum { kMandelbrot = 1, kJulia = 2 };
enum { kDefault = 1, kBlackWhite, kRed, kGreen, kBlue, kRed2, kGreen2, kBlue2 };
constexpr int kMaxIterations = 512;

// Maps 0, 1, 2, 3 to 0, 10922, 21844, 32767.
inline uint16_t third_steps(int v) { return (uint16_t)(v * 0.3333333333333333 * 32767); }

}  // namespace

// Both tests compare squared sizes: 0.9216 is 0.96 squared, and 0.0576 is 0.24 squared because the
// bulb's multiplier is four times c + 1. For c = 0 the root is 1 and the multiplier 0, so it
// counts as inside; c = 0.25 gives a multiplier of 1 and is left to the iteration.
bool deep_in_mandelbrot_set(double x, double y) {
  // Period-2 bulb: multiplier 4 (c + 1).
  const double bx = x + 1;
  if (bx * bx + y * y < 0.0576) return true;
  // Main cardioid: the fixed point's multiplier is 1 - sqrt(1 - 4c).
  const std::complex<double> w = std::sqrt(std::complex<double>(1 - 4 * x, -4 * y));
  const double lr = 1 - w.real(), li = -w.imag();
  return lr * lr + li * li < 0.9216;
}

// Builds N + 1 entries because a count runs from 0 to N inclusive. N must be at least 1, since the
// ramp divides by it.
uint16_t* make_brot_colours(int colouring, int N) {
  uint16_t* t = new (std::nothrow) uint16_t[(size_t)(N + 1) * 4];
  if (!t) return nullptr;
  for (int i = 0; i < N; ++i) {
    const uint16_t a = (uint16_t)(32767.0 / N * i);
    // A ramp that restarts after ten counts, from 0 up to 29484.
    const uint16_t tenth = (uint16_t)((i % 10) * 3276);
    uint16_t r = 0, g = 0, b = 0;
    switch (colouring) {
      case kBlackWhite: r = g = b = (i & 1) ? 32767 : 0; break;
      case kRed: r = a; break;
      case kGreen: g = a; break;
      case kBlue: b = a; break;
      case kRed2: r = tenth; break;
      case kGreen2: g = tenth; break;
      case kBlue2: b = tenth; break;
      default:
        // The count's three lowest base-4 digits drive red, blue and green, so the pattern repeats
        // after 64 counts. For i = 27 the digits are 3, 2, 1: red 32767, blue 21844, green 10922.
        r = third_steps(i & 3);
        b = third_steps((i >> 2) & 3);
        g = third_steps((i >> 4) & 3);
        break;
    }
    uint16_t* e = t + (size_t)i * 4;
    e[0] = r;
    e[1] = g;
    e[2] = b;
    e[3] = a;
  }
  // Points that never left the disc within N steps get count N, hence black.
  uint16_t* inside = t + (size_t)N * 4;
  inside[0] = inside[1] = inside[2] = inside[3] = 0;
  return t;
}

// This picture outlives a frame; the colour table and the supersampled image are released within
// process_frame.
Mandelbrot::~Mandelbrot() { delete context_picture; }

// ---------------------------------------------------------------- panel

void Mandelbrot::update_mode_enables() {
  int m = kMandelbrot;
  mode.get_at(-1.0, &m);
  julia.set_disabled(m == kMandelbrot);
}

void Mandelbrot::update_scale_enables() {
  int on = 1;
  match_scales.get_at(-1.0, &on);
  // With matched scales the vertical scale follows Scale X, so its own control has no effect.
  scale_y.set_disabled(on != 0);
}

void Mandelbrot::update_matte_enables() {
  int on = 0;
  use_matte.get_at(-1.0, &on);
  invert_matte.set_disabled(!on);
}

// Loads the handle's starting centre and scales from the controls and clears the drag, so the next
// drag is measured from what is on screen.
void Mandelbrot::reset_view_handle() {
  int ctx = 0;
  context_view.get_at(-1.0, &ctx);
  // In the context view the handle's starting values are set by Mandelbrot::mouse at the press
  // instead.
  if (ctx) return;
  BrotOverlayQ7& h = view_handle;
  centre.get_at(-1.0, &h.bx, &h.by);
  h.dx = h.dy = 0;
  h.mx = h.my = 1;
  double s = 0, t = 0;
  int matched = 1;
  scale_x.get_at(-1.0, &s);
  scale_y.get_at(-1.0, &t);
  match_scales.get_at(-1.0, &matched);
  // The scale controls hold powers of two: a value of 3 magnifies 8 times.
  h.sbx = std::pow(2.0, s);
  h.sby = matched ? h.sbx : std::pow(2.0, t);
}

void Mandelbrot::prepare_frame() {
  update_mode_enables();
  reset_view_handle();
  update_scale_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- frame

bool Mandelbrot::context_key_matches(int w, int h) const {
  if (!context_picture || key_width != w || key_height != h) return false;
  if (key_iterations != N_ || key_colouring != colouring.value || key_mode != mode.value) return false;
  // The Julia constant does not affect the Mandelbrot picture, so a change of it matters only in
  // Julia mode.
  return !julia_ || (key_kx == kx_ && key_ky == ky_);
}

void Mandelbrot::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  const int W = out->width, H = out->height;
  // At least 1, because the colour table divides by N_, and at most kMaxIterations whatever the
  // control holds.
  N_ = iterations.value < 1 ? 1 : (iterations.value > kMaxIterations ? kMaxIterations : iterations.value);
  julia_ = mode.value != kMandelbrot;
  kx_ = julia.x;
  ky_ = julia.y;
  blend_ = (float)(blend.value / 100);
  const bool ctx = context_view.value;

  // A matching picture needs neither table nor workers; only the alpha is taken afresh from the
  // input.
  if (ctx && context_key_matches(W, H)) {
    out->copy_rgb_from(context_picture);
    out->copy_alpha_from(a);
    return;
  }
  const bool aa = anti_alias.value && !ctx;
  // The extra row and column serve the last 3 x 3 block: at W = 720, output column 719 reads
  // render columns 1438 to 1440 of 1441.
  const int Wr = aa ? 2 * W + 1 : W, Hr = aa ? 2 * H + 1 : H;
  if (ctx) {
    cx_ = cy_ = 0;
    sx_ = sy_ = 1;
  } else {
    // The centre is held in render pixels, so it has to use the enlarged size when anti-aliasing.
    cx_ = centre.x * Wr;
    cy_ = centre.y * Hr;
    sx_ = std::pow(2.0, scale_x.value);
    sy_ = match_scales.value ? sx_ : std::pow(2.0, scale_y.value);
  }

  uint16_t* colours = make_brot_colours(colouring.value, N_);
  if (!colours) {
    pass_input_through(input[0], out, "Mandelbrot: not enough memory for the colour table.");
    return;
  }
  colours_ = colours;
  if (aa) {
    supersampled_ = new_rgba_image(Wr, Hr);
    if (!supersampled_) {
      // The table belongs to this call, so it must be released on this way out as well.
      delete[] colours;
      colours_ = nullptr;
      pass_input_through(input[0], out, "Mandelbrot: not enough memory for the anti-aliasing image.");
      return;
    }
    target_ = supersampled_;
    run_rows_interleaved(this, &Mandelbrot::escape_rows, Hr);
    // Averaging may start only when the whole render is done, since an output row reads three
    // render rows that different workers may have written.
    run_rows(this, &Mandelbrot::average_rows, H);
    delete supersampled_;
    supersampled_ = nullptr;
  } else {
    target_ = out;
    run_rows_interleaved(this, &Mandelbrot::escape_rows, Hr);
  }
  delete[] colours;
  colours_ = nullptr;
  target_ = nullptr;

  // Blending works in place on the finished picture; the context view stays unblended so that its
  // stored copy depends only on the key.
  if (!ctx && (blend_ > 0.0001f || use_matte.value)) run_rows(this, &Mandelbrot::blend_rows, H);
  if (!ctx && alpha_only.value) out->copy_rgb_from(a);
  if (ctx) {
    // The old picture goes first. If the new one cannot be allocated the pointer is null, the key
    // test fails and the next context frame renders again.
    delete context_picture;
    context_picture = new_rgba_image(W, H);
    if (context_picture) {
      context_picture->copy_from(*out);
      key_width = W;
      key_height = H;
      key_iterations = N_;
      key_colouring = colouring.value;
      key_mode = mode.value;
      key_kx = kx_;
      key_ky = ky_;
    }
  }
  out->copy_alpha_from(a);
}

// Maps pixels to the plane, where the frame spans 4 / scale both ways whatever its shape, centred
// on twice the centre control. With Wr = 720, centre.x = 0.5 and sx_ = 2, hx is 360: column 0
// gives 0, column 360 gives 1 and the right edge 2.
void Mandelbrot::escape_rows(int first, int last) {
  RgbaImage* t = target_;
  const int Wr = t->width, Hr = t->height;
  const double ux = 4 / sx_, uy = 4 / sy_, ox = 2 / sx_, oy = 2 / sy_;
  const double hx = cx_ * sx_ * 0.5, hy = cy_ * sy_ * 0.5;
  for (int r = first; r <= last; ++r) {
    if (check_abort()) return;
    const double im = (hy + r) / Hr * uy - oy;
    RgbaPixel* row = t->row(r);
    for (int c = 0; c < Wr; ++c) {
      const double re = (c + hx) / Wr * ux - ox;
      const int n = julia_ ? escape_count(re, im, kx_, ky_, N_) : mandelbrot_count(re, im, N_);
      // n lies in 0..N_, so the lookup stays within the N_ + 1 entries.
      const uint16_t* e = colours_ + (size_t)n * 4;
      row[c] = RgbaPixel{e[0], e[1], e[2], e[3]};
    }
  }
}

// Averages 3 x 3 render pixels per output pixel. Neighbouring blocks share a row or column, which
// softens edges a little beyond one pixel.
void Mandelbrot::average_rows(int first, int last) {
  const RgbaImage* s = supersampled_;
  RgbaImage* out = output.image;
  const int W = out->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* r0 = s->row(2 * y);
    const RgbaPixel* r1 = s->row(2 * y + 1);
    const RgbaPixel* r2 = s->row(2 * y + 2);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      // Indexing from r relies on r, g and b lying next to each other in the pixel.
      for (int ch = 0; ch < 3; ++ch) {
        int sum = 0;
        for (int c = 2 * x; c <= 2 * x + 2; ++c)
          sum += ((&r0[c].r)[ch] + (&r1[c].r)[ch] + (&r2[c].r)[ch]) / 3;
        (&o[x].r)[ch] = (uint16_t)(sum / 3);
      }
    }
  }
}

// The weight m belongs to input A: 0 keeps the fractal, 32767 shows A. The matte, when used,
// replaces the plain Blend amount instead of multiplying it.
void Mandelbrot::blend_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const int W = out->width;
  const bool by_matte = use_matte.value, inverted = invert_matte.value;
  // A blend beyond 0..100% would run the weights past 15 bits.
  const int plain = saturate_int(blend_ * 32767.0f, 0, 32767);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* p = a->row(y);
    const RgbaPixel* q = matte->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      int m = plain;
      if (by_matte) {
        m = (q[x].r + q[x].g + q[x].b) / 3;
        if (inverted) m = 32767 - m;
      }
      o[x].r = (uint16_t)((m * p[x].r + (32767 - m) * o[x].r) >> 15);
      o[x].g = (uint16_t)((m * p[x].g + (32767 - m) * o[x].g) >> 15);
      o[x].b = (uint16_t)((m * p[x].b + (32767 - m) * o[x].b) >> 15);
    }
  }
}

// ---------------------------------------------------------------- overlay

void Mandelbrot::draw() {
  BrotOverlayQ7& h = view_handle;
  if (!h.shown) return;
  h.context = context_view.value;
  h.match = match_scales.value;
  double e, d, c, f;
  // In the context view the box is the zoom window within the whole set, read from the controls;
  // otherwise it is the change made by the current drag, which at rest fills the frame.
  if (h.context) {
    e = centre.x;
    d = centre.y;
    c = std::pow(2.0, scale_x.value);
    f = h.match ? c : std::pow(2.0, scale_y.value);
  } else {
    e = h.dx;
    d = h.dy;
    c = h.mx;
    f = h.my;
  }
  set_colour(h.colour[0], h.colour[1], h.colour[2], h.colour[3]);
  const float W = (float)width, H = (float)height;
  const float x1 = (float)((e * 0.5 + 0.5) * W), y1 = (float)((d * 0.5 + 0.5) * H);
  h.part_x[0] = x1;
  h.part_y[0] = y1;
  // The scale handles sit half a window from the centre: a window zoomed 4 times in a 720-wide
  // frame puts this one 90 pixels to the right.
  h.part_x[1] = x1 + (float)(W / c * 0.5);
  h.part_y[1] = y1;
  h.part_x[2] = x1;
  h.part_y[2] = y1 - (float)(H / f * 0.5);
  draw_cross(x1, y1, false);
  draw_box(x1, y1, (float)(W / c), (float)(H / f), 0, false, 0);
  draw_handle(x1, y1, h.active_handle == 1);
  if (!h.context) {
    draw_handle(h.part_x[1], h.part_y[1], h.active_handle == 2);
    draw_handle(h.part_x[2], h.part_y[2], h.active_handle == 3);
  }
}

// The handle looks at the event first, because it decides which part is grabbed; only a press on a
// part then loads the starting values.
void Mandelbrot::mouse(int action, float x, float y) {
  BrotOverlayQ7& h = view_handle;
  h.mouse(action, x, y);
  if (h.active_handle == 0 || action != MOUSE_PRESS) return;
  int ctx = 0;
  context_view.get_at(-1.0, &ctx);
  if (!ctx) {
    reset_view_handle();
    return;
  }
  double s = 0, t = 0;
  int matched = 1;
  // In the context view the base is the whole set, so the offsets hold the complete centre and
  // zoom rather than a change to them.
  h.bx = h.by = 0;
  h.sbx = h.sby = 1;
  centre.get_at(-1.0, &h.dx, &h.dy);
  scale_x.get_at(-1.0, &s);
  scale_y.get_at(-1.0, &t);
  match_scales.get_at(-1.0, &matched);
  h.mx = std::pow(2.0, s);
  h.my = matched ? h.mx : std::pow(2.0, t);
}

void BrotOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  const float r = owner->handle_radius();
  const int count = context ? 1 : 3;
  const double W = owner->width > 0 ? owner->width : 1, H = owner->height > 0 ? owner->height : 1;
  int first = 0, last = 0;
  for (int i = 0; i < count; ++i)
    if (std::fabs(x - part_x[i]) < r && std::fabs(y - part_y[i]) < r) {
      // Where handles overlap, hovering takes the lowest number and a press the highest, so a
      // scale handle wins over the centre.
      if (!first) first = i + 1;
      last = i + 1;
    }
  switch (action) {
    case MOUSE_HOVER:
      hover_handle = first;
      apply(action, x, y);
      break;
    case MOUSE_PRESS:
      if (last) hover_handle = active_handle = last;
      apply(action, x, y);
      break;
    case MOUSE_DRAG:
      if (active_handle == 0) break;
      if (active_handle == 1) {
        // The inverse of the mapping in draw: x = 540 in a 720-wide frame gives 0.5.
        dx = (x / W - 0.5) * 2;
        dy = (y / H - 0.5) * 2;
      } else if (active_handle == 2) {
        // At least one pixel from the centre: on or past it the zoom would
        // be infinite or negative.
        const double reach = std::fmax(x - (dx * 0.5 + 0.5) * W, 1.0);
        // A handle 90 pixels from the centre of a 720-wide frame gives a zoom of 4.
        mx = 1 / (2 * reach / W);
        if (match) my = mx;
      } else {
        const double reach = std::fmax((dy * 0.5 + 0.5) * H - y, 1.0);
        my = 1 / (2 * reach / H);
        if (match) mx = my;
      }
      apply(action, x, y);
      break;
    case MOUSE_RELEASE:
      if (active_handle == 0) break;
      // The finished drag is folded into the base values, then the offsets return to neutral.
      // Outside the context view an offset covers less of the plane the deeper the zoom, so it is
      // divided by the scale; this must happen before the scale itself is updated.
      if (context) {
        bx += dx;
        by += dy;
      } else {
        bx += dx / sbx;
        by += dy / sby;
      }
      sbx *= mx;
      sby *= my;
      dx = dy = 0;
      mx = my = 1;
      apply(action, x, y);
      active_handle = 0;
      break;
    default: break;
  }
}

// Only a drag writes to the controls. A press just marks the handle as grabbed, and hover and
// release pass through without effect.
void BrotOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || active_handle == 0) return;
  // Values stop at the ends of the controls' ranges, however far the drag.
  if (active_handle == 1 && centre) {
    // At a scale of 8, dragging by 0.5 moves the centre by 0.0625.
    const double x = context ? bx + dx : bx + dx / sbx, y = context ? by + dy : by + dy / sby;
    centre->set(0, clamp_to_range(*centre, x), clamp_to_range(*centre, y, true));
  } else if (active_handle == 2 && scale_x) {
    // Back to a power of two: a drag of 4 on a view already at 2 gives log2(8) = 3.
    scale_x->set(0, clamp_to_range(*scale_x, std::log2(mx * sbx)));
  } else if (active_handle == 3) {
    // With matched scales the lower handle also drives Scale X, which the vertical scale then
    // follows.
    SizeControlQ7* s = match ? scale_x : scale_y;
    if (s) s->set(0, clamp_to_range(*s, std::log2(my * sby)));
  }
}

// ---------------------------------------------------------------- node

namespace {

// The order of the choices must match the enums at the top, which count from 1, and the upper
// limit of Iterations must match kMaxIterations.
std::vector<ControlSpec> mandelbrot_controls() {
  using I = MandelbrotInfo;
  return {
      option<&I::mode>("Mode: %s", "Mandelbrot,Julia", 0, 0, 0).on_change(run_rule<&Mandelbrot::update_mode_enables>),
      checkbox<&I::context_view>("Context View", false, 0, 1).on_change(run_rule<&Mandelbrot::reset_view_handle>),
      position<&I::centre>("Centre_X", "Centre_Y", 0, 0, -1, 1, 0.001, 2, 0),
      checkbox<&I::match_scales>("Match Scales", true, 2, 4).on_change(run_rule<&Mandelbrot::update_scale_enables>),
      numeric<&I::scale_x>("Scale X", 0, 0, 50, 0.01, 2, 5),
      numeric<&I::scale_y>("Scale Y", 0, 0, 50, 0.01, 2, 6),
      numeric<&I::iterations>("Iterations", 63, 1, 512, 1, 1, 0),
      option<&I::colouring>("Colour: %s", "Default,Black White,Red,Green,Blue,Red2,Green2,Blue2", 0, 0, 6),
      checkbox<&I::anti_alias>("Anti-alias", false, 1, 1),
      position<&I::julia>("OffSet_X", "OffSet_Y", 0.5, 0.5, -2, 2, 0.001, 2, 2),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&I::alpha_only>("Alpha Only", false, 0, 0).disabled(),
      checkbox<&I::use_matte>("UseMatte", false, 1, 5).on_change(run_rule<&Mandelbrot::update_matte_enables>),
      checkbox<&I::invert_matte>("InvertMatte", false, 1, 6),
      label("Mandel", 4, 0),
  };
}

void mandelbrot_bind(NodeQ7*, PluginQ7* effect) {
  Mandelbrot* e = static_cast<Mandelbrot*>(effect);
  BrotOverlayQ7& h = e->view_handle;
  paint_handle(h, 0xffff, 0xffff, 0xffff);
  h.attach(e, &e->handle_grabbed);
  // The handle points at controls of the same effect object that contains it, so the pointers last
  // as long as the handle does.
  h.centre = &e->centre;
  h.scale_x = &e->scale_x;
  h.scale_y = &e->scale_y;
}

}  // namespace

ZEPHRONS_EFFECT(Mandelbrot, MandelbrotInfo, "9763777A-FBB8-4eef-BC8C-EB6E26BD00E3", 2, mandelbrot_controls,
                mandelbrot_bind)
