/*
 * Builds each output pixel by picking input A's channels in a chosen order, boosting them, then
 * mixing in input B twice: first by the matte, then by the overall blend. process_frame turns the
 * controls into the members from_, boost_ and blend_, and swap_rows only reads those while it
 * works through its band of rows.
 */
#include "Swap.h"

#include <cmath>

#include "common/colour_samples.h"
#include "framework/enable_rules.h"

void Swap::update_matte_enables() { enable_while_checked(use_matte, {&invert_matte}); }

void Swap::process_frame() {
  if (check_abort()) return;
  // Output red, green, blue from input channel (0 R, 1 G, 2 B), by order 1..6.
  static const int kOrders[6][3] = {{2, 0, 1}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}, {0, 2, 1}, {0, 1, 2}};
  // The option names tell where R, G and B go, while the table tells where each output comes from.
  // For "RGB to GBR" red goes to green, green to blue and blue to red, hence {2, 0, 1}. A value
  // outside 1 to 6 falls back to the first order.
  const int order = swap_order.value >= 1 && swap_order.value <= 6 ? swap_order.value : 1;
  for (int c = 0; c < 3; ++c) from_[c] = kOrders[order - 1][c];
  FloatControlQ7* boosts[3] = {&red_boost, &green_boost, &blue_boost};
  for (int c = 0; c < 3; ++c) {
    keep_in_range(*boosts[c]);
    boost_[c] = (float)(boosts[c]->value * 0.01);
  }
  keep_in_range(blend);
  blend_ = (float)(blend.value * 0.01);
  run_rows(this, &Swap::swap_rows, output.image->height);
  // Replaces the alpha mixed in swap_rows with input A's unless alpha_flag is set.
  if (!alpha_flag) output.image->copy_alpha_from(input[0].image);
}

void Swap::swap_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const RgbaImage* b = input[1].image;
  const RgbaImage* matte = input[2].image;
  RgbaImage* out = output.image;
  const int w = out->width;
  const bool with_matte = use_matte.value, invert = invert_matte.value;
  const float keep = 1 - blend_;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* pa = a->row(y);
    const RgbaPixel* pb = b->row(y);
    const RgbaPixel* pm = matte->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      // u is input B's share and f the swapped picture's; without a matte these defaults leave B
      // out of the first mix.
      float u = 0, f = 1;
      if (with_matte) {
        // Uninverted, a full-scale matte gives u = 0 and keeps the swapped picture, and a black
        // one shows B. Inverting exchanges the two.
        const int v = invert ? pm[x].r : 32767 - pm[x].r;
        u = (float)v * 0.000030518509f;
        f = 1 - u;
      }
      const float in[3] = {(float)pa[x].r, (float)pa[x].g, (float)pa[x].b};
      const float mixed[3] = {(float)pb[x].r, (float)pb[x].g, (float)pb[x].b};
      int result[4];
      for (int c = 0; c < 3; ++c) {
        // The boosted value may pass 32767 and enters the mix unlimited. For example 20000 at
        // boost 1.5 is 30000; mixed half and half with a B of 10000 it is 20000, and a blend of
        // 0.25 then gives 17500.
        const float t = std::trunc(in[from_[c]] * boost_[c]);
        const float m = std::trunc(t * f + mixed[c] * u);
        result[c] = trunc15(std::trunc(m * keep + mixed[c] * blend_));
      }
      // Alpha takes the same two mixes but is neither reordered nor boosted.
      const float m = std::trunc((float)pa[x].a * f + (float)pb[x].a * u);
      result[3] = trunc15(std::trunc(m * keep + (float)pb[x].a * blend_));
      d[x].r = (uint16_t)result[0];
      d[x].g = (uint16_t)result[1];
      d[x].b = (uint16_t)result[2];
      d[x].a = (uint16_t)result[3];
    }
  }
}

namespace {

std::vector<ControlSpec> swap_controls() {
  using I = SwapInfo;
  return {
      option<&I::swap_order>("Swap Order: %s", "RGB to GBR,RGB to GRB,RGB to BRG,RGB to BGR,RGB to RBG,RGB to RGB", 0,
                             0, 0)
          .forward_always(),
      checkbox<&I::use_matte>("Use Matte", false, 2, 0).on_change(run_rule<&Swap::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 1),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 3).disabled(),
      numeric<&I::red_boost>("Red Boost", 100, 0, 1000, 0.01, 1, 0),
      numeric<&I::green_boost>("Green Boost", 100, 0, 1000, 0.01, 1, 1),
      numeric<&I::blue_boost>("Blue Boost", 100, 0, 1000, 0.01, 1, 2),
      label("Swap", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Swap, SwapInfo, "C2E59122-F7D7-4696-933C-2725465CE73E", 3, swap_controls, nullptr)
