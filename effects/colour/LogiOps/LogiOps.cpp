/*
 * Sets out the controls of the two-input logic compositor and registers it; the pixel work is
 * inherited from LogicCompositor<2>.
 */
#include "LogiOps.h"

namespace {

// Math Option runs the same rule as Style, so picking another operation also refreshes which
// controls are enabled. LogiOps is named as the second template argument because the rules are
// members of its base class.
std::vector<ControlSpec> logiops_controls() {
  using I = LogiOpsInfo;
  return {
      option<&I::style>("Style: %s", "Composite,Maths,Channel,Swap", 0, 0, 0)
          .on_change(run_rule<&LogiOps::update_style_enables, LogiOps>),
      option<&I::comp_mode>("CompMode: %s", "AoverB,BoverA,AinB,BinA,AoutB,BoutA,AatopB,BatopA,AxorB", 0, 0, 1),
      numeric<&I::dissolve>("Dissolve", 100, 0, 100, 0.01, 1, 1),
      option<&I::comp_option>("Comp Option: %s", "Use Mattes,Use Hue,Use Sat,Use Val,Use Lum", 0, 1, 0),
      checkbox<&I::premultiply>("PreMultiply ", false, 0, 0)
          .on_change(run_rule<&LogiOps::update_premultiply_enables, LogiOps>),
      checkbox<&I::source_premult>("Source PreMu", false, 0, 0),
      option<&I::math_option>("Math Option: %s",
                              "AplusB,AminusB,BminusA,AtimesB,AdivB,BdivA,Min,Max,Average,Overlay,Difference,Screen,Blend",
                              0, 1, 0)
          .on_change(run_rule<&LogiOps::update_style_enables, LogiOps>),
      option<&I::channel_option>("Channel Opti: %s", "A+lumB,B+lumA,A+hueB,B+hueA,A+satB,B+satA,A+valB,B+valA", 0, 1, 0),
      numeric<&I::boost>("Boost", 100, 0, 1000, 0.01, 1, 1),
      option<&I::swap_option>("Swap Option: %s", "hsv,hvs,svh,shv,vsh,vhs", 0, 1, 0),
      option<&I::swap_target>("Swap Target: %s", "ImageA,ImageB", 0, 1, 0),
  };
}

}  // namespace

// The 2 has to agree with LogicInfo<2>, and nullptr stands for having no bind function.
ZEPHRONS_EFFECT(LogiOps, LogiOpsInfo, "D3F33924-846D-4601-9297-D2210B2B2A10", 2, logiops_controls, nullptr)
