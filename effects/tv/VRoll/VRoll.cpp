/*
 * Turns the frame number, the speeds and the offsets into roll shifts, then hands the whole
 * picture to one roll stage or, with the split on, moves each channel by its own shift. No roll
 * position is stored between frames; the shift is worked out afresh from the frame number each
 * time. The same rule that greys controls runs before each frame and whenever the split box
 * changes.
 */
#include "VRoll.h"

#include "framework/enable_rules.h"
#include "tv_panel.h"
#include "tv_sync_stages.h"

void VRoll::update_split_enables(double time) {
  const bool on = enable_while_checked(split, {&red_speed, &green_speed, &blue_speed, &red_offset, &green_offset,
                                               &blue_offset},
                                       time);
  // The common pair is greyed by the opposite of the channel controls' rule, so one of the two
  // sets is in use at a time.
  roll_speed.set_disabled(on);
  roll_offset.set_disabled(on);
}

void VRoll::prepare_frame() { update_split_enables(0); }

void VRoll::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int W = in->width, H = in->height;
  const int T = tv_frame_number(time);
  const bool mono = bw_input.value;
  out->copy_with_gains(in, 0, 0, 0, 1);
  if (!split.value) {
    tv_vertical_roll(out, in, tv_vertical_roll_shift(T, tv_value(roll_speed), tv_value(roll_offset), W, H), mono,
                     alpha_flag);
  } else {
    // Red, green, blue, and alpha at their means.
    const int speeds[3] = {tv_value(red_speed), tv_value(green_speed), tv_value(blue_speed)};
    const int offsets[3] = {tv_value(red_offset), tv_value(green_offset), tv_value(blue_offset)};
    int64_t shifts[4];
    for (int c = 0; c < 3; ++c) shifts[c] = tv_vertical_roll_shift(T, speeds[c], offsets[c], W, H);
    // Integer division drops the fraction toward zero: speeds 5, 0 and 0 give alpha a speed of 1,
    // and -5, 0 and 0 give -1.
    shifts[3] = tv_vertical_roll_shift(T, (speeds[0] + speeds[1] + speeds[2]) / 3,
                                       (offsets[0] + offsets[1] + offsets[2]) / 3, W, H);
    const int gap = tv_vertical_roll_gap(W);
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        // An abort ends this band early; its remaining rows keep what the copy above put there.
        if (check_abort()) return;
        RgbaPixel* d = out->row(y);
        for (int c = 0; c < 4; ++c) {
          const int sy = tv_vertical_roll_source(shifts[c], y, H, gap);
          // Each channel shows its own band; red is read for all with BW.
          const int read = mono ? 0 : c;
          // Channel c is reached by indexing from r, which relies on r, g, b and a lying side by
          // side in that order. A negative source row means the blanking band, so it writes 0 and
          // never indexes the input.
          for (int x = 0; x < W; ++x) (&d[x].r)[c] = sy < 0 ? 0 : (&in->at(x, sy).r)[read];
        }
      }
    });
  }
  // Replaces whatever alpha the roll produced with the input's, so it has to come after both
  // branches.
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> vroll_controls() {
  using I = VRollInfo;
  return {
      checkbox<&I::bw_input>("BW Input", false, 0, 0),
      checkbox<&I::split>("RGBSplit", false, 0, 3).on_change(run_rule<&VRoll::update_split_enables>),
      numeric<&I::roll_speed>("Roll Speed", 5, -1024, 1024, 1, 0, 1),
      numeric<&I::roll_offset>("Roll Offset", 100, 0, 500, 1, 0, 2),
      numeric<&I::red_speed>("Red Speed", 0, -1024, 1024, 1, 0, 4),
      numeric<&I::green_speed>("Green Speed", 0, -1024, 1024, 1, 1, 4),
      numeric<&I::blue_speed>("Blue Speed", 0, -1024, 1024, 1, 2, 4),
      numeric<&I::red_offset>("Red Offset", 0, 0, 500, 1, 0, 5),
      numeric<&I::green_offset>("Green Offset", 0, 0, 500, 1, 1, 5),
      numeric<&I::blue_offset>("Blue Offset", 0, 0, 500, 1, 2, 5),
      label("VRoll", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(VRoll, VRollInfo, "12505716-92F8-479f-B960-93C66F141412", 1, vroll_controls, nullptr)
