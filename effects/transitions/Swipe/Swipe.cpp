/*
 * Renders a frame by building a strip three frames long along the motion, blurring it if Move has
 * changed enough, and copying out a window one frame long. process_frame drives the steps and
 * stores direction_ before the const helpers read it. previous_move carries the position from one
 * rendered frame to the next, which is what the blur length is measured from. When an allocation
 * or the blur fails, input A is passed through instead.
 */
#include "Swipe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imagelib/recursive_gaussian.h"

namespace {
bool horizontal(int direction) { return direction == 1 || direction == 2; }
}  // namespace

void Swipe::compose_swipe_strip(const RgbaImage* a, const RgbaImage* b, RgbaImage* strip) const {
  // For directions 2 and 4 the clips swap places, and process_frame reverses the offset to match,
  // so Move 0 still shows A.
  const RgbaImage* first = direction_ == 1 || direction_ == 3 ? a : b;
  const RgbaImage* second = first == a ? b : a;
  const int W = a->width, H = a->height;
  // Which clip and which of its columns (or rows) lands at k along the strip.
  auto source = [&](int k, int S, int* index) -> const RgbaImage* {
    if (k < S) {
      *index = k;
      return first;
    }
    // The middle frame is half mirrored first clip, half mirrored second, so the picture stays
    // continuous at both joins. With S 100, k 100 reads column 99 of the first clip and 149 reads
    // 50; k 150 reads column 50 of the second, 199 reads 1 and 200 reads 0.
    if ((double)k < 1.5 * S) {
      *index = 2 * S - k - 1;
      return first;
    }
    if (k < 2 * S) {
      *index = 2 * S - k;
      return second;
    }
    *index = k - 2 * S;
    return second;
  };
  if (horizontal(direction_)) {
    run_rows_fn(H, [&](int y0, int y1) {
      for (int y = y0; y <= y1; ++y) {
        RgbaPixel* d = strip->row(y);
        for (int k = 0; k < 3 * W; ++k) {
          int x = 0;
          const RgbaImage* s = source(k, W, &x);
          d[k] = s->row(y)[std::min(std::max(x, 0), W - 1)];
        }
      }
    });
  } else {
    run_rows_fn(3 * H, [&](int k0, int k1) {
      for (int k = k0; k <= k1; ++k) {
        int y = 0;
        const RgbaImage* s = source(k, H, &y);
        std::memcpy(strip->row(k), s->row(std::min(std::max(y, 0), H - 1)), (size_t)W * sizeof(RgbaPixel));
      }
    });
  }
}

bool Swipe::blur_swipe_strip(const RgbaImage* strip, RgbaImage* blurred, float length) const {
  return recursive_gaussian_blur(blurred, length, strip, horizontal(direction_) ? 0 : 1, alpha_flag ? 1 : 0) == 0;
}

void Swipe::copy_swipe_window(const RgbaImage* strip, float o, RgbaImage* out) const {
  const int W = out->width, H = out->height;
  // The offset and its product with the frame size are single precision.
  if (horizontal(direction_)) {
    // Limiting the start to 2 W keeps a window W wide inside the strip's 3 W columns.
    const int d = std::min(std::max((int)((float)W * o), 0), 2 * W);
    run_rows_fn(H, [&](int y0, int y1) {
      for (int y = y0; y <= y1; ++y) std::memcpy(out->row(y), strip->row(y) + d, (size_t)W * sizeof(RgbaPixel));
    });
  } else {
    const int d = std::min(std::max((int)((float)H * o), 0), 2 * H);
    run_rows_fn(H, [&](int y0, int y1) {
      for (int y = y0; y <= y1; ++y) std::memcpy(out->row(y), strip->row(d + y), (size_t)W * sizeof(RgbaPixel));
    });
  }
}

float Swipe::blur_length(double move_now, double move_before, int W) const {
  // Going from Move 10 to 12 with blurring 8 and W 1920 gives 2 * 8 * 1920 * 0.01 = 307.2. The
  // frame width is used for vertical swipes too. The lower limit of 1 is the value callers test to
  // skip the blur.
  const float L = (float)(std::fabs(move_now - move_before) * clamp_to_range(blurring, blurring.value) * W * 0.01);
  return std::min(std::max(L, 1.0f), 1000.0f);
}

double Swipe::frame_memory(int width, int height) {
  const double move_now = clamp_to_range(move, move.value);
  // This has to follow the same first-frame rule as process_frame, or the estimate would count a
  // blur buffer that is not allocated, or miss one that is. previous_move is only read here.
  const double before = time == 0 || first_frame ? move_now : previous_move;
  const bool blurs = blur_length(move_now, before, width) > 1;
  return (double)width * height * (8 + 24 + (blurs ? 24 : 0) + (slip.value != 0 ? 8 : 0));
}

void Swipe::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  const RgbaImage* b = input[1].image ? input[1].image : a;
  if (!out || !a || !b) return;
  const int W = out->width, H = out->height;
  std::unique_ptr<RgbaImage> incoming(new_rgba_image(W, H));
  if (!incoming) {
    pass_input_through(input[0], out, "Swipe: not enough memory for the incoming picture; input A is passed through.");
    return;
  }
  incoming->copy_with_gains(b, 1, 1, 1, 1);
  const double move_now = clamp_to_range(move, move.value);
  // Without an earlier position to compare with, the distance moved is taken as zero, so this
  // frame gets no blur.
  if (time == 0 || first_frame) {
    previous_move = move_now;
    first_frame = false;
  }
  direction_ = std::min(std::max(direction.value, 1), 4);
  const double m = move_now * 0.02;
  // Move 25 gives m 0.5, so the window starts half a frame in for directions 1 and 3 and at 1.5
  // frames for 2 and 4, where A lies at the far end.
  const float o = (float)(direction_ == 1 || direction_ == 3 ? m : 2 - m);
  // The length must be taken before previous_move is overwritten on the next line, otherwise the
  // difference would be zero and nothing would blur.
  const float L = blur_length(move_now, previous_move, W);
  previous_move = move_now;
  if (slip.value != 0) {
    // The host holds frames before the first and past the last at the ends.
    RgbaImage* dest = incoming.get();
    if (!fetch_frame_or_pass(input[1], (double)saturate_int(clamp_to_range(slip, slip.value) + time), &dest,
                             input[0], out, "Swipe", "input B"))
      return;
  }

  const bool across = horizontal(direction_);
  std::unique_ptr<RgbaImage> strip(across ? new_rgba_image(3 * W, H) : new_rgba_image(W, 3 * H));
  std::unique_ptr<RgbaImage> blurred;
  // A null blurred buffer with L at 1 is the normal unblurred case and later selects the plain
  // strip; only with L above 1 does it mean that memory ran out.
  if (strip && L > 1) blurred.reset(across ? new_rgba_image(3 * W, H) : new_rgba_image(W, 3 * H));
  if (!strip || (L > 1 && !blurred)) {
    pass_input_through(input[0], out, "Swipe: not enough memory for the swipe strip; input A is passed through.");
    return;
  }
  compose_swipe_strip(a, incoming.get(), strip.get());
  if (blurred) {
    blurred->clear();
    if (!blur_swipe_strip(strip.get(), blurred.get(), L)) {
      pass_input_through(input[0], out, "Swipe: not enough memory for the blur; input A is passed through.");
      return;
    }
  }
  copy_swipe_window(blurred ? blurred.get() : strip.get(), o, out);
  if (!alpha_flag) out->copy_alpha_from(a);
}

static std::vector<ControlSpec> swipe_controls() {
  using Info = SwipeInfo;
  return {
      numeric<&Info::blurring>("Blurring", 8, 0, 20, 0.01, 0, 0),
      numeric<&Info::move>("Move", 0, 0, 100, 0.01, 0, 1),
      option<&Info::direction>("Direction: %s", "Right to Left, Left to Right, Top to Bottom, Bottom to Top", 0, 0, 2),
      numeric<&Info::slip>("Slip End Cli", 0, -1000, 1000, 1, 0, 3),
      label("Swipe", 4, 0),
  };
}

ZEPHRONS_EFFECT(Swipe, SwipeInfo, "5AD04BDA-86AC-464d-BEF0-63F437915628", 2, swipe_controls, nullptr)
