/*
 * Draws a grid of screens over a background. tv_wall_layout turns the screen counts and the gap
 * share into sizes and centres, which the render and the overlay outlines both use. process_frame
 * lays down the background, builds a picture per clip, queues screens in a batch and has
 * draw_screen blend them in bands of rows. The picture bounds and, for shrunk clips, the coverage
 * are members that must be set before draw_screen runs, because it reads them. A picture must not
 * be rebuilt while queued screens still point at it.
 */
#include "TVWall.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/enable_rules.h"
#include "imagelib/vector_helpers.h"
#include "tv_panel.h"

namespace {

// Brings a 15-bit channel, where 32767 is full, to the range 0 to 1.
constexpr float kInv15 = 1.0f / 32767.0f;

// The negated test sends NaN to 0 along with negative values, so the cast below never sees either.
// Fractions are cut off, not rounded.
inline uint16_t clamp15(float v) {
  if (!(v > 0)) return 0;
  return v >= 32767.0f ? (uint16_t)32767 : (uint16_t)(int)v;
}

// Where each of n source pixels lands when shrunk by `scale` about the
// centre: trunc(n / 2 + scale (i - n / 2) + 0.5), or -1 off the image.
std::vector<int> shrink_targets(int n, double scale) {
  // With n = 8 and scale 0.5 the pixels land on 2, 3, 3, 4, 4, 5, 5, 6: several sources can share
  // a target, and targets 0, 1 and 7 get none. shrink_bounds gives 2 and 6 for the same numbers,
  // so the two formulas must change together.
  std::vector<int> t(n);
  for (int i = 0; i < n; ++i) {
    const int v = saturate_int(n * 0.5 + scale * (i - n * 0.5) + 0.5);
    t[i] = v >= 0 && v < n ? v : -1;
  }
  return t;
}

// The shrunk picture's first and last pixel along a side of n pixels.
void shrink_bounds(int n, double scale, int* first, int* last) {
  *first = saturate_int((0.5 - scale * 0.5) * n + 0.5);
  *last = saturate_int(n * 0.5 + scale * (n - 1 - n * 0.5) + 0.5);
}

}  // namespace

// The gap share is cut into sx + 1 equal gaps and the rest into sx screens. For sx = 4, 20 percent
// and a width of 1000, gx is 0.02, L is 0.2 and M is 120. The first centre is then 20 + 120 = 140,
// so that screen spans 40 to 240, and the next, centred at 380, starts at 280 after a gap of 40.
TvWallLayout tv_wall_layout(int sx, int sy, int width, int height, double a0, double gaps, bool balance) {
  TvWallLayout w;
  w.sx = sx;
  w.sy = sy;
  w.width = width;
  w.height = height;
  // An aspect of zero or less would spoil the division, so the gaps then stay unbalanced.
  const double cX = balance && a0 > 0 ? gaps / a0 * 0.01 : gaps * 0.01, cY = gaps * 0.01;
  w.gx = cX / ((sx + 1) * 2.0);
  w.gy = cY / ((sy + 1) * 2.0);
  w.L = (1 - cX) / sx;
  w.Hs = (1 - cY) / sy;
  w.M = (2 * w.gx + w.L) * width * 0.5;
  w.I = (2 * w.gy + w.Hs) * height * 0.5;
  return w;
}

// ---------------------------------------------------------------- panel

int TVWall::columns() const { return std::max(1, std::min(screens_x.value, 10)); }
int TVWall::rows() const { return match_scales.value ? columns() : std::max(1, std::min(screens_y.value, 10)); }

// Greyed out because rows() ignores this control while the scales are matched.
void TVWall::update_screens_enables() { screens_y.set_disabled(on_at(match_scales)); }
void TVWall::update_back_colour_enables() { back_colour.set_disabled(!on_at(flat_colour)); }
void TVWall::update_light_enables() {
  enable_while_checked(use_light, {&light_position, &light_distance, &brightness, &gloss, &light_colour});
}

// Applies the same enabling rules that the controls' change callbacks in the table run.
void TVWall::prepare_frame() {
  update_back_colour_enables();
  update_screens_enables();
  update_light_enables();
}

// ---------------------------------------------------------------- shrink

void TVWall::shrink_coverage(int W, int H, double L, double Hs, std::vector<uint16_t>* coverage) {
  // Shrinking works on each axis alone, so a pixel is covered exactly when its column and its row
  // are both hit. Two short tables of hits therefore replace a walk over all source pixels.
  const std::vector<int> tx = shrink_targets(W, L), ty = shrink_targets(H, Hs);
  std::vector<char> column_hit(W, 0), row_hit(H, 0);
  for (int x = 0; x < W; ++x)
    if (tx[x] >= 0) column_hit[tx[x]] = 1;
  for (int y = 0; y < H; ++y)
    if (ty[y] >= 0) row_hit[ty[y]] = 1;
  coverage->assign((size_t)W * H, 0);
  for (int y = 0; y < H; ++y)
    if (row_hit[y])
      for (int x = 0; x < W; ++x) (*coverage)[(size_t)y * W + x] = column_hit[x] ? 32767 : 0;
}

void TVWall::shrink_clip(const RgbaImage* source, RgbaImage* target, double L, double Hs,
                         std::vector<uint16_t>* coverage) {
  const int W = source->width, H = source->height;
  const std::vector<int> tx = shrink_targets(W, L), ty = shrink_targets(H, Hs);
  // The source rows of each target row, in order.
  std::vector<int> start(H + 1, 0), order(H);
  // A counting sort. Counts go one slot up so that the running sum makes start[t] the first index
  // of target row t in `order` and start[t + 1] one past its last. If source rows 0 to 3 land on
  // 2, 3, 3, 4, then start[3] is 1 and start[4] is 3, and row 3 owns order[1] and order[2].
  for (int y = 0; y < H; ++y)
    if (ty[y] >= 0) ++start[ty[y] + 1];
  for (int t = 0; t < H; ++t) start[t + 1] += start[t];
  {
    // The write positions advance in a copy, since `start` is needed unchanged for the row limits
    // below.
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int y = 0; y < H; ++y)
      if (ty[y] >= 0) order[next[ty[y]]++] = y;
  }
  // The mask is optional: process_frame passes null because it makes the coverage itself, once for
  // both clips.
  if (coverage) shrink_coverage(W, H, L, Hs, coverage);
  // Target rows are independent: each gathers its own source rows, the
  // sums in 64 bits (a tiny screen gathers most of the frame in a pixel).
  // Rows that gather none are black; the others are split over the
  // processors.
  int first_hit = H, last_hit = -1;
  for (int t = 0; t < H; ++t)
    if (start[t + 1] > start[t]) first_hit = std::min(first_hit, t), last_hit = t;
  // Rows outside the hit range are not visited below, so they depend on this clear for their
  // black. It also means that source and target must be different images.
  target->clear();
  if (last_hit < first_hit) return;
  // Each band of target rows sums in its own row of `sums`, made here on
  // the calling thread: the bands allocate nothing. The sums are exact, so
  // any split gives the same pixels.
  std::vector<int64_t> sums((size_t)kFixedBands * 4 * W);
  const int hit_rows = last_hit - first_hit + 1;
  run_band_tasks(kFixedBands, [&](int band) {
    int lo, hi;
    // The range is counted from first_hit and includes hi, hence the <= in the loop.
    row_range(band, kFixedBands, hit_rows, &lo, &hi);
    int64_t* sum = sums.data() + (size_t)band * 4 * W;
    for (int t = first_hit + lo; t <= first_hit + hi; ++t) {
      std::fill(sum, sum + 4 * (size_t)W, 0);
      for (int k = start[t]; k < start[t + 1]; ++k) {
        const RgbaPixel* s = source->row(order[k]);
        for (int x = 0; x < W; ++x) {
          if (tx[x] < 0) continue;
          int64_t* a = &sum[4 * (size_t)tx[x]];
          a[0] += s[x].r;
          a[1] += s[x].g;
          a[2] += s[x].b;
          a[3] += 1;
        }
      }
      RgbaPixel* d = target->row(t);
      for (int x = 0; x < W; ++x) {
        const int64_t* a = &sum[4 * (size_t)x];
        // A column that nothing landed on has n = 0 and becomes black instead of dividing by zero.
        // The averages are cut to whole numbers, so 10 and 13 give 11.
        const int64_t n = a[3];
        d[x].r = n > 0 ? (uint16_t)(a[0] / n) : 0;
        d[x].g = n > 0 ? (uint16_t)(a[1] / n) : 0;
        d[x].b = n > 0 ? (uint16_t)(a[2] / n) : 0;
        // The pictures need no alpha of their own: process_frame replaces the output's alpha after
        // the screens are drawn.
        d[x].a = 0;
      }
    }
  });
}

// ---------------------------------------------------------------- screens

void TVWall::draw_screen(const Screen& s, const TvWallLayout& wall, int first, int last) {
  // Handles the rows first to last, both inclusive, of one screen. Several calls can work on the
  // same screen in different rows, so this writes only to its own output rows and leaves the
  // members alone.
  RgbaImage* out = output.image;
  const RgbaImage* P = s.picture;
  const int W = out->width, H = out->height;
  const bool split = split_clip.value;
  double sw, sh, scx, scy;
  float halfW = 0, gapW = 0, halfH = 0, gapH = 0;
  // The shrunk picture already has the size of a screen, so it is only shifted: its middle, taken
  // from the bounds, is laid on the screen's centre.
  if (!split) {
    sw = x1_ - x0_ + 1;
    sh = y1_ - y0_ + 1;
    scx = (x0_ + x1_) * 0.5;
    scy = (y0_ + y1_) * 0.5;
  } else {
    // Here the source centre equals the screen centre, so an output pixel reads the picture at its
    // own position and the screen acts as a window.
    sw = W * wall.L;
    sh = H * wall.Hs;
    scx = s.cx;
    scy = s.cy;
    halfW = (float)(sw * 0.5);
    halfH = (float)(sh * 0.5);
    // The soft edge is half the spare space between screens, but at most one pixel. With L = 0.2,
    // four screens and a width of 1000, half the spare is 25, so 1 is used. Without gaps it is 0,
    // and the tests below then skip the fade and its division.
    gapW = (float)std::min(1.0, (1.0 / wall.sx - wall.L) * W * 0.5);
    gapH = (float)std::min(1.0, (1.0 / wall.sy - wall.Hs) * H * 0.5);
  }
  // xa and ya are included, xb and yb are not. All four are held inside the image, so a screen
  // that reaches past the border is cut there.
  const int xa = std::max(0, saturate_int(std::floor(s.cx - sw * 0.5))),
            xb = std::min(W, saturate_int(std::ceil(s.cx + sw * 0.5)));
  const int ya = std::max(0, saturate_int(std::floor(s.cy - sh * 0.5))),
            yb = std::min(H, saturate_int(std::ceil(s.cy + sh * 0.5)));

  // The highlight: a screen less than a pixel across has no room for one.
  const float b = (float)(brightness.value * 0.01);
  bool light = use_light.value && b > 0;
  Vec3 l = {0, 0, 0};
  float kx = 0, ky = 0;
  if (light) {
    // The direction towards the light, with the picture's centre as origin. A light at 0.5, 0.5
    // gives (0, 0, 1).
    l = {(float)(0.5 - light_position.x), (float)(0.5 - light_position.y), (float)light_distance.value};
    vec3_normalize(&l);
    const float ex = (float)(W * wall.L) + 0.5f - 1.0f, ey = (float)(H * wall.Hs) + 0.5f - 1.0f;
    // If this test fails kx and ky may be infinite or negative, but they are then not used.
    light = ex > 0 && ey > 0;
    kx = 1.0f / ex;
    ky = 1.0f / ey;
  }
  const float gloss_power = (float)gloss.value;
  const float light_rgb[3] = {light_colour.r * kInv15, light_colour.g * kInv15, light_colour.b * kInv15};

  auto clamp_index = [](int v, int n) { return v < 0 ? 0 : v > n - 1 ? n - 1 : v; };
  for (int y = std::max(first, ya); y <= std::min(last, yb - 1); ++y) {
    const float dy = (float)(y - s.cy), sy = (float)(dy + scy);
    const int iy = (int)std::floor(sy);
    const float fy = sy - (float)iy;
    // Neighbours beyond the border repeat the edge pixel, so the bilinear reads stay inside the
    // picture.
    const int r0 = clamp_index(iy, H), r1 = clamp_index(iy + 1, H);
    float vf = 1;
    if (split && gapH > 0.00001f) vf = std::max(0.0f, std::min(1.0f, 1 - (std::fabs(dy) - halfH) / gapH));
    const RgbaPixel* p0 = P->row(r0);
    const RgbaPixel* p1 = P->row(r1);
    RgbaPixel* o = out->row(y);
    for (int x = xa; x < xb; ++x) {
      const float dx = (float)(x - s.cx), sx = (float)(dx + scx);
      const int ix = (int)std::floor(sx);
      const float fx = sx - (float)ix;
      const int c0 = clamp_index(ix, W), c1 = clamp_index(ix + 1, W);
      const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
      float c[4];
      const uint16_t* a00 = &p0[c0].r;
      const uint16_t* a10 = &p0[c1].r;
      const uint16_t* a01 = &p1[c0].r;
      const uint16_t* a11 = &p1[c1].r;
      for (int ch = 0; ch < 4; ++ch) c[ch] = w00 * a00[ch] + w10 * a10[ch] + w01 * a01[ch] + w11 * a11[ch];
      float k;
      if (!split) {
        // The mask is sampled with the same four weights as the colour. Pixels outside the shrunk
        // picture are black with no coverage, so at its edge c is already weighted by the coverage
        // and must not be multiplied by k again.
        const uint16_t* m0 = &coverage_[(size_t)r0 * W];
        const uint16_t* m1 = &coverage_[(size_t)r1 * W];
        k = w00 * m0[c0] + w10 * m0[c1] + w01 * m1[c0] + w11 * m1[c1];
      } else {
        float hf = 1;
        // The weight is 1 up to halfW from the centre and falls to 0 over gapW: with gapW = 1, a
        // pixel 0.3 beyond halfW keeps 0.7.
        if (gapW > 0.00001f) hf = std::max(0.0f, std::min(1.0f, 1 - (std::fabs(dx) - halfW) / gapW));
        const float f = hf * vf;
        // Unlike the shrunk case, these colours are not weighted yet. Scaling them here lets both
        // modes share the blend below.
        for (float& v : c) v *= f;
        k = f * 32767.0f;
      }
      uint16_t* d = &o[x].r;
      // What is there keeps the share 1 - k / 32767 and the weighted colour is added. With k at
      // half, a background of 20000 and c = 8000, the result is 18000.
      for (int ch = 0; ch < 4; ++ch) d[ch] = clamp15((float)d[ch] * (32767.0f - k) * kInv15 + c[ch]);
      if (light) {
        // The position runs from -0.5 to about 0.5 over each screen, so every screen gets its own
        // highlight. The sum with the light and a viewer straight ahead is longest in z where the
        // offset cancels l.x and l.y.
        Vec3 n = {(float)(x - xa) * kx - 0.5f + l.x, (float)(y - ya) * ky - 0.5f + l.y, l.z + 1};
        vec3_normalize(&n);
        // With the light at the centre, n.z is 1 in the middle and about 0.943 in a corner; at a
        // gloss of 44 the corner keeps about 0.075 of the highlight.
        const float g = n.z < 0 ? 0.0f : std::pow(n.z, gloss_power) * b * 32767.0f;
        // Brightness is a factor here and in g, so a setting of 50 gives a quarter of the light.
        for (int ch = 0; ch < 3; ++ch) d[ch] = clamp15(light_rgb[ch] * b * g + (float)d[ch]);
      }
    }
  }
}

// ---------------------------------------------------------------- frame

void TVWall::process_frame() {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  const TvWallLayout wall = tv_wall_layout(columns(), rows(), W, H, out->pixel_aspect, gaps.value, balance_gaps.value);

  // The background has to come first, because the screens blend over what is already in the
  // output.
  if (flat_colour.value)
    out->fill(back_colour.r, back_colour.g, back_colour.b, 32767);
  else
    out->copy_from(*input[2].image);

  RgbaImage* frame[2] = {tv_work_image(frame_[0], W, H), tv_work_image(frame_[1], W, H)};
  RgbaImage* picture[2] = {tv_work_image(picture_[0], W, H), tv_work_image(picture_[1], W, H)};
  const bool pictures = frame[0] && frame[1] && picture[0] && picture[1];
  // At 100 percent the gaps leave no room for screens, so just the background is shown.
  const bool draw_wall = gaps.value < 100 && pictures;
  if (gaps.value < 100 && !pictures)
    refuse_frame(input[0], "TVWall: not enough memory for the screen pictures; the background is shown.");
  if (draw_wall) {
    const bool split = split_clip.value;
    shrink_bounds(W, wall.L, &x0_, &x1_);
    shrink_bounds(H, wall.Hs, &y0_, &y1_);
    // The coverage depends on the geometry alone: a black screen (its clip
    // not started) lies under it too.
    if (!split) shrink_coverage(W, H, wall.L, wall.Hs, &coverage_);
    const int slip[2] = {slip1.value, slip2.value};
    // A step of 0, or a negative one counted as 0, means that all screens of the clip share one
    // picture, built once below.
    const int step[2] = {std::max(0, offset1.value), std::max(0, offset2.value)};
    // Clip c at time t into its screen picture: black before the clip
    // starts, the frame itself when split, else shrunk. A frame the host
    // cannot give ends the frame: input A passes through (false).
    auto build = [&](int c, double t) {
      // Cleared before the time is tested, so that a clip that has not started shows black instead
      // of the picture built last.
      picture[c]->clear();
      if (t < 0) return true;
      if (!fetch_frame_or_pass(input[c], t, &frame[c], input[0], out, "TVWall", c ? "clip 2" : "clip 1"))
        return false;
      if (split)
        picture[c]->copy_from(*frame[c]);
      else
        shrink_clip(frame[c], picture[c], wall.L, wall.Hs, nullptr);
      return true;
    };
    for (int c = 0; c < 2; ++c)
      if (step[c] == 0 && !build(c, slip[c] + time)) return;
    // Screens are drawn in their order, each pixel over what the screens
    // before it left; those that share a picture go in one pass over all
    // rows, the pass flushed before a picture it reads is rebuilt.
    std::vector<Screen> batch;
    // The batch is walked inside each band, so where two screens touch the same pixel the later
    // one goes on top however the rows are split.
    auto flush = [&] {
      if (batch.empty()) return;
      run_rows_fn(H, [&](int first, int last) {
        for (const Screen& s : batch) draw_screen(s, wall, first, last);
      });
      batch.clear();
    };
    // Screens shown so far per clip, so a clip's frames advance only on the screens that use it.
    int shown[2] = {0, 0};
    for (int i = 0; i < wall.sy; ++i) {
      if (check_abort()) break;
      for (int j = 0; j < wall.sx; ++j) {
        int c = 0;
        switch (pattern.value) {
          case 2: c = 1; break;
          case 3: c = (i + j) % 2 == 0; break;
          case 4: c = j % 2 == 0; break;
          case 5: c = i % 2 == 0; break;
          case 6: {
            // The ring is the distance to the nearest border. On a 7 by 7 wall rings 1 and 3 take
            // clip 2, and ring 3 is the single screen in the middle.
            const int ring = std::min({j, wall.sx - 1 - j, i, wall.sy - 1 - i});
            c = ring == 1 || ring == 3;
            break;
          }
          default: break;
        }
        if (step[c] > 0) {
          for (const Screen& s : batch)
            if (s.picture == picture[c]) {
              flush();
              break;
            }
          // The count rises after use, so the first screen has no offset: with a step of 5, no
          // slip and time 20, the clip's screens show 20, 25, 30 and so on.
          if (!build(c, (double)step[c] * shown[c]++ + slip[c] + time)) return;
        }
        batch.push_back({wall.centre_x(j), wall.centre_y(i), picture[c]});
      }
    }
    // Draws the screens still queued, including those collected before an abort.
    flush();
  }
  out->copy_alpha_from(input[0].image);
}

// ---------------------------------------------------------------- overlay

void TVWall::draw() {
  if (use_light.value && light_handle.shown) {
    light_handle.x = (float)light_position.x;
    light_handle.y = (float)light_position.y;
    draw_crosshair(&light_handle);
  }
  set_colour(65535, 0, 0, 65535);
  // The layout is computed from the overlay's own size, so the outlines match the rendered screens
  // in proportion.
  const TvWallLayout wall =
      tv_wall_layout(columns(), rows(), width, height, overlay_aspect(), gaps.value, balance_gaps.value);
  for (int i = 0; i < wall.sy; ++i)
    for (int j = 0; j < wall.sx; ++j)
      draw_box((float)wall.centre_x(j), (float)wall.centre_y(i), (float)(width * wall.L), (float)(height * wall.Hs),
               0, false, 10);
}

void TVWall::mouse(int action, float x, float y) {
  if (light_handle.shown) light_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- table

namespace {

// process_frame tests the pattern by number, with "All Clip 2" as 2 and "Squares" as 6. Reordering
// the list would change what the numbers select.
std::vector<ControlSpec> tvwall_controls() {
  using I = TVWallInfo;
  return {
      checkbox<&I::match_scales>("Match Scales", true, 0, 1).on_change(run_rule<&TVWall::update_screens_enables>),
      numeric<&I::screens_x>("Screens in X", 7, 1, 10, 1, 0, 2).on_change(run_rule<&TVWall::update_screens_enables>),
      numeric<&I::screens_y>("Screens in Y", 7, 1, 10, 1, 0, 3).on_change(run_rule<&TVWall::update_screens_enables>),
      numeric<&I::gaps>("Percentage G", 5, 0, 100, 0.01, 0, 4),
      checkbox<&I::balance_gaps>("Balance Gaps", false, 0, 5),
      numeric<&I::slip1>("Clip 1 Slip", 0, -10000, 10000, 1, 1, 1),
      numeric<&I::slip2>("Clip 2 Slip", 0, -10000, 10000, 1, 1, 2),
      checkbox<&I::split_clip>("Split Clip", false, 1, 0),
      option<&I::pattern>("Pattern: %s", "All Clip 1,All Clip 2,Chessboard,Vertical,Horizontal,Squares", 2, 0, 0),
      numeric<&I::offset1>("Clip 1 Offse", 0, 0, 10000, 1, 1, 3),
      numeric<&I::offset2>("Clip 2 Offse", 0, 0, 10000, 1, 1, 4),
      checkbox<&I::flat_colour>("Flat Colour ", false, 2, 0).on_change(run_rule<&TVWall::update_back_colour_enables>),
      colour<&I::back_colour>("Back Colour", 1, 1, 1, 2.00003, 2, 1),
      checkbox<&I::use_light>("Use Light", false, 0, 7).on_change(run_rule<&TVWall::update_light_enables>),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 2.00003, 1, 7),
      position<&I::light_position>("Light Positi_X", "Light Positi_Y", 0.5, 0.5, -5, 5, 0.001, 0, 8),
      numeric<&I::light_distance>("Light Positi", 0.5, 0.05, 5, 0.01, 0, 10),
      numeric<&I::brightness>("Brightness", 100, 0, 200, 0.01, 1, 11),
      numeric<&I::gloss>("Gloss", 44, 1, 1000, 0.01, 1, 12),
      label("TVWall", 4, 0),
      label("Light", 4, 7),
  };
}

// Ties the handle to light_position, so dragging it and editing the control work on the same
// value.
void tvwall_bind(NodeQ7*, PluginQ7* effect) {
  TVWall* e = static_cast<TVWall*>(effect);
  e->light_handle.bind(e, &e->handle_grabbed, &e->light_position);
  tv_paint_handle(e->light_handle, 65535, 65535, 0);
}

}  // namespace

ZEPHRONS_EFFECT(TVWall, TVWallInfo, "638e43e5-a39c-4687-b133-0c45107cc306", 3, tvwall_controls, tvwall_bind)
