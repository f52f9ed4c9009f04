/*
 * Draws each sample as four separate quarter pages, giving every quarter a fresh projection, its
 * own placement and mirroring and the camera before its front and back are drawn.
 */
#include "FourTurnSW.h"

void FourTurnSW::draw_sample(SWTransitionEngine& e, float a, float p, int sample) {
  const SWTransitionGL& g = *e.gl;
  for (int q = 1; q <= 4; ++q) {
    const bool right_half = q >= 3, first_rows = q == 2 || q == 4;
    e.jittered_perspective(a, sample);
    g.Translatef(right_half ? a / 2 : -a / 2, first_rows ? -0.5f : 0.5f, -e.eye_distance);
    // Quarter 4 flips both axes, a half turn; 2 and 3 flip one, reversing the winding.
    g.Scalef(right_half ? -1.0f : 1.0f, first_rows ? -1.0f : 1.0f, 1);
    e.place_camera(a);
    split_angle = 1.5707f - skew_angle();
    g.Enable(GL_NORMALIZE);
    draw_page(e, a, 0, p, q);
    draw_page(e, a, 1, p, q);
  }
}

static std::vector<ControlSpec> four_turn_controls() { return page_transition_controls(false); }

ZEPHRONS_EFFECT(FourTurnSW, PageTransitionInfo, "5c24ca3f-0251-4ee9-837a-8a36744979b9", 3, four_turn_controls,
                bind_page_transition)
