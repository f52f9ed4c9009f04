/*
 * Renders a picture eaten away frame by frame, as a feedback loop. process_frame makes sure the
 * stored state belongs to the frame before, replaying earlier frames if not, and render advances
 * it by one. render adds two random blobs to a layer that gathers brightness, turns that layer and
 * a zoomed copy into source maps, warps the kept picture through them, subtracts the layer and,
 * for white, adds it back scaled. The result is the kept picture of the next frame. The history
 * flag ties kept picture and layer to last_frame; a control change clears it, which forces a
 * replay.
 */
#include "Burn.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/row_split.h"
#include "imagelib/image_pyramid.h"

namespace {

// The negated test also sends NaN to 0, before it could reach the integer cast, where it would be
// undefined.
inline uint16_t clamp15(float v) {
  if (!(v >= 0)) return 0;
  return v > 32767.0f ? 32767 : (uint16_t)(int)v;
}
inline uint16_t clamp15(int v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

// Counted from 1 in the order of the Direction list, because render hands direction.value straight
// to the switch below.
enum { kBottomLeft = 1, kBottomRight, kTopRight, kTopLeft };

// Rows [first, last] of the source maps: each pixel pulled away from the
// burn by m = (0.05 Z + L) / 128 pixels (Z the zoomed layer, L the layer,
// their red) in the drift direction.
void build_burn_maps_rows(float* map_x, float* map_y, const RgbaImage* zoomed, const RgbaImage* layer, int direction,
                          int first, int last) {
  const int W = layer->width;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* z = zoomed->row(y);
    const RgbaPixel* l = layer->row(y);
    float* mx = map_x + (size_t)y * W;
    float* my = map_y + (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      // With both layers full m is 1.05 x 32767 / 128, about 269 pixels; where both are 0 there is
      // no pull.
      const float m = (0.05f * (float)z[x].r + (float)l[x].r) * 0.0078125f;
      const float fx = (float)x, fy = (float)y;
      // The - 1 on y does for rows what the warp's reading of column x - 1 does for columns: with
      // m = 0, pixel (10, 20) gets the source rectangle 9 to 10 by 19 to 20. Bottom Left shares
      // the default with any value outside the list.
      switch (direction) {
        case kBottomRight: mx[x] = fx - m; my[x] = fy + m - 1; break;
        case kTopRight: mx[x] = fx - m; my[x] = fy - m - 1; break;
        case kTopLeft: mx[x] = fx + m; my[x] = fy - m - 1; break;
        default: mx[x] = fx + m; my[x] = fy + m - 1; break;
      }
    }
  }
}

inline float min4(float a, float b, float c, float d) { return std::fmin(std::fmin(a, b), std::fmin(c, d)); }
inline float max4(float a, float b, float c, float d) { return std::fmax(std::fmax(a, b), std::fmax(c, d)); }

// Rows [first, last] (at most H - 2) of A, which starts as the kept frame:
// the mean of the kept frame over each pixel's source rectangle, columns 1
// to W - 2, then the end columns copied from their neighbours.
void warp_burn_rows(RgbaImage* A, const float* map_x, const float* map_y, const ImagePyramid* pyramid, int first,
                    int last) {
  const int W = A->width;
  for (int y = first; y <= last; ++y) {
    const float* mx0 = map_x + (size_t)y * W;
    const float* mx1 = mx0 + W;
    const float* my0 = map_y + (size_t)y * W;
    const float* my1 = my0 + W;
    RgbaPixel* row = A->row(y);
    for (int x = 1; x <= W - 2; ++x) {
      // The pull differs from pixel to pixel and can fold the map over, so the corners come in no
      // fixed order; minimum and maximum keep x0 <= x1 and y0 <= y1.
      const float x0 = min4(mx0[x - 1], mx0[x], mx1[x - 1], mx1[x]);
      const float x1 = max4(mx0[x - 1], mx0[x], mx1[x - 1], mx1[x]);
      const float y0 = min4(my0[x], my0[x + 1], my1[x], my1[x + 1]);
      const float y1 = max4(my0[x], my0[x + 1], my1[x], my1[x + 1]);
      sample_pyramid_area(&row[x], pyramid, x0, y0, x1, y1, 1);
    }
    if (W >= 2) {
      row[W - 1] = row[W - 2];
      row[0] = row[1];
    }
  }
}

// A pixel darkens by what has gathered in the layer: 20000 under 15000 becomes 5000, and below 0
// it stops at black. Film type 2 works from red alone and writes one value to all three channels,
// so the pixel stays grey.
void burn_to_black_rows(RgbaImage* A, const RgbaImage* layer, int film_type, bool keep_alpha, int first, int last) {
  const int W = A->width;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* p = A->row(y);
    const RgbaPixel* l = layer->row(y);
    for (int x = 0; x < W; ++x) {
      const int L = l[x].r;
      if (L == 32767) {
        p[x].r = p[x].g = p[x].b = 0;
      } else if (film_type == 2) {
        p[x].r = p[x].g = p[x].b = clamp15(p[x].r - L);
      } else {
        p[x].r = clamp15(p[x].r - L);
        p[x].g = clamp15(p[x].g - L);
        p[x].b = clamp15(p[x].b - L);
      }
      // Taken as a signed int, so that an alpha smaller than the layer's shows as negative and
      // becomes 0 instead of wrapping.
      const int a = p[x].a - l[x].a;
      p[x].a = keep_alpha && a >= 0 ? (uint16_t)a : 0;
    }
  }
}

// Must follow burn_to_black_rows, whose result it lifts. Where the layer is full that pass left 0,
// so the hole takes 32767 x k: 8191 at k = 0.25, and white from k = 1.
void burn_to_white_rows(RgbaImage* A, const RgbaImage* layer, float k, int film_type, bool keep_alpha, int first,
                        int last) {
  const int W = A->width;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* p = A->row(y);
    const RgbaPixel* l = layer->row(y);
    for (int x = 0; x < W; ++x) {
      const float v = std::trunc((float)l[x].r * k);
      if (v > 32767.0f) {
        p[x].r = p[x].g = p[x].b = 32767;
      } else if (film_type == 2) {
        p[x].r = p[x].g = p[x].b = clamp15((float)p[x].r + v);
      } else {
        p[x].r = clamp15((float)p[x].r + v);
        p[x].g = clamp15((float)p[x].g + v);
        p[x].b = clamp15((float)p[x].b + v);
      }
      if (keep_alpha) {
        const float w = std::trunc((float)l[x].a * k);
        p[x].a = w >= 32767.0f ? 32767 : clamp15((float)p[x].a + w);
      } else {
        p[x].a = 0;
      }
    }
  }
}

}  // namespace

void draw_burn_blob_rows(RgbaImage* layer, const BurnBlob& b, bool keep_alpha, int first, int last) {
  if (!(b.radius > 0)) return;  // d = 1 everywhere: nothing added
  // Pixels beyond the radius have d = 1 and keep their values (the layer's
  // green and blue always equal its red, and its alpha is 0 without
  // keep_alpha).
  const double lo = std::floor((double)b.cy - b.radius) - 1, hi = std::ceil((double)b.cy + b.radius) + 1;
  // The bounds stay double until they are known to lie inside the band, so a huge radius is never
  // cast to an int too small for it. With cy = 100 and radius 20.5, rows 78 to 122 remain; a band
  // clear of the blob ends with first > last.
  if (lo > first) first = lo > last ? last + 1 : (int)lo;
  if (hi < last) last = hi < first ? first - 1 : (int)hi;
  if (first > last) return;
  const int W = layer->width;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* p = layer->row(y);
    const float dy = (float)y - b.cy;
    for (int x = 0; x < W; ++x) {
      const float dx = (float)x - b.cx;
      float d = std::sqrt(dy * dy + dx * dx) / b.radius;
      if (d > 1) d = 1;
      const float g = (1 - d) * 32767.0f;
      // Blobs add up, within a frame and from frame to frame: halfway out g is 16383.5, which
      // takes a layer value of 20000 to the limit, 32767.
      p[x].r = p[x].g = p[x].b = clamp15(std::trunc((float)p[x].r + g));
      p[x].a = keep_alpha ? clamp15(std::trunc((float)p[x].a + g)) : 0;
    }
  }
}

void zoom_image(const RgbaImage* src, RgbaImage* dst, bool keep_alpha) {
  const int W = src->width, H = src->height;
  // For H = 100 the source rows run from 25 to 74.5 in steps of a half.
  const float y_start = (float)(H - H / 2) * 0.5f, x_start = (float)(W - W / 2) * 0.5f;
  run_rows_fn(H, [&](int first, int last) {
    for (int j = first; j <= last; ++j) {
      const float sy = y_start + (float)j * 0.5f;
      const int iy = (int)sy;
      // The clamp is needed only for sides of up to 3 pixels: with H = 2, row j = 1 reads source
      // row 1, which has no row after it.
      const int iy1 = iy + 1 > H - 1 ? H - 1 : iy + 1;
      const float fy = sy - (float)iy;
      const RgbaPixel* r0 = src->row(iy);
      const RgbaPixel* r1 = src->row(iy1);
      RgbaPixel* out = dst->row(j);
      for (int i = 0; i < W; ++i) {
        const float sx = x_start + (float)i * 0.5f;
        const int ix = (int)sx;
        const int ix1 = ix + 1 > W - 1 ? W - 1 : ix + 1;
        const float fx = sx - (float)ix;
        auto lerp = [&](uint16_t RgbaPixel::*c) {
          const float top = (float)(r0[ix].*c) + (float)((r0[ix1].*c) - (r0[ix].*c)) * fx;
          const float bottom = (float)(r1[ix].*c) + (float)((r1[ix1].*c) - (r1[ix].*c)) * fx;
          return clamp15(std::trunc(top + (bottom - top) * fy + 0.5f));
        };
        out[i].r = lerp(&RgbaPixel::r);
        out[i].g = lerp(&RgbaPixel::g);
        out[i].b = lerp(&RgbaPixel::b);
        out[i].a = keep_alpha ? lerp(&RgbaPixel::a) : 0;
      }
    }
  });
}

void Burn::prepare_frame() { grade.update_enables(0); }

// Leaves the wrappers at time t, so a caller that visits another time has to call this again with
// its own before going on. Without a node the wrappers are fetched with no evaluation first.
void Burn::controls_at(double t) {
  if (burn.node) burn.node->evaluate_controls(t, false);
  ControlQ7* own[] = {&burn, &burn_starts, &burn_duration, &direction, &burn_to};
  for (ControlQ7* c : own) c->fetch();
  for (int i = 0; i < kGradeControlCount; ++i) grade.wrapper((FilmGradeControl)i)->fetch();
}

bool Burn::render(double t, const RgbaImage* in, RgbaImage* A) {
  const int f = film_frame_number(t);
  int seed = film_frame_seed(t);
  const FilmStockGrade g = grade_for_frame(grade, &film_type);
  const int W = A->width, H = A->height;
  const int64_t starts = burn_starts.value;
  const int64_t duration = saturate_int(clamp_to_range(burn_duration, burn_duration.value));
  const bool white = burn_to.value == 2;
  // Past the end the frame is one flat colour that needs neither kept picture nor layer. With a
  // start of 10 and a duration of 10, frame 8 is kept, 9 to 20 burn and 21 onwards come here.
  if (burn.value && f > starts + duration) {
    A->fill(white ? 32767 : 0, white ? 32767 : 0, white ? 32767 : 0, white ? 32767 : 0);
    if (!alpha_flag) A->copy_alpha_from(in);
    return true;
  }
  RgbaImage* K = work_image(kept, W, H);
  RgbaImage* L = work_image(layer, W, H);
  // The frame the burn keeps, and every burning frame, need both.
  if (burn.value && f >= starts - 2 && (!K || !L)) return false;
  if (!burn.value || f < starts - 1) {
    grade_film(A, in, g);
    // The burn's starting state: the graded frame and an empty layer. K is taken before the
    // input's alpha is copied into A, so that alpha goes to the output alone.
    if (f == starts - 2 && K && L) {
      K->copy_from(*A);
      L->clear();
    }
    if (!alpha_flag) A->copy_alpha_from(in);
    return true;
  }
  // Starts above 0 and ends above 1: for a duration of 10, p is 0.1 on the first burning frame and
  // 1.2 on the last.
  const float p = (float)((double)(f - starts + 2) / (double)duration);
  const double s = (double)W * p * 0.25;
  // The seed comes from the frame's time and the draws keep a fixed order, so a replay can repeat
  // the blobs. At W = 720 and p = 0.1, s is 18 and, for draws from 0 to 1, the radius is 18 to 36
  // pixels, the centre at most 0.75 radius off the middle on each axis.
  for (int i = 0; i < 2; ++i) {
    const double u1 = rng.uniform(&seed), u2 = rng.uniform(&seed), u3 = rng.uniform(&seed);
    BurnBlob b;
    const double radius = (u1 + 1) * s;
    b.radius = (float)radius;
    b.cx = (float)((2 * u2 - 1) * radius * 0.75 + W * 0.5);
    b.cy = (float)((2 * u3 - 1) * radius * 0.75 + H * 0.5);
    run_rows_fn(H, [&](int a, int c) { draw_burn_blob_rows(L, b, alpha_flag, a, c); });
  }
  // A is the kept frame, warped where the maps and the pyramid can be made.
  A->copy_from(*K);
  RgbaImage* Z = work_image(zoomed, W, H);
  const int64_t pixels = (int64_t)W * H;
  // The maps are kept between frames and replaced when the pixel count changes. If either
  // allocation fails the count becomes 0, so the next frame tries again.
  if (map_pixels != pixels) {
    map_x.reset(new (std::nothrow) float[pixels]);
    map_y.reset(new (std::nothrow) float[pixels]);
    map_pixels = map_x && map_y ? pixels : 0;
  }
  if (H >= 2) {
    if (!Z || map_pixels != pixels) return false;
    zoom_image(L, Z, alpha_flag);
    set_sampler_fill_colour(0, 0, 0, 0);
    PyramidSampler pyramid;
    // Built from K and not from A, because the warp overwrites A while it is still sampling.
    if (!pyramid.build(K)) return false;
    const int dir = direction.value;
    float *mx = map_x.get(), *my = map_y.get();
    // The maps need a pass of their own: warping row y also reads map row y + 1, which may belong
    // to another band.
    run_rows_fn(H, [&](int a, int c) { build_burn_maps_rows(mx, my, Z, L, dir, a, c); });
    run_rows_fn(H - 1, [&](int a, int c) { warp_burn_rows(A, mx, my, pyramid.pyramid(), a, c); });
    std::copy(A->row(H - 2), A->row(H - 2) + W, A->row(H - 1));
  }
  const int type = g.film_type;
  const bool keep = alpha_flag;
  run_rows_fn(H, [&](int a, int c) { burn_to_black_rows(A, L, type, keep, a, c); });
  if (white) {
    const float k = p * p;
    run_rows_fn(H, [&](int a, int c) { burn_to_white_rows(A, L, k, type, keep, a, c); });
  }
  // Closes the loop: the next frame warps and burns this result, so drift and darkening
  // accumulate.
  K->copy_from(*A);
  if (!alpha_flag) A->copy_alpha_from(in);
  return true;
}

void Burn::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const double t = time;
  const int64_t f = film_frame_number(t);
  const int64_t starts = burn_starts.value;
  const int64_t duration = saturate_int(clamp_to_range(burn_duration, burn_duration.value));
  // Only these frames depend on the one before; the kept frame itself and everything outside the
  // burn can be rendered directly.
  const bool burning = burn.value && f >= starts - 1 && f <= starts + duration;
  const bool same_size = kept && kept->width == out->width && kept->height == out->height;
  // A frame the burn cannot make passes input A through, and the next
  // burning frame is rendered from the start of the burn again.
  history = history && same_size && last_frame == f - 1;
  last_frame = f;
  const char* short_of_memory = "Burn: not enough memory for the burn; the input is passed through.";
  if (burning && !history) {
    // The frames from the one the burn keeps up to this one, each from its
    // own input frame and its own controls, rendered into the output.
    RgbaImage* frame_in = work_image(replay_input, out->width, out->height);
    if (!frame_in) {
      controls_at(t);
      pass_input_through(input[0], out, short_of_memory);
      return;
    }
    // Asked for frame 15 after frame 12, with a start of 10, this renders 8 to 14 into the output
    // as scratch; frame 15 then overwrites it below.
    for (int64_t k = starts - 2; k < f; ++k) {
      const double tk = (double)k;
      controls_at(tk);
      frame_in->copy_from(*in);
      const bool fetched = fetch_frame_or_pass(input[0], tk, &frame_in, input[0], out, "Burn", "the input");
      // Every way out puts the controls back to t. history is still false here, so the next
      // burning frame replays again.
      if (!fetched || !render(tk, frame_in, out)) {
        controls_at(t);
        if (fetched) pass_input_through(input[0], out, short_of_memory);
        return;
      }
    }
    controls_at(t);
  }
  history = render(t, in, out);
  if (!history) pass_input_through(input[0], out, short_of_memory);
}

namespace {

// Any control change may change how the burn got to this frame: the next
// burning frame is rendered from the start of the burn.
bool burn_control_changed(PluginQ7* effect, NodeQ7*, int, double) {
  static_cast<Burn*>(effect)->history = false;
  return true;
}
bool burn_film_box_changed(PluginQ7* effect, NodeQ7* node, int reason, double time) {
  burn_control_changed(effect, node, reason, time);
  return zq7::film_type_changed<&BurnInfo::grade>(effect, node, reason, time);
}

std::vector<ControlSpec> burn_controls() {
  using I = BurnInfo;
  std::vector<ControlSpec> rows = film_effect_table<&I::grade>(
      {
          checkbox<&I::burn>("Burn", false, 0, 0),
          numeric<&I::burn_starts>("Burn Starts", 10, 2, 2000, 10, 0, 1),
          numeric<&I::burn_duration>("Burn Duratio", 10, 1, 200, 1, 0, 2),
          option<&I::direction>("Direction: %s", "Bottom Left,Bottom Right,Top Right,Top Left", 0, 0, 3),
          option<&I::burn_to>("Burn: %s", "To Black,To White", 0, 0, 4),
      },
      "Burn");
  // Rows that already have a reaction get the film one, which clears history and then runs
  // film_type_changed. A new control with a different reaction of its own needs a case here, or it
  // would lose it. Rows without a wrapper are left alone.
  for (ControlSpec& s : rows)
    if (s.wrapper) s.reaction = s.reaction ? &burn_film_box_changed : &burn_control_changed;
  return rows;
}

}  // namespace

ZEPHRONS_EFFECT(Burn, BurnInfo, "A3AAA86F-C044-400a-BE2C-C0B7A8D4ED78", 1, burn_controls, nullptr)
