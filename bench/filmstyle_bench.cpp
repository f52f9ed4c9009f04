// FilmStyle's stock tables rebuilt alone, as a frame does when a control
// they follow changes: the shipped negative's 3 x 32768 density and grain
// entries and the print's 3 x 65535 output entries. Median milliseconds,
// on one thread and on all.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "bench_runs.h"
#include "effect_harness.h"
#include "film/FilmStyle/film_stock.h"

namespace {

void rebuild_tables(benchmark::State& state, int threads) {
  ThreadsGuard guard(threads);
  const std::string folder = std::string(ZEPHRONS_PLUGIN_DIR) + "/Data/";
  TripleLcgRandom lcg3;
  GaussRandom gauss(&lcg3);
  char message[filmstock::kMessageSize];
  filmstock::NegativeSettings ns;
  filmstock::PrintSettings ps;
  std::unique_ptr<filmstock::NegativeStock> negative =
      filmstock::read_negative_stock((folder + "kodak_5245_neg.dat").c_str(), ns, gauss, message);
  std::unique_ptr<filmstock::PrintStock> print =
      negative ? filmstock::setup_printfilm((folder + "kodak_5386_print.dat").c_str(), ps, negative.get(), message)
               : nullptr;
  if (!print) {
    state.SkipWithError("the shipped stocks cannot be read");
    return;
  }
  float exposure = 0;
  for (auto _ : state) {
    ns.exposure = exposure;
    exposure = exposure > 1 ? 0 : exposure + 0.01f;
    filmstock::update_negative_tables(negative.get(), ns);
    filmstock::update_print_tables(print.get(), ps, *negative);
    benchmark::DoNotOptimize(print->output_table[1][32767]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int all = (int)std::thread::hardware_concurrency();
  for (int threads : {1, all}) {
    const std::string name = "FilmStyle/table-rebuild/threads:" + std::to_string(threads);
    timed_runs(benchmark::RegisterBenchmark(name.c_str(), rebuild_tables, threads), 5);
  }
  return run_benchmarks(argc, argv);
}
