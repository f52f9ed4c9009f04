// FlareSpot's lenses: ordered spherical surfaces, the four built in, the
// user's lens files, the rescaling every lens goes through and the extra
// surfaces "More Element" inserts between the real ones.
#pragma once

// One surface: radius of curvature (0 flat; the sphere's centre lies on the
// axis at z - R), vertex position on the axis, a constant 1 and the scale of
// its ghost spot.
struct LensSurface {
  float R, z, constant, s;
};

constexpr int kLensMaxFileSurfaces = 50;
constexpr int kLensMaxExtra = 10;
constexpr int kLensMaxSurfaces = (kLensMaxFileSurfaces - 1) * (kLensMaxExtra + 1) + 1;  // 540

struct LensTable {
  int count = 0;
  LensSurface surfaces[kLensMaxSurfaces];
};

struct BuiltinLens {
  const char* name;
  const LensSurface* surfaces;  // before rescaling
  int count;
};
constexpr int kBuiltinLensCount = 4;
extern const BuiltinLens kBuiltinLenses[kBuiltinLensCount];

// Rescales about the middle of the first and last surfaces so that the
// first lies at +1 and the last at -1 (radii by the same factor). False,
// with the table unchanged, when the two share a position or a value is not
// a finite number afterwards: such a lens cannot be drawn.
bool normalise_lens(LensTable* table);

// The built-in lens of list entry index + 1, rescaled; made once per
// process, on the first request.
const LensTable& builtin_lens(int index);

enum LensFileResult { kLensRead = 0, kLensOpenFailed = 1, kLensReadFailed = 2 };

// Reads a lens file, numbers in the "C" notation whatever the process's
// locale: a surface count (taken into 1..50; when none can be read the
// previous count, *count_kept, stays) and a (position, radius, spot scale)
// triple per surface. kLensOpenFailed when `path` names no regular file (a
// pipe, device or folder, or a link to one, is refused without waiting);
// kLensReadFailed when a triple is missing or the lens cannot be rescaled;
// `out` is then unspecified.
int read_lens_file(const char* path, LensTable* out, int* count_kept);

// The lens with m (0..10) surfaces inserted between every neighbouring
// pair: each a blend of the pair at j / (m + 1), its spot scale times
// rand15(state) / 32768. (n - 1)(m + 1) + 1 surfaces.
void expand_lens(const LensTable& in, int m, int* state, LensTable* out);
