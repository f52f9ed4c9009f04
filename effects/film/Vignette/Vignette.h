// Vignette: the picture darkens (or fades to a colour) towards its edges
// like a lens vignette. The clear area is a circle, a turned ellipse or a
// rectangle with rounded corners ("Frame") anywhere in the frame; the
// darkening ramps from the inner outline ("Vignette Go") to the outer one
// ("Vignette End"), the other way round when Go lies beyond End. The
// picture can first become a tinted monochrome ("Pre-Tint").
#pragma once

#include "framework/node.h"

enum VignetteShape { kVignetteCircle = 1, kVignetteEllipse = 2, kVignetteFrame = 3 };

// The outlines on screen, drawn at scale 1, Go and End, and their five
// handles: 1 to 3 at the right-hand end of the three outlines (sizing
// "Width", "Vignette Go", "Vignette End"); for the ellipse and the frame
// also 4 at the top of the scale-1 outline ("Height") and 5 on its corner
// (both sizes).
class VignetteOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* width, FloatControlQ7* height, FloatControlQ7* go,
            FloatControlQ7* end);
  // Refreshes the values from the wrappers and the handle points.
  void update(int shape, float centre_x, float centre_y, float rotation, float bevel);
  void draw();

  int shape = kVignetteCircle;
  float cx = 0, cy = 0;  // overlay pixels
  float rotation = 0, bevel = 0;
  float width = 0.5f, height = 0.5f, go = 1.4f, end = 1.5f;
  float part_x[5] = {0, 0, 0, 0, 0}, part_y[5] = {0, 0, 0, 0, 0};
  FloatControlQ7* wrapper[4] = {nullptr, nullptr, nullptr, nullptr};  // width, height, go, end

 private:
  // The outline at `scale` as a polyline; n points written.
  int outline(float scale, float* xs, float* ys, int room) const;
  bool changed_[4] = {false, false, false, false};
};

struct VignetteInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  AngleOverlayQ7 rotate_handle;
  VignetteOverlayQ7 outlines;
  FloatControlQ7 go;
  FloatControlQ7 end;
  ListControlQ7 shape;
  FloatControlQ7 rotate;
  PositionControlQ7 centre;
  FloatControlQ7 bevel;
  SizeControlQ7 shape_width;
  SizeControlQ7 shape_height;
  CheckboxControlQ7 colour_mask;
  ColourControlQ7 mask;
  FloatControlQ7 density;
  CheckboxControlQ7 pre_tint;
  ColourControlQ7 tint;
};

// The shape of one frame, in output pixels.
struct VignettePlan {
  int shape = kVignetteCircle;
  double cx = 0, cy = 0;
  double aspect = 1, aspect2 = 1;  // vertical and horizontal distances are divided by these
  double go = 1.4, end = 1.5;
  double w = 0;  // frame width
  double width = 0.5, height = 0.5;
  double rotate = 0;  // degrees
  double bevel = 0.14;
};

// The darkening at pixel (x, y): 0 clear to 1 full.
double vignette_amount(const VignettePlan& p, double x, double y);

class Vignette : public PluginQ7, public VignetteInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // "Rotate" only for the ellipse, "Bevel" only for the frame, "Height" not
  // for the circle.
  void update_shape_enables();
  void update_mask_enables();
  void update_tint_enables();
};
