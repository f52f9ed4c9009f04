// The built-in test picture: colour bars, grey and colour ramps, fine
// detail (pixel checks, zone plate, line gratings, a spoke star) and circles.
// Deterministic; opaque; rows bottom first like every host image.
#pragma once

#include "fxnode.h"

// Fills img (3 or 4 channels) at its own size, on all processors.
FXHOST_API void make_test_picture(_image_str* img);
