/*
 * Builds, resizes, rotates and stamps small sprites, with the two-dimensional work done as
 * one-dimensional passes over byte rows. A stride argument lets the same row routines walk a line,
 * a column or a single channel, so resizing is a row pass then a column pass and rotation is three
 * shifting passes. Intermediate planes are allocated per call and released before returning.
 * Returned sprites and planes belong to the caller, and failure shows as null or a nonzero code.
 */
#include "sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Cells are left uninitialised, so the caller must fill every one. If the second allocation fails
// the record is released first, so the result is either complete or null.
Sprite* new_sprite(int width, int height) {
  Sprite* s = (Sprite*)std::malloc(sizeof(Sprite));
  if (!s) return nullptr;
  s->cells = (uint32_t*)std::malloc((size_t)width * height * sizeof(uint32_t));
  if (!s->cells) {
    std::free(s);
    return nullptr;
  }
  s->width = width;
  s->height = height;
  return s;
}

inline uint8_t to_byte(double v) {
  // Written as a negated test so that NaN also gives 0. The cast below then sees just values
  // inside 0..255.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return (uint8_t)(int)v;
}

// trunc(side x factor + 0.5), at least 1; 0 when it cannot be a size.
int scaled_side(int side, float factor) {
  // For example side 5 with factor 0.5 gives 2.5 + 0.5 = 3. NaN and negative products fail the
  // next test and become 1, while the 1e9 limit keeps the cast to int in range.
  const float v = (float)side * factor + 0.5f;
  if (!(v >= 1.0f)) return 1;
  if (v > 1.0e9f) return 0;
  return (int)v;
}

// A side of 0 from scaled_side is turned away here, which is how an oversized factor ends as a
// null sprite.
Sprite* resized_sprite(const Sprite* sprite, int width, int height) {
  if (!sprite || width < 1 || height < 1) return nullptr;
  Sprite* out = new_sprite(width, height);
  if (!out) return nullptr;
  if (resample_sprite(sprite->cells, sprite->width, sprite->height, out->cells, width, height, 1) != 0) {
    free_sprite(out);
    return nullptr;
  }
  return out;
}

// Brings a sum of two 15-bit by 15-bit products back to 15 bits. The upper test is needed because
// 2^30 >> 15 is 32768, one more than the largest sample.
inline int blend15(long long s) {
  if (s < 0) return 0;
  if (s >= (1LL << 30)) return 32767;
  return (int)(s >> 15);
}

}  // namespace

void free_sprite(Sprite* sprite) {
  if (!sprite) return;
  std::free(sprite->cells);
  std::free(sprite);
}

Sprite* make_gaussian_sprite(float radius) {
  // The negated comparison also replaces NaN. A positive minimum keeps sigma above zero for the
  // division below.
  if (!(radius >= 0.01f)) radius = 0.01f;
  const int R = (int)std::ceil(radius);
  const int n = 2 * R + 1;
  // The edge of the radius lies at three sigma, where the weight is floor(32769 exp(-4.5)) = 364,
  // not zero.
  const float sigma = radius / 3.0f;
  const float k = 1.0f / (2.0f * sigma * sigma);
  Sprite* s = new_sprite(n, n);
  if (!s) return nullptr;
  uint32_t* c = s->cells;
  for (int dy = -R; dy <= R; ++dy)
    for (int dx = -R; dx <= R; ++dx)
      *c++ = (uint32_t)std::floor(32769.0 * std::exp((double)(-(float)(dx * dx + dy * dy) * k)));
  // Rounding the radius up can leave a border with no weight. Radius 1.1 gives a 5 x 5 square
  // whose ring rounds down to zero, so it becomes 3 x 3; radius 1 keeps its 3 x 3 because the ring
  // holds 364 at the sides.
  if (n > 1) {
    bool ring_zero = true;
    for (int i = 0; i < n && ring_zero; ++i)
      ring_zero = s->cells[i] == 0 && s->cells[(size_t)(n - 1) * n + i] == 0 && s->cells[(size_t)i * n] == 0 &&
                  s->cells[(size_t)i * n + n - 1] == 0;
    if (ring_zero) {
      // The inner rows are packed to the front of the same block. Going from the top is required:
      // each row's new place ends before the next row still to be read. The block keeps its
      // allocated size; just the recorded sides shrink.
      const int m = n - 2;
      for (int y = 0; y < m; ++y)
        std::memmove(s->cells + (size_t)y * m, s->cells + (size_t)(y + 1) * n + 1, (size_t)m * sizeof(uint32_t));
      s->width = m;
      s->height = m;
    }
  }
  return s;
}

Sprite* stretch_sprite(const Sprite* sprite, float factor) {
  if (!sprite) return nullptr;
  return resized_sprite(sprite, scaled_side(sprite->width, factor), sprite->height);
}

Sprite* scale_sprite(const Sprite* sprite, float factor) {
  if (!sprite) return nullptr;
  return resized_sprite(sprite, scaled_side(sprite->width, factor), scaled_side(sprite->height, factor));
}

int resample_sprite(const uint32_t* src_cells, int src_width, int src_height, uint32_t* dst_cells, int dst_width,
                    int dst_height, int area) {
  // Equal sizes skip both passes, so the cells come through bit for bit whatever `area` says.
  if (src_width == dst_width && src_height == dst_height) {
    std::memcpy(dst_cells, src_cells, (size_t)src_width * src_height * sizeof(uint32_t));
    return 0;
  }
  // Holds the image after the row pass: new width, old height. Going from 10 x 6 to 5 x 3 needs 5
  // x 6 cells.
  uint32_t* work = (uint32_t*)std::malloc((size_t)src_height * dst_width * sizeof(uint32_t));
  if (!work) return 1;
  const uint8_t* src = (const uint8_t*)src_cells;
  uint8_t* mid = (uint8_t*)work;
  uint8_t* dst = (uint8_t*)dst_cells;
  // Each channel is resampled by itself, starting at byte b and stepping 4 bytes along a row or
  // dst_width * 4 down a column. The column pass reads `mid`, so all rows of that channel must be
  // finished first.
  for (int b = 0; b < 4; ++b) {
    for (int y = 0; y < src_height; ++y)
      resample_byte_row(src + (size_t)y * src_width * 4 + b, mid + (size_t)y * dst_width * 4 + b, src_width,
                        dst_width, 4, 4, area);
    for (int x = 0; x < dst_width; ++x)
      resample_byte_row(mid + (size_t)x * 4 + b, dst + (size_t)x * 4 + b, src_height, dst_height, dst_width * 4,
                        dst_width * 4, area);
  }
  std::free(work);
  return 0;
}

void resample_byte_row(const uint8_t* src, uint8_t* dst, int src_count, int dst_count, int src_stride,
                       int dst_stride, int area) {
  if (dst_count <= 0) return;
  if (src_count <= 0) {
    for (int i = 0; i < dst_count; ++i) dst[(size_t)i * dst_stride] = 0;
    return;
  }
  const double s = (double)dst_count / (double)src_count;
  const double c = 1.0 / s;
  if (!area) {
    for (int i = 0; i < dst_count; ++i) {
      // Takes the source sample at the truncated position. From 3 to 5 samples c is 0.6, which
      // picks 0, 0, 1, 1, 2. The clamp keeps a rounded-up product from reading past the end.
      int j = (int)(i * c);
      if (j > src_count - 1) j = src_count - 1;
      dst[(size_t)i * dst_stride] = src[(size_t)j * src_stride];
    }
    return;
  }
  resample_byte_row_by(src, dst, src_count, dst_count, src_stride, dst_stride, s);
}

void resample_byte_row_by(const uint8_t* src, uint8_t* dst, int src_count, int dst_count, int src_stride,
                          int dst_stride, double s) {
  if (dst_count <= 0) return;
  if (src_count <= 0 || !(s > 0)) {
    for (int i = 0; i < dst_count; ++i) dst[(size_t)i * dst_stride] = 0;
    return;
  }
  const double c = 1.0 / s;
  // The walk reads two neighbours; a one-sample source is constant.
  if (src_count == 1) {
    for (int i = 0; i < dst_count; ++i) dst[(size_t)i * dst_stride] = src[0];
    return;
  }
  // e is the unused part of the current source cell, need the input length the current output
  // still lacks, and sum what it has gathered. With s = 0.5 and sources 10, 20, need starts at 2:
  // the first cell adds 10, the second completes it, and the output is 0.5 * (20 + 10) = 15.
  int p = 0;
  double e = 1.0, need = c, sum = 0.0;
  for (int i = 0; i < dst_count;) {
    const double v = src[(size_t)p * src_stride] * e + src[(size_t)(p + 1) * src_stride] * (1.0 - e);
    if (e < need) {
      sum += v * e;
      need -= e;
      // Stopping at src_count - 2 keeps the read of p + 1 inside the row.
      if (p < src_count - 2) ++p;
      e = 1.0;
    } else {
      // Enough of the cell is left to finish this output. The remainder in e carries over, so one
      // cell can serve several outputs when enlarging.
      dst[(size_t)i * dst_stride] = to_byte(std::trunc(s * (v * need + sum)));
      e -= need;
      sum = 0.0;
      need = c;
      ++i;
    }
  }
}

// The whole destination is cleared first, so the branches below write just the positions the
// source reaches. The two rows must not overlap, since the clearing comes before the source is
// read.
void shift_byte_row(const uint8_t* src, int src_count, int dst_count, float shift, int stride, uint8_t* dst) {
  if (dst_count <= 0) return;
  for (int j = 0; j < dst_count; ++j) dst[(size_t)j * stride] = 0;
  if (src_count <= 0) return;
  // k >= dst_count or k < -dst_count leaves nothing (also keeps the cast in range).
  if (!(shift < (float)dst_count && shift > -(float)dst_count - 1.0f)) return;
  // Truncation is toward zero, so f is the size of the leftover on either side. Shift 1.25 gives k
  // = 1 and f = 0.25: position 1 gets 0.75 of sample 0, position 2 gets 0.25 of sample 0 plus 0.75
  // of sample 1.
  const int k = (int)shift;
  if (k >= dst_count || k < -dst_count) return;
  const float f = std::fabs(shift - (float)k);
  // One past the last position that a whole-step shift by k fills, cut to the destination's
  // length.
  const int m = src_count + k < dst_count ? src_count + k : dst_count;
  auto S = [&](int i) { return (float)src[(size_t)i * stride]; };
  auto put = [&](int pos, float v) { dst[(size_t)pos * stride] = (uint8_t)(int)v; };
  if (f == 0.0f) {
    for (int pos = k > 0 ? k : 0; pos < m; ++pos) dst[(size_t)pos * stride] = src[(size_t)(pos - k) * stride];
  } else if (shift > 0) {
    put(k, S(0) * (1 - f));
    for (int pos = k + 1; pos < m; ++pos) {
      const int i = pos - k - 1;
      put(pos, S(i) * f + S(i + 1) * (1 - f));
    }
    // The last sample's fractional tail spills one position further, if there is room for it.
    if (m < dst_count) put(m, S(src_count - 1) * f);
  } else {
    for (int pos = 0; pos <= m - 2; ++pos) {
      const int i = pos - k;
      put(pos, S(i) * (1 - f) + S(i + 1) * f);
    }
    if (m >= 1) put(m - 1, (1 - f) * S(m - 1 - k));
  }
}

// A turn of 1 moves the last column to the top row, which is counter-clockwise with row 0 at the
// top; -1 goes the other way. The out sizes are written just on success.
uint8_t* rotate_bytes_quarter(const uint8_t* src, int rows, int row_length, int* out_rows, int* out_row_length,
                              int turns) {
  if (!src || rows < 1 || row_length < 1) return nullptr;
  if (turns != 1 && turns != -1 && turns != 2 && turns != -2) return nullptr;
  const size_t n = (size_t)rows * row_length;
  uint8_t* out = (uint8_t*)std::malloc(n);
  if (!out) return nullptr;
  if (turns == 1 || turns == -1) {
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < row_length; ++j) {
        const uint8_t v = src[(size_t)i * row_length + j];
        if (turns == 1)
          out[(size_t)(row_length - 1 - j) * rows + i] = v;
        else
          out[(size_t)j * rows + (rows - 1 - i)] = v;
      }
    *out_rows = row_length;
    *out_row_length = rows;
  } else {
    // A half turn is the byte order reversed, so 2 and -2 give the same plane.
    for (size_t t = 0; t < n; ++t) out[n - 1 - t] = src[t];
    *out_rows = rows;
    *out_row_length = row_length;
  }
  return out;
}

uint8_t* rotate_sprite(const uint8_t* bytes, int height, int width, float angle_degrees, int* out_height,
                       int* out_width) {
  if (!bytes || height < 1 || width < 1) return nullptr;
  float angle = angle_degrees;
  if (!(angle >= -180.0f)) angle = -180.0f;
  if (angle > 180.0f) angle = 180.0f;
  // Rounds to the nearest quarter turn, leaving at most 45 degrees for the shears. 100 gives q = 1
  // and 10 left over; -100 gives q = -1 and -10.
  const int q = angle > 0 ? (int)((angle + 45.0f) / 90.0f) : (int)((angle - 45.0f) / 90.0f);
  const uint8_t* plane = bytes;
  uint8_t* turned = nullptr;
  int h = height, w = width;
  if (q != 0) {
    turned = rotate_bytes_quarter(bytes, height, width, &h, &w, q);
    if (!turned) return nullptr;
    plane = turned;
    angle -= 90.0f * (float)q;
  }
  const double a = std::fabs(angle) * 0.017453292522222223;
  const float t = (float)std::tan(a / 2), s = (float)std::sin(a), c = (float)std::cos(a);
  const float fh = (float)h, fw = (float)w;
  // The extra 1 leaves room for the fractional spill, so even a leftover angle of 0 grows the
  // plane: 4 x 4 turned by 90 degrees comes back as 5 x 5.
  const int H = (int)(fw * s + c * fh + 1.0f);
  const int W = (int)(fh * s + c * fw + 1.0f);
  const int N = (int)(fh * t + fw + 1.0f);
  // This buffer holds the first shear's N x h plane and later the final W x H one, so it takes the
  // larger of each side.
  const size_t result_size = (size_t)(W > N ? W : N) * (size_t)(H > h ? H : h);
  uint8_t* result = (uint8_t*)std::malloc(result_size);
  uint8_t* work = result ? (uint8_t*)std::malloc((size_t)N * H) : nullptr;
  if (!work) {
    std::free(result);
    std::free(turned);
    return nullptr;
  }
  const bool positive = angle > 0;
  // The shears shift rows by tan(a / 2), columns by sin(a), then rows again. For a negative angle
  // the index counts from the opposite end, which mirrors the slant while this pass's shifts stay
  // non-negative.
  for (int i = 0; i < h; ++i) {
    const float shift = positive ? (float)i * t : (float)(h - 1 - i) * t;
    shift_byte_row(plane + (size_t)i * w, w, N, shift, 1, result + (size_t)i * N);
  }
  const float v = (fw - 1.0f) * s;
  for (int i = 0; i < N; ++i) {
    const float shift = positive ? v - (float)i * s : v - (float)(N - 1 - i) * s;
    shift_byte_row(result + i, h, H, shift, N, work + i);
  }
  // Overwriting `result` is possible here because the column pass has already moved its contents
  // into `work`.
  for (int i = 0; i < H; ++i) {
    const float shift = positive ? ((float)i - v) * t : ((float)(H - 1 - i) - v) * t;
    shift_byte_row(work + (size_t)i * N, N, W, shift, 1, result + (size_t)i * W);
  }
  std::free(work);
  std::free(turned);
  *out_height = H;
  *out_width = W;
  return result;
}

// Computed in double so that the products of large sides do not overflow an integer.
double rotate_sprite_memory(int height, int width) {
  if (height < 1 || width < 1) return 0;
  // After the quarter turn the plane is h x w or w x h and the angle left
  // is at most 45 degrees. The planes' sides, bounded over small steps of
  // that angle (sine and tangent at a step's end, cosine at its start, one
  // more for the float rounding).
  constexpr int kSteps = 720;
  const double quarter = 0.78539816339744831;
  double most = 0;
  // Covers both orientations, because a quarter turn swaps the sides before the shears are sized.
  for (int turned = 0; turned < 2; ++turned) {
    const double h = turned ? width : height, w = turned ? height : width;
    for (int i = 0; i < kSteps; ++i) {
      const double a0 = quarter * i / kSteps, a1 = quarter * (i + 1) / kSteps;
      const double s = std::sin(a1), c = std::cos(a0), t = std::tan(a1 / 2);
      const double H = std::floor(w * s + c * h + 2), W = std::floor(h * s + c * w + 2),
                   N = std::floor(h * t + w + 2);
      const double result = std::max(W, N) * std::max(H, h), work = N * H;
      most = std::max(most, result + work);
    }
  }
  return (double)height * width + most;
}

void stamp_blob(RgbaImage* image, int image_width, int x, int y, int r, int g, int b, int intensity,
                const Sprite* sprite, int first_row, int last_row) {
  if (!image || !sprite || !sprite->cells) return;
  // The column limit is the smaller of the caller's width and the image's own. Rows are limited
  // the same way, so calls with separate row bands write separate pixels.
  const int iw = image_width < image->width ? image_width : image->width;
  const int fr = first_row > 0 ? first_row : 0;
  const int lr = last_row < image->height - 1 ? last_row : image->height - 1;
  const int left = x - sprite->width / 2, top = y - sprite->height / 2;
  if (left + sprite->width - 1 < 0 || left > iw - 1 || top + sprite->height - 1 < fr || top > lr) return;
  const long long colour[3] = {r, g, b};
  for (int sy = 0; sy < sprite->height; ++sy) {
    const int py = top + sy;
    if (py < fr || py > lr) continue;
    RgbaPixel* row = image->row(py);
    const uint32_t* cells = sprite->cells + (size_t)sy * sprite->width;
    for (int sx = 0; sx < sprite->width; ++sx) {
      const int px = left + sx;
      if (px < 0 || px >= iw) continue;
      // Weights from 255 up count alike, so a gaussian's centre of 32769 and its 364 at the radius
      // both blend equally. At intensity 32767 that gives t = 32767 * 255 >> 8 = 32639.
      const long long cell = cells[sx] < 255u ? (long long)cells[sx] : 255;
      const long long t = ((long long)intensity * cell) >> 8;
      RgbaPixel& p = row[px];
      p.r = (uint16_t)blend15((long long)p.r * (32767 - t) + colour[0] * t);
      p.g = (uint16_t)blend15((long long)p.g * (32767 - t) + colour[1] * t);
      p.b = (uint16_t)blend15((long long)p.b * (32767 - t) + colour[2] * t);
      // Alpha is blended toward full opacity with the same t as the colours.
      p.a = (uint16_t)blend15((long long)p.a * (32767 - t) + 32767LL * t);
    }
  }
}
