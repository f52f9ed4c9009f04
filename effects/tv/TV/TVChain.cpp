// TV's frame: the thirteen stages in their fixed order between two work
// images. A stage that is off leaves the picture where it is (the copy it
// stands for would change nothing), so only the stages that run cost a pass.
#include <cmath>
#include <string>
#include <utility>

#include "TV.h"
#include "tv_panel.h"
#include "tv_stages.h"
#include "tv_sync_stages.h"

void TV::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int W = out->width, H = out->height;
  if (check_abort()) return;
  const bool mono = bw_tv.value;
  const bool keep = alpha_flag;
  const int T = tv_frame_number(time);
  // The frame's two draws, made whichever stages are on.
  const float snow_draw = rng.uniform(&seed);
  const float ff_draw = rng.uniform(&seed);

  RgbaImage* cur = tv_work_image(work_a, W, H);
  RgbaImage* other = tv_work_image(work_b, W, H);
  if (!cur || !other) {
    pass_input_through(input[0], out, "TV: not enough memory for the work images; input A is passed through.");
    return;
  }
  if (mono) {
    for (int c = 0; c < 3; ++c) cur->luma_to_channel(in, c);
    cur->copy_alpha_from(in);
  } else {
    cur->copy_from(*in);
  }
  // The stage wrote `other`: it holds the picture now.
  auto ran = [&] { std::swap(cur, other); };
  // A stage without memory for its tables or blurs ends the frame.
  auto short_of = [&](const char* stage) {
    pass_input_through(input[0], out,
                       std::string("TV: not enough memory for the ") + stage + "; input A is passed through.");
  };

  // 1. Fast forward.
  const bool torn = fast_forward.value;
  if (torn) {
    TvFastForwardSettings f;
    f.v = ff_draw * 0.4f;
    f.shift_px = (int)(tv_value(ff_speed) * W * 0.01);
    f.smear = (float)(tv_value(ff_smear) * 0.1);
    f.bars = with_bars.value;
    f.mono = mono;
    tv_fast_forward(other, cur, noise, f);
    ran();
  }
  // 2. Ghosts, folded into the picture as it was before the tearing.
  const int count = tv_value(ghost_count);
  if (ghosts.value && count > 0) {
    TvGhostSettings g;
    g.count = count;
    g.gain = (float)(tv_value(ghost_bright) * 0.01);
    g.negative = negative_ghosts.value;
    g.mono = mono;
    tv_ghost_offsets(tv_value(ghost_offset), W, g.offsets);
    if (!torn) other->copy_from(*cur);
    tv_ghosts(other, cur, g);
    ran();
  }
  // 3. Contrast.
  if (tv_value(contrast) != 100) {
    if (!tv_contrast(other, cur, (float)(tv_value(contrast) * 0.01))) return short_of("contrast");
    ran();
  }
  // 4. Colour.
  if (!tv_colour_is_neutral(tv_value(lift), tv_value(brightness), tv_value(colour), tv_value(red), tv_value(green),
                            tv_value(blue))) {
    TvColourSettings c;
    c.lift = (float)(tv_value(lift) * 327.67);
    c.gain = (float)(tv_value(brightness) * 0.01);
    c.saturation = (float)(tv_value(colour) * 0.01);
    c.red = (float)(tv_value(red) * 0.01);
    c.green = (float)(tv_value(green) * 0.01);
    c.blue = (float)(tv_value(blue) * 0.01);
    c.mono = mono;
    tv_colour(other, cur, c);
    ran();
  }
  // 5. Edges.
  if (edges.value) {
    if (!tv_edges(other, cur, (float)tv_value(edge_width), (float)(tv_value(edge_depth) * 0.003), mono, keep))
      return short_of("edges");
    ran();
  }
  // 6. Vertical roll.
  if (vroll.value) {
    tv_vertical_roll(other, cur, tv_vertical_roll_shift(T, tv_value(vroll_speed), tv_value(vroll_offset), W, H),
                     mono, keep);
    ran();
  }
  // 7. Horizontal hold.
  if (hold.value) {
    const TvHoldSettings h = tv_hold_settings(*this, mono);
    tv_horizontal_hold(other, cur, sine, h, T);
    ran();
  }
  // 8. Horizontal wrap.
  if (wrap.value) {
    tv_horizontal_wrap(other, cur, tv_wrap_line_length(W, tv_value(coarse), tv_value(fine)), mono);
    ran();
  }
  // 9. Scan lines.
  const int period = tv_value(scan_width);
  if (scan.value && period > 1) {
    tv_scan_lines(other, cur, period, (float)(tv_value(scan_brightness) * 0.01), mono, keep);
    ran();
  }
  // 10. Roll bar: the position follows the unrounded frame time.
  if (roll.value) {
    const int speed = (int)tv_value(roll_speed);
    const int offset_rows = (int)(tv_value(roll_offset) * H * 0.01);
    const int bar_rows = (int)(tv_value(roll_width) * H * 0.01);
    const double t = std::isfinite(time) ? time : 0.0;
    const TvRollBar bar =
        tv_roll_bar(std::trunc(speed * t + offset_rows), H, bar_rows, (float)(tv_value(roll_dim) * 0.01), speed < 0);
    tv_roll_bar_image(other, cur, bar, mono, keep);
    ran();
  }
  // 11. Gun.
  if (gun.value) {
    tv_gun(other, cur, (float)(tv_value(red_gun) * 0.01), (float)(tv_value(green_gun) * 0.01),
           (float)(tv_value(blue_gun) * 0.01), false);
    ran();
  }
  // 12. Snow.
  if (snow.value) {
    TvSnowSettings s;
    s.density = (float)(tv_value(snow_density) * 0.01);
    s.brightness = (float)(int)(tv_value(snow_brightness) * 327.67);
    s.styling = tv_snow_styling(snow_draw, tv_value(snow_styling));
    s.fuzz = (float)tv_value(fuzzy_snow);
    s.mono = mono;
    s.blur_always = true;
    s.aspect = out->pixel_aspect;
    s.aspect2 = out->aspect_y;
    if (!tv_snow(other, other, cur, noise, s, keep)) return short_of("snow");
    ran();
  }
  // 13. White dot (size 1 passes the picture).
  const float dot = (float)tv_value(dot_size);
  if (white_dot.value && dot != 1) {
    tv_white_dot(other, cur, dot, out->pixel_aspect, out->aspect_y, mono, keep);
    if (!tv_white_dot_blur(other, dot, (float)tv_value(blur_rate), keep)) return short_of("white dot");
    ran();
  }

  out->copy_from(*cur);
  if (!keep) out->copy_alpha_from(in);
}
