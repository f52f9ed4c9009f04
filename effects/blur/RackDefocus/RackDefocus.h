// RackDefocus: lens defocus with an aperture of a chosen shape (circle,
// ellipse, regular polygon, or a region of an image), highlights blooming
// into the aperture's shape, through the defocus engine.
#pragma once

#include "framework/node.h"
#include "imagelib/exact_poly.h"
#include "imagelib/image_record.h"

struct RackDefocusInfo {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 inner_handle;
  CircleOverlayQ7 outer_handle;
  ListControlQ7 shape;
  CheckboxControlQ7 match_radii;
  SizeControlQ7 radius_x;
  SizeControlQ7 radius_y;
  IntegerControlQ7 sides;
  FloatControlQ7 rotation;
  FloatControlQ7 bright_emphasis;
  CheckboxControlQ7 emphasise_alpha;
  CheckboxControlQ7 extreme_precision;
  PositionControlQ7 centre;
  SizeControlQ7 radius_psf1;
  SizeControlQ7 radius_psf2;
};

class DefocusEngine;

enum { RACK_CIRCLE = 1, RACK_ELLIPSE = 2, RACK_POLYGON = 3, RACK_IMAGE = 4 };

class RackDefocus : public PluginQ7, public RackDefocusInfo, public OverlayQ7, public ExactPoly {
 public:
  void process_frame() override;
  void prepare_frame() override;
  // The 16-bit source and output records, the kernel's coverage, input B's
  // record for an image aperture, and the engine's five grids (the kernel's
  // spectrum, the work grid and three colour planes); beyond reach when the
  // frame and the aperture's margin pass the largest grid.
  double frame_memory(int width, int height) override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // Greying of the controls that the shape (and Match Radii) make irrelevant.
  void update_shape_enables(ControlQ7* changed, double time);
  void update_radius_enables(ControlQ7* changed, double time);

  ~RackDefocus() override;

 private:
  // What shapes the kernel of the circle, ellipse and polygon apertures.
  struct KernelKey {
    int width, height, kind;
    float radius_x, radius_y, rotation;
    int sides;
    float aspect_x, aspect_y;
  };
  DefocusEngine* engine_ = nullptr;
  ImageRecord* source_record_ = nullptr;
  ImageRecord* output_record_ = nullptr;
  KernelKey kernel_key_ = {};
  bool kernel_made_ = false;
};

// A 4-channel 16-bit record of the image, samples doubled (0..65534); null
// when it cannot be made.
ImageRecord* rgba_image_to_record(const RgbaImage* image);
