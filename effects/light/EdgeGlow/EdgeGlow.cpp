/*
 * Turns the gradient of kit.b into coloured light for a glow. process_frame puts the settings into
 * kit and mode_, builds a kernel for find_edges, which writes edge strengths into kit.work, then a
 * tone table for colour_edges, which rewrites that image in place. Haze, blur and the final blend
 * are left to kit. The order is fixed, because each stage works on what the one before left in
 * kit.work. kernel_ and tone_ live just for their own run_rows call, and the row workers read them
 * without changing them.
 */
#include "EdgeGlow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "effects/light/common/light_rules.h"

// ---------------------------------------------------------------- panel

void EdgeGlow::update_split_blur_enables() { apply_split_rule(blur_group(), on_at(split_blur, -1.0)); }

void EdgeGlow::update_display_enables(double time) { apply_display_rule(blur_group(), index_at(display), time); }

// Choice 1 is the single colour, the one mode in which process_frame reads the swatch.
void EdgeGlow::update_colour_enables() { enable_while_chosen(colour_source, 1, {&glow_colour}); }

// The split and display rules are given the same blur_group, so the display rule runs second and
// has the last word on whatever both of them set.
void EdgeGlow::prepare_frame() {
  update_split_blur_enables();
  update_display_enables(0.0);
  update_colour_enables();
}

// ---------------------------------------------------------------- frame

void EdgeGlow::find_edges(int first, int last) {
  const RgbaImage* src = kit.b;
  RgbaImage* work = kit.work;
  const int w = work->width, h = work->height, b = kit.border;
  // Drops the kernel's factor of 256 from each direction, adds the two strengths and caps the sum
  // at 32767. The cap also keeps the result a valid index into tone_. A vertical step from 0 to
  // 1000 gives a horizontal sum of 4 x 256 x 1000, stored as 4000 with Sobel and as 16000 with
  // Gradient.
  auto store = [&](RgbaPixel& o, const int64_t gx[3], const int64_t gy[3]) {
    int e[3];
    for (int c = 0; c < 3; ++c) {
      const int64_t s = (std::llabs(gx[c]) >> 8) + (std::llabs(gy[c]) >> 8);
      e[c] = (int)std::min<int64_t>(32767, s);
    }
    const int alpha = kit.with_alpha ? std::min(32767, (5 * e[0] + 3 * e[1] + 8 * e[2]) >> 4) : 0;
    o = RgbaPixel{(uint16_t)e[0], (uint16_t)e[1], (uint16_t)e[2], (uint16_t)alpha};
  };
  // Any pixel: samples outside the frame are skipped.
  auto edge = [&](int x, int y, RgbaPixel& o) {
    int64_t gx[3] = {0, 0, 0}, gy[3] = {0, 0, 0};
    for (int k = 0; k < K_; ++k) {
      const int sy = y - r_ + k;
      // A skipped sample counts as black, so the weights no longer cancel at the frame's rim: a
      // flat picture of value v gives 4v at its left column with Sobel. The trim border keeps such
      // rows and columns out.
      if (sy < 0 || sy >= h) continue;
      const RgbaPixel* row = src->row(sy);
      for (int l = 0; l < K_; ++l) {
        const int sx = x - r_ + l;
        if (sx < 0 || sx >= w) continue;
        // One table serves both directions: read by rows it weighs left against right, and with
        // the indices swapped it weighs top against bottom.
        const int64_t kx = kernel_[k * K_ + l], ky = kernel_[l * K_ + k];
        const int v[3] = {row[sx].r, row[sx].g, row[sx].b};
        for (int c = 0; c < 3; ++c) {
          gx[c] += kx * v[c];
          gy[c] += ky * v[c];
        }
      }
    }
    store(o, gx, gy);
  };
  // Flat copies of the kernel and its transpose for the fast path. Entry 1, top middle, is
  // kernel_[1] in kx but kernel_[3] in ky.
  int kx[9], ky[9];
  if (K_ == 3)
    for (int i = 0; i < 9; ++i) {
      kx[i] = kernel_[i];
      ky[i] = kernel_[(i % 3) * 3 + i / 3];
    }
  for (int y = std::max(first, b); y <= last && y < h - 1 - b; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = work->row(y);
    // The fast path reads the rows above and below without testing them, so both must exist. Rows
    // 0 and h - 1 go through edge instead.
    const bool inner_row = K_ == 3 && y >= 1 && y <= h - 2;
    if (!inner_row) {
      for (int x = b; x <= w - 1 - b; ++x) edge(x, y, o[x]);
      continue;
    }
    // Rows and columns all inside: the 3 x 3 sums in 32 bits (at most
    // 4 x 1024 x 32767 each way).
    const RgbaPixel* rows[3] = {src->row(y - 1), src->row(y), src->row(y + 1)};
    for (int x = b; x <= w - 1 - b; ++x) {
      // The first and last columns lack a neighbour on one side and need the tested path, even in
      // an inner row.
      if (x < 1 || x > w - 2) {
        edge(x, y, o[x]);
        continue;
      }
      int32_t sx[3] = {0, 0, 0}, sy[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
          const RgbaPixel& p = rows[k][x - 1 + l];
          const int32_t a = kx[k * 3 + l], c = ky[k * 3 + l];
          sx[0] += a * p.r, sx[1] += a * p.g, sx[2] += a * p.b;
          sy[0] += c * p.r, sy[1] += c * p.g, sy[2] += c * p.b;
        }
      const int64_t gx[3] = {sx[0], sx[1], sx[2]}, gy[3] = {sy[0], sy[1], sy[2]};
      store(o[x], gx, gy);
    }
  }
}

void EdgeGlow::colour_edges(int first, int last) {
  RgbaImage* work = kit.work;
  const int w = work->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* p = work->row(y);
    // Modes 1 and 5 also take a row of kit.c here, although they never read it, so that image has
    // to exist in those modes too.
    const RgbaPixel* partner = mode_ == 2 ? kit.b->row(y) : mode_ == 3 ? kit.a->row(y) : kit.c->row(y);
    for (int x = 0; x < w; ++x) {
      const int r = tone_[p[x].r], g = tone_[p[x].g], b = tone_[p[x].b];
      // The weights add up to 16, so equal channels keep their value: three times 32767 gives
      // 32767 again.
      const int m = (5 * r + 8 * g + 3 * b) >> 4;
      const int alpha = kit.with_alpha ? tone_[p[x].a] : 0;
      int o[3];
      if (mode_ == 1) {
        // Both factors stay within 32767, so the product fits an int. Full strength times full
        // colour comes out as 32766, because the shift divides by 32768.
        for (int c = 0; c < 3; ++c) o[c] = (m * kit.colour[c]) >> 15;
      } else if (mode_ == 5) {
        o[0] = r, o[1] = g, o[2] = b;
      } else {
        o[0] = (m * partner[x].r) >> 15;
        o[1] = (m * partner[x].g) >> 15;
        o[2] = (m * partner[x].b) >> 15;
      }
      p[x] = RgbaPixel{(uint16_t)o[0], (uint16_t)o[1], (uint16_t)o[2], (uint16_t)alpha};
    }
  }
}

void EdgeGlow::process_frame() {
  keep_all_in_range({&contrast, &brightness, &atmosphere_detail, &atmosphere_density, &move_x, &move_y, &move_z,
                     &glow_brightness, &red_blur, &green_blur, &blue_blur, &rgb_blur, &trim},
                    {&atmosphere_seed});
  if (first_frame) first_frame = 0;
  RgbaImage* out = output.image;
  const int w = out->width, h = out->height;
  const float c = (float)(contrast.value * 0.01);
  const float bright = (float)(brightness.value * 0.01);
  // Trim is a percentage of the width and is used for rows as well as columns, so the border is
  // equally many pixels on all sides.
  kit.border = (int)(trim.value * 0.01 * w);
  mode_ = colour_source.value;
  kit.colour[0] = mode_ == 1 ? glow_colour.r : 32767;
  kit.colour[1] = mode_ == 1 ? glow_colour.g : 32767;
  kit.colour[2] = mode_ == 1 ? glow_colour.b : 32767;
  // The gain grows with the frame width: at 1440 pixels it is twice the slider value, at 720 the
  // value itself. The blur widths below are percentages of the width for the same scaling.
  const double gain = (float)glow_brightness.value / (720.0f / (float)w);
  const double widths[4] = {red_blur.value * 0.01 * w, green_blur.value * 0.01 * w, blue_blur.value * 0.01 * w,
                            rgb_blur.value * 0.01 * w};
  kit.set_haze(atmosphere_detail.value, atmosphere_density.value, move_x.value, move_y.value, move_z.value,
               atmosphere_seed.value, w);
  if (!kit.begin_frame(input[0].image, input[1].image, input[2].image, out, w, h, alpha_flag))
    return kit.pass_through(input[0], out, "EdgeGlow", "the glow image");

  // Edge kernel: 256 p^2 times the Sobel kernel on every frame of at least
  // 2 x 2 pixels. A frame one pixel wide or high has no edges.
  const int half = std::min(w, h) / 2;
  // d is 1, or 0 for a frame one pixel wide or high. The kernel is therefore 3 x 3 whenever it is
  // built, and the general loop in find_edges serves just the frame's rim.
  const double d = half < 1 ? (double)half : 1.0;
  [&] {
    if (d <= 0) return;
    r_ = (int)std::ceil(d);
    K_ = 2 * r_ + 1;
    const double p = edge_type.value == 2 ? 2 : 1;
    kernel_ = (int*)std::malloc(sizeof(int) * (size_t)K_ * K_);
    if (!kernel_) {
      msgwarn("Cannot allocate memory for kernel");
      return;
    }
    for (int j = 0; j < K_; ++j)
      for (int i = 0; i < K_; ++i) {
        const int dy = std::abs(j - r_), dx = std::abs(i - r_);
        // Columns away from the centre weigh p and the centre column 0, while rows weigh p, 2p, p.
        // With p = 1 the rows of the table are -256 0 256, -512 0 512, -256 0 256; p = 2 makes
        // every entry four times as large.
        const double wx = dx == 0 ? 0 : p * (1 - (dx - 1) / d);
        const double wy = p * (1 - (dy - 1) / d);
        const int v = (int)std::floor(wx * wy * 256);
        kernel_[j * K_ + i] = i < r_ ? -v : v;
      }
    run_rows(this, &EdgeGlow::find_edges, h);
  }();
  // A missing kernel has two meanings. With d at 0 none was wanted and the frame goes on;
  // otherwise the allocation failed and the input is passed through.
  const bool have_kernel = kernel_ != nullptr || d <= 0;
  std::free(kernel_);
  kernel_ = nullptr;
  if (!have_kernel) {
    // Said above: the frame counts without a second line.
    kit.end_frame();
    return pass_input_through(input[0], out, "");
  }
  tone_ = (int*)std::malloc(sizeof(int) * 32768);
  if (!tone_) return kit.pass_through(input[0], out, "EdgeGlow", "the tone curve");
  // Contrast 100 gives exponent 1, a straight line, and lower settings press weak edges down: at
  // 50 the exponent is 2 and half strength falls to a quarter. The floor of 0.01 avoids a division
  // by zero at contrast 0.
  const float exponent = 1.0f / (c < 0.01f ? 0.01f : c);
  for (int i = 0; i < 32768; ++i) {
    float v = std::pow((float)i / 32767.0f, exponent);
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    // Brightness goes up to 200 percent, so the rounded value can pass 32767 and is capped on the
    // next line.
    const float t = std::trunc(32767.0f * bright * v + 0.5f);
    tone_[i] = (int)(t < 0 ? 0 : (t > 32767 ? 32767 : t));
  }
  run_rows(this, &EdgeGlow::colour_edges, h);
  std::free(tone_);
  tone_ = nullptr;
  // The haze comes after the colouring and before the blur, so it is blurred together with the
  // edges.
  kit.haze_if_on();
  if (!kit.finish_glow(display.value, split_blur.value, widths, gain, out->pixel_aspect, out->aspect_y))
    return kit.pass_through(input[0], out, "EdgeGlow", "the blur");
  kit.end_frame();
}

// ---------------------------------------------------------------- node

namespace {

std::vector<ControlSpec> edge_glow_controls() {
  using I = EdgeGlowInfo;
  std::vector<ControlSpec> rows = {
      option<&I::display>("Display: %s", "Result,Edges,Glow", 0, 0, 6).on_change(run_rule<&EdgeGlow::update_display_enables>),
      text<&I::edges_caption>("Edges", "Intensity", 0, 0).disabled().forward_never(),
      option<&I::edge_type>("Edge Type: %s", "Sobel,Gradient", 0, 0, 0).on_change(run_rule<&EdgeGlow::update_display_enables>),
      numeric<&I::contrast>("Contrast", 5, 0, 100, 0.01, 0, 1),
      numeric<&I::brightness>("Brightness", 100, 0, 200, 0.01, 0, 2),
  };
  add_glow_haze_rows<&I::atmospheric_caption, &I::movement_caption, &I::atmosphere_seed, &I::atmosphere_detail,
                     &I::atmosphere_density, &I::move_x, &I::move_y, &I::move_z>(rows, "Atmosephere ", 40, 0);
  rows.push_back(option<&I::colour_source>("Colour Sourc: %s",
                                           "Single Colour,Glow Source,Background,Alternative Colour,Natural Edges",
                                           1, 1, 0)
                     .on_change(run_rule<&EdgeGlow::update_colour_enables>));
  rows.push_back(colour<&I::glow_colour>("Glow Colour", 1.0, 1.0, 1.0, 2.00003, 1, 1));
  // Default blur widths in the order red, green, blue, all channels, the same order as the control
  // list below and the widths array in process_frame.
  const double widths[4] = {50, 30, 10, 10};
  add_glow_blur_rows<&I::glow_brightness, &I::split_blur, &I::red_blur, &I::green_blur, &I::blue_blur, &I::rgb_blur>(
      rows, 10, run_rule<&EdgeGlow::update_split_blur_enables>, widths, 500);
  rows.push_back(numeric<&I::trim>("Trim", 5, 0, 50, 0.01, 2, 7));
  rows.push_back(label("Edge & Glow", 4, 0));
  rows.push_back(label("Blur & Trim", 4, 7));
  return rows;
}

}  // namespace

ZEPHRONS_EFFECT(EdgeGlow, EdgeGlowInfo, "376F73E8-25C6-415e-9425-CBF9780C9F46", 3, edge_glow_controls, nullptr)
