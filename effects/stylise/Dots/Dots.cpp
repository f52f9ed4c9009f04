/*
 * Redraws input A as round dots on a grid, each sized by the mean brightness of a cell, over a
 * plain or pictured paper. process_frame first sets the frame size, cell size, aspects, margin and
 * noise settings that the other methods read. It then builds the displacement map if the form
 * needs one, lays the paper, draws the dots over it and mixes the result toward the paper. The
 * dots are drawn one after another, not in bands, because neighbours overlap and each blends with
 * what is already there.
 */
#include "Dots.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/enable_rules.h"

namespace {

// These three enums follow the order of the names in dots_controls, counted from 1; a change to a
// list there must be matched here.
enum { kRegular = 1, kNoise = 2, kTurbulence = 3 };
enum { kPlainDots = 1, kBackDots = 2, kAuxDots = 3 };
enum { kPlainPaper = 1, kBackImage = 2 };

// NaN fails both comparisons and comes back unchanged.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
int clamp15(int v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

}  // namespace

// Gives noise_ a first set of gradients; process_frame replaces it from the seed control whenever
// blend is below full.
Dots::Dots() { noise_.init_noise_gradients_direct(-666, random_); }

void Dots::update_matte_enables() { enable_while_checked(use_matte, {&invert_matte}); }
void Dots::update_dot_colour_enables() { dot_colour.set_disabled(index_at(dot_source) != kPlainDots); }
void Dots::update_paper_enables() { paper_colour.set_disabled(index_at(paper) != kPlainPaper); }
// The regular grid never reads the displacement map, so all the noise controls are greyed for it.
// The casts give the list one element type.
void Dots::update_form_enables() {
  const bool regular = index_at(form) == kRegular;
  for (ControlQ7* c : {(ControlQ7*)&speed_z, (ControlQ7*)&turbulence, (ControlQ7*)&seed, (ControlQ7*)&speed_x,
                       (ControlQ7*)&speed_y, (ControlQ7*)&frequency1, (ControlQ7*)&frequency2})
    c->set_disabled(regular);
}

void Dots::prepare_frame() {
  update_matte_enables();
  update_paper_enables();
  update_dot_colour_enables();
  update_form_enables();
}

void Dots::build_disturb_map() {
  // The cast makes the product size_t, so a large frame does not overflow int.
  disturb_.assign((size_t)W_ * H_, 0.0f);
  const bool absolute = form.value == kTurbulence;
  run_rows_fn(H_, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      float* m = &disturb_[(size_t)y * W_];
      for (int x = 0; x < W_; ++x) {
        // The offsets are subtracted, so growing x0_ and y0_ carry the pattern toward higher
        // columns and rows.
        const float v = noise_.turbulence((float)x - x0_, (float)y - y0_, z0_, f_lo_, f_hi_);
        m[x] = absolute ? std::fabs(v) : v;
      }
    }
  });
  float m = -1;
  for (float v : disturb_) m = std::max(m, v);
  if (m > 0) {
    const float t = (float)turbulence.value;
    for (float& v : disturb_) v = v / m * m * t / 60.0f;
  }
}

// The far edges are rounded and left out: xa = 10.2 and xb = 14.6 give x0 = 10 and x1 = 15, so
// columns 10 to 14 are averaged.
void Dots::box_average(float xa, float ya, float xb, float yb, int rgb[3]) const {
  const RgbaImage* a = input[0].image;
  if (xa > xb) std::swap(xa, xb);
  if (ya > yb) std::swap(ya, yb);
  xa = clampf(xa, 0, W_ - 1.0001f);
  xb = clampf(xb, 0, W_ - 1.0001f);
  ya = clampf(ya, 0, H_ - 1.0001f);
  yb = clampf(yb, 0, H_ - 1.0001f);
  const int x0 = (int)xa, x1 = std::min((int)(xb + 0.5f), W_ - 1);
  const int y0 = (int)ya, y1 = std::min((int)(yb + 0.5f), H_ - 1);
  // A box that is empty or smaller than one pixel, as when clamping at the frame edge flattens it,
  // is sampled at its centre instead. This also keeps the count below from being zero.
  if (x0 == x1 || y0 == y1 || (xb - xa) * (yb - ya) < 1) {
    RgbaPixel p;
    a->sample_bilinear((xa + xb) * 0.5f, (ya + yb) * 0.5f, p);
    rgb[0] = p.r;
    rgb[1] = p.g;
    rgb[2] = p.b;
    return;
  }
  // Wide sums are needed: some 65,600 white pixels already pass the range of a 32-bit int, and a
  // grid with few dots has larger cells.
  int64_t sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; ++y) {
    const RgbaPixel* p = a->row(y);
    for (int x = x0; x < x1; ++x) {
      sum[0] += p[x].r;
      sum[1] += p[x].g;
      sum[2] += p[x].b;
    }
  }
  // Divided in double precision: a flat box gives its own value (a single-
  // precision 1 / count gives 32766 on white, and faint dots with it).
  const double count = (double)(x1 - x0) * (y1 - y0);
  for (int c = 0; c < 3; ++c) rgb[c] = clamp15((int)((double)sum[c] / count));
}

// The corner is held one short of the last column and row so that its neighbours exist: x = 1919
// in a width of 1920 reads columns 1918 and 1919. The image must be at least 2 pixels each way.
RgbaPixel Dots::sample_2x2(const RgbaImage* img, float x, float y) {
  const int c = std::max(std::min((int)x, img->width - 2), 0), k = std::max(std::min((int)y, img->height - 2), 0);
  const RgbaPixel &p = img->at(c, k), &q = img->at(c + 1, k), &s = img->at(c, k + 1), &t = img->at(c + 1, k + 1);
  return {(uint16_t)(0.25 * (p.r + q.r + s.r + t.r)), (uint16_t)(0.25 * (p.g + q.g + s.g + t.g)),
          (uint16_t)(0.25 * (p.b + q.b + s.b + t.b)), (uint16_t)(0.25 * (p.a + q.a + s.a + t.a))};
}

// The radius is in horizontal pixels; vertical distances are divided by h so that the dot looks
// round when pixels are not square. The dot is solid to r - 1 and fades over the last pixel. A
// radius of zero or less draws nothing.
void Dots::draw_dot(float a, float b, float r, const RgbaPixel& colour) {
  RgbaImage* out = output.image;
  const float h = ax_ / ay_;
  // No pixel beyond this margin is touched, whatever the radius. A cell 32 wide gives 23, just
  // above the largest radius at scale 100, which is 22.6.
  const int M = margin_;
  const int x0 = std::max((int)a - M, 0), x1 = std::min((int)a + M, W_ - 1);
  const int y0 = std::max((int)((float)(int)b - M * h), 0), y1 = std::min((int)((float)(int)b + M * h), H_ - 1);
  const bool keep = alpha_flag;
  for (int i = y0; i <= y1; ++i) {
    RgbaPixel* o = out->row(i);
    const float dy = ((float)i - b) / h;
    for (int j = x0; j <= x1; ++j) {
      const float dx = (float)j - a;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d <= r - 1) {
        o[j] = {colour.r, colour.g, colour.b, 32767};
      } else if (d < r) {
        // For r = 10 and d = 9.25 the weight is 24575, so a black dot takes white paper down to
        // 8191.
        const int c = (int)((r - d) * 32767);
        o[j].r = (uint16_t)clamp15((o[j].r * (32767 - c) + colour.r * c) >> 15);
        o[j].g = (uint16_t)clamp15((o[j].g * (32767 - c) + colour.g * c) >> 15);
        o[j].b = (uint16_t)clamp15((o[j].b * (32767 - c) + colour.b * c) >> 15);
        // Without alpha_flag the edge alpha can be left alone, since process_frame replaces the
        // whole channel at the end.
        if (keep) o[j].a = (uint16_t)clamp15((o[j].a * (32767 - c) + 32767 * c) >> 15);
      }
    }
  }
}

// The grid starts at row 0 and column 0: each dot takes the brightness of
// the cell after it in both directions.
void Dots::render_dots() {
  const RgbaImage* matte = input[2].image;
  const bool regular = form.value == kRegular;
  // Half the diagonal of a square cell: at this radius the dots of neighbouring grid points close
  // the gaps between them.
  const float span = std::sqrt(cw_ * cw_ * 0.5f);
  const float scale = (float)scale_dots.value * 0.01f * (1.0f / 32767);
  const float last_x = (float)(W_ - 1), last_y = (float)(H_ - 1);
  RgbaPixel plain = {dot_colour.r, dot_colour.g, dot_colour.b, 32767};
  for (int ky = 0;; ++ky) {
    // Multiplying the index, rather than adding up steps, keeps rounding errors from growing
    // across the frame.
    const float y = (float)ky * ch_;
    // Written as a negated test so that a NaN position also ends the loop.
    if (!(y < (float)(H_ + margin_))) break;
    if (check_abort()) return;
    for (int kx = 0;; ++kx) {
      const float x = (float)kx * cw_;
      if (!(x < (float)(W_ + margin_))) break;
      float xa, xb, ya, yb, cx, cy;
      if (regular) {
        xa = clampf(x, 0, last_x);
        xb = clampf(x + cw_, 0, last_x);
        ya = clampf(y, 0, last_y);
        yb = clampf(y + ch_, 0, last_y);
        cx = xa;
        cy = ya;
      } else {
        // A shift fades out toward the frame edges it runs to.
        const int mx = (int)clampf(x, 0, last_x), my = (int)clampf(y, 0, last_y);
        const float* row = &disturb_[(size_t)my * W_];
        const float q = row[mx];
        const float left = row[0], right = row[W_ - 1];
        const float top = disturb_[mx], bottom = disturb_[(size_t)(H_ - 1) * W_ + mx];
        // The straight line between the values at the row's ends is taken away. With ends 2 and 6,
        // a value of 7 halfway gives a shift of 3; at column 0 the shift is 0, which pins the grid
        // to the frame.
        const float dx = q - (left + (right - left) * (x / last_x));
        const float dy = q - (top + (bottom - top) * (y / last_y));
        // Both corners move together, so the cell keeps its size and the dot takes the brightness
        // of the place it lands on.
        const float c0 = clampf(x + dx, 0, last_x), c1 = clampf(x + dx + cw_, 0, last_x);
        const float r0 = clampf(y + dy, 0, last_y), r1 = clampf(y + dy + ch_, 0, last_y);
        xa = std::min(c0, c1);
        xb = std::max(c0, c1);
        ya = std::min(r0, r1);
        yb = std::max(r0, r1);
        cx = c0;
        cy = r0;
      }
      int rgb[3];
      box_average(xa, ya, xb, yb, rgb);
      float I = clampf((float)(rgb[0] + rgb[1] + rgb[2]) * (1.0f / 3), 0, 32767);
      // Dark cells give large dots unless inverted: a mean of 8192 leaves 24575, which at scale
      // 100 and a span of 22.6 is a radius of about 17.
      float D = invert_inten.value ? I : 32767 - I;
      if (use_matte.value) {
        // Only the matte's red channel counts, read at the dot's centre.
        const float k = matte->at(std::min(W_ - 1, (int)cx), std::min(H_ - 1, (int)cy)).r / 32767.0f;
        D *= invert_matte.value ? 1 - k : k;
      }
      const float r = D * scale * span;
      const RgbaPixel colour = dot_source.value == kBackDots  ? sample_2x2(input[1].image, cx, cy)
                               : dot_source.value == kAuxDots ? sample_2x2(input[3].image, cx, cy)
                                                              : plain;
      draw_dot(cx, cy, r, colour);
    }
  }
}

// Plain paper starts with alpha 0 so that, with alpha_flag set, the dots build up the alpha as
// they are drawn.
void Dots::fill_paper() {
  RgbaImage* out = output.image;
  if (paper.value == kBackImage)
    out->copy_from(*input[1].image);
  else
    out->fill(paper_colour.r, paper_colour.g, paper_colour.b, 0);
}

void Dots::process_frame() {
  if (check_abort()) return;
  keep_all_in_range({&scale_dots, &turbulence, &frequency1, &frequency2, &speed_x, &speed_y, &speed_z, &blend},
                    {&dots, &seed});
  RgbaImage* out = output.image;
  W_ = out->width;
  H_ = out->height;
  const float b = (float)blend.value * 0.01f;
  // At full blend only the paper would remain, so the noise and dots are skipped. Plain paper is
  // opaque here, matching the alpha that the partial mix below leads to.
  if (b == 1) {
    if (paper.value == kBackImage)
      out->copy_from(*input[1].image);
    else
      out->fill(paper_colour.r, paper_colour.g, paper_colour.b, 32767);
  } else {
    const float s = out->scale_720;
    ax_ = out->pixel_aspect > 0 ? (float)out->pixel_aspect : 1.0f;
    ay_ = out->aspect_y > 0 ? (float)out->aspect_y : 1.0f;
    // Capped so that a square-pixel cell is always wider than one pixel; zero dots give a zero
    // cell size, which turns the cells off below.
    const int n = std::min(dots.value, W_ - 1);
    // A width of 1920 with 60 dots gives 32 for square pixels. The ratio of ch_ to cw_ is ax_ /
    // ay_, the same h that draw_dot uses, so cells and dots are stretched alike.
    cw_ = n > 0 ? (float)W_ / (float)n / ax_ : 0;
    ch_ = n > 0 ? (float)W_ / (float)n / ay_ : 0;
    margin_ = (int)(std::sqrt(cw_ * cw_ * 0.5f) + 1);
    float f[2];
    for (int i = 0; i < 2; ++i) {
      const double F = i == 0 ? frequency1.value : frequency2.value;
      // Ten more units of frequency multiply f by 1.930782, and 100 gives s itself.
      f[i] = (float)(s / std::pow(1.930782, 10 - 0.1 * F));
    }
    // The two controls may be set in either order, and equal values are spread slightly so that
    // the band has some width.
    f_lo_ = std::min(f[0], f[1]);
    f_hi_ = std::max(f[0], f[1]);
    if (f_hi_ == f_lo_) f_hi_ = f_lo_ + 0.001f;
    // Only whole values of time count, so 12.7 gives the same noise as 12.
    const float T = (float)std::trunc(std::min(std::max(time, -1e9), 1e9));
    // The frequencies are multiplied by s and these offsets divided by it, so the drift in noise
    // units does not depend on s.
    x0_ = T * (float)speed_x.value * 0.4f / s;
    y0_ = T * (float)speed_y.value * 0.4f / s;
    z0_ = T * (float)speed_z.value * 0.2f / s;
    noise_.init_noise_gradients_direct(-seed.value, random_);
    // No cell fits a frame under 2 pixels wide or high (or with no dots):
    // such frames are the paper alone.
    const bool cells = n > 0 && W_ >= 2 && H_ >= 2 && cw_ >= 0.5f && ch_ >= 0.5f && std::isfinite(cw_ * ch_);
    if (cells && form.value != kRegular) build_disturb_map();
    fill_paper();
    if (cells) render_dots();
    // Swapping with an empty vector gives the map's memory back, which clear would not do.
    std::vector<float>().swap(disturb_);
    // The colour is handed over as two packed pairs, red below green and blue below an opaque
    // alpha.
    if (b > 0) {
      if (paper.value == kBackImage)
        out->mix(b, input[1].image);
      else
        out->mix_colour(b, paper_colour.r | paper_colour.g << 16, paper_colour.b | 32767 << 16);
    }
  }
  if (!alpha_flag) out->copy_alpha_from(input[0].image);
}

static std::vector<ControlSpec> dots_controls() {
  using I = DotsInfo;
  return {
      numeric<&I::dots>("Dots", 60, 0, 500, 1, 0, 0),
      numeric<&I::scale_dots>("Scale Dots", 100, 0, 500, 0.01, 0, 1),
      checkbox<&I::invert_inten>("Invert Inten", false, 1, 0),
      checkbox<&I::use_matte>("Use Matte", false, 2, 0).on_change(run_rule<&Dots::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 1),
      option<&I::dot_source>("Dots: %s", "Plain Dots,Back Dots,Aux Dots", 0, 0, 2)
          .on_change(run_rule<&Dots::update_dot_colour_enables>)
          .forward_never(),
      option<&I::paper>("Paper: %s", "on Plain Paper,on Back Image", 0, 1, 2)
          .on_change(run_rule<&Dots::update_paper_enables>)
          .forward_never(),
      colour<&I::dot_colour>("Dot Colour", 0, 0, 0, 1, 0, 3),
      colour<&I::paper_colour>("Paper Colour", 1, 1, 1, 1, 1, 3),
      option<&I::form>("Form: %s", "Regular,Noise,Turbulence", 0, 0, 7)
          .on_change(run_rule<&Dots::update_form_enables>)
          .forward_never(),
      numeric<&I::turbulence>("Turbulence", 40, 0, 100, 0.01, 0, 9),
      numeric<&I::seed>("Seed", 1000, 1, 10000000, 1, 0, 10),
      numeric<&I::frequency1>("Frequency 1", 13, 0, 100, 0.01, 1, 7),
      numeric<&I::frequency2>("Frequency 2", 14, 0, 100, 0.01, 1, 8),
      numeric<&I::speed_x>("Speed X", 40, 0, 100, 0.01, 1, 9),
      numeric<&I::speed_y>("Speed Y", 0, 0, 100, 0.01, 1, 10),
      numeric<&I::speed_z>("Speed Z", 50, 0, 100, 0.01, 0, 8),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 7).disabled(),
      label("Dots", 4, 0),
      label("Disturb", 4, 7),
  };
}

ZEPHRONS_EFFECT(Dots, DotsInfo, "AB890A57-C4F8-458c-BB83-428B449D6A8A", 4, dots_controls, nullptr)
