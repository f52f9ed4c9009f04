// LogiOps: combines inputs A and B pixel by pixel: Porter-Duff compositing
// by a chosen matte, per-sample arithmetic, transfer of one colour
// component, or a permutation of one image's hue, saturation and value.
#pragma once

#include "logic/logic_compositor.h"

using LogiOpsInfo = LogicInfo<2>;

class LogiOps : public LogicCompositor<2> {};
