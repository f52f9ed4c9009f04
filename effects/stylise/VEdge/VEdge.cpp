/*
 * Draws edges by weighting each channel's neighbourhood with a tent-shaped derivative kernel and
 * its transpose, then mixing the sum of the two magnitudes with the picture or its inverse.
 * process_frame bounds the radius, converts it to pixels and fills kernel_ and half_. That must be
 * done before run_rows starts edge_rows, which reads both.
 */
#include "VEdge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

enum { kEdges = 1, kImagePlus = 2, kNegImagePlus = 3, kImageMinus = 4, kNegImageMinus = 5 };
enum { kGradient = 1, kSobel = 2 };

}  // namespace

double VEdge::kernel_radius(double radius_control, int width, int height) {
  double r = radius_control * 0.01;
  // The negated test also catches NaN, so build_kernel divides by a finite r above 0.
  if (!(r >= 0.01)) r = 0.01;
  const int limit = std::min(width, height) / 2;
  if (r > limit) r = limit;
  // A frame one pixel wide or high limits r to 0, where the tent has no
  // slope: keep the smallest radius instead.
  if (r < 0.01) r = 0.01;
  return r;
}

bool VEdge::build_kernel(double r, int h, std::vector<int>* kernel, int* half) {
  const int e = (int)std::ceil(r), f = 2 * e + 1;
  // w(n) = h - (n - 1) h / r: above h at the centre, h at 1, falling
  // linearly outward; the centre column weighs nothing across.
  auto tent = [&](int n) { return h - (n - 1) * h / r; };
  try {
    kernel->assign((size_t)f * f, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int i = -e; i <= e; ++i)
    for (int x = -e; x <= e; ++x) {
      const double wx = x == 0 ? 0 : tent(std::abs(x));
      // At r = 1, h = 1 the tent is 2 then 1, so the right column holds 256, 512, 256; h = 2
      // doubles both factors and gives four times that. Negating the floored value keeps left and
      // right exactly opposite, so a flat area under a whole window sums to zero.
      const int v = (int)std::floor(wx * tent(std::abs(i)) * 256);
      (*kernel)[(size_t)(i + e) * f + (x + e)] = x < 0 ? -v : v;
    }
  *half = e;
  return true;
}

void VEdge::edge_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width, H = in->height, e = half_, f = 2 * e + 1;
  const int* k = kernel_.data();
  const bool with_alpha = alpha_flag, neg = negative.value;
  const int s = style.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const int i0 = std::max(-e, -y), i1 = std::min(e, H - 1 - y);
    uint16_t* o = out->rows[y];
    for (int x = 0; x < W; ++x) {
      const int j0 = std::max(-e, -x), j1 = std::min(e, W - 1 - x);
      int64_t gx[4] = {0, 0, 0, 0}, gy[4] = {0, 0, 0, 0};
      for (int i = i0; i <= i1; ++i) {
        const uint16_t* row = in->rows[y + i] + 4 * x;
        for (int j = j0; j <= j1; ++j) {
          // Swapping the indices transposes the table, so one kernel serves both directions.
          const int kx = k[(i + e) * f + (j + e)], ky = k[(j + e) * f + (i + e)];
          const uint16_t* p = row + 4 * j;
          for (int ch = 0; ch < 4; ++ch) {
            // At r = 0.01, h = 2 a weight reaches 103424; times 32767 that no longer fits 32 bits.
            gx[ch] += (int64_t)kx * p[ch];
            gy[ch] += (int64_t)ky * p[ch];
          }
        }
      }
      const uint16_t* p = in->rows[y] + 4 * x;
      for (int ch = 0; ch < 4; ++ch) {
        // The shift removes the kernel's factor of 256: at r = 1, h = 1 a left-to-right step of
        // 100 gives 400. Untraced alpha gets a filler value that process_frame later overwrites.
        int64_t edge = ch < 3 || with_alpha ? (std::llabs(gx[ch]) >> 8) + (std::llabs(gy[ch]) >> 8) : 32767;
        if (neg) edge = 32767 - edge;
        const int64_t v = p[ch], inverse = std::max<int64_t>(32767 - v, 0);
        int64_t r;
        switch (s) {
          case kImagePlus: r = edge + v; break;
          case kNegImagePlus: r = edge + inverse; break;
          case kImageMinus: r = v - edge; break;
          case kNegImageMinus: r = inverse - edge; break;
          default: r = edge; break;
        }
        // Clamping before the cast keeps a negative difference from wrapping to a bright value.
        o[4 * x + ch] = (uint16_t)std::min<int64_t>(std::max<int64_t>(r, 0), 32767);
      }
    }
  }
}

void VEdge::process_frame() {
  if (check_abort()) return;
  // A saved node may hold any radius: the kernel is bounded by the range.
  keep_in_range(radius);
  const RgbaImage* in = input[0].image;
  const double r = kernel_radius(radius.value, in->width, in->height);
  if (!build_kernel(r, operation.value == kSobel ? 2 : 1, &kernel_, &half_)) {
    msgwarn("Cannot allocate memory for kernel");
    return;
  }
  run_rows(this, &VEdge::edge_rows, in->height);
  // Swapping with an empty vector releases the storage, which clear() need not do.
  std::vector<int>().swap(kernel_);
  if (!alpha_flag) output.image->copy_alpha_from(in);
}

// The order of the option names must match the enums above.
static std::vector<ControlSpec> vedge_controls() {
  return {
      numeric<&VEdgeInfo::radius>("Radius", 100, 0, 200, 0.01, 0, 0),
      checkbox<&VEdgeInfo::negative>("Negative Edg", false, 0, 1),
      option<&VEdgeInfo::style>("Style: %s", "Edges,Image+Edges,NegImage+Edges,Image-Edges,NegImage-Edges", 0, 0, 2)
          .forward_always(),
      option<&VEdgeInfo::operation>("Edge Operati: %s", "Gradient,Sobel", 0, 0, 6).forward_always(),
      label("VEdge", 4, 0),
  };
}

ZEPHRONS_EFFECT(VEdge, VEdgeInfo, "cac5828d-179f-4d5c-94bd-68c0e95b1858", 1, vedge_controls, nullptr)
