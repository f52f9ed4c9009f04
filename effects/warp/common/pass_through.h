// A frame a warp cannot render: the source becomes the output, with one
// warning line that names the effect, the frame and why.
#pragma once

#include <cstdio>

#include "framework/plugin.h"
#include "framework/rgba_image.h"

// "<effect>: the WxH frame <why>; the source is passed through." Input A
// is the source; the frame counts as refused.
inline void pass_source_through(const char* effect, const char* why, const ImageInput& source, RgbaImage* out) {
  char line[200];
  std::snprintf(line, sizeof line, "%s: the %dx%d frame %s; the source is passed through.", effect, out->width,
                out->height, why);
  pass_input_through(source, out, line);
}
