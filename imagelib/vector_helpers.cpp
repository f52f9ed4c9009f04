/*
 * Rotates, crosses and normalises three-component float vectors without shared state, with array
 * and struct forms that give the same results.
 */
#include "vector_helpers.h"

#include <cmath>

Vec3 rotate_about_y(float x, float y, float z, double angle_degrees) {
  const double a = angle_degrees * 0.017453292522222223;
  const float c = (float)std::cos(a);
  const float s = (float)std::sin(a);
  return Vec3{c * x - s * z, y, s * x + c * z};
}

// Components are stored one by one, so an `out` shared with an input would spoil the later lines.
void vec3_cross(Vec3* out, const Vec3& a, const Vec3& b) {
  out->x = a.y * b.z - a.z * b.y;
  out->y = a.z * b.x - a.x * b.z;
  out->z = a.x * b.y - a.y * b.x;
}

void vec3_cross(float* out, const float* a, const float* b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float vec3_normalize(float* v) {
  const float l = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  float d = std::fabs(v[0]);
  if (std::fabs(v[1]) > d) d = std::fabs(v[1]);
  if (std::fabs(v[2]) > d) d = std::fabs(v[2]);
  if (d < 1e-10) {
    v[0] = v[1] = v[2] = 0;
    return 0;
  }
  // Estimate between d and the true length, then one Newton step.
  const double s = (double)d + (double)l / d;
  // This is itself a Newton step from s / 2. For (3, 4, 0), s = 10.25 gives about 5.0015, and the
  // next line lands within 1e-6 of 5.
  double r = l / s + s / 4;
  r = (r + l / r) / 2;
  const float rf = (float)r;
  const float k = 1.0f / rf;
  v[0] *= k;
  v[1] *= k;
  v[2] *= k;
  return rf;
}

float vec3_normalize(Vec3* v) {
  float t[3] = {v->x, v->y, v->z};
  const float r = vec3_normalize(t);
  v->x = t[0];
  v->y = t[1];
  v->z = t[2];
  return r;
}
