// A working image of the frame's size, or null when memory runs short.
#pragma once

#include <new>

#include "framework/rgba_image.h"

inline RgbaImage* new_sky_image(int width, int height) {
  RgbaImage* image = new (std::nothrow) RgbaImage(width, height, 1.0f, nullptr, 0);
  if (image && !image->valid()) {
    delete image;
    image = nullptr;
  }
  return image;
}
