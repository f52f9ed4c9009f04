/*
 * Moves each pixel of frame N part of the way along its motion vector and spreads its colour over
 * the four cells around the landing point, adding the same bilinear weights to a separate plane.
 * Gaps and thin spots are then filled from successively halved averages of those sums, and
 * dividing by the weight gives the output pixel. The sums live in the shared workspace, so they
 * must be cleared before a splat, and the fill may run only once every deposit is in. The fill
 * also overwrites planes the estimator uses for its pyramids, but leaves the vectors in planes 0
 * and 1 alone.
 */
#include "motion_splat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/row_split.h"

namespace {
const int kSumPlanes[4] = {kPlaneRed, kPlaneGreen, kPlaneBlue, kPlaneAlpha};
// Same channel order as kSumPlanes, with weight last: index c must mean the same channel at every
// level.
const int kCoarsePlanes[5] = {kPlaneLumaA, kPlaneLumaB, kPlaneScratch, kPlaneCoarseAlpha, kPlaneScratch2};
constexpr int kMaxFillLevels = 10;
}  // namespace

SplatPlanes splat_planes(MotionWorkspace& ws) {
  SplatPlanes s;
  for (int c = 0; c < 4; ++c) s.sum[c] = ws.plane(kSumPlanes[c]);
  s.weight = ws.plane(kPlaneWeight);
  s.width = ws.made_width;
  s.height = ws.made_height;
  return s;
}

void clear_splat_planes(MotionWorkspace& ws) {
  const size_t bytes = (size_t)ws.made_width * ws.made_height * sizeof(float);
  for (int c = 0; c < 4; ++c) std::memset(ws.planes[kSumPlanes[c]], 0, bytes);
  std::memset(ws.planes[kPlaneWeight], 0, bytes);
}

void sample_splat_colour(const RgbaImage* img, float u, float v, float out[4]) {
  const int U = (int)u, V = (int)v;
  const float fu = u - (float)U, fv = v - (float)V;
  const int U1 = std::min(U + 1, img->width - 1), V1 = std::min(V + 1, img->height - 1);
  const RgbaPixel& p00 = img->at(U, V);
  const RgbaPixel& p10 = img->at(U1, V);
  const RgbaPixel& p01 = img->at(U, V1);
  const RgbaPixel& p11 = img->at(U1, V1);
  // Reads the pixel as four consecutive 16-bit samples starting at r, so the layout of RgbaPixel
  // matters here.
  const uint16_t* a = &p00.r;
  const uint16_t* b = &p10.r;
  const uint16_t* c = &p01.r;
  const uint16_t* d = &p11.r;
  for (int k = 0; k < 4; ++k)
    out[k] = ((1 - fu) * (float)a[k] + fu * (float)b[k]) * (1 - fv) + ((1 - fu) * (float)c[k] + fu * (float)d[k]) * fv;
}

int splat_row_reach(const MotionField* field, float scale) {
  const int W = field->width, H = field->height;
  std::vector<float> row_max((size_t)H, 0.0f);
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const float* dy = field->dy + (size_t)y * W;
      float m = 0;
      for (int x = 0; x < W; ++x) m = std::max(m, std::fabs(dy[x]));
      row_max[(size_t)y] = m;
    }
  });
  float m = 0;
  for (float v : row_max) m = std::max(m, v);
  m *= std::max(scale, 1.0f);
  // The height test comes before the cast, so a huge vector never overflows the int. A largest
  // |dy| of 2.3 gives 3 + 1 = 4 rows.
  return m >= (float)H ? H : (int)std::ceil(m) + 1;
}

void splat_forward(MotionWorkspace& ws, RgbaImage* output, const RgbaImage* frame_n, const RgbaImage* frame_n1,
                   const MotionField* field, float t) {
  if (!ws.ready() || !output || !frame_n || !frame_n1 || !field) return;
  const int W = ws.made_width, H = ws.made_height;
  if (field->width != W || field->height != H) return;
  clear_splat_planes(ws);
  const SplatPlanes planes = splat_planes(ws);
  // Each band visits, in order, every pixel whose deposits can reach it and
  // keeps those that land in its rows, so every cell sums the same terms in
  // the same order on any number of processors.
  const int reach = splat_row_reach(field, 1.0f);
  run_fixed_bands(H, [&](int first, int last) {
    for (int y = std::max(first - reach, 0); y <= std::min(last + reach, H - 1); ++y) {
      const RgbaPixel* row = frame_n->row(y);
      const float* fdx = field->dx + (size_t)y * W;
      const float* fdy = field->dy + (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        const float dx = fdx[x], dy = fdy[x];
        const uint16_t* s = &row[x].r;
        // A still pixel keeps its own colour at full weight in its own cell. Frames under 3 pixels
        // a side also go this way, as the range 1 to W - 2 below would be empty.
        if ((std::fabs(dx) < 0.0001f && std::fabs(dy) < 0.0001f) || W < 3 || H < 3) {
          if (y < first || y > last) continue;
          const float c[4] = {(float)s[0], (float)s[1], (float)s[2], (float)s[3]};
          deposit_bilinear(planes, (float)x, (float)y, c, 1.0f, first, last);
          continue;
        }
        // The end point is held one pixel inside the frame, which shortens the path too: with W =
        // 100, x = 97 and dx = 5, u is 98, not 102.
        const float u = std::min(std::max((float)x + dx, 1.0f), (float)(W - 2));
        const float v = std::min(std::max((float)y + dy, 1.0f), (float)(H - 2));
        const float py = (float)y + (v - (float)y) * t;
        const int Y = (int)py;
        // The deposit touches rows Y and Y + 1 only; testing them first saves sampling for pixels
        // that belong to other bands.
        if (Y + 1 < first || Y > last) continue;
        const float px = (float)x + (u - (float)x) * t;
        float c[4];
        sample_splat_colour(frame_n1, u, v, c);
        for (int k = 0; k < 4; ++k) c[k] = (float)s[k] + (c[k] - (float)s[k]) * t;
        deposit_bilinear(planes, px, py, c, 1.0f, first, last);
      }
    }
  });
  pull_push_fill(ws, output);
}

void pull_push_fill(MotionWorkspace& ws, RgbaImage* output) {
  if (!ws.ready() || !output) return;
  const int W = ws.made_width, H = ws.made_height;
  if (output->width != W || output->height != H) return;
  const size_t bytes = (size_t)W * H * sizeof(float);
  for (int p : kCoarsePlanes) std::memset(ws.planes[p], 0, bytes);

  // level[k][c]: channel c (R, G, B, A, weight) of level k.
  const float* level[kMaxFillLevels][5];
  int lw[kMaxFillLevels], lh[kMaxFillLevels];
  for (int c = 0; c < 4; ++c) level[0][c] = ws.plane(kSumPlanes[c]);
  level[0][4] = ws.plane(kPlaneWeight);
  lw[0] = W;
  lh[0] = H;
  float* next[5];
  for (int c = 0; c < 5; ++c) next[c] = ws.plane(kCoarsePlanes[c]);
  int levels = 1;
  while (levels < kMaxFillLevels) {
    // Odd sizes round down, so a 5-wide level becomes 2 wide and its last column enters no
    // average.
    const int pw = lw[levels - 1], ph = lh[levels - 1], nw = pw / 2, nh = ph / 2;
    if (nw < 1 || nh < 1) break;
    const int k = levels;
    run_rows_fn(nh, [&](int first, int last) {
      for (int c = 0; c < 5; ++c) {
        const float* prev = level[k - 1][c];
        float* out = next[c];
        for (int y = first; y <= last; ++y) {
          const float* r0 = prev + (size_t)(2 * y) * pw;
          const float* r1 = r0 + pw;
          float* o = out + (size_t)y * nw;
          for (int x = 0; x < nw; ++x) o[x] = 0.25f * (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]);
        }
      }
    });
    // Levels are packed one behind another in each plane. Each has at most a quarter of the cells
    // of the one before, so together they take under a third of it.
    for (int c = 0; c < 5; ++c) {
      level[k][c] = next[c];
      next[c] += (size_t)nw * nh;
    }
    lw[k] = nw;
    lh[k] = nh;
    ++levels;
  }

  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* o = output->row(y);
      for (int x = 0; x < W; ++x) {
        const size_t i = (size_t)y * W + x;
        float C[4] = {level[0][0][i], level[0][1][i], level[0][2][i], level[0][3][i]};
        float Wt = level[0][4][i];
        // Each coarser level supplies only the missing share: weight 0.6 leaves D = 0.4, and a
        // coarse weight of 0.5 raises it to 0.8. Overlapping splats can exceed 1, which skips the
        // loop and is evened out by the division.
        for (int k = 1; k < levels && Wt <= 0.9995f; ++k) {
          // The clamp serves the columns and rows lost to rounding: x = 4 of 5 gives 2 at level 1,
          // held to 1.
          const int cx = std::min(x >> k, lw[k] - 1), cy = std::min(y >> k, lh[k] - 1);
          const size_t j = (size_t)cy * lw[k] + cx;
          const float D = 1 - Wt;
          for (int c = 0; c < 4; ++c) C[c] += D * level[k][c][j];
          Wt += D * level[k][4][j];
        }
        if (!(Wt > 0.0001f)) continue;
        uint16_t* px = &o[x].r;
        for (int c = 0; c < 4; ++c) {
          float v = C[c] / Wt + 0.5f;
          v = std::min(std::max(v, 0.0f), 32767.0f);
          px[c] = (uint16_t)(int)v;
        }
      }
    }
  });
}
