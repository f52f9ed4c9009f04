// Reading result TIFF files: uncompressed baseline TIFF, one image.
//
// Accepted: byte order II or MM; one image directory (a second one is
// refused); Compression 1; PhotometricInterpretation 1 or 2; planar
// configuration 1 (interleaved); 1 to 4 samples of 8, 16 or 32 bits, all of
// one width; width and height 1..65535; any number of strips, whose byte
// counts must add up to exactly width x height x samples x bytes and which
// must lie within the file. Everything is checked against the file's size
// before the picture is allocated, so a short or hostile file is refused
// without asking for memory it does not describe.
//
// The record comes back bottom row first: a file marked Orientation 1 (top
// row first, also the default) is turned over, one marked 4 (the service's
// results) is kept as stored, other orientations are kept as stored.
// Samples come back in machine byte order; 8 bits give SAMPLE_U8, 16 bits
// SAMPLE_U16 and 32 bits SAMPLE_F32 (which image_record_to_image refuses).
// Every failure is null (or false) without a message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagelib/image_record.h"

// Tags the reader uses.
enum TiffTag : uint16_t {
  TIFF_IMAGE_WIDTH = 256,
  TIFF_IMAGE_LENGTH = 257,
  TIFF_BITS_PER_SAMPLE = 258,
  TIFF_COMPRESSION = 259,
  TIFF_PHOTOMETRIC = 262,
  TIFF_STRIP_OFFSETS = 273,
  TIFF_ORIENTATION = 274,
  TIFF_SAMPLES_PER_PIXEL = 277,
  TIFF_ROWS_PER_STRIP = 278,
  TIFF_STRIP_BYTE_COUNTS = 279,
  TIFF_X_RESOLUTION = 282,
  TIFF_Y_RESOLUTION = 283,
  TIFF_PLANAR_CONFIGURATION = 284,
  TIFF_RESOLUTION_UNIT = 296,
};

// Field types.
enum TiffType : uint16_t {
  TIFF_BYTE = 1,
  TIFF_ASCII = 2,
  TIFF_SHORT = 3,
  TIFF_LONG = 4,
  TIFF_RATIONAL = 5,
  TIFF_SBYTE = 6,
  TIFF_UNDEFINED = 7,
  TIFF_SSHORT = 8,
  TIFF_SLONG = 9,
  TIFF_SRATIONAL = 10,
};

// One directory entry in machine form. `value` is the first value when all
// values stand in the entry (count x type size <= 4), else the offset of
// the values; `raw` keeps the entry's four value bytes as stored.
struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
  unsigned char raw[4];
};

// State of one file being read (released by free_tiff_reader).
struct TiffReader {
  int fd = -1;                  // not owned
  int64_t file_size = 0;
  bool big_endian = false;      // MM
  uint16_t magic = 0;           // 42
  uint32_t directory_offset = 0;
  uint16_t entry_count = 0;
  TiffEntry* entries = nullptr;
  uint32_t width = 0, height = 0, samples = 0, bits = 0;
  uint32_t strip_offset = 0, strip_byte_count = 0;  // with one strip
  uint32_t rows_per_strip = 0;  // 0 when absent (a stored 0 is refused)
  uint32_t strip_count = 0;
  uint32_t* strip_offsets = nullptr;      // with more than one strip
  uint32_t* strip_byte_counts = nullptr;
  uint32_t orientation = 1;
};

// The picture in `path`, or null. The caller frees it with
// destroy_image_record.
ImageRecord* read_tiff_image(const char* path);

// True when the text after the last '.' is "tif" in any case.
bool has_tif_extension(const char* path);

// Reads and checks the header and the directory of the open file `fd` (a
// regular file) into `state`, and gives back the picture's geometry and
// sample type. False when the file is refused.
bool read_tiff_directory(int fd, int* width, int* height, int* samples, int* sample_type, TiffReader* state);
// Reads the strips, in order, into the record made for that geometry.
bool read_tiff_strips(ImageRecord* rec, TiffReader* state);
void free_tiff_reader(TiffReader* state);

// The first value of the first entry with `tag` (BYTE, SHORT or LONG, all
// values in the entry). *out is set to all ones first; false when there is
// no such entry or it has no usable value.
bool tiff_lookup_value(const TiffReader* state, uint16_t tag, uint32_t* out);
// Every value of the first entry with `tag` (BYTE, SHORT or LONG) into
// out[0..*count-1]. False when there is no such entry, another type, more
// values than `capacity`, or values outside the file.
bool tiff_read_values(const TiffReader* state, uint16_t tag, uint32_t* out, uint32_t capacity, uint32_t* count);

// Bring the header fields and an entry read as raw bytes into machine form.
void tiff_swap_header(bool big_endian, uint16_t* magic, uint32_t* directory_offset);
void tiff_swap_entry(bool big_endian, TiffEntry* entry);
void tiff_fix_entry(bool big_endian, TiffEntry* entry);

namespace tiff {
// Byte reversal of one value or an array in place.
uint16_t swap16(uint16_t v);
uint32_t swap32(uint32_t v);
void swap16_array(uint16_t* values, size_t count);
void swap32_array(uint32_t* values, size_t count);
}  // namespace tiff
