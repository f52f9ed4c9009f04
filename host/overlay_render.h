// Off-screen drawing of a node's overlay over a rendered frame, the way a
// viewer shows it: output pixels, y up, origin at the centre of the
// picture, the frame as the background.
#pragma once

#include <memory>
#include <string>

#include "fxnode.h"

class FXHOST_API OverlayRenderer {
 public:
  OverlayRenderer();
  ~OverlayRenderer();
  OverlayRenderer(const OverlayRenderer&) = delete;
  OverlayRenderer& operator=(const OverlayRenderer&) = delete;

  // Draws frame (rows bottom first) and then node->draw_overlay into out,
  // which must have the frame's size (3 or 4 channels; alpha opaque).
  // The node's output size must already be set.
  bool draw(FXNode* node, const _image_str* frame, _image_str* out, std::string* error);

 private:
  bool draw_over(FXNode* node, const _image_str* frame, _image_str* out, std::string* error);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
