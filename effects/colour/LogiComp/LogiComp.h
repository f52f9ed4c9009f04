// LogiComp: LogiOps with separate mattes. Inputs: 1 picture A, 2 A's matte,
// 3 picture B, 4 B's matte; in Composite the mattes' red samples are the
// mattes and alphas of A and B.
#pragma once

#include "logic/logic_compositor.h"

using LogiCompInfo = LogicInfo<4>;

class LogiComp : public LogicCompositor<4> {};
