// Bombard: glowing gaussian blobs added over the picture in nine size
// levels, at seeded random places that drift with time along "Angle" and
// wrap round the frame; an optional attractor (input B's brightness) keeps
// them where it is bright, or dark. Nothing is kept between frames.
#pragma once

#include <cstdint>

#include "framework/node.h"

// The handle at the end of the blob ellipse's long axis; dragging it sets
// "Stretch". Its one part is grabbed (active) from press to release.
class StretchOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* stretch_wrapper);

  FloatControlQ7* wrapper = nullptr;
  float centre_x = 0.5f, centre_y = 0.5f;
  float angle = 0;  // degrees
  float value = 0;  // stretch being dragged
  float handle_x = 0, handle_y = 0;  // pixels, as last drawn
};

struct BombardInfo {
  ImageInput input[2];  // the picture; the attractor, whose alpha the output takes
  ImageOutput output;
  AngleOverlayQ7 angle_handle;
  StretchOverlayQ7 stretch_handle;
  FloatControlQ7 stretch;
  AngleControlQ7 angle;
  FloatControlQ7 density;
  FloatControlQ7 intensity;
  FloatControlQ7 speed;
  IntegerControlQ7 seed;
  CheckboxControlQ7 use_attractor;
  FloatControlQ7 attraction;
  ColourControlQ7 blob_colour;
  CheckboxControlQ7 use_canvas;
  ColourControlQ7 canvas_colour;
};

// The blob of one level: (2h + 1) squared pixels cut down to the box of its
// non-zero pixels. `left` and `bottom` are where that box starts within the
// full square, so a stamp at (c, r) puts pixel (j, i) of the box at
// (c + left + j, r + bottom + i).
struct BlobKernel {
  RgbaImage* image = nullptr;
  int left = 0, bottom = 0;
};

class Bombard : public PluginQ7, public BombardInfo, public OverlayQ7 {
 public:
  Bombard() = default;
  ~Bombard() override;
  Bombard(const Bombard&) = delete;
  Bombard& operator=(const Bombard&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_attractor_enables(double time);
  void update_canvas_enables(double time);

  // The blob of level w with amplitude A for the pixel aspect `aspect` and
  // the colour (15-bit); image null when out of memory (or F is absurd).
  static BlobKernel make_blob_kernel(float amplitude, int level, double angle, double stretch, int size,
                                     double aspect, const int colour[3]);
  // Adds the kernel with its full square's first pixel at (column, row),
  // each channel saturating at 32767, into the rows first..last of the
  // output; column and row already reduced into the frame.
  void stamp_blob(const BlobKernel& kernel, int column, int row, int first_row, int last_row);

  void invert_attractor_rows(int first, int last);
  void luma_attractor_rows(int first, int last);

  // Stamps made at each level (1..9) by the last frame.
  long stamps[10] = {0};

 private:
  // Integer position reduced into 0..size - 1.
  static int wrap_position(double position, int size);

  int frame_width = 0, frame_height = 0;
  float scale = 1;
  int random_state1 = 0, random_state2 = 0;
  RgbaImage* attractor = nullptr;
};
