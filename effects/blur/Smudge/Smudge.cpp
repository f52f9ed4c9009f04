/*
 * Blurs each ticked channel with its own radius and direction, working on RGB or HSV values.
 * process_frame puts the input, converted if need be, in work1, runs the channels one after
 * another with work2 as the other buffer, and converts work1 into the output. channel_set is the
 * one place that ties a mode and channel number to its controls, and both the blur loop and the
 * greying methods go through it.
 */
#include "Smudge.h"

#include <cstring>
#include <new>

#include "imagelib/recursive_gaussian.h"

namespace {
enum { kRgb = 1, kHsv = 2 };
enum { kBoth = 1, kHorizontal = 2, kVertical = 3 };
}  // namespace

// Alpha is channel 3 in both modes, so it is settled before the mode is looked at.
Smudge::ChannelSet Smudge::channel_set(int mode, int k) {
  if (k == 3) return {&blur_alpha, &alpha_radius, &direction_alpha};
  if (mode == kHsv) {
    switch (k) {
      case 0: return {&blur_hue, &hue_radius, &direction_hue};
      case 1: return {&blur_saturation, &saturation_radius, &direction_saturation};
      default: return {&blur_value, &value_radius, &direction_value};
    }
  }
  switch (k) {
    case 0: return {&blur_red, &red_radius, &direction_red};
    case 1: return {&blur_green, &green_radius, &direction_green};
    default: return {&blur_blue, &blue_radius, &direction_blue};
  }
}

void Smudge::update_mode_enables() {
  int mode = kRgb;
  blur_mode.get_at(-1.0, &mode);
  for (int m : {kRgb, kHsv})
    for (int k = 0; k < 3; ++k) {
      ChannelSet s = channel_set(m, k);
      s.box->set_disabled(mode != m);
      s.radius->set_disabled(mode != m);
      s.direction->set_disabled(mode != m);
    }
  // Has to come after the loop, which enables the size and direction of the whole current set;
  // this call greys again those whose box is off.
  update_channel_enables(-1.0);
}

void Smudge::update_channel_enables(double t) {
  int mode = kRgb;
  blur_mode.get_at(-1.0, &mode);
  for (int k = 0; k < 4; ++k) {
    ChannelSet s = channel_set(mode, k);
    int on = 0;
    s.box->get_at(t, &on);
    s.radius->set_disabled(!on);
    s.direction->set_disabled(!on);
  }
}

void Smudge::prepare_frame() {
  update_mode_enables();
  // Repeats the channel step with the boxes read at time 0, replacing the state that
  // update_mode_enables left from time -1.
  update_channel_enables(0.0);
}

void Smudge::process_frame() {
  if (check_abort()) return;
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  aspect_horizontal = (float)out->pixel_aspect;
  aspect_vertical = (float)out->aspect_y;
  const int mode = blur_mode.value == kHsv ? kHsv : kRgb;

  // Members, but they live for one frame only: each way out below deletes them and sets them to
  // null. If just one could be made, the common end still frees it.
  work1 = new_rgba_image(W, H);
  work2 = new_rgba_image(W, H);
  bool any = false;
  for (int k = 0; k < 4; ++k) any = any || channel_set(mode, k).box->value;

  if (!work1 || !work2) {
    pass_input_through(input[0], out, "Smudge: not enough memory for the work images.");
  } else if (!any) {
    out->copy_from(*in);
  } else {
    if (mode == kHsv)
      work1->rgb_to_hsv(in);
    else
      work1->copy_from(*in);
    bool stopped = false, short_of_memory = false;
    // Each blur returns 0 unless memory ran out on the way.
    auto blur = [&](RgbaImage* dest, float amount, const RgbaImage* source, int direction, int k) {
      if (recursive_gaussian_blur_channel(dest, amount, source, direction, k, 1) != 0) short_of_memory = true;
      return !short_of_memory;
    };
    for (int k = 0; k < 4 && !stopped && !short_of_memory; ++k) {
      if (check_abort()) {
        stopped = true;
        break;
      }
      ChannelSet s = channel_set(mode, k);
      if (!s.box->value) continue;
      // A saved radius beyond the range reads as its nearest end.
      const long double r = clamp_to_range(*s.radius, s.radius->value);
      // The radius is a percentage of the output's width in both directions, scaled by
      // pixel_aspect for the vertical blur and by aspect_y for the horizontal. Radius 3 at width
      // 1920 and aspect 1 gives 57.6.
      const float vertical = (float)((long double)aspect_horizontal * r * W * (long double)0.01);
      const float horizontal_rw = (float)(r * W * (long double)aspect_vertical * (long double)0.01);
      const float horizontal_rv = (float)(r * (long double)aspect_vertical * W * (long double)0.01);
      switch (s.direction->value) {
        case kHorizontal:
          // work1 is the running image that the next channel and the final conversion read, so a
          // single-direction result is copied back from work2.
          if (blur(work2, horizontal_rw, work1, 0, k)) work1->copy_from(*work2);
          break;
        case kVertical:
          if (blur(work2, vertical, work1, 1, k)) work1->copy_from(*work2);
          break;
        default:
          if (!blur(work2, vertical, work1, 1, k)) break;
          if (check_abort()) {
            // The break leaves only the switch; the flag is what ends the channel loop.
            stopped = true;
            break;
          }
          blur(work1, horizontal_rv, work2, 0, k);
          break;
      }
    }
    if (short_of_memory)
      pass_input_through(input[0], out, "Smudge: not enough memory for the blur; the input is passed through.");
    // A stopped frame leaves here without writing the output, while a shortage of memory has just
    // put the input there.
    if (stopped || short_of_memory) {
      delete work1;
      delete work2;
      work1 = work2 = nullptr;
      return;
    }
    if (mode == kHsv)
      out->hsv_to_rgb(work1);
    else
      out->copy_from(*work1);
  }
  // Without alpha_flag the input's alpha is put back, even if channel 3 was blurred.
  if (!alpha_flag) out->copy_alpha_from(in);
  delete work1;
  delete work2;
  work1 = work2 = nullptr;
}

static std::vector<ControlSpec> smudge_controls() {
  // The order has to match kBoth, kHorizontal and kVertical, which process_frame compares against.
  const char* directions = "Both,Horizontal,Vertical";
  // A change of mode reruns the greying of both sets, a change of a box only that of the current
  // channels. Neither method alters the greying of the Blur Alpha box itself.
  return {
      option<&SmudgeInfo::blur_mode>("Blur: %s", "RGB,HSV", 0, 3, 2).on_change(run_rule<&Smudge::update_mode_enables>),
      checkbox<&SmudgeInfo::blur_red>("Blur Red", true, 0, 1).on_change(run_rule<&Smudge::update_channel_enables>),
      checkbox<&SmudgeInfo::blur_hue>("Blur Hue", true, 0, 4).on_change(run_rule<&Smudge::update_channel_enables>),
      checkbox<&SmudgeInfo::blur_green>("Blur Green", true, 1, 1).on_change(run_rule<&Smudge::update_channel_enables>),
      checkbox<&SmudgeInfo::blur_saturation>("Blur Saturat", true, 1, 4)
          .on_change(run_rule<&Smudge::update_channel_enables>),
      checkbox<&SmudgeInfo::blur_blue>("Blur Blue", true, 2, 1).on_change(run_rule<&Smudge::update_channel_enables>),
      checkbox<&SmudgeInfo::blur_value>("Blur Value", true, 2, 4).on_change(run_rule<&Smudge::update_channel_enables>),
      checkbox<&SmudgeInfo::blur_alpha>("Blur Alpha", true, 1, 6)
          .disabled()
          .on_change(run_rule<&Smudge::update_channel_enables>),
      numeric<&SmudgeInfo::red_radius>("Red Radius", 1, 0, 200, 0.01, 0, 0),
      numeric<&SmudgeInfo::hue_radius>("Hue Radius", 1, 0, 200, 0.01, 0, 3),
      numeric<&SmudgeInfo::green_radius>("Green Radius", 3, 0, 200, 0.01, 1, 0),
      numeric<&SmudgeInfo::saturation_radius>("Saturation R", 3, 0, 200, 0.01, 1, 3),
      numeric<&SmudgeInfo::blue_radius>("Blue Radius", 10, 0, 200, 0.01, 2, 0),
      numeric<&SmudgeInfo::value_radius>("Value Radius", 10, 0, 200, 0.01, 2, 3),
      numeric<&SmudgeInfo::alpha_radius>("Alpha Radius", 3, 0, 200, 0.01, 0, 6).disabled(),
      option<&SmudgeInfo::direction_red>("DirectionR: %s", directions, 0, 0, 2),
      option<&SmudgeInfo::direction_hue>("DirectionH: %s", directions, 0, 0, 5),
      option<&SmudgeInfo::direction_green>("DirectionG: %s", directions, 0, 1, 2),
      option<&SmudgeInfo::direction_saturation>("DirectionS: %s", directions, 0, 1, 5),
      option<&SmudgeInfo::direction_blue>("DirectionB: %s", directions, 0, 2, 2),
      option<&SmudgeInfo::direction_value>("DirectionV: %s", directions, 0, 2, 5),
      option<&SmudgeInfo::direction_alpha>("DirectionA: %s", directions, 0, 3, 1).disabled(),
      label("Smudge", 4, 0),
  };
}

ZEPHRONS_EFFECT(Smudge, SmudgeInfo, "E562B862-8280-4a0c-B79C-85741819E7E4", 1, smudge_controls, nullptr)
