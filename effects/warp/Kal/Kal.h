// Kal: a kaleidoscope. The output is tiled with regular hexagons, each cut
// into six triangles about its centre; every triangle shows the same wedge
// of the source, turned and mirrored so that neighbours reflect each other.
#pragma once

#include "framework/node.h"
#include "imagelib/image_pyramid.h"
#include "imagelib/param_poly_render.h"

class Kal;

// The hexagon handle: point 1 sizes the source wedge (ImgScale), point 2
// moves the lattice (ArrayOff), point 3 sizes the hexagons (HexagonRad).
class KalOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  SizeControlQ7* img_scale_w = nullptr;
  SizeControlQ7* hexagon_rad_w = nullptr;
  PositionControlQ7* array_off_w = nullptr;
  float point_x[3] = {0, 0, 0}, point_y[3] = {0, 0, 0};  // overlay pixels
  // Copies refreshed by every draw.
  float img_scale = 1, img_centre_x = 0.4f, img_centre_y = 0.4f, image_rot = 0;
  float array_off_x = 0, array_off_y = 0, array_rot = 0, hexagon_rad = 0.5f, aspect = 1;
  // Dragged values, and the lattice as it was at the press.
  float new_img_scale = 1, new_off_x = 0, new_off_y = 0, new_hexagon_rad = 0.5f;
  float press_off_x = 0, press_off_y = 0, press_hexagon_rad = 0.5f;
};

struct KalInfo {
  ImageInput input[1];
  ImageOutput output;
  CircleOverlayQ7 vignette_go_handle;
  CircleOverlayQ7 vignette_end_handle;
  CrosshairOverlayQ7 camera_org_handle;
  AngleOverlayQ7 camera_rot_handle;
  CrosshairOverlayQ7 img_centre_handle;
  AngleOverlayQ7 image_rot_handle;
  AngleOverlayQ7 array_rot_handle;
  KalOverlayQ7 hexagon_handle;
  SizeControlQ7 hexagon_rad;
  SizeControlQ7 img_scale;
  FloatControlQ7 distortion;
  ListControlQ7 fill_type;
  FloatControlQ7 lattice_ext;
  AngleControlQ7 array_rot;
  AngleControlQ7 image_rot;
  AngleControlQ7 camera_rot;
  FloatControlQ7 max_desat;
  FloatControlQ7 desat_width;
  CheckboxControlQ7 vignette;
  SizeControlQ7 vignette_go;
  SizeControlQ7 vignette_end;
  PositionControlQ7 array_off;
  PositionControlQ7 img_centre;
  PositionControlQ7 camera_org;
};

// What a triangle carries through clipping: where its wedge is taken from.
struct KalTriangleParams {
  float centroid_x, centroid_y;
  float cos_t, sin_t;  // source rotation
  int mirror;          // +1 or -1
};
typedef ParamPolygon<KalTriangleParams> KalTriangle;

// Distance from (x, y) to the segment a-b (to a when it is shorter than
// 0.001).
float point_segment_distance(float x, float y, float ax, float ay, float bx, float by);

class Kal : public PluginQ7, public KalInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_vignette_enables();

  void render_rows(int r0, int r1);
  void render_hexagon(float X, float Y, const ScanWindow& window);
  void render_span(int y, float xl, float xr, const KalTriangle& t);

  // Frame parameters.
  int w = 0, h = 0, w2 = 0, h2 = 0;
  float p = 1, q = 1;
  float R = 0, s = 1, ox = 0, oy = 0;
  float A = 0, beta = 0, C = 0, cos_a = 1, sin_a = 0, cos_c = 1, sin_c = 0;
  float icx = 0, icy = 0, cx = 0, cy = 0;
  float D = 0, Mx = 0, Wd = 10, L = 1;
  int fill = 0;
  float g0 = 0, g1 = 0;
  float half_s = 0.5f, half_s_hw = 0.5f;
  // Lattice half extent in cells.
  int N = 0;
  const ImagePyramid* pyramid = nullptr;
};
