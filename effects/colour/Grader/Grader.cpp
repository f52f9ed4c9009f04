/*
 * Lays a graduated colour or darkening over the picture. process_frame converts the controls to
 * pixels and fixed-point colours, fills a working picture by tinting or copying, then lets
 * grade_rows blend it into the output. The row workers read only members prepared beforehand,
 * including source_, which borrows a picture that lives for one call. The line handles show the
 * same Start and End values that the ramp uses.
 */
#include "Grader.h"

#include <cmath>
#include <memory>

#include "framework/enable_rules.h"

void Grader::update_colour_enables() {
  int v = 0;
  colour_grade.get_at(-1, &v);
  grade_colour.set_disabled(v != 1);
}

void Grader::update_tint_enables() {
  int v = 0;
  pre_tint.get_at(-1, &v);
  tint_colour.set_disabled(v != 1);
}

void Grader::prepare_frame() {
  update_colour_enables();
  update_tint_enables();
}

// Equal s and t fall into the second branch, where one of the two early returns always applies for
// an ordinary number, so the division never meets a zero length.
float Grader::ramp_weight(float p, float s, float t, bool linear) {
  float w;
  if (s > t) {
    if (p <= t) return 0;
    if (p >= s) return 1;
    w = (p - t) / std::fabs(s - t);
  } else {
    if (p >= t) return 0;
    if (p <= s) return 1;
    w = 1 - (p - s) / std::fabs(s - t);
  }
  // The curved form flattens the ramp at both ends. With s = 1080, t = 0 and p = 270 the linear
  // weight is 0.25, and the curve gives 2.5 * 0.0625 = 0.156.
  return linear ? w : (3 - 2 * w) * w * w;
}

void Grader::process_frame() {
  for (FloatControlQ7* c : {&start, &end, &density}) keep_in_range(*c);
  const RgbaImage* a = input[0].image;
  const int W = a->width, H = a->height;
  // Any value other than 2 counts as 1; draw makes the same choice, so the lines agree with the
  // ramp.
  direction_ = direction.value == 2 ? 2 : 1;
  const int extent = direction_ == 1 ? H : W;
  start_ = (float)(extent * start.value * 0.01);
  end_ = (float)(extent * end.value * 0.01);
  density_ = (float)(density.value * 0.01);
  linear_ = linear_grade.value;
  if (colour_grade.value) {
    grade_[0] = grade_colour.r, grade_[1] = grade_colour.g, grade_[2] = grade_colour.b;
  } else {
    // Blending towards zero is what makes the plain filter darken.
    grade_[0] = grade_[1] = grade_[2] = 0;
  }
  // Luminance in sixteenths: 5 + 8 + 3 = 16, so white keeps its full level after the shift.
  grade_luma_ = (5 * grade_[0] + 8 * grade_[1] + 3 * grade_[2]) >> 4;
  tint_[0] = tint_colour.r, tint_[1] = tint_colour.g, tint_[2] = tint_colour.b;
  std::unique_ptr<RgbaImage> source(new_rgba_image(W, H));
  if (!source) {
    pass_input_through(input[0], output.image,
                       "Grader: not enough memory for the working picture; the frame passes unchanged.");
    return;
  }
  // source_ is set only after the allocation succeeded and cleared before the unique_ptr frees the
  // picture, so it never outlives it.
  source_ = source.get();
  if (pre_tint.value)
    run_rows(this, &Grader::tint_rows, H);
  else
    source->copy_from(*a);
  run_rows(this, &Grader::grade_rows, H);
  source_ = nullptr;
  // grade_rows also blends alpha, towards the luminance of the grade colour. That result stays
  // only when alpha_flag is set; otherwise the input's alpha replaces it.
  if (!alpha_flag) output.image->copy_alpha_from(a);
}

void Grader::tint_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const int w = a->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = a->row(y);
    RgbaPixel* d = source_->row(y);
    for (int x = 0; x < w; ++x) {
      const int L = (5 * s[x].r + 8 * s[x].g + 3 * s[x].b) >> 4;
      // The colour is scaled by the pixel's luminance, so a white tint gives a grey picture; a
      // luminance of 16000 comes out as 15999 because of the shift.
      d[x].r = (uint16_t)((tint_[0] * L) >> 15);
      d[x].g = (uint16_t)((tint_[1] * L) >> 15);
      d[x].b = (uint16_t)((tint_[2] * L) >> 15);
      d[x].a = s[x].a;
    }
  }
}

void Grader::grade_rows(int first, int last) {
  RgbaImage* out = output.image;
  const int w = out->width;
  const bool rows = direction_ == 1;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = source_->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      const float weight = ramp_weight((float)(rows ? y : x), start_, end_, linear_);
      // k and j always add up to 32768. At weight 0, j is 32768 and the pixel passes exactly; at
      // full weight k is 32767 and j is 1, which still brings white down to 0 on a black grade.
      // The products fit in an int for samples up to 32767.
      const int k = (int)(weight * density_ * 32767.0f), j = 32768 - k;
      d[x].r = (uint16_t)((s[x].r * j + grade_[0] * k) >> 15);
      d[x].g = (uint16_t)((s[x].g * j + grade_[1] * k) >> 15);
      d[x].b = (uint16_t)((s[x].b * j + grade_[2] * k) >> 15);
      d[x].a = (uint16_t)((s[x].a * j + grade_luma_ * k) >> 15);
    }
  }
}

void Grader::draw() {
  if (!lines_handle.shown) return;
  lines_handle.along_columns = direction.value == 2 ? 1 : 0;
  lines_handle.draw_lines();
}

namespace {

// Start at 100 and End at 0 put full strength at the top edge, fading out towards row 0.
std::vector<ControlSpec> grader_controls() {
  using I = GraderInfo;
  const double over = 2.00003;
  return {
      numeric<&I::start>("Start", 100, 0, 100, 0.01, 0, 0),
      numeric<&I::end>("End", 0, 0, 100, 0.01, 0, 1),
      option<&I::direction>(": %s", "Top to Bottom, Left to Right", 0, 0, 2),
      numeric<&I::density>("Density", 100, 0, 100, 0.01, 0, 3),
      checkbox<&I::linear_grade>("Linear Grade", false, 0, 6),
      checkbox<&I::colour_grade>("Colour Grade", false, 1, 0).on_change(run_rule<&Grader::update_colour_enables>),
      colour<&I::grade_colour>("", 1, 1, 1, over, 1, 1),
      checkbox<&I::pre_tint>("Pre-Tint", false, 2, 0).on_change(run_rule<&Grader::update_tint_enables>),
      colour<&I::tint_colour>("", 1, 1, 1, over, 2, 1),
      label("Grader", 4, 0),
  };
}

void grader_bind(NodeQ7*, PluginQ7* effect) {
  Grader* e = static_cast<Grader*>(effect);
  // Start is bound first and End second, the order the line pair's parts follow.
  e->lines_handle.bind(e, &e->handle_grabbed, &e->start, &e->end);
  const int colour[4] = {0xA0A0, 0x2020, 0xF0F0, 0xFFFF};
  for (int i = 0; i < 4; ++i) e->lines_handle.colour[i] = colour[i];
}

}  // namespace

ZEPHRONS_EFFECT(Grader, GraderInfo, "3A5FA1DD-5B3B-400e-B243-85F354705BC8", 1, grader_controls, grader_bind)
