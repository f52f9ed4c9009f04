// SpiralTurnSW: clip A cut into one band that winds out from the frame
// centre as an Archimedean spiral. As "Turn" grows the band peels away from
// its outer end inward, rising toward the viewer and twisting about its own
// centre line, until only the background (a colour, transparency or clip B)
// remains.
#pragma once

#include "../swengine/transition_block.h"

using SpiralTurnSWOverlayQ7 = ProgressLineOverlayQ7;

struct SpiralTurnSWInfo : TransitionBlock {
  ImageInput input[2];
  ImageOutput output;
  SpiralTurnSWOverlayQ7 progress_handle;
  FloatControlQ7 twist;
  FloatControlQ7 thickness;
};

struct SpiralPoint {
  float x, y, z, u, v;
};
// One step of the band: corners A, B (inner and outer at its first angle),
// C, D (outer and inner at its second), and its normal.
struct SpiralQuad {
  SpiralPoint p[4];
  float normal[3];
};

class SpiralTurnSW : public SpiralTurnSWInfo, public BlockTransition {
 public:
  SpiralTurnSW() : BlockTransition(this, input, 2, &output) {}
  void read_transition_controls(SWTransitionEngine& e) override;
  void draw_transition_geometry(SWTransitionEngine& e, float aspect, float progress, bool) override {
    draw_spiral(e, aspect, progress);
  }
  void draw_spiral(SWTransitionEngine& e, float aspect, float progress);
};

// Turns A, B about the axis through their midpoint by angle_ab and C, D
// about the other axis by angle_cd (radians, right-handed).
void twist_spiral_quad(SpiralQuad& q, const float axis_ab[3], float angle_ab, const float axis_cd[3], float angle_cd);
// The normalised sum of the cross products of each edge with the next.
void spiral_quad_normal(SpiralQuad& q);
