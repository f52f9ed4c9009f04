// Defocus engine: grid geometry, failure reasons, kernels, the colour
// render, stage mechanics, highlight curve and the line filter.
#include "blur/defocus/defocus_engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "blur/defocus/highlight_emphasis.h"
#include "address_space_cap.h"

namespace {

// Drives DefocusEngine through its three uses and checks results against values worked out by
// hand. For a blur, a kernel is made first, which fixes the grid size, then a source is set and
// render writes an output record. For the line filter, taps and a line source come before
// filter_lines, and the square transforms can be called on their own. Calls report failure by
// returning false and leave the reason in get_error. The highlight curve is tested apart from the
// engine, as free functions.
struct RecordDeleter {
  void operator()(ImageRecord* r) const { destroy_image_record(r); }
};
// Owns the record. The engine is handed plain pointers from get(), so a source or prepared kernel
// has to outlive the calls that use it.
typedef std::unique_ptr<ImageRecord, RecordDeleter> Record;

// Returns null when the record cannot be created; the clearing is skipped then. Zeroed samples
// give each test a known background for the few pixels it sets.
Record make_record(int w, int h, int channels, int type) {
  Record r(create_image_record(w, h, channels, type, 1));
  if (r) std::memset(r->data, 0, (size_t)image_record_data_size(r.get()));
  return r;
}

// Samples are interleaved and rows follow each other without padding: in a 16-wide, 4-channel
// record, (3, 2) channel 1 is sample (2 * 16 + 3) * 4 + 1 = 141. The record must really hold
// 16-bit samples, as nothing is checked here.
uint16_t& s16(ImageRecord* r, int x, int y, int c) {
  return static_cast<uint16_t*>(r->data)[((size_t)y * r->width + x) * r->channels + c];
}
uint8_t& s8(ImageRecord* r, int x, int y, int c = 0) {
  return static_cast<uint8_t*>(r->data)[((size_t)y * r->width + x) * r->channels + c];
}
float& sf(ImageRecord* r, int x, int y, int c = 0) {
  return static_cast<float*>(r->data)[((size_t)y * r->width + x) * r->channels + c];
}

// The fixed seed makes a failure repeatable. Alpha is random too, so tests with mask 15 cover all
// four channels.
Record random_rgba16(int w, int h, unsigned seed) {
  Record r = make_record(w, h, 4, SAMPLE_U16);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(0, 65535);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) s16(r.get(), x, y, c) = (uint16_t)u(rng);
  return r;
}

// A one-pixel kernel at the centre of a w x h kernel image (the fallback of
// an all-black aperture).
bool one_pixel_kernel(DefocusEngine& e, int w, int h) {
  // The aperture is destroyed on return while callers go on to render, so the engine must not need
  // it once the kernel is made.
  Record black = make_record(w, h, 1, SAMPLE_U8);
  return e.make_image_kernel(black.get(), w / 2, h / 2, 2, 2);
}

// ---------------------------------------------------------------- geometry

TEST(DefocusEngine, KernelPaddedByItsMarginIntoPowerOfTwoGrid) {
  DefocusEngine e;
  Record k = make_record(100, 50, 1, SAMPLE_U8);
  s8(k.get(), 50, 25) = 255;
  ASSERT_TRUE(e.prepare_kernel(k.get(), 11));
  EXPECT_EQ(e.grid_width, 128);   // 100 + 22 = 122
  EXPECT_EQ(e.grid_height, 128);  // 50 + 22 = 72
  // The kernel image is centred in the grid: (128 - 100) / 2 = 14 and (128 - 50) / 2 = 39, both at
  // least the margin of 11.
  EXPECT_EQ(e.x_offset, 14);
  EXPECT_EQ(e.y_offset, 39);
  EXPECT_EQ(e.margin, 11);
  // prepare_kernel keeps the caller's own record, not a copy.
  EXPECT_EQ(e.kernel, k.get());
  EXPECT_EQ(e.get_error(), 0);
}

TEST(DefocusEngine, ShapeKernelMarginComesFromTheRadiiBeforeTheirClamp) {
  DefocusEngine e;
  ASSERT_TRUE(e.make_shape_kernel(16, 16, DEFOCUS_KERNEL_ELLIPSE, 0.4f, 0.2f, 0, 6));
  EXPECT_EQ(e.margin, 2);  // ceil(0.4) + 1
  // Radius 1 both ways: the centre pixels are covered, two pixels out not.
  EXPECT_GT(s8(e.kernel_record, 7, 7), 190);
  // The centre (8, 8) is the corner shared by pixels 7 and 8, so each of the four holds a quarter
  // of the unit disc: about 0.78 * 255 = 200, a little above the limit of 190.
  EXPECT_GT(s8(e.kernel_record, 8, 8), 190);
  EXPECT_EQ(s8(e.kernel_record, 10, 8), 0);
  EXPECT_EQ(s8(e.kernel_record, 8, 10), 0);
}

// ---------------------------------------------------------------- failures

TEST(DefocusEngine, EachFailureHasItsReason) {
  // 1: an 8000-pixel-wide kernel with margin 200 needs 8400 -> 16384.
  {
    // Each block starts with a new engine, so a reason cannot be left over from the block before.
    DefocusEngine e;
    Record k = make_record(8000, 4, 1, SAMPLE_U8);
    EXPECT_FALSE(e.prepare_kernel(k.get(), 200));
    EXPECT_EQ(e.get_error(), DEFOCUS_GRID_SIZE);
    EXPECT_EQ(e.kernel, nullptr);
    // A size that is not a power of two shares the reason of a grid that is too large, and the
    // result pointer may be null here.
    EXPECT_FALSE(e.fft_size_log2(3, nullptr));
    EXPECT_EQ(e.get_error(), DEFOCUS_GRID_SIZE);
  }
  // 3 and 4: a source one pixel wider than the kernel, then render.
  {
    DefocusEngine e;
    ASSERT_TRUE(one_pixel_kernel(e, 16, 8));
    Record wide = make_record(17, 8, 4, SAMPLE_U16);
    Record out = make_record(17, 8, 4, SAMPLE_U16);
    EXPECT_FALSE(e.set_source(wide.get()));
    EXPECT_EQ(e.get_error(), DEFOCUS_SOURCE_SIZE);
    // The refused source is not kept, which is why the render below reports that the engine is not
    // ready and no longer the size.
    EXPECT_EQ(e.source, nullptr);
    EXPECT_FALSE(e.render(out.get(), 7));
    EXPECT_EQ(e.get_error(), DEFOCUS_NOT_READY);
  }
  // 4: render before any kernel; a null source is refused.
  {
    DefocusEngine e;
    Record out = make_record(16, 8, 4, SAMPLE_U16);
    EXPECT_FALSE(e.render(out.get(), 7));
    EXPECT_EQ(e.get_error(), DEFOCUS_NOT_READY);
    EXPECT_FALSE(e.render_channels(out.get(), 1));
    EXPECT_EQ(e.get_error(), DEFOCUS_NOT_READY);
    // A null source counts as not ready, not as a wrong size.
    EXPECT_FALSE(e.set_source(nullptr));
    EXPECT_EQ(e.get_error(), DEFOCUS_NOT_READY);
  }
  // 5, 6, 7 on a ready engine.
  {
    DefocusEngine e;
    ASSERT_TRUE(one_pixel_kernel(e, 16, 8));
    Record src = make_record(16, 8, 4, SAMPLE_U16);
    ASSERT_TRUE(e.set_source(src.get()));
    // Same size and channel count as the source, so the sample type alone causes the mismatch.
    Record out8 = make_record(16, 8, 4, SAMPLE_U8);
    EXPECT_FALSE(e.render(out8.get(), 7));
    EXPECT_EQ(e.get_error(), DEFOCUS_OUTPUT_MISMATCH);
    EXPECT_FALSE(e.render(nullptr, 7));
    EXPECT_EQ(e.get_error(), DEFOCUS_OUTPUT_MISMATCH);
    Record out = make_record(16, 8, 4, SAMPLE_U16);
    // Mask 6 is binary 110 and leaves out channel 0; the masks that render accepts in these tests
    // are 7 and 15.
    EXPECT_FALSE(e.render(out.get(), 6));
    EXPECT_EQ(e.get_error(), DEFOCUS_CHANNELS);
    // Source and output agree with each other here, so the refusal comes from having two channels
    // and not from a mismatch.
    Record two = make_record(16, 8, 2, SAMPLE_U16);
    Record two_out = make_record(16, 8, 2, SAMPLE_U16);
    ASSERT_TRUE(e.set_source(two.get()));
    EXPECT_FALSE(e.render(two_out.get(), 7));
    EXPECT_EQ(e.get_error(), DEFOCUS_CHANNELS);
    Record fsrc = make_record(16, 8, 4, SAMPLE_F32);
    Record fout = make_record(16, 8, 4, SAMPLE_F32);
    // set_source takes a float record; it is render that refuses it. render_channels does work on
    // floats, as a later test shows.
    ASSERT_TRUE(e.set_source(fsrc.get()));
    EXPECT_FALSE(e.render(fout.get(), 7));
    EXPECT_EQ(e.get_error(), DEFOCUS_FLOAT_RECORD);
    EXPECT_FALSE(e.make_image_kernel(fsrc.get(), 8, 4, 2, 2));
    EXPECT_EQ(e.get_error(), DEFOCUS_FLOAT_RECORD);
  }
  // 8: edge modes other than 1 and 2 keep the mode.
  {
    DefocusEngine e;
    for (int mode : {0, 3}) {
      EXPECT_FALSE(e.set_edge_mode(mode));
      EXPECT_EQ(e.get_error(), DEFOCUS_EDGE_MODE);
      // A refused mode leaves the one a new engine starts with, which is to repeat the edge.
      EXPECT_EQ(e.edge_mode, DEFOCUS_EDGE_REPEAT);
    }
    EXPECT_TRUE(e.set_edge_mode(1));
    EXPECT_EQ(e.edge_mode, DEFOCUS_EDGE_BLACK);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under AddressSanitizer, which reserves a huge address range of its own and does not go
// together with a cap on address space.
TEST(DefocusEngine, GridsThatCannotBeAllocatedFailWithReasonTwo) {
  // Allocated before the cap is set, so that only the engine's own memory can run short. With the
  // margin the side is 4000 + 200 = 4200, which rounds up to 8192.
  Record k = make_record(4000, 4000, 1, SAMPLE_U8);
  ASSERT_TRUE(k);
  // The two 8192 x 8192 grids (512 MiB each) cannot be had.
  AddressSpaceCap cap(256u << 20);
  ASSERT_TRUE(cap.set());
  DefocusEngine e;
  // Results are stored and the cap lifted before anything is compared, because reporting a failed
  // expectation needs memory itself.
  const bool ok = e.prepare_kernel(k.get(), 100);
  const int code = e.get_error();
  cap.lift();
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, DEFOCUS_NO_MEMORY);
  EXPECT_EQ(e.kernel, nullptr);
}
#endif

// ---------------------------------------------------------------- render

TEST(DefocusEngine, OnePixelKernelReturnsTheInputWithinOne) {
  for (int precision : {1, 2}) {
    DefocusEngine e(precision);
    ASSERT_TRUE(one_pixel_kernel(e, 64, 48));
    Record src = random_rgba16(64, 48, 11);
    Record out = make_record(64, 48, 4, SAMPLE_U16);
    ASSERT_TRUE(e.set_source(src.get()));
    ASSERT_TRUE(e.render(out.get(), 15));
    // Keeping the largest difference gives one message per precision instead of up to 64 * 48 * 4
    // = 12288. One step is allowed for rounding on the way through the transforms.
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 4; ++c)
          worst = std::max(worst, std::abs((int)s16(out.get(), x, y, c) - (int)s16(src.get(), x, y, c)));
    EXPECT_LE(worst, 1) << "precision " << precision;
  }
}

TEST(DefocusEngine, MaskSevenLeavesTheOutputAlphaAlone) {
  DefocusEngine e;
  ASSERT_TRUE(e.make_shape_kernel(32, 32, DEFOCUS_KERNEL_ELLIPSE, 4, 4, 0, 6));
  Record src = random_rgba16(32, 32, 3);
  Record out = make_record(32, 32, 4, SAMPLE_U16);
  // Each pixel gets its own alpha, since y stays below 100: (3, 7) holds 307. A value that was
  // overwritten or moved to another pixel would show.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) s16(out.get(), x, y, 3) = (uint16_t)(x * 100 + y);
  ASSERT_TRUE(e.set_source(src.get()));
  ASSERT_TRUE(e.render(out.get(), 7));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(s16(out.get(), x, y, 3), x * 100 + y);
}

TEST(DefocusEngine, RepeatedEdgesKeepAWhiteBorderWhileBlackEdgesDarkenIt) {
  Record src = make_record(64, 32, 4, SAMPLE_U16);
  // Only column 0 is white, so whatever brightness column 0 keeps depends on what the engine
  // assumes to the left of it.
  for (int y = 0; y < 32; ++y)
    for (int c = 0; c < 4; ++c) s16(src.get(), 0, y, c) = 65535;
  for (int mode : {DEFOCUS_EDGE_REPEAT, DEFOCUS_EDGE_BLACK}) {
    DefocusEngine e;
    ASSERT_TRUE(e.set_edge_mode(mode));
    ASSERT_TRUE(e.make_shape_kernel(64, 32, DEFOCUS_KERNEL_ELLIPSE, 8, 8, 0, 6));
    ASSERT_TRUE(e.set_source(src.get()));
    Record out = make_record(64, 32, 4, SAMPLE_U16);
    ASSERT_TRUE(e.render(out.get(), 7));
    // Column 0 sees the left half of the disc white when the border repeats
    // it (about 0.54), one column of 17 pixels of ~201 when it is black.
    const int v = s16(out.get(), 0, 16, 1);
    // With repeated edges the white part is the left half plus the centre column, (201 + 17) / 2 =
    // 109 of 201 = 0.54. With black edges it is 17 / 201 = 0.085. The limits 0.45 and 0.15 leave
    // room on both sides.
    if (mode == DEFOCUS_EDGE_REPEAT)
      EXPECT_GT(v, 0.45 * 65535);
    else
      EXPECT_LT(v, 0.15 * 65535);
  }
}

// Splits every stage into ranges of three, last range first, and counts
// how often each index of each stage runs.
struct ChoppyRunner {
  // One inner vector per stage, in the order the engine starts them, so its length is the stage
  // count checked below.
  std::vector<std::vector<int>> hits;
  // Static, because the engine takes a plain function pointer and hands the runner back as
  // context. Everything runs on the calling thread, so the counters need no lock.
  static void run(void* context, DefocusWorker worker, int count, void* engine) {
    ChoppyRunner* r = static_cast<ChoppyRunner*>(context);
    r->hits.emplace_back(count, 0);
    std::vector<std::pair<int, int>> ranges;
    // Both ends are inclusive, as the worker expects. A count of 7 gives 0..2, 3..5 and 6..6.
    for (int a = 0; a < count; a += 3) ranges.push_back({a, std::min(a + 2, count - 1)});
    // Going backwards exposes a worker that relies on lower rows of the same stage being finished
    // already.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      for (int i = it->first; i <= it->second; ++i) ++r->hits.back()[i];
      worker(engine, it->first, it->second);
    }
  }
};

TEST(DefocusEngine, AnyRangeSplitGivesTheSameResult) {
  Record src = random_rgba16(40, 30, 5);
  Record plain = make_record(40, 30, 4, SAMPLE_U16);
  Record split = make_record(40, 30, 4, SAMPLE_U16);
  {
    DefocusEngine e;
    ASSERT_TRUE(e.make_shape_kernel(40, 30, DEFOCUS_KERNEL_POLYGON, 5, 5, 10, 6));
    ASSERT_TRUE(e.set_source(src.get()));
    e.set_highlight_emphasis(20);
    ASSERT_TRUE(e.render(plain.get(), 15));
  }
  ChoppyRunner runner;
  DefocusEngine e;
  // Set before the kernel is made, because the five kernel stages are counted too.
  e.set_row_runner(&runner, &ChoppyRunner::run);
  ASSERT_TRUE(e.make_shape_kernel(40, 30, DEFOCUS_KERNEL_POLYGON, 5, 5, 10, 6));
  ASSERT_TRUE(e.set_source(src.get()));
  e.set_highlight_emphasis(20);
  ASSERT_TRUE(e.render(split.get(), 15));
  // Compared byte by byte, with no tolerance: each index has to be computed independently of how
  // the range was cut. The three records have the same format, so the size of the source serves
  // for both outputs.
  EXPECT_EQ(std::memcmp(plain->data, split->data, (size_t)image_record_data_size(src.get())), 0);
  // Kernel: load, 2 transforms, 2 scalings; render: 4 channels x 6 stages
  // and the store.
  EXPECT_EQ(runner.hits.size(), 5u + 4u * 6u + 1u);
  // The counts come from the runner itself and confirm that its ranges cover each index once,
  // without gaps or repeats.
  for (const auto& stage : runner.hits)
    for (int h : stage) ASSERT_EQ(h, 1);
}

TEST(DefocusEngine, AbortFromTheStartLeavesTheOutputAndStillSucceeds) {
  Record src = random_rgba16(32, 32, 9);
  Record out = make_record(32, 32, 4, SAMPLE_U16);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 4; ++c) s16(out.get(), x, y, c) = 1234;
  DefocusEngine e;
  ASSERT_TRUE(e.make_shape_kernel(32, 32, DEFOCUS_KERNEL_ELLIPSE, 3, 3, 0, 6));
  ASSERT_TRUE(e.set_source(src.get()));
  int calls = 0;
  // Returns 1 on the first call and higher numbers after that, so the engine is told to stop as
  // soon as it asks. It is installed after the kernel is made, so only the render is affected.
  e.set_abort_check(&calls, [](void* c) { return ++*static_cast<int*>(c); });
  // An aborted render still returns true; a caller cannot learn from the return value that the
  // output was left unfinished.
  EXPECT_TRUE(e.render(out.get(), 15));
  EXPECT_GT(calls, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(s16(out.get(), x, y, c), 1234);
}

TEST(DefocusEngine, PlainRenderKeepsFloatValuesUnclamped) {
  Record src = make_record(32, 16, 1, SAMPLE_F32);
  // Runs from -125 in column 0 to (31 * 37 - 500) / 4 = 161.75 in column 31, so clamping at either
  // end of 0..1 would be noticed.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) sf(src.get(), x, y) = (float)(x * 37 - 500) * 0.25f;
  DefocusEngine e;
  ASSERT_TRUE(one_pixel_kernel(e, 32, 16));
  ASSERT_TRUE(e.set_source(src.get()));
  Record out = make_record(32, 16, 1, SAMPLE_F32);
  ASSERT_TRUE(e.render_channels(out.get(), 1));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_NEAR(sf(out.get(), x, y), sf(src.get(), x, y), 1e-3) << x;
}

// ---------------------------------------------------------------- kernels

TEST(DefocusKernels, CircleOfRadiusTenHasAFullCentreAndARim) {
  DefocusEngine e;
  ASSERT_TRUE(e.make_shape_kernel(64, 64, DEFOCUS_KERNEL_ELLIPSE, 10, 10, 0, 6));
  ImageRecord* k = e.kernel_record;
  EXPECT_EQ(s8(k, 32, 32), 255);
  EXPECT_EQ(s8(k, 0, 0), 0);
  EXPECT_EQ(s8(k, 63, 63), 0);
  double sum = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const int v = s8(k, x, y);
      sum += v;
      // Distance from the pixel's centre to the corner at (32, 32). A pixel cut by the rim has its
      // centre within half a diagonal, 0.71, of it, so between about 9.3 and 10.7; the limits
      // allow a little more.
      const double r = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
      if (v > 0 && v < 255) {
        EXPECT_GT(r, 8.5) << x << "," << y;
        EXPECT_LT(r, 10.8) << x << "," << y;
      }
    }
  }
  // Area of the 50-gon of radius 10: 25 * 100 * sin(2 pi / 50) = 313.3.
  EXPECT_NEAR(sum / 255.0, 25 * 100 * std::sin(2 * M_PI / 50), 1.0);
}

TEST(DefocusKernels, PolygonSidesBelowThreeDrawATriangle) {
  std::vector<uint8_t> triangle;
  // 3 comes first because the other counts are compared with the triangle it stores.
  for (int sides : {3, 0, 1, 2}) {
    DefocusEngine e;
    ASSERT_TRUE(e.make_shape_kernel(32, 32, DEFOCUS_KERNEL_POLYGON, 9, 9, 0, sides));
    const uint8_t* d = static_cast<const uint8_t*>(e.kernel_record->data);
    // A copy, since the engine goes away at the end of each round while the triangle is still
    // needed.
    std::vector<uint8_t> v(d, d + 32 * 32);
    if (sides == 3)
      triangle = v;
    else
      EXPECT_EQ(v, triangle) << sides;
  }
  // The triangle's first vertex is on the x axis: (25, 16) is inside, the
  // far side at x = 16 - 4.5 leaves (10, 16) outside.
  EXPECT_GT(triangle[16 * 32 + 24], 0);
  // Pixel 10 spans x from 10 to 11, left of the far side at 11.5.
  EXPECT_EQ(triangle[16 * 32 + 10], 0);
}

TEST(DefocusKernels, BarAtNinetyDegreesPointsUp) {
  DefocusEngine e;
  ASSERT_TRUE(e.make_shape_kernel(32, 32, DEFOCUS_KERNEL_BAR, 10, 2, 90, 6));
  EXPECT_EQ(s8(e.kernel_record, 16, 10), 255);  // above the centre (y down)
  // Nothing below the centre: the bar runs one way from it and is not laid across it.
  EXPECT_EQ(s8(e.kernel_record, 16, 20), 0);
  // Four pixels to the side, beyond the half width of 2.
  EXPECT_EQ(s8(e.kernel_record, 20, 10), 0);
}

TEST(DefocusKernels, ImageApertureUsesTheHighByteInsideARadialWindow) {
  Record ap = make_record(20, 20, 4, SAMPLE_U16);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      // Rounding 0xC8FF / 256 = 200.996 would give 201, so the expected 200 shows that the low
      // byte is dropped. The full second channel would raise the result if it were read.
      s16(ap.get(), x, y, 0) = 0xC8FF;  // high byte 200
      s16(ap.get(), x, y, 1) = 0xFFFF;
    }
  DefocusEngine e;
  // A radius of 0 with a falloff of 1 gives weight 1 at the centre and 0 one pixel away, so a
  // single pixel is left.
  ASSERT_TRUE(e.make_image_kernel(ap.get(), 5, 6, 0.0f, 0.3f));  // falloff raised to 1
  EXPECT_EQ(e.margin, 2);
  ImageRecord* k = e.kernel_record;
  // Centre (5, 6) lands on (10, 10); its neighbours are one pixel away
  // (weight 0), diagonals further.
  int nonzero = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) nonzero += s8(k, x, y) != 0;
  EXPECT_EQ(s8(k, 10, 10), 200);
  EXPECT_EQ(nonzero, 1);
  // A uniform aperture falls back to the one-pixel kernel.
  DefocusEngine u;
  Record flat = make_record(20, 20, 1, SAMPLE_U8);
  // 20 * 20 samples of one byte make 400. If the aperture were used as it is, the disc would hold
  // 77; the values 255 and 0 below show the fallback.
  std::memset(flat->data, 77, 400);
  ASSERT_TRUE(u.make_image_kernel(flat.get(), 10, 10, 30, 5));
  EXPECT_EQ(s8(u.kernel_record, 10, 10), 255);
  EXPECT_EQ(s8(u.kernel_record, 9, 10), 0);
}

TEST(DefocusKernels, CoverageOfAHalfPixelSquare) {
  PolygonRecord p;
  // Only these four points count; the rest of the array is left unset. The shape covers x from 1.5
  // to 3 and y from 1 to 3.
  p.count = 4;
  const float v[4][2] = {{1.5f, 1}, {3, 1}, {3, 3}, {1.5f, 3}};
  std::memcpy(p.points, v, sizeof v);
  // Pixel (1, 1) spans x from 1 to 2 and the shape starts at 1.5, so half is covered. Pixel (2, 2)
  // lies inside, and (3, 2) begins just where the shape ends.
  EXPECT_FLOAT_EQ(DefocusEngine::kernel_pixel_coverage(&p, 1, 1), 0.5f);
  EXPECT_FLOAT_EQ(DefocusEngine::kernel_pixel_coverage(&p, 2, 2), 1.0f);
  EXPECT_FLOAT_EQ(DefocusEngine::kernel_pixel_coverage(&p, 3, 2), 0.0f);
}

// ---------------------------------------------------------------- highlight curve

TEST(HighlightEmphasis, CurveValues) {
  struct Case {
    float amount, x, y, tol;
  };
  // The rows for amounts 2, 10 and 50 fit x / (x + amount^2 * (1 - x)): for 2 and 0.25 that is
  // 0.25 / (0.25 + 4 * 0.75) = 0.0769. The amount 7 rows show inputs outside 0..1 being clamped,
  // while 0 and 1.0005 return the input unchanged, even outside that range.
  const Case cases[] = {
      {2, 0.25f, 0.0769231f, 1e-6f},
      {2, 0.5f, 0.2f, 1e-6f},
      {2, 0.9f, 0.6923077f, 1e-6f},
      {10, 0.5f, 0.0099010f, 1e-7f},
      {50, 0.5f, 0.0003998f, 1e-7f},
      {100, 0.5f, 1.0e-10f, 1e-12f},
      {500, 1.0f, 1.0f, 1e-6f},
      {500, 0.9f, 0.0f, 0},
      {7, -0.5f, 0.0f, 1e-6f},
      {7, 1.5f, 1.0f, 1e-6f},
      {0, 1.5f, 1.5f, 0},
      {1.0005f, -2, -2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(emphasise_highlight(c.x, c.amount), c.y, c.tol) << c.amount << " " << c.x;
    // The table holds rounded floats, so the double version cannot be held to a tolerance below
    // 1e-7.
    EXPECT_NEAR(emphasise_highlight((double)c.x, (double)c.amount), c.y, std::max(c.tol, 1e-7f));
  }
  // Far below the smallest float, so this result exists only in the double version.
  EXPECT_NEAR(emphasise_highlight(0.5, 500.0), 5.368e-79, 1e-81);
  // At amount 1 the inverse changes nothing and does not clamp; at 3 it clamps to 0..1 like the
  // curve.
  EXPECT_EQ(unemphasise_highlight(1.5f, 1.0f), 1.5f);
  EXPECT_NEAR(unemphasise_highlight(-0.5f, 3.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(unemphasise_highlight(1.5f, 3.0f), 1.0f, 1e-6f);
}

TEST(HighlightEmphasis, InverseUndoesTheCurve) {
  for (double e : {1.5, 2.0, 10.0, 50.0, 75.0, 200.0, 500.0}) {
    // 0.0625 is exact in binary, so the loop really reaches 1.0.
    for (double x = 0; x <= 1.0; x += 0.0625) {
      const double y = emphasise_highlight(x, e);
      // The steep amounts push small inputs down to nothing, from which x cannot be recovered.
      // This also skips the float check for the same x, which has its own, higher limit.
      if (y < 1e-300) continue;
      EXPECT_NEAR(unemphasise_highlight(y, e), x, 1e-9) << e << " " << x;
      const float yf = emphasise_highlight((float)x, (float)e);
      if (yf > 1e-30f) {
        EXPECT_NEAR(unemphasise_highlight(yf, (float)e), x, 2e-3) << e << " " << x;
      }
    }
  }
  DefocusEngine eng;
  // Pairs of the amount given and the amount kept, which is limited to 0..500.
  const float set[3][2] = {{-5, 0}, {800, 500}, {250, 250}};
  for (const auto& s : set) {
    eng.set_highlight_emphasis(s[0]);
    EXPECT_EQ(eng.emphasis, s[1]);
  }
}

// ---------------------------------------------------------------- line filter

TEST(DefocusLines, TapTables) {
  struct Case {
    int kind;
    float size, parameter;
    std::vector<float> taps;
  };
  const Case cases[] = {
      {1, 3.0f, 0, {1, 1, 1, 0}},
      {1, 3.5f, 0, {1, 1, 1, 1}},
      {1, 0.2f, 0, {1, 0}},
      {2, 2.0f, 0, {1, 0.5f, 0}},
      {4, 1.0f, 0, {1, 0, 0}},
      {3,
       3.0f,
       0,
       {1, std::exp(-0.5f), std::exp(-2.0f), std::exp(-4.5f), std::exp(-8.0f), std::exp(-12.5f), std::exp(-18.0f)}},
  };
  // The tables hold the centre tap first and then one side only, and they are not scaled to a sum
  // of 1. Kind 3 at size 3 is exp(-i * i / 2): tap 2 is exp(-2) and tap 6 is exp(-18).
  for (const Case& c : cases) {
    DefocusEngine e;
    ASSERT_TRUE(e.make_line_taps(c.kind, c.size, c.parameter)) << c.kind;
    ASSERT_EQ(e.line_tap_count, (int)c.taps.size()) << c.kind << " " << c.size;
    for (int i = 0; i < e.line_tap_count; ++i) EXPECT_NEAR(e.line_taps[i], c.taps[i], 1e-6) << c.kind << " " << i;
  }
  DefocusEngine e;
  ASSERT_TRUE(e.make_line_taps(2, 2.0f, 0));
  // Refused kinds leave the three taps made just above in place.
  for (int kind : {7, 8, 0, 10}) {
    EXPECT_FALSE(e.make_line_taps(kind, 2.0f, 0));
    EXPECT_EQ(e.line_tap_count, 3);
  }
}

TEST(DefocusLines, BoxOfSizeOneKeepsEverySampleWithinOne) {
  for (int type : {SAMPLE_U8, SAMPLE_U16}) {
    Record src = make_record(37, 23, 3, type);
    std::mt19937 rng(4);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x)
        for (int c = 0; c < 3; ++c) {
          if (type == SAMPLE_U8)
            s8(src.get(), x, y, c) = (uint8_t)(rng() & 255);
          else
            s16(src.get(), x, y, c) = (uint16_t)(rng() & 65535);
        }
    // Each pass truncates once.
    for (int passes : {1, 2}) {
      // passes is a set of bits and not a count: 1 filters along rows and 2 along columns. Either
      // value means one pass, hence the tolerance of one step.
      DefocusEngine e;
      ASSERT_TRUE(e.make_line_taps(1, 1.0f, 0));
      ASSERT_TRUE(e.set_line_source(src.get()));
      Record out = make_record(37, 23, 3, type);
      ASSERT_TRUE(e.filter_lines(out.get(), 7, passes));
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
          for (int c = 0; c < 3; ++c) {
            const int a = type == SAMPLE_U8 ? s8(src.get(), x, y, c) : s16(src.get(), x, y, c);
            const int b = type == SAMPLE_U8 ? s8(out.get(), x, y, c) : s16(out.get(), x, y, c);
            ASSERT_LE(std::abs(a - b), 1) << passes << " at " << x << "," << y;
          }
    }
  }
}

TEST(DefocusLines, PassesPickRowsColumnsOrBoth) {
  // Box of size 2: taps 1, 1, 0 -> weights 1/3 over three samples. 9400 / 3
  // = 3133.3 is stored as 3133, and 3133 / 3 = 1044.3 as 1044.
  Record src = make_record(16, 12, 1, SAMPLE_U16);
  // A single bright sample away from the borders, so the output shows the weights directly and no
  // edge handling mixes in.
  s16(src.get(), 7, 5, 0) = 9400;
  struct Case {
    int passes;
    std::vector<std::pair<int, int>> lit;
    int value;
  };
  const Case cases[] = {
      {1, {{6, 5}, {7, 5}, {8, 5}}, 3133},
      {2, {{7, 4}, {7, 5}, {7, 6}}, 3133},
      {3, {{6, 4}, {7, 4}, {8, 4}, {6, 5}, {7, 5}, {8, 5}, {6, 6}, {7, 6}, {8, 6}}, 1044},
  };
  for (const Case& c : cases) {
    DefocusEngine e;
    ASSERT_TRUE(e.make_line_taps(1, 2.0f, 0));
    ASSERT_TRUE(e.set_line_source(src.get()));
    Record out = make_record(16, 12, 1, SAMPLE_U16);
    ASSERT_TRUE(e.filter_lines(out.get(), 1, c.passes));
    // Looks at the whole picture, so light that spread in the wrong direction is caught as well as
    // a wrong value.
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) {
        bool lit = false;
        for (auto p : c.lit) lit = lit || (p.first == x && p.second == y);
        EXPECT_EQ(s16(out.get(), x, y, 0), lit ? c.value : 0) << c.passes << " at " << x << "," << y;
      }
  }
  DefocusEngine e;
  Record out = make_record(16, 12, 1, SAMPLE_U16);
  // A new engine has neither taps nor a line source, and that is reported before the output is
  // looked at.
  EXPECT_FALSE(e.filter_lines(out.get(), 1, 3));
  EXPECT_EQ(e.get_error(), DEFOCUS_NOT_READY);
  ASSERT_TRUE(e.make_line_taps(1, 2.0f, 0));
  ASSERT_TRUE(e.set_line_source(src.get()));
  // Same size as the source but with 8-bit samples.
  Record other = make_record(16, 12, 1, SAMPLE_U8);
  EXPECT_FALSE(e.filter_lines(other.get(), 1, 3));
  EXPECT_EQ(e.get_error(), DEFOCUS_OUTPUT_MISMATCH);
}

TEST(DefocusTransforms, SizesFrequenciesAndTheSquareRoundTrip) {
  DefocusEngine e;
  int k = 0;
  EXPECT_TRUE(e.fft_size_log2(2, &k));
  EXPECT_EQ(k, 1);
  EXPECT_TRUE(e.fft_size_log2(8192, &k));
  EXPECT_EQ(k, 13);
  // Accepted sizes are powers of two from 2 to 8192: 1 is too small, 3 is no power of two and
  // 16384 is too large.
  for (int n : {1, 3, 16384}) EXPECT_FALSE(e.fft_size_log2(n, nullptr)) << n;
  float fi, fj;
  // No transform has set a size yet, so there is no slot to look up.
  EXPECT_FALSE(e.frequency_pair(0, 0, &fi, &fj));

  const int n = 8;
  // The spectrum holds two floats per slot, a complex number, while input and result are real.
  std::vector<float> in(n * n), spectrum(2 * n * n), back(n * n);
  for (int i = 0; i < n * n; ++i) in[i] = (float)((i * 7) % 11) - 5.0f;
  ASSERT_TRUE(e.forward_fft_2d(n, in.data(), spectrum.data()));
  // Slots are not in order of frequency: slot 1 holds -4 and slot 7 holds 3. Code that works on
  // the spectrum has to ask frequency_pair.
  const float expected[8] = {0, -4, 2, -2, 1, -3, -1, 3};
  for (int s = 0; s < n; ++s) {
    // The two slots run in opposite directions, so swapped results would show: s = 1 gives -4 and
    // -1.
    ASSERT_TRUE(e.frequency_pair(s, 7 - s, &fi, &fj));
    EXPECT_EQ(fi, expected[s]);
    EXPECT_EQ(fj, expected[7 - s]);
  }
  // With n = 8 the last valid slot is 7.
  EXPECT_FALSE(e.frequency_pair(8, 0, &fi, &fj));
  // Slot (0, 0) holds the sum of all samples.
  double sum = 0;
  for (float v : in) sum += v;
  EXPECT_NEAR(spectrum[0], sum, 1e-4);
  ASSERT_TRUE(e.inverse_fft_2d(n, spectrum.data(), back.data()));
  // The inverse does not scale: the round trip multiplies by n * n = 64, and dividing by that is
  // left to the caller.
  for (int i = 0; i < n * n; ++i) EXPECT_NEAR(back[i], in[i] * n * n, 1e-3) << i;
}

TEST(DefocusTransforms, SquareTransformsDropAPreparedKernel) {
  DefocusEngine e;
  ASSERT_TRUE(one_pixel_kernel(e, 16, 16));
  Record src = make_record(16, 16, 4, SAMPLE_U16);
  ASSERT_TRUE(e.set_source(src.get()));
  std::vector<float> in(64 * 64, 1.0f), spectrum(2 * 64 * 64);
  // The transform is 64 on a side while the kernel was prepared for a 16 x 16 picture, so the
  // engine's grids no longer fit it. Rendering has to refuse instead of using the old kernel.
  ASSERT_TRUE(e.forward_fft_2d(64, in.data(), spectrum.data()));
  Record out = make_record(16, 16, 4, SAMPLE_U16);
  EXPECT_FALSE(e.render(out.get(), 7));
  EXPECT_EQ(e.get_error(), DEFOCUS_NOT_READY);
  // Preparing again works on grids of the right size.
  ASSERT_TRUE(one_pixel_kernel(e, 16, 16));
  // The source is set again as well, which repeats the full order of kernel, source, render.
  ASSERT_TRUE(e.set_source(src.get()));
  EXPECT_TRUE(e.render(out.get(), 7));
}

}  // namespace
