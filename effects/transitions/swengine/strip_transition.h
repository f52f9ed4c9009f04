// What the strip transitions share: clip A cut into parallel strips that
// each move by their own seeded random amount. The parameter block, the
// control table (the transitions differ in their direction choices and the
// labels of progress and vary), the panel rule, the overlay with the
// progress line and the light crosshair, and the random sequence. Each
// transition adds its geometry hook.
#pragma once

#include <vector>

#include "framework/node.h"
#include "sw_engine.h"
#include "transition_block.h"

// The progress line's two end handles: dragging either sets the progress
// from the mouse's distance along the direction.
class StripProgressOverlayQ7 : public ProgressLineOverlayQ7 {
 public:
  // The line for `direction` (1..4) at `progress`, in output pixels; false
  // for a direction outside 1..4.
  bool place(int direction, float progress);
};

struct StripTransitionInfo : TransitionBlock {
  ImageInput input[2];  // the clip that goes, the "Clip" background
  ImageOutput output;
  StripProgressOverlayQ7 progress_handle;
  ListControlQ7 direction;
  FloatControlQ7 vary;
  IntegerControlQ7 strips;
  IntegerControlQ7 seed;
};

class StripTransition : public PluginQ7, public StripTransitionInfo, public OverlayQ7, public SWTransitionHooks {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void read_transition_controls(SWTransitionEngine& e) override;
  FloatControlQ7& progress_control() override { return progress; }
  double frame_memory(int width, int height) override {
    return transition_frame_memory(*this, engine, width, height);
  }
  std::string beyond_reach_line(int width, int height) override { return engine.beyond_reach_line(width, height); }

  SWTransitionEngine engine{this};

 protected:
  // The strip count: "Strips" made even.
  static int even_strip_count(const SWTransitionEngine& e) { return even_count(e.strip_count); }
  // Restarts the strips' random factors (the same for every sample and
  // field); next_strip_random() then gives one per strip.
  void start_strip_sequence(const SWTransitionEngine& e) { random_.start(e.seed); }
  float next_strip_random() { return random_.next(); }

 private:
  TransitionRandom random_;
};

// The control table: `directions` the four direction choices, `progress` and
// `vary` the labels of the progress and vary controls.
std::vector<ControlSpec> strip_transition_controls(const char* directions, const char* progress, const char* vary);
// Binds the light crosshair and the progress handles.
void bind_strip_transition(NodeQ7* node, PluginQ7* effect);
