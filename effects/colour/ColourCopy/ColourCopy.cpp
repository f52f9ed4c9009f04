/*
 * Rebuilds a picture from the chroma of input 1 and the luma and alpha of input 2. process_frame
 * turns the controls into gains and pixel offsets, then assemble_channels gathers red, green and
 * blue from the frames their slips name and hands the result to chroma_rows. Gains and offsets are
 * members shared by the parallel row workers, so they are set before any rows start. draw and
 * mouse serve four centre handles, of which either the RGB one or the three colour ones are in
 * use.
 */
#include "ColourCopy.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "framework/enable_rules.h"

// The RGB centre and the three separate centres exclude each other, matching the choice
// process_frame makes from split_rgb.
void ColourCopy::update_centre_enables() {
  const bool split = on_at(split_rgb);
  red_centre.set_disabled(!split);
  green_centre.set_disabled(!split);
  blue_centre.set_disabled(!split);
  rgb_centre.set_disabled(split);
}

void ColourCopy::prepare_frame() { update_centre_enables(); }

// Both time and start are cut to whole frames before they are compared. With start 10, time 12 and
// slip -5 the sum is 7, so frame 10 is read.
double ColourCopy::slip_frame(int slip) const {
  const double start = (double)(int)input_start;
  const double f = (double)(long)(time + slip);
  return f < start ? start : f;
}

void ColourCopy::copy_channel_rows(const RgbaImage* from, RgbaImage* to, int c) {
  const int W = to->width;
  // The row range is inclusive at both ends, hence y <= last. Workers own separate rows and so
  // never write the same sample.
  run_rows_fn(to->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const uint16_t* s = &from->row(y)[0].r;
      uint16_t* d = &to->row(y)[0].r;
      // Samples are taken as four 16-bit values a pixel in the order r, g, b, a, so c = 1 touches
      // only every green.
      for (int x = 0; x < W; ++x) d[4 * x + c] = s[4 * x + c];
    }
  });
}

bool ColourCopy::fetch_slipped(int slip, RgbaImage** dest) {
  const double frame = slip_frame(slip);
  if (input[0].get_frame_at(frame, dest)) return true;
  char line[160];
  std::snprintf(line, sizeof line,
                "ColourCopy: frame %.0f of input 1 could not be fetched; the input is passed through.", frame);
  // The output is already complete after this, so callers just return on false and must not write
  // over it.
  pass_input_through(input[0], output.image, line);
  return false;
}

bool ColourCopy::assemble_channels(RgbaImage* fetch, RgbaImage* assembled) {
  const int slips[3] = {red_slip.value, green_slip.value, blue_slip.value};
  // With three equal slips one fetch fills the assembled picture directly. Otherwise there is a
  // fetch for each channel, and a single plane is kept from each.
  if (slips[0] == slips[1] && slips[1] == slips[2]) {
    if (!fetch_slipped(slips[0], &assembled)) return false;
  } else {
    for (int c = 0; c < 3; ++c) {
      if (!fetch_slipped(slips[c], &fetch)) return false;
      copy_channel_rows(fetch, assembled, c);
    }
  }
  // Rows start only once all the channels are in place, because the offsets let a worker read any
  // row of the assembled picture.
  run_rows_fn(output.image->height, [&](int first, int last) { chroma_rows(assembled, first, last); });
  return true;
}

// Width comes from the assembled picture and rows from the output, so input 2 and the output have
// to cover that area.
void ColourCopy::chroma_rows(const RgbaImage* assembled, int first, int last) {
  const RgbaImage* luma = input[1].image;
  RgbaImage* out = output.image;
  const int W = assembled->width, H = assembled->height;
  const float K = 1.0f / 32767.0f, b = chroma_gain_;
  auto clamp15 = [](float v) -> uint16_t {
    v *= 32767.0f;
    return (uint16_t)(v < 0 ? 0 : (v > 32767.0f ? 32767 : (int)v));
  };
  for (int a = first; a <= last; ++a) {
    const RgbaPixel* l = luma->row(a);
    RgbaPixel* o = out->row(a);
    for (int i = 0; i < W; ++i) {
      float v[3];
      for (int k = 0; k < 3; ++k) {
        // Each colour is read at its own offset. A position outside the picture counts as 0 for
        // that colour alone, so the others still contribute there.
        const int x = i + dx_[k], y = a + dy_[k];
        v[k] = 0;
        if (x >= 0 && x < W && y >= 0 && y < H) v[k] = (float)(&assembled->row(y)[x].r)[k] * gain_[k] * K;
        if (v[k] < 0) v[k] = 0;
      }
      const float I = (0.6f * v[0] - 0.28f * v[1] - 0.32f * v[2]) * b;
      const float Q = (0.21f * v[0] - 0.52f * v[1] + 0.31f * v[2]) * b;
      const float Y = 0.3f * l[i].r * K + 0.59f * l[i].g * K + 0.11f * l[i].b * K;
      o[i].r = clamp15(Y + 0.948262f * I + 0.624013f * Q);
      o[i].g = clamp15(Y - 0.276066f * I - 0.63981f * Q);
      o[i].b = clamp15(Y - 1.10545f * I + 1.72986f * Q);
      o[i].a = l[i].a;
    }
  }
}

void ColourCopy::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  if (!out || !in || !input[1].image) return;
  const int W = in->width, H = in->height;
  // Percentages become factors: 100 leaves the chroma as it is, 0 leaves only the grey of input 2.
  chroma_gain_ = (float)(clamp_to_range(boost, boost.value) * 0.01);
  gain_[0] = (float)(clamp_to_range(red_boost, red_boost.value) * 0.01);
  gain_[1] = (float)(clamp_to_range(green_boost, green_boost.value) * 0.01);
  gain_[2] = (float)(clamp_to_range(blue_boost, blue_boost.value) * 0.01);
  const PositionControlQ7* centres[3] = {&red_centre, &green_centre, &blue_centre};
  for (int c = 0; c < 3; ++c) {
    const PositionControlQ7* p = split_rgb.value ? centres[c] : &rgb_centre;
    // The offset points from an output pixel back to its source, so it has the opposite sign to
    // the movement. A centre of 0.55 on a width of 1920 gives about -96: the channel appears 96
    // pixels further right.
    dx_[c] = saturate_int((0.5 - p->x) * W);
    dy_[c] = saturate_int((0.5 - p->y) * H);
  }
  // The unique_ptrs own both working frames until the end of the call; the methods below only
  // borrow them.
  std::unique_ptr<RgbaImage> fetch(new_rgba_image(W, H)), assembled(new_rgba_image(W, H));
  if (!fetch || !assembled) {
    pass_input_through(input[0], out, "ColourCopy: not enough memory for the frames; the input is passed through.");
    return;
  }
  fetch->scale_720 = assembled->scale_720 = in->scale_720;
  fetch->clear();
  assembled->clear();
  if (!assemble_channels(fetch.get(), assembled.get())) return;
  // Input 2 gives the alpha with the luma (input 1's own when it is alone).
  if (!alpha_flag) out->copy_alpha_from(input[1].image);
}

// Besides drawing, this refreshes the handle positions that mouse works with, so the two depend on
// each other.
void ColourCopy::draw() {
  struct Shown {
    CrosshairOverlayQ7* handle;
    const PositionControlQ7* centre;
    bool split;
  };
  const Shown shown[4] = {{&red_handle, &red_centre, true},
                          {&green_handle, &green_centre, true},
                          {&blue_handle, &blue_centre, true},
                          {&white_handle, &rgb_centre, false}};
  for (const Shown& s : shown) {
    CrosshairOverlayQ7* h = s.handle;
    if (s.split != split_rgb.value) {
      // Not drawn: out of reach of the pointer.
      h->part_x[0] = h->part_y[0] = -1e30f;
      continue;
    }
    h->x = (float)s.centre->x;
    h->y = (float)s.centre->y;
    h->part_x[0] = h->x * width;
    h->part_y[0] = h->y * height;
    set_colour(h->colour[0], h->colour[1], h->colour[2], h->colour[3]);
    // The box is the outline of the whole frame carried along with the centre. At x = 0.55 it runs
    // from 0.05 to 1.05 of the viewer width, just where the shifted channel lands.
    const float x0 = (h->x - 0.5f) * width, x1 = (h->x + 0.5f) * width;
    const float y0 = (h->y - 0.5f) * height, y1 = (h->y + 0.5f) * height;
    draw_line(x0, y0, x1, y0);
    draw_line(x1, y0, x1, y1);
    draw_line(x1, y1, x0, y1);
    draw_line(x0, y1, x0, y0);
  }
}

void ColourCopy::mouse(int action, float x, float y) {
  red_handle.mouse(action, x, y);
  green_handle.mouse(action, x, y);
  blue_handle.mouse(action, x, y);
  white_handle.mouse(action, x, y);
}

// The separate centres start slightly apart, but take effect only with Split RGB. Changing that
// checkbox runs the same rule as prepare_frame does.
static std::vector<ControlSpec> colourcopy_controls() {
  using I = ColourCopyInfo;
  return {
      numeric<&I::boost>("Boost", 100, 0, 1000, 0.01, 0, 0),
      numeric<&I::red_boost>("Red Boost", 100, 0, 1000, 0.01, 2, 0),
      numeric<&I::green_boost>("Green Boost", 100, 0, 1000, 0.01, 2, 1),
      numeric<&I::blue_boost>("Blue Boost", 100, 0, 1000, 0.01, 2, 2),
      numeric<&I::red_slip>("Red Slip", 0, -1000, 1000, 5, 1, 0),
      numeric<&I::green_slip>("Green Slip", 0, -1000, 1000, 5, 1, 1),
      numeric<&I::blue_slip>("Blue Slip", 0, -1000, 1000, 5, 1, 2),
      checkbox<&I::split_rgb>("Split RGB", false, 0, 3).on_change(run_rule<&ColourCopy::update_centre_enables>),
      position<&I::rgb_centre>("RGB Centre_X", "RGB Centre_Y", 0.5, 0.5, -1, 2, 0.001, 0, 1),
      position<&I::red_centre>("Red Centre_X", "Red Centre_Y", 0.5, 0.55, -1, 2, 0.001, 0, 4),
      position<&I::green_centre>("Green Centre_X", "Green Centre_Y", 0.45, 0.5, -1, 2, 0.001, 1, 4),
      position<&I::blue_centre>("Blue Centre_X", "Blue Centre_Y", 0.55, 0.5, -1, 2, 0.001, 2, 4),
      label("ColourCopy", 4, 0),
  };
}

static void colourcopy_bind(NodeQ7*, PluginQ7* effect) {
  ColourCopy* e = static_cast<ColourCopy*>(effect);
  struct Bound {
    CrosshairOverlayQ7* handle;
    PositionControlQ7* centre;
    int r, g, b;
  };
  const Bound bound[4] = {{&e->red_handle, &e->red_centre, 65535, 0, 0},
                          {&e->green_handle, &e->green_centre, 0, 65535, 0},
                          {&e->blue_handle, &e->blue_centre, 0, 0, 65535},
                          {&e->white_handle, &e->rgb_centre, 65535, 65535, 65535}};
  for (const Bound& b : bound) {
    // All four handles share one handle_grabbed, and each is tied to the control that draw reads
    // for it. Colour parts run from 0 to 65535.
    b.handle->bind(e, &e->handle_grabbed, b.centre);
    b.handle->colour[0] = b.r;
    b.handle->colour[1] = b.g;
    b.handle->colour[2] = b.b;
    b.handle->colour[3] = 65535;
  }
}

// The 2 is the number of inputs and agrees with input[2] in ColourCopyInfo.
ZEPHRONS_EFFECT(ColourCopy, ColourCopyInfo, "A1BFC947-1710-4413-968C-9D7867662856", 2, colourcopy_controls,
                colourcopy_bind)
