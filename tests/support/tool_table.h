// Checks every colour, compositing and small-filter plug-in passes, as one
// table: a row per plug-in (and per setting worth checking). A family adds
// its own rows in its own test file and instantiates the checks with
// TOOL_TABLE(Name, rows()).
//
//   alpha:     the output alpha is the named input's, bit for bit (or one
//              constant, for effects that route or make their alpha)
//   threads:   one thread and fifteen give the same frame, each node
//              rendering it twice alike (pick settings whose work crosses
//              rows and bands)
//   tiny:      frames of 1 to 3 pixels a side render, at the defaults and
//              at the row's settings
//   forwards:  every control change reaches the host's own notification
//              except the row's named controls
//   identity:  rows marked so leave input A's colour exactly as it was,
//              with the alpha the row names
//   extremes:  each of the row's settings far outside the panel ranges
//              renders, down to one pixel wide
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "family_checks.h"

struct ToolRow {
  FamilyRow row;
  // The input whose alpha the output carries, or -1 for `alpha_value`.
  int alpha_input = 0;
  int alpha_value = 0;  // 15-bit
  bool identity = false;
};

inline std::ostream& operator<<(std::ostream& os, const ToolRow& r) { return os << r.row.label; }

namespace tool_table {

// A row: label, plug-in, settings by control name (options 0-based),
// controls whose change is not forwarded, and the number of inputs filled.
inline ToolRow tool_row(const char* label, const PluginDescriptor& (*d)(),
                        std::vector<std::pair<std::string, double>> named, std::vector<std::string> unforwarded,
                        int inputs = 1) {
  ToolRow t;
  t.row = FamilyRow{label, d, {}, std::move(unforwarded)};
  t.row.named = std::move(named);
  t.row.inputs = inputs < 2 ? 2 : inputs;
  return t;
}

inline ToolRow alpha_from(ToolRow t, int input) {
  t.alpha_input = input;
  return t;
}
inline ToolRow alpha_constant(ToolRow t, int value15) {
  t.alpha_input = -1;
  t.alpha_value = value15;
  return t;
}
inline ToolRow identity(ToolRow t) {
  t.identity = true;
  return t;
}

inline void fill_inputs(EffectHarness& h, const FamilyRow& row, uint32_t seed) {
  for (int i = 0; i < row.inputs; ++i) fill_noise(h.input(i), seed + 7919 * i);
}

inline ::testing::AssertionResult alpha_is_expected(const ToolRow& t) {
  EffectHarness h(t.row.descriptor(), family_checks::kWidth, family_checks::kHeight);
  fill_inputs(h, t.row, 31);
  family_checks::apply_settings(h, t.row);
  if (h.render(t.row.time) != 1) return ::testing::AssertionFailure() << "frame refused";
  for (int y = 0; y < family_checks::kHeight; ++y)
    for (int x = 0; x < family_checks::kWidth; ++x) {
      const unsigned short want =
          t.alpha_input >= 0 ? host16(h.input(t.alpha_input).px(x, y)[3] >> 1) : host16(t.alpha_value);
      if (h.output().px(x, y)[3] != want)
        return ::testing::AssertionFailure()
               << "alpha at (" << x << ", " << y << ") is " << h.output().px(x, y)[3] << ", not " << want;
    }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult leaves_input_a(const ToolRow& t) {
  if (!t.identity) return ::testing::AssertionSuccess();
  EffectHarness h(t.row.descriptor(), family_checks::kWidth, family_checks::kHeight);
  fill_inputs(h, t.row, 57);
  family_checks::apply_settings(h, t.row);
  if (h.render(t.row.time) != 1) return ::testing::AssertionFailure() << "frame refused";
  for (int y = 0; y < family_checks::kHeight; ++y)
    for (int x = 0; x < family_checks::kWidth; ++x)
      for (int c = 0; c < 4; ++c) {
        const int from = c < 3 || t.alpha_input < 0 ? 0 : t.alpha_input;
        const unsigned short want = host16(h.input(from).px(x, y)[c] >> 1);
        if (h.output().px(x, y)[c] != want)
          return ::testing::AssertionFailure() << "(" << x << ", " << y << ") channel " << c << " is "
                                               << h.output().px(x, y)[c] << ", not " << want;
      }
  return ::testing::AssertionSuccess();
}

}  // namespace tool_table

#define TOOL_TABLE(NAME, ROWS)                                                                                    \
  class NAME##ToolTest : public ::testing::TestWithParam<ToolRow> {};                                             \
  TEST_P(NAME##ToolTest, OutputAlphaIsTheNamedInputs) { EXPECT_TRUE(tool_table::alpha_is_expected(GetParam())); } \
  TEST_P(NAME##ToolTest, OneAndFifteenThreadsRenderAlike) {                                                       \
    EXPECT_TRUE(family_checks::same_on_one_and_fifteen_threads(GetParam().row));                                  \
  }                                                                                                               \
  TEST_P(NAME##ToolTest, TinyFramesRender) { EXPECT_TRUE(family_checks::tiny_frames_render(GetParam().row)); }    \
  TEST_P(NAME##ToolTest, OnlyTheNamedControlsAreNotForwarded) {                                                   \
    EXPECT_TRUE(family_checks::forwards_all_but(GetParam().row));                                                 \
  }                                                                                                               \
  TEST_P(NAME##ToolTest, IdentitySettingsLeaveInputA) { EXPECT_TRUE(tool_table::leaves_input_a(GetParam())); }    \
  TEST_P(NAME##ToolTest, ValuesOutsideThePanelRangesStillRender) {                                                \
    EXPECT_TRUE(family_checks::out_of_range_renders(GetParam().row));                                             \
  }                                                                                                               \
  INSTANTIATE_TEST_SUITE_P(Rows, NAME##ToolTest, ::testing::ValuesIn(ROWS),                                       \
                           [](const ::testing::TestParamInfo<ToolRow>& i) { return std::string(i.param.row.label); })
