// Cumulo's frame: seeding, the puff sprites, restart and pre-roll, one
// step, and the row worker that composites the puffs deepest first.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Cumulo.h"
#include <type_traits>

namespace {

inline int64_t clamp15(int64_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

// A pixel coordinate of reasonable size, truncated toward zero; false for
// NaN, infinities and anything beyond a million.
inline bool pixel_of(float v, int* out) {
  if (!(v > -1e6f && v < 1e6f)) return false;
  *out = (int)v;
  return true;
}

PuffSprite* new_puff_sprite(int w, int h) {
  PuffSprite* s = (PuffSprite*)std::calloc(1, sizeof(PuffSprite));
  if (!s) return nullptr;
  s->width = w;
  s->height = h;
  s->density = (int32_t*)std::calloc((size_t)w * h, sizeof(int32_t));
  s->light = (float*)std::calloc((size_t)w * h, sizeof(float));
  if (!s->density || !s->light) {
    free_puff_sprite(s);
    return nullptr;
  }
  return s;
}

// Bilinear shift of one w x h plane into a (w + 2) x (h + 2) plane: source
// cell (u, v) lands at (u + 1 + fx, v + 1 + fy), |fx|, |fy| < 1, rows first,
// then columns, through an intermediate plane of the same sample type. A
// fraction of 0 leaves the cells on the one-cell margin, like any other,
// so that the shift is continuous in the fraction. Integer samples are
// stored as trunc(v + 0.5), floats as they come. Only destination rows
// row_lo..row_hi are written (the others stay as they are).
template <class T>
void shift_plane(const T* src, T* dst, T* tmp, int w, int h, float fx, float fy, int row_lo, int row_hi) {
  auto store = [](double v) -> T {
    if (std::is_integral<T>::value) return (T)(v + 0.5 < 0 ? 0 : v + 0.5);
    return (T)v;
  };
  const int W2 = w + 2, H2 = h + 2;
  // Destination cell x takes source cells x - 1 - lead and x - lead with
  // weights wl and wr.
  const double ax = fx, ay = fy;
  const double wrx = ax > 0 ? 1.0 - ax : -ax, wlx = 1.0 - wrx;
  const int leadx = ax > 0 ? 1 : 0;
  const int leady = fy > 0 ? 1 : 0;
  // The source rows those destination rows read.
  const int r_lo = std::max(0, row_lo - 1 - leady), r_hi = std::min(h - 1, row_hi - leady);
  for (int r = r_lo; r <= r_hi; ++r) {
    const T* s = src + (size_t)r * w;
    T* t = tmp + (size_t)r * W2;
    for (int x = 0; x < W2; ++x) {
      const int i = x - 1 - leadx, j = i + 1;
      double v = 0;
      if (i >= 0 && i < w) v += wlx * (double)s[i];
      if (j >= 0 && j < w) v += wrx * (double)s[j];
      t[x] = store(v);
    }
  }
  const double wry = ay > 0 ? 1.0 - ay : -ay, wly = 1.0 - wry;
  for (int y = std::max(row_lo, 0); y <= std::min(row_hi, H2 - 1); ++y) {
    const int i = y - 1 - leady, j = i + 1;
    T* d = dst + (size_t)y * W2;
    const T* a = i >= 0 && i < h ? tmp + (size_t)i * W2 : nullptr;
    const T* b = j >= 0 && j < h ? tmp + (size_t)j * W2 : nullptr;
    for (int x = 0; x < W2; ++x) {
      double v = 0;
      if (a) v += wly * (double)a[x];
      if (b) v += wry * (double)b[x];
      d[x] = store(v);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- sprites

float puff_sprite_radius(int k, int width) { return (float)k * (float)width * 0.000625f; }

int puff_sprite_side(float radius) { return 2 * (int)std::ceil(std::max(radius, 0.01f)) + 1; }

PuffSprite* Cumulo::build_puff_sprite(float radius, float ax, float ay) {
  const float r = std::max(radius, 0.01f);
  const int size = puff_sprite_side(radius), n = size / 2;
  PuffSprite* sp = new_puff_sprite(size, size);
  if (!sp) return nullptr;
  const double p = system->fluffiness;
  for (int dy = -n; dy <= n; ++dy)
    for (int dx = -n; dx <= n; ++dx) {
      const double d = std::sqrt((dx * ax) * (dx * ax) + (dy * ay) * (dy * ay));
      const double t = std::max(0.0, (r - d) / r);
      const double v = std::pow(std::sin(t * 1.570796327), p) * 257.0;
      sp->density[(dy + n) * size + dx + n] = v >= 257 ? 257 : (v > 0 ? (int32_t)std::floor(v) : 0);
    }
  shade_puff_sprite(sp, n, n, size, size);
  return sp;
}

void Cumulo::shade_puff_sprite(PuffSprite* sp, int cx, int cy, int w, int h) {
  const int R = w - cx;
  const float* L = system->light_dir;
  const double k = 2.0 - system->contrast, b = system->brightness_offset;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = x - cx, dy = y - cy;
      float light = 0;
      if (dx * dx + dy * dy <= R * R) {
        const int dz = (int)std::sqrt((double)(R * R - dx * dx - dy * dy));
        const double len = std::sqrt((double)(dx * dx + dy * dy + dz * dz));
        const double dot = (dx * L[0] + dy * L[1] + dz * L[2]) / len;
        double v;
        if (dot <= b - k)
          v = 0;
        else if (dot >= b + k)
          v = 1;
        else
          v = (dot - (b - k)) / (2 * k);
        light = v < 0 ? 0.0f : (float)v;
      }
      sp->light[y * w + x] = light;
    }
}

PuffSprite* shift_puff_sprite(const PuffSprite* sprite, float fx, float fy, int row_lo, int row_hi) {
  fx = std::min(std::max(fx, -0.999f), 0.999f);
  fy = std::min(std::max(fy, -0.999f), 0.999f);
  const int w = sprite->width, h = sprite->height;
  PuffSprite* out = new_puff_sprite(w + 2, h + 2);
  void* tmp = out ? std::malloc((size_t)(w + 2) * h * 4) : nullptr;
  if (!tmp) {
    free_puff_sprite(out);
    return nullptr;
  }
  // Density is never negative, so it shifts as unsigned integers.
  shift_plane((const uint32_t*)sprite->density, (uint32_t*)out->density, (uint32_t*)tmp, w, h, fx, fy, row_lo, row_hi);
  shift_plane(sprite->light, out->light, (float*)tmp, w, h, fx, fy, row_lo, row_hi);
  std::free(tmp);
  const size_t cells = (size_t)(w + 2) * (h + 2);
  for (size_t i = 0; i < cells; ++i) out->density[i] = std::min(std::max(out->density[i], 0), 256);
  return out;
}

// ---------------------------------------------------------------- envelopes

namespace {

float envelope(float t, float ramp_up_end, float ramp_down_start) {
  if (t < 0 || t > 1) return 0;
  if (t < ramp_up_end) return 1 - (ramp_up_end - t) / ramp_up_end;
  if (t > ramp_down_start) return 1 - (t - ramp_down_start) / (1 - ramp_down_start);
  return 1;
}

}  // namespace

float Cumulo::fade_envelope(const Puff* p) const {
  return envelope((float)p->age / (float)p->lifetime, system->fade_in_end, system->fade_out_start);
}

float Cumulo::growth_envelope(const Puff* p) const {
  return envelope((float)p->age / (float)p->lifetime, system->grow_end, system->shrink_start);
}

int Cumulo::grown_size(const Puff* p) const {
  if (!system->grow_shrink) return p->size;
  return (int)((float)p->start_size + growth_envelope(p) * (float)(p->size - p->start_size));
}

// ---------------------------------------------------------------- drawing

void Cumulo::draw_puff_rows(int first_row, int last_row) {
  if (first_row > last_row) return;
  for (const Puff* p = system->pool.live_list; p; p = p->next) {
    if (check_abort(this)) return;
    draw_puff(system, p, first_row, last_row);
  }
}

void Cumulo::draw_puff(const PuffSystem* s, const Puff* p, int first_row, int last_row) {
  int g = 32767;
  if (use_fading.value) {
    const float f = fade_envelope(p) * 32767.0f;
    g = f > 0 ? (f < 32767 ? (int)f : 32767) : 0;
  }
  int size = grown_size(p);
  const int W = s->width, H = s->height;
  float px = p->nx * (float)W, py = p->ny * (float)H;
  if (s->perspective) {
    if (p->nz >= s->camera_distance) return;
    const float v = 100.0f / (s->camera_distance - p->nz);
    const float scaled = (float)size * v;
    size = scaled < 0 ? 1 : (scaled > 160 ? 160 : (int)scaled);
    px = (v * (p->nx - s->vanish_x) + s->vanish_x) * (float)W;
    py = (v * (p->ny - s->vanish_y) + s->vanish_y) * (float)H;
  }
  if (g <= 0) return;
  size = std::min(std::max(size, 0), kPuffSizes - 1);
  const PuffSprite* sprite = s->table[size];
  int ix, iy;
  if (!sprite || !pixel_of(px, &ix) || !pixel_of(py, &iy)) return;
  // The stamp's own clipping, tested before the sprite is shifted.
  const int half = (sprite->width + 2) / 2;
  if (ix + half < 0 || ix - half >= W || iy + half < first_row || iy - half > last_row) return;
  // Untextured, a band reads only its own rows of the shifted sprite.
  int row_lo = 0, row_hi = sprite->height + 1;
  if (!(s->textured && s->texture_magnitude > 0)) {
    row_lo = std::max(row_lo, first_row - (iy - half));
    row_hi = std::min(row_hi, last_row - (iy - half));
  }
  PuffSprite* shifted = shift_puff_sprite(sprite, px - (float)ix, py - (float)iy, row_lo, row_hi);
  if (!shifted) return;
  stamp_puff(output.image, W, H, ix, iy, g, shifted, first_row, last_row, p);
  free_puff_sprite(shifted);
}

void Cumulo::stamp_puff(RgbaImage* out, int W, int H, int ix, int iy, int g, const PuffSprite* sp, int first_row,
                        int last_row, const Puff* p) {
  const PuffSystem* s = system;
  const int sw = sp->width, sh = sp->height, half = sw / 2;
  const int x0 = ix - half, y0 = iy - half;
  if (ix + half < 0 || x0 >= W || iy + half < first_row || y0 > last_row) return;
  const double kd = (double)g * s->density;
  const int64_t k = kd > 0 ? (kd < 1e9 ? (int64_t)kd : (int64_t)1e9) : 0;
  const bool textured = s->textured && s->texture_magnitude > 0;
  const float m = s->texture_magnitude;
  const float t = s->frame * (float)seethe.value * 0.01f + p->phase;
  const int64_t lit[3] = {(int64_t)s->lit_colour[0], (int64_t)s->lit_colour[1], (int64_t)s->lit_colour[2]};
  for (int j = 0; j < sh; ++j) {
    const int y = y0 + j;
    if (y < first_row) continue;
    if (y > last_row || y >= H) break;
    RgbaPixel* row = out->row(y);
    const float v = (float)j / (float)sh * s->texture_scale_y + p->ny * 10.0f;
    for (int i = 0; i < sw; ++i) {
      const int x = x0 + i;
      if (x < 0) continue;
      if (x >= W) break;
      int64_t w;
      float lambda;
      if (!textured) {
        w = sp->density[j * sw + i];
        lambda = sp->light[j * sw + i];
      } else {
        const float u = (float)i / (float)sw * s->texture_scale_x + p->nx * 10.0f;
        int si, sj;
        const bool ok = pixel_of((float)i + noise_at(u, v, t) * m * (float)sw, &si) &&
                        pixel_of((float)j + noise_at(u + 3.14f, v + 2.71f, t + 4.35f) * m * (float)sh, &sj);
        if (ok && si >= 0 && si < sw && sj >= 0 && sj < sh) {
          w = ((int64_t)sp->density[j * sw + i] * sp->density[sj * sw + si]) >> 8;
          lambda = sp->light[sj * sw + si];
        } else {
          w = 0;
          lambda = 0.5f;
        }
      }
      const int64_t X = (w * k) >> 8;
      if (X == 0) continue;  // leaves the pixel as it is
      RgbaPixel& P = row[x];
      uint16_t* c[3] = {&P.r, &P.g, &P.b};
      for (int ch = 0; ch < 3; ++ch) {
        const int64_t value = (int64_t)((float)lit[ch] * lambda + s->cloud_colour[ch] * (1 - lambda));
        *c[ch] = (uint16_t)clamp15((value * X + (int64_t)*c[ch] * (32768 - X)) >> 15);
      }
      P.a = (uint16_t)clamp15(((int64_t)P.a * (32768 - X) + X * 32767) >> 15);
    }
  }
}

// ---------------------------------------------------------------- frame

double Cumulo::frame_memory(int width, int height) {
  // A density and a light plane of 4 bytes a cell.
  double bytes = 0;
  for (int k = 0; k < kPuffSizes; ++k) {
    const double side = puff_sprite_side(puff_sprite_radius(k, width));
    bytes += side * side * 8;
  }
  // Each band draws one puff at a time through a shifted sprite two cells
  // wider and taller and a plane of its own of 4 bytes a cell; any puff may
  // be of the largest size. The draw runs over the fixed bands: at most
  // kFixedBands at once, and no more bands than rows.
  if (mode1.value == CUMULO_RENDER) {
    const double side = puff_sprite_side(puff_sprite_radius(kPuffSizes - 1, width));
    const double shifted = (side + 2) * (side + 2) * 8 + (side + 2) * side * 4;
    bytes += std::min(height, kFixedBands) * shifted;
  }
  return bytes;
}

void Cumulo::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  if (!system) {
    pass_input_through(input[0], out, "Cumulo: not enough memory for the puff system.");
    return;
  }
  if (!table.valid()) {
    pass_input_through(input[0], out, "Cumulo: not enough memory for the random table.");
    return;
  }
  PuffSystem* s = system;
  const int W = out->width, H = out->height;
  s->width = W;
  s->height = H;
  if (out->scale_720 != previous_scale) sprites_dirty = 1;
  previous_scale = out->scale_720;
  aspect_x = (float)out->pixel_aspect;
  aspect_y = (float)out->aspect_y;
  // A seed of 0 or less would not restart the generator.
  const int state = -std::abs(seed.value == 0 ? 1 : seed.value);
  noise.init_noise_gradients_direct(state);
  table.fill(state);
  out->copy_with_gains(in, 1, 1, 1, 1);
  set_system_params(s);
  if (!first_frame && (aspect_x != previous_aspect_x || aspect_y != previous_aspect_y)) sprites_dirty = 1;
  if (sprites_dirty)
    for (int k = 0; k < kPuffSizes; ++k) {
      free_puff_sprite(s->table[k]);
      s->table[k] = nullptr;
    }
  if (first_frame || sprites_dirty) {
    // Each size is built on its own, so the sizes are spread over the
    // processors.
    run_rows_fn(kPuffSizes, [&](int a, int b) {
      for (int k = a; k <= b; ++k) s->table[k] = build_puff_sprite(puff_sprite_radius(k, W), aspect_x, aspect_y);
    });
    first_frame = 0;
    sprites_dirty = 0;
    previous_aspect_x = aspect_x;
    previous_aspect_y = aspect_y;
  }
  mode_value = mode1.value == CUMULO_RENDER ? CUMULO_RENDER : CUMULO_WIREFRAME;
  if (restart_requested) {
    release_all_particles(&s->pool);
    draw_counter = 0;
    cap_warned = false;
    restart_requested = 0;
  }
  if (preroll_requested) {
    const int steps = std::min(std::max(preroll_count.value, 0), 1000);  // the count's maximum
    for (int f = 0; f < steps; ++f) {
      s->frame = (float)f;
      step_puffs(s, f);
    }
    preroll_requested = 0;
  }
  const int frame = (int)std::max(std::min(time, 1e9), -1e9);
  s->frame = (float)frame;
  step_puffs(s, frame);
  refresh_outlines();
  out->copy_alpha_from(in);
}
