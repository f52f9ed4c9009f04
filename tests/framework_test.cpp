// Frame road, row split, wrappers, internal image and node template.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "address_space_cap.h"
#include "blur/Sharpen/Sharpen.h"
#include "effect_harness.h"
#include "framework/random.h"
#include "framework/warn_once.h"
#include "host_pixels.h"
#include "warning_lines.h"
#include "imagelib/kernel_blur.h"
#include "imagelib/resample_filter.h"

// Checks the path a frame takes through the framework: host samples of 16 bits are halved to
// 15-bit images, an effect works on those, and the result is widened back into the host's buffer.
// Around that path it checks the row split, control wrappers, pixel arithmetic, random generators,
// unsharp masking and the node that ties them together. Most node tests build an EffectHarness
// from a PluginDescriptor, set controls or inputs, render, then read the output or the effect's
// own fields. Small probe effects record what they saw; some are reached through a static pointer
// that their factory overwrites with the newest instance.
const PluginDescriptor& zephrons_descriptor_Sharpen();

namespace {

// ---------------------------------------------------------------- row split

struct SplitCase {
  // n is the number of workers the rows are shared among.
  int rows, n;
  // One inclusive (first, last) pair per worker id. An empty range has last = first - 1, so a loop
  // with y <= last runs no rows.
  std::vector<std::pair<int, int>> ranges;
};

TEST(RowSplit, RangesFollowTheChunkRule) {
  // With 10 rows for 4 workers the chunk is 10 / 4 = 2 rows, and the last id also takes the
  // remainder, rows 6 to 9. When there are fewer rows than workers, as 3 for 4, id 0 takes them
  // all and the others get the empty range 3..2.
  const SplitCase cases[] = {
      {10, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 9}}},
      {3, 4, {{0, 2}, {3, 2}, {3, 2}, {3, 2}}},
      {8, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
      {0, 4, {{0, -1}, {0, -1}, {0, -1}, {0, -1}}},
      {7, 1, {{0, 6}}},
  };
  for (const auto& c : cases) {
    for (int id = 0; id < c.n; ++id) {
      int first, last;
      row_range(id, c.n, c.rows, &first, &last);
      EXPECT_EQ(first, c.ranges[id].first) << c.rows << "/" << c.n << " id " << id;
      EXPECT_EQ(last, c.ranges[id].second) << c.rows << "/" << c.n << " id " << id;
    }
  }
}

TEST(RowSplit, EveryRowRunsOnceOnAnyPoolSize) {
  for (int threads : {1, 3, 15}) {
    ThreadsGuard g(threads);
    // 14, 15 and 16 straddle the largest pool, where the split changes from one worker taking
    // everything to a chunk per worker. 1081 is 15 x 72 + 1, so the last of 15 workers has one row
    // more than the others.
    for (int rows : {0, 1, 2, 14, 15, 16, 1081}) {
      std::vector<int> hits(rows, 0);
      run_rows_fn(rows, [&](int a, int b) {
        // The counters need no lock because the ranges must not overlap: two workers on the same
        // row would be the very failure this looks for, and it would show as a count other than 1.
        for (int y = a; y <= b; ++y) ++hits[y];
      });
      for (int y = 0; y < rows; ++y) ASSERT_EQ(hits[y], 1) << threads << " threads, " << rows << " rows";
    }
  }
}

// ---------------------------------------------------------------- conversion

TEST(FrameRoad, SamplesGoInAsHalvesAndComeBackWithTheTopBitRepeated) {
  HostImage in(4, 1, 4);
  // 65535 and 65534 both halve to 32767, and 1 and 0 both halve to 0, so the lowest bit is lost on
  // the way in and cannot come back.
  const unsigned short v[4] = {65535, 65534, 1, 0};
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 4; ++c) in.px(x, 0)[c] = v[x];
  RgbaImage* img = image_from_host(in.img, nullptr);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->at(0, 0).r, 32767);
  EXPECT_EQ(img->at(1, 0).r, 32767);
  EXPECT_EQ(img->at(2, 0).r, 0);
  EXPECT_EQ(img->at(3, 0).r, 0);
  HostImage out(4, 1, 4);
  // Set beforehand so that the check at the end proves image_to_host clears the flag; it writes
  // its rows top-down.
  out.img->flags = IMG_BOTTOM_UP;
  ASSERT_EQ(image_to_host(img, out.img), 1);
  EXPECT_EQ(out.px(0, 0)[0], 65535);
  EXPECT_EQ(out.px(1, 0)[0], 65535);  // 65534 >> 1 = 32767 -> 65535
  EXPECT_EQ(out.px(2, 0)[0], 0);
  EXPECT_EQ(out.px(3, 0)[0], 0);
  EXPECT_EQ(out.img->flags & IMG_BOTTOM_UP, 0);
  delete img;
}

// Every 16-bit value, on a row long enough for the vector loops and with a
// tail: in as v >> 1, back as ((v >> 1) << 1) | (v >> 15), in place too.
TEST(FrameRoad, EverySampleValueMakesTheRoundTrip) {
  // 4 x 16387 = 65548 samples, more than the 65536 values there are. Since 7 is odd, i * 7 mod
  // 65536 runs through all values before it repeats, and the 3 pixels past 16384 leave a tail for
  // loops that take several pixels at a time.
  const int w = 16387;
  HostImage in(w, 1, 4);
  for (int i = 0; i < 4 * w; ++i) in.img->data[i] = (unsigned short)(i * 7 % 65536);
  RgbaImage* img = image_from_host(in.img, nullptr);
  ASSERT_NE(img, nullptr);
  HostImage out(w, 1, 4);
  ASSERT_EQ(image_to_host(img, out.img), 1);
  // This part has to follow the separate conversion above: it halves the samples inside the host's
  // own buffer, after which the original values are gone. The image made here lies over that
  // buffer, so the host image must outlive it.
  RgbaImage* kept = nullptr;
  ASSERT_TRUE(refresh_over_host(in.img, kept));  // halved where it lies
  ASSERT_TRUE(over_host_buffer(kept, in.img));
  int wrong = 0;
  for (int i = 0; i < 4 * w; ++i) {
    const unsigned v = (unsigned)(i * 7 % 65536);
    // Compares three results for one value: the separate image, the host buffer halved in place,
    // and the widened output. The top bit of v is also the top bit of the 15-bit sample, so v >>
    // 15 gives the repeated low bit.
    wrong += img->rows[0][i] != (v >> 1) || in.img->data[i] != (v >> 1) ||
             out.img->data[i] != (((v >> 1) << 1) | (v >> 15));
  }
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(image_to_host(kept, in.img), 1);  // widened where it lies
  for (int i = 0; i < 4 * w; ++i) wrong += in.img->data[i] != out.img->data[i];
  EXPECT_EQ(wrong, 0);
  delete kept;
  delete img;
}

TEST(FrameRoad, RgbGetsOpaqueAlphaAndBottomUpRowsArriveTopDown) {
  HostImage in(1, 2, 3);
  // The buffer's first row is the picture's bottom row here. 400 therefore arrives on top as 200,
  // and 200 below it as 100.
  in.px(0, 0)[0] = 200;
  in.px(0, 1)[0] = 400;
  in.img->flags = IMG_BOTTOM_UP;
  RgbaImage* img = image_from_host(in.img, nullptr);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->at(0, 0).r, 200);  // buffer's last row first
  EXPECT_EQ(img->at(0, 1).r, 100);
  EXPECT_EQ(img->at(0, 0).a, 32767);
  delete img;
}

TEST(FrameRoad, OutOfRangeSamplesAreClampedOnTheWayOut) {
  RgbaImage img(1, 1);
  // Samples above 32767 cannot be widened as they are: 32770 would become (32770 << 1) | 2 =
  // 65542, which wraps to 6 in 16 bits, nearly black. Clamped to 32767 first, it comes out as
  // 65535.
  img.at(0, 0) = RgbaPixel{32770, 40000, 65535, 32767};
  HostImage out(1, 1, 4);
  image_to_host(&img, out.img);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(out.px(0, 0)[c], 65535) << c;
}

TEST(FrameRoad, InputOfAnotherSizeArrivesRescaledWithTheCubicFilter) {
  // A 2-pixel ramp enlarged to 4 with Keys a = -0.5: ends exact, inner
  // samples interpolated.
  HostImage in(2, 1, 4);
  in.px(0, 0)[0] = 0;
  in.px(1, 0)[0] = 60000;
  // The reference image lends its size, not its pixels: the 2-pixel input has to arrive 4 wide.
  // Samples are halved as well, so 60000 becomes 30000.
  HostImage ref(4, 1, 4);
  RgbaImage* img = image_from_host(in.img, ref.img);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->width, 4);
  EXPECT_EQ(img->at(0, 0).r, 0);
  EXPECT_EQ(img->at(3, 0).r, 30000);
  // c = 1/3: taps j = -1..2; only j = 1 and j = 2 (edge repeated) see 30000,
  // at table distances 341/512 and 853/512: k = 0.334202 and -0.037145, so
  // 30000 * 0.297056 = 8911.7, rounded 8912.
  EXPECT_EQ(img->at(1, 0).r, 8912);
  delete img;
}

// Every sample of a host image, any channel count, from a linear
// congruential sequence.
void fill_samples(HostImage& img, uint32_t seed) {
  const size_t n = (size_t)img.img->width * img.img->height * img.img->channels;
  for (size_t i = 0; i < n; ++i) {
    // The unsigned 32-bit state wraps on overflow, which is the generator's modulus. The upper 16
    // bits are taken because the lowest bits of such a sequence repeat after very few steps; the
    // lowest one merely alternates.
    seed = seed * 1664525u + 1013904223u;
    img.img->data[i] = (unsigned short)(seed >> 16);
  }
}

// The rescale of a whole image as the frame road made it before: the input
// converted at its own size, then ResampleFilter::resize_image with the
// cubic filter.
std::unique_ptr<RgbaImage> whole_image_rescale(const _image_str* in, int w, int h) {
  std::unique_ptr<RgbaImage> own(image_from_host(in, nullptr));
  auto out = std::make_unique<RgbaImage>(w, h);
  ResampleFilter filter;
  filter.set_filter_type(3);
  // A failed conversion or a failed resize gives null, which the caller must test before
  // comparing.
  if (!own || !filter.resize_image(own.get(), out.get())) return nullptr;
  return out;
}

::testing::AssertionResult same_samples(const RgbaImage& a, const RgbaImage& b) {
  // Sizes go first because the loop below indexes b with a's bounds.
  if (a.width != b.width || a.height != b.height) return ::testing::AssertionFailure() << "sizes differ";
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const RgbaPixel p = a.at(x, y), q = b.at(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
    }
  return ::testing::AssertionSuccess();
}

// An input of another size is rescaled into the image it fills, with no
// image of the input's size or of the output's width by the input's height
// (the thin column below would need 16 MiB for one): on 1 and 8 threads,
// with the address space held to 8 MiB over what is mapped, the samples
// are resize_image's. The sizes cross the conversion's column and row
// bands; the host's own rescale (the node's input_rescaler) gives the same
// samples widened. Sanitizer builds map far more than they use: there only
// the samples are compared.
TEST(FrameRoad, AnInputOfAnotherSizeIsRescaledIntoItsImageAlone) {
#if defined(__SANITIZE_ADDRESS__)
  const bool capped = false;
#else
  const bool capped = true;
#endif
  // The second case guards the opposite order of passes: an image of the input's width by the
  // output's height would be 4096 x 1024 x 8 bytes, 32 MiB, well over the cap.
  const struct {
    const char* what;
    int in_w, in_h, channels;
    bool bottom_up;
    int out_w, out_h;
  } cases[] = {
      {"thin column made wide", 3, 2048, 4, false, 1024, 3},
      {"thin row made tall, RGB", 4096, 2, 3, false, 3, 1024},
      {"wider and shorter, bottom-up", 37, 600, 4, true, 1100, 61},
      {"narrower and taller, RGB", 900, 130, 3, false, 130, 700},
      {"both smaller, odd sizes", 1001, 587, 4, false, 333, 199},
      {"one pixel", 5, 7, 4, false, 1, 1},
  };
  // The harness is here for its node's rescaler; nothing is rendered through it.
  EffectHarness sharpen(zephrons_descriptor_Sharpen(), 4, 4);
  const frame_rescaler host_rescale = sharpen.node()->input_rescaler();
  ASSERT_NE(host_rescale, nullptr);
  std::vector<std::unique_ptr<HostImage>> ins;
  std::vector<std::unique_ptr<RgbaImage>> wants;
  for (const auto& c : cases) {
    ins.push_back(std::make_unique<HostImage>(c.in_w, c.in_h, c.channels));
    fill_samples(*ins.back(), (uint32_t)(c.in_w * 31 + c.in_h));
    ins.back()->img->flags = c.bottom_up ? IMG_BOTTOM_UP : 0;
    // The expected images are made before any cap is set, because this reference method needs the
    // whole images that the frame road must do without.
    wants.push_back(whole_image_rescale(ins.back()->img, c.out_w, c.out_h));
    ASSERT_TRUE(wants.back()) << c.what;
  }
  for (int threads : {1, 8}) {
    ThreadsGuard g(threads);
    // Once before the caps, in every band, so that the pool and its
    // threads' heaps are there.
    {
      HostImage small(1100, 70), ref(1024, 64);
      delete image_from_host(small.img, ref.img);
    }
    for (size_t i = 0; i < ins.size(); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      // Both host images are allocated ahead of the cap, so the limited memory is left to the two
      // rescales and the image the first one returns.
      HostImage ref(c.out_w, c.out_h, 4), host_out(c.out_w, c.out_h, 4);
      std::unique_ptr<AddressSpaceCap> cap(capped ? new AddressSpaceCap(8u << 20) : nullptr);
      if (cap) {
        ASSERT_TRUE(cap->set());
      }
      std::unique_ptr<RgbaImage> got(image_from_host(ins[i]->img, ref.img));
      // The outcome is kept in a variable and tested after cap.reset(), so that comparing and
      // reporting do not run under the memory limit.
      const bool host_ok = host_rescale(ins[i]->img, host_out.img);
      cap.reset();
      ASSERT_TRUE(got);
      EXPECT_TRUE(same_samples(*got, *wants[i]));
      ASSERT_TRUE(host_ok);
      // Halving the widened samples gives back the 15-bit ones exactly, so the host's rescale can
      // be held to the same reference.
      std::unique_ptr<RgbaImage> back(image_from_host(host_out.img, nullptr));
      EXPECT_TRUE(same_samples(*back, *wants[i]));
    }
  }
}

TEST(FrameRoad, MissingSecondInputIsASeparateCopyOfA) {
  struct TwoInfo {
    ImageInput input[2];
    ImageOutput output;
  };
  struct Two : PluginQ7, TwoInfo, OverlayQ7 {
    int seen_index = -1;
    bool separate = false;
    unsigned short b_before = 0;
    void process_frame() override {
      seen_index = input[1].input_index;
      // Both the image objects and their pixel buffers must differ; two images over one buffer
      // would still let a write to B change A.
      separate = input[0].image != input[1].image && input[0].image->pixels != input[1].image->pixels;
      // Writes B first and reads A afterwards. If the two shared samples, the next line would
      // record 1 instead of A's 10000.
      input[1].image->at(0, 0).r = 1;
      b_before = input[0].image->at(0, 0).r;
      output.image->copy_from(*input[0].image);
    }
  };
  // Static because the factory below is a lambda without captures, turned into a plain function
  // pointer; such a lambda can reach a static but not an ordinary local.
  static Two* last = nullptr;
  // The effect has several bases, so its info part does not sit at the effect's own address. The
  // second lambda casts down to Two and then to TwoInfo before the pointer becomes void*; the
  // accessors that cast void* straight back to TwoInfo are right only because of this.
  static const PluginDescriptor d = {
      "00000000-0000-0000-0000-000000000002", "Zephrons.Two", "Two", 2, 2, nullptr, 0,
      []() -> PluginQ7* { return last = new Two; },
      [](PluginQ7* e) -> void* { return static_cast<TwoInfo*>(static_cast<Two*>(e)); },
      [](PluginQ7* e) -> OverlayQ7* { return static_cast<OverlayQ7*>(static_cast<Two*>(e)); },
      [](void* i, int k) -> ImageInput* { return &static_cast<TwoInfo*>(i)->input[k]; },
      [](void* i) -> ImageOutput* { return &static_cast<TwoInfo*>(i)->output; }, nullptr};
  EffectHarness h(d, 2, 2);
  h.input(0).fill(20000, 0, 0);
  // With B gone the node has to fill input 1 itself. The effect then sees input index 0 there,
  // which tells it that the picture is A's.
  h.drop_input(1);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_EQ(last->seen_index, 0);
  EXPECT_TRUE(last->separate);
  EXPECT_EQ(last->b_before, 10000);
  EXPECT_EQ(h.output().px(0, 0)[0], 20000);
}

// An effect that reads the output's current contents, writes its first
// pixel and may hand back its rows in another order.
struct OutputProbeInfo {
  ImageInput input[1];
  ImageOutput output;
};
struct OutputProbe : PluginQ7, OutputProbeInfo, OverlayQ7 {
  // Set by the descriptor's factory, so it points at the effect of the harness built last. It is
  // valid while that harness lives.
  static OutputProbe* last;
  std::vector<unsigned short> seen;  // red of every pixel, rows top-down
  bool swap_rows = false;
  void process_frame() override {
    RgbaImage* o = output.image;
    seen.clear();
    for (int y = 0; y < o->height; ++y)
      for (int x = 0; x < o->width; ++x) seen.push_back(o->at(x, y).r);
    // Written before the swap, so the value lands in what is then the top row and moves down if
    // the rows are swapped.
    o->at(0, 0).r = 12345;
    // Exchanges row pointers and moves no samples. The way out has to follow the row table, not
    // the order of the buffer.
    if (swap_rows) std::swap(o->rows[0], o->rows[1]);
  }
};
OutputProbe* OutputProbe::last = nullptr;

const PluginDescriptor& output_probe_descriptor() {
  static const PluginDescriptor d = {
      "00000000-0000-0000-0000-000000000003", "Zephrons.OutputProbe", "OutputProbe", 1, 1, nullptr, 0,
      []() -> PluginQ7* { return OutputProbe::last = new OutputProbe; },
      [](PluginQ7* e) -> void* { return static_cast<OutputProbeInfo*>(static_cast<OutputProbe*>(e)); },
      [](PluginQ7* e) -> OverlayQ7* { return static_cast<OverlayQ7*>(static_cast<OutputProbe*>(e)); },
      [](void* i, int k) -> ImageInput* { return &static_cast<OutputProbeInfo*>(i)->input[k]; },
      [](void* i) -> ImageOutput* { return &static_cast<OutputProbeInfo*>(i)->output; }, nullptr};
  return d;
}

struct OutputCase {
  int channels;
  bool bottom_up;
  bool swap_rows;
  // Red of the output's two rows as the effect sees them, and as the host
  // gets them back (top-down).
  unsigned short seen0, seen1, back0, back1;
};

// Output 1 x 2 holding 65534 above 3 in its buffer. In: v >> 1; out:
// (v << 1) | (v >> 14), so 32767 -> 65535, 1 -> 2, 12345 -> 24690.
TEST(FrameRoad, TheOutputArrivesWithItsContentsAndGoesBackTopDown) {
  // In the last case the buffer is read from the bottom, so the effect sees 1 above 32767. It
  // overwrites the 1 with 12345 and swaps the rows, leaving 32767 on top: the host gets 65535,
  // then 24690.
  const OutputCase cases[] = {
      {4, false, false, 32767, 1, 24690, 2},
      {4, true, false, 1, 32767, 24690, 65535},  // rows read from the bottom
      {3, false, false, 32767, 1, 24690, 2},
      {4, false, true, 32767, 1, 2, 24690},  // the effect's row order wins
      {4, true, true, 1, 32767, 65535, 24690},
  };
  for (const OutputCase& c : cases) {
    EffectHarness h(output_probe_descriptor(), 1, 2);
    HostImage out(1, 2, c.channels);
    _image_str* in[4] = {h.input(0).img, nullptr, nullptr, nullptr};
    for (int frame = 0; frame < 2; ++frame) {  // the second reuses what the first kept
      SCOPED_TRACE(testing::Message() << "channels " << c.channels << " bottom-up " << c.bottom_up << " swap "
                                      << c.swap_rows << " frame " << frame);
      // Samples and flag are set anew for both frames because the render overwrites them. Frame 1
      // must also see its rows in normal order: a kept image still holding frame 0's swapped row
      // table would turn the recorded values round.
      out.px(0, 0)[0] = 65534;
      out.px(0, 1)[0] = 3;
      out.img->flags = c.bottom_up ? IMG_BOTTOM_UP : 0;
      OutputProbe::last->swap_rows = c.swap_rows;
      ASSERT_EQ(h.node()->process_image(frame, in, out.img), 1);
      EXPECT_EQ(OutputProbe::last->seen, (std::vector<unsigned short>{c.seen0, c.seen1}));
      EXPECT_EQ(out.px(0, 0)[0], c.back0);
      EXPECT_EQ(out.px(0, 1)[0], c.back1);
      EXPECT_EQ(out.img->flags & IMG_BOTTOM_UP, 0);
    }
  }
}

TEST(FrameRoad, MissingImagesAreRefusedWithTheWarning) {
  std::vector<std::string> warnings;
  // The sink writes to the local vector through the user pointer, so it has to be removed before
  // the vector goes out of scope.
  host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                        &warnings);
  EffectHarness h(zephrons_descriptor_Sharpen(), 4, 4);
  // The first call lacks inputs but has an output, the second has input A but no output, so each
  // warning can be tied to one cause.
  _image_str* none[4] = {nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(h.node()->process_image(0, none, h.output().img), 0);
  _image_str* in[4] = {h.input(0).img, nullptr, nullptr, nullptr};
  EXPECT_EQ(h.node()->process_image(0, in, nullptr), 0);
  host_set_warning_sink(nullptr, nullptr);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "UCAPI plugin: process_image() called with no valid input images.");
  EXPECT_EQ(warnings[1], "UCAPI plugin: process_image() called with no output image.");
}

// Refuses its frame from every row, on every worker, its line said through
// a WarnOnce, and passes input A through.
struct RowRefuserInfo {
  ImageInput input[1];
  ImageOutput output;
};
struct RowRefuser : PluginQ7, RowRefuserInfo, OverlayQ7 {
  // Belongs to the effect, not to the frame, so the line stays said across frames: two frames of
  // 97 refused rows give a single line.
  WarnOnce once;
  void process_frame() override {
    run_rows_fn(output.image->height, [this](int first, int last) {
      // Runs on several workers at once, so counting the refusal and saying the line both have to
      // withstand concurrent calls.
      for (int y = first; y <= last; ++y) refuse_frame(input[0], once, "RowRefuser: no room for this row.");
    });
    // Copies the input to the output after the workers are done. It counts as one more refusal,
    // and its empty text adds no warning line.
    pass_input_through(input[0], output.image, "");
  }
};

const PluginDescriptor& row_refuser_descriptor() {
  static const PluginDescriptor d = {
      "00000000-0000-0000-0000-00000000000b", "Zephrons.RowRefuser", "RowRefuser", 1, 1, nullptr, 0,
      []() -> PluginQ7* { return new RowRefuser; },
      [](PluginQ7* e) -> void* { return static_cast<RowRefuserInfo*>(static_cast<RowRefuser*>(e)); },
      [](PluginQ7* e) -> OverlayQ7* { return static_cast<OverlayQ7*>(static_cast<RowRefuser*>(e)); },
      [](void* i, int k) -> ImageInput* { return &static_cast<RowRefuserInfo*>(i)->input[k]; },
      [](void* i) -> ImageOutput* { return &static_cast<RowRefuserInfo*>(i)->output; }, nullptr};
  return d;
}

TEST(FrameRoad, RefusalsSaidFromRowWorkersAreEachCountedAndSaidOnce) {
  for (int threads : {1, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    ThreadsGuard guard(threads);
    EffectHarness h(row_refuser_descriptor(), 5, 97);
    fill_noise(h.input(0), 7);
    WarningLines w;
    for (int frame = 0; frame < 2; ++frame) {
      // A refused frame still returns 1, since an output was written. The count keeps adding up
      // over frames: 98 after the first, 196 after the second.
      ASSERT_EQ(h.render(frame), 1);
      // 97 rows and the pass-through, each frame.
      EXPECT_EQ(h.node()->refused_frames, 98 * (frame + 1));
      EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
    }
    EXPECT_EQ(w.lines, std::vector<std::string>{"RowRefuser: no room for this row."});
  }
}

// ---------------------------------------------------------------- wrappers

struct WrapHost : FXNode {};

TEST(Wrappers, ListIsOneBasedAndColourIsFifteenBit) {
  // A bare node without an effect: the wrappers are tied to its controls by hand, so fetch and set
  // can be tried on their own.
  WrapHost node;
  ListControlQ7 list;
  list.host_control = node.Option("L", "a,b,c,d", 0);
  list.fetch();
  EXPECT_EQ(list.value, 1);
  // Position 3 in the wrapper is index 2 in the host's list.
  list.set(0, 3);
  EXPECT_EQ(static_cast<COption*>(list.host_control)->index(), 2);

  ColourControlQ7 col;
  // 0.5 x 32767 = 16383.5 is truncated to 16383; -0.2 and 2.0 lie outside 0..1 and are clamped to
  // 0 and 32767.
  double rgba[4] = {1.0, 0.5, -0.2, 2.0};
  col.host_control = node.Color("C", rgba, true);
  col.fetch();
  EXPECT_EQ(col.r, 32767);
  EXPECT_EQ(col.g, 16383);
  EXPECT_EQ(col.b, 0);
  EXPECT_EQ(col.a, 32767);
  // Going back, 65535 is clamped to 1.0. 16384 / 32767 is about 0.500015, hence the tolerance on
  // alpha.
  col.set(0, 32767, 65535, 0, 16384);
  double r, g, b, a;
  static_cast<CColor*>(col.host_control)->get_value(r, g, b, a);
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(g, 1.0);
  EXPECT_EQ(b, 0.0);
  EXPECT_NEAR(a, 0.5, 1e-4);
}

TEST(Wrappers, IntegerTruncatesTowardZeroAndFileKeepsABoundedCopy) {
  WrapHost node;
  IntegerControlQ7 i;
  // -2.7 tells truncation from rounding down: the wrapper must hold -2, where a floor would give
  // -3.
  i.host_control = node.Numeric("I", -2.7, -10, 10, 0.1, true);
  i.fetch();
  EXPECT_EQ(i.value, -2);

  FileControlQ7 f;
  f.host_control = node.Text("F", "");
  f.host_control2 = node.Action("Browse");
  f.set(0, "a.png");
  EXPECT_STREQ(static_cast<CText*>(f.host_control)->text(), "a.png");
  // Longer than the wrapper's path can hold. It is cut to 259 characters, 260 bytes with the
  // terminating zero, and the host's text gets the same cut string, so the two agree.
  std::string longpath(400, 'x');
  f.set(0, longpath.c_str());
  EXPECT_EQ(std::strlen(f.path), 259u);
  EXPECT_EQ(std::strlen(static_cast<CText*>(f.host_control)->text()), 259u);
  // Hiding the wrapper takes away the browse button alone; the text field stays visible.
  f.set_hidden(true);
  EXPECT_TRUE(f.host_control->is_visible());
  EXPECT_FALSE(f.host_control2->is_visible());
}

TEST(Wrappers, GetAtLeavesEveryWrapperWithTheValuesFromBeforeTheEvaluation) {
  EffectHarness h(zephrons_descriptor_Sharpen(), 4, 4);
  CWidget* strength = h.control("Strength");
  CWidget* radius = h.control("Radius");
  ControlValue a, b;
  a.v[0] = 10;
  b.v[0] = 30;
  strength->set_key(0, a);
  strength->set_key(10, b);
  ControlValue r0, r10;
  r0.v[0] = 2;
  r10.v[0] = 10;
  radius->set_key(0, r0);
  radius->set_key(10, r10);
  h.node()->host_set_time(5);
  // Time 5 is halfway between the keys: 10 + (30 - 10) / 2 = 20 for the strength and 2 + (10 - 2)
  // / 2 = 6 for the radius.
  h.node()->evaluate_controls(5, false);  // host at t = 5: 20 and 6
  auto* fx = static_cast<Sharpen*>(h.node()->effect);
  int rv = 0;
  fx->radius.get_at(10, &rv);
  EXPECT_EQ(rv, 10);
  // Strength was refreshed before the evaluation at 10: it holds t = 5.
  EXPECT_DOUBLE_EQ(fx->strength.value, 20);
}

// ---------------------------------------------------------------- pixels

TEST(Hsv, PrimariesGreyAndMagentaRoundTrip) {
  struct Case {
    RgbaPixel p;
    short h, s, v;
  };
  // Hue spreads a full turn over 32767, so green lies at 32767 / 3 = 10922 and blue at 21844, both
  // truncated. Full saturation and value come out as 32766, one below the largest sample, while
  // grey keeps its 20000.
  const Case cases[] = {
      {{32767, 0, 0, 0}, 0, 32766, 32766},
      {{0, 32767, 0, 0}, 10922, 32766, 32766},
      {{0, 0, 32767, 0}, 21844, 32766, 32766},
      {{20000, 20000, 20000, 0}, 0, 0, 20000},
  };
  for (const auto& c : cases) {
    short h, s, v;
    c.p.to_hsv(h, s, v);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(v, c.v);
  }
  // Magenta lies between blue and red, in the last stretch before the hue wraps round to 0.
  RgbaPixel m{32767, 0, 32767, 123};
  short h, s, v;
  m.to_hsv(h, s, v);
  // Copied so that the alpha is already there: from_hsv replaces the colour and must leave 123
  // alone.
  RgbaPixel back = m;
  back.from_hsv(h, s, v);
  // A tolerance of 16 would let 32770 pass, which is no longer a 15-bit sample, so the upper limit
  // is checked separately.
  EXPECT_LE(back.r, 32767);
  EXPECT_LE(back.b, 32767);
  EXPECT_NEAR(back.r, 32767, 16);
  EXPECT_NEAR(back.g, 0, 16);
  EXPECT_NEAR(back.b, 32767, 16);
  EXPECT_EQ(back.a, 123);
}

TEST(Image, BilinearFadesAcrossTheBorder) {
  RgbaImage img(2, 2);
  img.fill(32000, 32000, 32000, 32000);
  RgbaPixel p;
  img.sample_bilinear(1, 1, p);
  EXPECT_EQ(p.r, 32000);
  // Pixels outside the image count as 0. Half a pixel out on both axes a single corner pixel is
  // left, weighing 0.5 x 0.5: 32000 / 4 = 8000. Half a pixel out on one axis leaves half, 16000.
  img.sample_bilinear(-0.5f, -0.5f, p);
  EXPECT_EQ(p.r, 8000);
  img.sample_bilinear(1.5f, 0, p);
  EXPECT_EQ(p.r, 16000);
}

TEST(Image, FastFloor) {
  EXPECT_EQ(fast_floor(2.7), 2);
  // Truncation alone would give -2 here. The next check covers the opposite slip, taking 1 off a
  // negative number that is already whole.
  EXPECT_EQ(fast_floor(-2.3), -3);
  EXPECT_EQ(fast_floor(-1.0), -1);
  EXPECT_EQ(fast_floor(0.0), 0);
}

TEST(Image, MixAndGains) {
  RgbaImage d(1, 1), o(1, 1);
  d.fill(1000, 1000, 1000, 1000);
  o.fill(30000, 30000, 30000, 30000);
  d.mix(0, &o);
  EXPECT_EQ(d.at(0, 0).r, 1000);
  // The full weight is 32767 of 32768, so a full mix still keeps a trace of the old pixel: (30000
  // x 32767 + 1000) >> 15 is 29999, not 30000.
  d.mix(1, &o);
  EXPECT_EQ(d.at(0, 0).r, (30000 * 32767 + 1000) >> 15);
  RgbaImage g(1, 1);
  o.fill(20000, 20000, 20000, 20000);
  // Red doubles to 40000 and is clamped to 32767, green is unchanged and blue is halved.
  g.copy_with_gains(&o, 2, 1, 0.5f, 1);
  EXPECT_EQ(g.at(0, 0).r, 32767);
  EXPECT_EQ(g.at(0, 0).g, 20000);
  EXPECT_EQ(g.at(0, 0).b, 10000);
}

TEST(Image, GammaOneRoundsUpAndClamps) {
  RgbaImage s(3, 1), d(3, 1);
  s.at(0, 0) = {0, 0, 0, 0};
  s.at(1, 0) = {1000, 1000, 1000, 1000};
  s.at(2, 0) = {32767, 32767, 32767, 32767};
  d.apply_gamma(&s, 1.0f);
  EXPECT_EQ(d.at(0, 0).r, 0);
  EXPECT_EQ(d.at(1, 0).r, 1000);  // 1000.03 + 0.5, truncated
  EXPECT_EQ(d.at(2, 0).r, 32767);
}

// ---------------------------------------------------------------- random

TEST(Random, Rand15AndMinimalStandard) {
  // From state 0 the multiplier has no effect, so the new state is the increment alone, 2531011,
  // and the value is its upper bits: 2531011 >> 16 = 38.
  int state = 0;
  EXPECT_EQ(rand15(&state), 38);
  EXPECT_EQ(state, 2531011);

  MinimalStandardRandom a, b;
  // Each generator gets its own seed variable because a draw writes the running state back through
  // the pointer.
  int s1 = -1, s2 = -1;
  std::vector<float> first;
  for (int i = 0; i < 5; ++i) first.push_back(a.uniform(&s1));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.uniform(&s2), first[i]);
  // A positive seed on a fresh generator behaves as -1.
  MinimalStandardRandom c;
  int s3 = 12345;
  EXPECT_EQ(c.uniform(&s3), first[0]);
  // Reseeding with -1 repeats the sequence.
  s1 = -1;
  EXPECT_EQ(a.uniform(&s1), first[0]);
  for (float f : first) {
    EXPECT_GT(f, 0.0f);
    EXPECT_LT(f, 1.0f);
  }
}

TEST(Random, MinimalStandardFirstValueByHand) {
  // From s = 1: 40 steps fill the table (16807^k mod 2^31-1); the first
  // draw returns table[iy / 2^26].
  MinimalStandardRandom r;
  int seed = -1;
  // 64 bits are needed: 16807 times a value close to 2^31 does not fit in 32.
  long long s = 1;
  long long table[32];
  for (int j = 39; j >= 0; --j) {
    s = (16807 * s) % 2147483647LL;
    // The first 8 of the 40 steps, j = 39 down to 32, are thrown away. The rest fill the table
    // from 31 down to 0, so table[0] is the newest value.
    if (j < 32) table[j] = s;
  }
  long long iy = table[0];
  s = (16807 * s) % 2147483647LL;
  // iy is below 2^31, so dividing by 2^26 gives an index from 0 to 31. The seed handed back is the
  // state after this 41st step, not the number returned.
  iy = table[iy / (1 << 26)];
  EXPECT_EQ(r.int31(&seed), (int)iy);
  EXPECT_EQ(seed, (int)s);
}

TEST(Random, TripleLcgZeroSeedContinuesAndNegativeRestarts) {
  TripleLcgRandom r;
  int seed = -1;
  float a0 = r.uniform(&seed);
  EXPECT_EQ(seed, 1);
  float a1 = r.uniform(&seed);
  TripleLcgRandom q;
  int s2 = -1;
  // Draws and drops the first value, bringing q to where r stood before its second draw. A seed of
  // 0 must then go on from there rather than start again.
  q.uniform(&s2);
  int zero = 0;
  EXPECT_EQ(q.uniform(&zero), a1);
  int again = -1;
  EXPECT_EQ(r.uniform(&again), a0);
}

TEST(Random, GaussReturnsThePairOfOneAcceptedDraw) {
  TripleLcgRandom src;
  GaussRandom g(&src);
  int seed = -7;
  float first = g.next(&seed);
  float second = g.next(&seed);
  TripleLcgRandom ref;
  int rs = -7;
  float a, b, r;
  // Repeats the polar method by hand: points are drawn in the square from -1 to 1 until one falls
  // inside the unit circle. r = 0 is rejected too, as the logarithm and the division need r > 0.
  // The order of draws matters: a comes first, then b.
  do {
    a = 2.0f * ref.uniform(&rs) - 1.0f;
    b = 2.0f * ref.uniform(&rs) - 1.0f;
    r = a * a + b * b;
  } while (!(r > 0 && r < 1));
  // Kept in long double so that rounding to float happens once, after the multiplication; the
  // checks below ask for exact equality. One accepted point yields two values, b's first and a's
  // on the next call.
  long double f = std::sqrt(-2.0L * std::log((long double)r) / r);
  EXPECT_EQ(first, (float)(b * f));
  EXPECT_EQ(second, (float)(a * f));
}

// ---------------------------------------------------------------- unsharp / Sharpen

TEST(UnsharpMask, KernelTapsSumExactly) {
  int count, sum, shift;
  int* taps = build_gaussian_kernel_1d(3.0f, &count, &sum, &shift);
  ASSERT_NE(taps, nullptr);
  EXPECT_EQ(count, 7);
  // 65536 is 2^16, so dividing a weighted sum by the total is a shift by 16.
  EXPECT_EQ(sum, 65536);
  EXPECT_EQ(shift, 16);
  // Adds the taps up instead of relying on the reported sum. If scaling lost even one unit, flat
  // areas would drift in brightness.
  long total = 0;
  for (int i = 0; i < count; ++i) total += taps[i];
  EXPECT_EQ(total, 65536);
  EXPECT_EQ(taps[0], taps[6]);
  EXPECT_EQ(taps[1], taps[5]);
  // sigma 1: exp(-9/2) * 65536 = 727.9 -> 727 before rescaling.
  EXPECT_NEAR(taps[0], 727.0 * 65536 / (65536 + 2 * (39749 + 8869 + 727)), 1);
  // The taps come from the C allocator and belong to the caller.
  free(taps);
}

TEST(UnsharpMask, FlatImageBrightensOnlyAtTheBorder) {
  // Radius 3: a = 3, 5x5 kernel; outside counts as black, divisor stays full.
  RgbaImage src(5, 5), dst(5, 5);
  src.fill(10000, 10000, 10000, 32767);
  unsharp_mask(&dst, 3.0f, 0.5f, &src, 0);
  EXPECT_EQ(dst.at(2, 2).r, 10000);
  int size, total;
  int* w = build_gaussian_kernel_2d(3.0f, &size, &total);
  ASSERT_EQ(size, 5);
  int inside = 0;
  // Centred on the corner pixel, the 5x5 kernel has just its 3x3 quarter from the centre outwards
  // inside the image; the rest falls on black.
  for (int i = 2; i < 5; ++i)
    for (int j = 2; j < 5; ++j) inside += w[i * 5 + j];
  // Dividing by the full total makes the corner's blur too dark, so sharpening brightens it. A
  // blur of 4000, for example, would give (10000 - 4000) x 0.5 + 10000 = 13000.
  int blur = inside * 10000 / total;
  EXPECT_EQ(dst.at(0, 0).r, (int)((10000 - blur) * 0.5 + 10000 + 0.5));
  EXPECT_EQ(dst.at(0, 0).a, 32767);
  free(w);
}

TEST(Sharpen, StrengthZeroGivesTheInputBackAndIterationsRunThatManyPasses) {
  EffectHarness h(zephrons_descriptor_Sharpen(), 24, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      p[0] = (unsigned short)((x * 2731 + y * 977) % 65536);
      p[1] = (unsigned short)((x * y * 331) % 65536);
      p[2] = (unsigned short)(x < 12 ? 60000 : 3000);
      p[3] = 65535;
    }
  // At strength 0 even ten passes must leave nothing but the loss of the conversion itself: the
  // low bit replaced by a copy of the top bit.
  h.set_number("Strength", 0);
  h.set_number("Iterations", 10);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(h.output().px(x, y)[c], ((h.input(0).px(x, y)[c] >> 1) << 1) | (h.input(0).px(x, y)[c] >> 15))
            << x << "," << y;

  // Ten passes equal ten explicit unsharp masks of the converted input.
  h.set_number("Strength", 5);
  ASSERT_EQ(h.render(0), 1);
  RgbaImage* in = image_from_host(h.input(0).img, nullptr);
  RgbaImage ref(24, 16);
  // Strength 5 on the control corresponds to an amount of 0.5 here. The first pass reads the
  // converted input; the later ones get no source and go on from what ref already holds.
  unsharp_mask(&ref, 3.0f, 0.5f, in, 0);
  for (int i = 1; i < 10; ++i) unsharp_mask(&ref, 3.0f, 0.5f, nullptr, 0);
  HostImage expect(24, 16);
  image_to_host(&ref, expect.img);
  EXPECT_EQ(std::memcmp(expect.img->data, h.output().img->data, 24 * 16 * 8), 0);
  delete in;
}

TEST(Sharpen, SameOutputOnOneThreeAndFifteenThreads) {
  std::vector<unsigned short> results[3];
  int k = 0;
  for (int threads : {1, 3, 15}) {
    ThreadsGuard g(threads);
    // 23 rows divide evenly by neither pool: 3 workers take 7, 7 and 9 rows, and 15 take one each
    // but for the last, which takes 9. Rows beside these seams would show a dependence on the
    // split.
    EffectHarness h(zephrons_descriptor_Sharpen(), 37, 23);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x)
        for (int c = 0; c < 4; ++c) h.input(0).px(x, y)[c] = (unsigned short)((x * 7919 + y * 104729 + c * 31) % 65536);
    h.set_number("Radius", 5);
    ASSERT_EQ(h.render(0), 1);
    // Copied out because the harness and its output end with this turn of the loop.
    results[k++].assign(h.output().img->data, h.output().img->data + 37 * 23 * 4);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST(Node, LayoutPlacesEveryVisibleWidgetAtItsCell) {
  struct Recorder : Panel {
    std::vector<std::tuple<std::string, int, int>> placed;
    void place(CWidget* w, int row, int col, int, int) override { placed.emplace_back(w->name(), row, col); }
  } panel;
  EffectHarness h(zephrons_descriptor_Sharpen(), 4, 4);
  // Hidden from the layout, the control is not placed, yet it still counts among the node's
  // controls: three placed, four in all.
  h.control("Iterations")->hidden_from_layout = true;
  EXPECT_TRUE(h.node()->layout_controls(&panel));
  ASSERT_EQ(panel.placed.size(), 3u);
  EXPECT_EQ(panel.placed[0], std::make_tuple(std::string("Radius"), 0, 0));
  EXPECT_EQ(panel.placed[1], std::make_tuple(std::string("Strength"), 1, 0));
  EXPECT_EQ(panel.placed[2], std::make_tuple(std::string("Sharpen"), 0, 4));
  EXPECT_EQ(h.node()->num_controls(), 4);
}

TEST(Node, InfoAndSavedNodeRestore) {
  EffectHarness h(zephrons_descriptor_Sharpen(), 4, 4);
  EXPECT_STREQ(h.node()->node_id, "0ad2db41-416d-44a5-afc1-1029625b4fab");
  EXPECT_STREQ(h.node()->get_name(), "Zephrons.Sharpen");
  int mn, mx;
  h.node()->get_num_inputs(mn, mx);
  EXPECT_EQ(mn, 1);
  EXPECT_EQ(mx, 1);
  h.set_number("Radius", 7);
  RegV saved;
  h.node()->reg_save(saved);
  FXNode* copy = create_node(zephrons_descriptor_Sharpen());
  ASSERT_TRUE(copy->reg_load(saved));
  // Loading restores the host's controls; the effect reads its wrappers, which get the new values
  // from this fetch.
  static_cast<NodeQ7*>(copy)->fetch_all();
  EXPECT_EQ(static_cast<Sharpen*>(static_cast<NodeQ7*>(copy)->effect)->radius.value, 7);
  // create_node hands ownership to the caller.
  delete copy;
}

}  // namespace

namespace {

// An effect whose prepare_frame reads its control at time 0, as enable
// rules do with get_at.
struct ProbeInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 level;
  CheckboxControlQ7 use;
};
struct Probe : PluginQ7, ProbeInfo, OverlayQ7 {
  // -1 lies outside the control's range of 0 to 100, so a callback that did not run cannot be
  // mistaken for a value read.
  double seen_in_prepare = -1, seen_in_process = -1;
  void prepare_frame() override {
    int u = 0;
    use.get_at(0, &u);
    level.get_at(0, &seen_in_prepare);
  }
  void process_frame() override { seen_in_process = level.value; }
};
std::vector<ControlSpec> probe_controls() {
  return {numeric<&ProbeInfo::level>("Level", 0, 0, 100, 1, 0, 0), checkbox<&ProbeInfo::use>("Use", false, 0, 1)};
}
ZEPHRONS_EFFECT(Probe, ProbeInfo, "00000000-0000-0000-0000-000000000003", 1, probe_controls, nullptr)

TEST(FrameRoad, GetAtInPrepareFrameDoesNotLeakIntoTheRender) {
  EffectHarness h(zephrons_descriptor_Probe(), 2, 2);
  ControlValue k0, k10;
  k0.v[0] = 0;
  k10.v[0] = 100;
  h.control("Level")->set_key(0, k0);
  h.control("Level")->set_key(10, k10);
  // Frame 5 lies halfway between the keys 0 and 100. prepare_frame looks at time 0 and sees 0, but
  // process_frame must still find 50 in the wrapper.
  ASSERT_EQ(h.render(5), 1);
  auto* fx = static_cast<Probe*>(h.node()->effect);
  EXPECT_DOUBLE_EQ(fx->seen_in_prepare, 0);
  EXPECT_DOUBLE_EQ(fx->seen_in_process, 50);
  // The host controls are left at the frame time too.
  EXPECT_DOUBLE_EQ(static_cast<CNumeric*>(h.control("Level"))->value(), 50);
}

TEST(Node, EffectThatCannotBeMadeGivesNoNode) {
  // A copy, so that replacing the factory leaves Probe's own descriptor as it was for the other
  // tests.
  PluginDescriptor d = zephrons_descriptor_Probe();
  d.create_effect = []() -> PluginQ7* { return nullptr; };
  EXPECT_EQ(create_node(d), nullptr);
}

TEST(Node, ReasonTwoInvalidatesAndOptionListsAreNotForwarded) {
  EffectHarness h(zephrons_descriptor_Sharpen(), 2, 2);
  int before = h.node()->invalidations;
  h.node()->notify_control_changed(h.control("Radius"), 2, 0);
  EXPECT_EQ(h.node()->invalidations, before + 1);
  before = h.node()->invalidations;
  int forwarded = h.node()->forwarded_changes;
  // Reason 1 on a numeric control goes the other way from reason 2: nothing is invalidated, and
  // the change is forwarded.
  h.node()->notify_control_changed(h.control("Radius"), 1, 0);
  EXPECT_EQ(h.node()->invalidations, before);
  EXPECT_EQ(h.node()->forwarded_changes, forwarded + 1);

  struct ListInfo {
    ImageInput input[1];
    ImageOutput output;
    ListControlQ7 mode;
  };
  struct ListFx : PluginQ7, ListInfo, OverlayQ7 {};
  // Static, and made before the descriptor, which keeps a bare pointer to these rows. The default
  // index 1 shows up in the wrapper as 2.
  static const std::vector<ControlSpec> rows = {option<&ListInfo::mode>("Mode: %s", "A,B,C", 1, 0, 0)};
  static const PluginDescriptor d = {
      "00000000-0000-0000-0000-000000000004", "Zephrons.ListFx", "ListFx", 1, 1, rows.data(), 1,
      []() -> PluginQ7* { return new ListFx; },
      [](PluginQ7* e) -> void* { return static_cast<ListInfo*>(static_cast<ListFx*>(e)); },
      [](PluginQ7* e) -> OverlayQ7* { return static_cast<OverlayQ7*>(static_cast<ListFx*>(e)); },
      [](void* i, int k) -> ImageInput* { return &static_cast<ListInfo*>(i)->input[k]; },
      [](void* i) -> ImageOutput* { return &static_cast<ListInfo*>(i)->output; }, nullptr};
  EffectHarness l(d, 2, 2);
  auto* fx = static_cast<ListFx*>(l.node()->effect);
  EXPECT_EQ(fx->mode.value, 2);
  int updates = l.node()->overlay_updates;
  // Choosing index 2 must reach the wrapper as 3 without a separate fetch and cause one overlay
  // update, with no change forwarded.
  l.set_option("Mode: %s", 2);
  EXPECT_EQ(fx->mode.value, 3);
  EXPECT_EQ(l.node()->forwarded_changes, 0);
  EXPECT_EQ(l.node()->overlay_updates, updates + 1);
}

TEST(Node, WrapperWritesEchoOnceAndSuppressOnceSwallowsTheEcho) {
  EffectHarness h(zephrons_descriptor_Probe(), 2, 2);
  auto* fx = static_cast<Probe*>(h.node()->effect);
  int updates = h.node()->overlay_updates;
  fx->level.set(0, 42);  // echoed: the handler fetches and asks for a redraw
  EXPECT_EQ(h.node()->overlay_updates, updates + 1);
  EXPECT_DOUBLE_EQ(fx->level.value, 42);
  // Works for one write: a later set is echoed again unless the flag is raised anew.
  fx->level.suppress_once = true;
  fx->level.set(0, 43);  // echo swallowed: no redraw, flag cleared
  EXPECT_EQ(h.node()->overlay_updates, updates + 1);
  EXPECT_FALSE(fx->level.suppress_once);
}

}  // namespace
