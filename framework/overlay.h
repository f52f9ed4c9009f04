// Overlay bases: the effect's overlay with its drawing operations, and the
// handles a user drags over the viewer.
//
// Positions passed to the drawing operations and mouse positions are output
// pixels, y up. Handle values that are positions are fractions of the output
// width (x) and height (y).
#pragma once

class CNumeric;
class FloatControlQ7;
class PositionControlQ7;
class CrosshairOverlayQ7;
class LineOverlayQ7;
class AngleOverlayQ7;
class CircleOverlayQ7;
class RectangleOverlayQ7;

// Mouse actions.
enum { MOUSE_HOVER = 0, MOUSE_PRESS = 1, MOUSE_DRAG = 2, MOUSE_RELEASE = 3 };

class OverlayQ7 {
 public:
  virtual ~OverlayQ7() = default;
  virtual void draw() {}
  virtual void mouse(int action, float x, float y) {}
  void overlay_draw_hook() {}

  // Pixel aspect A = aspect_num / aspect_den.
  float overlay_aspect() const { return aspect_num / aspect_den; }

  // ---- primitives (each bracketed by gl_antialiasing(1) / (0); nothing is
  // drawn without a current GL table)
  // Components 0..65535.
  void set_colour(int r, int g, int b, int a);
  void draw_point(float x, float y);
  void draw_line(float x0, float y0, float x1, float y1);
  // 8 x 8 pixel square outline centred on (x, y); `active` draws the same.
  void draw_handle(float x, float y, bool active);
  // Hit radius of a handle part: 5 / zoom.
  float handle_radius() const;

  // ---- shapes
  // Dashes of dash_length, starting with a gap.
  void draw_dashed_line(float x0, float y0, float x1, float y1, int dash_length);
  // Arc or ring of full width w and height h rotated by `angle` degrees,
  // from `start` to `end` degrees; segments of about segment_length pixels.
  void draw_ellipse(float cx, float cy, float w, float h, float angle, bool dashed, int segment_length,
                    float start, float end);
  // Rectangle of full width w and height h rotated by `angle`, corrected for
  // the pixel aspect.
  void draw_box(float cx, float cy, float w, float h, float angle, bool dashed, int dash_length);
  void draw_cross(float x, float y, bool diagonals);
  // Two barbs at (x0, y0) pointing back along the line towards (x1, y1).
  void draw_arrow_head(float x0, float y0, float x1, float y1);
  // Stroke-font text; returns the advance (pen * sx). Draws only when `draw`.
  float draw_text(float x, float y, const char* text, float sx, float sy, bool draw);

  // ---- handle drawers: draw in the handle's colour and record where each
  // part was drawn for the hit test.
  void draw_crosshair(CrosshairOverlayQ7* h);
  void draw_line_handle(LineOverlayQ7* h);
  void draw_angle(AngleOverlayQ7* h);
  void draw_circle(CircleOverlayQ7* h);
  void draw_rectangle(RectangleOverlayQ7* h);

  int width = 0, height = 0;
  float aspect_num = 1, aspect_den = 1;
  float zoom = 1;

 protected:
  // One GL_LINES segment, no guards.
  void emit_line(float x0, float y0, float x1, float y1);
};

class OverlayControlQ7 {
 public:
  virtual ~OverlayControlQ7() = default;
  virtual void mouse(int action, float x, float y) {}
  virtual void apply(int action, float x, float y) {}

  // Sets the owner overlay and the effect's handle-grabbed flag.
  void attach(OverlayQ7* overlay, int* grabbed) {
    owner = overlay;
    grab_flag = grabbed;
  }

  int* grab_flag = nullptr;
  int colour[4] = {65535, 65535, 65535, 65535};
  bool shown = true;
  int active_handle = 0;
  int hover_handle = 0;
  OverlayQ7* owner = nullptr;

 protected:
  // Number (1..n) of the first part whose square of half size handle_radius()
  // strictly contains (x, y); parts whose bit (1 << (number - 1)) is clear in
  // `enabled` are skipped. 0 for none.
  int hit_part(float x, float y, const float* part_x, const float* part_y, int n, unsigned enabled = ~0u) const;
  // The part a mouse action picks among n by the same test: a press the
  // last part hit, any other action the first. 0 for none.
  int part_for(int action, float x, float y, const float* part_x, const float* part_y, int n) const;
  // The shared protocol: hover / press pick the part, release drops it.
  // `move` runs for a drag while a part is active.
  template <class Move>
  void run_mouse(int action, float x, float y, int hit, Move move);
  void set_grabbed();
};

// A point bound to a position control (X and Y numerics).
class CrosshairOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, PositionControlQ7* position_wrapper);

  CNumeric* control_x = nullptr;
  CNumeric* control_y = nullptr;
  PositionControlQ7* position = nullptr;
  float x = 0.5f, y = 0.5f;
  float part_x[1] = {0}, part_y[1] = {0};
  int diagonals = 0;
};

// A segment bound to two position controls; part 1 is the midpoint.
class LineOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, PositionControlQ7* first_end, PositionControlQ7* second_end);

  CNumeric* control_x0 = nullptr;
  CNumeric* control_y0 = nullptr;
  CNumeric* control_x1 = nullptr;
  CNumeric* control_y1 = nullptr;
  PositionControlQ7* position0 = nullptr;
  PositionControlQ7* position1 = nullptr;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float part_x[1] = {0}, part_y[1] = {0};
};

// A ray from an origin; dragging its end sets the angle control.
class AngleOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* angle_wrapper);

  CNumeric* control = nullptr;
  FloatControlQ7* wrapper = nullptr;
  float x = 0.5f, y = 0.5f;  // origin
  float length = 0.2f;       // fraction of the width
  float angle = 0;           // degrees
  float part_x[1] = {0}, part_y[1] = {0};
};

// An ellipse with size handles: part 1 at -45 degrees (both sizes), part 2
// at 0 degrees (first size), part 3 at -90 degrees (second size). With
// `circle` set only part 2 is drawn and hit.
class CircleOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  // Both sizes may be the same wrapper.
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* first_size, FloatControlQ7* second_size);

  CNumeric* control_size_x = nullptr;
  CNumeric* control_size_y = nullptr;
  FloatControlQ7* wrapper_size_x = nullptr;
  FloatControlQ7* wrapper_size_y = nullptr;
  float x = 0.5f, y = 0.5f;           // centre
  float size_x = 0, size_y = 0;       // diameters, fractions of the width
  // The bound controls hold the sizes times this: 0.5 for controls that
  // are radii.
  float control_per_size = 1;
  float angle = 0;                    // degrees
  int circle = 0;
  int dashed = 0;
  float part_x[3] = {0, 0, 0}, part_y[3] = {0, 0, 0};
};

// A rotated box with size handles: part 1 a corner (both sizes), part 2 the
// middle of a width edge, part 3 the middle of a height edge.
class RectangleOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* width_wrapper, FloatControlQ7* height_wrapper);

  CNumeric* control_width = nullptr;
  CNumeric* control_height = nullptr;
  FloatControlQ7* wrapper_width = nullptr;
  FloatControlQ7* wrapper_height = nullptr;
  float x = 0.5f, y = 0.5f;  // centre
  float box_width = 0;       // fraction of the width
  float box_height = 0;      // fraction of the height
  float angle = 0;           // degrees
  float part_x[3] = {0, 0, 0}, part_y[3] = {0, 0, 0};
  int square = 0;
};

// Up to six squares, each bound to a numeric control that a drag moves
// along one axis (levels, crop edges, lines across the frame; several parts
// may share a control). The effect's draw places the parts and sets their
// values; a drag sets the active part's value from the pointer through
// value_at, and writes value x control_per_value into its control, held to
// the control's range. A press marks the effect's grab flag when a part is
// hit (a press picks the last part hit, hover the first); hover and release
// write nothing and report no change.
class ValueHandlesOverlayQ7 : public OverlayControlQ7 {
 public:
  static constexpr int kMaxParts = 6;
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  // The value of part `part` (1 .. parts) for the pointer at (x, y).
  virtual float value_at(int part, float x, float y) const = 0;

  int parts = 0;
  FloatControlQ7* control[kMaxParts] = {};
  float value[kMaxParts] = {};
  float part_x[kMaxParts] = {}, part_y[kMaxParts] = {};
  double control_per_value = 1;
};

// ---------------------------------------------------------------- template

template <class Move>
void OverlayControlQ7::run_mouse(int action, float x, float y, int hit, Move move) {
  switch (action) {
    case MOUSE_HOVER:
      hover_handle = hit;
      apply(action, x, y);
      break;
    case MOUSE_PRESS:
      hover_handle = active_handle = hit;
      apply(action, x, y);
      break;
    case MOUSE_DRAG:
      if (active_handle != 0) move();
      apply(action, x, y);
      break;
    case MOUSE_RELEASE:
      apply(action, x, y);
      active_handle = 0;
      break;
    default:
      break;
  }
}
