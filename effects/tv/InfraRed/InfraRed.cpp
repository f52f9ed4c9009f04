/*
 * Recolours a picture through three curves, one per output channel, each shaped by six draggable
 * points. process_frame turns the curves into lookup tables, makes a softened or plain working
 * copy, and lets each pixel of that copy choose which input channel indexes the tables. The points
 * are the shared state: presets, buttons and handles all work on them, and the next frame's tables
 * follow. The handles must be bound by infrared_bind to the same points that curve() uses.
 */
#include "InfraRed.h"

#include <cstring>
#include <memory>

#include "framework/enable_rules.h"
#include "imagelib/recursive_gaussian.h"

InfraRed::InfraRed() { std::memset(tables, 0, sizeof tables); }

// The 18 points lie in runs of six, red, green, then blue: c = 1 takes points 6 to 11. The handles
// and the presets keep the same order.
SixPointCurve InfraRed::curve(int c) { return six_point_curve_from(&points[6 * c]); }

void InfraRed::update_soften_enables() { softening.set_disabled(!on_at(soften)); }

void InfraRed::prepare_frame() { update_soften_enables(); }

namespace {

// The demo presets' points (x, y), Red1..Blue6.
struct InfraRedDemo {
  double p[18][2];
};

const InfraRedDemo kInfraRedDemos[4] = {
    // Landscape1
    {{{0.03, 0.28}, {0.261, 0.622}, {0.436, 0.767}, {0.775, 0.9875}, {0.94, 0.85}, {1, 0.12},
      {0.003, 0.178}, {0.168, 0.0438}, {0.38, 0.579}, {0.69, 0.795}, {0.92, 0.78}, {0.998, 0.044},
      {0.001, 0.11}, {0.225, 0.13}, {0.364, 0.198}, {0.556, 0.148}, {0.76, 0.085}, {0.998, 0.006}}},
    // Landscape2
    {{{0.03, 0.28}, {0.13, 0.41}, {0.436, 0.767}, {0.898, 0.995}, {0.977, 0.862}, {0.999, 0.12},
      {0.003, 0.178}, {0.1556, 0.37}, {0.4187, 0.622}, {0.8206, 0.825}, {0.964, 0.944}, {0.998, 0},
      {0.001, 0.11}, {0.213, 0.31}, {0.385, 0.39}, {0.579, 0.319}, {0.769, 0.169}, {0.998, 0.006}}},
    // Landscape3: Red5 and Green5 lie above the points' range, as they stand.
    {{{0, 0.3}, {0.2, 0.53}, {0.4, 0.77}, {0.8, 0.83}, {0.9, 1.25}, {0.999, 0.2},
      {0, 0.1}, {0.15, 0.33}, {0.38, 0.57}, {0.74, 0.63}, {0.9, 1.05}, {0.999, 0},
      {0, 0.05}, {0.2, 0.05}, {0.4, 0.05}, {0.6, 0.05}, {0.8, 0.05}, {0.999, 0.05}}},
    // MoonLight: Green4 lies right of Green5.
    {{{0.001, 0.299}, {0.144, 0.297}, {0.441, 0.509}, {0.772, 0.8984}, {0.977, 0.862}, {0.999, 0.029},
      {0, 0.249}, {0.155, 0.37}, {0.425, 0.697}, {0.946, 0.97}, {0.694, 0.964}, {0.998, 0.044},
      {0, 0.34}, {0.191, 0.442}, {0.329, 0.71}, {0.655, 0.879}, {0.948, 0.902}, {0.998, 0.006}}},
};

}  // namespace

// An index outside 2 to 4 falls back to the first preset. Loading a preset also switches softening
// off, besides moving all 18 points.
void InfraRed::load_demo(double time) {
  int index = index_at(demos);
  if (index < 2 || index > 4) index = 1;
  const InfraRedDemo& d = kInfraRedDemos[index - 1];
  soften.set(time, 0);
  for (int k = 0; k < 18; ++k) points[k].set(time, d.p[k][0], d.p[k][1]);
}

void InfraRed::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  frame_width = out->width;
  frame_height = out->height;
  if (check_abort()) return;
  std::unique_ptr<RgbaImage> work(new_rgba_image(out->width, out->height));
  if (!work) {
    pass_input_through(input[0], out, "InfraRed: not enough memory for the work image; input A is passed through.");
    return;
  }
  // The tables must be complete before the row callbacks start, as these read them from every row
  // range. Rebuilding them each frame picks up points that have moved.
  for (int c = 0; c < 3; ++c) six_point_table(curve(c), kInfraRedTableSize, kInfraRedTableSize, tables[c]);
  const double amount = clamp_to_range(softening, softening.value);
  // Without softening the working copy is still filled, so the pass below has one source for the
  // channel choice and the alpha in both cases.
  if (!(soften.value && amount > 0)) {
    work->copy_with_gains(a, 1, 1, 1, 1);
  } else if (recursive_gaussian_blur(work.get(), (float)amount, a, 2, alpha_flag) != 0) {
    // On failure the input is passed through and the function returns, since the working image
    // cannot be relied on.
    pass_input_through(input[0], out, "InfraRed: not enough memory for the softening; input A is passed through.");
    return;
  }
  const RgbaImage* w = work.get();
  run_rows_fn(out->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* ws = w->row(y);
      const RgbaPixel* as = a->row(y);
      RgbaPixel* d = out->row(y);
      for (int x = 0; x < out->width; ++x) {
        // The softened pixel picks the channel, but the value looked up comes from the unsoftened
        // input. Softening therefore smooths the borders between differently treated areas without
        // blurring the detail inside them.
        const int c = infrared_channel(ws[x].r, ws[x].g, ws[x].b);
        // Dropping 3 bits takes a 15-bit sample to 0 to 4095: 20000 gives entry 2500. The table's
        // result is multiplied by 8 to return to the 15-bit scale, so an entry of 1000 is written
        // as 8000.
        const int i = (c == 0 ? as[x].r : c == 1 ? as[x].g : as[x].b) >> 3;
        d[x].r = (uint16_t)(tables[0][i] * 8);
        d[x].g = (uint16_t)(tables[1][i] * 8);
        d[x].b = (uint16_t)(tables[2][i] * 8);
        // This alpha stays only when alpha_flag is set; otherwise the input's own replaces it at
        // the end.
        d[x].a = ws[x].a;
      }
    }
  });
  if (bw.value) {
    // A second pass over the finished colours, so the grey is that of the curves' output. The
    // weights 6 and 10 add up to 16 and blue has no share: red 16000 and green 8000 give 176000 >>
    // 4 = 11000.
    run_rows_fn(out->height, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        RgbaPixel* d = out->row(y);
        for (int x = 0; x < out->width; ++x) d[x].r = d[x].g = d[x].b = (uint16_t)((6 * d[x].r + 10 * d[x].g) >> 4);
      }
    });
  }
  work.reset();
  if (!alpha_flag) out->copy_alpha_from(a);
}

void InfraRed::draw() {
  for (int c = 0; c < 3; ++c) draw_curve(this, curve(c), &handles[6 * c]);
  // Handles are drawn in a second loop so that no channel's curve is drawn over another channel's
  // handles.
  for (int c = 0; c < 3; ++c) draw_curve_handles(this, curve(c), &handles[6 * c]);
}

void InfraRed::mouse(int action, float x, float y) {
  // Every handle gets every event, including releases, whichever of them is being dragged.
  for (CrosshairOverlayQ7& h : handles) h.mouse(action, x, y);
}

namespace {

// C is the channel and Flip chooses between flipping and inverting, so one template serves all six
// buttons. The cast holds because the buttons are registered for InfraRed alone.
template <int C, bool Flip>
bool infrared_curve_button(PluginQ7* effect, NodeQ7*, int, double time) {
  static_cast<InfraRed*>(effect)->curve(C).invert_or_flip(Flip, time);
  return true;
}

// K is the index into points and must follow the runs of six that curve() expects. NAME has to be
// a string literal, as it is joined to the suffixes: "Red1" gives "Red1_X" and "Red1_Y".
#define INFRARED_POINT(K, NAME, X, Y, COLUMN, ROW) \
  curve_point_row(NAME "_X", NAME "_Y", X, Y, COLUMN, ROW, &curve_point_wrapper<InfraRedInfo, K>)

std::vector<ControlSpec> infrared_controls() {
  using I = InfraRedInfo;
  // The demo names follow the order of kInfraRedDemos, which load_demo indexes by list position.
  return {
      option<&I::demos>("Demos: %s", "Landscape1,Landscape2,Landscape3,MoonLight", 0, 3, 2)
          .on_change(run_rule<&InfraRed::load_demo>)
          .forward_never(),
      checkbox<&I::soften>("Soften", true, 0, 0).on_change(run_rule<&InfraRed::update_soften_enables>),
      numeric<&I::softening>("Softening", 8, 0, 100, 0.01, 0, 1),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&I::bw>("BW", false, 0, 2),
      INFRARED_POINT(0, "Red1", 0, 0.28, 0, 7),
      INFRARED_POINT(1, "Red2", 0.26, 0.63, 0, 9),
      INFRARED_POINT(2, "Red3", 0.43, 0.767, 0, 11),
      INFRARED_POINT(3, "Red4", 0.77, 0.99, 1, 7),
      INFRARED_POINT(4, "Red5", 0.94, 0.85, 1, 9),
      INFRARED_POINT(5, "Red6", 1, 0.12, 1, 11),
      INFRARED_POINT(6, "Green1", 0, 0.18, 0, 14),
      INFRARED_POINT(7, "Green2", 0.16, 0.44, 0, 16),
      INFRARED_POINT(8, "Green3", 0.38, 0.58, 0, 18),
      INFRARED_POINT(9, "Green4", 0.69, 0.795, 1, 14),
      INFRARED_POINT(10, "Green5", 0.92, 0.78, 1, 16),
      INFRARED_POINT(11, "Green6", 0.99, 0.05, 1, 18),
      INFRARED_POINT(12, "Blue1", 0.001, 0.11, 0, 21),
      INFRARED_POINT(13, "Blue2", 0.22, 0.23, 0, 23),
      INFRARED_POINT(14, "Blue3", 0.39, 0.21, 0, 25),
      INFRARED_POINT(15, "Blue4", 0.55, 0.15, 1, 21),
      INFRARED_POINT(16, "Blue5", 0.76, 0.085, 1, 23),
      INFRARED_POINT(17, "Blue6", 0.998, 0.005, 1, 25),
      button<&I::invert_red>("Inv Red", 2, 7).on_change(infrared_curve_button<0, false>).forward_never(),
      button<&I::invert_green>("Inv Green", 2, 14).on_change(infrared_curve_button<1, false>).forward_never(),
      button<&I::invert_blue>("Inv Blue", 2, 21).on_change(infrared_curve_button<2, false>).forward_never(),
      button<&I::flip_red>("Flip Red", 2, 8).on_change(infrared_curve_button<0, true>).forward_never(),
      button<&I::flip_green>("Flip Green", 2, 15).on_change(infrared_curve_button<1, true>).forward_never(),
      button<&I::flip_blue>("Flip Blue", 2, 22).on_change(infrared_curve_button<2, true>).forward_never(),
      label("InfraRed", 4, 0),
      label("Red", 4, 7),
      label("Green", 4, 14),
      label("Blue", 4, 21),
  };
}

#undef INFRARED_POINT

void infrared_bind(NodeQ7*, PluginQ7* effect) {
  InfraRed* e = static_cast<InfraRed*>(effect);
  // Each row is a handle colour at full 16-bit strength, so a channel's handles appear in the
  // colour they control.
  static const int kColours[3][3] = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}};
  // All three groups are given the same handle_grabbed, so the 18 handles share one grab state
  // across the channels.
  for (int c = 0; c < 3; ++c)
    bind_curve_handles(e, &e->handle_grabbed, e->curve(c), &e->handles[6 * c], kColours[c][0], kColours[c][1],
                       kColours[c][2]);
}

}  // namespace

ZEPHRONS_EFFECT(InfraRed, InfraRedInfo, "86fb2ac1-a057-4004-bc9e-41f28a8de097", 2, infrared_controls, infrared_bind)
