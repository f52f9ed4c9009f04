/*
 * Builds each output channel from a chosen source, optionally inverts it, then optionally divides
 * or multiplies the colours by alpha. process_frame turns the control values into plain
 * per-channel codes before route_rows runs on them. The alpha used in the maths is the new one,
 * after its own routing and inversion.
 */
#include "Channel.h"

void Channel::process_frame() {
  const ListControlQ7* sources[4] = {&red, &green, &blue, &alpha};
  const ListControlQ7* maths[3] = {&red_maths, &green_maths, &blue_maths};
  const CheckboxControlQ7* inverts[4] = {&invert_red, &invert_green, &invert_blue, &invert_alpha};
  for (int c = 0; c < 4; ++c) {
    const int v = sources[c]->value;
    // Out-of-range choices fall back to 1, which keeps the index into pick within 1 to 7.
    source_[c] = v >= 2 && v <= 7 ? v : 1;
    invert_[c] = inverts[c]->value;
  }
  for (int c = 0; c < 3; ++c) {
    const int v = maths[c]->value;
    maths_[c] = v == 2 || v == 3 ? v : 1;
  }
  run_rows(this, &Channel::route_rows, input[0].image->height);
}

void Channel::route_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int w = in->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = in->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      const RgbaPixel& p = s[x];
      // Slot 0 only pads, so choices index directly. The luma weights add up to 16, so white stays
      // 32767 after the shift.
      const int pick[8] = {0, p.r, p.g, p.b, p.a, 32767, 0, (5 * p.r + 8 * p.g + 3 * p.b) >> 4};
      int v[4];
      for (int c = 0; c < 4; ++c) {
        v[c] = pick[source_[c]];
        if (invert_[c]) v[c] = 32767 - v[c];
      }
      const int alpha = v[3];
      for (int c = 0; c < 3; ++c) {
        if (maths_[c] == 2) {
          // Zero alpha gives 0 instead of a division by zero. 8192 over alpha 16384 gives 16383;
          // results above full scale, where colour exceeds alpha, are clipped.
          const int q = alpha == 0 ? 0 : v[c] * 32767 / alpha;
          v[c] = q > 32767 ? 32767 : q;
        } else if (maths_[c] == 3) {
          // The shift divides by 32768, so full-scale colour times full alpha gives 32766.
          v[c] = (v[c] * alpha) >> 15;
        }
      }
      d[x].r = (uint16_t)v[0];
      d[x].g = (uint16_t)v[1];
      d[x].b = (uint16_t)v[2];
      d[x].a = (uint16_t)alpha;
    }
  }
}

static std::vector<ControlSpec> channel_controls() {
  using I = ChannelInfo;
  const char* sources = "Red,Green,Blue,Alpha,White,Black,Luma";
  const char* maths = "No Maths,Divide,Multiply";
  return {
      option<&I::red>("Red: %s", sources, 0, 0, 0).forward_always(),
      option<&I::green>("Green: %s", sources, 1, 1, 0).forward_always(),
      option<&I::blue>("Blue: %s", sources, 2, 2, 0).forward_always(),
      option<&I::alpha>("Alpha: %s", sources, 3, 2, 0).forward_always().disabled(),
      option<&I::red_maths>("Red Maths: %s", maths, 0, 0, 1).forward_always().disabled(),
      option<&I::green_maths>("Green Maths: %s", maths, 0, 1, 1).forward_always().disabled(),
      option<&I::blue_maths>("Blue Maths: %s", maths, 0, 2, 1).forward_always().disabled(),
      checkbox<&I::invert_red>("Invert Red", false, 0, 1),
      checkbox<&I::invert_green>("Invert Green", false, 1, 1),
      checkbox<&I::invert_blue>("Invert Blue", false, 2, 1),
      checkbox<&I::invert_alpha>("Invert Alpha", false, 2, 1).disabled(),
      label("Channel", 4, 0),
  };
}

ZEPHRONS_EFFECT(Channel, ChannelInfo, "E40E8F3B-5618-4755-A8F7-E057DDFF56D8", 1, channel_controls, nullptr)
