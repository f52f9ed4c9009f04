/*
 * Prepares lenses as tables of surfaces. A table from the built-in set or from a file passes
 * through normalise_lens before it is handed out, so both arrive on one scale, from +1 at the
 * first surface to -1 at the last. expand_lens writes a longer copy of such a table, taking its
 * random numbers from the caller's state.
 */
#include "lens_tables.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/data_files.h"
#include "framework/random.h"

// With positions 10 and 4 at the ends, f is 2 / 6 and the middle 7, so they land on +1 and -1.
// Ends in rising order make f negative, which flips the signs of the radii too.
bool normalise_lens(LensTable* t) {
  if (!t || t->count < 1) return false;
  const float first = t->surfaces[0].z, last = t->surfaces[t->count - 1].z;
  const float f = 2.0f / (first - last);
  const float middle = (first + last) / 2;
  if (!(first != last) || !std::isfinite(f) || !std::isfinite(middle)) return false;
  // Tests each value before the second loop writes one, so a refusal leaves the table as it was.
  for (int i = 0; i < t->count; ++i) {
    const LensSurface& s = t->surfaces[i];
    if (!std::isfinite((s.z - middle) * f) || !std::isfinite(s.R * f) || !std::isfinite(s.s)) return false;
  }
  for (int i = 0; i < t->count; ++i) {
    LensSurface& s = t->surfaces[i];
    s.z = (s.z - middle) * f;
    s.R = s.R * f;
  }
  return true;
}

const LensTable& builtin_lens(int index) {
  struct Tables {
    LensTable lens[kBuiltinLensCount];
    Tables() {
      for (int i = 0; i < kBuiltinLensCount; ++i) {
        lens[i].count = kBuiltinLenses[i].count;
        for (int k = 0; k < lens[i].count; ++k) lens[i].surfaces[k] = kBuiltinLenses[i].surfaces[k];
        normalise_lens(&lens[i]);
      }
    }
  };
  static const Tables tables;  // made once, under the language's one-time initialisation
  return tables.lens[index >= 0 && index < kBuiltinLensCount ? index : 0];
}

namespace {

constexpr long kLensFileBytes = 1 << 20;  // far beyond 50 triples

locale_t c_numeric() {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
  return c;
}

}  // namespace

int read_lens_file(const char* path, LensTable* out, int* count_kept) {
  // A pipe, device or folder (or a link to one) is a file that cannot be
  // opened: reading it could wait for ever.
  FILE* f = open_regular_file(path);
  if (!f) return kLensOpenFailed;
  std::string text;
  char chunk[4096];
  size_t got;
  while (text.size() < (size_t)kLensFileBytes && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
  std::fclose(f);
  const locale_t c = c_numeric();
  if (!c) return kLensReadFailed;
  const char* p = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long announced = strtol_l(p, &end, 10, c);
  int n = *count_kept;
  if (end != p) {
    n = announced > kLensMaxFileSurfaces ? kLensMaxFileSurfaces : (int)announced;
    p = end;
  }
  n = n < 1 ? 1 : (n > kLensMaxFileSurfaces ? kLensMaxFileSurfaces : n);
  *count_kept = n;
  out->count = n;
  bool complete = true;
  for (int i = 0; i < n; ++i) {
    float v[3];
    for (int k = 0; k < 3; ++k) {
      v[k] = strtof_l(p, &end, c);
      if (end == p) complete = false;
      p = end;
    }
    if (!complete) break;
    // The file gives position before radius, the struct R before z, hence the swapped indices.
    out->surfaces[i] = LensSurface{v[1], v[0], 1.0f, v[2]};
  }
  if (!complete || !normalise_lens(out)) return kLensReadFailed;
  return kLensRead;
}

void expand_lens(const LensTable& in, int m, int* state, LensTable* out) {
  if (m < 0) m = 0;
  // Holds 50 surfaces to 49 * 11 + 1 = 540, the room in a table. `out` must be another table than
  // `in`, which is still being read.
  if (m > kLensMaxExtra) m = kLensMaxExtra;
  int k = 0;
  for (int i = 0; i + 1 < in.count; ++i) {
    const LensSurface& P = in.surfaces[i];
    const LensSurface& Q = in.surfaces[i + 1];
    out->surfaces[k++] = LensSurface{P.R, P.z, 1.0f, P.s};
    for (int j = 1; j <= m; ++j) {
      auto blend = [&](float p, float q) { return p + (float)j * (q - p) / (float)(m + 1); };
      LensSurface s{blend(P.R, Q.R), blend(P.z, Q.z), 1.0f, blend(P.s, Q.s)};
      s.s *= (float)rand15(state) / 32768.0f;
      out->surfaces[k++] = s;
    }
  }
  // The last surface starts no gap, so the loop leaves it out.
  if (in.count > 0) {
    const LensSurface& last = in.surfaces[in.count - 1];
    out->surfaces[k++] = LensSurface{last.R, last.z, 1.0f, last.s};
  }
  out->count = k;
}
