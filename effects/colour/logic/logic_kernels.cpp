/*
 * Combines two pictures pixel by pixel in 15-bit integer arithmetic, where a shift right by 15
 * follows each product of a sample and a weight. Each of the four row functions handles one style
 * and reads everything from a LogicFrame that is not changed while rows run. The composite
 * function relies on the matte table, so that must be built beforehand. All of them write only
 * their own rows of the output and stop early when the frame is aborted.
 */
#include "logic_kernels.h"

#include <cstdint>

#include "effects/colour/common/colour_samples.h"
#include "framework/row_split.h"

void logic_build_matte_table(int* table) {
  for (int i = 0; i < kLogicMatteEntries; ++i) table[i] = (int)((float)i * 1.000030517578125f);
}

namespace {

inline void put(RgbaPixel& o, int r, int g, int b, int a) {
  o.r = (uint16_t)clamp15(r);
  o.g = (uint16_t)clamp15(g);
  o.b = (uint16_t)clamp15(b);
  o.a = (uint16_t)clamp15(a);
}

// An integer term plus a single-precision term, truncated.
inline int plus_float(int term, float other) { return (int)((float)term + other); }

}  // namespace

void logic_composite_rows(const LogicFrame& f, int first, int last) {
  const int w = f.out->width;
  const int* table = f.matte_table;
  const float d = f.dissolve;
  // With either flag on, the colours are taken as already multiplied by their matte, and the two
  // "over" modes add the front picture scaled by the dissolve alone.
  const bool premultiplied = f.source_premult || f.premultiply;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* pa = f.a->row(y);
    const RgbaPixel* pb = f.b->row(y);
    const RgbaPixel* ma = f.matte_a ? f.matte_a->row(y) : nullptr;
    const RgbaPixel* mb = f.matte_b ? f.matte_b->row(y) : nullptr;
    RgbaPixel* o = f.out->row(y);
    for (int x = 0; x < w; ++x) {
      const RgbaPixel& A = pa[x];
      const RgbaPixel& B = pb[x];
      const int alpha_a = ma ? ma[x].r : A.a, alpha_b = mb ? mb[x].r : B.a;
      int qa, qb;
      switch (f.comp_option) {
        case 2:
        case 3:
        case 4: {
          short h[2], s[2], v[2];
          A.to_hsv(h[0], s[0], v[0]);
          B.to_hsv(h[1], s[1], v[1]);
          const short* pick = f.comp_option == 2 ? h : (f.comp_option == 3 ? s : v);
          qa = pick[0], qb = pick[1];
          break;
        }
        case 5: qa = luma255(A), qb = luma255(B); break;
        default: qa = alpha_a, qb = alpha_b; break;
      }
      // The chosen samples index a table of 32768 entries, so they must lie in 0..32767. Luminance
      // peaks at 32639 for full white, since its weights sum to 255 but are divided by 256, so a
      // white pixel is then not quite an opaque matte.
      const int mA = table[qa], mB = table[qb];
      int a[3] = {A.r, A.g, A.b}, b[3] = {B.r, B.g, B.b};
      if (f.premultiply)
        for (int c = 0; c < 3; ++c) {
          a[c] = (mA * a[c]) >> 15;
          b[c] = (mB * b[c]) >> 15;
        }
      // The dissolve fades the matte, not the colour: at 0 the front picture's weight is 0 and the
      // back one's 32768, which returns the back picture unchanged.
      const int fA = (int)((float)mA * d), fB = (int)((float)mB * d);
      const int iA = 32768 - fA, iB = 32768 - fB;
      int rgb[3], alpha;
      // A over B with A = 20000, B = 10000, a matte of 16384 and full dissolve: the plain sum is
      // 5000 + 10000 = 15000. Premultiply first halves A to 10000 and then adds it whole, giving
      // 15000 as well; with source_premult alone A counts as multiplied already, so the result is
      // 5000 + 20000 = 25000.
      for (int c = 0; c < 3; ++c) {
        const int ac = a[c], bc = b[c];
        switch (f.comp_mode) {
          case 2:
            rgb[c] = premultiplied ? plus_float((iB * ac) >> 15, (float)bc * d) : ((fB * bc) >> 15) + ((iB * ac) >> 15);
            break;
          case 3: rgb[c] = (fB * ac) >> 15; break;
          case 4: rgb[c] = (fA * bc) >> 15; break;
          case 5: rgb[c] = (iB * ac) >> 15; break;
          case 6: rgb[c] = (iA * bc) >> 15; break;
          case 7: rgb[c] = ((iA * bc) >> 15) + ((fB * ac) >> 15); break;
          case 8: rgb[c] = ((fA * bc) >> 15) + ((iB * ac) >> 15); break;
          case 9: rgb[c] = ((iA * bc) >> 15) + ((iB * ac) >> 15); break;
          default:
            rgb[c] = premultiplied ? plus_float((iA * bc) >> 15, (float)ac * d) : ((iA * bc) >> 15) + ((fA * ac) >> 15);
            break;
        }
      }
      // Alpha follows the same modes, with weights from the chosen matte but the real alphas as
      // samples. In both "over" modes the front alpha is added without its matte weight, whatever
      // the premultiply flags say.
      switch (f.comp_mode) {
        case 2: alpha = plus_float((iB * alpha_a) >> 15, (float)alpha_b * d); break;
        case 3: alpha = (fB * alpha_a) >> 15; break;
        case 4: alpha = (fA * alpha_b) >> 15; break;
        case 5: alpha = (iB * alpha_a) >> 15; break;
        case 6: alpha = (iA * alpha_b) >> 15; break;
        case 7: alpha = ((iA * alpha_b) >> 15) + ((fB * alpha_a) >> 15); break;
        case 8: alpha = ((iB * alpha_a) >> 15) + ((fA * alpha_b) >> 15); break;
        case 9: alpha = ((iA * alpha_b) >> 15) + ((iB * alpha_a) >> 15); break;
        default: alpha = plus_float((iA * alpha_b) >> 15, (float)alpha_a * d); break;
      }
      put(o[x], rgb[0], rgb[1], rgb[2], alpha);
    }
  }
}

void logic_maths_rows(const LogicFrame& f, int first, int last) {
  const int w = f.out->width, op = f.math_option;
  const int k = (int)(f.dissolve * 32767.0f);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const uint16_t* sa = &f.a->row(y)->r;
    const uint16_t* sb = &f.b->row(y)->r;
    uint16_t* o = &f.out->row(y)->r;
    // The row is read as one run of samples, so alpha goes through the same operation as the
    // colours.
    for (int i = 0; i < w * 4; ++i) {
      const int a = sa[i], b = sb[i];
      int v;
      switch (op) {
        case 2: v = a - b; break;
        case 3: v = b - a; break;
        case 4: v = (a * b) >> 15; break;
        // A zero divisor gives 0 instead of a division by zero. Otherwise the quotient is scaled
        // to full range, 8000 / 16000 giving 16383, and the clamp below holds it when a is larger
        // than b.
        case 5: v = b == 0 ? 0 : (a * 32767) / b; break;
        case 6: v = a == 0 ? 0 : (b * 32767) / a; break;
        case 7: v = a < b ? a : b; break;
        case 8: v = a > b ? a : b; break;
        case 9: v = (a + b) / 2; break;
        // Computes a x (a + 2b(1 - a)) on a 0..1 scale, so black and white in A stay as they are
        // and b only moves the tones between. The added 16384 and the double shift make a rounded
        // division by 32767. The largest t, with a = 0 and b = 32767, still fits a 32-bit int.
        case 10: {
          const int t = 2 * (32767 - a) * b + 16384;
          const int u = ((t >> 15) + t) >> 15;
          const int s = (u + a) * a + 16384;
          v = ((s >> 15) + s) >> 15;
          break;
        }
        case 11: v = a > b ? a - b : b - a; break;
        // Screen: b fills part of what a leaves to full scale, so the result cannot pass 32767.
        // Two samples of 16384 give 16384 + 8191 = 24575.
        case 12: v = a + (((32767 - a) * b) >> 15); break;
        // Mixes from b at dissolve 0 towards a at full dissolve.
        case 13: v = ((b * (32767 - k)) >> 15) + ((a * k) >> 15); break;
        default: v = a + b; break;
      }
      o[i] = (uint16_t)clamp15(v);
    }
  }
}

void logic_channel_rows(const LogicFrame& f, int first, int last) {
  const int w = f.out->width, option = f.channel_option;
  const float g = f.boost;
  // A component times the boost, truncated, held to full scale.
  auto scaled = [g](int v) { return trunc15((float)v * g); };
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* pa = f.a->row(y);
    const RgbaPixel* pb = f.b->row(y);
    RgbaPixel* o = f.out->row(y);
    for (int x = 0; x < w; ++x) {
      const RgbaPixel& A = pa[x];
      const RgbaPixel& B = pb[x];
      // Options outside 1 to 8 act like option 1, where B's luminance scales A.
      if (option == 1 || option == 2 || option < 1 || option > 8) {
        // Luminance of one image scales the other.
        const bool into_b = option == 2;
        const RgbaPixel& to = into_b ? B : A;
        const RgbaPixel& from = into_b ? A : B;
        // With luminance 16000, boost 4 and a sample of 10000, this branch clamps the matte to
        // 32767 first and gives 9999. The other one keeps it at 64000 and clamps only the product,
        // giving 19531, so there a boost can brighten the picture; the wide type leaves room for
        // that.
        if (f.lum_scales_alpha) {
          const long long m = scaled(luma255(from));
          put(o[x], (int)((to.r * m) >> 15), (int)((to.g * m) >> 15), (int)((to.b * m) >> 15), (int)((to.a * m) >> 15));
        } else {
          const long long m = (long long)((float)luma255(from) * g);
          const long long ma = (long long)((float)from.a * g);
          put(o[x], clamp15((to.r * m) >> 15), clamp15((to.g * m) >> 15), clamp15((to.b * m) >> 15),
              clamp15((to.a * ma) >> 15));
        }
        continue;
      }
      short ha, sa, va, hb, sb, vb;
      A.to_hsv(ha, sa, va);
      B.to_hsv(hb, sb, vb);
      int h, s, v, alpha;
      // Odd options change A and even ones B: one component comes from the other picture times the
      // boost, and the rest, alpha included, stays. A boosted hue stops at full scale instead of
      // wrapping round.
      switch (option) {
        case 3: h = scaled(hb), s = sa, v = va, alpha = A.a; break;
        case 4: h = scaled(ha), s = sb, v = vb, alpha = B.a; break;
        case 5: h = ha, s = scaled(sb), v = va, alpha = A.a; break;
        case 6: h = hb, s = scaled(sa), v = vb, alpha = B.a; break;
        case 7: h = ha, s = sa, v = scaled(vb), alpha = A.a; break;
        default: h = hb, s = sb, v = scaled(va), alpha = B.a; break;
      }
      RgbaPixel p = o[x];
      p.from_hsv(h, s, v);
      p.a = (uint16_t)alpha;
      o[x] = p;
    }
  }
}

void logic_swap_rows(const LogicFrame& f, bool from_b, int first, int last) {
  const int w = f.out->width, option = f.swap_option;
  const RgbaImage* src = from_b ? f.b : f.a;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = src->row(y);
    RgbaPixel* o = f.out->row(y);
    for (int x = 0; x < w; ++x) {
      // Option 1 and values out of range copy the pixel, without a trip through HSV and its
      // rounding.
      if (option < 2 || option > 6) {
        o[x] = s[x];
        continue;
      }
      short h, sa, v;
      s[x].to_hsv(h, sa, v);
      RgbaPixel p = s[x];
      // The argument's place decides the component it becomes. For h = 1000, s = 20000 and v =
      // 30000, option 3 gives hue 20000, saturation 30000 and value 1000.
      switch (option) {
        case 2: p.from_hsv(h, v, sa); break;
        case 3: p.from_hsv(sa, v, h); break;
        case 4: p.from_hsv(sa, h, v); break;
        case 5: p.from_hsv(v, sa, h); break;
        default: p.from_hsv(v, h, sa); break;
      }
      o[x] = p;
    }
  }
}
