// Checks every warp and water plug-in must pass, as one table: a row per
// plug-in (and per setting worth checking), each check a plain function
// over a row. A new plug-in of these families adds rows.
//
//   alpha_is_input_a:      output alpha equals input A's bit for bit
//   renders_identically:   a fresh node renders one frame twice the same
//   flat_stays_flat:       a flat input stays flat inside a margin (set the
//                          row's settings so that nothing is lit there)
//   forwards_all_but:      a change of every control reaches the host's own
//                          notification except the named option lists
//
// and, through FAMILY_EXTRA_CHECKS, for rows that fill in the later fields:
//
//   same_on_one_and_fifteen_threads: one thread and fifteen give the same
//                          frame, and each node renders it twice alike
//   out_of_range_renders:  each of the row's out-of-range settings renders,
//                          down to one pixel wide
//   tiny_frames_render:    frames of 1 to 3 pixels a side render
//   lists_invalidate:      a change of a named option list invalidates the
//                          node's frames
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"

struct FamilyRow {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  // Controls set (by host control index, 0-based) before every render.
  std::vector<std::pair<int, double>> settings;
  // Host control names whose change is not forwarded.
  std::vector<std::string> unforwarded;
  // Columns and rows at the frame's edges left out of the flatness check.
  int flat_margin = 0;
  // False for rows whose settings need not keep a flat input flat (values
  // outside the controls' ranges, say).
  bool check_flat = true;
  // Controls set by host name, after `settings`.
  std::vector<std::pair<std::string, double>> named;
  // The frame time every check renders at.
  double time = 0;
  // Inputs filled (noise, or the flat picture): at least A and B.
  int inputs = 2;
  // False for rows that draw fresh random values on every render.
  bool deterministic = true;
  // Settings (by host name, on their own) far outside the panel ranges.
  std::vector<std::vector<std::pair<std::string, double>>> out_of_range;
  // Controls that set other controls (each change forwarded), left out of
  // the forwarding check.
  std::vector<std::string> presets;
  // True for effects that start from input B: the flatness check gives B
  // input A's picture.
  bool flat_b_is_a = false;
};

inline std::ostream& operator<<(std::ostream& os, const FamilyRow& r) { return os << r.label; }

namespace family_checks {

constexpr int kWidth = 48, kHeight = 36;

// Sets host control `index` (0-based) and reports the change to the node.
inline void set_control(EffectHarness& h, int index, double value) {
  CWidget* w = h.node()->control(index);
  ControlValue v;
  v.v[0] = value;
  w->set_static(v);
  h.node()->notify_control_changed(w, 2, 0);
}

inline void apply_settings(EffectHarness& h, const FamilyRow& row) {
  for (const auto& s : row.settings) set_control(h, s.first, s.second);
  for (const auto& s : row.named) h.set_number(s.first, s.second);
}

// Noise in inputs C onwards, for rows with more than two inputs.
inline void fill_more_inputs(EffectHarness& h, const FamilyRow& row, uint32_t seed) {
  for (int i = 2; i < row.inputs; ++i) fill_noise(h.input(i), seed + 7919 * i);
}

// Collects the host's warnings while it lives.
struct WarningCatcher {
  WarningCatcher() {
    host_set_warning_sink([](const char* t, void* u) { static_cast<WarningCatcher*>(u)->text += t; }, this);
  }
  ~WarningCatcher() { host_set_warning_sink(nullptr, nullptr); }
  WarningCatcher(const WarningCatcher&) = delete;
  WarningCatcher& operator=(const WarningCatcher&) = delete;
  std::string text;
};

inline ::testing::AssertionResult alpha_is_input_a(const FamilyRow& row) {
  EffectHarness h(row.descriptor(), kWidth, kHeight);
  fill_noise(h.input(0), 11);
  fill_noise(h.input(1), 97);
  fill_more_inputs(h, row, 11);
  apply_settings(h, row);
  if (h.render(row.time) != 1) return ::testing::AssertionFailure() << "frame refused";
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned short want = host16(h.input(0).px(x, y)[3] >> 1);
      if (h.output().px(x, y)[3] != want)
        return ::testing::AssertionFailure()
               << "alpha at (" << x << ", " << y << ") is " << h.output().px(x, y)[3] << ", not " << want;
    }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult renders_identically(const FamilyRow& row) {
  if (!row.deterministic) return ::testing::AssertionSuccess();
  EffectHarness h(row.descriptor(), kWidth, kHeight);
  fill_noise(h.input(0), 5);
  fill_noise(h.input(1), 6);
  fill_more_inputs(h, row, 5);
  apply_settings(h, row);
  if (h.render(row.time) != 1) return ::testing::AssertionFailure() << "first frame refused";
  HostImage first(kWidth, kHeight);
  std::copy(h.output().img->data, h.output().img->data + kWidth * kHeight * 4, first.img->data);
  if (h.render(row.time) != 1) return ::testing::AssertionFailure() << "second frame refused";
  if (!same_pixels(first, h.output())) return ::testing::AssertionFailure() << "the second frame differs";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult flat_stays_flat(const FamilyRow& row) {
  if (!row.check_flat) return ::testing::AssertionSuccess();
  EffectHarness h(row.descriptor(), kWidth, kHeight);
  const unsigned short r = host16(20000), g = host16(9000), b = host16(31000);
  h.input(0).fill(r, g, b, host16(12345));
  if (row.flat_b_is_a)
    h.input(1).fill(r, g, b, host16(12345));
  else
    h.input(1).fill(host16(32767), host16(32767), host16(32767), host16(32767));
  for (int i = 2; i < row.inputs; ++i) h.input(i).fill(r, g, b, host16(12345));
  apply_settings(h, row);
  if (h.render(row.time) != 1) return ::testing::AssertionFailure() << "frame refused";
  const int m = row.flat_margin;
  for (int y = m; y < kHeight - m; ++y)
    for (int x = m; x < kWidth - m; ++x) {
      const unsigned short* p = h.output().px(x, y);
      if (p[0] != r || p[1] != g || p[2] != b)
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << p[0] << " " << p[1] << " " << p[2]
                                             << ", not " << r << " " << g << " " << b;
    }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult forwards_all_but(const FamilyRow& row) {
  EffectHarness h(row.descriptor(), 16, 12);
  NodeQ7* node = h.node();
  std::vector<std::string> seen;
  for (int i = 0; i < node->num_controls(); ++i) {
    CWidget* w = node->control(i);
    const bool quiet = std::find(row.unforwarded.begin(), row.unforwarded.end(), w->name()) != row.unforwarded.end();
    if (quiet) seen.push_back(w->name());
    if (std::find(row.presets.begin(), row.presets.end(), w->name()) != row.presets.end()) {
      seen.push_back(w->name());
      continue;
    }
    const int before = node->forwarded_changes;
    node->notify_control_changed(w, 2, 0);
    const int forwarded = node->forwarded_changes - before;
    if (forwarded != (quiet ? 0 : 1))
      return ::testing::AssertionFailure()
             << "control " << i << " \"" << w->name() << "\" was forwarded " << forwarded << " times";
  }
  for (const std::string& name : row.unforwarded)
    if (std::find(seen.begin(), seen.end(), name) == seen.end())
      return ::testing::AssertionFailure() << "no control \"" << name << "\"";
  for (const std::string& name : row.presets)
    if (std::find(seen.begin(), seen.end(), name) == seen.end())
      return ::testing::AssertionFailure() << "no control \"" << name << "\"";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_on_one_and_fifteen_threads(const FamilyRow& row) {
  if (!row.deterministic) return ::testing::AssertionSuccess();
  constexpr int w = 61, ht = 43;
  std::vector<unsigned short> first;
  for (int threads : {1, 15, 15}) {
    ThreadsGuard guard(threads);
    EffectHarness h(row.descriptor(), w, ht);
    fill_noise(h.input(0), 5);
    fill_noise(h.input(1), 7);
    fill_more_inputs(h, row, 5);
    apply_settings(h, row);
    if (h.render(row.time) != 1) return ::testing::AssertionFailure() << "frame refused on " << threads << " threads";
    const unsigned short* data = h.output().img->data;
    const std::vector<unsigned short> got(data, data + (size_t)w * ht * 4);
    if (first.empty()) first = got;
    if (got != first) return ::testing::AssertionFailure() << threads << " threads differ from 1";
    if (h.render(row.time) != 1) return ::testing::AssertionFailure() << "second frame refused";
    if (!std::equal(got.begin(), got.end(), h.output().img->data))
      return ::testing::AssertionFailure() << "the second frame differs on " << threads << " threads";
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult out_of_range_renders(const FamilyRow& row) {
  const std::pair<int, int> sizes[] = {{1, 9}, {2, 9}, {37, 9}, {24, 18}};
  for (size_t k = 0; k < row.out_of_range.size(); ++k)
    for (const auto& size : sizes) {
      EffectHarness h(row.descriptor(), size.first, size.second);
      fill_noise(h.input(0), 3);
      fill_more_inputs(h, row, 3);
      for (const auto& s : row.out_of_range[k]) h.set_number(s.first, s.second);
      for (double t : {row.time, row.time + 1})
        if (h.render(t) != 1)
          return ::testing::AssertionFailure() << "setting " << k << " refused at " << size.first << "x"
                                               << size.second << ", time " << t;
    }
  return ::testing::AssertionSuccess();
}

// At the controls' defaults and at the row's settings.
inline ::testing::AssertionResult tiny_frames_render(const FamilyRow& row) {
  for (bool set : {false, true})
    for (int w : {1, 2, 3})
      for (int ht : {1, 2, 3}) {
        EffectHarness h(row.descriptor(), w, ht);
        fill_noise(h.input(0), 9);
        fill_noise(h.input(1), 10);
        fill_more_inputs(h, row, 9);
        if (set) apply_settings(h, row);
        if (h.render(row.time) != 1)
          return ::testing::AssertionFailure() << w << "x" << ht << (set ? " with the row's settings" : "") << " refused";
      }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult lists_invalidate(const FamilyRow& row) {
  EffectHarness h(row.descriptor(), 16, 16);
  NodeQ7* node = h.node();
  for (const std::string& name : row.unforwarded) {
    const int invalidated = node->invalidations;
    CWidget* w = h.control(name);
    if (!w) return ::testing::AssertionFailure() << "no control \"" << name << "\"";
    w->set_static(ControlValue{});
    node->notify_control_changed(w, 2, 0);
    if (node->invalidations <= invalidated)
      return ::testing::AssertionFailure() << "a change of \"" << name << "\" left the frames valid";
  }
  return ::testing::AssertionSuccess();
}

// Runs `fxhost render TYPE --size WxH <args> --mouse SCRIPT --save F` and
// returns the saved control values in creation order (labels as 0), or
// nothing when fxhost fails. Mouse positions are viewer pixels, origin top
// left: (X, Y) reaches the overlay as (X + 0.5, H - Y - 0.5).
inline std::vector<double> saved_after_mouse(const std::string& type, int w, int h,
                                             const std::vector<std::string>& args, const std::string& mouse) {
  char dir[] = "/tmp/family_checks.XXXXXX";
  if (!::mkdtemp(dir)) return {};
  const std::string d = dir;
  std::string cmd = "cd " + d + " && env -u CUE_THREADS ZEPHRONS_PLUGIN_PATH=" ZEPHRONS_BUILD_DIR "/plugins " +
                    "LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}"
                    "suppressions=" ZEPHRONS_SOURCE_DIR "/tests/lsan.supp\" " ZEPHRONS_BUILD_DIR "/bin/fxhost render " +
                    type + " --size " + std::to_string(w) + "x" + std::to_string(h) + " -o out.png";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " --mouse '" + mouse + "' --save node.txt >/dev/null 2>&1 </dev/null";
  const int rc = std::system(cmd.c_str());
  std::vector<double> values;
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 0) {
    std::ifstream in(d + "/node.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string index, kind, name, value;
      fields >> index >> kind >> name >> value;
      values.push_back(std::strtod(value.c_str(), nullptr));
    }
  }
  std::system(("rm -rf " + d).c_str());
  return values;
}

// A handle drag through fxhost and the saved controls it must leave
// (host control index, value; single-precision handles, so within 1e-6 of
// the value's size).
struct HandleDrag {
  const char* label;
  const char* type;
  int width, height;
  std::vector<std::string> args;
  const char* mouse;
  std::vector<std::pair<int, double>> expect;
};

inline std::ostream& operator<<(std::ostream& os, const HandleDrag& d) { return os << d.label; }

inline ::testing::AssertionResult drag_saves(const HandleDrag& d) {
  const std::vector<double> saved = saved_after_mouse(d.type, d.width, d.height, d.args, d.mouse);
  if (saved.empty()) return ::testing::AssertionFailure() << "fxhost failed";
  for (const auto& e : d.expect) {
    if (e.first >= (int)saved.size()) return ::testing::AssertionFailure() << "no control " << e.first;
    const double tolerance = 1e-6 * std::max(1.0, std::fabs(e.second));
    if (!(std::fabs(saved[e.first] - e.second) <= tolerance))
      return ::testing::AssertionFailure()
             << "control " << e.first << " saved as " << saved[e.first] << ", not " << e.second;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace family_checks

// Instantiates the drag check over a list of HandleDrag values.
#define HANDLE_DRAGS(NAME, ...)                                                                                \
  class NAME##HandleTest : public ::testing::TestWithParam<family_checks::HandleDrag> {};                      \
  TEST_P(NAME##HandleTest, DragWritesTheSavedControls) { EXPECT_TRUE(family_checks::drag_saves(GetParam())); } \
  INSTANTIATE_TEST_SUITE_P(                                                                                    \
      Drags, NAME##HandleTest, ::testing::Values(__VA_ARGS__),                                                 \
      [](const ::testing::TestParamInfo<family_checks::HandleDrag>& i) { return std::string(i.param.label); })

// Instantiates the four checks over a table: FAMILY_CHECKS(Warp, rows()).
#define FAMILY_CHECKS(NAME, ROWS)                                                                             \
  class NAME##FamilyTest : public ::testing::TestWithParam<FamilyRow> {};                                     \
  TEST_P(NAME##FamilyTest, OutputAlphaIsInputA) { EXPECT_TRUE(family_checks::alpha_is_input_a(GetParam())); } \
  TEST_P(NAME##FamilyTest, FreshNodeRendersTwiceTheSame) {                                                    \
    EXPECT_TRUE(family_checks::renders_identically(GetParam()));                                              \
  }                                                                                                           \
  TEST_P(NAME##FamilyTest, FlatInputStaysFlat) { EXPECT_TRUE(family_checks::flat_stays_flat(GetParam())); }   \
  TEST_P(NAME##FamilyTest, OnlyTheNamedListsAreNotForwarded) {                                                \
    EXPECT_TRUE(family_checks::forwards_all_but(GetParam()));                                                 \
  }                                                                                                           \
  INSTANTIATE_TEST_SUITE_P(Rows, NAME##FamilyTest, ::testing::ValuesIn(ROWS),                                 \
                           [](const ::testing::TestParamInfo<FamilyRow>& i) { return std::string(i.param.label); })

// Adds the later checks to a FAMILY_CHECKS(NAME, ...) table.
#define FAMILY_EXTRA_CHECKS(NAME)                                                              \
  TEST_P(NAME##FamilyTest, OneAndFifteenThreadsRenderAlike) {                                  \
    EXPECT_TRUE(family_checks::same_on_one_and_fifteen_threads(GetParam()));                   \
  }                                                                                            \
  TEST_P(NAME##FamilyTest, ValuesOutsideThePanelRangesStillRender) {                           \
    EXPECT_TRUE(family_checks::out_of_range_renders(GetParam()));                              \
  }                                                                                            \
  TEST_P(NAME##FamilyTest, TinyFramesRender) { EXPECT_TRUE(family_checks::tiny_frames_render(GetParam())); } \
  TEST_P(NAME##FamilyTest, OptionListChangesInvalidate) { EXPECT_TRUE(family_checks::lists_invalidate(GetParam())); }
