// The command-line host, run as a program: listing, control tables,
// rendering through the test plug-in, bad input, orientation, overlays and
// the exports of the built plug-ins.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/plugin.h"
#include "fxnode.h"
#include "image_io.h"
#include "fxhost_run.h"

namespace {

const std::string kBuild = ZEPHRONS_BUILD_DIR;

using fxhost_run::quote;

using fxhost_run::read_all;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

using fxhost_run::count_lines;
using fxhost_run::Result;
using TempDir = fxhost_run::Scratch;

// Runs fxhost in dir with the test plug-ins (and the built ones) on the path.
Result fxhost(const TempDir& dir, const std::vector<std::string>& args, const std::string& env = "") {
  fxhost_run::Options o;
  o.env = env;
  return fxhost_run::run(dir, args, o);
}

using Image = std::unique_ptr<_image_str, void (*)(_image_str*)>;

Image flat(int w, int h, unsigned short r, unsigned short g, unsigned short b) {
  Image img(img_create(w, h, 4, 2, 1), img_delete);
  for (int i = 0; i < w * h; ++i) {
    img->data[i * 4 + 0] = r;
    img->data[i * 4 + 1] = g;
    img->data[i * 4 + 2] = b;
    img->data[i * 4 + 3] = 65535;
  }
  return img;
}

void write(const std::string& path, const Image& img) {
  std::string err;
  ASSERT_TRUE(image_write(path, img.get(), &err)) << err;
}

Image load(const std::string& path) {
  std::string err;
  Image img(image_read(path, &err), img_delete);
  EXPECT_TRUE(img) << err;
  return img;
}

// Sample of a host image at viewer pixel (x, y): y counts from the top.
const unsigned short* at(const Image& img, int x, int y) {
  return img->data + ((size_t)(img->height - 1 - y) * img->width + x) * img->channels;
}

// Viewer rows whose every pixel is the test plug-in's green marker.
std::vector<int> marker_rows(const Image& img) {
  std::vector<int> rows;
  for (int y = 0; y < img->height; ++y) {
    bool all = true;
    for (int x = 0; x < img->width && all; ++x) {
      const unsigned short* p = at(img, x, y);
      all = p[0] == 0 && p[1] == 65535 && p[2] == 0;
    }
    if (all) rows.push_back(y);
  }
  return rows;
}

// ---------------------------------------------------------------- list

TEST(Cli, ListShowsTypeGuidInputsAndVersion) {
  TempDir dir;
  Result r = fxhost(dir, {"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line, found;
  while (std::getline(lines, line))
    if (line.rfind("Zephrons.TestGain ", 0) == 0) found = line;
  ASSERT_FALSE(found.empty()) << r.out;
  EXPECT_NE(found.find("0f4c6a52-3b1d-4e8a-9c27-5d1e7b2a4f90"), std::string::npos) << found;
  EXPECT_NE(found.find(" 1-2 "), std::string::npos) << found;
  EXPECT_NE(found.find("Version 5.0"), std::string::npos) << found;
}

TEST(Cli, ControlsShowTheTable) {
  TempDir dir;
  Result r = fxhost(dir, {"controls", "Zephrons.TestGain"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> rows;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string idx;
    f >> idx;
    rows[idx] = line;
  }
  const struct {
    const char* index;
    std::vector<std::string> parts;
  } expect[] = {
      {"1", {"Gain", "numeric", "0..4", " 1 ", "0.01", "row 0 col 0"}},
      {"2", {"Source", "option", "1 (Input A)", "row 1 col 0", "Input A|Input B|Previous A"}},
      {"3", {"Tint", "colour", "1,1,1,1", "row 2 col 0"}},
      {"6", {"Reset", "button", "row 1 col 1"}},
      {"8", {"A test plug-", "label", "unplaced"}},  // name cut at 12 characters
      {"9", {"Spare", "row 3 col 1", "greyed"}},
      {"10", {"Secret", "row 4 col 1", "hidden"}},
  };
  for (const auto& e : expect)
    for (const std::string& p : e.parts) EXPECT_NE(rows[e.index].find(p), std::string::npos) << rows[e.index] << " / " << p;
}

// ---------------------------------------------------------------- render

TEST(Cli, RendersTheTestPictureAtTheSizeAsked) {
  TempDir dir;
  Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-o", "out.png", "--size", "64x36"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Image img = load(dir / "out.png");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 64);
  EXPECT_EQ(img->height, 36);
  const unsigned short* top_left = at(img, 1, 0);  // white bar
  EXPECT_EQ(top_left[0], 65535);
  EXPECT_EQ(top_left[2], 65535);
}

TEST(Cli, ControlValuesReachThePlugin) {
  TempDir dir;
  write(dir / "a.png", flat(32, 20, 40000, 20000, 8000));
  write(dir / "b.png", flat(32, 20, 1000, 2000, 3000));
  const struct {
    std::vector<std::string> args;
    unsigned short r, g, b;
  } cases[] = {
      {{"--set", "Gain=0.5"}, 20000, 10000, 4000},
      {{"--set", "gain=2", "--set", "Tint=0.5,1,0.25,1"}, 40000, 40000, 4000},
      {{"--set", "Gain=4"}, 65535, 65535, 32000},  // clamped to full scale
      {{"-i", "b.png", "--set", "Source=Input B"}, 1000, 2000, 3000},
      {{"-i", "b.png", "--set", "Source=2"}, 1000, 2000, 3000},
      {{"--key", "Gain@0=0", "--key", "Gain@10=1", "--frames", "5"}, 20000, 10000, 4000},
      {{"--set", "Gain=3", "--press", "Reset"}, 40000, 20000, 8000},  // the button restores 1
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", "Zephrons.TestGain", "-i", "a.png", "-o", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = fxhost(dir, args);
    SCOPED_TRACE(c.args[1]);
    ASSERT_EQ(r.status, 0) << r.err;
    Image img = load(dir / "out.png");
    ASSERT_TRUE(img);
    const unsigned short* p = at(img, 5, 15);  // away from the marker row
    EXPECT_EQ(p[0], c.r);
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.b);
  }
}

TEST(Cli, ChangesAreReportedAsThePanelWould) {
  TempDir dir;
  Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-o", "out.png", "--size", "16x8", "--frames", "7", "--set",
                       "Gain=2", "--press", "Reset", "--set", "Note=a b"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string want =
      "TestGain: notify Gain reason 1 time 7\n"
      "TestGain: notify Reset reason 1 time 7\n"
      "TestGain: notify Gain reason 1 time 7\n"  // the plug-in's own write, echoed
      "TestGain: notify Note reason 1 time 7\n"
      "TestGain: frame 7 length 1 gain 1 ";
  EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
  EXPECT_NE(r.out.find("note 'a b'"), std::string::npos) << r.out;
}

TEST(Cli, FramesRenderInOrderIntoSequences) {
  TempDir dir;
  Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-o", "o.%04d.png", "--size", "16x8", "--frames", "3-7x2,1",
                       "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> times;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("frame ", 0) == 0) times.push_back(line.substr(0, line.find(',')));
  EXPECT_EQ(times, (std::vector<std::string>{"frame 3: time 3", "frame 5: time 5", "frame 7: time 7",
                                             "frame 1: time 1"}));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"o.0001.png", "o.0003.png", "o.0005.png", "o.0007.png"}));

  // A plain output name receives the last frame only.
  TempDir one;
  r = fxhost(one, {"render", "Zephrons.TestGain", "-o", "o.png", "--size", "16x8", "--frames", "1-3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(one.files(), (std::vector<std::string>{"o.png"}));
}

TEST(Cli, SequenceInputsAreReadPerFrameClamped) {
  TempDir dir;
  for (int f = 1; f <= 3; ++f) write(dir / ("in." + std::to_string(f) + ".png"), flat(8, 6, f * 10000, 0, 0));
  for (const std::string pattern : {"in.@.png", "in.%d.png", "in.#.png"}) {
    SCOPED_TRACE(pattern);
    Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-i", pattern, "-o", "o.###.png", "--frames", "0-4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("length 3 "), std::string::npos) << r.out;
    const int want[] = {10000, 10000, 20000, 30000, 30000};
    for (int f = 0; f <= 4; ++f) {
      Image img = load(dir / ("o.00" + std::to_string(f) + ".png"));
      ASSERT_TRUE(img);
      EXPECT_EQ(at(img, 2, 3)[0], want[f]) << "frame " << f;
    }
  }
  // Another frame of the same input, read by the plug-in itself.
  Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-i", "in.@.png", "-o", "p.png", "--frames", "3", "--set",
                       "Source=Previous A"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(at(load(dir / "p.png"), 2, 3)[0], 20000);
}

// 16-bit sample of a 15-bit one, as the frame road writes it back.
unsigned short widened(int v) { return (unsigned short)((v << 1) | (v >> 14)); }

// Input B of another size than the output reaches the plug-in rescaled by
// the cubic filter of the frame road (LogiOps "BoverA" shows it as it
// arrives). At 8x5 under a 15x9 output every other output pixel lies on a B
// pixel and the others half way between two, weighed 0.5625 each with
// -0.0625 for the next one out on either side (the edge pixel repeating):
// linear ramps stay linear inside and bend at the edges.
TEST(Cli, AnInputOfAnotherSizeArrivesRescaledByTheCubicFilter) {
  TempDir dir;
  write(dir / "a.png", flat(15, 9, 30000, 30000, 30000));
  Image b = flat(8, 5, 0, 0, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      unsigned short* p = b->data + ((size_t)y * 8 + x) * 4;
      p[0] = (unsigned short)(2 * 1600 * x);  // 15-bit 1600 a column
      p[1] = (unsigned short)(2 * 4000 * y);  // 15-bit 4000 a row
    }
  write(dir / "b.png", b);
  Result r = fxhost(dir, {"render", "Zephrons.LogiOps", "-i", "a.png", "-i", "b.png", "-o", "o.png", "--set",
                       "CompMode=BoverA"});
  ASSERT_EQ(r.status, 0) << r.err;
  Image o = load(dir / "o.png");
  ASSERT_EQ(o->width, 15);
  ASSERT_EQ(o->height, 9);
  // 0.5625 x (0 + 1600) - 0.0625 x (0 + 3200) = 700 at the first edge,
  // 0.5625 x (9600 + 11200) - 0.0625 x (8000 + 11200) = 10500 at the last.
  const int red[15] = {0, 700, 1600, 2400, 3200, 4000, 4800, 5600, 6400, 7200, 8000, 8800, 9600, 10500, 11200};
  const int green[9] = {0, 1750, 4000, 6000, 8000, 10000, 12000, 14250, 16000};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 15; ++x) {
      const unsigned short* p = o->data + ((size_t)y * 15 + x) * 4;
      ASSERT_EQ(p[0], widened(red[x])) << x << "," << y;
      ASSERT_EQ(p[1], widened(green[y])) << x << "," << y;
      ASSERT_EQ(p[2], 0) << x << "," << y;
    }
}

// A picture with every pixel of its own.
Image noise(int w, int h, unsigned seed) {
  Image img = flat(w, h, 0, 0, 0);
  for (int i = 0; i < w * h * 4; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i % 4 != 3) img->data[i] = (unsigned short)(seed >> 16);
  }
  return img;
}

bool same_pixels(const Image& a, const Image& b) {
  return a && b && a->width == b->width && a->height == b->height &&
         std::equal(a->data, a->data + (size_t)a->width * a->height * 4, b->data);
}

// Frames that a plug-in fetches at another time (Swipe's "Slip End Cli")
// come at the output's size through the same conversion as a frame of the
// same input on the frame road, not through the host's own resize; so do
// the frames of a sequence that changes size on the way. Swipe at Move 100
// shows its input B as it arrives.
TEST(Cli, FramesFetchedAtOtherTimesAreRescaledAsTheFrameRoadRescales) {
  const struct {
    const char* what;
    int w0, h0, w1, h1;  // frames 0 and 1 of input B
  } cases[] = {
      {"smaller", 9, 7, 9, 7},
      {"larger", 31, 17, 31, 17},
      {"changing size mid-run", 31, 17, 9, 7},
  };
  const int W = 20, H = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write(dir / "a.png", flat(W, H, 30000, 20000, 10000));
    Image frames[2] = {noise(c.w0, c.h0, 1), noise(c.w1, c.h1, 2)};
    Image reference = flat(W, H, 0, 0, 0);
    for (int f = 0; f < 2; ++f) {
      write(dir / ("b.000" + std::to_string(f) + ".png"), frames[f]);
      // The frame as the frame road converts it, at the output's size.
      std::unique_ptr<RgbaImage> converted(image_from_host(frames[f].get(), reference.get()));
      ASSERT_TRUE(converted);
      Image pre = flat(W, H, 0, 0, 0);
      ASSERT_EQ(image_to_host(converted.get(), pre.get()), 1);
      write(dir / ("pre" + std::to_string(f) + ".png"), pre);
    }
    // What the host's own resize makes of frame 1 is another picture.
    Image host_resized = flat(W, H, 0, 0, 0);
    image_resize(frames[1].get(), host_resized.get());
    EXPECT_FALSE(same_pixels(host_resized, load(dir / "pre1.png")));

    const std::vector<std::string> swipe = {"render", "Zephrons.Swipe", "-i", "a.png", "--set", "Move=100"};
    auto render = [&](const std::vector<std::string>& more) {
      std::vector<std::string> args = swipe;
      args.insert(args.end(), more.begin(), more.end());
      Result r = fxhost(dir, args);
      EXPECT_EQ(r.status, 0) << r.err;
    };
    render({"-i", "b.%04d.png", "--frames", "0-1", "-o", "road.%04d.png"});
    EXPECT_TRUE(same_pixels(load(dir / "road.0000.png"), load(dir / "pre0.png")));
    EXPECT_TRUE(same_pixels(load(dir / "road.0001.png"), load(dir / "pre1.png")));
    render({"-i", "b.%04d.png", "--set", "Slip End Cli=1", "--frames", "0", "-o", "slip.png"});
    EXPECT_TRUE(same_pixels(load(dir / "slip.png"), load(dir / "pre1.png")));
  }
}

TEST(Cli, ThreadsAndPixelAspectReachThePlugin) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string env, want;
  } cases[] = {
      {{"--threads", "3"}, "", "threads 3 aspect 1 "},
      {{}, "CUE_THREADS=2", "threads 2 aspect 1 "},
      {{"--threads", "5"}, "CUE_THREADS=2", "threads 5 aspect 1 "},
      {{"--pixel-aspect", "2"}, "", "aspect 2 "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", "Zephrons.TestGain", "-o", "o.png", "--size", "8x8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = fxhost(dir, args, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.env << " " << r.out;
  }
}

// A frame the plug-in gives nothing for ends the run there with status 1
// and no file. A frame past what the node can render is written with input
// A passed through and the run goes on, to end with status 1; without that
// frame the run ends with 0. RackDefocus pads its grid by
// ceil(Radius X x width / 2) + 1 a side: 6300 wide, "Radius X" 0.3 at frame
// 0 pads it to 8194, past the 8192 it can render, and 0.03 at frame 1 to
// 6492.
TEST(Cli, RefusedFramesGiveStatusOne) {
  TempDir dir;
  {
    Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-o", "o.png", "--size", "8x8", "--set", "Refuse=on"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("refused frame 0"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.files().empty());
  }
  const int W = 6300;
  Image a = flat(W, 1, 0, 0, 0);
  for (int x = 0; x < W; ++x) {
    a->data[x * 4 + 0] = (unsigned short)(10 * x + 1);
    a->data[x * 4 + 1] = (unsigned short)(65535 - 7 * x);
  }
  const struct {
    const char* frames;
    int status, lines;
    std::vector<std::string> files;
  } runs[] = {
      {"0-1", 1, 1, {"a.png", "r.0000.png", "r.0001.png"}},
      {"1", 0, 0, {"a.png", "r.0001.png"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.frames);
    TempDir rack;
    write(rack / "a.png", a);
    Result r = fxhost(rack, {"render", "Zephrons.RackDefocus", "-i", "a.png", "--key", "Radius X@0=0.3", "--key",
                             "Radius X@1=0.03", "--frames", run.frames, "-o", "r.####.png"});
    EXPECT_EQ(r.status, run.status) << r.err;
    EXPECT_EQ(count_lines(r.err), run.lines) << r.err;
    EXPECT_EQ(rack.files(), run.files);
    if (run.status == 0) continue;
    // The refused frame: A halved to 15 bits and widened back,
    // v -> (v >> 1) << 1 | v >> 15 (65535 stays, 65528 -> 65529, 1 -> 0).
    Image passed = load(rack / "r.0000.png");
    ASSERT_TRUE(passed);
    for (int x = 0; x < W; ++x)
      for (int k = 0; k < 4; ++k) {
        const unsigned v = a->data[x * 4 + k];
        ASSERT_EQ(passed->data[x * 4 + k], (v & ~1u) | v >> 15) << x << " " << k;
      }
  }
}

TEST(Cli, FramesAPlugInPassesThroughByItsOwnCheckGiveStatusOne) {
  // Past its memory, past its work, too small for what it draws: each such
  // frame is written as input A with the plug-in's one line, and the run
  // ends with status 1; the same plug-in rendering stays 0.
  const struct {
    const char* type;
    int w, h;
    std::vector<std::string> sets;
    bool refused;
    const char* line;  // part of the one warning of a refused frame
  } runs[] = {
      // 100 sizes up to 140 x 140 pixels at 90 angles: 602 MB of masks.
      {"Zephrons.Brush", 1001, 587, {"Brush Sizes=100", "Angles=90", "Min Brush Si=100", "Max Brush Si=100"}, true,
       "MB of masks; input A is passed through."},
      {"Zephrons.Brush", 1001, 587, {"Brush Sizes=100", "Angles=90"}, false, ""},
      // 1000 streaks of 500 pixels from every pixel of the zone.
      {"Zephrons.ZoneStreak", 1001, 587, {"Range=100", "Level=50", "Number of St=1000", "Streak Lengt=500"}, true,
       "(the work would pass its limit); input A is passed through."},
      {"Zephrons.ZoneStreak", 1001, 587, {"Range=100", "Level=50"}, false, ""},
      // No pixel with the neighbours the footprints need; no room for a
      // hexagon one pixel wide.
      {"Zephrons.Vortex", 2, 2, {}, true, "Vortex: the 2x2 frame has no inner pixel to sample"},
      {"Zephrons.Vortex", 3, 2, {}, false, ""},
      {"Zephrons.Kal", 1, 64, {}, true, "Kal: the 1x64 frame is too narrow for the hexagons"},
      {"Zephrons.Kal", 2, 64, {}, false, ""},
      // No pixel with the eight neighbours of the relief kernel.
      {"Zephrons.Emboss", 2, 64, {}, true,
       "Emboss: the 2x64 frame is too small for the relief, which needs 3 pixels each way; input A is passed "
       "through."},
      {"Zephrons.Emboss", 3, 64, {}, false, ""},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.type) + " " + std::to_string(run.w) + "x" + std::to_string(run.h));
    TempDir dir;
    Image a = flat(run.w, run.h, 0, 0, 0);
    for (int y = 0; y < run.h; ++y)
      for (int x = 0; x < run.w; ++x) {
        unsigned short* p = a->data + ((size_t)y * run.w + x) * 4;
        p[0] = (unsigned short)(131 * x + 7 * y + 1);
        p[1] = (unsigned short)(65535 - 3 * x - 113 * y);
        p[2] = (unsigned short)(5 * x * y);
        p[3] = (unsigned short)(65535 - (x + y) % 4096);
      }
    write(dir / "a.png", a);
    std::vector<std::string> args = {"render", run.type, "-i", "a.png", "-o", "o.png"};
    for (const std::string& s : run.sets) args.insert(args.end(), {"--set", s});
    Result r = fxhost(dir, args);
    EXPECT_EQ(r.status, run.refused ? 1 : 0) << r.err;
    EXPECT_EQ(count_lines(r.err), run.refused ? 1 : 0) << r.err;
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.png", "o.png"}));
    if (!run.refused) continue;
    EXPECT_NE(r.err.find(run.line), std::string::npos) << r.err;
    // Input A as the frame road gives it back: 15 bits widened again.
    Image out = load(dir / "o.png");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, run.w);
    ASSERT_EQ(out->height, run.h);
    for (size_t i = 0; i < (size_t)run.w * run.h * 4; ++i) {
      const unsigned v = a->data[i];
      ASSERT_EQ(out->data[i], (v & ~1u) | v >> 15) << "sample " << i;
    }
  }
}

TEST(Cli, PositionNearTheTopOfThePictureIsNearTheTopOfTheFile) {
  TempDir dir;
  // The plug-in marks the row at Line Y = 0.9 of the height, counted from the
  // bottom as positions are: row 90 of 100, which a viewer shows as row 9.
  Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-o", "o.png", "--size", "20x100"});
  ASSERT_EQ(r.status, 0) << r.err;
  Image img = load(dir / "o.png");
  ASSERT_TRUE(img);
  EXPECT_EQ(marker_rows(img), std::vector<int>{9});
  // The same in a file format read without the host's own reader: a PPM's
  // first row is the top.
  r = fxhost(dir, {"render", "Zephrons.TestGain", "-o", "o.ppm", "--size", "20x100"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ppm = read_all(dir / "o.ppm");
  ASSERT_EQ(ppm.substr(0, 13), "P6\n20 100\n255");
  const unsigned char* px = (const unsigned char*)ppm.data() + 14;
  for (int y = 0; y < 100; ++y) {
    const unsigned char* p = px + (size_t)y * 20 * 3;
    EXPECT_EQ(p[0] == 0 && p[1] == 255 && p[2] == 0, y == 9) << "row " << y;
  }
}

TEST(Cli, MouseEventsUseViewerPixels) {
  TempDir dir;
  Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-o", "o.png", "--size", "40x30", "--mouse",
                       "hover 3 3; press 5 10; drag 6 20; release 6 20"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Viewer pixel (5, 10) of a 30-row picture: overlay pixel centre (5.5, 19.5).
  EXPECT_NE(r.out.find("mouse 1 x 3.5 y 26.5 pressure 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mouse 0 x 5.5 y 19.5 pressure 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mouse 1 x 6.5 y 9.5 pressure 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mouse 2 x 6.5 y 9.5 pressure 0\n"), std::string::npos) << r.out;
  // The drag moved the marker to the viewer row it ended on.
  Image img = load(dir / "o.png");
  ASSERT_TRUE(img);
  EXPECT_EQ(marker_rows(img), std::vector<int>{20});
}

TEST(Cli, OverlayShowsTheHandleOverTheFrame) {
  TempDir dir;
  write(dir / "a.png", flat(80, 60, 20000, 20000, 20000));
  Result r = fxhost(dir, {"render", "Zephrons.TestGain", "-i", "a.png", "-o", "o.png", "--overlay", "ov.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("draw 80x60 gl yes"), std::string::npos) << r.out;
  Image ov = load(dir / "ov.png");
  ASSERT_TRUE(ov);
  ASSERT_EQ(ov->width, 80);
  // The red line is at y = 0.9 * 60 = 54 in y-up pixels, viewer row 6 or
  // so, over the right half of the picture only.
  std::set<int> red_rows, red_columns;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const unsigned short* p = at(ov, x, y);
      if (p[0] > 50000 && p[1] < 20000 && p[2] < 20000) {
        red_rows.insert(y);
        red_columns.insert(x);
      }
    }
  ASSERT_FALSE(red_rows.empty());
  EXPECT_GE(*red_rows.begin(), 4);
  EXPECT_LE(*red_rows.rbegin(), 7);
  EXPECT_GE(*red_columns.begin(), 39);
  EXPECT_LE(*red_columns.begin(), 41);
  EXPECT_GE(*red_columns.rbegin(), 78);
  // Elsewhere the overlay picture is the rendered frame.
  const unsigned short* bg = at(ov, 40, 40);
  EXPECT_NEAR(bg[0], 20000, 257);
  EXPECT_NEAR(bg[1], 20000, 257);
  // The rendered output itself has no handle drawn in it.
  Image out = load(dir / "o.png");
  for (int y = 3; y < 9; ++y)
    for (int x = 10; x < 70; ++x) EXPECT_LT(at(out, x, y)[0], 50000) << x << "," << y;
}

TEST(Cli, SaveAndLoadRoundTrip) {
  TempDir dir;
  Result r = fxhost(dir, {"render", "Zephrons.TestGain", "--set", "Gain=0.25", "--set", "Note=saved text", "--key",
                       "Line Y@0=0.5", "--save", "node.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.files(), std::vector<std::string>{"node.txt"});
  r = fxhost(dir, {"render", "Zephrons.TestGain", "--load", "node.txt", "-o", "o.png", "--size", "8x8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("gain 0.25 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("note 'saved text'"), std::string::npos) << r.out;
  // The same file with CR LF line ends.
  std::string crlf;
  for (char ch : read_all(dir / "node.txt")) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  std::ofstream(dir / "crlf.txt", std::ios::binary) << crlf;
  Result c = fxhost(dir, {"render", "Zephrons.TestGain", "--load", "crlf.txt", "-o", "c.png", "--size", "8x8"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, r.out);
}

// ---------------------------------------------------------------- bad input

TEST(Cli, BadInputGivesOneLineStatusTwoAndNoOutput) {
  TempDir dir;
  write(dir / "a.png", flat(16, 8, 100, 100, 100));
  std::ofstream(dir / "text.png") << "not a picture";
  Result saved = fxhost(dir, {"render", "Zephrons.TestGain", "--save", "node.txt"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  std::string node = read_all(dir / "node.txt");
  // Line 2 of the file (after the comment line) is the Gain control.
  std::string broken = node;
  size_t gain = broken.find("0 numeric Gain 1");
  ASSERT_NE(gain, std::string::npos) << node;
  broken.replace(gain, 16, "0 numeric Gain x");
  std::ofstream(dir / "broken.txt") << broken;
  // Line 3 starts with a NUL byte after a comment longer than a short text.
  std::string nul = node;
  size_t source = nul.find("\n1 option Source");
  ASSERT_NE(source, std::string::npos) << node;
  nul.insert(source + 1, 1, '\0');
  std::ofstream(dir / "nul.txt") << nul;
  // CR LF line ends, and a NUL after the Gain value on line 2.
  std::string crlf;
  for (char ch : node) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  crlf.replace(crlf.find("0 numeric Gain 1"), 16, std::string("0 numeric Gain 1\0junk", 21));
  std::ofstream(dir / "crlf_nul.txt", std::ios::binary) << crlf;

  const std::vector<std::string> base = {"render", "Zephrons.TestGain", "-i", "a.png", "-o", "out.png"};
  const struct {
    const char* what;
    std::vector<std::string> args;  // after base
    std::string env;
    std::string says;
    bool replace_base;
  } cases[] = {
      {"unknown plug-in", {"render", "Zephrons.Nothing", "-o", "out.png"}, "", "no plug-in named Zephrons.Nothing", true},
      {"no plug-in named", {"render", "-o", "out.png"}, "", "which plug-in", true},
      {"unknown command", {"draw"}, "", "unknown command", true},
      {"unknown control", {"--set", "Loudness=1"}, "", "no control named 'Loudness'", false},
      {"unknown choice", {"--set", "Source=Input Z"}, "", "no choice 'Input Z'", false},
      {"choice index 0", {"--set", "Source=0"}, "", "no choice '0'", false},
      {"not a number", {"--set", "Gain=loud"}, "", "needs a number", false},
      {"out of range", {"--set", "Gain=5"}, "", "outside its range", false},
      {"bad boolean", {"--set", "Refuse=maybe"}, "", "needs 0/1", false},
      {"bad colour", {"--set", "Tint=1,1"}, "", "needs a colour", false},
      {"set a button", {"--set", "Reset=1"}, "", "use --press", false},
      {"press a number", {"--press", "Gain"}, "", "not a button", false},
      {"set without value", {"--set", "Gain"}, "", "expected NAME=VALUE", false},
      {"key without frame", {"--key", "Gain=1"}, "", "expected NAME@FRAME=VALUE", false},
      {"key bad frame", {"--key", "Gain@x=1"}, "", "expected NAME@FRAME=VALUE", false},
      {"missing input", {"-i", "none.png"}, "", "cannot read none.png", false},
      {"unreadable input", {"render", "Zephrons.TestGain", "-i", "text.png", "-o", "out.png"}, "", "cannot read text.png", true},
      {"missing sequence", {"render", "Zephrons.TestGain", "-i", "s.%04d.png", "-o", "out.png"}, "", "no files match", true},
      {"too many inputs", {"-i", "a.png", "-i", "a.png"}, "", "at most 2 inputs", false},
      {"bad range", {"--frames", "5-1"}, "", "bad frame range", false},
      {"bad frame", {"--frames", "x"}, "", "bad frame range", false},
      {"bad step", {"--frames", "1-5x0"}, "", "bad frame range", false},
      {"bad size", {"--size", "10by10"}, "", "bad size", false},
      {"size past the input limit", {"--size", "16384x16384"}, "", "bad size '16384x16384': 16384x16384 is too large (at most 32768 a side and 67108864 pixels)", false},
      {"bad threads", {"--threads", "0"}, "", "bad --threads", false},
      {"bad farm threads", {}, "CUE_THREADS=many", "bad CUE_THREADS", false},
      {"bad aspect", {"--pixel-aspect", "-1"}, "", "bad --pixel-aspect", false},
      {"bad mouse", {"--mouse", "click 1 2"}, "", "bad mouse step", false},
      {"unknown option", {"--colour", "red"}, "", "unknown option --colour", false},
      {"missing value", {"--frames"}, "", "--frames needs a value", false},
      {"output folder", {"render", "Zephrons.TestGain", "-o", "nowhere/out.png"}, "", "does not exist", true},
      {"output format", {"render", "Zephrons.TestGain", "-o", "out.nothing"}, "", "unknown image format", true},
      {"missing save", {"--load", "none.txt"}, "", "none.txt", false},
      {"broken save", {"--load", "broken.txt"}, "", "cannot load broken.txt: line 2: bad value 'x'", false},
      {"NUL in a save", {"--load", "nul.txt"}, "", "cannot load nul.txt: line 3: a NUL byte (saved texts write it as %00)", false},
      {"NUL in a CR LF save", {"--load", "crlf_nul.txt"}, "", "cannot load crlf_nul.txt: line 2: a NUL byte (saved texts write it as %00)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.replace_base ? c.args : base;
    if (!c.replace_base) args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = fxhost(dir, args, c.env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("fxhost: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "out.png"));
    EXPECT_FALSE(exists(dir / "out.nothing"));
  }
}

// ---------------------------------------------------------------- exports

std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  std::set<std::string> out;
  FILE* p = popen(("nm -D --defined-only " + quote(path) + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, p)) {
    std::istringstream f(buf);
    std::string a, b, c;
    f >> a >> b >> c;
    out.insert(c.empty() ? b : c);
  }
  pclose(p);
  return out;
}

TEST(Exports, BuiltPluginsExportExactlyTheThreeEntryPoints) {
  const std::set<std::string> three = {"FXNode_info", "FXNode_create", "FXNode_load"};
  std::vector<std::string> plugins;
  if (DIR* d = ::opendir((kBuild + "/plugins").c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string f = e->d_name;
      if (f.size() > 3 && f.compare(f.size() - 3, 3, ".so") == 0) plugins.push_back(kBuild + "/plugins/" + f);
    }
    ::closedir(d);
  }
  for (const std::string& p : plugins) EXPECT_EQ(defined_dynamic_symbols(p), three) << p;
  // The test plug-in is built without the export list: it must at least
  // have the three.
  std::set<std::string> test = defined_dynamic_symbols(kBuild + "/test-plugins/TestGain.so");
  for (const std::string& s : three) EXPECT_EQ(test.count(s), 1u) << s;
  if (plugins.empty()) GTEST_SKIP() << "no plug-ins built in " << kBuild << "/plugins";
}

}  // namespace
