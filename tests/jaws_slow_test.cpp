// Jaws with PsRasterService not running: the frame waits "Maximum Time"
// (at least 60 seconds) for the job, then shows the blue cross. The one slow
// test of the PostScript effects, labelled "slow".
#include <gtest/gtest.h>

#include <string>

#include "effects/postscript/Jaws/Jaws.h"
#include "host_pixels.h"
#include "psraster_service.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_Jaws();

namespace {

TEST(JawsWithoutService, BlueCrossAfterMaximumTime) {
  PsRasterServiceHome home;  // not started
  const std::string path = home.root() + "/box.eps";
  write_file(path, "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n0 0 100 50 rectfill\n%%EOF\n");
  WarningLines warnings;
  EffectHarness h(zephrons_descriptor_Jaws(), 100, 50);
  CWidget* file = h.node()->control(2);
  static_cast<CText*>(file)->set_text(path.c_str(), path.size());
  h.node()->notify_control_changed(file, 1, 0);
  ASSERT_EQ(h.render(), 1);
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(warnings.lines[0], "JAWS run failed (see log file messages).");
  // Background 7680; row 0 columns 0..9 and W - 11..W - 1 blue.
  for (int x = 0; x < 100; ++x) {
    const bool stroke = x <= 9 || x >= 89;
    EXPECT_EQ(out15(h, x, 0, 0), stroke ? 0 : 7680) << x;
    EXPECT_EQ(out15(h, x, 0, 2), stroke ? 32767 : 7680) << x;
  }
}

}  // namespace
