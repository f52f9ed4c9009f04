// The motion estimator, the splat and fill, MoBlur and SlowMo.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "generated_clip.h"
#include "host_pixels.h"
#include "imagelib/kernel_blur.h"
#include "colour/motion/motion_estimator.h"
#include "colour/motion/motion_splat.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_MoBlur();
const PluginDescriptor& zephrons_descriptor_SlowMo();

#include "failing_allocator.h"

namespace {

// A texture of 15-bit values for the point (u, v) of a moving square.
int texture(int u, int v) {
  uint32_t h = (uint32_t)u * 73856093u ^ (uint32_t)v * 19349663u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return 9000 + (int)((h >> 8) % 22000);
}

constexpr int kGround = 3000;

// The square `side` wide with its corner at (sx, sy) on the flat ground.
void paint_square(RgbaImage& img, int sx, int sy, int side) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const bool in = x >= sx && x < sx + side && y >= sy && y < sy + side;
      const int v = in ? texture(x - sx, y - sy) : kGround;
      // Red and green apart: the splat's red and green sums differ too.
      img.at(x, y) = RgbaPixel{(uint16_t)v, (uint16_t)(v / 2), (uint16_t)(v / 3), 32767};
    }
}

void paint_square(_image_str* img, int sx, int sy, int side) {
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      const bool in = x >= sx && x < sx + side && y >= sy && y < sy + side;
      const int v = in ? texture(x - sx, y - sy) : kGround;
      unsigned short* p = img->data + ((size_t)y * img->width + x) * img->channels;
      p[0] = p[1] = p[2] = host16(v);
      if (img->channels == 4) p[3] = host16(20000 + x);
    }
}

struct Workspace {
  Workspace(int w, int h) {
    ws.width = w;
    ws.height = h;
    ok = allocate_motion_buffers(ws);
  }
  ~Workspace() { release_motion_buffers(ws); }
  MotionWorkspace ws;
  bool ok = false;
};

MotionField* estimate(Workspace& w, const RgbaImage& a, const RgbaImage& b) {
  return estimate_motion(w.ws, &a, &b, a.width, a.height, 16, 16, 2.5f, 4, 0, a.width, 0, a.height, 1, 2 * 327.67f);
}

TEST(MotionEstimator, ASquareMovedFiveColumnsAndMinusThreeRowsIsFound) {
  constexpr int W = 192, H = 192;
  RgbaImage a(W, H), b(W, H);
  paint_square(a, 64, 64, 64);
  paint_square(b, 69, 61, 64);
  Workspace w(W, H);
  ASSERT_TRUE(w.ok);
  MotionField* f = estimate(w, a, b);
  ASSERT_NE(f, nullptr);
  const uint16_t* la = w.ws.plane16(kPlaneLumaA);
  const uint16_t* lb = w.ws.plane16(kPlaneLumaB);
  int checked = 0;
  // Grid points 88 and 104 are 24 or more pixels inside the square in both frames.
  for (int y : {88, 104})
    for (int x : {88, 104}) {
      const size_t i = (size_t)y * W + x;
      if (la[i] == lb[i]) continue;  // a still pixel keeps no vector
      ++checked;
      EXPECT_EQ(f->dx[i], 5.0f) << x << "," << y;
      EXPECT_EQ(f->dy[i], -3.0f) << x << "," << y;
    }
  EXPECT_GE(checked, 3);
  // Far out on the ground nothing moved.
  for (int y : {8, 24, 168, 184})
    for (int x : {8, 24, 100, 168, 184}) {
      const size_t i = (size_t)y * W + x;
      EXPECT_EQ(f->dx[i], 0.0f) << x << "," << y;
      EXPECT_EQ(f->dy[i], 0.0f) << x << "," << y;
    }
  free_motion_field(f);
}

bool all_zero(const MotionField* f) {
  for (size_t i = 0; i < (size_t)f->width * f->height; ++i)
    if (f->dx[i] != 0 || f->dy[i] != 0) return false;
  return true;
}

TEST(MotionEstimator, EqualFramesAndAUniformPairAfterATexturedPairGiveZero) {
  constexpr int W = 96, H = 80;
  RgbaImage a(W, H), b(W, H), flat(W, H);
  paint_square(a, 20, 10, 40);
  paint_square(b, 26, 14, 40);
  flat.fill(12000, 12000, 12000, 32767);
  Workspace w(W, H);
  ASSERT_TRUE(w.ok);
  MotionField* f = estimate(w, a, a);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(all_zero(f)) << "identical frames";
  free_motion_field(f);

  // A textured pair first, so the planes hold real matching data, then a
  // frame's splat leaves its accumulators in planes 6 and 7.
  f = estimate(w, a, b);
  ASSERT_NE(f, nullptr);
  ASSERT_FALSE(all_zero(f));
  RgbaImage out(W, H);
  splat_forward(w.ws, &out, &a, &b, f, 0.5f);
  free_motion_field(f);

  WarningLines warnings;
  f = estimate(w, flat, flat);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(all_zero(f)) << "a uniform pair";
  free_motion_field(f);
  ASSERT_EQ(warnings.lines.size(), 2u);
  for (const std::string& line : warnings.lines) EXPECT_EQ(line, "URGH! Input image has zero range!\n");
}

TEST(MotionEstimator, GaussianKernelTaps) {
  int n = 0;
  float* k = make_gaussian_kernel(0.1f, &n);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(k[0], 1.0f);
  std::free(k);
  // Sigma 3: deviation 1, radius 3; exp(-k^2 / 2) = 1, 0.60653, 0.13534,
  // 0.01111 over a sum of 2.50597.
  k = make_gaussian_kernel(3.0f, &n);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(n, 7);
  float sum = 0;
  for (int i = 0; i < n; ++i) sum += k[i];
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  const float want[4] = {0.39905f, 0.24203f, 0.05400f, 0.00443f};
  for (int d = 0; d < 4; ++d) {
    EXPECT_NEAR(k[3 + d], want[d], 2e-5f) << d;
    EXPECT_EQ(k[3 + d], k[3 - d]) << d;
  }
  std::free(k);
}

TEST(MotionSplat, AZeroFieldReturnsFrameNExactly) {
  constexpr int W = 37, H = 29;
  Workspace w(W, H);
  ASSERT_TRUE(w.ok);
  RgbaImage a(W, H), b(W, H), out(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      a.at(x, y) = RgbaPixel{(uint16_t)(x * 881 % 32768), (uint16_t)(y * 1117), (uint16_t)(32767 - x * y),
                             (uint16_t)(x + y)};
      b.at(x, y) = RgbaPixel{1, 2, 3, 4};
    }
  MotionField* f = make_motion_field(w.ws, W, H);
  ASSERT_NE(f, nullptr);
  for (float t : {0.25f, 0.999f}) {
    out.fill(0, 0, 0, 0);
    splat_forward(w.ws, &out, &a, &b, f, t);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const RgbaPixel& p = out.at(x, y);
        const RgbaPixel& q = a.at(x, y);
        ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a) << x << "," << y << " t " << t;
      }
  }
  free_motion_field(f);
}

// ---------------------------------------------------------------- clips

constexpr int kW = 160, kH = 96, kSide = 48, kStep = 10;

// Frame k: the square at column 24 + 10 k, rows 24..71.
GeneratedClip moving_square(int length = 12) {
  return GeneratedClip(length, [](int k, _image_str* img) { paint_square(img, 24 + kStep * k, 24, kSide); });
}

// The output as 15-bit samples.
std::vector<int> output15(EffectHarness& h) {
  std::vector<int> v((size_t)kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c) v[((size_t)y * kW + x) * 4 + c] = out15(h, x, y, c);
  return v;
}

// Frame k of a clip as 15-bit samples.
std::vector<int> frame15(GeneratedClip& clip, int k) {
  HostImage img(kW, kH);
  clip.read_frame(k, img.img);
  std::vector<int> v((size_t)kW * kH * 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = img.img->data[i] >> 1;
  return v;
}

TEST(MoBlur, OffFrameZeroAndAStaticClipReproduceTheCurrentFrame) {
  GeneratedClip clip = moving_square();
  GeneratedClip still(12, [](int, _image_str* img) { paint_square(img, 50, 30, kSide); });
  struct Case {
    const char* label;
    GeneratedClip* clip;
    bool apply;
    int frame;
  } cases[] = {
      {"Apply Motion off", &clip, false, 5},
      {"frame 0", &clip, true, 0},
      {"a static clip", &still, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EffectHarness h(zephrons_descriptor_MoBlur(), kW, kH);
    h.set_bool("Apply Motion", c.apply);
    h.set_number("X Scale", 1);
    h.set_number("Y Scale", 1);
    ASSERT_EQ(render_clips(h, {c.clip}, c.frame), 1);
    EXPECT_EQ(output15(h), frame15(*c.clip, c.frame));
  }
}

TEST(MoBlur, AMovingSquareIsSmearedBackAlongItsPath) {
  // From frame 4 (square at 64..111) to frame 5 (74..121): the streaks run
  // from where each pixel was to where it is, so the columns the square
  // left (64..73) and reached (112..121) both take part of it.
  GeneratedClip clip = moving_square();
  EffectHarness h(zephrons_descriptor_MoBlur(), kW, kH);
  h.set_bool("Apply Motion", true);
  h.set_number("X Scale", 1);
  h.set_number("Y Scale", 1);
  ASSERT_EQ(render_clips(h, {&clip}, 5), 1);
  const std::vector<int> now = frame15(clip, 5), out = output15(h);
  const int y = 48;
  auto at = [&](const std::vector<int>& v, int x) { return v[((size_t)y * kW + x) * 4]; };
  EXPECT_EQ(at(now, 68), kGround);
  EXPECT_GT(at(out, 68), kGround + 2000) << "the trail behind";
  EXPECT_EQ(at(out, 8), kGround) << "the ground far away";
  EXPECT_EQ(at(out, 150), kGround) << "the ground far away";
  EXPECT_NE(out, now);
}

// The square's right edge in row 48 of the output: the last column brighter
// than half-way from the ground to the texture's darkest.
int right_edge(EffectHarness& h) {
  for (int x = kW - 1; x >= 0; --x)
    if (out15(h, x, 48) > kGround + 3000) return x;
  return -1;
}

TEST(SlowMo, FixedFiveShowsTheSquareTwoColumnsOnPerOutputFrame) {
  GeneratedClip clip = moving_square();
  EffectHarness h(zephrons_descriptor_SlowMo(), kW, kH);
  h.set_bool("Process", true);
  ASSERT_EQ(render_clips(h, {&clip}, 0), 1);
  EXPECT_EQ(output15(h), frame15(clip, 0)) << "output frame 0 is source frame 0";
  const int edge0 = 24 + kSide - 1;
  for (int k = 1; k <= 4; ++k) {
    ASSERT_EQ(render_clips(h, {&clip}, k), 1);
    EXPECT_NEAR(right_edge(h), edge0 + 2 * k, 1) << "output frame " << k;
  }
}

TEST(SlowMo, VariSpeedThreePointFiveIsHalfwayBetweenThreeAndFour) {
  GeneratedClip clip = moving_square();
  EffectHarness h(zephrons_descriptor_SlowMo(), kW, kH);
  h.set_bool("Process", true);
  h.set_option("Type: %s", 1);
  h.set_number("Vari Speed C", 3.5);
  ASSERT_EQ(render_clips(h, {&clip}, 7), 1);
  EXPECT_NEAR(right_edge(h), 24 + kSide - 1 + 35, 1);
}

TEST(SlowMo, ASavedAutoBoundIsOffAfterTheFirstFrame) {
  GeneratedClip clip = moving_square();
  EffectHarness h(zephrons_descriptor_SlowMo(), kW, kH);
  h.set_bool("Auto Bound", true, false);
  ASSERT_EQ(h.control("Auto Bound")->static_value().v[0], 1);
  ASSERT_EQ(render_clips(h, {&clip}, 3), 1);
  EXPECT_EQ(h.control("Auto Bound")->static_value().v[0], 0);
}

// ---------------------------------------------------------------- orders, threads, sizes

struct TimeRow {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  std::vector<std::pair<std::string, double>> settings;
};

std::vector<TimeRow> motion_rows() {
  return {
      {"MoBlur", zephrons_descriptor_MoBlur, {{"Apply Motion", 1}, {"X Scale", 1}, {"MaxSteps", 40}}},
      {"MoBlurAutoBound", zephrons_descriptor_MoBlur, {{"Apply Motion", 1}, {"Auto Bound", 1}, {"AB Thresh", 30}}},
      {"SlowMo", zephrons_descriptor_SlowMo, {{"Process", 1}, {"Times Longer", 3}}},
  };
}

std::vector<std::vector<int>> render_frames(const TimeRow& row, const std::vector<int>& frames) {
  GeneratedClip clip = moving_square();
  EffectHarness h(row.descriptor(), kW, kH);
  for (const auto& s : row.settings) h.set_number(s.first, s.second);
  std::vector<std::vector<int>> out(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(render_clips(h, {&clip}, frames[i]), 1);
    out[i] = output15(h);
  }
  return out;
}

TEST(MotionEffects, BackwardsEqualsForwardsAndOneThreadFifteen) {
  const std::vector<int> forward = {0, 1, 2, 3, 4, 5, 6}, backward = {6, 5, 4, 3, 2, 1, 0};
  for (const TimeRow& row : motion_rows()) {
    SCOPED_TRACE(row.label);
    std::vector<std::vector<int>> one;
    {
      ThreadsGuard guard(1);
      one = render_frames(row, forward);
    }
    ThreadsGuard guard(15);
    const auto fwd = render_frames(row, forward), back = render_frames(row, backward);
    for (size_t i = 0; i < forward.size(); ++i) {
      EXPECT_EQ(fwd[i], back[forward.size() - 1 - i]) << "frame " << forward[i];
      EXPECT_EQ(fwd[i], one[i]) << "frame " << forward[i] << " on 1 and 15 threads";
    }
  }
}

TEST(MotionEffects, TinyFramesRender) {
  WarningLines quiet;  // flat frames: no range to match
  for (const TimeRow& row : motion_rows())
    for (const auto& size : {std::make_pair(1, 1), std::make_pair(2, 3), std::make_pair(8, 8), std::make_pair(9, 9)}) {
      SCOPED_TRACE(std::string(row.label) + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
      GeneratedClip clip(4, [](int k, _image_str* img) { paint_square(img, k, 1, 3); });
      EffectHarness h(row.descriptor(), size.first, size.second);
      for (const auto& s : row.settings) h.set_number(s.first, s.second);
      for (int t : {0, 1, 2, 3, 1}) ASSERT_EQ(render_clips(h, {&clip}, t), 1);
    }
}

#ifdef FAILING_ALLOCATOR
// The first frame's fourth work plane cannot be had, and no plane after it:
// frame 0 says which buffer it lacked, frames 1 and 2 (which try again and
// now lack buffer 00) say nothing more; every one is input A and counts as
// refused. Once there is room the next frame renders without a line.
TEST(MotionEffects, BuffersThatCannotBeHadAreToldOnceWhileTheShortageLasts) {
  for (const TimeRow& row : motion_rows()) {
    SCOPED_TRACE(row.label);
    GeneratedClip clip = moving_square();
    EffectHarness h(row.descriptor(), kW, kH);
    for (const auto& s : row.settings) h.set_number(s.first, s.second);
    std::vector<std::vector<int>> frames, out;
    for (int t = 0; t < 3; ++t) frames.push_back(frame15(clip, t));
    WarningLines warnings;
    int rendered = 1;
    {
      // Three zeroed planes of the frame are given, then none.
      FailingBlocks fail((size_t)kW * kH * 4, FailOn::kAnyThread, -1, 3, true);
      for (int t = 0; t < 3 && rendered; ++t) {
        rendered = render_clips(h, {&clip}, t);
        out.push_back(output15(h));
      }
    }
    ASSERT_EQ(rendered, 1);
    EXPECT_EQ(out, frames);
    EXPECT_EQ(warnings.lines, std::vector<std::string>{"Failed to get memory for buffer 03"});
    EXPECT_EQ(h.node()->refused_frames, 3);
    ASSERT_EQ(render_clips(h, {&clip}, 3), 1);
    EXPECT_EQ(warnings.lines.size(), 1u);
    EXPECT_EQ(h.node()->refused_frames, 3);
  }
}
#endif

}  // namespace
