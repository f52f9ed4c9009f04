// Small three-component vector helpers (32-bit floats).
#pragma once

struct Vec3 {
  float x, y, z;
};

// Turns (x, y, z) about the y axis by `angle_degrees` (pi taken as
// 3.141592654): (c x - s z, y, s x + c z), y passed through unchanged.
Vec3 rotate_about_y(float x, float y, float z, double angle_degrees);

// out = a x b; `out` must not be `a` or `b`.
void vec3_cross(Vec3* out, const Vec3& a, const Vec3& b);
void vec3_cross(float* out, const float* a, const float* b);

// Scales the vector to unit length in place and returns its length; a
// vector whose largest component magnitude is below 1e-10 becomes zero and
// 0 is returned. The length is one Newton step from a close estimate, exact
// for a vector along an axis.
float vec3_normalize(Vec3* v);
float vec3_normalize(float* v);
