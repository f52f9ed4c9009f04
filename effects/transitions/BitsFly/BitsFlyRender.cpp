// BitsFly's frame: the per-frame context, the tile grid, the projection of
// each tile about its own centre, the depth sort and the rasteriser with its
// exact inverse mapping back into input A. The row passes run in the fixed
// bands, so every machine and thread count gives the same pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "BitsFly.h"
#include "effects/simulation/step_numbers.h"
#include "imagelib/vector_helpers.h"

namespace {

// Degrees to radians. It agrees with pi / 180 when rounded to eleven decimals, so a full turn is
// off by less than 1e-9 radians.
constexpr double kRadians = 0.017453292522222223;

// An element count held to the panel's 1..100.
int element_count(IntegerControlQ7& c) { return saturate_int(clamp_to_range(c, c.value)); }

// The grid along one axis: a cell edge near the middle, partial cells at
// the borders; one cell from 0 when a cell spans the frame.
void grid_axis(int size, int cell, int* first, int* count) {
  // One cell covers the whole axis, so there is no middle edge to align to.
  if (cell >= size) {
    *first = 0;
    *count = 1;
    return;
  }
  // Steps back from the middle until the first edge is at or before 0. Size 100 with cell 30 goes
  // 50, 20, -10, and the count is (110 + 29) / 30 = 4 cells, at -10, 20, 50 and 80. The cell must
  // be at least 1 or the loop would not end; process_frame sees to that.
  int x = (size + 1) / 2;
  while (x > 0) x -= cell;
  *first = x;
  *count = (size - x + cell - 1) / cell;
}

}  // namespace

BitsTrig bits_trig(float degrees) {
  // The angle is worked in double and only the results are rounded to float.
  const double a = degrees * kRadians;
  return {(float)std::cos(a), (float)std::sin(a)};
}

bool bits_clip_span(float lo, float hi, int first, int last, int* a, int* b) {
  // Truncation and comparison happen in double, so huge or infinite values never reach an int
  // conversion unclamped. A span of -3.7 to 5.9 over 0 to 719 becomes 0 to 5.
  const double tl = std::trunc((double)lo), th = std::trunc((double)hi);
  // Both tests are written negated so that a value that is not a number fails them and rejects the
  // span.
  if (!(th >= (double)first) || !(tl <= (double)last)) return false;
  *a = tl > (double)first ? (int)tl : first;
  *b = th < (double)last ? (int)th : last;
  return true;
}

bool bits_corner_box(const BitsTile& t, float* x0, float* x1, float* y0, float* y1) {
  *x0 = *x1 = t.corner[0].x;
  *y0 = *y1 = t.corner[0].y;
  for (const BitsPoint& p : t.corner) {
    // Tested explicitly, as std::min and std::max would silently skip such a coordinate. On false
    // the box is only partly built and must not be used; infinities pass and are left to
    // bits_clip_span.
    if (std::isnan(p.x) || std::isnan(p.y)) return false;
    *x0 = std::min(*x0, p.x);
    *x1 = std::max(*x1, p.x);
    *y0 = std::min(*y0, p.y);
    *y1 = std::max(*y1, p.y);
  }
  return true;
}

namespace {

// Mirrored into 0..size - 1 and truncated.
inline int mirror_index(float u, int size) {
  // Each border reflects once. With size 100, -3.2 reads pixel 3 and 101.5 becomes 198 - 101.5 =
  // 96.5, pixel 96. A position more than a reflection away, such as 250, turns negative and ends
  // at 0.
  if (u < 0) u = -u;
  if (u > (float)(size - 1)) u = (float)(2 * size - 2) - u;
  // Also catches a position that is not a number, before the int conversion.
  if (!(u > 0)) return 0;
  return u < (float)(size - 1) ? (int)u : size - 1;
}

// The nearest-pixel lookup of the qualities below high: no filtering, one read.
inline const RgbaPixel& point_sample(const RgbaImage* img, float u, float v) {
  return img->at(mirror_index(u, img->width), mirror_index(v, img->height));
}

inline uint16_t clamp15f(double v) {
  // The negated test sends negative values and values that are not numbers to 0. Full scale is
  // 32767, not 65535.
  if (!(v > 0)) return 0;
  return v < 32767.0 ? (uint16_t)(int)v : (uint16_t)32767;
}

// The mean of input pixels over [ua, ub] x [va, vb] (mirrored into the
// image), or a bilinear sample at its centre when it covers less than one
// pixel. `channels` is 4, or 1 for the red channel alone.
RgbaPixel sample_area(const RgbaImage* img, float ua, float va, float ub, float vb, int channels) {
  const int Wi = img->width, Hi = img->height;
  auto mirror_u = [&](float& u) {
    if (u < 0) u = -u;
    if (u > (float)(Wi - 1)) u = (float)(2 * Wi - 2) - u;
  };
  auto mirror_v = [&](float& v) {
    if (v < 0) v = -v;
    if (v > (float)(Hi - 1)) v = (float)(2 * Hi - 2) - v;
  };
  // Each end is reflected on its own, which can reverse them: -0.5 and 0.2 become 0.5 and 0.2. The
  // swaps below restore the order the sums need.
  mirror_u(ua);
  mirror_u(ub);
  mirror_v(va);
  mirror_v(vb);
  if (ua > ub) std::swap(ua, ub);
  if (va > vb) std::swap(va, vb);
  // Just short of the last pixel, so that the bilinear branch normally has a real neighbour on the
  // far side. On wide images float rounding can lift this to the last pixel itself, and the
  // std::min on jx and jy then holds the neighbour inside.
  const float umax = (float)Wi - 1.0001f, vmax = (float)Hi - 1.0001f;
  auto clamp = [](float x, float lo, float hi) { return std::max(lo, std::min(x, hi)); };
  ua = clamp(ua, 0.0f, umax);
  va = clamp(va, 0.0f, vmax);
  ub = clamp(ub, ua, umax);
  vb = clamp(vb, va, vmax);
  if (!(ua >= 0)) ua = 0;  // not a number
  if (!(va >= 0)) va = 0;
  if (!(ub >= ua)) ub = ua;
  if (!(vb >= va)) vb = va;
  const int ix0 = (int)ua, iy0 = (int)va;
  // The end index is exclusive and rounded to nearest: 10 to 12.6 averages pixels 10, 11 and 12.
  const int ix1 = std::min((int)(ub + 0.5f), Wi - 1), iy1 = std::min((int)(vb + 0.5f), Hi - 1);
  RgbaPixel out = {0, 0, 0, 0};
  // Channels are addressed by offset from r, which relies on the four 16-bit channels lying side
  // by side in the pixel.
  uint16_t* o = &out.r;
  // An empty index range must go this way too, or the mean below would divide by zero. For example
  // 10.2 to 10.4 has both indices at 10.
  if (ix0 == ix1 || iy0 == iy1 || (ub - ua) * (vb - va) < 1.0f) {
    const float cu = (ua + ub) / 2, cv = (va + vb) / 2;
    const int ix = (int)cu, iy = (int)cv;
    const float fx = cu - (float)ix, fy = cv - (float)iy;
    const int jx = std::min(ix + 1, Wi - 1), jy = std::min(iy + 1, Hi - 1);
    const uint16_t* p00 = &img->at(ix, iy).r;
    const uint16_t* p10 = &img->at(jx, iy).r;
    const uint16_t* p01 = &img->at(ix, jy).r;
    const uint16_t* p11 = &img->at(jx, jy).r;
    // With one channel only red is written and the others stay 0, which is enough for a matte.
    for (int k = 0; k < channels; ++k) {
      const float top = (float)p00[k] + ((float)p10[k] - (float)p00[k]) * fx;
      const float bottom = (float)p01[k] + ((float)p11[k] - (float)p01[k]) * fx;
      o[k] = clamp15f(std::trunc(top + (bottom - top) * fy));
    }
    return out;
  }
  // 64-bit sums, since about 65,500 full-scale pixels would overflow 32 bits.
  int64_t sum[4] = {0, 0, 0, 0};
  for (int y = iy0; y < iy1; ++y) {
    const RgbaPixel* row = img->row(y);
    for (int x = ix0; x < ix1; ++x) {
      const uint16_t* p = &row[x].r;
      for (int k = 0; k < channels; ++k) sum[k] += p[k];
    }
  }
  const double inv = 1.0 / ((double)(ix1 - ix0) * (double)(iy1 - iy0));
  for (int k = 0; k < channels; ++k) o[k] = clamp15f((double)sum[k] * inv);
  return out;
}

// Ascending sort key, whole records moved; the smaller side is sorted by
// recursion, the larger by the loop (the order made is the same).
void sort_tiles_by_depth(BitsTile* t, int first, int last) {
  // Depths are negative, so ascending order puts the farthest tile first, and rasterise_tile_rows
  // then draws nearer tiles after it.
  while (first < last) {
    // The pivot is copied out because the swaps may move the record it came from.
    const float pivot = t[(first + last) / 2].sort_key;
    int i = first, j = last;
    while (i <= j) {
      while (t[i].sort_key < pivot && i < last) ++i;
      while (t[j].sort_key > pivot && j > first) --j;
      if (i <= j) {
        std::swap(t[i], t[j]);
        ++i;
        --j;
      }
    }
    // Recursing into the smaller side only keeps the stack depth within about log2 of the tile
    // count, even for badly ordered input.
    if (j - first < last - i) {
      if (first < j) sort_tiles_by_depth(t, first, j);
      first = i;
    } else {
      if (i < last) sort_tiles_by_depth(t, i, last);
      last = j;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- effect

BitsFly::BitsFly() {
  // Tiles and tables get a first filling here; process_frame reseeds the tables from the panel on
  // every frame that gets that far. The result of the reservation is not needed, as process_frame
  // reserves again for its grid.
  reserve_tiles(kBitsInitialTiles);
  int state = -665;
  noise.init_noise_gradients(&state, &generator);
  seed_state = -567;
  if (table.valid())
    for (int i = 0; i < kRandomTableSize; ++i) table.values[i] = generator.uniform(&seed_state);
}

bool BitsFly::reserve_tiles(int count) {
  // The array only grows, so going back to a smaller grid costs no allocation.
  if (count <= capacity) return true;
  // The trailing parentheses zero the new records, and a failed allocation gives null instead of
  // throwing. In that case the old array and its capacity stay as they were.
  std::unique_ptr<BitsTile[]> grown(new (std::nothrow) BitsTile[(size_t)count]());
  if (!grown) return false;
  if (tiles) std::copy(tiles.get(), tiles.get() + capacity, grown.get());
  tiles = std::move(grown);
  capacity = count;
  return true;
}

void BitsFly::seed_tables(int seed_value) {
  // Below the panel's 1 the state would not restart the generator.
  const int s = seed_value < 1 ? 1 : seed_value;
  // Noise and table each start from the same negative state, held in separate variables, so
  // drawing the noise does not shift the table. For seed 200 both start at -200. The table must be
  // valid before this is called.
  int state = -s;
  noise.init_noise_gradients(&state, &generator);
  seed_state = -s;
  for (int i = 0; i < kRandomTableSize; ++i) table.values[i] = generator.uniform(&seed_state);
}

void BitsFly::run_banded(void (BitsFly::*pass)(int, int)) {
  // The flags tell the noise and the table that several threads are at work. They are cleared once
  // the bands have returned, so serial code runs without them.
  multi_processor = 1;
  table.in_parallel = 1;
  run_fixed_bands(frame.H, [&](int a, int b) { (this->*pass)(a, b); });
  table.in_parallel = 0;
  multi_processor = 0;
}

// The fallback frame: input B, with A's alpha unless alpha_flag is set. The message is sent once;
// later failures refuse the frame with an empty text until a frame gets its memory and clears
// warned_memory.
void BitsFly::pass_through_b(const char* what) {
  RgbaImage* out = output.image;
  out->copy_from(*input[1].image);
  if (!alpha_flag) out->copy_alpha_from(input[0].image);
  if (warned_memory) return refuse_frame(input[0], "");
  char text[160];
  std::snprintf(text, sizeof text, "BitsFly: not enough memory for %s; input B is shown and the tiles wait.", what);
  refuse_frame(input[0], text);
  warned_memory = true;
}

void BitsFly::fill_frame() {
  // Turns panel values into frame units once, so the row passes read plain numbers. Lengths are
  // scaled by s = W / 720, making -192 into -384 at a width of 1440; variations go from percent to
  // fractions; positions become pixels. W, H and s must be set first.
  BitsFrame& f = frame;
  const float W = (float)f.W, H = (float)f.H, s = f.s;
  f.foreground_depth = s * (float)clamp_to_range(foreground_z, foreground_z.value);
  f.maximum_depth = s * (float)clamp_to_range(maximum_z, maximum_z.value);
  f.speed_x = s * (float)x_speed.value;
  f.speed_y = s * (float)y_speed.value;
  f.speed_z = s * (float)z_speed.value;
  f.speed_var_x = 0.01f * (float)x_speed_var.value;
  f.speed_var_y = 0.01f * (float)y_speed_var.value;
  f.speed_var_z = 0.01f * (float)z_speed_var.value;
  f.rot_speed_x = (float)x_rot_speed.value;
  f.rot_speed_y = (float)y_rot_speed.value;
  f.rot_speed_z = (float)z_rot_speed.value;
  f.rot_var_x = 0.01f * (float)x_rot_var.value;
  f.rot_var_y = 0.01f * (float)y_rot_var.value;
  f.rot_var_z = 0.01f * (float)z_rot_var.value;
  f.repulsion_x = W * (float)repulsion.x;
  f.repulsion_y = H * (float)repulsion.y;
  f.repulsion_strength = (float)rep_strength.value * 0.3f * s;
  f.attraction_x = W * (float)attraction.x;
  f.attraction_y = H * (float)attraction.y;
  f.attraction_strength = (float)attr_strength.value * 0.3f * s;
  f.gravity = s * (float)gravity.value;
  const BitsTrig g = bits_trig((float)gravity_angle.value);
  f.gravity_cos = g.c;
  f.gravity_sin = g.s;
  f.swirl_density = (float)swirl_density.value;
  f.swirl_magnitude = s * (float)swirl_magnitude.value;
  f.use_light = use_light.value;
  f.light_x = W * (float)light.x;
  f.light_y = H * (float)light.y;
  // Light and background depths are fractions of the frame width, unlike the foreground depth,
  // which is scaled by s.
  f.light_z = W * (float)light_z.value;
  f.light_bright = (float)light_bright.value;
  f.gloss = (float)gloss.value;
  f.light_r = light_colour.r;
  f.light_g = light_colour.g;
  f.light_b = light_colour.b;
  f.use_2d = use_2d_matte.value;
  f.invert_2d = invert_2d_matte.value;
  f.use_3d = use_3d_matte.value;
  f.invert_3d = invert_3d_matte.value;
  f.use_gravity = use_gravity.value;
  f.use_wind = use_wind.value;
  f.use_repulsion = use_repulsion.value;
  f.use_attraction = use_attraction.value;
  f.use_swirl = use_swirl.value;
  f.omni = omni_z.value ? 1 : 0;
  f.depth_sort = z_sort.value;
  f.pop_off = z_pop_off.value;
  // Without pop-off, tiles pile up at the maximum depth, where their real depths no longer give a
  // steady order. project_tile then hands out fixed sort keys.
  f.order_stuck = f.depth_sort && !f.pop_off;
  f.wind_x = W * (float)wind_source.x;
  f.wind_y = H * (float)wind_source.y;
  float dx = W * (float)wind_target.x - f.wind_x, dy = H * (float)wind_target.y - f.wind_y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // When source and target coincide, the tiny difference is kept as it is, avoiding a division by
  // zero. The default handles at a width of 720 give -576 and 0, hence the direction -1, 0.
  if (len > 0.0001f) {
    dx /= len;
    dy /= len;
  }
  f.wind_dir_x = dx;
  f.wind_dir_y = dy;
  // The factor is half a degree in radians, because the control gives the full opening of the
  // cone. A spread of 10 stores the cosine of 5 degrees, about 0.996.
  f.wind_cone_cos = (float)std::cos(wind_spread.value * 0.00872663888888889);
  f.wind_speed = (float)wind_speed.value;
  f.frame = step_of_time(time);
  // The control counts from 1 and the quality from 0; the clamp keeps an odd value within the
  // known modes.
  f.quality = std::min(std::max(render_quality.value - 1, (int)kBitsHigh), (int)kBitsWireframe);
  f.lit_background = lit_background.value;
  f.background_depth = W * (float)background_z.value;
}

void BitsFly::process_frame() {
  // Held to the end, because the overlay reads the same tiles and frame data from its own draw
  // call.
  std::lock_guard<std::mutex> hold(tiles_lock);
  BitsFrame& f = frame;
  RgbaImage* out = output.image;
  f.a = input[0].image;
  f.b = input[1].image;
  f.c = input[2].image;
  f.d = input[3].image;
  f.out = out;
  const int W = out->width, H = out->height;
  f.W = W;
  f.H = H;
  f.s = (float)W / 720.0f;
  int xe = element_count(x_elements), ye = element_count(y_elements);
  // Compares cell sizes, not counts. At a width of 720, going from 12 to 16 elements changes 60 to
  // 45 and restarts, while 99 and 100 both give 7 and the tiles fly on. The request is taken only
  // in update_tiles, so it survives a frame that falls back to input B.
  if (W / xe != f.stored_cell_w || H / ye != f.stored_cell_h) restart_request.set();
  if (!table.valid()) return pass_through_b("the random table");
  // Reseeding every frame makes the random values depend on the seed and not on how many frames
  // were rendered before.
  seed_tables(seed.value);

  // The frame's tile layer and its texture-position and coverage buffers.
  const size_t n = (size_t)W * (size_t)H;
  std::unique_ptr<RgbaImage> layer(new (std::nothrow) RgbaImage(W, H));
  // Zeroed memory means zero coverage, that is, no tile on any pixel yet. The smart pointers free
  // the buffers on each way out.
  std::unique_ptr<float, void (*)(void*)> u((float*)std::calloc(n, sizeof(float)), std::free);
  std::unique_ptr<float, void (*)(void*)> v((float*)std::calloc(n, sizeof(float)), std::free);
  std::unique_ptr<float, void (*)(void*)> cov((float*)std::calloc(n, sizeof(float)), std::free);
  if (!layer || !layer->valid() || !u || !v || !cov) return pass_through_b("the frame buffers");

  int tw, th;
  // More elements than pixels would give a cell of width 0, so the control itself is lowered to
  // one element per pixel.
  if (W < xe) {
    x_elements.set(-1.0, (long)W);
    xe = W;
    tw = 1;
  } else {
    tw = W / xe;
  }
  if (H < ye) {
    y_elements.set(-1.0, (long)H);
    ye = H;
    th = 1;
  } else {
    th = H / ye;
  }
  f.stored_cell_w = W / xe;
  f.stored_cell_h = H / ye;
  int first_x, columns, first_y, rows;
  // Centring the grid can give more columns than asked for: 100 elements at a width of 720 make
  // cells of 7, starting at -4, and 104 columns.
  grid_axis(W, tw, &first_x, &columns);
  grid_axis(H, th, &first_y, &rows);
  // Reserved before the grid fields of the frame are written, so after a failure the old grid
  // still matches the old array.
  if (!reserve_tiles(columns * rows)) return pass_through_b("the tiles");
  warned_memory = false;
  f.tw = tw;
  f.th = th;
  f.first_x = first_x;
  f.first_y = first_y;
  f.columns = columns;
  f.rows = rows;
  fill_frame();
  f.layer = layer.get();
  f.u = u.get();
  f.v = v.get();
  f.coverage = cov.get();

  // The background has to be in the layer and the output before the tiles are drawn over it.
  // Wireframe needs neither, as its output is simply input B with the overlay on top.
  if (f.quality != kBitsWireframe) {
    if (f.lit_background && f.use_light && f.light_bright > 0) {
      run_banded(&BitsFly::light_background_rows);
    } else {
      layer->copy_from(*f.b);
      out->copy_from(*f.b);
    }
  }
  update_tiles();
  if (f.quality == kBitsWireframe)
    out->copy_from(*f.b);
  else
    run_banded(&BitsFly::composite_tile_layer);

  // The buffers are freed when this function returns, so the shared frame must not keep pointers
  // to them.
  f.layer = nullptr;
  f.u = f.v = f.coverage = nullptr;
  if (!alpha_flag) out->copy_alpha_from(f.a);
}

void BitsFly::update_tiles() {
  BitsFrame& f = frame;
  // take comes first in the condition, so a pending request is used up even when restart_on_p
  // forces the restart anyway.
  const bool restart = restart_request.take() || restart_on_p.value;
  if (!restart) {
    advance_tiles();
    if (f.quality != kBitsWireframe) render_tiles();
    return;
  }
  // A restart frame shows the new tiles at home, without moving or projecting them; flight starts
  // with the next frame.
  birth_tiles();
  f.stuck_counter = 0;
  if (f.quality == kBitsWireframe) return;
  if (f.use_light && f.light_bright > 0)
    run_banded(&BitsFly::render_home_tiles_lit);
  else
    run_banded(&BitsFly::render_home_tiles);
}

// ---------------------------------------------------------------- projection

void BitsFly::project_tile(BitsTile& t, float* depth_max, float* depth_min) {
  // Rotates the cell about its home centre, moves it to its depth, holds it behind the maximum
  // depth and projects it around cx, cy. It updates the tile and the stuck counter, so it runs
  // serially and under tiles_lock.
  BitsFrame& f = frame;
  const float hx = (float)t.x0 + (float)f.tw * 0.5f, hy = (float)t.y0 + (float)f.th * 0.5f;
  const float cx[4] = {(float)t.x0, (float)t.x0, (float)t.x1, (float)t.x1};
  const float cy[4] = {(float)t.y1, (float)t.y0, (float)t.y0, (float)t.y1};
  // The turn goes about z, then y, then x. BitsTileMapping::map undoes it in the opposite order,
  // so the two must change together.
  const BitsTrig rz = bits_trig(t.angle_z), ry = bits_trig(t.angle_y), rx = bits_trig(t.angle_x);
  BitsPoint p[4];
  float mx = -100000.0f, mn = 0.0f;
  for (int k = 0; k < 4; ++k) {
    float x = cx[k] - hx, y = cy[k] - hy, z = 0;
    float x1 = rz.c * x - rz.s * y, y1 = rz.s * x + rz.c * y;
    x = x1;
    y = y1;
    x1 = ry.c * x + ry.s * z;
    float z1 = ry.c * z - ry.s * x;
    x = x1;
    z = z1;
    y1 = rx.c * y - rx.s * z;
    z1 = rx.s * y + rx.c * z;
    y = y1;
    z = z1 + t.z;
    p[k] = {x, y, z};
    if (z > mx) mx = z;
    if (z < mn) mn = z;
  }
  const float M = f.maximum_depth;
  if (mx > M) {
    if (f.pop_off) {
      t.visible = 0;
    } else {
      // The first tile to arrive gets M - 0.001, the next M - 0.002, so later arrivals sort
      // earlier and are drawn beneath. The key then stays fixed, as the averaged depth below is
      // skipped for stuck tiles.
      if (f.order_stuck && !t.stuck) {
        t.stuck = 1;
        ++f.stuck_counter;
        t.sort_key = M - (float)f.stuck_counter * 0.001f;
      }
      // Moves the whole tile back until its nearest corner touches the limit: with M = -12 and a
      // corner at -9.5 everything moves by 2.5. The depth is stored in the tile, so the next frame
      // goes on from there.
      const float dz = mx - M;
      t.z -= dz;
      for (BitsPoint& q : p) q.z -= dz;
      mx -= dz;
      mn -= dz;
    }
  } else if (f.pop_off) {
    t.visible = 1;
  }
  float d = f.foreground_depth;
  // A zero depth would collapse each tile to a point and make the inverse mapping divide by zero.
  if (std::fabs(d) < 0.000001f) d = 0.000001f;
  float sum = 0;
  for (int k = 0; k < 4; ++k) {
    const BitsPoint& q = p[k];
    BitsPoint& o = t.corner[k];
    // At the foreground depth a tile keeps its size; at twice that depth an offset of 30 becomes
    // 15.
    o.x = q.x * d / q.z + t.cx;
    o.y = q.y * d / q.z + t.cy;
    // This depth is linear in 1 / z, so a flat tile stays a plane in screen space and map can find
    // the depth from the pixel alone. The nearest and farthest values are kept: for -100 and -200,
    // a true depth of -150 becomes -166.67.
    o.z = (mx + mn) - mx * mn / q.z;
    sum += o.z;
  }
  if (!t.stuck) t.sort_key = 0.25f * sum;
  t.depth_max = mx;
  t.depth_min = mn;
  *depth_max = mx;
  *depth_min = mn;
}

void BitsFly::render_tiles() {
  BitsFrame& f = frame;
  BitsTile* all = tiles.get();
  const int n = f.tile_count();
  for (int k = 0; k < n; ++k) {
    BitsTile& t = all[k];
    float mx, mn;
    project_tile(t, &mx, &mn);
    for (int e = 0; e < 4; ++e) {
      const BitsPoint& a = t.corner[e];
      const BitsPoint& b = t.corner[(e + 1) & 3];
      const float dx = b.x - a.x;
      // A vertical edge gets a very steep slope in place of a division by zero, so the same line
      // test serves every edge.
      const float slope = dx == 0 ? 1e10f : (b.y - a.y) / dx;
      t.edge[e] = {slope, a.y - slope * a.x};
    }
  }
  // Sorting waits until every key is known; whole records move, so corners and edge lines travel
  // with their tile.
  if (f.depth_sort && n > 1) sort_tiles_by_depth(all, 0, n - 1);
  run_banded(&BitsFly::rasterise_tile_rows);
}

// ---------------------------------------------------------------- rasteriser

void BitsFly::rasterise_tile_rows(int first_row, int last_row) {
  const BitsFrame& f = frame;
  const BitsTile* all = tiles.get();
  const int n = f.tile_count();
  // Every band walks the tiles in the same order, so overlaps resolve alike whichever band a row
  // falls in.
  for (int k = 0; k < n; ++k) {
    if (check_abort()) return;
    const BitsTile& t = all[k];
    if (!t.visible) continue;
    float x0, x1, y0, y1;
    int left, right, top, bottom;
    if (!bits_corner_box(t, &x0, &x1, &y0, &y1)) continue;
    if (!bits_clip_span(x0, x1, 0, f.W - 1, &left, &right)) continue;
    if (!bits_clip_span(y0, y1, first_row, last_row, &top, &bottom)) continue;
    rasterise_tile(t, left, top, right, bottom, last_row);
  }
}

BitsTileMapping::BitsTileMapping(const BitsFrame& f, const BitsTile& t) {
  const BitsPoint& p1 = t.corner[0];
  const BitsPoint& p2 = t.corner[1];
  const BitsPoint& p3 = t.corner[2];
  // The plane through three corners, nx * x + ny * y + nz * z + w = 0, in screen position and
  // remapped depth. The fourth corner lies on it too.
  nx = p1.y * (p2.z - p3.z) + p2.y * (p3.z - p1.z) + p3.y * (p1.z - p2.z);
  ny = p1.z * (p2.x - p3.x) + p2.z * (p3.x - p1.x) + p3.z * (p1.x - p2.x);
  nz = p1.x * (p2.y - p3.y) + p2.x * (p3.y - p1.y) + p3.x * (p1.y - p2.y);
  w = -(nx * p1.x + ny * p1.y + nz * p1.z);
  // A tile seen edge-on has nz near 0, and map divides by it.
  nz_safe = std::fabs(nz) < 1e-10f ? 1e-10f : nz;
  unit_normal[0] = nx;
  unit_normal[1] = ny;
  unit_normal[2] = nz;
  vec3_normalize(unit_normal);
  // The normal is turned to positive z, so a tile showing its back gets a normal on the same side
  // as one showing its front.
  if (unit_normal[2] < 0)
    for (float& c : unit_normal) c = -c;
  this->p1 = p1;
  a = t.depth_max;
  b = t.depth_min;
  k = a * b;
  if (std::fabs(k) < 0.000001f) k = 0.000001f;
  d = f.foreground_depth;
  if (std::fabs(d) < 0.000001f) d = 0.000001f;
  cx = t.cx;
  cy = t.cy;
  z = t.z;
  rx = bits_trig(t.angle_x);
  ry = bits_trig(t.angle_y);
  rz = bits_trig(t.angle_z);
  home_x = (float)t.x0 + (float)f.tw * 0.5f;
  home_y = (float)t.y0 + (float)f.th * 0.5f;
}

void BitsTileMapping::map(int x, int y, float* u, float* v) const {
  const float fx = (float)x, fy = (float)y;
  // The remapped depth on the tile's plane, then back to a true depth.
  const float zp = (-w - ny * fy - nx * fx) / nz_safe;
  // Inverts the depth formula of project_tile: k / den is the true depth. With a = -100, b = -200
  // and a remapped -166.67, den is -133.33 and 20000 / -133.33 gives -150 again. q is that depth
  // over d, which undoes the perspective of x and y.
  const float den = (a + b) - zp;
  const float q = k / (d * den);
  float px = (fx - cx) * q, py = (fy - cy) * q, pz = d * q - z;
  // About x, y and z by minus each angle.
  float y1 = rx.c * py + rx.s * pz, z1 = rx.c * pz - rx.s * py;
  py = y1;
  pz = z1;
  px = ry.c * px - ry.s * pz;
  const float x1 = rz.c * px + rz.s * py;
  y1 = rz.c * py - rz.s * px;
  const float uu = x1 + home_x, vv = y1 + home_y;
  // Where no texture position can be found, the pixel's own position is used, so the samplers get
  // finite numbers.
  if (den == 0 || !std::isfinite(uu) || !std::isfinite(vv)) {
    *u = fx;
    *v = fy;
  } else {
    *u = uu;
    *v = vv;
  }
}

namespace {

// The inside test and the edge coverage of one tile, worked out once.
struct TileEdges {
  // A pixel is inside when it lies on the same side as the mean for all four edges. This works for
  // either winding, so flipped tiles need no special case.
  bool centre_below[4];  // each edge line's side at the corners' mean
  float slope2p1[4];
  bool flat[4];  // |dx| > |dy|: the distance is measured along y
};

inline bool below_line(const BitsEdge& e, float x, float y) { return y - e.slope * x - e.intercept < 0; }

}  // namespace

void BitsFly::rasterise_tile(const BitsTile& t, int left, int top, int right, int bottom, int band_last) {
  const BitsFrame& f = frame;
  const int W = f.W;
  const bool high = f.quality == kBitsHigh, low = f.quality == kBitsLow;
  TileEdges r;
  float gx = 0, gy = 0;
  for (const BitsPoint& p : t.corner) {
    gx += p.x;
    gy += p.y;
  }
  gx /= 4;
  gy /= 4;
  for (int e = 0; e < 4; ++e) {
    const BitsEdge& edge = t.edge[e];
    const BitsPoint& a = t.corner[e];
    const BitsPoint& b = t.corner[(e + 1) & 3];
    r.centre_below[e] = below_line(edge, gx, gy);
    r.slope2p1[e] = edge.slope * edge.slope + 1;
    r.flat[e] = std::fabs(b.x - a.x) > std::fabs(b.y - a.y);
  }
  const BitsTileMapping mapping(f, t);

  // Compares the pixel with the corners' mean against each edge line and stops at the first
  // mismatch.
  auto inside = [&](int x, int y) {
    const float fx = (float)x, fy = (float)y;
    for (int e = 0; e < 4; ++e)
      if (below_line(t.edge[e], fx, fy) != r.centre_below[e]) return false;
    return true;
  };
  // Distance to the nearest edge, along the axis the edge runs across.
  auto edge_coverage = [&](int x, int y) {
    const float fx = (float)x, fy = (float)y;
    int nearest = 0;
    float best = 0;
    for (int e = 0; e < 4; ++e) {
      const float s = fy - t.edge[e].slope * fx - t.edge[e].intercept;
      // Squared perpendicular distance, used just to choose the edge; the coverage itself is
      // measured along x or y.
      const float d2 = s * s / r.slope2p1[e];
      if (e == 0 || d2 < best) {
        best = d2;
        nearest = e;
      }
    }
    const BitsEdge& e = t.edge[nearest];
    const float dist = r.flat[nearest] ? (e.slope * fx + e.intercept) - fy : (fy - e.intercept) / e.slope - fx;
    float m = std::fabs(dist);
    // One pixel or more from the edge counts as full, as does a distance that is not a number. A
    // distance of 0.25 gives 0.25 * 32767, about 8192.
    if (!(m < 1)) m = 1;
    return m * 32767.0f;
  };

  float* U = f.u;
  float* V = f.v;
  float* C = f.coverage;
  // Pass 1 of a row: the texture position and coverage of every pixel.
  auto cover_row = [&](int y) {
    for (int x = left; x <= right; ++x) {
      const size_t i = (size_t)y * W + x;
      if (!inside(x, y)) {
        // Must be written, not skipped: the buffer is shared by the tiles and may still hold the
        // coverage of one drawn earlier.
        C[i] = 0;
        continue;
      }
      // Low quality reads the input at the pixel's own position, so the picture stands still while
      // the tile outlines move over it.
      if (low) {
        U[i] = (float)x;
        V[i] = (float)y;
      } else {
        mapping.map(x, y, &U[i], &V[i]);
      }
      C[i] = high ? edge_coverage(x, y) : 32767.0f;
    }
  };

  // Pass 2 of row y reads rows y and y + 1 and writes only the tile layer,
  // so pass 1 runs one row ahead of it, while those rows are in the cache.
  const RgbaImage* A = f.a;
  const RgbaImage* D = f.d;
  cover_row(top);
  for (int y = top; y <= bottom; ++y) {
    if (y < bottom) cover_row(y + 1);
    for (int x = left; x <= right; ++x) {
      const size_t i = (size_t)y * W + x;
      const float c = C[i];
      if (c == 0) continue;
      const bool has_below = y < band_last - 1, has_right = x < W - 1;
      // Where a neighbour is not read, the pixel's own value stands in, which keeps the tests and
      // the box below uniform.
      const float below = has_below ? C[i + W] : c;
      const float beside = has_right ? C[i + 1] : c;
      const float diagonal = has_below && has_right ? C[i + W + 1] : c;
      const float u = U[i], v = V[i];
      float m = 32767;
      RgbaPixel colour;
      if (high) {
        float ua = u, ub = u + 1, va = v, vb = v + 1;
        // With all three neighbours covered, the source area is the box around the four texture
        // positions, so a shrunken tile averages what it covers. Otherwise it stays one pixel
        // square, as an uncovered neighbour has no texture position of this tile.
        if (below != 0 && beside != 0 && diagonal != 0) {
          const float us[3] = {has_below ? U[i + W] : u, has_right ? U[i + 1] : u,
                               has_below && has_right ? U[i + W + 1] : u};
          const float vs[3] = {has_below ? V[i + W] : v, has_right ? V[i + 1] : v,
                               has_below && has_right ? V[i + W + 1] : v};
          ua = ub = u;
          va = vb = v;
          for (int k = 0; k < 3; ++k) {
            ua = std::min(ua, us[k]);
            ub = std::max(ub, us[k]);
            va = std::min(va, vs[k]);
            vb = std::max(vb, vs[k]);
          }
        }
        // The matte is read over the same area as the colour, so it travels with the tile. Without
        // a matte m stays at full scale.
        if (f.use_3d) m = (float)sample_area(D, ua, va, ub, vb, 1).r;
        colour = sample_area(A, ua, va, ub, vb, 4);
      } else {
        if (f.use_3d) m = (float)point_sample(D, u, v).r;
        colour = point_sample(A, u, v);
      }
      if (f.use_3d && f.invert_3d) m = 32767 - m;
      // Shading gets the matte and the edge coverage as separate values.
      shade_tile_pixel(mapping, x, y, colour, m, c);
    }
  }
}
