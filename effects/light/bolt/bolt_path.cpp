/*
 * Grows a random tree of limbs, stamps it into a layer and merges that layer with the picture.
 * render_bolt_frame drives it all: stamp, blur the layer into a glow, tint, modulate, composite,
 * with the output image doubling as the glow buffer on the way. Pixel arithmetic is fixed point,
 * mostly with 32768 as one. Random draws all advance params.seed, so the order of calls decides
 * the bolt's shape. Allocation failures travel up as false and end in the input being passed
 * through.
 */
#include "bolt_path.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/row_split.h"
#include "fxnode.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// Takes 64 bits because the scaled sums passed in can exceed an int.
inline int clamp15(int64_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : (int)v); }

// The weights add up to 16, so a grey of 1000 returns 1000.
inline int luma16(const RgbaPixel& p) { return (5 * p.r + 8 * p.g + 3 * p.b) >> 4; }

}  // namespace

// ---------------------------------------------------------------- pixel passes

void composite_bolt_rows(const RgbaImage& in, const RgbaImage& layer, RgbaImage& out, int mode, float min_light,
                         float illumination, BoltLight light, int first, int last) {
  if (mode != kBoltAdd && mode != kBoltIlluminate) return;
  // Minimum light becomes fixed point, 0.5 giving 16384, but illumination is cut to a whole
  // number, so 2.7 acts as 2 and 0.9 as 0.
  const int64_t k0 = (int64_t)(min_light * 32768.0);
  const int64_t k1 = (int64_t)illumination;
  const int w = out.width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* a = in.row(y);
    const RgbaPixel* l = layer.row(y);
    RgbaPixel* o = out.row(y);
    for (int x = 0; x < w; ++x) {
      const int64_t lum = luma16(l[x]);
      if (mode == kBoltAdd) {
        o[x].r = (uint16_t)clamp15((int64_t)a[x].r + l[x].r);
        o[x].g = (uint16_t)clamp15((int64_t)a[x].g + l[x].g);
        o[x].b = (uint16_t)clamp15((int64_t)a[x].b + l[x].b);
        o[x].a = (uint16_t)clamp15(a[x].a + lum);
      } else {
        // t is the gain on the input, with 32768 as one. With k0 16384, k1 2 and a grey layer of
        // 3000 it is 16384 + 6000 = 22384, so an input of 20000 becomes 3000 + 13662 = 16662.
        // Above 32768 the bolt brightens the picture, which is why the results are clamped.
        const int64_t t =
            light == BoltLight::Mean ? k0 + ((int64_t)(l[x].r + l[x].g + l[x].b) * k1) / 3 : lum * k1 + k0;
        o[x].r = (uint16_t)clamp15(l[x].r + ((a[x].r * t) >> 15));
        o[x].g = (uint16_t)clamp15(l[x].g + ((a[x].g * t) >> 15));
        o[x].b = (uint16_t)clamp15(l[x].b + ((a[x].b * t) >> 15));
        o[x].a = (uint16_t)clamp15(lum + ((a[x].a * t) >> 15));
      }
    }
  }
}

void composite_bolt(const RgbaImage& in, const RgbaImage& layer, RgbaImage& out, int mode, float min_light,
                    float illumination, BoltLight light) {
  run_rows_fn(out.height, [&](int first, int last) {
    composite_bolt_rows(in, layer, out, mode, min_light, illumination, light, first, last);
  });
}

void tint_bolt_layer(RgbaImage& layer, const RgbaImage& glow, BoltGlow form, float strength, const int colour[3],
                     float brightness) {
  const int w = layer.width;
  const int64_t b = form == BoltGlow::Lightning ? (int64_t)(brightness * 32768.0f) : (int64_t)(brightness * 32768.0);
  run_rows_fn(layer.height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* g = glow.row(y);
      RgbaPixel* l = layer.row(y);
      for (int x = 0; x < w; ++x) {
        int add[3];
        if (form == BoltGlow::Lightning) {
          const float c = (float)g[x].r * strength * 3.0518509447574615e-05f;
          // Skipping also skips the brightness factor, so pixels the glow doesn't reach keep their
          // stamped value. The negated test catches NaN too.
          if (!(c > 0)) continue;
          for (int k = 0; k < 3; ++k) add[k] = (int)((float)colour[k] * c);
        } else {
          const double c = (double)(g[x].r + g[x].g + g[x].b) * strength * 0.3 * 3.051850947599719e-05;
          if (!(c > 0)) continue;
          for (int k = 0; k < 3; ++k) add[k] = (int)((double)colour[k] * c);
        }
        // The sum is clamped before brightness applies: 30000 + 10000 is held at 32767, and a
        // brightness of 0.5 then gives 16383. The layer's alpha isn't touched.
        l[x].r = (uint16_t)((clamp15((int64_t)l[x].r + add[0]) * b) >> 15);
        l[x].g = (uint16_t)((clamp15((int64_t)l[x].g + add[1]) * b) >> 15);
        l[x].b = (uint16_t)((clamp15((int64_t)l[x].b + add[2]) * b) >> 15);
      }
    }
  });
}

void modulate_bolt_layer(RgbaImage& layer, const float* column_profile, const float* row_profile) {
  const int w = layer.width;
  run_rows_fn(layer.height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      // Both profiles peak at 256, so their product peaks at 65536, which the shift by 16 treats
      // as one. A column of 192 and a row of 128 turn 20000 into 7500.
      const int64_t rp = (int64_t)row_profile[y];
      RgbaPixel* l = layer.row(y);
      for (int x = 0; x < w; ++x) {
        const int64_t k = (int64_t)column_profile[x] * rp;
        l[x].r = (uint16_t)((l[x].r * k) >> 16);
        l[x].g = (uint16_t)((l[x].g * k) >> 16);
        l[x].b = (uint16_t)((l[x].b * k) >> 16);
        l[x].a = (uint16_t)((l[x].a * k) >> 16);
      }
    }
  });
}

// The picture as Illuminate would leave it with no bolt, except that alpha isn't scaled: at 0.25 a
// channel of 20000 becomes 5000.
void darken_to_min_light(const RgbaImage& in, RgbaImage& out, float min_light) {
  const int64_t k = (int64_t)(min_light * 32768.0f);
  const int w = out.width;
  run_rows_fn(out.height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* a = in.row(y);
      RgbaPixel* o = out.row(y);
      for (int x = 0; x < w; ++x) {
        o[x].r = (uint16_t)clamp15((a[x].r * k) >> 15);
        o[x].g = (uint16_t)clamp15((a[x].g * k) >> 15);
        o[x].b = (uint16_t)clamp15((a[x].b * k) >> 15);
        o[x].a = a[x].a;
      }
    }
  });
}

// The second blur reads what the first wrote, so it is skipped when the first fails.
bool blur_bolt_glow(const RgbaImage& layer, RgbaImage& scratch, RgbaImage& glow, float across, float down) {
  const double top = 8.0 * (layer.width > layer.height ? layer.width : layer.height);
  auto held = [top](float v) { return (float)(v > top ? top : v); };
  // Each blur returns 0 unless memory ran out on the way.
  return recursive_gaussian_blur(&scratch, held(across), &layer, 0, 0) == 0 &&
         recursive_gaussian_blur(&glow, held(down), &scratch, 1, 0) == 0;
}

void pass_bolt_input(const ImageInput& a, RgbaImage* out, const char* effect) {
  char text[160];
  std::snprintf(text, sizeof text, "%s: not enough memory for the bolt; the input is passed through.", effect);
  pass_input_through(a, out, text);
}

BoltLayers::BoltLayers(int width, int height) {
  L = new_rgba_image(width, height);
  T = new_rgba_image(width, height);
  // Only L needs clearing, since stamps are added to it; T is filled by the first blur before its
  // colours are read.
  if (L) L->clear();
}

BoltLayers::~BoltLayers() {
  delete L;
  delete T;
}

LimbScratch::LimbScratch(int arrays, int lists, int capacity) : arrays_(arrays), capacity_(capacity) {
  // The two extra arrays serve subdivision. Six paths make 8 x 65536 floats, 2 MB in all.
  floats_ = new (std::nothrow) float[(size_t)(arrays + 2) * kBoltPathPoints];
  // The extra record keeps the allocation from being empty when no lists are asked for.
  records_ = new (std::nothrow) BranchRecord[(size_t)lists * capacity + 1];
}

LimbScratch::~LimbScratch() {
  delete[] floats_;
  delete[] records_;
}

StampTableSet::StampTableSet(const float* radii, int count) : n(count < 7 ? count : 7) {
  made = true;
  for (int i = 0; i < n; ++i) {
    table[i] = make_additive_stamp_table(radii[i]);
    made = made && table[i];
  }
}

StampTableSet::~StampTableSet() {
  for (GlowStampTable* t : table) free_glow_stamp_table(t);
}

// ---------------------------------------------------------------- lightning

LightningBolt::~LightningBolt() {
  // Needed when a subclass subdivides or stamps outside render_bolt_frame, which otherwise leaves
  // neither buffer behind.
  release_scratch();
  release_profiles();
}

// Allocated on first use and kept, because each limb of the tree needs it; stamp_bolt_layer frees
// it at the end.
bool LightningBolt::ensure_scratch() {
  if (!scratch_) scratch_ = new (std::nothrow) float[2 * (size_t)kBoltPathPoints];
  return scratch_ != nullptr;
}

void LightningBolt::release_scratch() {
  delete[] scratch_;
  scratch_ = nullptr;
}

float LightningBolt::random_unit() {
  // The draw advances params.seed, so the seed must be set again before each frame for the same
  // bolt to come back.
  const float u = rng.uniform(&params.seed);
  return u < 0.999999f ? u : 0.999999f;
}

float LightningBolt::random_signed() { return 2 * rng.uniform(&params.seed) - 1; }

// Each wave takes two draws, phase then amplitude. Wave 0 is a constant offset that the stretch
// removes again. A length below 1 returns null before drawing anything, and the caller treats that
// as a failed allocation.
float* LightningBolt::bolt_intensity_profile(int n) {
  if (n < 1) return nullptr;
  float* v = new (std::nothrow) float[n];
  if (!v) return nullptr;
  for (int j = 0; j < n; ++j) v[j] = 0;
  const float q = 6.28318f / (float)n;
  for (int k = 0; k < 12; ++k) {
    const float phase = (2 * rng.uniform(&params.seed) - 1) * 3.14159f;
    const float amplitude = random_unit();
    for (int j = 0; j < n; ++j) v[j] += (float)std::sin((float)j * (float)k * q + phase) * amplitude;
  }
  float lo = v[0], hi = v[0];
  for (int j = 1; j < n; ++j) {
    lo = v[j] < lo ? v[j] : lo;
    hi = v[j] > hi ? v[j] : hi;
  }
  if (!(hi > lo)) {
    // Flat waves (a frame one pixel across): no modulation.
    for (int j = 0; j < n; ++j) v[j] = 256;
    return v;
  }
  const float f = 1.0f / (hi - lo);
  const float wob = params.wobble;
  // The lowest sample lands at 256 x (1 - wobble) and the highest at 256: a wobble of 0.25 gives
  // 192 to 256.
  for (int j = 0; j < n; ++j) v[j] = ((v[j] - lo) * wob * f + (1 - wob)) * 256;
  return v;
}

int LightningBolt::subdivide_bolt_path(float* X, float* Y, int count, int type) {
  if (count < 2 || !ensure_scratch()) return count;
  Midpoints k;
  // The branch and twig amplitudes are set by grow_bolt_tree after the stem is built, so a stem
  // must use type 0.
  k.amplitude = type == 1 ? params.branch_amplitude : (type == 2 ? params.twig_amplitude : params.stem_amplitude);
  k.level_scale = params.level_scale;
  k.along = params.along;
  // Seven levels make six passes, which take 2 points to 3, 5, 9, 17, 33 and finally 65.
  k.passes = params.levels - 1;
  return displace_midpoints(X, Y, count, k, scratch_, [this](float& m1, float& m2) {
    // Two statements keep the draw order fixed; as arguments of one call their order would be
    // unspecified.
    m1 = random_signed();
    m2 = random_signed();
  });
}

int LightningBolt::pick_branch_starts(const float* X, const float* Y, int count, BranchRecord* records, bool twigs) {
  BranchPick k;
  // At a density of 50 both spacings are just under 0.2, so on a 65 point stem each step is 12 to
  // 25 points. Starts stop at point 55, which leaves two to four branches.
  k.spacing_a = twigs ? params.twig_spacing[0] : params.branch_spacing[0];
  k.spacing_b = twigs ? params.twig_spacing[1] : params.branch_spacing[1];
  k.min_angle = params.min_angle;
  k.max_angle = params.max_angle;
  k.length_factor = params.branch_length;
  return pick_branch_starts_by([this] { return random_unit(); }, k, pick_anywhere, X, Y, count, records, kBoltRecords);
}

void LightningBolt::draw_bolt_polyline(const float* X, const float* Y, int count, StampCanvas& canvas, int type) {
  // The tables are set only while stamp_bolt_layer runs, so drawing outside it would use null
  // tables.
  const GlowStampTable* table = type == 0 ? params.stem_table : (type == 1 ? params.branch_table : params.twig_table);
  // A 65 point stem drawn to 0.5 shows 31 of its 64 segments, while branches and twigs keep all of
  // theirs.
  const int k = drawn_segments(count, type, params.drawn);
  if (fading_strokes)
    stroke_faded_limb(X, Y, k, 1.0f, [&](float x0, float y0, float x1, float y1, float fade) {
      draw_stamped_line(table, canvas, x0, y0, x1, y1, fade);
    });
  else
    for (int i = 0; i < k; ++i)
      draw_stamped_line(table, canvas, std::trunc(X[i]), std::trunc(Y[i]), std::trunc(X[i + 1]), std::trunc(Y[i + 1]));
}

bool LightningBolt::grow_bolt_tree(StampCanvas& canvas) {
  LimbScratch work(6, 2, kBoltRecords);
  if (!work.ok() || !ensure_scratch()) return false;
  BranchRecord* branches = work.records(0);
  BranchRecord* twigs = work.records(1);
  float *sx = work.path(0), *sy = work.path(1), *bx = work.path(2), *by = work.path(3), *tx = work.path(4),
        *ty = work.path(5);
  const int N = build_stem(sx, sy);
  draw_bolt_polyline(sx, sy, N, canvas, 0);
  int nb = pick_branch_starts(sx, sy, N, branches, false);
  // Must be set before the first limb is subdivided. A stem amplitude of 20 gives branches 6 and
  // twigs 3.
  params.branch_amplitude = params.stem_amplitude * 0.3f;
  params.twig_amplitude = params.branch_amplitude * 0.5f;
  // Records run from the start of the stem outwards, so a partly drawn bolt keeps the branches
  // nearest its start: 10 at 0.55 leaves 5.
  nb = (int)((float)nb * params.drawn);
  for (int b = 0; b < nb; ++b) {
    const int count =
        limb_from(branches[b], bx, by, [&](float* X, float* Y) { return subdivide_bolt_path(X, Y, 2, 1); });
    draw_bolt_polyline(bx, by, count, canvas, 1);
    // The twig list is refilled for every branch, so a branch's twigs must be drawn before the
    // next branch is picked up.
    const int nt = (int)((float)pick_branch_starts(bx, by, count, twigs, true) * params.drawn);
    for (int t = 0; t < nt; ++t) {
      const int c = limb_from(twigs[t], tx, ty, [&](float* X, float* Y) { return subdivide_bolt_path(X, Y, 2, 2); });
      draw_bolt_polyline(tx, ty, c, canvas, 2);
    }
  }
  return true;
}

bool LightningBolt::stamp_bolt_layer(RgbaImage& layer) {
  BoltParams& p = params;
  StampTableSet tables(p.radius, 3);
  p.stem_table = tables.table[0];
  p.branch_table = tables.table[1];
  p.twig_table = tables.table[2];
  bool ok = tables.ok();
  if (ok) {
    // Both profiles are made even at a wobble of 0, so their draws still happen and the tree that
    // follows doesn't change shape with the wobble.
    p.column_profile = bolt_intensity_profile(p.width);
    p.row_profile = bolt_intensity_profile(p.height);
    ok = p.column_profile && p.row_profile;
  }
  if (ok) {
    StampCanvas canvas(&layer);
    ok = grow_bolt_tree(canvas);
    canvas.flush();
  }
  // The tables are freed when this function returns, so the pointers to them must not outlive it.
  p.stem_table = p.branch_table = p.twig_table = nullptr;
  release_scratch();
  return ok;
}

void LightningBolt::release_profiles() {
  delete[] params.column_profile;
  delete[] params.row_profile;
  params.column_profile = params.row_profile = nullptr;
}

void LightningBolt::render_bolt_frame(const ImageInput& a, RgbaImage* out, bool with_alpha, const char* effect) {
  const RgbaImage* in = a.image;
  BoltParams& p = params;
  // With no bolt to draw, nothing is allocated or drawn at random.
  if (p.generate == 0) {
    if (p.min_light < 0.9999f && p.mode == kBoltIlluminate)
      darken_to_min_light(*in, *out, p.min_light);
    else
      out->copy_with_gains(in, 1, 1, 1, 1);
    return;
  }
  BoltLayers layers(p.width, p.height);
  // Each step runs only if the one before it succeeded. The output holds the blurred glow here, so
  // it must be a different image from the input, which is still to be read.
  const bool ok = layers.ok() && stamp_bolt_layer(*layers.L) &&
                  blur_bolt_glow(*layers.L, *layers.T, *out, p.glow_across, p.glow_down);
  if (ok) {
    RgbaImage* L = layers.L;
    tint_bolt_layer(*L, *out, BoltGlow::Lightning, p.glow_strength, p.glow_colour, p.brightness);
    // Comes after the tint so that the wobble dims the glow along with the bolt. At 0 the profiles
    // are 256 throughout and would multiply by one.
    if (p.wobble > 0) modulate_bolt_layer(*L, p.column_profile, p.row_profile);
    // The glow in the output has been used up by the tint, so it can be overwritten with the final
    // picture.
    composite_bolt(*in, *L, *out, p.mode, p.min_light, p.illumination, BoltLight::Mean);
    if (!with_alpha) out->copy_alpha_from(in);
  } else {
    pass_bolt_input(a, out, effect);
  }
  // Reached on success and failure alike, since one profile may exist when the other couldn't be
  // allocated.
  release_profiles();
}
