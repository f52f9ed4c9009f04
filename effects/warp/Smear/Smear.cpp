/*
 * Blurs one clip with a box whose size varies from pixel to pixel, driven by the brightness of a
 * second clip. process_frame() moves the source, builds an image pyramid from the result and turns
 * the second clip into a field of floats from 0 to 1. That field is then either shown as grey or
 * used by smear_rows() to size the box sampled around each pixel. Field and pyramid reach the row
 * workers through members that are set only while the rows run.
 */
#include "Smear.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/capped_area_sample.h"
#include "common/handle_values.h"
#include "framework/row_split.h"

namespace {

// The values follow the order of the Edge Mode list, counted from one. make_map() tests for the
// last two; anything else means a fill of 0.
enum { kClearEdge = 1, kBlurEdge = 2, kDupEdge = 3 };

// Source place and weight of destination k for a shift: k - shift lies
// between source i and i + 1, f of the way.
inline void shift_source(int k, float shift, int* i, float* f) {
  // Example: k = 5 and shift = 1.25 give pos = 3.75, so i = 3 and f = 0.75: a quarter of source 3
  // and three quarters of source 4. Below -1 the index becomes -2, so that i and i + 1 both miss
  // the line; the upper limit leaves room for i + 1 in an int.
  const double pos = (double)k - shift;
  const double fl = std::floor(pos);
  *i = fl < -1 ? -2 : (fl > 2147483000.0 ? 2147483000 : (int)fl);
  *f = (float)(pos - fl);
}

}  // namespace

void Smear::shift_floats(const float* from, float* start, int length, int stride, float shift, float fill,
                         bool repeat) {
  if (length <= 0) return;
  // The repeated element is the one at the end where the shift opens up places without a source.
  if (repeat) fill = shift >= 0 ? from[0] : from[(size_t)(length - 1) * stride];
  // Negated so that a NaN shift is caught too. From a full length on, nothing of the line remains
  // in view.
  if (!(std::fabs(shift) < (float)length)) {
    for (int k = 0; k < length; ++k) start[(size_t)k * stride] = fill;
    return;
  }
  auto src = [&](int i) { return i >= 0 && i < length ? from[(size_t)i * stride] : fill; };
  for (int k = 0; k < length; ++k) {
    int i;
    float f;
    shift_source(k, shift, &i, &f);
    // A whole shift copies values exactly; a fractional one can mix an end element with the fill.
    // Shifting in place would overwrite elements before they are read.
    start[(size_t)k * stride] = f == 0 ? src(i) : src(i) * (1 - f) + src(i + 1) * f;
  }
}

void Smear::shift_pixels(const RgbaPixel* from, RgbaPixel* start, int length, int stride, float shift,
                         const uint16_t fill_in[4], bool repeat) {
  if (length <= 0) return;
  RgbaPixel fill{fill_in[0], fill_in[1], fill_in[2], fill_in[3]};
  if (repeat) fill = shift >= 0 ? from[0] : from[(size_t)(length - 1) * stride];
  if (!(std::fabs(shift) < (float)length)) {
    for (int k = 0; k < length; ++k) start[(size_t)k * stride] = fill;
    return;
  }
  auto src = [&](int i) -> const RgbaPixel& { return i >= 0 && i < length ? from[(size_t)i * stride] : fill; };
  for (int k = 0; k < length; ++k) {
    int i;
    float f;
    shift_source(k, shift, &i, &f);
    const RgbaPixel& p = src(i);
    if (f == 0) {
      start[(size_t)k * stride] = p;
      continue;
    }
    const RgbaPixel& q = src(i + 1);
    RgbaPixel& o = start[(size_t)k * stride];
    // Indexing from r relies on the four channels lying side by side in RgbaPixel. The weights add
    // up to 1, and the cast drops the fraction.
    for (int c = 0; c < 4; ++c) (&o.r)[c] = (uint16_t)((float)(&p.r)[c] * (1 - f) + (float)(&q.r)[c] * f);
  }
}

void Smear::shift_image(RgbaImage* row_shifted, RgbaImage* shifted) {
  const RgbaImage* a = input[0].image;
  const int W = a->width, H = a->height;
  // 0.5 is the neutral position: 0.75 on a frame 720 wide gives sx = 0.25, a shift of 180 pixels
  // toward higher x. If only one axis passes the threshold, both passes still run.
  const double sx = image_shift.x - 0.5, sy = image_shift.y - 0.5;
  if (std::fabs(sx) <= 0.001 && std::fabs(sy) <= 0.001) {
    shifted->copy_from(*a);
    return;
  }
  // Places with no source are transparent black. Every row, then every
  // column, shifts on its own, from the image before it into the next one:
  // bands of them over the processors.
  const uint16_t clear[4] = {0, 0, 0, 0};
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y)
      shift_pixels(a->row(y), row_shifted->row(y), W, 1, (float)(W * sx), clear, false);
  });
  // Reads what the row pass has finished writing, so the two runs must stay in this order.
  // Stepping down a column by W needs rows stored without padding.
  run_rows_fn(W, [&](int first, int last) {
    for (int x = first; x <= last; ++x)
      shift_pixels(row_shifted->row(0) + x, shifted->row(0) + x, H, W, (float)(H * sy), clear, false);
  });
}

void Smear::make_map(float* map, float* scratch_field) {
  const RgbaImage* b = input[1].image;
  const int W = b->width, H = b->height;
  // The offset is a percentage, added before the scale multiplies: offset 10, scale 2 and
  // brightness 0.3 give 2 * (0.1 + 0.3) = 0.8, or 0.2 when inverted.
  const float o = (float)(map_offset.value * 0.01), g = (float)map_scale.value;
  const bool inv = invert.value;
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* p = b->row(y);
      float* m = map + (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        // The channel factors are 0.3, 0.5 and 0.2 divided by 32767, so a full white pixel comes
        // to 1.
        float v = g * (o + (float)p[x].r * 9.155553e-6f + (float)p[x].g * 1.5259255e-5f +
                       (float)p[x].b * 6.103702e-6f);
        v = std::min(std::max(v, 0.0f), 1.0f);
        m[x] = inv ? 1 - v : v;
      }
    }
  });
  // The shifts come after the inversion, so this fill is a final blur amount: 1 gives the
  // uncovered border the full radius, 0 none.
  const float fill = edge_mode.value == kBlurEdge ? 1.0f : 0.0f;
  const bool repeat = edge_mode.value == kDupEdge;
  const float sx = (float)(W * (map_shift.x - 0.5)), sy = (float)(H * (map_shift.y - 0.5));
  // A shift of exactly 0 leaves every line as it is. Each shift reads a
  // copy of the map and writes the map.
  if (sx != 0) {
    std::copy(map, map + (size_t)W * H, scratch_field);
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y)
        shift_floats(scratch_field + (size_t)y * W, map + (size_t)y * W, W, 1, sx, fill, repeat);
    });
  }
  if (sy != 0) {
    // Copied afresh, because the column pass has to start from the map the row pass has just
    // written.
    std::copy(map, map + (size_t)W * H, scratch_field);
    run_rows_fn(W, [&](int first, int last) {
      for (int x = first; x <= last; ++x) shift_floats(scratch_field + x, map + x, H, W, sy, fill, repeat);
    });
  }
}

void Smear::show_map(const float* map) {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* o = out->row(y);
      const float* m = map + (size_t)y * W;
      for (int x = 0; x < W; ++x) o[x].r = o[x].g = o[x].b = limit_sample(m[x] * 32767.0f);
    }
  });
}

void Smear::process_frame() {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  radius_ = (float)(smear.value / out->scale_720);
  const size_t n = (size_t)W * H;
  float* map = (float*)std::calloc(n, sizeof(float));
  float* field = (float*)std::calloc(n, sizeof(float));
  RgbaImage row_shifted(W, H, 1.0f, nullptr, 0), shifted(W, H, 1.0f, nullptr, 0);
  if (!map || !field || !row_shifted.valid() || !shifted.valid()) {
    pass_input_through(input[0], out, "Smear: not enough memory for the map; the source is passed through.");
    std::free(map);
    std::free(field);
    return;
  }
  set_sampler_fill_colour(0, 0, 0, 0);
  shift_image(&row_shifted, &shifted);
  ImagePyramid* pyramid = build_image_pyramid(&shifted, W, H);
  if (!pyramid) {
    pass_input_through(input[0], out, "Smear: not enough memory for the source pyramid; the source is passed through.");
  } else {
    make_map(map, field);
    if (view_map.value) {
      show_map(map);
    } else {
      map_ = map;
      pyramid_ = pyramid;
      run_rows(this, &Smear::smear_rows, H);
      map_ = nullptr;
      pyramid_ = nullptr;
    }
    // Alpha comes from the unshifted source, so an image shift moves the colours but not the
    // alpha.
    out->copy_alpha_from(input[0].image);
  }
  free_image_pyramid(pyramid);
  std::free(map);
  std::free(field);
}

void Smear::smear_rows(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  const float right = (float)(W - 1), top = (float)(H - 1);
  // Frames under 3 pixels wide have no inner column: every column is
  // sampled. There, and in the only row of a frame one pixel high, a box
  // whose far end stops short of the first column (row) is made to reach
  // it: a box beyond the frame's only columns (row) reads the fill alone.
  const SampledColumns columns = sampled_columns(W);
  const bool narrow = W < 3, one_row = H < 2;
  const float left = narrow ? 0.0f : 1.0f;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    const float* m = map_ + (size_t)y * W;
    for (int x = columns.first; x <= columns.last; ++x) {
      const float c = radius_ * m[x];
      // The box is 2c wide and is cut off at the frame limits: x = 100 with c = 4 spans 95.5 to
      // 103.5 on a wide frame. The radius is read at the output pixel, not at the pixels being
      // averaged.
      const float x0 = std::max((float)x - c - 0.5f, left), y0 = std::max((float)y - c - 0.5f, 0.0f);
      float x1 = std::min((float)x + c - 0.5f, right), y1 = std::min((float)y + c - 0.5f, top);
      if (narrow) x1 = std::max(x1, left);
      if (one_row) y1 = std::max(y1, 0.0f);
      o[x] = capped_area_sample(pyramid_, x0, y0, x1, y1, 1);
    }
    repeat_edge_columns(o, W);
  }
}

// ---------------------------------------------------------------- overlay

void Smear::draw() {
  overlay_draw_hook();
  auto frame_at = [&](CrosshairOverlayQ7& h, const PositionControlQ7& p) {
    h.x = (float)p.x;
    h.y = (float)p.y;
    draw_crosshair(&h);
    // The outline shows where the frame lands: a position of 0.5 gives 0 to width, the frame
    // itself, and 0.75 moves it by a quarter of the width.
    const float x0 = width * (h.x - 0.5f), x1 = width * (h.x + 0.5f);
    const float y0 = height * (h.y - 0.5f), y1 = height * (h.y + 0.5f);
    set_colour(h.colour[0], h.colour[1], h.colour[2], h.colour[3]);
    draw_line(x0, y0, x1, y0);
    draw_line(x0, y1, x1, y1);
    draw_line(x0, y0, x0, y1);
    draw_line(x1, y0, x1, y1);
  };
  if (image_shift_handle.shown) frame_at(image_shift_handle, image_shift);
  if (map_shift_handle.shown) frame_at(map_shift_handle, map_shift);
  overlay_draw_hook();
}

void Smear::mouse(int action, float x, float y) {
  // Both handles are bound to the same handle_grabbed, and the map handle is offered each event
  // first.
  map_shift_handle.mouse(action, x, y);
  image_shift_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> smear_controls() {
  // Both shifts start at 0.5, the value the frame code subtracts, so a new node moves neither
  // clip.
  return {
      numeric<&SmearInfo::smear>("Smear", 10, 0, 100, 0.01, 0, 0),
      option<&SmearInfo::edge_mode>("Edge Mode: %s", "Clear Edge,Blur Edge,Dup Edge", 0, 0, 1),
      position<&SmearInfo::map_shift>("MapShift_X", "MapShift_Y", 0.5, 0.5, -5, 5, 0.001, 1, 0),
      position<&SmearInfo::image_shift>("ImageShift_X", "ImageShift_Y", 0.5, 0.5, -5, 5, 0.001, 2, 0),
      numeric<&SmearInfo::map_offset>("MapOffset", 0, -100, 100, 0.01, 1, 2),
      numeric<&SmearInfo::map_scale>("MapScale", 1, 0, 100, 0.01, 1, 3),
      checkbox<&SmearInfo::invert>("Invert", false, 1, 4),
      checkbox<&SmearInfo::view_map>("View Map", false, 1, 5),
      label("Smear", 4, 0),
  };
}

static void smear_bind(NodeQ7*, PluginQ7* effect) {
  Smear* e = static_cast<Smear*>(effect);
  e->image_shift_handle.bind(e, &e->handle_grabbed, &e->image_shift);
  e->map_shift_handle.bind(e, &e->handle_grabbed, &e->map_shift);
  set_handle_colour(e->image_shift_handle, 65535, 0, 0);
  set_handle_colour(e->map_shift_handle, 0, 65535, 0);
}

ZEPHRONS_EFFECT(Smear, SmearInfo, "31AD9CB7-0F42-4cca-B98E-C9DF0D3C4191", 2, smear_controls, smear_bind)
