// Even resampling of a short list of control points along the uniform
// Catmull-Rom spline through them (end points repeated as their own
// neighbours). Sample i lies at parameter i (n - 1) / (count - 0.99999)
// along the point index, so the last sample stops just short of the last
// point. Output arrays hold `count` floats; inputs are not changed.
#pragma once

// Writes nothing for count <= 0 or n < 1. Returns 0. A float position that
// rounds onto the last point evaluates the last segment (the point itself).
int catmull_rom_resample_2d(const float* xs, const float* ys, int n, float* out_x, float* out_y, int count);
// Also stores each sample's parameter within its segment (0 <= t < 1) in
// out_t.
int catmull_rom_resample_3d(const float* xs, const float* ys, const float* zs, int n, float* out_x, float* out_y,
                            float* out_z, float* out_t, int count);
