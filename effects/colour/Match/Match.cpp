/*
 * Gives input 1 the colour distribution of input 2 while holding on to its own luminance. Each
 * input's histogram becomes a cumulative table; input 2's tables are inverted, and looking a level
 * up in one and then the other finds the level of equal rank. match_histograms then restores
 * luminance, replaces the ends beyond the Low and High points with straight lines and blends with
 * the original. The overlay shows those six points as lines that can be dragged.
 */
#include "Match.h"

#include <algorithm>
#include <cmath>

#include "common/colour_samples.h"

namespace {

constexpr int kFull = 32767;

}  // namespace

namespace {

// The spline on segment k (from point k to point k + 1) at x.
float catmull_rom_segment(const float* xs, const float* ys, int n, int k, float x) {
  const float y0 = ys[k], y1 = ys[k + 1];
  // The end segments have no outer neighbour, so one is made by continuing the line through the
  // two end points. With just two points the curve is then a straight line.
  const float before = k == 0 ? 2 * y0 - y1 : ys[k - 1];
  const float after = k == n - 2 ? 2 * y1 - y0 : ys[k + 2];
  const float d = xs[k + 1] - xs[k];
  // Points that almost coincide would make the division below blow up.
  if (d <= 1e-6f) return y0;
  const float t = (x - xs[k]) / d;
  const float A = -0.5f * before + 1.5f * y0 - 1.5f * y1 + 0.5f * after;
  const float B = before - 2.5f * y0 + 2 * y1 - 0.5f * after;
  const float C = 0.5f * (y1 - before);
  // At t = 0 this gives y0 and at t = 1 the terms add up to y1, so the curve passes through every
  // point.
  return y0 + t * (C + t * (B + t * A));
}

// The smallest segment from k on whose end lies at or beyond x.
int segment_from(const float* xs, int n, int k, float x) {
  while (k < n - 2 && !(x <= xs[k + 1])) ++k;
  // k stops at n - 2, so k + 1 is still a valid point; this needs at least two points.
  return k;
}

}  // namespace

// Needs at least one point. Beyond the ends the end value is held, and a single point is answered
// here without reaching the segment code.
float Match::catmull_rom_at(const float* xs, const float* ys, int n, float x) {
  if (x <= xs[0]) return ys[0];
  if (x >= xs[n - 1]) return ys[n - 1];
  return catmull_rom_segment(xs, ys, n, segment_from(xs, n, 0, x), x);
}

void Match::cumulative_tables(const RgbaImage& img, std::vector<int>* tables) {
  std::vector<long long> count[3];
  for (int c = 0; c < 3; ++c) count[c].assign(kLevels, 0);
  for (int y = 0; y < img.height; ++y) {
    const RgbaPixel* p = img.row(y);
    for (int x = 0; x < img.width; ++x) {
      ++count[0][p[x].r];
      ++count[1][p[x].g];
      ++count[2][p[x].b];
    }
  }
  for (int c = 0; c < 3; ++c) {
    // Summing from the bottom up turns counts into the number of pixels at or below each level, so
    // the table never falls.
    for (int v = 1; v < kLevels; ++v) count[c][v] += count[c][v - 1];
    const float total = (float)count[c][kLevels - 1];
    tables[c].resize(kLevels);
    for (int v = 0; v < kLevels; ++v) {
      // Dividing by the input's own pixel count lets pictures of different sizes be compared. If
      // 250 of 1000 pixels lie at or below a level, its entry is 8191; an empty picture gives all
      // zeros.
      const int q = total > 0 ? (int)((float)count[c][v] * (float)kFull / total) : 0;
      tables[c][v] = q < 0 ? 0 : (q > kFull ? kFull : q);
    }
  }
}

// Looks for each output u among the cumulative values by binary search, which relies on the table
// never falling. Only exact hits become points, and the spline fills the gaps. Where many levels
// share one value, the first probe to meet it decides: if the table is full from level 200
// upwards, u = 32767 takes level 16383, the first middle tried.
void Match::inverse_table(const int* cumulative, int* inverse) {
  std::vector<float> xs, ys;
  xs.reserve(kLevels);
  ys.reserve(kLevels);
  for (int u = 0; u <= kFull; ++u) {
    int lo = 0, hi = kFull;
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      if (cumulative[mid] == u) {
        xs.push_back((float)u);
        ys.push_back((float)mid);
        break;
      }
      if (u < cumulative[mid])
        hi = mid - 1;
      else
        lo = mid + 1;
    }
  }
  if (xs.empty()) {  // float rounding can leave even full scale unmatched
    // With no points there is nothing to interpolate, so levels map to themselves.
    for (int j = 0; j <= kFull; ++j) inverse[j] = j;
    return;
  }
  // x grows with j, so each segment search goes on from the last one.
  const int n = (int)xs.size();
  int k = 0;
  for (int j = 0; j <= kFull; ++j) {
    const float x = (float)j;
    float v;
    if (x <= xs[0]) {
      v = ys[0];
    } else if (x >= xs[n - 1]) {
      v = ys[n - 1];
    } else {
      k = segment_from(xs.data(), n, k, x);
      v = catmull_rom_segment(xs.data(), ys.data(), n, k, x);
    }
    // Between points the spline can dip below zero, and the result is later used as a sample
    // level.
    inverse[j] = std::max((int)v, 0);
  }
}

void Match::process_frame() {
  for (FloatControlQ7* c : {&blend, &red_low, &green_low, &blue_low, &red_high, &green_high, &blue_high})
    keep_in_range(*c);
  // The weights add up to 32768. Blend 0 gives 32767 parts matched to 1 part original, and blend
  // 100 gives the original exactly.
  wm_ = (int)((1 - blend.value * 0.01) * 32767.0);
  wa_ = 32768 - wm_;
  output.image->copy_with_gains(input[0].image, 1, 1, 1, 1);
  match_histograms();
  output.image->copy_alpha_from(input[0].image);
}

void Match::match_histograms() {
  cumulative_tables(*input[0].image, ca_);
  std::vector<int> cb[3];
  cumulative_tables(*input[1].image, cb);
  for (int c = 0; c < 3; ++c) {
    inverse_[c].resize(kLevels);
    inverse_table(cb[c].data(), inverse_[c].data());
  }
  const FloatControlQ7* lows[3] = {&red_low, &green_low, &blue_low};
  const FloatControlQ7* highs[3] = {&red_high, &green_high, &blue_high};
  float L[3], Hh[3], aL[3], aH[3];
  for (int c = 0; c < 3; ++c) {
    L[c] = (float)(lows[c]->value * 327.67);
    Hh[c] = (float)(highs[c]->value * 327.67);
    // The control values were brought into range in process_frame, which keeps these table indexes
    // valid.
    aL[c] = (float)inverse_[c][ca_[c][(int)L[c]]];
    aH[c] = (float)inverse_[c][ca_[c][(int)Hh[c]]];
  }
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const float M = (float)kFull;
  for (int y = 0; y < a->height; ++y) {
    const RgbaPixel* s = a->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < a->width; ++x) {
      const int v[3] = {s[x].r, s[x].g, s[x].b};
      int m[3];
      // A level ranked at 8191 in input 1 becomes the level below which about a quarter of input
      // 2's pixels lie.
      for (int c = 0; c < 3; ++c) m[c] = inverse_[c][ca_[c][v[c]]];
      const int ys = (int)(0.3 * v[0] + 0.5 * v[1] + 0.2 * v[2]);
      const int ym = (int)(0.3 * m[0] + 0.5 * m[1] + 0.2 * m[2]);
      for (int c = 0; c < 3; ++c) {
        // Scaling by ys / ym gives the matched colour its old luminance: with ym = 10000 and ys =
        // 5000 the channels are halved. Near-black matches become 0 rather than being divided by
        // almost nothing.
        if (ym > 1) {
          m[c] = (int)((float)m[c] * (1.0f / (float)ym) * (float)ys);
          m[c] = std::min(m[c], kFull);
        } else {
          m[c] = 0;
        }
        const float vc = (float)v[c];
        // Above High the level runs in a line from aH to full scale, below Low from 0 to aL; with
        // L = 3000 and aL = 4000, 1500 becomes 2000. These results replace the luminance-corrected
        // ones. The Low test comes last, so it wins if the points are crossed.
        if (vc > Hh[c]) m[c] = M - Hh[c] < 0.01f ? kFull : (int)(aH[c] + (vc - Hh[c]) / (M - Hh[c]) * (M - aH[c]));
        if (vc < L[c]) m[c] = L[c] < 0.01f ? 0 : (int)(vc / L[c] * aL[c]);
      }
      // At blend 50, 10000 and a matched 20000 give 14999.
      d[x].r = (uint16_t)clamp15((v[0] * wa_ + m[0] * wm_) >> 15);
      d[x].g = (uint16_t)clamp15((v[1] * wa_ + m[1] * wm_) >> 15);
      d[x].b = (uint16_t)clamp15((v[2] * wa_ + m[2] * wm_) >> 15);
    }
  }
}

// ---------------------------------------------------------------- handles

void Match::draw() {
  MatchOverlayQ7& h = points_handle;
  if (!h.shown) return;
  // This order must match the one in match_bind, since the index links a line to its control and
  // index + 1 to the active handle.
  const FloatControlQ7* points[6] = {&red_low, &green_low, &blue_low, &red_high, &green_high, &blue_high};
  for (int i = 0; i < 6; ++i) h.value[i] = (float)(points[i]->value * 0.01);
  const int colours[3][3] = {{0xffff, 0, 0}, {0, 0xffff, 0}, {0, 0, 0xffff}};
  const float heights[3] = {0.25f, 0.5f, 0.75f};
  for (int i = 0; i < 6; ++i) {
    const int c = i % 3;
    set_colour(colours[c][0], colours[c][1], colours[c][2], 0xffff);
    // Low and High of a channel share a height, while the three channels are spread over the
    // quarters of the viewer.
    const float x = (float)(width * points[i]->value * 0.01), y = height * heights[c];
    draw_line(x, 0, x, (float)height);
    draw_handle(x, y, h.active_handle == i + 1);
    h.part_x[i] = x;
    h.part_y[i] = y;
  }
}

float MatchOverlayQ7::value_at(int, float x, float) const {
  // Without an owner or a width yet, dividing by 1 avoids a zero division. Otherwise x = 480 in a
  // width of 1920 gives 0.25.
  const float w = owner && owner->width > 0 ? (float)owner->width : 1;
  return x / w;
}

// ---------------------------------------------------------------- node

namespace {

// Blend is disabled and starts at 0, the full match. The points start one percent apart, so their
// lines do not cover each other.
std::vector<ControlSpec> match_controls() {
  using I = MatchInfo;
  return {
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      numeric<&I::red_low>("Red Low", 9, 0, 100, 0.01, 0, 0).restores_within(-100 * kPositionBand, 100 * kPositionBand),
      numeric<&I::green_low>("Green Low", 10, 0, 100, 0.01, 0, 1).restores_within(-100 * kPositionBand, 100 * kPositionBand),
      numeric<&I::blue_low>("Blue Low", 11, 0, 100, 0.01, 0, 2).restores_within(-100 * kPositionBand, 100 * kPositionBand),
      numeric<&I::red_high>("Red High", 91, 0, 100, 0.01, 1, 0).restores_within(-100 * kPositionBand, 100 * kPositionBand),
      numeric<&I::green_high>("Green High", 90, 0, 100, 0.01, 1, 1).restores_within(-100 * kPositionBand, 100 * kPositionBand),
      numeric<&I::blue_high>("Blue High", 89, 0, 100, 0.01, 1, 2).restores_within(-100 * kPositionBand, 100 * kPositionBand),
      label("Match", 4, 0),
  };
}

void match_bind(NodeQ7*, PluginQ7* effect) {
  Match* e = static_cast<Match*>(effect);
  MatchOverlayQ7& h = e->points_handle;
  h.attach(e, &e->handle_grabbed);
  FloatControlQ7* points[6] = {&e->red_low, &e->green_low, &e->blue_low, &e->red_high, &e->green_high, &e->blue_high};
  h.parts = 6;
  // Handles work in fractions of the width and the controls in percent, so 0.25 becomes 25.
  h.control_per_value = 100;
  for (int i = 0; i < 6; ++i) h.control[i] = points[i];
  const int colour[4] = {0xa0a0, 0x2020, 0xf0f0, 0xffff};
  for (int i = 0; i < 4; ++i) h.colour[i] = colour[i];
}

}  // namespace

ZEPHRONS_EFFECT(Match, MatchInfo, "2DA8A470-F056-4098-8C82-86832D76B61C", 2, match_controls, match_bind)
