// The motion estimator MoBlur and SlowMo share: a block matcher over a
// halving pyramid of luminance, evaluated on a 16-pixel grid, followed by an
// outlier test, bilinear fill of the grid to every pixel and a still-pixel
// test. Also the work planes the splat and fill reuse, the bright box of
// "Auto Bound" and the arrows of the vector display.
//
// Vectors are in pixels of our rows: (dx, dy) at (x, y) points from (x, y)
// in frame A to the matching place in frame B, dy along increasing rows.
#pragma once

#include <cstdint>

#include "framework/plugin.h"

class OverlayQ7;
class CrosshairOverlayQ7;
class RectangleOverlayQ7;
class PositionControlQ7;
class FloatControlQ7;

struct MotionField {
  int width = 0, height = 0;
  // Views of workspace planes.
  float* dx = nullptr;
  float* dy = nullptr;
};

constexpr int kMotionPlanes = 12;
constexpr int kMotionMaxLevels = 10;

// Work planes roles (4 bytes a cell, width x height cells each).
enum MotionPlane {
  kPlaneDx = 0,
  kPlaneDy = 1,
  kPlaneRed = 2,       // estimate: byte copy of pyramid A; fill: red sums
  kPlaneGreen = 3,     // estimate: byte copy of pyramid B; fill: green sums
  kPlaneBlue = 4,
  kPlaneWeight = 5,
  kPlaneLumaA = 6,    // estimate: 16-bit pyramid of A; fill: coarse red
  kPlaneLumaB = 7,    // estimate: 16-bit pyramid of B; fill: coarse green
  kPlaneScratch = 8,  // estimate: blur scratch, outlier dy; fill: coarse blue
  kPlaneScratch2 = 9, // estimate: outlier dx; fill: coarse weight
  kPlaneAlpha = 10,
  kPlaneCoarseAlpha = 11,
};

struct MotionWorkspace {
  // Size of the current frame and the size the buffers were made for.
  int width = 0, height = 0;
  int made_width = 0, made_height = 0;
  void* planes[kMotionPlanes] = {};
  // Work images of the frame size (two for MoBlur, three for SlowMo).
  int image_count = 0;
  RgbaImage* images[3] = {nullptr, nullptr, nullptr};

  // The current estimate's grid and search parameters.
  int grid_x0 = 0, grid_x1 = 0, grid_y0 = 0, grid_y1 = 0;
  int grid_step = 16, search = 16, half_search = 8, levels = 4;
  int level_scale[kMotionMaxLevels] = {};
  int level_width[kMotionMaxLevels] = {};
  int level_height[kMotionMaxLevels] = {};
  const uint16_t* level_a[kMotionMaxLevels] = {};
  const uint16_t* level_b[kMotionMaxLevels] = {};
  // The same levels as bytes (planes 2 and 3), for the block sums.
  const uint8_t* level_a8[kMotionMaxLevels] = {};
  const uint8_t* level_b8[kMotionMaxLevels] = {};
  MotionField* field = nullptr;

  // The bright box of find_bright_bounds and its threshold (0..32767).
  int bright_x0 = 0, bright_x1 = 0, bright_y0 = 0, bright_y1 = 0;
  int bright_threshold = 0;

  bool first_call = true;
  // Whether the buffers' shortage has been told: said once while it lasts,
  // until a frame has its buffers again.
  bool shortage_told = false;

  float* plane(int i) const { return static_cast<float*>(planes[i]); }
  uint16_t* plane16(int i) const { return static_cast<uint16_t*>(planes[i]); }
  bool ready() const { return planes[0] != nullptr; }
};

// Makes the work images, then planes 0 to 11, zeroed, for ws.width x
// ws.height; on failure warns "Failed to get memory for buffer NN" (or for
// the work images), releases everything and returns false. A failure that
// follows another, with no frame between that had its buffers, says
// nothing: one line for one shortage, however many frames it lasts.
bool allocate_motion_buffers(MotionWorkspace& ws);
// What those buffers take for a w x h frame: 8 bytes a pixel for each work
// image, 4 for each plane.
inline double motion_buffer_bytes(int w, int h, int image_count) {
  return (double)w * h * (8.0 * image_count + 4.0 * kMotionPlanes);
}
void release_motion_buffers(MotionWorkspace& ws);
// The start of a frame of size w x h: buffers made on the first call and
// remade on a change of size. After a failed allocation the next frame
// tries again. False while there are no buffers.
bool motion_buffers_for_frame(MotionWorkspace& ws, int w, int h, bool* made = nullptr);

// A view of planes 0 and 1, zeroed; null when the record cannot be made.
MotionField* make_motion_field(MotionWorkspace& ws, int width, int height);
void free_motion_field(MotionField* f);

// The dense field from A to B (both width x height), a view of planes 0 and
// 1, or null when the pre-blur kernel cannot be made.
MotionField* estimate_motion(MotionWorkspace& ws, const RgbaImage* a, const RgbaImage* b, int width, int height,
                             int search_size, int grid_step, float pre_blur, int levels, int x0, int x1, int y0,
                             int y1, int still_threshold, float consistency_threshold);

// The box of bright pixels (5 R + 8 G + 3 B > 16 x ws.bright_threshold)
// over frames f and f + 1 of `input` (each clamped to 0 .. length - 1), read
// into `scratch`; a frame with none gives the whole frame.
void find_bright_bounds(MotionWorkspace& ws, ImageInput& input, double length, RgbaImage* scratch, int f);

// One arrow in overlay pixels, head strokes 10 s back and 6 s aside.
void draw_motion_arrow(OverlayQ7* ov, float x0, float y0, float x1, float y1, float s);
// White arrows every 10th row and column of a copy of `field` where dx is
// not 0, scaled from the field's size to the overlay's.
void draw_motion_vectors(OverlayQ7* ov, const MotionField* field);

// The region handles of both effects: a white crosshair on the centre and
// the region's box (colour A0A0, 2020, F0F0) on its two sizes.
void bind_region_handles(OverlayQ7* ov, int* grabbed, CrosshairOverlayQ7& centre_handle,
                         RectangleOverlayQ7& region_handle, PositionControlQ7* centre, FloatControlQ7* width,
                         FloatControlQ7* height);
