/*
 * Chooses between a plain copy at full size and the dot stage for any other size, then restores
 * alpha if the effect is not to change it. The circle on screen and the numeric size are two views
 * of one control, so dragging the handle changes what the next render reads.
 */
#include "WhiteDot.h"

#include "tv_panel.h"
#include "tv_stages.h"

void WhiteDot::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const float dot = (float)tv_value(dot_size);
  const bool mono = monochrome.value;
  // The size is held to its range first, so 1 is the top of the panel range and an exact
  // comparison is enough.
  if (dot == 1) {
    // The whole picture; the grey of a full dot is its red.
    if (!mono) {
      out->copy_from(*in);
      return;
    }
    run_rows_fn(in->height, [&](int first, int last) {
      for (int y = first; y <= last; ++y)
        for (int x = 0; x < in->width; ++x) {
          const RgbaPixel& p = in->at(x, y);
          out->at(x, y) = RgbaPixel{p.r, p.r, p.r, p.a};
        }
    });
    return;
  }
  tv_white_dot(out, in, dot, out->pixel_aspect, out->aspect_y, mono, alpha_flag);
  if (!alpha_flag) out->copy_alpha_from(in);
}

void WhiteDot::draw() {
  if (!dot_circle.shown) return;
  tv_draw_dot_circle(this, &dot_circle, dot_size.value);
}

void WhiteDot::mouse(int action, float x, float y) { dot_circle.mouse(action, x, y); }

namespace {

std::vector<ControlSpec> whitedot_controls() {
  using I = WhiteDotInfo;
  return {
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      numeric<&I::dot_size>("White Dot", 0.4, 0, 1, 0.01, 0, 1),
      label("TVDot", 4, 0),
  };
}

void whitedot_bind(NodeQ7*, PluginQ7* effect) {
  WhiteDot* e = static_cast<WhiteDot*>(effect);
  // The size control is passed for both axes, so the circle has a single size to edit.
  e->dot_circle.bind(e, &e->handle_grabbed, &e->dot_size, &e->dot_size);
  e->dot_circle.colour[2] = 0;  // yellow
}

}  // namespace

ZEPHRONS_EFFECT(WhiteDot, WhiteDotInfo, "13514794-ECC3-447a-B2E3-64E69230A571", 1, whitedot_controls, whitedot_bind)
