// Writing result TIFF files: one fixed little-endian layout.
//
//   0    "II", 42, directory offset 8
//   8    14 entries: ImageWidth, ImageLength, BitsPerSample, Compression 1,
//        PhotometricInterpretation (1 for one sample, else 2), StripOffsets,
//        Orientation 4 (first row = bottom of the picture), SamplesPerPixel,
//        RowsPerStrip = height, StripByteCounts, X/YResolution 300/1,
//        PlanarConfiguration 1, ResolutionUnit 1; next directory 0
//   182  the BitsPerSample values (one 16-bit value per sample)
//   182 + 2S, 190 + 2S  XResolution, YResolution
//   198 + 2S  the pixels: one strip, the record's rows in buffer order,
//        samples wider than a byte little-endian
// S is the record's channel count (1..4). A service result has four 8-bit
// channels, so its pixels start at byte 206.
#pragma once

#include <cstdint>
#include <cstdio>

#include "imagelib/image_record.h"

// Width and height of the placeholder a job that cannot be rendered gets;
// the client refuses it by its size.
constexpr int kPlaceholderSize = 2;

struct TiffWriter {
  FILE* file = nullptr;  // not owned
  uint32_t strip_offset = 0;
  uint32_t strip_byte_count = 0;
};

// Writes `rec` to `path`, which must end in ".tif" (any case); the file is
// created or truncated. False, writing nothing, for another name or a record
// the layout cannot hold; false, leaving the partial file, when a write
// falls short.
bool write_tiff_image(const char* path, const ImageRecord* rec);
// The same into an open file, from its current start (for callers that
// open the file themselves).
bool write_tiff_stream(FILE* file, const ImageRecord* rec);

// Everything up to the pixels; records the strip offset and byte count.
bool write_tiff_directory(FILE* file, int width, int height, int samples, int sample_type, TiffWriter* state);
// Seeks to the strip offset and writes the record's pixels.
bool write_tiff_pixels(const ImageRecord* rec, TiffWriter* state);
void free_tiff_writer(TiffWriter* state);

// The placeholder's picture: 2 x 2, four 8-bit channels (null without
// memory). Free it with destroy_image_record.
ImageRecord* create_placeholder_record();
// The 2 x 2 four-channel 8-bit placeholder (222 bytes) at `result_path`.
bool write_placeholder_result(const char* result_path);
