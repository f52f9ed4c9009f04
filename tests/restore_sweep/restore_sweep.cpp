// Hostile saved values, every plug-in: for each numeric control, the node
// its plug-in saves at defaults with that one value replaced by 1e300,
// -1e300, NaN or the smallest subnormal, restored through the plug-in's own
// load export and rendered for two 16x16 frames. Under the sanitizers a
// conversion that does not fit or a read out of bounds stops the program;
// a render that does not end stops it too, naming the case.
//
// One process takes a share of the plug-ins: restore_sweep K N sweeps those
// whose place in the sorted list is K modulo N, the PostScript effects left
// out; restore_sweep service sweeps those with a PsRasterService of its own
// (without one each frame waits a minute for it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fxnode.h"
#include "plugin_sweep.h"
#include "psraster_service.h"

namespace {

// Cases left to their own mends, swept past here: plug-in file, control
// (its full label), value ("*" for every value), why. None at present; the
// empty row ends the table.
struct Skipped {
  const char* plugin;
  const char* control;
  const char* value;
  const char* why;
};
const Skipped kSkipped[] = {
    {nullptr, nullptr, nullptr, nullptr},
};

bool skipped(const std::string& plugin, const std::string& control, const std::string& value) {
  for (const Skipped& s : kSkipped)
    if (s.plugin && plugin == s.plugin && control == s.control && (std::strcmp(s.value, "*") == 0 || value == s.value))
      return true;
  return false;
}

// The saved line with its value replaced (defaults carry no keys).
std::string with_value(const std::string& line, const std::string& value) {
  size_t at = 0;
  for (int field = 0; field < 3; ++field) at = line.find(' ', at) + 1;
  const size_t end = line.find(' ', at);
  return line.substr(0, at) + value + (end == std::string::npos ? "" : line.substr(end));
}

struct Totals {
  int cases = 0, refused = 0, failures = 0;
};

bool render_two(FXNode* node, int inputs, const std::string& what) {
  Pattern pattern;
  for (int i = 0; i < inputs; ++i) node->host_set_input(i, &pattern);
  node->host_set_output(16, 16, 4, 1.0);
  _image_str* in[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int i = 0; i < inputs; ++i) in[i] = img_create(16, 16, 4, 2, 1);
  _image_str* out = img_create(16, 16, 4, 2, 1);
  bool ok = out != nullptr;
  for (int f = 0; f < 2 && ok; ++f) {
    node->host_set_time(f);
    for (int i = 0; i < inputs; ++i) pattern.read_frame(f, in[i]);
    std::memset(out->data, 0, (size_t)16 * 16 * 4 * sizeof(unsigned short));
    node->process_image(f, in, out);
  }
  for (int i = 0; i < inputs; ++i) img_delete(in[i]);
  img_delete(out);
  if (!ok) std::fprintf(stderr, "FAIL: %s: no images\n", what.c_str());
  return ok;
}

void sweep(const std::string& folder, const std::string& file, Watchdog& dog, Totals& totals) {
  CreateFn create = nullptr;
  LoadFn load = nullptr;
  if (!open_plugin(folder + "/" + file, &create, &load)) {
    ++totals.failures;
    return;
  }
  RegV defaults;
  std::vector<int> numerics;
  std::vector<std::string> names;
  int inputs = 1;
  {
    FXNode* node = create();
    if (!node) {
      std::fprintf(stderr, "FXNode_create of %s gave no node\n", file.c_str());
      ++totals.failures;
      return;
    }
    node->reg_save(defaults);
    int lo = 1;
    node->get_num_inputs(lo, inputs);
    inputs = std::max(1, std::min(inputs, 4));
    for (int i = 0; i < node->num_controls(); ++i) {
      names.push_back(node->control(i)->name());
      if (node->control(i)->kind() == CK_NUMERIC) numerics.push_back(i);
    }
    delete node;
  }
  const char* values[] = {"1e300", "-1e300", "nan", "4.9406564584124654e-324"};
  for (int i : numerics) {
    for (const char* value : values) {
      if (skipped(file, names[i], value)) continue;
      const std::string what = file + " \"" + names[i] + "\" = " + value;
      RegV saved = defaults;
      saved.lines[i] = with_value(saved.lines[i], value);
      dog.start(what);
      ++totals.cases;
      FXNode* node = load(saved);
      if (!node) {
        std::fprintf(stderr, "FAIL: %s: the load gave no node\n", what.c_str());
        ++totals.failures;
      } else if (!node->reg_error.empty()) {
        // A value the restore cannot read refuses the save: NaN.
        ++totals.refused;
        if (std::strcmp(value, "nan") != 0) {
          std::fprintf(stderr, "FAIL: %s refused: %s\n", what.c_str(), node->reg_error.c_str());
          ++totals.failures;
        }
      } else {
        if (std::strcmp(value, "nan") == 0) {
          std::fprintf(stderr, "FAIL: %s restored\n", what.c_str());
          ++totals.failures;
        }
        if (!render_two(node, inputs, what)) ++totals.failures;
      }
      delete node;
      dog.stop();
    }
  }
}

SweepShare g_share;

int run_sweep() {
  const std::string folder = ZEPHRONS_PLUGIN_DIR;
  // Two workers: rows split across threads, without tying the work to the
  // machine (the shards run side by side).
  smp_set_threads(2);
  host_set_warning_sink([](const char*, void*) {}, nullptr);
  const std::vector<std::string> files = plugin_files(folder);
  if (files.empty()) {
    std::fprintf(stderr, "FAIL: no plug-ins in %s\n", folder.c_str());
    return 1;
  }
  // Under the sanitizers the slowest plug-in takes a few seconds a case.
  Watchdog dog(60);
  Totals totals;
  int swept = 0;
  std::unique_ptr<PsRasterServiceHome> service;
  if (g_share.service) {
    service.reset(new PsRasterServiceHome);
    if (!service->start()) {
      std::fprintf(stderr, "FAIL: PsRasterService did not start\n%s\n", service->console().c_str());
      return 1;
    }
  }
  for (size_t k = 0; k < files.size(); ++k) {
    if (!g_share.takes(k, files[k])) continue;
    const auto t0 = std::chrono::steady_clock::now();
    const int before = totals.cases;
    sweep(folder, files[k], dog, totals);
    ++swept;
    std::printf("%-28s %4d cases %7.2f s\n", files[k].c_str(), totals.cases - before,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::fflush(stdout);
  }
  std::printf("%d plug-ins, %d cases (%d refused), %d failures\n", swept, totals.cases, totals.refused,
              totals.failures);
  if (service) {
    EXPECT_EQ(service->stop(), 0);
  }
  return totals.failures;
}

}  // namespace

TEST(RestoreSweep, EveryNumericAtHostileValuesRestoresAndRenders) { EXPECT_EQ(run_sweep(), 0); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!g_share.parse(argc, argv)) {
    std::fprintf(stderr, "usage: restore_sweep SHARD SHARDS | restore_sweep service\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
