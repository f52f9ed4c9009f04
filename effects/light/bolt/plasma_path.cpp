#include "plasma_path.h"

#include <cmath>
#include <cstring>
#include <new>

PlasmaTables::~PlasmaTables() {
  delete[] first_;
  delete[] second_;
}

bool PlasmaTables::fill(int seed, MinimalStandardRandom& rng) {
  if (!first_) first_ = new (std::nothrow) float[kPlasmaTableSize];
  if (!second_) second_ = new (std::nothrow) float[kPlasmaTableSize];
  if (!first_ || !second_) return false;
  int state = -seed;
  for (int i = 0; i < kPlasmaTableSize; ++i) {
    first_[i] = rng.uniform(&state);
    second_[i] = rng.uniform(&state);
  }
  return true;
}

int subdivide_plasma_path(float* X, float* Y, int count, int type, int& stream, const PlasmaShape& shape,
                          const PlasmaTables& tables, float* scratch) {
  if (count < 2) return count;
  const bool draws = type >= 0 && type <= 2;
  float A = shape.stem_amplitude;
  if (type == 0) A = shape.stem_amplitude / (float)count;
  if (type == 1) A = shape.branch_amplitude;
  if (type == 2) A = shape.twig_amplitude;
  const float E = draws ? shape.along : 0.0f;
  const float p = draws ? shape.phase[type] : 0.0f;
  const int passes = shape.levels - 1 - type;
  float* nx = scratch;
  float* ny = scratch + kBoltPathPoints;
  int selector = draws ? 100 * type : 0;
  for (int i = 1; i <= passes; ++i) {
    if (2 * count - 1 > kBoltPathPoints) break;
    const float d = (float)i * shape.level_scale;
    const float a = A / (d * d);
    int out = 0;
    for (int j = 0; j + 1 < count; ++j) {
      const float px = X[j], py = Y[j], qx = X[j + 1], qy = Y[j + 1];
      float dx = qx - px, dy = qy - py;
      float length;
      if (shape.aspect_form) {
        dx *= shape.fh;
        dy *= shape.fv;
        length = std::sqrt(dx * dx + dy * dy) / (shape.fv * shape.fh);
      } else {
        length = std::sqrt(dx * dx + dy * dy);
      }
      float ux = dx, uy = dy;
      const float norm = shape.aspect_form ? std::sqrt(dx * dx + dy * dy) : length;
      if (norm > 1e-6f) {
        ux = dx / norm;
        uy = dy / norm;
      }
      float m1 = 0, m2 = 0;
      if (draws) {
        m1 = tables.mix(stream, selector, p);
        m2 = tables.mix(stream, selector, p);
      }
      nx[out] = px;
      ny[out] = py;
      ++out;
      if (shape.aspect_form) {
        nx[out] = (px + qx) * 0.5f + E * m1 * length * ux - a * uy;
        ny[out] = (py + qy) * 0.5f + E * m2 * length * uy + a * ux;
      } else {
        nx[out] = (px + qx) * 0.5f + m1 * E * length * ux - a * uy;
        ny[out] = (py + qy) * 0.5f + m2 * E * length * uy + a * ux;
      }
      ++out;
    }
    nx[out] = X[count - 1];
    ny[out] = Y[count - 1];
    count = out + 1;
    std::memcpy(X, nx, sizeof(float) * (size_t)count);
    std::memcpy(Y, ny, sizeof(float) * (size_t)count);
  }
  return count;
}

int polar_bolt_polyline(const PolarBolt& bolt, float* X, float* Y) {
  const int n = bolt.count < 1 ? 1 : (bolt.count > kPolarPoints ? kPolarPoints : bolt.count);
  X[0] = bolt.x;
  Y[0] = bolt.y;
  for (int k = 1; k < n; ++k) {
    const double a = bolt.angle[k] * 0.017453292522222223;
    X[k] = (float)(bolt.x + std::cos(a) * bolt.radius[k]);
    Y[k] = (float)(bolt.y + std::sin(a) * bolt.radius[k]);
  }
  return n;
}

void finish_plasma_frame(const PlasmaFinish& f, const RgbaImage* in, BoltLayers& layers, RgbaImage* out,
                         bool with_alpha) {
  blur_bolt_glow(*layers.L, *layers.T, *out, f.glow_across, f.glow_down);
  tint_bolt_layer(*layers.L, *out, BoltGlow::Plasma, f.glow_strength, f.colour, f.brightness);
  composite_bolt(*in, *layers.L, *out, f.mode, f.min_light, f.illumination, f.light);
  if (!with_alpha) out->copy_alpha_from(in);
}
