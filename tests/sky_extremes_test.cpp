// Every numeric control of the four generators at values far outside its
// range, one at a time, with the optional passes on: each frame renders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Mandelbrot();
const PluginDescriptor& zephrons_descriptor_Texture();
const PluginDescriptor& zephrons_descriptor_Luna();
const PluginDescriptor& zephrons_descriptor_Watery();

namespace {

struct Generator {
  const PluginDescriptor& (*descriptor)();
  // Name and value pairs that all go through set_number, so switches are written as 1 and options
  // as an index.
  std::vector<std::pair<const char*, double>> passes_on;
};

TEST(SkyGeneratorExtremes, EveryNumericControlOutOfRangeRenders) {
  const Generator generators[] = {
      {zephrons_descriptor_Mandelbrot, {{"Anti-alias", 1}, {"UseMatte", 1}, {"Mode: %s", 1}}},
      {zephrons_descriptor_Texture, {{"Use Matte", 1}}},
      {zephrons_descriptor_Luna, {{"Phase Angle", 30}, {"Split Ring", 1}, {"Tint Moon", 1}}},
      {zephrons_descriptor_Watery,
       {{"Glints", 1}, {"Distort", 1}, {"Atmospherics", 1}, {"Perspective", 1}, {"Style: %s", 1}}},
  };
  // NaN needs its own entry: it compares false with both ends of a range, so a clamp made of plain
  // < and > tests lets it through where 1e9 is caught.
  const double values[] = {1e9, -1e9, 0, std::numeric_limits<double>::quiet_NaN()};
  for (const auto& g : generators) {
    // Positions rather than names, as labels may repeat; a position found on the probe is used
    // again on every later harness of the same descriptor.
    std::vector<int> numerics;
    {
      EffectHarness probe(g.descriptor(), 4, 4);
      for (int i = 0; i < probe.node()->num_controls(); ++i)
        if (probe.node()->control(i)->kind() == CK_NUMERIC) numerics.push_back(i);
    }
    for (int index : numerics)
      for (double v : values) {
        // A new harness for each value, so no extreme value or effect state carries over into the
        // next case.
        EffectHarness h(g.descriptor(), 24, 16);
        fill_noise(h.input(0), 2);
        // These go first, so that a control listed here and also under test ends up with the
        // extreme value.
        for (const auto& p : g.passes_on) h.set_number(p.first, p.second);
        CWidget* w = h.node()->control(index);
        ControlValue cv;
        cv.v[0] = v;
        w->set_static(cv);
        h.node()->notify_control_changed(w, 2, 0);
        // EXPECT rather than ASSERT lets the sweep go on and report each failing control and
        // value.
        EXPECT_EQ(h.render(2), 1) << g.descriptor().type_name << " " << w->name() << " = " << v;
      }
  }
}

}  // namespace
