#include "Trace.h"

#include <cmath>

namespace {

enum { kRgb = 1, kMono = 2 };

// Line value of one channel: full where the level runs through the square
// of p, its right neighbour r, the pixel dr diagonally beyond and d beside p
// in the neighbour row (codes 0 and 15: the square lies on one side).
inline int trace_line(int p, int r, int dr, int d, int t) {
  const int code = (p > t) << 3 | (r > t) << 2 | (dr > t) << 1 | (d > t);
  return code == 0 || code == 15 ? 0 : 32767;
}

}  // namespace

void Trace::trace_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width, H = in->height, t = threshold_;
  const bool mono = colour.value == kMono, over = draw_over.value, with_alpha = alpha_flag;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    // The last row pairs with the one before it; a single row with itself.
    const int ny = y + 1 < H ? y + 1 : (y > 0 ? y - 1 : y);
    const uint16_t* c = in->rows[y];
    const uint16_t* n = in->rows[ny];
    uint16_t* o = out->rows[y];
    for (int x = 0; x < W; ++x) {
      const int xr = x + 1 < W ? x + 1 : (x > 0 ? x - 1 : x);
      int line[4] = {0, 0, 0, 0};
      const int channels = with_alpha ? 4 : 3;
      for (int ch = 0; ch < channels; ++ch)
        line[ch] = trace_line(c[4 * x + ch], c[4 * xr + ch], n[4 * xr + ch], n[4 * x + ch], t);
      if (mono && (line[0] | line[1] | line[2])) line[0] = line[1] = line[2] = 32767;
      // Over the picture a channel without a line keeps the input's value
      // (alpha always, unless it is traced too).
      for (int ch = 0; ch < 4; ++ch) o[4 * x + ch] = (uint16_t)(over && line[ch] == 0 ? c[4 * x + ch] : line[ch]);
    }
  }
}

void Trace::process_frame() {
  if (check_abort()) return;
  keep_in_range(level);
  threshold_ = (int)std::trunc(level.value * 327.67 + 0.5);
  run_rows(this, &Trace::trace_rows, input[0].image->height);
  if (!alpha_flag) output.image->copy_alpha_from(input[0].image);
}

static std::vector<ControlSpec> trace_controls() {
  return {
      numeric<&TraceInfo::level>("Trace Level", 50, 0, 100, 0.01, 0, 0),
      checkbox<&TraceInfo::draw_over>("Draw Over Im", false, 0, 1),
      option<&TraceInfo::colour>("Colour: %s", "RGB,Mono", 0, 0, 2).forward_always(),
      label("Trace", 4, 0),
  };
}

ZEPHRONS_EFFECT(Trace, TraceInfo, "11fa3748-dfbf-407b-973a-28b8a6e22339", 1, trace_controls, nullptr)
