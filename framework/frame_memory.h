// How much memory a frame may take, and the refusal of a frame that would
// take more, made before anything of the frame is allocated.
#pragma once

#include <cstdio>
#include <limits>
#include <string>

// The most memory one frame may take, the host's images included.
constexpr double kFrameMemoryBudget = 4.0 * 1024 * 1024 * 1024;

// The need of a frame an effect cannot render at any memory (past a limit
// of the library under it, such as a transform grid or the GL's largest
// frame): such a frame is refused as one over the budget.
constexpr double kFrameBeyondReach = std::numeric_limits<double>::infinity();

// What the host program takes before any frame: its code, libraries and
// their tables (about 200 MB for fxhost).
constexpr double kProgramMemory = 256.0 * 1024 * 1024;

// The frame road's share of a width x height frame with `inputs` host
// inputs and `slots` input slots (every image at the output's size): the
// program, the host's images (each input twice: the frame handed over, and
// one more decoded frame of its clip, which the host keeps for an effect
// that reads other frames of its inputs; and the output) and the internal
// image of every slot. The output is
// worked over the host's buffer.
inline double frame_road_memory(int width, int height, int inputs, int slots) {
  return kProgramMemory + (double)width * (double)height * 8.0 * (2.0 * inputs + 1 + slots);
}

// "" when need(width, height), the whole estimate of a frame in bytes,
// fits the budget; else the warning line: what the frame needs (or that it
// is beyond reach) and the largest frame of its shape that fits (need must
// not fall as a frame grows).
template <class Need>
std::string frame_memory_refusal(const char* effect, int width, int height, double budget, Need need) {
  const double bytes = need(width, height);
  if (!(bytes > budget)) return "";
  // The longer side is searched; the other follows the frame's shape.
  const bool wide = width >= height;
  const int side = wide ? width : height, other = wide ? height : width;
  auto frame = [&](int s, int* w, int* h) {
    int o = (int)((long long)other * s / side);
    if (o < 1) o = 1;
    *w = wide ? s : o;
    *h = wide ? o : s;
  };
  int fits = 0, lo = 1, hi = side - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    int w, h;
    frame(mid, &w, &h);
    if (need(w, h) > budget) {
      hi = mid - 1;
    } else {
      fits = mid;
      lo = mid + 1;
    }
  }
  long long pixels = 0;
  if (fits > 0) {
    int w, h;
    frame(fits, &w, &h);
    pixels = (long long)w * h;
  }
  // "an" before the widths said with a vowel: 8..., 11, 18, 11 or 18
  // thousand, million...
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%d", width);
  const bool an = digits[0] == '8' || (n % 3 == 2 && digits[0] == '1' && (digits[1] == '1' || digits[1] == '8'));
  char need_text[64];
  if (bytes == kFrameBeyondReach)
    std::snprintf(need_text, sizeof need_text, "is larger than it can render");
  else
    std::snprintf(need_text, sizeof need_text, "needs %.1f GB", bytes / (1024.0 * 1024.0 * 1024.0));
  char line[300];
  std::snprintf(line, sizeof line, "%s: %s %dx%d frame %s; frames up to %lld pixels render; the input passes through.",
                effect, an ? "an" : "a", width, height, need_text, pixels);
  return line;
}
