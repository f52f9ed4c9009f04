// The flares at their heaviest settings on an HD frame: Flare2 with the
// smallest aperture (a halo table of 2141 x 2141 entries) over a 9 x 9
// light, and FlareSpot with 540 surfaces (a 50-surface lens file and ten
// surfaces inserted in every gap). Time per frame on one thread and on all,
// and the process's peak resident memory (run one case per process, with
// --benchmark_filter, to read a case's own peak).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Flare2();
const PluginDescriptor& zephrons_descriptor_FlareSpot();

namespace {

double peak_resident_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_maxrss / 1024.0;
}

int all_threads() { return (int)std::thread::hardware_concurrency(); }

void flare2_smallest_aperture(benchmark::State& state) {
  ThreadsGuard threads((int)state.range(0));
  const double before = peak_resident_mib();
  EffectHarness h(zephrons_descriptor_Flare2(), 1920, 1080);
  fill_noise(h.input(0), 3);
  fill_noise(h.input(1), 4);
  h.set_number("Aperture", 0.1);
  h.set_number("Boost", 9);
  h.set_number("Source_X", 0.5);
  h.set_number("Source_Y", 0.5);
  for (auto _ : state)
    if (h.render(0) != 1) state.SkipWithError("frame refused");
  state.counters["peak_MiB"] = peak_resident_mib();
  state.counters["peak_before_MiB"] = before;
}

void flarespot_540_surfaces(benchmark::State& state) {
  ThreadsGuard threads((int)state.range(0));
  // A 50-surface lens: positions 25 .. -24, radii alternating in sign.
  char path[] = "/tmp/flarespot_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no lens file");
    return;
  }
  std::string text = "50\n";
  for (int i = 0; i < 50; ++i)
    text += std::to_string(25 - i) + " " + std::to_string((i % 2 ? -1 : 1) * (8 + (i * 7) % 20)) + " " +
            std::to_string(0.5 + ((i * 3) % 10) / 10.0) + "\n";
  if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) state.SkipWithError("lens file not written");
  close(fd);
  const double before = peak_resident_mib();
  EffectHarness h(zephrons_descriptor_FlareSpot(), 1920, 1080);
  fill_noise(h.input(0), 3);
  h.set_number("Lens: %s", 4);
  static_cast<CText*>(h.control("Lens File"))->set_text(path, sizeof path - 1);
  h.set_number("More Element", 10);
  for (auto _ : state)
    if (h.render(0) != 1) state.SkipWithError("frame refused");
  state.counters["peak_MiB"] = peak_resident_mib();
  state.counters["peak_before_MiB"] = before;
  unlink(path);
}

}  // namespace

BENCHMARK(flare2_smallest_aperture)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(all_threads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK(flarespot_540_surfaces)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(all_threads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
