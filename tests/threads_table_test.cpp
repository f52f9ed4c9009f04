// One or two plug-ins of every family rendered through fxhost on one thread
// and on eight, with settings whose work crosses row and band boundaries:
// the frames must be byte-identical. This is also the table the
// ThreadSanitizer build runs, so each row exercises the host's render loop,
// the row runner and the fixed bands of its family under the race detector.
// A new family adds a row (keep frames small: the sanitizer is slow).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fxhost_run.h"

namespace {

struct ThreadsRow {
  const char* label;
  const char* type;
  std::vector<std::string> args;  // settings, presses, frames
  // Renders over a panning sequence (in.####.png, written first by
  // Transform from the built-in picture) instead of the still picture.
  bool panning_input = false;
  const char* size = "200x120";
};

std::ostream& operator<<(std::ostream& os, const ThreadsRow& r) { return os << r.label; }

const std::vector<ThreadsRow>& rows() {
  static const std::vector<ThreadsRow> table = {
      // Blurs: a slanted line kernel, a polar grid, a median window.
      {"DBlur45", "Zephrons.DBlur", {"--set", "Size=9.99", "--set", "Angle=45"}},
      {"SpinBlur", "Zephrons.SpinBlur", {}},
      {"Clean", "Zephrons.Clean", {}},
      // Warps: a projective pin and the kaleidoscope's copied wedges.
      {"Plane", "Zephrons.Plane", {}},
      {"Kal", "Zephrons.Kal", {}},
      // Water: a simulated surface over three frames.
      {"Puddle", "Zephrons.Puddle", {"--frames", "0-2"}},
      // Simulations: populations stepped in the fixed bands.
      {"Particles", "Zephrons.Particles", {"--frames", "0-3"}},
      {"Fireworks", "Zephrons.Fireworks", {"--press", "#2@0", "--frames", "0-3"}},
      {"Flock", "Zephrons.Flock", {"--frames", "0-2"}},
      {"RainSquall", "Zephrons.Rain", {"--press", "#3@0", "--frames", "0-3"}},
      {"Snow", "Zephrons.Snow", {"--frames", "0-3"}},
      // Sky: noise layers and the star field.
      {"Clouds", "Zephrons.Clouds", {}},
      {"NightSky", "Zephrons.NightSky", {}},
      // Light: glow stamps blended in fixed bands.
      {"Lightning2", "Zephrons.Lightning2", {}},
      // Film: grain laid out in the fixed bands, each restarting its tables.
      {"GrainyGrain", "Zephrons.Grainy", {"--set", "Grain=1"}},
      // FilmStyle: stock grain from noise indexes restarted in each fixed band.
      {"FilmStyleGrain", "Zephrons.FilmStyle",
       {"--press", "Kodak 5279", "--press", "Kodak 5386", "--set", "Red Grain Sc=30", "--set", "#28=20", "--set",
        "Blue Grain S=40"}},
      // Colour: Antiband's shuffle, its row counter restarted in fixed bands
      // and its offsets reaching across them.
      {"AntibandShuffle", "Zephrons.Antiband", {"--set", "Mode=Shuffle", "--set", "Tolerance=40", "--set", "Area Size=9"}},
      // Stylise: tall pencil strokes, random per cell, stamped across the fixed bands.
      {"BrushChalk4", "Zephrons.Brush", {"--set", "Demos=Chalk4", "--set", "Use Random=1"}},
      // TV: every receiver stage on (the "Overload" preset), rows torn and
      // rolled across the row split.
      {"TVOverload", "Zephrons.TV", {"--set", "Demos=Overload", "--frames", "3-4"}},
      // Film: blobs of radius 7 spilling into the bands above and below.
      {"AddGrainBlobs", "Zephrons.AddGrain",
       {"--set", "GrainSize=25", "--set", "Luminance Bi=1", "--set", "Red=100", "--set", "Monochrome G=0"}},
      // CCTV 4-way: snow laid in fixed bands within each quadrant, softened,
      // under the rolling bar and the captions.
      {"CCTVSnow", "Zephrons.CCTV",
       {"--set", "C1 Snow=1", "--set", "C3 Snow=1", "--set", "C3 Snow Soft=0.5", "--set", "C2 Blur=0.3", "--set",
        "Roll=1", "--set", "Add Text=1", "--set", "TimeCode (hh=1", "--frames", "0-2"}},
      // Night vision: preset H's blob grain (size 10 at 200 wide, radius 2)
      // added band after band across the fixed bands, under its bloom and
      // binocular border.
      {"NightVisionBlobs", "Zephrons.NightVision", {"--set", "Demos: %s=H", "--set", "Grain Size=10"}},
      // TVWall: screens spanning the row split, each clip 1 screen a later
      // frame shrunk again, under the highlight.
      {"TVWallLight", "Zephrons.TVWall",
       {"--set", "Screens in X=5", "--set", "Clip 1 Offse=1", "--set", "Use Light=1", "--frames", "1-2"},
       true},
      // Transitions: the software GL with jittered samples.
      {"StripTurnSW", "Zephrons.StripTurnSW", {"--set", "Turn=0.5"}},
      {"ShatterTurnSW", "Zephrons.ShatterTurnSW",
       {"--set", "Turn=0.2", "--set", "Angle Div=60", "--set", "Radius Div=40", "--set", "Back Cull=0"}},
      {"TileTurnSW", "Zephrons.TileTurnSW",
       {"--set", "Turn=0.6", "--set", "X tiles=60", "--set", "Y tiles=40", "--set", "Direction: %s=Both"}},
      // Stylise: a scatter whose generator restarts on each fixed band.
      {"Dither", "Zephrons.Dither", {"--set", "Dither Radiu=0.3", "--frames", "1739-1740"}},
      // PixFlow: every step gathered by rows, the copy-back held in fixed bands.
      {"PixFlow", "Zephrons.PixFlow",
       {"--set", "Flow Rate=5", "--set", "Turbulence=1", "--set", "Edge: %s=Black", "--frames", "0-3"}},
      // BitsFly: its own rasteriser, tiles across the band seams.
      {"BitsFly", "Zephrons.BitsFly", {"--set", "Render Quali=High Quality", "--press", "#2@1", "--frames", "0-3"}},
      // Time: streaks along the estimated motion, deposited in fixed bands;
      // tall enough that the dense fill's rows of grid cells are split too.
      {"MoBlur", "Zephrons.MoBlur",
       {"--set", "Apply Motion=1", "--set", "X Scale=1", "--set", "Y Scale=0.6", "--set", "MaxSteps=30", "--frames",
        "1-2"},
       true, "200x160"},
  };
  return table;
}

class ThreadsTable : public ::testing::TestWithParam<ThreadsRow> {};

TEST_P(ThreadsTable, OneAndEightThreadsGiveTheSameFrames) {
  const ThreadsRow& row = GetParam();
  fxhost_run::Scratch dir;
  std::vector<std::string> frames_of[2];
  const char* threads[2] = {"1", "8"};
  if (row.panning_input) {
    const fxhost_run::Result r =
        fxhost_run::run(dir, {"render", "Zephrons.Transform", "--size", row.size, "--frames", "0-2", "--set",
                              "ScaleX=1.5", "--key", "Translate_X@0=-0.1", "--key", "Translate_X@2=0.1", "-o",
                              dir / "in.####.png"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (int t = 0; t < 2; ++t) {
    std::vector<std::string> args = {"render", row.type, "--size", row.size, "--threads", threads[t],
                                     "-o", dir / (std::string("t") + threads[t] + ".####.png")};
    bool has_frames = false;
    for (const std::string& a : row.args) has_frames = has_frames || a == "--frames";
    if (!has_frames) args.insert(args.end(), {"--frames", "0-1"});
    args.insert(args.end(), row.args.begin(), row.args.end());
    if (row.panning_input) args.insert(args.end(), {"-i", dir / "in.####.png"});
    const fxhost_run::Result r = fxhost_run::run(dir, args);
    ASSERT_EQ(r.status, 0) << threads[t] << " threads: " << r.err;
  }
  std::vector<std::string> one, eight;
  for (const std::string& f : dir.files()) {
    if (f.rfind("t1.", 0) == 0) one.push_back(f);
    if (f.rfind("t8.", 0) == 0) eight.push_back(f);
  }
  ASSERT_FALSE(one.empty());
  ASSERT_EQ(one.size(), eight.size());
  for (size_t i = 0; i < one.size(); ++i)
    EXPECT_EQ(fxhost_run::read_all(dir / one[i]), fxhost_run::read_all(dir / eight[i])) << one[i];
}

INSTANTIATE_TEST_SUITE_P(Families, ThreadsTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<ThreadsRow>& i) { return std::string(i.param.label); });

}  // namespace
