// Tiny frames, every plug-in: a fresh node renders its first frame from
// photographs (input A chelsea.png, B coffee.png, C and D astronaut.png) at
// sizes one or two pixels across, a few pixels, 16 by 9 and 16384 long: at
// its defaults and, for the transitions, with the progress ("Turn",
// "Slide") half way, where the clips' pieces are in motion. A frame whose
// colour is all zero fails, with or without a warning: a frame an effect
// cannot render passes input A through with one line. The cases where black
// is what the effect's own arithmetic gives on such a frame are kept in a
// table, each with its reason; a kept case that is no longer black fails
// too, so the table stays true.
//
// Each photograph is brought to each size once, by the frame road's own
// rescale (the samples the road gives a frame of another size), and handed
// over at the output's size.
//
// One process takes a share of the plug-ins: tiny_frames K N renders those
// whose place in the sorted list is K modulo N, the PostScript effects left
// out; tiny_frames service renders those with a PsRasterService of its own
// (without one each frame waits a minute for it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/plugin.h"
#include "fxnode.h"
#include "image_io.h"
#include "plugin_sweep.h"
#include "psraster_service.h"

namespace {

const int kSizes[][2] = {{1, 1},  {1, 2},  {2, 1},  {3, 3},  {4, 4},     {1, 64},   {64, 1},
                         {2, 64}, {64, 2}, {16, 9}, {9, 16}, {16384, 1}, {1, 16384}};

// How a plug-in renders: at its defaults, or with its progress half way.
enum Setting { kDefaults, kHalfWay };
const char* const kSettingNames[] = {"at its defaults", "half way"};

// A plug-in file, a setting and the sizes ("WxH" separated by spaces, or
// "*" for every size).
struct Case {
  const char* plugin;
  Setting setting;
  const char* sizes;
  const char* why;
};

// Black by the effect's own arithmetic.
const Case kKept[] = {
    {"FlareQ7.so", kDefaults, "*",
     "the default light map keeps the pixels of input A inside the region whose mean is at least 90% of full "
     "scale and makes every other pixel black: the photograph has none that bright there"},
    {"MandelbrotQ7.so", kDefaults, "1x1 1x2 2x1 1x64 64x1 16384x1 1x16384",
     "pixel (c, r) stands for re = -2 + 4c / W, im = -2 + 4r / H: a frame one pixel wide (high) holds only "
     "re = -2 (im = -2), where every point has |z| >= 2 and takes colour entry 0, black"},
    {"ProjectionQ7.so", kDefaults, "16384x1",
     "the weave moves the print by whole pixels in units of 1% of the width (164 pixels here): frame 0's "
     "vertical move takes the only row out of the gate, which leaves (0, 0, 0, 0)"},
    {"VignetteQ7.so", kDefaults, "1x1 1x2 1x64 1x16384",
     "the colour is 0 beyond 0.375 x the width from the centre: on a frame one pixel wide the only column "
     "lies 0.5 pixel from the centre (at 0.5 x the width), past 0.375 pixel"},
    {"RainDropsQ7.so", kDefaults, "1x1 16384x1 1x16384",
     "with Distort off the output is the grey drop map, black where no drop lies: drops are born within half "
     "the diagonal of the centre rounded to a whole pixel, (1, 1) on a 1x1 frame, so none lands on pixel "
     "(0, 0); frame 0's few drops on the 16384-long frames are born up to 8192 pixels off the only row "
     "(column), beyond a drop's reach of it"},
    {"FanFoldSWQ7.so", kDefaults, "1x1 1x2 2x1 1x64 64x1 16384x1 1x16384",
     "the fan's texture makes the image's first column and last row a transparent border: a frame one pixel "
     "wide or high is all border, so the open fan shows the black background"},
    {"FanFoldSWQ7.so", kHalfWay, "1x1 1x2 2x1 1x64 64x1 2x64 16384x1 1x16384",
     "all border as at Turn 1; on a frame 2 pixels wide the half-closed fan lays its last strip over column "
     "1, and that strip carries the image's far left end: the border column"},
    {"ConcertinaSWQ7.so", kHalfWay, "64x1",
     "the folds are drawn but unlit: 64 times wider than high, the folds (a tenth of the width, 6.4 frame "
     "heights) stand 3.2 frame heights deep, past the light at LightZ 1 above the frame, and the faces the "
     "camera sees turn from it; the surface's ambient colour is 0 (LightZ 30 or an ambient colour shows them)"},
    {"MeltSlideSWQ7.so", kHalfWay, "1x1 2x1",
     "the melt noise starts at frequency 1 and stops below width x Detail x 0.005 (0.25 and 0.5 here), so no "
     "octave runs: the edge is flat at half the height, through the centre of the only row, which the GL's "
     "fill rule gives to the background"},
    {"ShatterTurnSWQ7.so", kHalfWay, "1x1 2x1 3x3 1x64 64x1 2x64 64x2 16384x1 1x16384",
     "half way the shards have flown half their travel, which scales with the frame's half diagonal: these "
     "frames' pixel centres lie in the gaps, as the same places do at 40 or 100 times the size, and on frames "
     "32 or more times longer than across every shard has left the view"},
    {"StripSlideSWQ7.so", kHalfWay, "1x1 2x1 64x1 16384x1",
     "the samples' sub-pixel offsets lie between 0 and 1 pixel, so each reads the scene up to a pixel below "
     "and left of the pixel's centre (the first row and column of every frame are part background for it): "
     "the only row of these frames is read below the strips, which have slid up by half the frame (with one "
     "sample they show)"},
    {"EdgesQ7.so", kDefaults, "1x1 1x2 2x1 3x3 4x4 1x64 2x64 1x16384",
     "Edge Width 3 gives c = 3 and the columns within c of either side stay cleared: a frame narrower than "
     "2c + 1 pixels comes out cleared whole (the alpha is the input's)"},
    {"FacetQ7.so", kDefaults, "1x1 1x2 2x1 1x64 64x1 1x16384",
     "below 360 wide with radius 1 the window is the one pixel up and to the left, so the first row and the "
     "first column have none and come out 0: a frame one pixel high or wide is all first row or column"},
    {"ScanQ7.so", kDefaults, "1x1 1x2 2x1 3x3 4x4 1x64 64x1 2x64 64x2 16x9 9x16 16384x1",
     "the band is trunc(Scan Width x H / 576) rows, 0 on frames under 288 rows at width 2: then every colour "
     "sample is 0"},
    {"TraceQ7.so", kDefaults, "1x1 1x2 2x1",
     "no contour at level 50 crosses these pixels of the photograph (a 1x1 frame is flat, and a flat picture "
     "has no lines); other levels draw lines there"},
    {"VEdgeQ7.so", kDefaults, "1x1",
     "a single pixel is a flat picture: its edge value is 0, and the Edges style gives black"},
    {"VRollQ7.so", kDefaults, "64x1",
     "frame 0's roll (shift 9, gap 4 on a one-row frame) puts the only row in the blanking band, source row 1, "
     "past the frame: black; frames 6 to 8 show the picture"},
    {"WhiteDotQ7.so", kDefaults, "1x1 1x2 2x1 3x3 1x64 1x16384",
     "the dot's radius is White Dot / 2 x W (0.2 W at 0.4) about (W/2, H/2), and no pixel centre lies inside "
     "it: at 3x3 the radius is 0.6 and the nearest centre 0.707 away; one pixel wide it stays under 0.5"},
    {"TypoQ7.so", kDefaults, "4x4",
     "the defaults draw white characters on black, trunc((trunc(Line Spacing) + 1) x 6 x W x H / (Line "
     "Spacing x Base Size)^2) of them: 2 x 6 x 16 / 900 is none on a 4x4 frame"},
};

// Left out at the two 16384-long sizes, where their work grows with the
// length far past that of a 1920 x 1080 frame (seconds a frame, minutes
// under the sanitizers); they render there, checked by hand.
const char* const kLongLeftOut[] = {"BeamsQ7.so", "PatchTexQ7.so", "SimpleRaysQ7.so", "SpiralTurnSWQ7.so"};

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

bool lists_size(const Case& c, const std::string& size) {
  if (std::strcmp(c.sizes, "*") == 0) return true;
  return (std::string(" ") + c.sizes + " ").find(" " + size + " ") != std::string::npos;
}

template <size_t N>
const Case* listed(const Case (&table)[N], const std::string& plugin, Setting setting, const std::string& size) {
  for (const Case& c : table)
    if (plugin == c.plugin && c.setting == setting && lists_size(c, size)) return &c;
  return nullptr;
}

bool long_left_out(const std::string& plugin, int w, int h) {
  if (std::max(w, h) < 16384) return false;
  for (const char* p : kLongLeftOut)
    if (plugin == p) return true;
  return false;
}

// The photographs of the four inputs, and each brought to every size.
struct Pictures {
  std::unique_ptr<ImageClip> clips[4];
  std::vector<std::unique_ptr<_image_str, void (*)(_image_str*)>> at_size[4];
  bool open() {
    const char* names[4] = {"chelsea.png", "coffee.png", "astronaut.png", "astronaut.png"};
    for (int i = 0; i < 4; ++i) {
      std::string err;
      clips[i] = ImageClip::open(std::string(ZEPHRONS_SOURCE_DIR) + "/tests/data/" + names[i], &err);
      if (!clips[i]) {
        std::fprintf(stderr, "FAIL: %s\n", err.c_str());
        return false;
      }
      for (const auto& s : kSizes) {
        at_size[i].emplace_back(img_create(s[0], s[1], 4, 2, 1), img_delete);
        if (!at_size[i].back() || !clips[i]->read_frame_rescaled(0, at_size[i].back().get(), pass_host_through)) {
          std::fprintf(stderr, "FAIL: %s at %s: no picture\n", names[i], size_text(s[0], s[1]).c_str());
          return false;
        }
      }
    }
    return true;
  }
};

// The numeric control named "Turn" or "Slide", or null.
CWidget* progress_control(FXNode* node) {
  for (int i = 0; i < node->num_controls(); ++i) {
    CWidget* w = node->control(i);
    if (w->kind() == CK_NUMERIC && (w->name() == "Turn" || w->name() == "Slide")) return w;
  }
  return nullptr;
}

struct Totals {
  int frames = 0, black = 0, failures = 0;
  std::set<std::string> black_seen;  // "plugin setting size"
};

std::string key(const std::string& plugin, Setting setting, const std::string& size) {
  return plugin + " " + kSettingNames[setting] + " " + size;
}

std::vector<std::string> g_warnings;
SweepShare g_share;

// Renders the plug-in's first frame at size k with the setting; false (with
// a line) when it fails the check. `has_setting` is false for a plug-in
// without a progress control asked for kHalfWay: nothing is rendered.
bool tiny_frame(const std::string& file, CreateFn create, Pictures& pictures, size_t k, Setting setting,
                bool* has_setting, Watchdog& dog, Totals& totals) {
  const int w = kSizes[k][0], h = kSizes[k][1];
  const std::string size = size_text(w, h), what = file + " " + kSettingNames[setting] + " at " + size;
  dog.start(what);
  std::unique_ptr<FXNode> node(create());
  if (!node) {
    std::fprintf(stderr, "FAIL: %s: no node\n", what.c_str());
    dog.stop();
    return false;
  }
  if (setting == kHalfWay) {
    CWidget* progress = progress_control(node.get());
    *has_setting = progress != nullptr;
    if (!progress) {
      dog.stop();
      return true;
    }
    ControlValue v = progress->static_value();
    v.v[0] = 0.5;
    progress->set_static(v);
    node->notify_control_changed(progress, 1, 0);
  }
  int lo = 1, inputs = 1;
  node->get_num_inputs(lo, inputs);
  inputs = std::max(1, std::min(inputs, 4));
  _image_str* in[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int i = 0; i < inputs; ++i) {
    node->host_set_input(i, pictures.clips[i].get());
    in[i] = pictures.at_size[i][k].get();
  }
  node->host_set_output(w, h, 4, 1.0);
  node->host_set_time(0);
  std::unique_ptr<_image_str, void (*)(_image_str*)> out(img_create(w, h, 4, 2, 1), img_delete);
  std::memset(out->data, 0, (size_t)w * h * 4 * sizeof(unsigned short));
  g_warnings.clear();
  const int ok = node->process_image(0, in, out.get());
  dog.stop();
  ++totals.frames;
  if (!ok) {
    std::fprintf(stderr, "FAIL: %s: the frame was refused\n", what.c_str());
    return false;
  }
  bool black = true;
  for (size_t p = 0; p < (size_t)w * h && black; ++p)
    black = out->data[p * 4] == 0 && out->data[p * 4 + 1] == 0 && out->data[p * 4 + 2] == 0;
  if (!black) return true;
  ++totals.black;
  totals.black_seen.insert(key(file, setting, size));
  if (listed(kKept, file, setting, size)) return true;
  std::fprintf(stderr, "FAIL: %s: the frame is black, %s\n", what.c_str(),
               g_warnings.empty() ? "without a warning" : ("with \"" + g_warnings.front() + "\"").c_str());
  return false;
}

}  // namespace

TEST(TinyFrames, EveryPlugInRendersOrPassesItsInputThrough) {
  smp_set_threads(2);
  host_set_warning_sink([](const char* t, void*) { g_warnings.push_back(t); }, nullptr);
  Pictures pictures;
  ASSERT_TRUE(pictures.open());
  const std::vector<std::string> files = plugin_files(ZEPHRONS_PLUGIN_DIR);
  ASSERT_FALSE(files.empty()) << "no plug-ins in " << ZEPHRONS_PLUGIN_DIR;
  // Under the sanitizers the slowest plug-in takes a few seconds a frame.
  Watchdog dog(60);
  std::unique_ptr<PsRasterServiceHome> service;
  if (g_share.service) {
    service.reset(new PsRasterServiceHome);
    ASSERT_TRUE(service->start()) << "PsRasterService did not start\n" << service->console();
  }
  Totals totals;
  std::set<std::string> swept;
  for (size_t n = 0; n < files.size(); ++n) {
    const std::string& file = files[n];
    if (!g_share.takes(n, file)) continue;
    swept.insert(file);
    CreateFn create = nullptr;
    LoadFn load = nullptr;
    if (!open_plugin(std::string(ZEPHRONS_PLUGIN_DIR) + "/" + file, &create, &load)) {
      ++totals.failures;
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (Setting setting : {kDefaults, kHalfWay}) {
      bool has_setting = true;
      for (size_t k = 0; k < sizeof kSizes / sizeof kSizes[0] && has_setting; ++k) {
        if (long_left_out(file, kSizes[k][0], kSizes[k][1])) continue;
        if (!tiny_frame(file, create, pictures, k, setting, &has_setting, dog, totals)) ++totals.failures;
      }
    }
    std::printf("%-28s %6.2f s\n", file.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::fflush(stdout);
  }
  // A kept case that is no longer black is out of date.
  for (const Case& c : kKept) {
    if (!swept.count(c.plugin)) continue;
    for (const auto& s : kSizes) {
      const std::string size = size_text(s[0], s[1]);
      if (lists_size(c, size) && !totals.black_seen.count(key(c.plugin, c.setting, size))) {
        std::fprintf(stderr, "FAIL: %s %s at %s is kept as black but is not\n", c.plugin, kSettingNames[c.setting],
                     size.c_str());
        ++totals.failures;
      }
    }
  }
  host_set_warning_sink(nullptr, nullptr);
  if (service) {
    EXPECT_EQ(service->stop(), 0);
  }
  std::printf("%d frames, %d black, %d failures\n", totals.frames, totals.black, totals.failures);
  EXPECT_EQ(totals.failures, 0);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!g_share.parse(argc, argv)) {
    std::fprintf(stderr, "usage: tiny_frames [SHARD SHARDS] | tiny_frames service\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
