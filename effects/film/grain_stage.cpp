/*
 * Adds film grain to a picture from tables of random amounts. fill_grain_tables must run first;
 * make_grain_image then reads the tables from scattered start points to cover the frame, and
 * grain_mix adds the result to the picture, evenly or less where it is bright. film_defocus can
 * blur the grain image before the mix. Laying out uses fixed bands because its result depends on
 * the cuts, while mixing handles each pixel alone and may be split anywhere.
 */
#include "grain_stage.h"

#include <cmath>
#include <cstdint>

#include "framework/controls.h"
#include "framework/row_split.h"
#include "imagelib/noise_table.h"
#include "imagelib/recursive_gaussian.h"

namespace {

inline int clamp15(int v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }

// A table start: trunc(|U x 32768|). An entry of exactly -1 (a float
// rounding of 2u - 1) would give 32768, one past the table.
inline int start_index(const float* U, uint32_t k) {
  const int i = (int)std::fabs(noise_at(U, k) * 32768.0f);
  return i > kGrainTableSize - 1 ? kGrainTableSize - 1 : i;
}

}  // namespace

void fill_grain_tables(GrainTables* t, float aR, float aG, float aB, GaussRandom& gauss, TripleLcgRandom& lcg3,
                       int* frame_seed) {
  int local = 1;
  for (int i = 0; i < kGrainTableSize; ++i) {
    // The three deviates come from one stream in the order red, green, blue, so swapping these
    // lines changes the grain.
    t->red[i] = saturate_int(std::trunc(gauss.next(&local) * aR));
    t->green[i] = saturate_int(std::trunc(gauss.next(&local) * aG));
    t->blue[i] = saturate_int(std::trunc(gauss.next(&local) * aB));
    (void)lcg3.uniform(frame_seed);
  }
}

void grain_rows(RgbaImage* grain, const GrainTables& t, const float* U, int film_type, int first, int last) {
  if (last < first) return;
  const int w = grain->width;
  // With w = 1920 and first = 10 the band starts at offset 76800. Three entries serve as start
  // indices, and k then moves on by 4.
  uint32_t k = 4u * (uint32_t)w * (uint32_t)first;
  int iR = start_index(U, k), iG = start_index(U, k + 1), iB = start_index(U, k + 2);
  k += 4;
  // Next index of a table: past its end it restarts from the offset table.
  auto advance = [&](int& i) {
    // The three channels take their restarts from the same k, so the order of the advance calls
    // decides which offset each one gets.
    if (++i > kGrainTableSize - 1) i = start_index(U, k++);
  };
  for (int y = first; y <= last; ++y) {
    RgbaPixel* p = grain->row(y);
    if (film_type == 1) {
      for (int x = 0; x < w; ++x) {
        p[x].r = (uint16_t)clamp15(t.red[iR]);
        p[x].g = (uint16_t)clamp15(t.green[iG]);
        p[x].b = (uint16_t)clamp15(t.blue[iB]);
        advance(iR);
        advance(iG);
        advance(iB);
      }
    } else if (film_type == 2 || film_type == 3) {
      for (int x = 0; x < w; ++x) {
        p[x].r = p[x].g = p[x].b = (uint16_t)clamp15(t.red[iR]);
        advance(iR);
      }
    }
  }
}

void make_grain_image(RgbaImage* grain, const GrainTables& tables, const float* offsets, int film_type) {
  run_fixed_bands(grain->height, [&](int a, int b) { grain_rows(grain, tables, offsets, film_type, a, b); });
}

void grain_mix_rows(RgbaImage* dest, const RgbaImage* picture, const RgbaImage* grain, int film_type, bool bias,
                    int first, int last) {
  const int w = dest->width;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = picture->row(y);
    const RgbaPixel* g = grain->row(y);
    RgbaPixel* d = dest->row(y);
    for (int x = 0; x < w; ++x) {
      const int iR = s[x].r, iG = s[x].g, iB = s[x].b, iA = s[x].a;
      const int gR = g[x].r, gG = g[x].g, gB = g[x].b;
      int R, G, B, A;
      if (!bias) {
        if (film_type == 2) {
          R = G = B = clamp15(iR + gR);
          A = clamp15(iA + gR);
        } else {
          R = clamp15(iR + gR);
          G = clamp15(iG + gG);
          B = clamp15(iB + gB);
          A = clamp15(iA + ((3 * gB + 8 * gG + 5 * gR) >> 4));
        }
      } else if (film_type == 2) {
        // At half grey, iR = 16384 gives a factor of 8192, and gR = 4000 becomes q = 1000.
        const int q = ((((32768 - iR) * (32768 - iR)) >> 15) * gR) >> 15;
        R = G = B = clamp15(iR + q);
        A = clamp15(iA + q);
      } else {
        const int L = (3 * iB + 8 * iG + 5 * iR) >> 4;
        // One factor from the luma scales all three channels, so the grain keeps its colour
        // balance apart from rounding and clamping.
        const int k = ((32768 - L) * (32768 - L)) >> 15;
        R = clamp15(iR + ((k * gR) >> 15));
        G = clamp15(iG + ((k * gG) >> 15));
        B = clamp15(iB + ((k * gB) >> 15));
        A = clamp15(iA + ((((3 * gB + 8 * gG + 5 * gR) >> 4) * k) >> 15));
      }
      d[x].r = (uint16_t)R;
      d[x].g = (uint16_t)G;
      d[x].b = (uint16_t)B;
      d[x].a = (uint16_t)A;
    }
  }
}

void grain_mix(RgbaImage* dest, const RgbaImage* picture, const RgbaImage* grain, int film_type, bool bias) {
  run_rows_fn(dest->height, [&](int a, int b) { grain_mix_rows(dest, picture, grain, film_type, bias, a, b); });
}

bool film_defocus(RgbaImage* image, float focus, bool with_alpha, float per_pixel) {
  // Written as a negation so that NaN also ends here; with no blur to do, the image counts as
  // finished.
  if (!(focus > 0)) return true;
  return recursive_gaussian_blur(image, (float)image->width * focus * per_pixel, nullptr, 2, with_alpha ? 1 : 0) == 0;
}
