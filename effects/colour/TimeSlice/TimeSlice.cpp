/*
 * Builds one output picture out of many frames of the input, each row mixing two of them.
 * run_slices turns the controls into a SlicePlan, plan_slices gives each row its two frames and
 * their weight, and render_slices walks the frame numbers upwards, fetching each one once and
 * adding it to the rows that use it. The plan has to be complete before rendering, because its
 * first and last bound the frames fetched. When rendering is refused, the input is passed through
 * instead.
 */
#include "TimeSlice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

// The two halves meet at 0.5, and a power of 1 gives a straight line. Higher powers steepen the
// middle: with power 2, x = 0.25 gives 0.125 and x = 0.75 gives 0.875, while with power 100 even x
// = 0.45 is almost 0.
long double slice_blend_curve(long double x, long double power) {
  if (x < 0) return 0;
  if (x > 1) return 1;
  if (x <= 0.5L) return 0.5L * std::pow(2 * x, power);
  return 1 - 0.5L * std::pow(2 - 2 * x, power);
}

namespace {

// The frame of slice k before the base frame is added.
int slice_frame(const SlicePlan& p, int k) {
  int r = k % p.F;
  const int q = k / p.F;
  // In cycle mode the odd windows run backwards, so the frame at the turn shows twice: with F =
  // 24, k = 23 and k = 24 both give r = 23.
  if (p.cycle && (q & 1)) r = p.F - r - 1;
  long f = (long)p.t + p.O + r;
  if (f < 0) f = 0;
  const long x = (long)((long double)(k + 1) / p.L * p.Lo);
  long frame = (long)p.M * f + std::max(0L, x + p.O);
  if (frame >= p.n) frame = p.n - 1;
  // The cap applies before the caller adds the base, so a row's final frame can lie above sticky.
  if (frame > p.sticky) frame = p.sticky;
  return (int)frame;
}

}  // namespace

void TimeSlice::plan_slices(SlicePlan& p) const {
  const int H = p.height;
  p.a.assign((size_t)H, 0);
  p.b.assign((size_t)H, 0);
  p.w.assign((size_t)H, 0.0f);
  const int base = p.hold_start ? p.s : p.t;
  p.first = 0;
  p.last = -1;
  for (int i = 0; i < H; ++i) {
    // Our row 0 is the picture's bottom.
    const int d = p.up ? i : H - 1 - i;
    const float q = (float)d / (float)p.L;
    const int k = (int)q;
    float frac = q - (float)k;
    // k2 is the nearest slice: k in the first half of a slice, k + 1 in the second. With L = 24,
    // row d = 6 has k = k2 = 0 and shows slice 0 alone; d = 18 has k = 0, k2 = 1 and a folded frac
    // of 0.25, so each slice weighs one half.
    const int k2 = (int)((float)(d + p.L / 2) / (float)p.L);
    if (frac > 0.5f) frac = 1 - frac;
    p.w[(size_t)i] = (float)slice_blend_curve(2 * (long double)frac, p.power);
    // In 64 bits: a base near the largest frame number plus a slice's frame
    // passes the int range before it is lowered to the last frame.
    long long A = (long long)slice_frame(p, k) + base, B = (long long)slice_frame(p, k2) + base;
    if (A >= p.n) A = p.n - 1;
    if (B >= p.n) B = p.n - 1;
    p.a[(size_t)i] = (int)A;
    p.b[(size_t)i] = (int)B;
    const int lo = (int)std::min(A, B), hi = (int)std::max(A, B);
    if (i == 0 || lo < p.first) p.first = lo;
    if (i == 0 || hi > p.last) p.last = hi;
  }
}

std::string TimeSlice::render_slices(const SlicePlan& p) {
  RgbaImage* out = output.image;
  const int W = p.width, H = p.height;
  failures = 0;
  // The rows are built up by adding, so the output must start from zero.
  out->fill(0, 0, 0, 0);
  std::unique_ptr<RgbaImage> buffer(new_rgba_image(W, H));
  if (!buffer) {
    // Without a buffer no frame can be fetched, so the whole span counts as failed; a failed fetch
    // below stops at once and counts one.
    failures = p.last - p.first + 1;
    return "TimeSlice: not enough memory for the frame buffer; the input is passed through.";
  }
  buffer->scale_720 = input[0].image->scale_720;
  buffer->clear();
  for (long f = p.first; f <= p.last; ++f) {
    RgbaImage* dest = buffer.get();
    if (!input[0].get_frame_at((double)f, &dest)) {
      ++failures;
      return "TimeSlice: frame " + std::to_string(f) +
             " of the input could not be fetched; the input is passed through.";
    }
    // The workers must be done with the buffer before the next turn of the loop fetches another
    // frame into it.
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        const bool is_a = p.a[(size_t)y] == f, is_b = p.b[(size_t)y] == f;
        if (!is_a && !is_b) continue;
        const int a = (int)(p.w[(size_t)y] * 32768.0f);
        const uint16_t* s = &buffer->row(y)[0].r;
        uint16_t* o = &out->row(y)[0].r;
        for (int pass = 0; pass < 2; ++pass) {
          if (!(pass ? is_b : is_a)) continue;
          // The two weights add up to 32768, so a row whose two frames are the same gets its
          // samples back, less at most one for the two truncations: 1001 at half and half gives
          // 500 + 500.
          const int k = pass ? 32768 - a : a;
          for (int x = 0; x < 4 * W; ++x) {
            const int v = o[x] + ((s[x] * k) >> 15);
            o[x] = (uint16_t)std::min(v, 32767);
          }
        }
      }
    });
  }
  return "";
}

bool TimeSlice::run_slices() {
  SlicePlan p;
  const RgbaImage* in = input[0].image;
  p.width = in->width;
  p.height = in->height;
  p.t = saturate_int(time);
  p.n = std::max(saturate_int(input_length), 1);
  p.s = saturate_int(input_start);
  // The slice height is set for a picture 720 wide and scales with the width: 24 lines become 64
  // at 1920. It is held to at least 1 because plan_slices divides by it, as F is below for
  // slice_frame.
  p.L = std::max((int)std::lround((double)slice_lines.value * p.width / 720.0), 1);
  p.F = std::max(frame_window.value, 1);
  p.O = window_offset.value;
  p.power = (float)clamp_to_range(blend_sharp, blend_sharp.value);
  p.up = direction.value == 1;
  p.cycle = mode.value == 1;
  p.hold_start = hold_start.value;
  p.M = multiple_offset.value;
  p.Lo = linear_offset.value;
  p.sticky = sticky_slice.value;
  plan_slices(p);
  const float slices = (float)p.height / (float)p.L;
  char text[160];
  std::snprintf(text, sizeof text, "First:%d\tLast:%d\tSlices:%.2f", p.first + 1, p.last + 1, slices);
  status.set(time, text);
  failures = 0;
  const std::string refused = render_slices(p);
  if (failures) {
    std::snprintf(text, sizeof text, "First:%d\tLast:%d\tSlices:%.2f\t%d Failed!", p.first + 1, p.last + 1, slices,
                  failures);
    status.set(time, text);
  }
  if (!refused.empty()) pass_input_through(input[0], output.image, refused);
  return refused.empty();
}

void TimeSlice::process_frame() {
  if (!output.image || !input[0].image) return;
  // Blending also sums the alpha samples; without alpha_flag they are replaced by the input's. A
  // passed-through frame skips this.
  if (run_slices() && !alpha_flag) output.image->copy_alpha_from(input[0].image);
}

static std::vector<ControlSpec> timeslice_controls() {
  using I = TimeSliceInfo;
  return {
      numeric<&I::frame_window>("FrWindow", 24, 1, 9999, 1, 0, 0),
      numeric<&I::window_offset>("WindOff", -24, -600, 600, 1, 0, 1),
      numeric<&I::slice_lines>("SliceLines", 24, 1, 9999, 1, 0, 2),
      numeric<&I::blend_sharp>("BlendSharp", 100, 1, 100, 0.01, 0, 3),
      option<&I::direction>("Direction: %s", "Bottom to Top,Top to Bottom", 0, 0, 4),
      option<&I::mode>("Mode: %s", "Cycle,Jump", 0, 0, 5),
      text<&I::status>("Status", "Message soon to be seen", 0, 6).forward_never(),
      checkbox<&I::hold_start>("HoldStart&En", false, 1, 0),
      numeric<&I::multiple_offset>("MultipleOffs", 1, 1, 9999, 1, 1, 1),
      numeric<&I::linear_offset>("LinearOffset", 0, 0, 9999, 1, 1, 2),
      numeric<&I::sticky_slice>("StickySlice", 999, 1, 9999, 1, 1, 3),
      label("TimeSlice", 4, 0),
  };
}

ZEPHRONS_EFFECT(TimeSlice, TimeSliceInfo, "03A0DEC6-4208-4cb3-8D99-E030623BEA0D", 1, timeslice_controls, nullptr)
