// Panel helpers of the television effects: control values held to their
// panel ranges (saved nodes may hold anything), a group's controls put back
// to their table defaults, and the work images an effect keeps between
// frames.
#pragma once

#include <initializer_list>
#include <memory>

#include "framework/node.h"

// The wrapper's value within its control's range.
inline double tv_value(const FloatControlQ7& w) { return clamp_to_range(w, w.value); }
inline int tv_value(const IntegerControlQ7& w) { return saturate_int(clamp_to_range(w, w.value)); }

// Each wrapper set to the default of its row in the node's control table
// (through the wrapper's setter, which writes the host control too).
void tv_reset_to_defaults(NodeQ7* node, std::initializer_list<ControlQ7*> wrappers);
void tv_reset_to_defaults(NodeQ7* node, ControlQ7* const* wrappers, int count);

// `slot` holding a W x H image (made anew when the size differs), or null
// when it cannot be made.
RgbaImage* tv_work_image(std::unique_ptr<RgbaImage>& slot, int width, int height);
