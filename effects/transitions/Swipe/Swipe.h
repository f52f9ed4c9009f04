// Swipe: clip A slides out and clip B slides in along one of four
// directions, as if a long strip (A, a mirrored run of each clip as the
// seam, B) were pulled past the frame, blurred along the motion by how far
// it moved since the frame rendered before.
#pragma once

#include "framework/node.h"

struct SwipeInfo {
  ImageInput input[2];  // outgoing, incoming
  ImageOutput output;
  FloatControlQ7 blurring;
  FloatControlQ7 move;
  ListControlQ7 direction;
  IntegerControlQ7 slip;
};

class Swipe : public PluginQ7, public SwipeInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  // The incoming frame (8 bytes a pixel), the strip and, when the frame
  // blurs, its blurred copy (3 frames of 8 bytes each), and the host image
  // a slipped frame of B is fetched into (8).
  double frame_memory(int width, int height) override;

  // The strip along the motion: A, A mirrored, B mirrored, B (B first for
  // directions 2 and 4), `strip` 3 W x H or W x 3 H.
  void compose_swipe_strip(const RgbaImage* a, const RgbaImage* b, RgbaImage* strip) const;
  // `blurred` = the strip blurred along the motion by `length`; false when
  // memory ran out on the way (`blurred` is then not the blur).
  bool blur_swipe_strip(const RgbaImage* strip, RgbaImage* blurred, float length) const;
  // The frame's window of the strip at offset o (0..2 frames).
  void copy_swipe_window(const RgbaImage* strip, float offset, RgbaImage* out) const;

  // The blur's length along the motion for a frame width W: 1 when the
  // strip is not blurred.
  float blur_length(double move_now, double move_before, int W) const;

  // "Move" at the frame rendered last.
  double previous_move = 0;
  bool first_frame = true;

 private:
  int direction_ = 1;
};
