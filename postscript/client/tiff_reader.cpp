/*
 * Decodes an uncompressed TIFF into a newly created ImageRecord, refusing it at the first thing
 * that does not hold. read_tiff_image drives the work: read_tiff_directory checks the header,
 * entries and strip tables and leaves them in a TiffReader, then read_tiff_strips copies the
 * pixels using those tables, so it must run second. The small lookup helpers work on the entry
 * table and need the entries already in machine form. Pixels stay in file byte order until both
 * steps succeed, and are then swapped and flipped as needed. The TiffReader owns its three arrays
 * but not the descriptor.
 */
#include "postscript/client/tiff_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr int kMaxSamples = 4;

// Bytes of one value of a field type; 0 for types TIFF 6.0 does not know.
uint32_t type_size(uint16_t type) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT: return 2;
    case TIFF_LONG:
    case TIFF_SLONG: return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL: return 8;
    default: return 0;
  }
}

// Leaves out signed, rational and text fields, so every value the lookups return can be treated as
// unsigned.
bool is_integer_array_type(uint16_t type) { return type == TIFF_BYTE || type == TIFF_SHORT || type == TIFF_LONG; }

uint16_t get16(const unsigned char* p, bool big_endian) {
  return big_endian ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
}

uint32_t get32(const unsigned char* p, bool big_endian) {
  // The casts come before the shifts because a byte promotes to signed int, and one of 0x80 or
  // more shifted by 24 would not fit there.
  return big_endian ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                    : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// The value at index i of an integer array stored in `p`.
uint32_t array_value(const unsigned char* p, uint16_t type, uint32_t i, bool big_endian) {
  switch (type) {
    case TIFF_BYTE: return p[i];
    case TIFF_SHORT: return get16(p + 2 * (size_t)i, big_endian);
    // Only LONG reaches the default: both calls come after is_integer_array_type has accepted the
    // type.
    default: return get32(p + 4 * (size_t)i, big_endian);
  }
}

// Exactly n bytes at `offset`, or false.
bool read_at(int fd, int64_t offset, void* dst, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(dst);
  while (n > 0) {
    // pread takes its own offset, so the reads do not depend on the descriptor's position or on
    // each other's order. It may return fewer bytes than asked, hence the loop; 0 means the file
    // ended early and counts as a failure.
    const ssize_t r = pread(fd, p, n, (off_t)offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    offset += r;
    n -= (size_t)r;
  }
  return true;
}

const TiffEntry* find_entry(const TiffReader* s, uint16_t tag) {
  for (uint32_t i = 0; i < s->entry_count; ++i) {
    if (s->entries[i].tag == tag) return &s->entries[i];
  }
  return nullptr;
}

// A tag that may be absent: its value, or `fallback` when missing. False
// when it is present without a usable value.
bool optional_value(const TiffReader* s, uint16_t tag, uint32_t fallback, uint32_t* out) {
  // Absence is tested separately because tiff_lookup_value returns false both for a missing tag
  // and for a malformed one, and only the missing one may take the default.
  if (!find_entry(s, tag)) {
    *out = fallback;
    return true;
  }
  return tiff_lookup_value(s, tag, out);
}

// The strip table: one value for one strip, else exactly one per strip.
bool strip_values(TiffReader* s, uint16_t tag, uint32_t** array, uint32_t* single) {
  uint32_t n = 0;
  // A single strip needs no allocation: its value goes straight into the reader's field. Otherwise
  // the array is stored in the reader before it is filled, so free_tiff_reader releases it even
  // when the read fails.
  if (s->strip_count == 1) return tiff_read_values(s, tag, single, 1, &n) && n == 1;
  *array = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * s->strip_count));
  if (!*array) return false;
  return tiff_read_values(s, tag, *array, s->strip_count, &n) && n == s->strip_count;
}

int bytes_of(uint32_t bits) { return (int)(bits / 8); }

}  // namespace

namespace tiff {

// The shift works in int, and the cast drops the bits above 16: 0x2A00 becomes 0x2A002A, then
// 0x002A, which is 42.
uint16_t swap16(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

uint32_t swap32(uint32_t v) { return v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24; }

void swap16_array(uint16_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = swap16(values[i]);
}

void swap32_array(uint32_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = swap32(values[i]);
}

}  // namespace tiff

void tiff_swap_header(bool big_endian, uint16_t* magic, uint32_t* directory_offset) {
  if (big_endian == kHostBigEndian) return;
  *magic = tiff::swap16(*magic);
  *directory_offset = tiff::swap32(*directory_offset);
}

// The four value bytes stay untouched, since how to read them depends on the type and count that
// are put right here. tiff_fix_entry must therefore run after this.
void tiff_swap_entry(bool big_endian, TiffEntry* e) {
  if (big_endian == kHostBigEndian) return;
  e->tag = tiff::swap16(e->tag);
  e->type = tiff::swap16(e->type);
  e->count = tiff::swap32(e->count);
}

// Values shorter than four bytes are left-justified in the entry, so the width matters: a
// big-endian SHORT 8 is stored as 00 08 00 00, which get16 reads as 8 but a 32-bit read would give
// as 524288.
void tiff_fix_entry(bool big_endian, TiffEntry* e) {
  const uint64_t bytes = (uint64_t)type_size(e->type) * e->count;
  if (type_size(e->type) != 0 && bytes <= 4) {
    switch (type_size(e->type)) {
      case 1: e->value = e->raw[0]; return;
      case 2: e->value = get16(e->raw, big_endian); return;
      default: break;
    }
  }
  e->value = get32(e->raw, big_endian);
}

bool has_tif_extension(const char* path) {
  if (!path) return false;
  const char* dot = strrchr(path, '.');
  if (!dot) return false;
  // Setting bit 0x20 folds upper case to lower: 'T' is 0x54 and becomes 0x74, 't'. The length test
  // runs first, so the three indexed characters exist.
  return strlen(dot) == 4 && (dot[1] | 0x20) == 't' && (dot[2] | 0x20) == 'i' && (dot[3] | 0x20) == 'f';
}

bool tiff_lookup_value(const TiffReader* s, uint16_t tag, uint32_t* out) {
  *out = 0xFFFFFFFFu;
  const TiffEntry* e = find_entry(s, tag);
  if (!e || !is_integer_array_type(e->type) || e->count == 0) return false;
  // Three SHORT values take 6 bytes, so the entry holds an offset, not a value; such fields go
  // through tiff_read_values instead.
  if ((uint64_t)type_size(e->type) * e->count > 4) return false;  // the values are elsewhere
  *out = e->value;
  return true;
}

bool tiff_read_values(const TiffReader* s, uint16_t tag, uint32_t* out, uint32_t capacity, uint32_t* count) {
  *count = 0;
  const TiffEntry* e = find_entry(s, tag);
  // The capacity test comes before any allocation, so the caller's limit, not the file's count,
  // bounds the memory. A count of 0 passes and yields no values, which callers must check for.
  if (!e || !is_integer_array_type(e->type) || e->count > capacity) return false;
  const uint64_t bytes = (uint64_t)type_size(e->type) * e->count;
  if (bytes <= 4) {
    for (uint32_t i = 0; i < e->count; ++i) out[i] = array_value(e->raw, e->type, i, s->big_endian);
  } else {
    // Offset and length are widened to 64 bits, so a sum past 4 GiB cannot wrap round and pass the
    // test.
    if ((int64_t)e->value + (int64_t)bytes > s->file_size) return false;
    unsigned char* data = static_cast<unsigned char*>(malloc((size_t)bytes));
    if (!data) return false;
    const bool ok = read_at(s->fd, e->value, data, (size_t)bytes);
    if (ok) {
      for (uint32_t i = 0; i < e->count; ++i) out[i] = array_value(data, e->type, i, s->big_endian);
    }
    free(data);
    if (!ok) return false;
  }
  *count = e->count;
  return true;
}

void free_tiff_reader(TiffReader* s) {
  if (!s) return;
  free(s->entries);
  free(s->strip_offsets);
  free(s->strip_byte_counts);
  // Cleared pointers make a second call harmless.
  s->entries = nullptr;
  s->strip_offsets = s->strip_byte_counts = nullptr;
  s->entry_count = 0;
}

// Expects a fresh TiffReader, because it overwrites the array pointers without freeing them. A
// refusal can leave arrays allocated, so the caller runs free_tiff_reader whatever the result.
bool read_tiff_directory(int fd, int* width, int* height, int* samples, int* sample_type, TiffReader* s) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  s->fd = fd;
  s->file_size = (int64_t)st.st_size;

  // Header.
  unsigned char head[8];
  if (s->file_size < 8 || !read_at(fd, 0, head, 8)) return false;
  if (head[0] == 'I' && head[1] == 'I')
    s->big_endian = false;
  else if (head[0] == 'M' && head[1] == 'M')
    s->big_endian = true;
  else
    return false;
  memcpy(&s->magic, head + 2, 2);
  memcpy(&s->directory_offset, head + 4, 4);
  tiff_swap_header(s->big_endian, &s->magic, &s->directory_offset);
  if (s->magic != 42 || s->directory_offset == 0) return false;

  // Directory: entry count, entries, the next directory's offset.
  const int64_t dir = s->directory_offset;
  unsigned char count_bytes[2];
  if (dir + 2 > s->file_size || !read_at(fd, dir, count_bytes, 2)) return false;
  const uint16_t n = get16(count_bytes, s->big_endian);
  const int64_t table = dir + 2;
  // The 4 bytes added are the next directory's offset, which is read together with the entries.
  if (n == 0 || table + 12 * (int64_t)n + 4 > s->file_size) return false;
  unsigned char* raw = static_cast<unsigned char*>(malloc(12 * (size_t)n + 4));
  s->entries = static_cast<TiffEntry*>(malloc(sizeof(TiffEntry) * n));
  if (!raw || !s->entries || !read_at(fd, table, raw, 12 * (size_t)n + 4)) {
    free(raw);
    return false;
  }
  s->entry_count = n;
  for (uint32_t i = 0; i < n; ++i) {
    TiffEntry* e = &s->entries[i];
    const unsigned char* p = raw + 12 * (size_t)i;
    // Fields are copied one by one because a stored entry has 12 bytes while TiffEntry also
    // carries the decoded value.
    memcpy(&e->tag, p, 2);
    memcpy(&e->type, p + 2, 2);
    memcpy(&e->count, p + 4, 4);
    memcpy(e->raw, p + 8, 4);
    tiff_swap_entry(s->big_endian, e);
    tiff_fix_entry(s->big_endian, e);
  }
  const uint32_t next = get32(raw + 12 * (size_t)n, s->big_endian);
  free(raw);
  if (next != 0) return false;  // one image per file

  // Required and defaulted fields.
  uint32_t compression, photometric, planar;
  if (!tiff_lookup_value(s, TIFF_IMAGE_WIDTH, &s->width) || !tiff_lookup_value(s, TIFF_IMAGE_LENGTH, &s->height) ||
      !tiff_lookup_value(s, TIFF_SAMPLES_PER_PIXEL, &s->samples) ||
      !tiff_lookup_value(s, TIFF_COMPRESSION, &compression) ||
      !tiff_lookup_value(s, TIFF_PHOTOMETRIC, &photometric) ||
      !optional_value(s, TIFF_PLANAR_CONFIGURATION, 1, &planar) ||
      !optional_value(s, TIFF_ORIENTATION, 1, &s->orientation) ||
      !optional_value(s, TIFF_ROWS_PER_STRIP, 0, &s->rows_per_strip))
    return false;
  if (s->width < 1 || s->width > 65535 || s->height < 1 || s->height > 65535) return false;
  if (s->samples < 1 || s->samples > kMaxSamples) return false;
  if (compression != 1 || (photometric != 1 && photometric != 2) || planar != 1) return false;
  // Without RowsPerStrip there is one strip; RowsPerStrip 0 would divide
  // by zero and is refused.
  const bool has_rows_per_strip = find_entry(s, TIFF_ROWS_PER_STRIP) != nullptr;
  if (has_rows_per_strip && s->rows_per_strip == 0) return false;
  // Rounds up, as the last strip may be shorter: 576 rows at 100 per strip give (576 + 99) / 100 =
  // 6 strips. With the height capped at 65535, that also caps the strip tables.
  s->strip_count = !has_rows_per_strip || s->rows_per_strip >= s->height
                       ? 1
                       : (uint32_t)(((uint64_t)s->height + s->rows_per_strip - 1) / s->rows_per_strip);

  // Bits per sample: one width for every sample.
  uint32_t bits[kMaxSamples], bit_count = 0;
  if (s->samples == 1) {
    if (!tiff_lookup_value(s, TIFF_BITS_PER_SAMPLE, &bits[0])) return false;
    bit_count = 1;
  } else if (!tiff_read_values(s, TIFF_BITS_PER_SAMPLE, bits, kMaxSamples, &bit_count) || bit_count == 0) {
    return false;
  }
  for (uint32_t i = 1; i < bit_count; ++i) {
    if (bits[i] != bits[0]) return false;
  }
  s->bits = bits[0];
  if (s->bits != 8 && s->bits != 16 && s->bits != 32) return false;

  // Strips: each within the file, together exactly the picture.
  if (!strip_values(s, TIFF_STRIP_OFFSETS, &s->strip_offsets, &s->strip_offset) ||
      !strip_values(s, TIFF_STRIP_BYTE_COUNTS, &s->strip_byte_counts, &s->strip_byte_count))
    return false;
  // For 720 x 576 with 3 samples of 8 bits this is 1244160 bytes. The first factor is widened so
  // that the whole product is computed in 64 bits.
  const int64_t picture = (int64_t)s->width * s->height * s->samples * bytes_of(s->bits);
  int64_t total = 0;
  for (uint32_t i = 0; i < s->strip_count; ++i) {
    const int64_t offset = s->strip_count == 1 ? s->strip_offset : s->strip_offsets[i];
    const int64_t bytes = s->strip_count == 1 ? s->strip_byte_count : s->strip_byte_counts[i];
    if (offset + bytes > s->file_size) return false;
    total += bytes;
  }
  if (total != picture) return false;

  *width = (int)s->width;
  *height = (int)s->height;
  *samples = (int)s->samples;
  *sample_type = s->bits == 8 ? SAMPLE_U8 : s->bits == 16 ? SAMPLE_U16 : SAMPLE_F32;
  return true;
}

bool read_tiff_strips(ImageRecord* rec, TiffReader* s) {
  unsigned char* dst = static_cast<unsigned char*>(rec->data);
  const int64_t size = image_record_data_size(rec);
  int64_t at = 0;
  for (uint32_t i = 0; i < s->strip_count; ++i) {
    const int64_t offset = s->strip_count == 1 ? s->strip_offset : s->strip_offsets[i];
    const int64_t bytes = s->strip_count == 1 ? s->strip_byte_count : s->strip_byte_counts[i];
    // The room left in the record is checked before each read, so the copy never runs past its
    // data; the final comparison refuses a record only partly filled.
    if (at + bytes > size || !read_at(s->fd, offset, dst + at, (size_t)bytes)) return false;
    at += bytes;
  }
  return at == size;
}

ImageRecord* read_tiff_image(const char* path) {
  if (!has_tif_extension(path)) return nullptr;
  // Non-blocking, so that a FIFO at the path cannot hold the caller.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  TiffReader state;
  int w, h, samples, type;
  ImageRecord* rec = nullptr;
  if (read_tiff_directory(fd, &w, &h, &samples, &type, &state)) {
    rec = create_image_record(w, h, samples, type, 1);
    if (rec && !read_tiff_strips(rec, &state)) {
      destroy_image_record(rec);
      rec = nullptr;
    }
  }
  // Swapping waits until all strips are in, so a sample split across two strips is still reversed
  // whole.
  if (rec && state.big_endian != kHostBigEndian) {
    const size_t values = (size_t)w * h * samples;
    if (state.bits == 16) tiff::swap16_array(static_cast<uint16_t*>(rec->data), values);
    // These samples are floats, but they are reversed as integers so that no half-converted bit
    // pattern is handled as a float.
    if (state.bits == 32) tiff::swap32_array(static_cast<uint32_t*>(rec->data), values);
  }
  if (rec && state.orientation == 1) flip_image_record(rec);
  // Reached on success and on every failure after the open, so the tables and the descriptor are
  // released in one place.
  free_tiff_reader(&state);
  close(fd);
  return rec;
}
