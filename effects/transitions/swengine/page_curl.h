// The page transitions' shared pieces: clip A turned over like a page that
// rolls around a roller travelling across the frame, the turned part
// running on as a straight sheet that shows clip B (or a plain colour) on
// its back, over a background of a colour, transparency or clip C. The
// parameter block, control table, reader, the page mesh, the rule that
// keeps "Back" available only for a plain back, and the turn handle.
#pragma once

#include <vector>

#include "framework/node.h"
#include "transition_block.h"

// Three handles: 1 and 2 the ends of the fold line (dragging sets "Turn"),
// 3 the end of the skew line (dragging sets "Skew"). `place` stores them for
// a corner 1..4.
class PageTurnOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* turn_wrapper, FloatControlQ7* skew_wrapper);
  // `k` is the tangent of the skew.
  void place(int corner, float turn, float k);

  FloatControlQ7* turn_wrapper = nullptr;
  FloatControlQ7* skew_wrapper = nullptr;
  int corner = 1;
  float turn = 0, skew = 0;
  float part_x[3] = {0, 0, 0}, part_y[3] = {0, 0, 0};
};

struct PageTransitionInfo : TransitionBlock {
  ImageInput input[3];  // front, back, "Clip" background
  ImageOutput output;
  PageTurnOverlayQ7 turn_handle;
  ListControlQ7 corner;  // the single page only
  CheckboxControlQ7 plain_back;
  ColourControlQ7 back;
  AngleControlQ7 wrap;
  AngleControlQ7 skew;
  SizeControlQ7 roller_radius;
};

// "Back" is available only while "Plain Back P" is on.
void enable_back_colour(CheckboxControlQ7& plain_back, ColourControlQ7& back);

class PageTransition : public PageTransitionInfo, public BlockTransition {
 public:
  PageTransition() : BlockTransition(this, input, 3, &output) {}
  void prepare_frame() override;
  void read_transition_controls(SWTransitionEngine& e) override;

  // The page's mesh for one side (0 front with clip A, 1 back with clip B or
  // the back colour) at the split angle; quarter 1..4 maps the texture onto
  // that quarter of the clips, 0 onto the whole.
  void draw_page(SWTransitionEngine& e, float aspect, int side, float progress, int quarter);
  // The skew in radians as the mesh uses it.
  float skew_angle() const;

  // Where the back pass takes over the roll.
  float split_angle = 0;

 protected:
  // The corner the handle is drawn for.
  virtual int handle_corner() const { return 1; }
  void draw_progress_handle() override;

 private:
  bool textured_back_ = false;
  float back_colour_[3] = {0, 0, 0};
};

// The control table: with "Corner: %s" first for the single page.
std::vector<ControlSpec> page_transition_controls(bool with_corner);
void bind_page_transition(NodeQ7* node, PluginQ7* effect);
