// DBlur: the line-coverage kernel worked out by hand, identity and flat
// cases, and the symmetry of a long diagonal blur of a point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "blur/line_kernel/line_kernel.h"
#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_DBlur();

namespace {

struct Tap {
  int dx, dy;
  float weight;
};

std::vector<Tap> kernel(float fraction, float angle, int extent, bool centred) {
  const int room = line_kernel_room(fraction, angle, extent, centred);
  std::vector<KernelTap> taps(room);
  int n = -1;
  EXPECT_EQ(make_line_kernel(fraction, angle, extent, centred, &n, taps.data(), room), 0);
  std::vector<Tap> out;
  for (int i = 0; i < n; ++i) out.push_back({taps[i].dx, taps[i].dy, taps[i].weight});
  return out;
}

void expect_kernel(const std::vector<Tap>& got, const std::vector<Tap>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].dx, want[i].dx) << i;
    EXPECT_EQ(got[i].dy, want[i].dy) << i;
    EXPECT_NEAR(got[i].weight, want[i].weight, 1e-6) << i;
  }
}

TEST(LineKernel, CoverageOfShortHorizontalLines) {
  const float third = 1.0f / 3, sixth = 1.0f / 6;
  // Length 3 = 8 x 0.375. From the pixel: the end cells are half covered.
  expect_kernel(kernel(0.375f, 0, 8, false), {{0, 0, sixth}, {1, 0, third}, {2, 0, third}, {3, 0, sixth}});
  // Centred: -1.5 .. 1.5 covers three whole cells; 180 degrees is the same.
  expect_kernel(kernel(0.375f, 0, 8, true), {{-1, 0, third}, {0, 0, third}, {1, 0, third}});
  expect_kernel(kernel(0.375f, 180, 8, true), {{-1, 0, third}, {0, 0, third}, {1, 0, third}});
  // Not centred, 180 degrees mirrors the trail.
  expect_kernel(kernel(0.375f, 180, 8, false), {{-3, 0, sixth}, {-2, 0, third}, {-1, 0, third}, {0, 0, sixth}});
  // Vertical, length 2 from the pixel: cells 0 and 2 half covered.
  expect_kernel(kernel(0.25f, 90, 8, false), {{0, 0, 0.25f}, {0, 1, 0.5f}, {0, 2, 0.25f}});
  // Longer than the extent: clamped to it (length 4 = 4 x 1).
  expect_kernel(kernel(3.0f, 0, 4, true), {{-2, 0, 0.125f}, {-1, 0, 0.25f}, {0, 0, 0.25f}, {1, 0, 0.25f},
                                           {2, 0, 0.125f}});
}

TEST(LineKernel, DiagonalLinesKeepEveryCell) {
  // A 45-degree line of length 60 crosses far more than 60 cells; the
  // centred kernel stays point-symmetric.
  const std::vector<Tap> k = kernel(60.0f / 64, 45, 64, true);
  EXPECT_GT(k.size(), 64u);
  float total = 0;
  for (const Tap& t : k) {
    total += t.weight;
    auto mirror = std::find_if(k.begin(), k.end(), [&](const Tap& m) { return m.dx == -t.dx && m.dy == -t.dy; });
    ASSERT_NE(mirror, k.end()) << t.dx << ", " << t.dy;
    EXPECT_NEAR(mirror->weight, t.weight, 1e-5);
  }
  EXPECT_NEAR(total, 1.0f, 1e-5);
  EXPECT_GE(line_kernel_room(60.0f / 64, 45, 64, true), (int)k.size());
}

TEST(LineKernel, AspectCorrectedAngleKeepsTheQuadrant) {
  struct Case {
    float a, r, want;
  } cases[] = {{0, 2, 0}, {45, 1, 45}, {45, 3, 71.565051f}, {135, 3, 108.434949f}, {225, 3, 251.565051f},
               {315, 3, 288.434949f}, {90, 2, 90}, {270, 2, 270}};
  for (const Case& c : cases) EXPECT_NEAR(aspect_corrected_angle(c.a, c.r), c.want, 1e-3) << c.a << " " << c.r;
}

TEST(DBlur, SizeZeroGivesTheInputBack) {
  struct Case {
    int w, h;
    bool centred;
  } cases[] = {{64, 40, true}, {64, 40, false}, {4, 3, true}, {1, 1, false}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_DBlur(), c.w, c.h);
    fill_noise(h.input(0), 11);
    h.set_number("Size", 0);
    h.set_number("Angle", 30);
    h.set_bool("Centre", c.centred);
    ASSERT_EQ(h.render(), 1);
    const size_t n = (size_t)c.w * c.h * 4;
    EXPECT_TRUE(std::equal(h.output().img->data, h.output().img->data + n, h.input(0).img->data))
        << c.w << "x" << c.h << " " << c.centred;
  }
}

TEST(DBlur, FlatStaysFlat) {
  EffectHarness h(zephrons_descriptor_DBlur(), 90, 60);
  h.input(0).fill(host16(300), host16(17000), host16(32767), host16(9000));
  h.set_number("Size", 35);
  h.set_number("Angle", 30);
  ASSERT_EQ(h.render(), 1);
  ASSERT_TRUE(every_pixel_is(h.output(), host16(300), host16(17000), host16(32767), host16(9000)));
}

TEST(DBlur, TrailsTowardsTheAngleWithoutCentre) {
  // Length 3 from the pixel: columns x..x+3 weighted 1/6, 1/3, 1/3, 1/6.
  EffectHarness h(zephrons_descriptor_DBlur(), 100, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 100; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      p[0] = host16(60 * x);
      p[1] = p[2] = 0;
      p[3] = 65535;
    }
  h.set_number("Size", 3);
  h.set_number("Angle", 0);
  h.set_bool("Centre", false);
  ASSERT_EQ(h.render(), 1);
  // (50 / 6 + 51 / 3 + 52 / 3 + 53 / 6) x 60 = 3090
  EXPECT_NEAR(h.output().px(50, 2)[0], host16(3090), 2);
  // At the right border the clamped column 99 repeats.
  // (98 / 6 + 99 / 3 + 99 / 3 + 99 / 6) x 60 = 5930
  EXPECT_NEAR(h.output().px(98, 2)[0], host16(5930), 2);
}

TEST(DBlur, DiagonalBlurOfAPointIsSymmetricAboutIt) {
  const int n = 51, c = 25;
  EffectHarness h(zephrons_descriptor_DBlur(), n, n);
  h.input(0).fill(0, 0, 0, 65535);
  unsigned short* p = h.input(0).px(c, c);
  p[0] = p[1] = p[2] = 65535;
  h.set_number("Size", 80);  // 40.8 px, longer than the 50 taps a row would hold
  h.set_number("Angle", 45);
  h.set_bool("Centre", true);
  ASSERT_EQ(h.render(), 1);
  for (int j = -c; j <= c; ++j)
    for (int i = -c; i <= c; ++i) {
      const int a = h.output().px(c + i, c + j)[0], b = h.output().px(c - i, c - j)[0];
      ASSERT_LE(std::abs(a - b), 2) << i << ", " << j;
    }
  // Both ends of the +-14.4 px diagonal are reached.
  EXPECT_GT(h.output().px(c + 14, c + 14)[0], 0);
  EXPECT_GT(h.output().px(c - 14, c - 14)[0], 0);
  EXPECT_EQ(h.output().px(c + 14, c - 14)[0], 0);
}

}  // namespace
