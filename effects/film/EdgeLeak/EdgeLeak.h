// EdgeLeak: light fogging that enters the film from one side of the frame
// in three bands, red reaching furthest, then yellow, then white, each with
// a soft inner edge that wanders from row to row. Added as fog and in
// proportion to the picture's brightness ("Thickness"), or taken away
// ("Negative"). A row of handles sets the three reaches.
#pragma once

#include <vector>

#include "framework/node.h"
#include "framework/random.h"

// The reaches on screen: handles 1 to 3 (red, yellow, white) at mid
// height, handle 4 at the entry edge moving all three.
class EdgeLeakOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* red, FloatControlQ7* yellow, FloatControlQ7* white);
  // Refreshes the reaches from the wrappers and places the handles.
  void update(int direction);
  void draw();

  float position[3] = {0.5f, 0.4f, 0.3f};
  int direction = 1;  // 1 Left->Right, 2 Right->Left
  float part_x[4] = {0, 0, 0, 0}, part_y[4] = {0, 0, 0, 0};
  float drag_x = 0;   // handle 4: where the mouse was at the last event
  float mouse_x = 0;  // handle 4 follows the mouse while dragged
  FloatControlQ7* wrapper[3] = {nullptr, nullptr, nullptr};
};

struct EdgeLeakInfo {
  ImageInput input[1];
  ImageOutput output;
  EdgeLeakOverlayQ7 reaches;
  FloatControlQ7 red_soft;
  FloatControlQ7 yellow_soft;
  FloatControlQ7 white_soft;
  FloatControlQ7 fog;
  CheckboxControlQ7 negative;
  SizeControlQ7 red_x;
  SizeControlQ7 yellow_x;
  SizeControlQ7 white_x;
  FloatControlQ7 thickness;
  FloatControlQ7 wobbliness;
  ListControlQ7 dir;  // Left->Right, Right->Left
};

class EdgeLeak : public PluginQ7, public EdgeLeakInfo, public OverlayQ7 {
 public:
  EdgeLeak();
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // The edge walk: one stream for the node's life, running on from frame
  // to frame and row to row.
  MinimalStandardRandom rng;
  int seed = -1;
  std::vector<float> edge;  // one position per row, any height
};
