/*
 * Builds an uncompressed TIFF by hand: the header, directory and out-of-line values are put
 * together in a stack buffer and written at once, then the pixels follow as one strip.
 * write_tiff_image checks the name and the record, opens the file and goes through
 * write_tiff_stream, which calls write_tiff_directory and then write_tiff_pixels. Those two share
 * a TiffWriter, so the directory must come first: it stores the file, strip offset and byte count
 * that the pixel step needs.
 */
#include "postscript/service/tiff_writer.h"

#include <cstring>
#include <memory>

#include "postscript/client/tiff_reader.h"

namespace {

constexpr int kEntries = 14;
constexpr uint32_t kDirectoryOffset = 8;
// The 10 is the 8-byte header plus the 2-byte entry count, and the 4 is the next-directory offset.
// Every later offset builds on this one, so it moves with kEntries.
constexpr uint32_t kBitsOffset = 10 + 12 * kEntries + 4;  // 182
constexpr uint32_t kDpi = 300;

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// Low byte first on every host. Bits above 16 are dropped, which lets put32 pass its whole value
// for the lower half.
void put16(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// One 12-byte entry; a SHORT value stands in the first two value bytes.
unsigned char* put_entry(unsigned char* p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  put16(p, tag);
  put16(p + 2, type);
  put32(p + 4, count);
  // A single SHORT fills only two of the four value bytes, so the other two are cleared first.
  put32(p + 8, 0);
  if (type == TIFF_SHORT && count == 1)
    put16(p + 8, value);
  else
    put32(p + 8, value);
  return p + 12;
}

// Returns 0 for an unknown type, which layout_holds takes as a refusal.
int sample_bytes(int sample_type) {
  switch (sample_type) {
    case SAMPLE_U8: return 1;
    case SAMPLE_U16: return 2;
    case SAMPLE_U32:
    case SAMPLE_F32: return 4;
    default: return 0;
  }
}

// Width and height stop at 65535 because their entries are SHORT, and four samples are the most
// the head buffer has room for.
bool layout_holds(int width, int height, int samples, int sample_type) {
  return width >= 1 && width <= 65535 && height >= 1 && height <= 65535 && samples >= 1 && samples <= 4 &&
         sample_bytes(sample_type) > 0 &&
         image_data_size(width, height, samples, sample_type) <= kImageRecordMaxBytes;
}

}  // namespace

bool write_tiff_directory(FILE* file, int width, int height, int samples, int sample_type, TiffWriter* state) {
  if (!file || !state || !layout_holds(width, height, samples, sample_type)) return false;
  const uint32_t s = (uint32_t)samples;
  const uint32_t bits = 8u * (uint32_t)sample_bytes(sample_type);
  const uint32_t x_res = kBitsOffset + 2 * s;
  const uint32_t y_res = x_res + 8;
  const uint32_t pixels = y_res + 8;
  const uint32_t bytes = (uint32_t)image_data_size(width, height, samples, sample_type);

  // Sized for four samples, 182 + 8 + 16 = 206 bytes. Fewer samples fill less of it, and only the
  // filled part is written.
  unsigned char head[kBitsOffset + 2 * 4 + 16];
  unsigned char* p = head;
  p[0] = p[1] = 'I';
  put16(p + 2, 42);
  put32(p + 4, kDirectoryOffset);
  put16(p + 8, kEntries);
  p += 10;
  // TIFF wants entries in ascending tag order, so a new one goes in at its place and kEntries
  // grows with it.
  p = put_entry(p, TIFF_IMAGE_WIDTH, TIFF_SHORT, 1, (uint32_t)width);
  p = put_entry(p, TIFF_IMAGE_LENGTH, TIFF_SHORT, 1, (uint32_t)height);
  p = put_entry(p, TIFF_BITS_PER_SAMPLE, TIFF_SHORT, s, s == 1 ? bits : kBitsOffset);
  p = put_entry(p, TIFF_COMPRESSION, TIFF_SHORT, 1, 1);
  p = put_entry(p, TIFF_PHOTOMETRIC, TIFF_SHORT, 1, s == 1 ? 1 : 2);
  p = put_entry(p, TIFF_STRIP_OFFSETS, TIFF_LONG, 1, pixels);
  p = put_entry(p, TIFF_ORIENTATION, TIFF_SHORT, 1, 4);
  p = put_entry(p, TIFF_SAMPLES_PER_PIXEL, TIFF_SHORT, 1, s);
  p = put_entry(p, TIFF_ROWS_PER_STRIP, TIFF_SHORT, 1, (uint32_t)height);
  p = put_entry(p, TIFF_STRIP_BYTE_COUNTS, TIFF_LONG, 1, bytes);
  p = put_entry(p, TIFF_X_RESOLUTION, TIFF_RATIONAL, 1, x_res);
  p = put_entry(p, TIFF_Y_RESOLUTION, TIFF_RATIONAL, 1, y_res);
  p = put_entry(p, TIFF_PLANAR_CONFIGURATION, TIFF_SHORT, 1, 1);
  p = put_entry(p, TIFF_RESOLUTION_UNIT, TIFF_SHORT, 1, 1);
  put32(p, 0);  // no further directory
  p += 4;
  for (uint32_t i = 0; i < s; ++i, p += 2) put16(p, bits);
  put32(p, kDpi);
  put32(p + 4, 1);
  put32(p + 8, kDpi);
  put32(p + 12, 1);
  p += 16;
  // This equals the strip offset, so the pixels follow without a gap: one sample gives 182 + 2 +
  // 16 = 200.
  const size_t n = (size_t)(p - head);
  if (fseek(file, 0, SEEK_SET) != 0 || fwrite(head, 1, n, file) != n) return false;
  // Set only after the whole head is written, so a failure leaves a fresh state without a file and
  // write_tiff_pixels refuses it.
  state->file = file;
  state->strip_offset = pixels;
  state->strip_byte_count = bytes;
  return true;
}

bool write_tiff_pixels(const ImageRecord* rec, TiffWriter* state) {
  if (!rec || !rec->data || !state || !state->file) return false;
  // The directory already states the byte count, so a record of another size would contradict it.
  if ((int64_t)state->strip_byte_count != image_record_data_size(rec)) return false;
  if (fseek(state->file, (long)state->strip_offset, SEEK_SET) != 0) return false;
  const size_t n = state->strip_byte_count;
  const int b = sample_bytes(rec->sample_type);
  if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || b == 1) return fwrite(rec->data, 1, n, state->file) == n;
  // Samples wider than a byte are stored little-endian.
  const unsigned char* src = static_cast<const unsigned char*>(rec->data);
  unsigned char chunk[4096];
  for (size_t at = 0; at < n;) {
    // 4096 is a multiple of 2 and 4, so a full chunk never splits a sample.
    const size_t len = n - at < sizeof chunk ? n - at : sizeof chunk;
    for (size_t i = 0; i < len; i += (size_t)b) {
      // Reverses the bytes within each sample: with b = 4, bytes 0 to 3 come from 3 to 0.
      for (int k = 0; k < b; ++k) chunk[i + (size_t)k] = src[at + i + (size_t)(b - 1 - k)];
    }
    if (fwrite(chunk, 1, len, state->file) != len) return false;
    at += len;
  }
  return true;
}

// Only resets the fields. The file is not owned here and stays open.
void free_tiff_writer(TiffWriter* state) {
  if (state) *state = TiffWriter();
}

bool write_tiff_stream(FILE* file, const ImageRecord* rec) {
  if (!rec || !rec->data) return false;
  TiffWriter state;
  const bool ok = write_tiff_directory(file, rec->width, rec->height, rec->channels, rec->sample_type, &state) &&
                  write_tiff_pixels(rec, &state);
  free_tiff_writer(&state);
  return ok;
}

bool write_tiff_image(const char* path, const ImageRecord* rec) {
  // The layout is checked before fopen because "wb+" truncates: a refused record must not wipe an
  // existing file.
  if (!has_tif_extension(path) || !rec || !rec->data ||
      !layout_holds(rec->width, rec->height, rec->channels, rec->sample_type))
    return false;
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "wb+"));
  if (!file) return false;
  bool ok = write_tiff_stream(file.get(), rec);
  // Buffered bytes may reach the disk only at the close, so its failure counts as a failed write.
  // release() keeps the deleter from closing the file twice.
  if (fclose(file.release()) != 0) ok = false;
  return ok;
}

ImageRecord* create_placeholder_record() {
  ImageRecord* rec = create_image_record(kPlaceholderSize, kPlaceholderSize, 4, SAMPLE_U8, 1);
  if (!rec) return nullptr;
  // Its pixels mean nothing: opaque black.
  unsigned char* p = static_cast<unsigned char*>(rec->data);
  for (int i = 0; i < kPlaceholderSize * kPlaceholderSize; ++i, p += 4) p[0] = p[1] = p[2] = 0, p[3] = 255;
  return rec;
}

bool write_placeholder_result(const char* result_path) {
  ImageRecord* rec = create_placeholder_record();
  if (!rec) return false;
  const bool ok = write_tiff_image(result_path, rec);
  destroy_image_record(rec);
  return ok;
}
