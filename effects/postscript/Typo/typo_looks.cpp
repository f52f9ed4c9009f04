// Typo's drawing modes over the mask page: the page's first channel M says
// where characters are (M' = M + 1 above half, so that full coverage weighs
// 32768), and the picture shows through, around or under them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Typo.h"

namespace {

inline int mask_weight(int m) { return m > 16383 ? m + 1 : m; }
inline uint16_t capped(int64_t v) { return (uint16_t)(v > 32767 ? 32767 : (v < 0 ? 0 : v)); }
inline int scaled15(float v) { return (int)(v * 32767.0f); }

// f(M', in, out) over every pixel's red, green and blue.
template <class F>
void per_channel(const RgbaImage& in, RgbaImage* out, F f) {
  const int W = out->width;
  run_rows_fn(out->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* a = in.row(y);
      RgbaPixel* o = out->row(y);
      for (int x = 0; x < W; ++x) {
        const int m = mask_weight(o[x].r);
        for (int c = 0; c < 3; ++c) (&o[x].r)[c] = capped(f(m, (int64_t)(&a[x].r)[c], c));
      }
    }
  });
}

// Each direction d's neighbour offset, rows counted upward from the bottom:
// 0 right, 1 right and up, 2 up, 3 left and up, 4 left, 5 left and down,
// 6 down, 7 right and down.
constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kStepY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// The relief of the mask: E = the weighted neighbours (mask >> 7) + 32768,
// within 0..65535. The edges facing away from the angle's direction are
// lit: angle 0 lights the left edges of the characters (light from the
// left), 90 their lower edges (light from below), 180 the right and 270 the
// upper edges.
void emboss(const TypoJob& job, const RgbaImage& in, RgbaImage* out, RgbaImage* mask) {
  const int W = out->width, H = out->height;
  mask->copy_from(*out);
  const bool plain = job.mode == TYPO_EMBOSS_PLAIN;
  run_rows_fn(H, [&](int first, int last) {
    for (int y = std::max(first, 1); y <= std::min(last, H - 2); ++y) {
      const RgbaPixel* a = in.row(y);
      RgbaPixel* o = out->row(y);
      for (int x = 1; x <= W - 2; ++x) {
        int e = 32768;
        for (int d = 0; d < 8; ++d) e += (mask->at(x + kStepX[d], y + kStepY[d]).r >> 7) * job.emboss_weights[d];
        e = std::min(65535, std::max(0, e));
        for (int c = 0; c < 3; ++c)
          (&o[x].r)[c] = (uint16_t)(plain ? e >> 1 : (int)(((int64_t)e * (&a[x].r)[c]) >> 16));
      }
    }
  });
  std::memcpy(out->row(0), out->row(1), sizeof(RgbaPixel) * (size_t)W);
  std::memcpy(out->row(H - 1), out->row(H - 2), sizeof(RgbaPixel) * (size_t)W);
}

}  // namespace

void typo_apply_look(const TypoJob& job, const RgbaImage& in, RgbaImage* out, RgbaImage* scratch) {
  if (out->width < 3 || out->height < 3) return;
  switch (job.mode) {
    case TYPO_COLS_ON_PLAIN: {
      const int bg[3] = {scaled15(job.background[0]), scaled15(job.background[1]), scaled15(job.background[2])};
      per_channel(in, out, [&](int m, int64_t a, int c) { return (m * a >> 15) + ((32767 - m) * (int64_t)bg[c] >> 15); });
      break;
    }
    case TYPO_PLAIN_ON_COLS: {
      const int fg[3] = {scaled15(job.foreground[0]), scaled15(job.foreground[1]), scaled15(job.foreground[2])};
      per_channel(in, out, [&](int m, int64_t a, int c) { return ((32767 - m) * a >> 15) + (m * (int64_t)fg[c] >> 15); });
      break;
    }
    case TYPO_LIFT: {
      const int64_t back = scaled15(job.back_bright), fore = scaled15(job.fore_bright);
      per_channel(in, out, [&](int m, int64_t a, int) { return (a * back >> 15) + (((a * fore) >> 15) * m >> 15); });
      break;
    }
    case TYPO_EMBOSS:
    case TYPO_EMBOSS_PLAIN:
      emboss(job, in, out, scratch);
      break;
    default:
      break;
  }
}
