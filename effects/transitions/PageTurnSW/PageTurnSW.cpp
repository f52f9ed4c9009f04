/*
 * Turns the whole frame as a single page: the corner control sets the engine's orientation when
 * the controls are read, and mirrors the scene before the camera is placed and both faces are
 * drawn.
 */
#include "PageTurnSW.h"

#include <algorithm>

namespace {
int corner_of(const ListControlQ7& c) { return std::min(std::max(c.value, 1), 4); }
}  // namespace

void PageTurnSW::read_transition_controls(SWTransitionEngine& e) {
  PageTransition::read_transition_controls(e);
  // The textures are mirrored back as the scene is for the corner, so
  // both clips read upright.
  e.orientation = corner_of(corner);
}

int PageTurnSW::handle_corner() const { return corner_of(corner); }

void PageTurnSW::draw_sample(SWTransitionEngine& e, float a, float p, int sample) {
  const SWTransitionGL& g = *e.gl;
  const int c = corner_of(corner);
  e.jittered_perspective(a, sample);
  // Corner 1 is drawn unmirrored, 2 flips y, 3 flips x and 4 flips both.
  g.Scalef(c >= 3 ? -1.0f : 1.0f, c == 2 || c == 4 ? -1.0f : 1.0f, 1);
  e.place_camera(a);
  split_angle = 1.5707f - skew_angle();
  g.Enable(GL_NORMALIZE);
  draw_page(e, a, 0, p, 0);
  draw_page(e, a, 1, p, 0);
}

static std::vector<ControlSpec> page_turn_controls() { return page_transition_controls(true); }

ZEPHRONS_EFFECT(PageTurnSW, PageTransitionInfo, "0e129fc2-84e3-4e51-ab6f-aa04b8a6a5a3", 3, page_turn_controls,
                bind_page_transition)
