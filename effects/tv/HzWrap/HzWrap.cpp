/*
 * Reads the picture as one long run of pixels with a line length that differs from its width.
 * Without the split, tv_horizontal_wrap does the whole job with one length; with it, process_frame
 * walks each channel separately with a length of its own. The split checkbox also decides which
 * set of controls is enabled.
 */
#include "HzWrap.h"

#include "framework/enable_rules.h"
#include "tv_panel.h"
#include "tv_sync_stages.h"

void HzWrap::update_split_enables() {
  const bool on =
      enable_while_checked(split, {&red_coarse, &red_fine, &green_coarse, &green_fine, &blue_coarse, &blue_fine});
  coarse.set_disabled(on);
  fine.set_disabled(on);
}

// The checkbox's change handler runs the same rule; repeating it here brings the enables into step
// with the split value before a frame is rendered.
void HzWrap::prepare_frame() { update_split_enables(); }

void HzWrap::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int W = in->width, H = in->height;
  const bool mono = monochrome.value;
  out->copy_with_gains(in, 0, 0, 0, 1);
  if (!split.value) {
    tv_horizontal_wrap(out, in, tv_wrap_line_length(W, tv_value(coarse), tv_value(fine)), mono);
  } else {
    const float L[3] = {tv_wrap_line_length(W, tv_value(red_coarse), tv_value(red_fine)),
                        tv_wrap_line_length(W, tv_value(green_coarse), tv_value(green_fine)),
                        tv_wrap_line_length(W, tv_value(blue_coarse), tv_value(blue_fine))};
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        if (check_abort()) return;
        RgbaPixel* d = out->row(y);
        const RgbaPixel* s = in->row(y);
        for (int c = 0; c < 3; ++c) {
          // The product is truncated, not the line length, so fractions build up down the picture:
          // with a length of 722.5, row 3 starts at 2167 rather than 2166.
          const int64_t start = (int64_t)((float)y * L[c]);
          // In monochrome all three channels read red, but each still starts from its own
          // position.
          const int read = mono ? 0 : c;
          for (int x = 0; x < W; ++x) {
            int r, col;
            // Here r is a source row, not red. The channel indexing below relies on r, g and b
            // lying next to each other in RgbaPixel.
            tv_wrap_position(start + x, W, H, &r, &col);
            (&d[x].r)[c] = (&in->at(col, r).r)[read];
          }
        }
        // Alpha comes from the same pixel of the input, so it does not shear with the colours.
        for (int x = 0; x < W; ++x) d[x].a = s[x].a;
      }
    });
  }
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> hzwrap_controls() {
  using I = HzWrapInfo;
  return {
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      numeric<&I::coarse>("Coarse", 100, 0, 1000, 0.01, 0, 1),
      numeric<&I::fine>("Fine", 8, 0, 1024, 1, 0, 2),
      checkbox<&I::split>("RGB Split", false, 0, 3).on_change(run_rule<&HzWrap::update_split_enables>),
      numeric<&I::red_coarse>("Red Coarse", 100, 0, 1000, 0.01, 0, 4),
      numeric<&I::red_fine>("Red Fine", 2, 0, 1024, 1, 0, 5),
      numeric<&I::green_coarse>("Green Coarse", 100, 0, 1000, 0.01, 1, 4),
      numeric<&I::green_fine>("Green Fine", 0, 0, 1024, 1, 1, 5),
      numeric<&I::blue_coarse>("Blue Coarse", 100, 0, 1000, 0.01, 2, 4),
      numeric<&I::blue_fine>("Blue Fine", 3, 0, 1024, 1, 2, 5),
      label("TVHzWrap", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(HzWrap, HzWrapInfo, "b9280c7e-7af1-4360-9964-ca550a9d9232", 1, hzwrap_controls, nullptr)
