/*
 * Manages image records: a small header with geometry and sample type plus a buffer of tightly
 * packed, interleaved samples. The size functions are the base for the rest; creation uses them to
 * reject bad geometry before alloc_page_aligned provides the buffer, and row_of uses them to find
 * rows. Copying, shifting, flipping and conversion work on records whose type has passed that
 * check. A record frees its buffer only when owns_data is set, and such a buffer must come from
 * alloc_page_aligned.
 */
#include "image_record.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/rgba_image.h"

namespace {

// An unknown type gives -1, which the size functions pass on and create_image_record refuses.
int bytes_per_sample(int sample_type) {
  switch (sample_type) {
    case SAMPLE_U8: return 1;
    case SAMPLE_U16: return 2;
    case SAMPLE_U32:
    case SAMPLE_F32: return 4;
    default: return -1;
  }
}

// index counts samples, not pixels. An unlisted type is read as float, so the type must have been
// checked before. A double holds every 32-bit integer exactly.
double read_sample(const void* row, int index, int sample_type) {
  switch (sample_type) {
    case SAMPLE_U8: return static_cast<const uint8_t*>(row)[index];
    case SAMPLE_U16: return static_cast<const uint16_t*>(row)[index];
    case SAMPLE_U32: return static_cast<const uint32_t*>(row)[index];
    default: return static_cast<const float*>(row)[index];
  }
}

// Integer types round to nearest and are limited to their range: 254.6 and 300 both store 255 in 8
// bits, and -3 stores 0. Floats are stored without rounding or limits.
void write_sample(void* row, int index, int sample_type, double v) {
  switch (sample_type) {
    case SAMPLE_U8: {
      double r = std::floor(v + 0.5);
      static_cast<uint8_t*>(row)[index] = (uint8_t)(r < 0 ? 0 : r > 255 ? 255 : r);
      break;
    }
    case SAMPLE_U16: {
      double r = std::floor(v + 0.5);
      static_cast<uint16_t*>(row)[index] = (uint16_t)(r < 0 ? 0 : r > 65535 ? 65535 : r);
      break;
    }
    case SAMPLE_U32: {
      // Needs no floor: negative values are set to 0 and the cast drops the fraction of the
      // others.
      double r = v + 0.5;
      static_cast<uint32_t*>(row)[index] = (uint32_t)(r < 0 ? 0 : r > 4294967295.0 ? 4294967295.0 : r);
      break;
    }
    default: static_cast<float*>(row)[index] = (float)v; break;
  }
}

// The product is taken in size_t, as offsets in a large image can exceed an int. The record must
// have data.
unsigned char* row_of(const ImageRecord* rec, int y) {
  return static_cast<unsigned char*>(rec->data) + (size_t)y * (size_t)image_record_row_size(rec);
}

// Weight on the right neighbour for an offset fraction f (see the shift).
double right_weight(double f) { return f > 0 ? 1.0 - f : f < 0 ? -f : 1.0; }

// One pass of the shift along x (along_x) or y. dst and src share channels
// and sample type; along x their heights are equal, along y their widths.
void shift_pass(const ImageRecord* src, ImageRecord* dst, float offset, bool along_x) {
  const int ch = src->channels;
  const int type = src->sample_type;
  // The cast needs an offset that fits an int, which shift_image_record checks beforehand.
  const int k = (int)offset;  // toward zero
  const double f = (double)offset - (double)k;
  const double wr = right_weight(f);
  const double wl = 1.0 - wr;
  const int src_len = along_x ? src->width : src->height;
  const int dst_len = along_x ? dst->width : dst->height;
  // Along y the roles swap: line is then a column and x a row, which is why the sample index below
  // uses line.
  const int lines = along_x ? dst->height : dst->width;
  for (int line = 0; line < lines; ++line) {
    for (int x = 0; x < dst_len; ++x) {
      const double pos = (double)x - 1.0 - (double)offset;
      const int i = (int)std::floor(pos);
      const int j = i + 1;
      // A neighbour outside the source adds nothing, so the border blends toward 0 instead of
      // repeating the edge.
      const bool in_i = i >= 0 && i < src_len;
      const bool in_j = j >= 0 && j < src_len;
      for (int c = 0; c < ch; ++c) {
        double v = 0;
        if (along_x) {
          const unsigned char* sr = row_of(src, line);
          if (in_i) v += wl * read_sample(sr, i * ch + c, type);
          if (in_j) v += wr * read_sample(sr, j * ch + c, type);
          write_sample(row_of(dst, line), x * ch + c, type, v);
        } else {
          if (in_i) v += wl * read_sample(row_of(src, i), line * ch + c, type);
          if (in_j) v += wr * read_sample(row_of(src, j), line * ch + c, type);
          write_sample(row_of(dst, x), line * ch + c, type, v);
        }
      }
    }
  }
}

}  // namespace

// Multiplied in 64 bits: even 65535 x 65535 x 65535 x 4 fits, so the limits in create_image_record
// can be tested after the product.
int64_t image_data_size(int width, int height, int channels, int sample_type) {
  const int b = bytes_per_sample(sample_type);
  if (b < 0) return -1;
  return (int64_t)width * (int64_t)height * (int64_t)channels * (int64_t)b;
}

// Rows have no padding, so the height has no influence and the next row starts right after this
// one.
int64_t image_row_size(int width, int, int channels, int sample_type) {
  const int b = bytes_per_sample(sample_type);
  if (b < 0) return -1;
  return (int64_t)width * (int64_t)channels * (int64_t)b;
}

int64_t pixel_size(int channels, int sample_type) {
  const int b = bytes_per_sample(sample_type);
  if (b < 0) return -1;
  return (int64_t)channels * (int64_t)b;
}

int64_t image_record_data_size(const ImageRecord* r) {
  return image_data_size(r->width, r->height, r->channels, r->sample_type);
}
int64_t image_record_row_size(const ImageRecord* r) {
  return image_row_size(r->width, r->height, r->channels, r->sample_type);
}
int64_t image_record_pixel_size(const ImageRecord* r) { return pixel_size(r->channels, r->sample_type); }

ImageRecord* create_image_record(int width, int height, int channels, int sample_type, int with_buffer) {
  // These limits match the 16-bit fields that the values are stored in below.
  if (width < 1 || width > 65535 || height < 1 || height > 65535) return nullptr;
  if (channels < 0 || channels > 65535) return nullptr;
  const int64_t size = image_data_size(width, height, channels, sample_type);
  // Catches zero channels, which passed the test above, and the -1 of an unknown sample type.
  if (size <= 0 || size > kImageRecordMaxBytes) return nullptr;
  void* buffer = nullptr;
  // Without a buffer the record has null data and does not own what is attached to it later. A new
  // buffer is not cleared.
  if (with_buffer) {
    buffer = alloc_page_aligned(size, -1);
    if (!buffer) return nullptr;
  }
  ImageRecord* rec = static_cast<ImageRecord*>(std::malloc(sizeof(ImageRecord)));
  if (!rec) {
    // The buffer was allocated first and belongs to no record yet, so it has to be freed here.
    free_page_aligned(buffer);
    return nullptr;
  }
  rec->data = buffer;
  rec->flags = 0;
  rec->x0 = rec->y0 = rec->x1 = rec->y1 = 0;
  rec->region_valid = 0;
  rec->width = (uint16_t)width;
  rec->height = (uint16_t)height;
  rec->channels = (uint16_t)channels;
  rec->sample_type = (uint16_t)sample_type;
  rec->owns_data = (int16_t)(with_buffer ? 1 : 0);
  rec->aspect = (double)width / (double)height;
  return rec;
}

int destroy_image_record(ImageRecord* rec) {
  if (!rec) return -1;
  // A buffer that is not owned stays with whoever supplied it.
  if (rec->data && rec->owns_data) free_page_aligned(rec->data);
  std::free(rec);
  return 0;
}

// Copies the geometry only and always allocates a buffer, even when rec has none; flags and region
// start at zero.
ImageRecord* create_image_record_like(const ImageRecord* rec) {
  if (!rec) return nullptr;
  return create_image_record(rec->width, rec->height, rec->channels, rec->sample_type, 1);
}

static void copy_region(const ImageRecord* src, ImageRecord* dst) {
  // When the source has no valid region, the old coordinates stay in dst but are marked invalid.
  dst->region_valid = src->region_valid;
  if (src->region_valid) {
    dst->x0 = src->x0;
    dst->y0 = src->y0;
    dst->x1 = src->x1;
    dst->y1 = src->y1;
  }
}

// A null rec is handled by create_image_record_like, which returns null for it.
ImageRecord* duplicate_image_record(const ImageRecord* rec) {
  ImageRecord* d = create_image_record_like(rec);
  if (!d) return nullptr;
  if (rec->data) std::memcpy(d->data, rec->data, (size_t)image_record_data_size(rec));
  copy_region(rec, d);
  return d;
}

bool same_image_geometry(const ImageRecord* a, const ImageRecord* b) {
  return a && b && a->channels == b->channels && a->height == b->height && a->sample_type == b->sample_type &&
         a->width == b->width;
}

bool copy_image_record_data(const ImageRecord* src, ImageRecord* dst) {
  if (!src || !dst || !same_image_geometry(src, dst)) return false;
  if (!src->data || !dst->data) return false;
  // memmove allows the two records to share a buffer.
  std::memmove(dst->data, src->data, (size_t)image_record_data_size(src));
  copy_region(src, dst);
  return true;
}

bool shift_image_record(const ImageRecord* src, ImageRecord* dst, float dx, float dy) {
  if (!src || !dst || !src->data || !dst->data) return false;
  if (same_image_geometry(src, dst) && dx == 0.0f && dy == 0.0f) return copy_image_record_data(src, dst);
  if (src->channels != dst->channels || src->sample_type != dst->sample_type) return false;
  // Whole-pixel parts are taken as int: a shift that is not finite or does
  // not fit one is refused.
  if (!(std::fabs(dx) < 2147483520.0f) || !(std::fabs(dy) < 2147483520.0f)) return false;
  // Takes the width of dst and the height of src, so the first step settles the columns and the
  // second the rows. src is read completely before dst is written, so both may be the same record;
  // if this allocation fails, dst is unchanged.
  ImageRecord* tmp = create_image_record(dst->width, src->height, src->channels, src->sample_type, 1);
  if (!tmp) return false;
  const float fx = dx - (float)(int)dx;
  const float fy = dy - (float)(int)dy;
  if (same_image_geometry(src, tmp) && fx == 0.0f)
    std::memcpy(tmp->data, src->data, (size_t)image_record_data_size(src));
  else
    shift_pass(src, tmp, dx, true);
  if (same_image_geometry(tmp, dst) && fy == 0.0f)
    std::memcpy(dst->data, tmp->data, (size_t)image_record_data_size(tmp));
  else
    shift_pass(tmp, dst, dy, false);
  destroy_image_record(tmp);
  return true;
}

// Reverses the order of the rows in place and returns the row size in bytes, or -1 for a null
// record or unknown type. A record without data still reports its row size.
int64_t flip_image_record(ImageRecord* rec) {
  if (!rec) return -1;
  const int64_t row = image_record_row_size(rec);
  if (row < 0) return -1;
  if (!rec->data) return row;
  const int h = rec->height;
  const int b = bytes_per_sample(rec->sample_type);
  const size_t n = (size_t)row / (size_t)b;
  // Stops at half the height, or the rows would be swapped back. With 5 rows, 0 and 4 then 1 and 3
  // change places and row 2 stays.
  for (int i = 0; i < h / 2; ++i) {
    unsigned char* a = row_of(rec, i);
    unsigned char* z = row_of(rec, h - 1 - i);
    if (b == 1) {
      for (size_t k = 0; k < n; ++k) std::swap(a[k], z[k]);
    } else if (b == 2) {
      uint16_t* p = reinterpret_cast<uint16_t*>(a);
      uint16_t* q = reinterpret_cast<uint16_t*>(z);
      for (size_t k = 0; k < n; ++k) std::swap(p[k], q[k]);
    } else {
      // Floats are swapped as 32-bit patterns too, so no value is altered on the way.
      uint32_t* p = reinterpret_cast<uint32_t*>(a);
      uint32_t* q = reinterpret_cast<uint32_t*>(z);
      for (size_t k = 0; k < n; ++k) std::swap(p[k], q[k]);
    }
  }
  return row;
}

// Converts to samples of 0..32767 and needs equal sizes. Every refusal comes before the first
// write, so the image is unchanged on false.
bool image_record_to_image(const ImageRecord* rec, RgbaImage* image) {
  if (!rec || !image || !rec->data || !image->pixels) return false;
  if (rec->channels != 3 && rec->channels != 4) return false;
  if (rec->width != image->width || rec->height != image->height) return false;
  if (rec->sample_type != SAMPLE_U8 && rec->sample_type != SAMPLE_U16) return false;
  const int w = rec->width, h = rec->height;
  if (rec->channels == 4 && rec->sample_type == SAMPLE_U16) {
    const size_t n = (size_t)w * (size_t)h * 4;
    std::memcpy(image->pixels, rec->data, n * 2);
    // Halving maps 65535 to 32767.
    for (size_t k = 0; k < n; ++k) image->pixels[k] = (unsigned short)(image->pixels[k] >> 1);
    return true;
  }
  for (int y = 0; y < h; ++y) {
    unsigned short* out = image->pixels + (size_t)y * (size_t)w * 4;
    const unsigned char* in = row_of(rec, y);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < rec->channels; ++c) {
        unsigned short v;
        if (rec->sample_type == SAMPLE_U8) {
          const unsigned g = in[x * rec->channels + c];
          // Widens 8 bits to 15 by repeating the upper bits below: 255 gives 32640 + 127 = 32767
          // and 128 gives 16384 + 64 = 16448, so both ends of the range are reached exactly.
          v = (unsigned short)((g << 7) | (g >> 1));
        } else {
          v = (unsigned short)(reinterpret_cast<const uint16_t*>(in)[x * rec->channels + c] >> 1);
        }
        out[x * 4 + c] = v;
      }
      // Three-channel records have no alpha, so the pixel is made fully opaque.
      if (rec->channels == 3) out[x * 4 + 3] = 32767;
    }
  }
  return true;
}

int page_alignment() {
  // Threads that arrive together may each query the size, but they store the same number, so
  // relaxed ordering is enough.
  static std::atomic<int> cached{-1};
  int v = cached.load(std::memory_order_relaxed);
  if (v < 0) {
    long p = sysconf(_SC_PAGESIZE);
    v = p > 0 && p < (1 << 30) ? (int)p : 4096;
    cached.store(v, std::memory_order_relaxed);
  }
  // The result is never below 512, whatever the system reports.
  return v < 512 ? 512 : v;
}

void* alloc_page_aligned(int64_t size, int alignment) {
  if (size < 0 || size > kImageRecordMaxBytes) return nullptr;
  if (alignment < 4) alignment = page_alignment();
  // The extra bytes cover the largest possible move to an aligned address plus the two words in
  // front of it.
  unsigned char* block = static_cast<unsigned char*>(std::malloc((size_t)size + (size_t)alignment + 8));
  if (!block) return nullptr;
  const uintptr_t b = reinterpret_cast<uintptr_t>(block) + 8;
  // Always moves forward by 1 to alignment bytes, and the remainder works for alignments that are
  // not powers of two. With a block at 65552 and alignment 4096, b is 65560, the remainder 24 and
  // p 69632.
  unsigned char* p = reinterpret_cast<unsigned char*>(b + (uintptr_t)alignment - (b % (uintptr_t)alignment));
  // The second word is the way back to the start of the block, 4080 in that example.
  // free_page_aligned depends on it, so the 8 bytes before p must not be overwritten.
  const uint32_t words[2] = {(uint32_t)size, (uint32_t)(p - block)};
  std::memcpy(p - 8, words, 8);
  return p;
}

// Accepts only null or pointers from alloc_page_aligned, because it reads the offset stored just
// before p.
void free_page_aligned(void* p) {
  if (!p) return;
  unsigned char* q = static_cast<unsigned char*>(p);
  uint32_t offset;
  std::memcpy(&offset, q - 4, 4);
  std::free(q - offset);
}
