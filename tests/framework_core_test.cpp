// Row split call pattern, gamma table precision, one-channel blur dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "framework/rgba_image.h"
#include "framework/row_split.h"
#include "imagelib/kernel_blur.h"

namespace {

// ---------------------------------------------------------------- row split

struct CallCase {
  int threads, rows;
  std::vector<std::pair<int, int>> calls;  // (first, last) per processor id
};

TEST(RowSplitCalls, EveryProcessorRunsTheWorkerOnceEvenWithAnEmptyRange) {
  const CallCase cases[] = {
      {4, 3, {{0, 2}, {3, 2}, {3, 2}, {3, 2}}},
      {4, 0, {{0, -1}, {0, -1}, {0, -1}, {0, -1}}},
      {1, 0, {{0, -1}}},
      {1, 5, {{0, 4}}},
  };
  for (const auto& c : cases) {
    ThreadsGuard g(c.threads);
    std::mutex m;
    std::vector<std::pair<int, std::pair<int, int>>> seen;  // (id, range)
    run_rows_fn(c.rows, [&](int first, int last) {
      std::lock_guard<std::mutex> lock(m);
      seen.push_back({c.threads > 1 ? smp_id() : 0, {first, last}});
    });
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), c.calls.size()) << c.rows << " rows on " << c.threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, (int)i) << c.rows << " rows on " << c.threads;
      EXPECT_EQ(seen[i].second, c.calls[i]) << c.rows << " rows on " << c.threads << ", id " << i;
    }
  }
}

// ---------------------------------------------------------------- gamma

TEST(GammaTable, TableIsBuiltInSinglePrecision) {
  // gamma 3: 1/3 in single precision is 0.33333334 and 4094 * (1/32767)
  // is 0.12494278; the power, rounded to float, is 0.499923676; times
  // 32768 plus 0.5 is 16381.9990234, which float holds exactly (one unit
  // below 16382), so the entry is 16381. Rounding only at the end would
  // give 16382.
  // gamma 1.8: 1076 * (1/32767) = 0.032837916, ^0.5555556 = 0.14988707 in
  // float; * 32768 + 0.5 = 4911.9995117 exactly in float, so 4911.
  // gamma 1: i * 32768 / 32767 + 0.5, truncated; 32767 gives 32768, clamped.
  struct Case {
    float gamma;
    int in, out;
  } cases[] = {{3.0f, 4094, 16381}, {1.8f, 1076, 4911}, {1.0f, 32767, 32767}, {1.0f, 16384, 16385}};
  for (const auto& c : cases) {
    RgbaImage s(1, 1), d(1, 1);
    s.at(0, 0) = RgbaPixel{(uint16_t)c.in, (uint16_t)c.in, (uint16_t)c.in, (uint16_t)c.in};
    d.apply_gamma(&s, c.gamma);
    EXPECT_EQ(d.at(0, 0).r, c.out) << c.gamma << " " << c.in;
    EXPECT_EQ(d.at(0, 0).a, c.out) << c.gamma << " " << c.in;
    RgbaImage a(1, 1);
    a.at(0, 0) = RgbaPixel{7, 7, 7, 7};
    a.apply_alpha_gamma(&s, c.gamma);
    EXPECT_EQ(a.at(0, 0).a, c.out) << c.gamma << " " << c.in;
    EXPECT_EQ(a.at(0, 0).r, 7);
  }
}

// ---------------------------------------------------------------- one-channel blur

TEST(ChannelBlur, UnknownDirectionStillOverwritesFromTheSource) {
  RgbaImage src(2, 1), img(2, 1);
  src.at(0, 0) = RgbaPixel{100, 200, 300, 400};
  src.at(1, 0) = RgbaPixel{500, 600, 700, 800};
  for (int copy_source : {1, 0}) {
    img.fill(9, 9, 9, 9);
    EXPECT_EQ(kernel_gaussian_blur_channel(&img, 3.0f, 1, &src, 5, 1, copy_source), 3);
    for (int x = 0; x < 2; ++x) {
      const RgbaPixel want = copy_source ? src.at(x, 0) : RgbaPixel{0, 0, 0, 0};
      EXPECT_EQ(img.at(x, 0).r, want.r) << copy_source;
      EXPECT_EQ(img.at(x, 0).g, want.g) << copy_source;
      EXPECT_EQ(img.at(x, 0).b, want.b) << copy_source;
      EXPECT_EQ(img.at(x, 0).a, want.a) << copy_source;
    }
  }
  // Without a source nothing is touched.
  img.fill(9, 9, 9, 9);
  EXPECT_EQ(kernel_gaussian_blur_channel(&img, 3.0f, 1, nullptr, -1, 0, 1), -3);
  EXPECT_EQ(img.at(1, 0).g, 9);
}

}  // namespace
