// CCTV's captions and timecodes: the bitmap font scaled by the box filter,
// softened and blended into the picture, the timecode arithmetic and its
// four forms, and the two handles that place them.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CCTV.h"
#include "bitmap_font_8x13.h"
#include "imagelib/kernel_blur.h"
#include "tv_panel.h"

namespace {

inline uint16_t clamp15(float v) {
  if (!(v > 0)) return 0;
  return v >= 32767.0f ? (uint16_t)32767 : (uint16_t)(int)v;
}

// One decimal field at *p as a scanf "%d" reads it (leading blanks, a sign,
// digits), held to the int range; false, with *p left, when there is none.
bool read_field(const char*& p, int64_t* out) {
  const char* q = p;
  while (std::isspace((unsigned char)*q)) ++q;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  if (!std::isdigit((unsigned char)*q)) return false;
  int64_t v = 0;
  for (; std::isdigit((unsigned char)*q); ++q)
    if (v <= (int64_t)INT_MAX + 1) v = v * 10 + (*q - '0');
  v = negative ? -v : v;
  *out = std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, v));
  p = q;
  return true;
}

// Weights below this are left out of the box filter.
constexpr float kBoxEdge = 0.001f;

// Target pixel j of n along a line of a source of m pixels: the source
// interval [a, a + s) with s = m / n, a = s j + 0.00001 snapped down to a
// whole pixel within 0.001, whole pixels of weight 1 and the two partial
// ones at the ends; get(k, c) reads source pixel k, channel c.
template <class Get>
void box_pixel(int j, int n, int m, Get get, uint16_t out[3]) {
  const float s = (float)m / (float)n;
  float a = s * (float)j + 0.00001f;
  if (a - std::trunc(a) < kBoxEdge) a = std::trunc(a);
  const float b = a + s;
  float weight = 0, sum[3] = {0, 0, 0};
  auto add = [&](int k, float w) {
    if (k < 0 || k >= m) return;
    weight += w;
    for (int c = 0; c < 3; ++c) sum[c] += w * (float)get(k, c);
  };
  for (int k = (int)std::ceil(a); k < (int)std::floor(b); ++k) add(k, 1.0f);
  const float head = std::ceil(a) - a;
  if (head > kBoxEdge) add((int)std::floor(a), head);
  const float tail = (b + 0.00001f) - std::floor(b + 0.00001f);
  if (tail > kBoxEdge) add((int)std::floor(b), tail);
  if (!(weight > 0)) {
    // A target far finer than its source: the pixel under a.
    const int k = std::max(0, std::min(m - 1, (int)a));
    for (int c = 0; c < 3; ++c) out[c] = (uint16_t)get(k, c);
    return;
  }
  for (int c = 0; c < 3; ++c) out[c] = clamp15(sum[c] / weight);
}

void box_resample_x(const RgbaImage* source, RgbaImage* target) {
  const int n = target->width, m = source->width;
  for (int y = 0; y < target->height; ++y) {
    const uint16_t* s = source->rows[y];
    RgbaPixel* d = target->row(y);
    for (int j = 0; j < n; ++j) {
      uint16_t v[3];
      box_pixel(j, n, m, [s](int k, int c) { return s[4 * k + c]; }, v);
      d[j].r = v[0], d[j].g = v[1], d[j].b = v[2];
    }
  }
}

void box_resample_y(const RgbaImage* source, RgbaImage* target) {
  const int n = target->height, m = source->height;
  for (int x = 0; x < target->width; ++x)
    for (int j = 0; j < n; ++j) {
      uint16_t v[3];
      box_pixel(j, n, m, [source, x](int k, int c) { return source->rows[k][4 * x + c]; }, v);
      RgbaPixel& d = target->at(x, j);
      d.r = v[0], d.g = v[1], d.b = v[2];
    }
}

}  // namespace

void cctv_format_timecode(char out[12], const char* text, double time, int fps, int form) {
  int64_t field[4] = {0, 0, 0, 0};
  const char* p = text ? text : "";
  for (int i = 0; i < 4; ++i) {
    if (!read_field(p, &field[i]) || *p != ':') break;
    ++p;
  }
  int64_t h = field[0], m = field[1], s = field[2];
  const int64_t r = std::max(1, fps);
  int64_t f = saturate_int64(std::trunc((double)field[3] + time), -((int64_t)1 << 53), (int64_t)1 << 53);
  if (f >= r) s += f / r, f %= r;
  if (s >= 60) m += s / 60, s %= 60;
  if (m >= 60) h += m / 60, m %= 60;
  if (h > 23) h %= 24;
  char full[96];
  const char* pattern = "%02lld:%02lld:%02lld:%02lld";
  long long shown_h = h;
  if (form == 1 && h >= 12) {
    shown_h = h - 12;
    if (h <= 21) pattern = " %lld:%02lld:%02lld:%02lld";
  }
  std::snprintf(full, sizeof full, pattern, shown_h, (long long)m, (long long)s, (long long)f);
  const size_t keep = form == 1 || form == 2 ? 5 : form == 3 ? 8 : 11;
  const size_t n = std::min(keep, std::strlen(full));
  std::memcpy(out, full, n);
  out[n] = 0;
  if (form == 1) std::snprintf(out + n, 12 - n, "%s", h < 12 ? " am" : " pm");
}

bool cctv_box_resample(const RgbaImage* source, RgbaImage* target) {
  if (source->width == target->width && source->height == target->height) {
    target->copy_with_gains(source, 1, 1, 1, 1);
    return true;
  }
  std::unique_ptr<RgbaImage> across(new_rgba_image(target->width, source->height));
  if (!across) return false;
  box_resample_x(source, across.get());
  box_resample_y(across.get(), target);
  return true;
}

void CCTV::format_timecode(char out[12], const char* camera_text) const {
  cctv_format_timecode(out, camera_text, time, fps.value, timecode_form.value);
}

void CCTV::draw_bitmap_text(float x, float y, const char* text, float scale_x, float scale_y) {
  const int L = (int)std::strlen(text);
  if (L == 0) return;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  std::unique_ptr<RgbaImage> glyphs(new_rgba_image(10 * L, 13));
  if (!glyphs) {
    short_of_memory_ = true;
    return;
  }
  glyphs->fill(0, 0, 0, 0);
  for (int k = 0; k < L; ++k) {
    const unsigned char ch = (unsigned char)text[k];
    if (ch < 32 || ch > 126) continue;
    for (int r = 0; r < 13; ++r)
      for (int bit = 7; bit >= 0; --bit)
        if (BitmapFont8x13[ch - 32][r] >> bit & 1) glyphs->at(10 * k + 1 + (7 - bit), r).set_grey(32767);
  }
  const float k = 1.0f / out->scale_720;
  const int th = std::max(1, saturate_int(std::trunc(k * scale_y * 13.0f)));
  const int tw = std::max(1, saturate_int(std::trunc((float)(10 * L) * k * scale_x)));
  std::unique_ptr<RgbaImage> target(new_rgba_image(tw, th));
  if (target) target->fill(0, 0, 0, 0);
  // The blur returns 0 unless memory ran out on the way.
  if (!target || !cctv_box_resample(glyphs.get(), target.get()) ||
      kernel_gaussian_blur(target.get(), (float)tv_value(text_scale), 1, nullptr, 2, 1) != 0) {
    short_of_memory_ = true;
    return;
  }
  glyphs.reset();
  const float l = (float)(text_blend.value * 0.01);
  const int64_t row0 = (int64_t)whole_or_far(y) + 1, col0 = whole_or_far(x);
  for (int i = 0; i < th; ++i) {
    const int64_t oy = row0 + i;
    if (oy < 1 || oy > H - 1) continue;
    const RgbaPixel* t = target->row(i);
    RgbaPixel* o = out->row((int)oy);
    for (int j = 0; j < tw; ++j) {
      const int64_t ox = col0 + j;
      if (ox < 0 || ox >= W) continue;
      RgbaPixel& p = o[ox];
      const int v = t[j].r;
      if (l <= 0.01f) {
        p.set_grey((short)v);
      } else if (v == 0) {
        p.r = clamp15((float)p.r * l);
        p.g = clamp15((float)p.g * l);
        p.b = clamp15((float)p.b * l);
      } else {
        p.set_grey((short)clamp15((float)v + (float)p.luma() * l));
      }
    }
  }
}

void CCTV::draw_captions() {
  const bool captions = add_text.value, timecodes = timecode_on.value;
  if (!captions && !timecodes) return;
  const RgbaImage* out = output.image;
  const double W = out->width, H = out->height;
  const float scale = (float)tv_value(text_scale);
  char code[12];
  auto draw_camera = [&](int n, double x, double y, double cx, double cy) {
    if (captions) draw_bitmap_text((float)x, (float)y, captions_[n], scale, scale);
    if (timecodes) {
      format_timecode(code, camera[n].timecode.text);
      draw_bitmap_text((float)cx, (float)cy, code, scale, scale);
    }
  };
  if (!four_way()) {
    for (int n = 0; n < 4; ++n) {
      if (!camera[n].show.value) continue;
      draw_camera(n, std::trunc(text_position.x * W), std::trunc(text_position.y * H),
                  std::trunc(timecode_position.x * W), std::trunc(timecode_position.y * H));
      return;
    }
    return;
  }
  const double tx = std::trunc(text_position.x * W * 0.5), ty = std::trunc(text_position.y * H * 0.5);
  const double cx = std::trunc(timecode_position.x * W * 0.5), cy = std::trunc(timecode_position.y * H * 0.5);
  const double hw = std::trunc(W * 0.5), hh = std::trunc(H * 0.5);
  const double corner_x[4] = {0, hw, hw, 0}, corner_y[4] = {hh, hh, 0, 0};
  for (int n = 0; n < 4; ++n)
    draw_camera(n, tx + corner_x[n], ty + corner_y[n], cx + corner_x[n], cy + corner_y[n]);
}

// ---------------------------------------------------------------- handles

void CCTV::draw() {
  // In 4-way the handles sit where camera 4's texts start, at half their
  // positions. Each handle then holds its position whole again: that is the
  // value a drag writes back on release, and the mouse works over half the
  // picture to match.
  const float half = four_way() ? 0.5f : 1.0f;
  auto place = [&](CrosshairOverlayQ7& handle, const PositionControlQ7& at) {
    handle.x = (float)at.x * half;
    handle.y = (float)at.y * half;
    draw_crosshair(&handle);
    handle.x = (float)at.x;
    handle.y = (float)at.y;
  };
  if (add_text.value) place(text_handle, text_position);
  if (timecode_on.value) place(timecode_handle, timecode_position);
}

void CCTV::mouse(int action, float x, float y) {
  // In 4-way the handles place camera 4's texts: they work over the lower
  // left quadrant, for this event only.
  const int full_w = width, full_h = height;
  if (four_way()) {
    width = full_w / 2;
    height = full_h / 2;
  }
  text_handle.mouse(action, x, y);
  timecode_handle.mouse(action, x, y);
  width = full_w;
  height = full_h;
}
