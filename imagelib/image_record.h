// Plain interleaved image container for 8-, 16-, 32-bit integer and 32-bit
// float samples, and the page-aligned allocator its buffers come from.
// Failures are reported by null, false or -1; nothing is printed.
#pragma once

#include <cstdint>

class RgbaImage;

enum ImageSampleType { SAMPLE_U8 = 0, SAMPLE_U16 = 1, SAMPLE_U32 = 2, SAMPLE_F32 = 3 };

// Largest sample block a record (or an aligned block) may have: the block
// header keeps the size in a 32-bit word. Larger sizes are refused.
constexpr int64_t kImageRecordMaxBytes = 0x7FFFFFFFLL;

struct ImageRecord {
  uint16_t width;
  uint16_t height;
  uint16_t channels;
  uint16_t sample_type;
  int16_t flags;
  int16_t owns_data;
  uint32_t x0, y0, x1, y1;
  uint32_t region_valid;
  double aspect;
  void* data;
};

// Sizes in bytes, computed in 64 bits; -1 for an unsupported sample type.
int64_t image_data_size(int width, int height, int channels, int sample_type);
int64_t image_row_size(int width, int height, int channels, int sample_type);
int64_t pixel_size(int channels, int sample_type);
int64_t image_record_data_size(const ImageRecord* rec);
int64_t image_record_row_size(const ImageRecord* rec);
int64_t image_record_pixel_size(const ImageRecord* rec);

// Null when a size is out of range (1..65535, data size 1..kImageRecordMaxBytes),
// the sample type is unsupported or memory runs out. Without a buffer the
// record is a view: the caller sets and owns `data`.
ImageRecord* create_image_record(int width, int height, int channels, int sample_type, int with_buffer);
int destroy_image_record(ImageRecord* rec);
ImageRecord* create_image_record_like(const ImageRecord* rec);
ImageRecord* duplicate_image_record(const ImageRecord* rec);

bool same_image_geometry(const ImageRecord* a, const ImageRecord* b);
bool copy_image_record_data(const ImageRecord* src, ImageRecord* dst);

// Sub-pixel shift, rows then columns, with a one-pixel margin.
bool shift_image_record(const ImageRecord* src, ImageRecord* dst, float dx, float dy);
// Reverses the rows in place; returns the row size or -1.
int64_t flip_image_record(ImageRecord* rec);
// 3 or 4 channels of 8 or 16 bits into an RgbaImage of the same size.
bool image_record_to_image(const ImageRecord* rec, RgbaImage* image);

// System page size, at least 512.
int page_alignment();
// alignment < 4 means the page size. Null for a negative size or one above
// kImageRecordMaxBytes.
void* alloc_page_aligned(int64_t size, int alignment);
void free_page_aligned(void* p);
