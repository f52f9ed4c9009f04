// Handles the perspective sky layers share: the four plane corners with
// their outline, and circles about the light.
#pragma once

#include "framework/controls.h"
#include "framework/overlay.h"

// Corner handles and their controls in the order top left, bottom left,
// bottom right, top right. When all four are shown, places and draws them
// and outlines the quad in yellow (bottom left, bottom right, top right,
// top left).
void draw_plane_corners(OverlayQ7* ov, CrosshairOverlayQ7* const handles[4], const PositionControlQ7* const at[4]);

// A circle handle about (x, y) whose size is `value` across and `value`
// times the overlay's pixel aspect down.
void draw_light_circle(OverlayQ7* ov, CircleOverlayQ7& c, float x, float y, double value, bool circle, bool dashed);
