// fxhost rendering a sequence through one node: frames in the order given,
// each once, and button presses tied to a frame.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBuild = ZEPHRONS_BUILD_DIR;

struct HostRun {
  int status = -1;
  std::string out, err;
  std::vector<std::string> files;  // a.png and b.sav of the run's folder, when written
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// fxhost with the test plug-ins, in a fresh folder; arguments are plain
// words (no quoting needed).
HostRun fxhost(const std::string& args) {
  char tmpl[] = "/tmp/sequence_cli.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string cmd = "cd " + dir + " && env -u CUE_THREADS ZEPHRONS_PLUGIN_PATH=" + kBuild + "/test-plugins:" +
                          kBuild + "/plugins " + kBuild + "/bin/fxhost " + args + " >" + dir + "/.out 2>" + dir +
                          "/.err </dev/null";
  HostRun r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir + "/.out");
  r.err = slurp(dir + "/.err");
  r.files = {slurp(dir + "/a.png"), slurp(dir + "/b.sav")};
  std::system(("rm -rf " + dir).c_str());
  return r;
}

// The lines of the test plug-in's log that tell frames and presses apart.
std::string frames_and_presses(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.compare(0, 16, "TestGain: frame ") == 0)
      out += "frame " + line.substr(16, line.find(' ', 16) - 16) + " gain " +
             line.substr(line.find("gain ") + 5, line.find(' ', line.find("gain ") + 5) - line.find("gain ") - 5) +
             "\n";
    else if (line.compare(0, 22, "TestGain: notify Reset") == 0)
      out += "press at " + line.substr(line.rfind(' ') + 1) + "\n";
  }
  return out;
}

TEST(SequenceCli, OneNodeRendersTheFramesInTheOrderGivenEachOnce) {
  const struct {
    const char* args;
    const char* want;
  } cases[] = {
      {"--frames 4,2,3 --set Gain=2", "frame 4 gain 2\nframe 2 gain 2\nframe 3 gain 2\n"},
      // A plain press comes before the first frame; B@F just before frame F,
      // at that frame's time, and only once although F is asked twice.
      {"--frames 4,2,3 --set Gain=2 --press Reset", "press at 4\nframe 4 gain 1\nframe 2 gain 1\nframe 3 gain 1\n"},
      {"--frames 4,2,3,2 --set Gain=2 --press Reset@2",
       "frame 4 gain 2\npress at 2\nframe 2 gain 1\nframe 3 gain 1\nframe 2 gain 1\n"},
      {"--frames 0-2 --set Gain=2 --press Reset@2 --press Reset@1",
       "frame 0 gain 2\npress at 1\nframe 1 gain 1\npress at 2\nframe 2 gain 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    HostRun r = fxhost(std::string("render Zephrons.TestGain -o out.png --size 16x8 ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames_and_presses(r.out), c.want);
  }
}

TEST(SequenceCli, TimedPressesAreCheckedBeforeRendering) {
  const struct {
    const char* press;
    const char* message;
  } cases[] = {
      {"Reset@9", "frame 9 is not rendered"},
      {"Reset@-1", "expected BUTTON or BUTTON@FRAME"},
      {"@3", "expected BUTTON or BUTTON@FRAME"},
      {"Gain@1", "not a button"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    HostRun r = fxhost(std::string("render Zephrons.TestGain -o out.png --size 16x8 --frames 0-3 --press ") + c.press);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("TestGain: frame"), std::string::npos) << "nothing is rendered";
  }
}

TEST(SequenceCli, SimulationButtonsAndPresetsActAtTheirFrame) {
  // Kill pressed just before frame 2: frame 2 starts from an empty
  // population, as a fresh node's only frame 2 does (the births depend on
  // the seed and the frame time alone).
  const std::string base = "render Zephrons.Particles --size 96x64 -o a.png ";
  HostRun killed = fxhost(base + "--frames 0-2 --press '#3@2'");
  HostRun fresh = fxhost(base + "--frames 2");
  HostRun grown = fxhost(base + "--frames 0-2");
  ASSERT_EQ(killed.status, 0) << killed.err;
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  ASSERT_EQ(grown.status, 0) << grown.err;
  ASSERT_FALSE(killed.files[0].empty());
  EXPECT_EQ(killed.files[0], fresh.files[0]);
  EXPECT_NE(grown.files[0], fresh.files[0]);
  // A preset chosen with --set writes its controls as the panel does.
  HostRun preset = fxhost("render Zephrons.Particles --size 16x8 --set Demos=Tunnel --save b.sav");
  ASSERT_EQ(preset.status, 0) << preset.err;
  EXPECT_NE(preset.files[1].find(" numeric Lifetime 1000\n"), std::string::npos) << preset.files[1];
  EXPECT_NE(preset.files[1].find(" numeric Sink%20Strengt -10.56\n"), std::string::npos) << preset.files[1];
}

}  // namespace
