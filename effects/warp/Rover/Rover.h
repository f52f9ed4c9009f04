// Rover: a magnifying lens moved over the frame (circle, ellipse or lobed
// outline) with a radial profile, chromatic split, rim shade and a point
// light's highlight, over a box-blurred background; with SurfaceFX the lens
// first throws its shadow and burn spot onto the background.
#pragma once

#include "framework/node.h"
#include "imagelib/image_pyramid.h"
#include "imagelib/projective_map.h"

class Rover;

// The lens outline's size handles: two for a circle (clear radius, edge),
// four otherwise (first radius, second radius, both, edge).
class NSideOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  SizeControlQ7* radius_x_w = nullptr;
  SizeControlQ7* radius_y_w = nullptr;
  SizeControlQ7* edge_w = nullptr;
  // Copied at every draw.
  float centre_x = 0.5f, centre_y = 0.5f, rotation = 0, edge_width = 0.12f, clear_x = 0.2f, clear_y = 0.2f;
  int sides = 3, shape = 1;
  float handle_x[4] = {0, 0, 0, 0}, handle_y[4] = {0, 0, 0, 0};
  // Values of the drag in progress.
  float new_x = 0.2f, new_y = 0.2f, new_edge = 0.12f;
  bool changed_x = false, changed_y = false, changed_edge = false;
};

struct RoverInfo {
  ImageInput input[1];
  ImageOutput output;
  AngleOverlayQ7 rotation_handle;
  CrosshairOverlayQ7 centre_handle;
  CrosshairOverlayQ7 light_handle;
  NSideOverlayQ7 outline_handle;
  PositionControlQ7 centre;
  SizeControlQ7 clear_radius_x;
  SizeControlQ7 clear_radius_y;
  SizeControlQ7 edge_width;
  FloatControlQ7 magnification;
  FloatControlQ7 distortion;
  CheckboxControlQ7 allow_black;
  FloatControlQ7 chrom_ab;
  FloatControlQ7 back_blur;
  FloatControlQ7 lens_blur;
  FloatControlQ7 edge_shade;
  FloatControlQ7 edge_sharp;
  AngleControlQ7 rotate;
  ListControlQ7 shape;
  IntegerControlQ7 n_sides;
  CheckboxControlQ7 lighting;
  ColourControlQ7 light;
  PositionControlQ7 light_pos;
  FloatControlQ7 light_z;
  FloatControlQ7 light_bright;
  FloatControlQ7 gloss;
  CheckboxControlQ7 surface_fx;
  FloatControlQ7 lens_height;
  FloatControlQ7 shadow_depth;
  FloatControlQ7 burn_bright;
  FloatControlQ7 shadow_soft;
};

class Rover : public PluginQ7, public RoverInfo, public OverlayQ7 {
 public:
  enum { kCircle = 1, kEllipse = 2, kNShape = 3 };
  static constexpr int kProfileSize = 16384;

  Rover();
  ~Rover() override;
  Rover(const Rover&) = delete;
  Rover& operator=(const Rover&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_lighting_enables();
  void update_surface_enables();
  void update_shape_enables();

  void build_lens_profile();
  void render_lens_rows(int first, int last);

  // Shadow and burn (SurfaceFX): false when the light gives no mapping.
  bool fit_shadow_map();
  void draw_lens_map_rows(int first, int last);
  void project_shadow_rows(int first, int last);
  void composite_shadow_rows(int first, int last);
  // Runs the shadow path into shaded_source; false when it did nothing.
  bool cast_shadow();

  // Outline radius rr and rim width A at unit direction (ux, uy), for an
  // outer radius ro and minor radius d.
  void shape_radius(float ux, float uy, float ro, float d, float* rr, float* rim) const;
  // Rim shade factor at distance dist for outline radius rr and rim A.
  float edge_shade_factor(float dist, float rr, float rim) const;

  // Frame parameters.
  int W = 0, H = 0;
  float sx = 1, sy = 1;
  float cx = 0, cy = 0, rx = 0, ry = 0, E = 0, M = 1, power = 1;
  float lens_blur_size = 0, back_blur_size = 0, chrom = 0;
  float Lb = 0, light_rgb[3] = {1, 1, 1};
  float LX = 0, LY = 0, LZ = 0, gloss_v = 100, shade = 0.05f, sharpness = 10;
  int shape_v = kCircle, sides = 3;
  float R = 0, axis = 0, cos_axis = 1, sin_axis = 0, ratio = 0, Ro = 0, d_minor = 0;
  bool allow_black_v = false;
  float lens_h = 0, depth = 0.5f, burn = 1, softness = 1;
  float light_dir[3] = {0, 0, 1};

  float* lens_profile = nullptr;
  float* footprint_scale = nullptr;
  RgbaImage* lens_map = nullptr;
  RgbaImage* shaded_source = nullptr;
  const ImagePyramid* pyramid = nullptr;
  // Shadow state.
  float map_scale = 1;
  ProjectiveMap shadow_map;
};
