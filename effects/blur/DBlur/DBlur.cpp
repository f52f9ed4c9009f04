#include "DBlur.h"

#include <cmath>
#include <new>

#include "line_kernel.h"

void DBlur::process_frame() {
  if (check_abort()) return;
  run_rows(this, &DBlur::blur_rows, input[0].image->height);
  if (!alpha_flag) output.image->copy_alpha_from(input[0].image);
}

void DBlur::blur_rows(int first_row, int last_row) {
  const RgbaImage* src = input[0].image;
  RgbaImage* dst = output.image;
  const int w = src->width, h = src->height;
  const float length = (float)(w * size.value * 0.01);
  // The output carries the host's pixel aspect; the inputs are always square.
  const float a = aspect_corrected_angle((float)angle.value, (float)(dst->pixel_aspect / dst->aspect_y));
  int extent = w - 1 > h - 1 ? w - 1 : h - 1;
  if (extent < 1) extent = 1;  // a one-pixel image still gets a kernel
  const float fraction = length / extent;
  // Room for every cell the line can cover: a diagonal line of length N
  // covers about 1.41 N cells, more than the N it may be long.
  const int room = line_kernel_room(fraction, a, extent, centre.value);
  KernelTap* taps = new (std::nothrow) KernelTap[room];
  const RgbaPixel** rows = new (std::nothrow) const RgbaPixel*[room];
  if (!taps || !rows) {
    delete[] taps;
    delete[] rows;
    msgwarn("Memory Allocation Error for kern\n");
    return;
  }
  int count = 0;
  make_line_kernel(fraction, a, extent, centre.value, &count, taps, room);

  // Columns whose taps all land inside the image need no clamping.
  int min_dx = 0, max_dx = 0;
  for (int t = 0; t < count; ++t) {
    if (taps[t].dx < min_dx) min_dx = taps[t].dx;
    if (taps[t].dx > max_dx) max_dx = taps[t].dx;
  }
  const int inner0 = -min_dx, inner1 = w - 1 - max_dx;
  const bool with_alpha = alpha_flag;

  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) break;
    for (int t = 0; t < count; ++t) {
      int sy = y + taps[t].dy;
      sy = sy < 0 ? 0 : sy > h - 1 ? h - 1 : sy;
      rows[t] = src->row(sy);
    }
    RgbaPixel* out = dst->row(y);
    for (int x = 0; x < w; ++x) {
      float r = 0, g = 0, b = 0, al = 0;
      if (x >= inner0 && x <= inner1) {
        for (int t = 0; t < count; ++t) {
          const RgbaPixel& p = rows[t][x + taps[t].dx];
          const float k = taps[t].weight;
          r += k * p.r;
          g += k * p.g;
          b += k * p.b;
          al += k * p.a;
        }
      } else {
        for (int t = 0; t < count; ++t) {
          int sx = x + taps[t].dx;
          sx = sx < 0 ? 0 : sx > w - 1 ? w - 1 : sx;
          const RgbaPixel& p = rows[t][sx];
          const float k = taps[t].weight;
          r += k * p.r;
          g += k * p.g;
          b += k * p.b;
          al += k * p.a;
        }
      }
      out[x].r = (uint16_t)(long)((long double)r + 0.5L);
      out[x].g = (uint16_t)(long)((long double)g + 0.5L);
      out[x].b = (uint16_t)(long)((long double)b + 0.5L);
      out[x].a = with_alpha ? (uint16_t)(long)((long double)al + 0.5L) : 0;
    }
  }
  delete[] taps;
  delete[] rows;
}

void DBlur::draw() {
  overlay_draw_hook();
  if (angle_handle.shown) {
    angle_handle.angle = (float)angle.value;
    angle_handle.x = 0.5f;
    angle_handle.y = 0.5f;
    angle_handle.length = 0.2f;
    draw_angle(&angle_handle);
  }
  overlay_draw_hook();
}

void DBlur::mouse(int action, float x, float y) { angle_handle.mouse(action, x, y); }

static std::vector<ControlSpec> dblur_controls() {
  return {
      numeric<&DBlurInfo::size>("Size", 10, 0, 200, 0.01, 0, 0),
      numeric<&DBlurInfo::angle>("Angle", 0, 0, 360, 1, 0, 1),
      checkbox<&DBlurInfo::centre>("Centre", true, 0, 2),
      label("DBlur", 4, 0),
  };
}

static void dblur_bind(NodeQ7*, PluginQ7* effect) {
  DBlur* e = static_cast<DBlur*>(effect);
  e->angle_handle.bind(e, &e->handle_grabbed, &e->angle);
  const int red[4] = {65535, 0, 0, 65535};
  for (int i = 0; i < 4; ++i) e->angle_handle.colour[i] = red[i];
}

ZEPHRONS_EFFECT(DBlur, DBlurInfo, "f6b18b31-e495-4d03-ae04-c47896c46bc5", 1, dblur_controls, dblur_bind)
