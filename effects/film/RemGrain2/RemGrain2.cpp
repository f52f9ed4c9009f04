/*
 * Smooths grain channel by channel while holding on to detail: a region is copied out, a blurred
 * edge map is made from it, and the result blends a blurred copy with the original picture by edge
 * strength. "Mix" treats the ticked channels together and leaves the others black; "Exclusive"
 * shows one channel as grey. The work images E, D and C are only as large as the region and count
 * from its corner, so the row functions add the region's offset when they touch the full frame.
 * Alpha is taken from the input last.
 */
#include "RemGrain2.h"

#include <cmath>
#include <memory>
#include <string>

#include "framework/enable_rules.h"
#include "framework/row_split.h"
#include "imagelib/edge_map.h"
#include "imagelib/kernel_blur.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// A pointer to member lets one loop serve all three colours; anything but 0 or 1 selects blue.
inline uint16_t RgbaPixel::*channel_member(int c) {
  return c == 0 ? &RgbaPixel::r : c == 1 ? &RgbaPixel::g : &RgbaPixel::b;
}

// The test is written as a negation so that NaN, which fails every comparison, lands on lo and
// never reaches the int conversion.
inline int clamp_int(double v, int lo, int hi) { return !(v >= lo) ? lo : v > hi ? hi : (int)v; }

// Row j here is a row of the region, not of the frame: row 0 of E is row r.y0 of the input.
void copy_region_rows(RgbaImage* E, const RgbaImage* in, const GrainRegion& r, int first, int last) {
  for (int j = first; j <= last; ++j) {
    const RgbaPixel* s = in->row(r.y0 + j) + r.x0;
    RgbaPixel* d = E->row(j);
    for (int i = 0; i < E->width; ++i) d[i] = s[i];
  }
}

void copy_channel_grey_rows(RgbaImage* out, const RgbaImage* in, int channel, int first, int last) {
  uint16_t RgbaPixel::*c = channel_member(channel);
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = in->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < out->width; ++x) o[x].r = o[x].g = o[x].b = s[x].*c;
  }
}

struct MixPlan {
  bool on[3] = {true, true, true};
  double sharp[3] = {1, 1, 1};  // percent
};

// Rows [first, last] of the region: each processed channel between the
// blurred region C (flat areas) and the picture (where the edge map D is
// strong); channels left out are 0.
void mix_region_rows(RgbaImage* out, const RgbaImage* in, const RgbaImage* C, const RgbaImage* D,
                     const GrainRegion& r, const MixPlan& p, int first, int last) {
  for (int j = first; j <= last; ++j) {
    const RgbaPixel* c = C->row(j);
    const RgbaPixel* d = D->row(j);
    const RgbaPixel* a = in->row(r.y0 + j) + r.x0;
    RgbaPixel* o = out->row(r.y0 + j) + r.x0;
    for (int i = 0; i < C->width; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        uint16_t RgbaPixel::*m = channel_member(ch);
        if (!p.on[ch]) {
          o[i].*m = 0;
          continue;
        }
        // k is the share of the original picture out of 32767. An edge value of 16384 at 50
        // percent gives k = 8192; a blurred 10000 and an original 20000 then mix to (24575 * 10000
        // + 8192 * 20000) >> 15 = 12499. The two weights add up to 32767, so while k stays between
        // 0 and 32767 the sum fits an int even for samples of 65535.
        const int k = (int)((double)(d[i].*m) * p.sharp[ch] * 0.01);
        o[i].*m = (uint16_t)(((32767 - k) * (c[i].*m) + k * (a[i].*m)) >> 15);
      }
  }
}

// The same blend for a single channel, written to all three colours so that the region stays grey
// like the frame around it. Only that channel of C and D is read.
void exclusive_region_rows(RgbaImage* out, const RgbaImage* in, const RgbaImage* C, const RgbaImage* D,
                           const GrainRegion& r, int channel, float sharp, int first, int last) {
  uint16_t RgbaPixel::*m = channel_member(channel);
  for (int j = first; j <= last; ++j) {
    const RgbaPixel* c = C->row(j);
    const RgbaPixel* d = D->row(j);
    const RgbaPixel* a = in->row(r.y0 + j) + r.x0;
    RgbaPixel* o = out->row(r.y0 + j) + r.x0;
    for (int i = 0; i < C->width; ++i) {
      const int k = (int)((float)(d[i].*m) * (sharp * 0.01f));
      o[i].r = o[i].g = o[i].b = (uint16_t)(((c[i].*m) * (32767 - k) + (a[i].*m) * k) >> 15);
    }
  }
}

}  // namespace

// Turns two corners, given as fractions of the frame in either order, into a region whose x1 and
// y1 lie one past the last pixel. At W = 100, corners at 0.75 and 0.25 give x0 = 25 and x1 = 75, a
// width of 50. The result is at least one pixel each way and lies inside the frame, which the work
// images and row loops rely on.
GrainRegion grain_region(bool roi, double x_a, double y_a, double x_b, double y_b, int W, int H) {
  GrainRegion r;
  if (!roi) {
    r.x1 = W;
    r.y1 = H;
    return r;
  }
  // Limiting before the conversion to int keeps far-off positions from overflowing, and the margin
  // of one still tells a corner outside the frame from one on its edge.
  const int xa = clamp_int(std::trunc(x_a * W), -1, W + 1), xb0 = clamp_int(std::trunc(x_b * W), -1, W + 1);
  const int ya = clamp_int(std::trunc(y_a * H), -1, H + 1), yb0 = clamp_int(std::trunc(y_b * H), -1, H + 1);
  // Corners that fall on the same pixel are set one apart, so the region is not empty.
  const int xb = xa == xb0 ? xa + 1 : xb0, yb = ya == yb0 ? ya + 1 : yb0;
  r.x0 = xa < xb ? xa : xb;
  r.x1 = xa < xb ? xb : xa;
  r.y0 = ya < yb ? ya : yb;
  r.y1 = ya < yb ? yb : ya;
  // The start is limited before the end, which depends on it. With both corners at 1.0 and W =
  // 100, the span 100 to 101 becomes 99 to 100, the last column.
  r.x0 = r.x0 < 0 ? 0 : r.x0 > W - 1 ? W - 1 : r.x0;
  r.x1 = r.x1 < r.x0 + 1 ? r.x0 + 1 : r.x1 > W ? W : r.x1;
  r.y0 = r.y0 < 0 ? 0 : r.y0 > H - 1 ? H - 1 : r.y0;
  r.y1 = r.y1 < r.y0 + 1 ? r.y0 + 1 : r.y1 > H ? H : r.y1;
  return r;
}

// Mode value 1 means Mix and any other means Exclusive. The tick boxes of the idle mode are greyed
// out, while the blur and sharpness sliders are hidden unless their channel is ticked in the mode
// in use.
void RemGrain2::update_channel_enables() {
  const bool mix = index_at(mode) == 1;
  for (CheckboxControlQ7* c : {&mix_r, &mix_g, &mix_b}) c->set_disabled(!mix);
  for (CheckboxControlQ7* c : {&exclusive_r, &exclusive_g, &exclusive_b}) c->set_disabled(mix);
  const bool r = on_at(mix ? mix_r : exclusive_r), g = on_at(mix ? mix_g : exclusive_g),
             b = on_at(mix ? mix_b : exclusive_b);
  red_blur.set_hidden(!r);
  red_sharp.set_hidden(!r);
  green_blur.set_hidden(!g);
  green_sharp.set_hidden(!g);
  blue_blur.set_hidden(!b);
  blue_sharp.set_hidden(!b);
}

void RemGrain2::prepare_frame() { update_channel_enables(); }

void RemGrain2::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int W = out->width, H = out->height;
  // Saved nodes may hold any value: a sharpness past 100 would weigh the
  // blurred picture negatively.
  keep_all_in_range({&red_blur, &green_blur, &blue_blur, &red_sharp, &green_sharp, &blue_sharp});
  const GrainRegion r = grain_region(roi_box.value, pos1.x, pos1.y, pos2.x, pos2.y, W, H);
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  // Owned by unique_ptr, so each early return below frees them.
  std::unique_ptr<RgbaImage> E(new_rgba_image(w, h)), D(new_rgba_image(w, h)), C(new_rgba_image(w, h));
  const double blur[3] = {red_blur.value, green_blur.value, blue_blur.value};
  const double sharp[3] = {red_sharp.value, green_sharp.value, blue_sharp.value};
  const bool mix = mode.value == 1;
  if (!E || !D || !C) {
    pass_input_through(input[0], out, "RemGrain2: not enough memory for the work images; input A is passed through.");
    return;
  }
  // The edge map and the blurs may run short of memory too (a blur returns
  // 0 unless it did): the frame ends there.
  auto short_of = [&](const char* what) {
    pass_input_through(input[0], out,
                       std::string("RemGrain2: not enough memory for ") + what + "; input A is passed through.");
  };
  run_rows_fn(h, [&](int a, int b) { copy_region_rows(E.get(), in, r, a, b); });
  // The two calls report failure in opposite ways: the edge map by a false result, the blur by a
  // non-zero one. The blur runs on D in place, so it must follow the edge map; it softens the
  // change from blurred to original areas.
  if (!edge_map_peak2(D.get(), 2, 2, E.get(), 1) || kernel_gaussian_blur(D.get(), 3, 1, nullptr, 2, 1) != 0)
    return short_of("the edge map");
  if (mix) {
    const bool on[3] = {mix_r.value, mix_g.value, mix_b.value};
    // Clearing first leaves unticked channels black over the whole frame. The copies that follow
    // supply the picture outside the region; inside it mix_region_rows writes over them.
    out->fill(0, 0, 0, 0);
    if (on[0]) out->copy_red_from(in);
    if (on[1]) out->copy_green_from(in);
    if (on[2]) out->copy_blue_from(in);
    // The blurs below get no source image and work on C in place, one channel at a time, so C must
    // hold the region beforehand.
    C->copy_from(*E);
    MixPlan p;
    for (int c = 0; c < 3; ++c) {
      p.on[c] = on[c];
      p.sharp[c] = sharp[c];
      // The blur is given a quarter of the slider value: 5 becomes 1.25 and 100 becomes 25.
      if (on[c] && recursive_gaussian_blur_channel(C.get(), (float)(blur[c] * 0.25), nullptr, 2, c, 0) != 0)
        return short_of("the blur");
    }
    run_rows_fn(h, [&](int a, int b) { mix_region_rows(out, in, C.get(), D.get(), r, p, a, b); });
  } else {
    // One channel is always chosen: red goes before green when both are ticked, and blue is used
    // when neither is, even if it is not ticked itself.
    const int e = exclusive_r.value ? 0 : exclusive_g.value ? 1 : 2;
    // This runs over all H rows of the frame, whereas the blend below covers only the h rows of
    // the region and overwrites the grey there.
    run_rows_fn(H, [&](int a, int b) { copy_channel_grey_rows(out, in, e, a, b); });
    // With E given as the source, C needs no copy beforehand.
    if (recursive_gaussian_blur_channel(C.get(), (float)(blur[e] * 0.25), E.get(), 2, e, 0) != 0)
      return short_of("the blur");
    const float s = (float)sharp[e];
    run_rows_fn(h, [&](int a, int b) { exclusive_region_rows(out, in, C.get(), D.get(), r, e, s, a, b); });
  }
  // Needed in both modes, as neither blend writes alpha and Mix has cleared it to 0.
  out->copy_alpha_from(in);
}

void RemGrain2::draw() {
  if (!roi_box.value) return;
  corner1.x = (float)pos1.x;
  corner1.y = (float)pos1.y;
  corner2.x = (float)pos2.x;
  corner2.y = (float)pos2.y;
  if (corner1.shown) draw_crosshair(&corner1);
  if (corner2.shown) draw_crosshair(&corner2);
  // The four lines run from corner to corner, so they close the rectangle whichever way round the
  // corners lie.
  const float ax = (float)(width * pos1.x), ay = (float)(height * pos1.y);
  const float bx = (float)(width * pos2.x), by = (float)(height * pos2.y);
  set_colour(65535, 0, 0, 65535);
  draw_line(ax, ay, bx, ay);
  draw_line(bx, ay, bx, by);
  draw_line(bx, by, ax, by);
  draw_line(ax, by, ax, ay);
}

void RemGrain2::mouse(int action, float x, float y) {
  // Hidden with the box off, the corners cannot be taken either.
  if (!roi_box.value) return;
  corner1.mouse(action, x, y);
  corner2.mouse(action, x, y);
}

namespace {

std::vector<ControlSpec> rem_grain2_controls() {
  using I = RemGrain2Info;
  using E = RemGrain2;
  return {
      option<&I::mode>("RGB: %s", "Mix,Exclusive", 0, 0, 0).on_change(run_rule<&E::update_channel_enables>),
      checkbox<&I::mix_r>("R", true, 1, 0).on_change(run_rule<&E::update_channel_enables>),
      checkbox<&I::mix_g>("G", true, 1, 1).on_change(run_rule<&E::update_channel_enables>),
      checkbox<&I::mix_b>("B", true, 1, 2).on_change(run_rule<&E::update_channel_enables>),
      checkbox<&I::exclusive_r>("R", true, 1, 3).on_change(run_rule<&E::update_channel_enables>).disabled(),
      checkbox<&I::exclusive_g>("G", false, 1, 4).on_change(run_rule<&E::update_channel_enables>).disabled(),
      checkbox<&I::exclusive_b>("B", false, 1, 5).on_change(run_rule<&E::update_channel_enables>).disabled(),
      numeric<&I::red_blur>("Red Blur", 5, 0, 100, 0.01, 2, 0),
      numeric<&I::green_blur>("Green Blur", 5, 0, 100, 0.01, 2, 1),
      numeric<&I::blue_blur>("Blue Blur", 5, 0, 100, 0.01, 2, 2),
      numeric<&I::red_sharp>("Red Sharp", 1, 0, 100, 0.01, 2, 3),
      numeric<&I::green_sharp>("Green Sharp", 1, 0, 100, 0.01, 2, 4),
      numeric<&I::blue_sharp>("Blue Sharp", 1, 0, 100, 0.01, 2, 5),
      checkbox<&I::roi_box>("ROI box", false, 0, 1),
      position<&I::pos1>("Pos1_X", "Pos1_Y", 0.4, 0.4, 0, 1, 0.001, 0, 2).disabled(),
      position<&I::pos2>("Pos2_X", "Pos2_Y", 0.6, 0.6, 0, 1, 0.001, 0, 4).disabled(),
      label("RemGrain2", 4, 0),
  };
}

void rem_grain2_bind(NodeQ7*, PluginQ7* effect) {
  RemGrain2* e = static_cast<RemGrain2*>(effect);
  e->corner1.bind(e, &e->handle_grabbed, &e->pos1);
  e->corner2.bind(e, &e->handle_grabbed, &e->pos2);
  // Without green and blue the crosshairs match the red rectangle that draw puts between them.
  for (CrosshairOverlayQ7* c : {&e->corner1, &e->corner2}) c->colour[1] = c->colour[2] = 0;
}

}  // namespace

ZEPHRONS_EFFECT(RemGrain2, RemGrain2Info, "b13ce5f1-0a41-449d-be31-5269f5d5ac38", 1, rem_grain2_controls,
                rem_grain2_bind)
