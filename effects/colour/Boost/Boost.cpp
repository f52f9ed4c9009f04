/*
 * Scales each row as a flat run of 16-bit samples by bit shifts, with the shift and direction
 * worked out once per frame before the row workers read them.
 */
#include "Boost.h"

// Choice 3 gives 4 bits, a factor of 16.
int Boost::shift_of(int by) { return by >= 1 && by <= 5 ? 2 * (by - 1) : 0; }

void Boost::process_frame() {
  shift_ = shift_of(by.value);
  divide_ = mode.value == 2;
  run_rows(this, &Boost::boost_rows, output.image->height);
  // Alpha is shifted with the colours, so the input's is restored when alpha_flag is off.
  if (!alpha_flag) output.image->copy_alpha_from(input[0].image);
}

void Boost::boost_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int s = shift_, n = in->width * 4;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const uint16_t* src = &in->row(y)->r;
    uint16_t* dst = &out->row(y)->r;
    if (divide_) {
      for (int i = 0; i < n; ++i) dst[i] = (uint16_t)(src[i] >> s);
    } else {
      for (int i = 0; i < n; ++i) {
        // The int holds the full product (65535 << 8 still fits), so the clip sees it before
        // narrowing.
        const int v = src[i] << s;
        dst[i] = (uint16_t)(v > 32767 ? 32767 : v);
      }
    }
  }
}

static std::vector<ControlSpec> boost_controls() {
  return {
      option<&BoostInfo::mode>("Mode: %s", "Multiply,Divide", 0, 0, 0).forward_always(),
      option<&BoostInfo::by>("By: %s", "1,4,16,64,256", 0, 0, 1).forward_always(),
      label("Boost", 4, 0),
  };
}

ZEPHRONS_EFFECT(Boost, BoostInfo, "A42B4756-7348-4e4c-8FB4-48850ACA28AE", 1, boost_controls, nullptr)
