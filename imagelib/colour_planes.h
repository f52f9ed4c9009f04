// Splitting an RgbaImage into three float planes (a luma plane through an
// adjustable bias curve, a red difference and a blue-weighted difference)
// and rebuilding it from them; alpha to a plane and back through the same
// curve. Planes are caller-allocated width x height floats, row-major.
// Single precision throughout; plain functions on the calling thread.
#pragma once

#include "framework/rgba_image.h"

// Identity for strengths below 1.001; otherwise x clamped to 0..1 through a
// rational curve that keeps 0 and 1 and maps 0.5 to 1 / (1 + b^2), raised to
// a power from 1 (b = 50) to 2.5 (b >= 100) above 50.
float bias_curve(float x, float strength);
// Its inverse (exact up to strength 100; above it uses 100 throughout).
float bias_curve_inverse(float y, float strength);

void image_to_planes(const RgbaImage* image, float* y_plane, float* cr_plane, float* third_plane, float strength);
// Writes R, G and B; alpha is left as it was.
void planes_to_image(RgbaImage* image, const float* y_plane, const float* cr_plane, const float* third_plane,
                     float strength);
void alpha_to_plane(const RgbaImage* image, float* plane, float strength);
// Writes alpha only.
void plane_to_alpha(RgbaImage* image, const float* plane, float strength);
