/*
 * Evaluates smooth pseudo-random noise by hashing the corners of a unit cell to stored gradient
 * vectors and blending their dot products. The seeding functions must run first: until then the
 * gradients are all zero and so is the noise. They all end in fill_gradients and differ only in
 * the starting state and in whether one draw is dropped. turbulence adds up gradient_noise at
 * rising frequencies. The shaping functions at the end use none of this state and share only
 * unit_position.
 */
#include "gradient_noise.h"

#include <cmath>

#include "framework/random.h"

// Each value from 0 to 255 occurs once, so a lookup gives another valid index and lookups can be
// chained. Changing the order changes the noise for every seed.
const unsigned char NOISE_PERMUTATION[256] = {
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70,  213, 69,  158, 33,  252,  //
    5,   82,  173, 133, 222, 139, 174, 27,  9,   71,  90,  246, 75,  130, 91,  191,  //
    169, 138, 2,   151, 194, 235, 81,  7,   25,  113, 228, 159, 205, 253, 134, 142,  //
    248, 65,  224, 217, 22,  121, 229, 63,  89,  103, 96,  104, 156, 17,  201, 129,  //
    36,  8,   165, 110, 237, 117, 231, 56,  132, 211, 152, 20,  181, 111, 239, 218,  //
    170, 163, 51,  172, 157, 47,  80,  212, 176, 250, 87,  49,  99,  242, 136, 189,  //
    162, 115, 44,  43,  124, 94,  150, 16,  141, 247, 32,  10,  198, 223, 255, 72,   //
    53,  131, 84,  57,  220, 197, 58,  50,  208, 11,  241, 28,  3,   192, 62,  202,  //
    18,  215, 153, 24,  76,  41,  15,  179, 39,  46,  55,  6,   128, 167, 23,  188,  //
    106, 34,  187, 140, 164, 73,  112, 182, 244, 195, 227, 13,  35,  77,  196, 185,  //
    26,  200, 226, 119, 31,  123, 168, 125, 249, 68,  183, 230, 177, 135, 160, 180,  //
    12,  1,   243, 148, 102, 166, 38,  238, 251, 37,  240, 126, 64,  74,  161, 40,   //
    184, 149, 171, 178, 101, 66,  29,  59,  146, 61,  254, 107, 42,  86,  154, 4,    //
    236, 232, 120, 21,  233, 209, 45,  98,  193, 114, 78,  19,  206, 14,  118, 127,  //
    48,  79,  147, 85,  30,  207, 219, 54,  88,  234, 190, 122, 95,  67,  143, 109,  //
    137, 214, 145, 93,  92,  100, 245, 0,   216, 186, 60,  83,  105, 97,  204, 52,
};

// Taking z evenly from -1..1 and the angle evenly around the circle spreads the vectors evenly
// over the sphere. With u = 0.25 and v = 0.25, z is 0.5, r is about 0.866 and the vector is about
// (0, 0.866, 0.5). The order of the draws, u before v, is part of the result.
void GradientNoise::fill_gradients(int* state, MinimalStandardRandom* generator) {
  for (int i = 0; i < 256; ++i) {
    const float u = generator ? generator->uniform(state) : random_uniform(state);
    const float v = generator ? generator->uniform(state) : random_uniform(state);
    const float z = 1.0f - 2.0f * u;
    // The product is formed in double, where the square of a float is exact, so with z in -1..1
    // the root never gets a negative argument.
    const float r = (float)std::sqrt(1.0 - (double)z * z);
    const double angle = v * 6.283185307179586;
    gradients[i].x = (float)(r * std::cos(angle));
    gradients[i].y = (float)(r * std::sin(angle));
    gradients[i].z = z;
  }
}

void GradientNoise::init_noise_gradients_negated(int seed) {
  // The state is a local copy, so the caller's seed stays as it was and the advanced state is
  // dropped on return.
  int state = -seed;
  fill_gradients(&state);
}

void GradientNoise::init_noise_gradients_negated(int seed, MinimalStandardRandom& generator) {
  int state = -seed;
  fill_gradients(&state, &generator);
}

// From the same starting state this yields other vectors than the negated form: the dropped draw
// moves the sequence on by one, so what is the first v there becomes the first u here.
void GradientNoise::init_noise_gradients_direct(int seed) {
  int state = seed;
  init_noise_gradients(&state);
}

void GradientNoise::init_noise_gradients_direct(int seed, MinimalStandardRandom& generator) {
  int state = seed;
  init_noise_gradients(&state, &generator);
}

void GradientNoise::init_noise_gradients(int* state) { init_noise_gradients(state, nullptr); }

void GradientNoise::init_noise_gradients(int* state, MinimalStandardRandom* generator) {
  (void)(generator ? generator->uniform(state) : random_uniform(state));
  fill_gradients(state, generator);
}

float GradientNoise::noise_lattice(int ix, int iy, int iz, float fx, float fy, float fz) const {
  const unsigned char* p = permutation;
  // Unsigned sums wrap like the two's-complement ones, without overflow.
  const Vec3& g = gradients[p[((unsigned)ix + p[((unsigned)iy + p[(unsigned)iz & 255]) & 255]) & 255]];
  // Kept in the same order of addition as dot_corner, since float sums depend on it.
  return g.y * fy + g.z * fz + g.x * fx;
}

namespace {

// Lattice cell below v: its corner as a float (+0 for -0, as an integer
// corner would give) and the corner's index modulo 256. Every float of
// magnitude 2^31 or more is a multiple of 256, so its index is 0. A
// coordinate that is not finite counts as 0.
inline float lattice_floor(float& v, int* index) {
  // v is a reference, so the caller's coordinate becomes 0 as well and its later subtraction of
  // the corner gives 0 instead of NaN.
  if (!std::isfinite(v)) v = 0.0f;
  // Rounds down, not toward zero: v = -1.25 gives corner -2 and index 254, leaving an offset of
  // 0.75 in the cell.
  const float f = std::floor(v) + 0.0f;
  *index = std::fabs(f) < 2147483648.0f ? (int)f & 255 : 0;
  return f;
}

inline float dot_corner(const Vec3& g, float fx, float fy, float fz) { return g.y * fy + g.z * fz + g.x * fx; }

}  // namespace

float GradientNoise::gradient_noise(float x, float y, float z) const {
  const unsigned char* p = permutation;
  int ix, iy, iz;
  const float cx = lattice_floor(x, &ix), cy = lattice_floor(y, &iy), cz = lattice_floor(z, &iz);
  const float tx = x - cx, ty = y - cy, tz = z - cz;
  // This weight has zero slope at 0 and 1, so neighbouring cells join without a visible crease. A
  // tiny negative x can round tx up to 1; sx is then 1 and ux 0, which still gives the far
  // corner's value.
  const float sx = tx * tx * (3.0f - 2.0f * tx);
  const float sy = ty * ty * (3.0f - 2.0f * ty);
  const float sz = tz * tz * (3.0f - 2.0f * tz);
  const float ux = tx - 1.0f, uy = ty - 1.0f, uz = tz - 1.0f;

  // The hash is nested z, then y, then x, as in noise_lattice, so the eight corners share their
  // inner lookups. Masking after the + 1 joins cell 255 to cell 0.
  const int z0 = p[iz & 255], z1 = p[(iz + 1) & 255];
  const int y0z0 = p[(iy + z0) & 255], y1z0 = p[(iy + 1 + z0) & 255];
  const int y0z1 = p[(iy + z1) & 255], y1z1 = p[(iy + 1 + z1) & 255];

  const float n000 = dot_corner(gradients[p[(ix + y0z0) & 255]], tx, ty, tz);
  const float n100 = dot_corner(gradients[p[(ix + 1 + y0z0) & 255]], ux, ty, tz);
  const float n010 = dot_corner(gradients[p[(ix + y1z0) & 255]], tx, uy, tz);
  const float n110 = dot_corner(gradients[p[(ix + 1 + y1z0) & 255]], ux, uy, tz);
  const float n001 = dot_corner(gradients[p[(ix + y0z1) & 255]], tx, ty, uz);
  const float n101 = dot_corner(gradients[p[(ix + 1 + y0z1) & 255]], ux, ty, uz);
  const float n011 = dot_corner(gradients[p[(ix + y1z1) & 255]], tx, uy, uz);
  const float n111 = dot_corner(gradients[p[(ix + 1 + y1z1) & 255]], ux, uy, uz);

  // Blends four edges along x, then two along y, then one along z.
  const float a00 = n000 + (n100 - n000) * sx;
  const float a10 = n010 + (n110 - n010) * sx;
  const float a01 = n001 + (n101 - n001) * sx;
  const float a11 = n011 + (n111 - n011) * sx;
  const float b0 = a00 + (a10 - a00) * sy;
  const float b1 = a01 + (a11 - a01) * sy;
  return b0 + (b1 - b0) * sz;
}

float GradientNoise::turbulence(float x, float y, float z, float f_start, float f_limit) const {
  // A start of 0 or below would never reach the limit.
  if (!(f_start < f_limit) || !(f_start > 0)) return 0;
  float sum = 0;
  float f = f_start;
  do {
    sum += gradient_noise(f * x, f * y, f * z) / f;
    // With f_start = 1 and f_limit = 4 the octaves are 1 and 2.17; the next, 4.7089, ends the
    // loop. As the factor is not whole, the zeros of one octave's lattice are not all zeros of the
    // next.
    f *= 2.17f;
  } while (f < f_limit);
  return sum;
}

namespace {

// t = (x - a) / (b - a); a zero-width interval is a step at a.
long double unit_position(double x, double a, double b) {
  // -1 and 2 lie clear of 0..1, so the callers' range tests settle the result without a division
  // by zero.
  if (b == a) return x < a ? -1.0L : 2.0L;
  // a may be greater than b, which reverses the curve: x = 0.25 with a = 1 and b = 0 gives t =
  // 0.75.
  return ((long double)x - a) / ((long double)b - a);
}

}  // namespace

float smoothstep(double x, double a, double b) {
  const long double t = unit_position(x, a, b);
  if (t < 0) return 0;
  const float tf = (float)t;
  if (tf > 1) return 1;
  // t = 0.25 gives 0.0625 x 2.5 = 0.15625.
  return tf * tf * (3.0f - 2.0f * tf);
}

float smooth_pulse(double x, double a, double b) {
  const long double t = unit_position(x, a, b);
  if (t < 0) return 0;
  const float tf = (float)t;
  if (tf > 1) return 0;
  // Folds t about the middle: 0.25 and 0.75 both give u = 0.5 and a result of 0.5. An interval of
  // zero width never gets here, so its pulse is 0 everywhere.
  const float u = std::fabs(std::fabs(2.0f * tf - 1.0f) - 1.0f);
  return u * u * (3.0f - 2.0f * u);
}

float clamped_ramp(double x, double a, double b) {
  const long double t = unit_position(x, a, b);
  if (t < 0) return 0;
  if (t > 1) return 1;
  // A NaN t fails both tests above and is returned as NaN.
  return (float)t;
}
