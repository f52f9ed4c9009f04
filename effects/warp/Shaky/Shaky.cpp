/*
 * Moves, spins and zooms the frame, then blurs it along the path its centre has travelled since
 * the previously processed frame. process_frame() works backwards: map_rows() finds a source
 * position for each output pixel, sample_rows() averages the source over the resulting footprints,
 * and blur_rows() and blend_rows() finish the picture when there is enough motion. The row methods
 * take their inputs from members that process_frame() sets beforehand and clears or frees
 * afterwards. The previous centre is kept between frames, so the blur depends on the order in
 * which frames are processed. The remaining code places the on-screen handles and declares the
 * controls.
 */
#include "Shaky.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "common/capped_area_sample.h"
#include "effects/blur/line_kernel/line_kernel.h"

namespace {
constexpr double kRadPerDeg = 0.017453292522222223;
constexpr double kDegPerRad = 57.29577950560105;

}  // namespace

// Disables ZoomY while Match Zooms is on, because process_frame() then uses ZoomX for both
// directions. It runs when the checkbox changes and again from prepare_frame().
void Shaky::update_zoom_enables() {
  int on = 0;
  match_zooms.get_at(-1.0, &on);
  zoom_y.set_disabled(on != 0);
}

void Shaky::prepare_frame() { update_zoom_enables(); }

// ---------------------------------------------------------------- frame

void Shaky::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  // Starting from the current centre gives the first frame no displacement and so no blur.
  if (first_frame) {
    first_frame = false;
    prev_x = (1 - centre.x) * W;
    prev_y = (1 - centre.y) * H;
    prev_spin = spin.value;
  }
  if (!process.value) {
    out->copy_with_gains(in, 1, 1, 1, 1);
    return;
  }
  // The map runs from output to source, so the centre is mirrored. At width 1000, centre 0.6 gives
  // cx_ 400: the output's middle reads source column 400, and at zoom 1 without spin the source's
  // middle appears at 600.
  cx_ = (1 - centre.x) * W;
  cy_ = (1 - centre.y) * H;
  zx_ = zoom_x.value;
  zy_ = match_zooms.value ? zoom_x.value : zoom_y.value;
  // The list counts from 1, while the sampler's edge mode counts from 0.
  edge_ = wrap_mode.value - 1;
  const double b = blend.value * 0.01;

  const size_t n = (size_t)W * H;
  map_x_ = (float*)std::malloc(n * sizeof(float));
  map_y_ = (float*)std::malloc(n * sizeof(float));
  transformed_ = new_rgba_image(W, H);
  set_sampler_fill_colour(0, 0, 0, 0);
  ImagePyramid* pyramid = build_image_pyramid(in, W, H);
  // The allocations are tested together after the last one, so a failure of one or several takes
  // the same path: the input is passed through and the shared cleanup below still runs.
  if (!map_x_ || !map_y_ || !transformed_ || !pyramid) {
    pass_input_through(input[0], out, "Shaky: not enough memory for the transform.");
  } else {
    pyramid_ = pyramid;
    run_rows(this, &Shaky::map_rows, H);
    run_rows(this, &Shaky::sample_rows, H);
    // sample_rows() leaves out the bottom row when the frame has at least two, since its footprint
    // would need the row beneath, so that row is filled here once the others are done.
    copy_last_footprint_row(transformed_);
  }
  free_image_pyramid(pyramid);
  pyramid_ = nullptr;

  if (map_x_ && map_y_ && transformed_ && pyramid) {
    if ((long long)time == 0) {  // frame 0 starts without motion
      prev_x = cx_;
      prev_y = cy_;
      prev_spin = spin.value;
    }
    const double dx = cx_ - prev_x, dy = cy_ - prev_y;
    const double u = std::hypot(dx, dy) * blur_scale.value;
    // The centre's displacement is measured in source pixels; multiplying by the zoom makes it
    // output pixels, and dividing by the longer side makes it a fraction. A move of 96 pixels at
    // width 1920, zoom 1 and blur scale 1 gives 0.05.
    const double v = W > H ? u * zx_ / W : u * zy_ / H;
    bool written = true;
    // Without noticeable motion, or with Blend at 100 where the blurred picture would have no
    // weight, the transformed frame is copied directly.
    if (v > 0.0001 && b < 1) {
      // Adding the spin takes the direction from source space into the turned output. The 180
      // degrees reverse it, because the picture moves against the sampling centre.
      const double direction = std::atan2(dy, dx) * kDegPerRad + spin.value + 180;
      const int extent = std::max(W, H);
      KernelTap* taps = new (std::nothrow) KernelTap[extent];
      if (taps) {
        int count = 0;
        make_line_kernel((float)v, (float)direction, extent, false, &count, taps, std::max(extent - 1, 1));
        taps_ = taps;
        tap_count_ = count;
        run_rows(this, &Shaky::blur_rows, H);
        if (b > 0) {
          // Blend becomes a weight in 1/32768 steps, so 25 percent is 8192.
          blend_k_ = (int)(b * 32768);
          run_rows(this, &Shaky::blend_rows, H);
        }
        taps_ = nullptr;
        delete[] taps;
      } else {
        msgwarn("Shaky: not enough memory for the blur taps.");
        written = false;
      }
    } else {
      out->copy_from(*transformed_);
    }
    // Alpha comes from the untransformed input and replaces whatever the steps above wrote.
    if (written) out->copy_alpha_from(in);
  }
  std::free(map_x_);
  std::free(map_y_);
  map_x_ = map_y_ = nullptr;
  delete transformed_;
  transformed_ = nullptr;
  // Stored after the blur has used the old values, ready for the next frame.
  prev_x = cx_;
  prev_y = cy_;
  prev_spin = spin.value;
}

// Inverse transform about the middle of the frame: the offset is divided by the zoom, turned by
// minus the spin and added to the sampling centre. With width 1000, zoom 2, no spin and cx_ 500,
// output column 700 reads source column 600.
void Shaky::map_rows(int first, int last) {
  const int W = output.image->width, H = output.image->height;
  const double a = -spin.value * kRadPerDeg;
  const double c = std::cos(a), s = std::sin(a);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const double o = (y - H * 0.5) / zy_;
    float* mx = map_x_ + (size_t)y * W;
    float* my = map_y_ + (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      const double m = (x - W * 0.5) / zx_;
      mx[x] = finite_sample_coordinate((float)(m * c - o * s + cx_));
      my[x] = finite_sample_coordinate((float)(m * s + o * c + cy_));
    }
  }
}

void Shaky::sample_rows(int first, int last) {
  const int W = output.image->width, H = output.image->height;
  // Frames under 3 pixels wide or 2 high have no inner cells: every pixel
  // is sampled, with neighbours limited to the frame.
  const int x_first = W >= 3 ? 1 : 0, x_last = W >= 3 ? W - 2 : W - 1;
  const int y_last = H >= 2 ? H - 2 : H - 1;
  for (int y = first; y <= std::min(last, y_last); ++y) {
    if (check_abort()) return;
    const int y1 = limit_int(y + 1, 0, H - 1);
    const float* mx0 = map_x_ + (size_t)y * W;
    const float* mx1 = map_x_ + (size_t)y1 * W;
    const float* my0 = map_y_ + (size_t)y * W;
    const float* my1 = map_y_ + (size_t)y1 * W;
    RgbaPixel* o = transformed_->row(y);
    for (int x = x_first; x <= x_last; ++x) {
      const int xl = limit_int(x - 1, 0, W - 1), xr = limit_int(x + 1, 0, W - 1);
      // The footprint is the bounding box of neighbouring map entries. X takes columns x - 1 and
      // x, Y takes columns x and x + 1, and both use rows y and y + 1. The opposite half-pixel
      // shifts even this out: for an unchanged even-sized frame, pixel (10, 20) samples 9.5 to
      // 10.5 by 19.5 to 20.5.
      const float ax = std::min(std::min(mx0[xl], mx0[x]), std::min(mx1[xl], mx1[x])) + 0.5f;
      const float bx = std::max(std::max(mx0[xl], mx0[x]), std::max(mx1[xl], mx1[x])) + 0.5f;
      const float ay = std::min(std::min(my0[x], my0[xr]), std::min(my1[x], my1[xr])) - 0.5f;
      const float by = std::max(std::max(my0[x], my0[xr]), std::max(my1[x], my1[xr])) - 0.5f;
      sample_pyramid_area(&o[x], pyramid_, ax, ay, bx, by, edge_);
    }
    repeat_edge_columns(o, W);
  }
}

void Shaky::blur_rows(int first, int last) {
  const RgbaImage* t = transformed_;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < tap_count_; ++k) {
        // Taps that reach outside the frame repeat its edge pixel. Reading transformed_ and
        // writing to out keeps blurred pixels from feeding into their neighbours.
        const RgbaPixel& p = t->at(limit_int(x + taps_[k].dx, 0, W - 1), limit_int(y + taps_[k].dy, 0, H - 1));
        const float w = taps_[k].weight;
        sum[0] += w * p.r;
        sum[1] += w * p.g;
        sum[2] += w * p.b;
        sum[3] += w * p.a;
      }
      for (int c = 0; c < 4; ++c) (&o[x].r)[c] = (uint16_t)(long)(sum[c] + 0.5f);
    }
  }
}

// Mixes the unblurred picture back in, in place, so blur_rows() must have filled out first.
void Shaky::blend_rows(int first, int last) {
  const RgbaImage* t = transformed_;
  RgbaImage* out = output.image;
  const int W = out->width, k = blend_k_;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = t->row(y);
    RgbaPixel* o = out->row(y);
    // The two weights add up to 32768. With k 8192, a transformed 20000 and a blurred 12000 give
    // 14000. Even samples of 65535 sum to 2147450880, which still fits a 32-bit int.
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c)
        (&o[x].r)[c] = (uint16_t)((k * (&s[x].r)[c] + (32768 - k) * (&o[x].r)[c]) >> 15);
  }
}

// ---------------------------------------------------------------- overlay

void Shaky::draw() {
  overlay_draw_hook();
  // The handles use the centre as it is, not mirrored as in process_frame(), because at zoom 1
  // without spin this is where the input's middle appears.
  const float cx = (float)centre.x, cy = (float)centre.y;
  if (centre_handle.shown) {
    centre_handle.x = cx;
    centre_handle.y = cy;
  }
  if (spin_handle.shown) {
    spin_handle.x = cx;
    spin_handle.y = cy;
    spin_handle.length = 0.1f;
    spin_handle.angle = (float)spin.value;
  }
  if (zoom_handle.shown) {
    zoom_handle.x = cx;
    zoom_handle.y = cy;
    zoom_handle.box_width = (float)zoom_x.value;
    zoom_handle.box_height = (float)zoom_y.value;
    zoom_handle.angle = (float)spin.value;
    zoom_handle.square = match_zooms.value ? 1 : 0;
  }
  if (centre_handle.shown) draw_crosshair(&centre_handle);
  if (spin_handle.shown) draw_angle(&spin_handle);
  if (zoom_handle.shown) draw_rectangle(&zoom_handle);
  overlay_draw_hook();
}

void Shaky::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  spin_handle.mouse(action, x, y);
  zoom_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> shaky_controls() {
  // ZoomX and ZoomY have a lower limit of 0.01, which keeps the divisions in map_rows() away from
  // zero.
  return {
      numeric<&ShakyInfo::spin>("Spin", 0, -360, 360, 0.1, 1, 2),
      position<&ShakyInfo::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -5, 5, 0.001, 0, 1),
      checkbox<&ShakyInfo::match_zooms>("Match Zooms", true, 0, 3).on_change(run_rule<&Shaky::update_zoom_enables>),
      numeric<&ShakyInfo::zoom_x>("ZoomX", 1, 0.01, 100, 0.001, 0, 4),
      numeric<&ShakyInfo::zoom_y>("ZoomY", 1, 0.01, 100, 0.001, 0, 5),
      option<&ShakyInfo::wrap_mode>("Wrap Mode: %s", "Dup Edge,Black Edge,Wrap Edge", 1, 2, 1),
      numeric<&ShakyInfo::blur_scale>("Blur Scale", 1, 0, 10, 0.01, 1, 1),
      numeric<&ShakyInfo::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      checkbox<&ShakyInfo::process>("Process", false, 0, 0),
      label("Shaky", 4, 0),
  };
}

// Ties each handle to the controls it edits; the zoom box gets both zooms. The three share one
// handle_grabbed flag.
static void shaky_bind(NodeQ7*, PluginQ7* effect) {
  Shaky* e = static_cast<Shaky*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->spin_handle.bind(e, &e->handle_grabbed, &e->spin);
  e->zoom_handle.bind(e, &e->handle_grabbed, &e->zoom_x, &e->zoom_y);
}

ZEPHRONS_EFFECT(Shaky, ShakyInfo, "faec51a7-62b4-4a58-996b-80be78194e5a", 1, shaky_controls, shaky_bind)
