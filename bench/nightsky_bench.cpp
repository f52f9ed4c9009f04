// NightSky: reading a catalogue as large as a data file may be (32 MiB of
// star lines, about 175,000 stars), and frames over the installed catalogue
// of the naked-eye sky at 1920x1080, with and without twinkle streaks.
// Median milliseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_runs.h"
#include "effect_harness.h"
#include "sky/NightSky/catalogue.h"

const PluginDescriptor& zephrons_descriptor_NightSky();

namespace {

void read_largest_catalogue(benchmark::State& state) {
  char path[] = "/tmp/nightsky_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no scratch file");
    return;
  }
  std::string line = "1 6 0 0 0 +20 0 0 0";
  line.resize(124, ' ');
  line += " 5.00";
  line.resize(130, ' ');
  line += "A0";
  line.resize(190, ' ');
  line += '\n';
  FILE* f = fdopen(fd, "wb");
  const int stars = (int)(StarData::kCatalogueByteLimit / (long long)line.size());
  for (int i = 0; i < stars; ++i) std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
  for (auto _ : state) {
    StarData d;
    const int n = d.read_star_catalogue(path, 0);
    if (n != stars) state.SkipWithError("catalogue not read whole");
    benchmark::DoNotOptimize(n);
  }
  std::remove(path);
}

void render_sky(benchmark::State& state, int preset, int threads) {
  setenv("Q7_HOME_DIR", ZEPHRONS_PLUGIN_DIR, 1);
  ThreadsGuard guard(threads);
  EffectHarness h(zephrons_descriptor_NightSky(), 1920, 1080);
  h.input(0).fill(0, 0, 4000, 65535);
  h.set_number("Altitude", 30);
  h.set_number("Azimuth", 200);
  if (preset >= 0) h.set_option("Demos: %s", preset);
  for (auto _ : state)
    if (h.render(0) != 1) {
      state.SkipWithError("frame refused");
      break;
    }
}

}  // namespace

int main(int argc, char** argv) {
  timed_runs(benchmark::RegisterBenchmark("NightSky/read 32 MiB catalogue", read_largest_catalogue), 3);
  const int all = (int)std::thread::hardware_concurrency();
  // The defaults (Soft Stars, every star to Magnitude 16) and "Wild", the
  // twinkle preset with the longest streaks from the most stars.
  for (int preset : {-1, 11})
    for (int threads : {1, all}) {
      const std::string name = std::string("NightSky/") + (preset < 0 ? "defaults" : "Wild") +
                               "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), render_sky, preset, threads), 3);
    }
  return run_benchmarks(argc, argv);
}
