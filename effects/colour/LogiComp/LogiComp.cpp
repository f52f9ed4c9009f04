/*
 * Sets out the controls of the four-input logic compositor and registers it; the pixel work is
 * inherited from LogicCompositor<4>.
 */
#include "LogiComp.h"

namespace {

// Style, PreMultiply and Source PreMu each rerun an enable rule when changed. Those rules are
// inherited, so a pointer to one names the base class as its type; LogiComp is therefore given
// explicitly as the second template argument.
std::vector<ControlSpec> logicomp_controls() {
  using I = LogiCompInfo;
  return {
      option<&I::style>("Style: %s", "Composite,Maths,Channel,Swap", 0, 0, 0)
          .on_change(run_rule<&LogiComp::update_style_enables, LogiComp>),
      option<&I::comp_mode>("CompMode: %s", "AoverB,BoverA,AinB,BinA,AoutB,BoutA,AatopB,BatopA,AxorB", 0, 0, 1),
      numeric<&I::dissolve>("Dissolve", 100, 0, 100, 0.01, 0, 2),
      option<&I::comp_option>("Comp Option: %s", "Use Mattes,Use Hue,Use Sat,Use Val,Use Lum", 0, 0, 3),
      checkbox<&I::premultiply>("PreMultiply ", false, 0, 4)
          .on_change(run_rule<&LogiComp::update_premultiply_enables, LogiComp>),
      checkbox<&I::source_premult>("Source PreMu", false, 0, 5)
          .on_change(run_rule<&LogiComp::update_source_premult_enables, LogiComp>),
      option<&I::math_option>("Math Option: %s", "AplusB,AminusB,BminusA,AtimesB,AdivB,BdivA,Min,Max,Average", 0, 1, 1),
      option<&I::channel_option>("Channel Opti: %s", "A+lumB,B+lumA,A+hueB,B+hueA,A+satB,B+satA,A+valB,B+valA", 0, 1, 3),
      numeric<&I::boost>("Boost", 100, 0, 1000, 0.01, 1, 4),
      option<&I::swap_option>("Swap Option: %s", "hsv,hvs,svh,shv,vsh,vhs", 0, 2, 1),
      option<&I::swap_target>("Swap Target: %s", "ImageA,ImageB", 0, 2, 2),
      label("LogiComp", 4, 0),
  };
}

}  // namespace

// The 4 matches LogicInfo<4>. There is no bind function, hence nullptr.
ZEPHRONS_EFFECT(LogiComp, LogiCompInfo, "D16941CB-AB44-4652-AAFD-C40FF40DB9D6", 4, logicomp_controls, nullptr)
