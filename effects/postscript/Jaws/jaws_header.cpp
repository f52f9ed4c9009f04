// Jaws's reading of an EPS file's header: the bounding box, the fit into the
// frame, and the previews (EPSI hex lines and a DOS EPS file's TIFF).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "Jaws.h"
#include "common/page_jobs.h"
#include "jaws_file.h"

// ---------------------------------------------------------------- reader

JawsPostScriptReader::~JawsPostScriptReader() {
  if (f_) fclose(f_);
}

bool JawsPostScriptReader::open(const char* path, unsigned char head[32]) {
  std::memset(head, 0, 32);
  if (!path || !*path) return false;
  // Opened without waiting, so that a pipe or device named by mistake is
  // refused rather than holding the frame.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0 || !(f_ = fdopen(fd, "rb"))) {
    ::close(fd);
    return false;
  }
  size_ = (uint64_t)st.st_size;
  const size_t got = fread(head, 1, 32, f_);
  (void)got;
  return true;
}

bool JawsPostScriptReader::start(uint64_t offset, uint64_t length) {
  if (!f_ || offset > size_ || fseeko(f_, (off_t)offset, SEEK_SET) != 0) return false;
  left_ = std::min(length, size_ - offset);
  return true;
}

bool JawsPostScriptReader::start_postscript(const unsigned char head[32]) {
  if (jaws_le32(head) == kJawsDosEpsMark) return start(jaws_le32(head + 4), jaws_le32(head + 8));
  return start(0, size_);
}

int JawsPostScriptReader::get() {
  if (left_ == 0) return EOF;
  const int c = getc(f_);
  if (c == EOF) {
    left_ = 0;
    return EOF;
  }
  --left_;
  return c;
}

size_t JawsPostScriptReader::line(char* buf, size_t size, bool mac) {
  size_t n = 0;
  while (n + 1 < size) {
    const int c = get();
    if (c == EOF) break;
    buf[n++] = (char)c;
    if (c == '\n' || (mac && c == '\r')) break;
  }
  buf[n] = '\0';
  return n;
}

// ---------------------------------------------------------------- fit

void jaws_fit_bounding_box(JawsJob* job) {
  if (!job->box_valid) return;
  const float bw = job->urx - job->llx, bh = job->ury - job->lly;
  const float d = std::min((float)job->width / bw, (float)job->height / bh);
  job->x0 = ((float)job->width - d * bw) / 2;
  job->x1 = job->x0 + d * bw;
  job->y0 = ((float)job->height - d * bh) / 2;
  job->y1 = job->y0 + d * bh;
}

namespace {

constexpr size_t kLineSize = 1024;

bool begins(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }
bool holds(const char* line, size_t n, const char* text) { return memmem(line, n, text, std::strlen(text)) != nullptr; }

// A line of white space only.
bool blank(const char* line) {
  for (const char* p = line; *p; ++p)
    if (!std::isspace((unsigned char)*p)) return false;
  return true;
}

void put_grey(unsigned char* px, int v) {
  px[0] = px[1] = px[2] = (unsigned char)v;
  px[3] = 255;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next byte of hex digits (other characters skipped); -1 at the end.
int next_hex_byte(JawsPostScriptReader* in) {
  int high = -1;
  for (;;) {
    const int c = in->get();
    if (c == EOF) return -1;
    const int v = hex_value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      return high << 4 | v;
    }
  }
}

// An EPSI preview: w x h pixels of `depth` bits as hex rows, the top row
// first, samples high bits first, 0 white at every depth. The first
// min(w, W) pixels of the first min(h, H) rows are kept, upright.
void read_hex_preview(JawsPostScriptReader* in, JawsJob* job, int w, int h, int depth) {
  if (w < 1 || h < 1 || w > kJawsMaxPreviewSide || h > kJawsMaxPreviewSide || depth < 1 || depth > 32) return;
  const int pw = std::min(w, job->width), ph = std::min(h, job->height);
  const int64_t row_bytes = ((int64_t)w * depth - 1) / 8 + 1;
  const bool known = depth == 1 || depth == 2 || depth == 4 || depth == 8;
  const int per_byte = known ? 8 / depth : 0;
  const int mask = known ? (1 << depth) - 1 : 0;
  std::memset(job->preview, 0, (size_t)pw * ph * 4);
  for (int i = 0; i < h; ++i) {
    unsigned char* row = i < ph ? job->preview + (size_t)(ph - 1 - i) * pw * 4 : nullptr;
    for (int64_t k = 0; k < row_bytes; ++k) {
      const int byte = next_hex_byte(in);
      if (byte < 0) return;  // a row cut short: no preview
      if (!row || !known) continue;
      for (int j = 0; j < per_byte; ++j) {
        const int64_t x = k * per_byte + j;
        if (x >= pw) break;
        const int v = byte >> (8 - depth * (j + 1)) & mask;
        put_grey(row + x * 4, 255 - v * 255 / mask);
      }
    }
  }
  job->preview_width = pw;
  job->preview_height = ph;
  job->preview_found = true;
}

// ---- TIFF preview

struct TiffPreviewReader {
  JawsPostScriptReader* in;
  uint64_t base;  // where the TIFF starts in the file
  bool big_endian = false;

  // n bytes at the TIFF offset `at`; false when they are not all there.
  bool read(uint64_t at, void* out, size_t n) const {
    FILE* f = in->file();
    if (base + at + n > in->size() || fseeko(f, (off_t)(base + at), SEEK_SET) != 0) return false;
    return fread(out, 1, n, f) == n;
  }
  uint32_t u16(const unsigned char* p) const { return big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
  uint32_t u32(const unsigned char* p) const {
    return big_endian ? ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]) : jaws_le32(p);
  }
};

struct TiffField {
  bool present = false;
  uint32_t type = 0, count = 0, value = 0;
};

// A DOS EPS file's TIFF preview: one uncompressed strip of 1- or 8-bit
// samples, one per pixel (8 bits through a 256-entry colour map when it is
// a palette picture); halved until it fits the frame, upright.
void read_tiff_preview(JawsPostScriptReader* in, JawsJob* job) {
  TiffPreviewReader t{in, job->tiff_offset};
  unsigned char head[8];
  if (!t.read(0, head, 8)) return;
  if (head[0] == 'I' && head[1] == 'I')
    t.big_endian = false;
  else if (head[0] == 'M' && head[1] == 'M')
    t.big_endian = true;
  else
    return;
  const uint32_t directory = t.u32(head + 4);
  unsigned char count_bytes[2];
  if (!t.read(directory, count_bytes, 2)) return;
  const uint32_t entries = t.u16(count_bytes);
  std::vector<unsigned char> table((size_t)entries * 12);
  if (entries == 0 || !t.read((uint64_t)directory + 2, table.data(), table.size())) return;
  enum { WIDTH, LENGTH, BITS, COMPRESSION, PHOTOMETRIC, STRIP_OFFSETS, SAMPLES, ROWS, STRIP_BYTES, COLOUR_MAP, N };
  static const uint32_t kTags[N] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 320};
  TiffField field[N];
  for (uint32_t e = 0; e < entries; ++e) {
    const unsigned char* p = &table[(size_t)e * 12];
    const uint32_t tag = t.u16(p);
    for (int k = 0; k < N; ++k) {
      if (tag != kTags[k] || field[k].present) continue;
      TiffField& f = field[k];
      f.present = true;
      f.type = t.u16(p + 2);
      f.count = t.u32(p + 4);
      // One SHORT or LONG value stands in the entry; the colour map's
      // entry holds the offset of its values.
      f.value = k == COLOUR_MAP ? t.u32(p + 8) : (f.type == 3 ? t.u16(p + 8) : t.u32(p + 8));
    }
  }
  for (int k = 0; k < COLOUR_MAP; ++k) {
    const bool one_value = field[k].count == 1 && (field[k].type == 3 || field[k].type == 4);
    if (!field[k].present || !one_value) return;
  }
  const uint32_t w = field[WIDTH].value, h = field[LENGTH].value, bits = field[BITS].value;
  if (w < 1 || h < 1 || w > (uint32_t)kJawsMaxPreviewSide || h > (uint32_t)kJawsMaxPreviewSide) return;
  if (field[COMPRESSION].value != 1 || field[SAMPLES].value != 1 || field[ROWS].value < h) return;
  if (bits != 1 && bits != 8) return;
  // The strip must hold every row; only those rows are read.
  const uint64_t row_bytes = bits == 1 ? (w + 7) / 8 : w;
  if ((uint64_t)field[STRIP_BYTES].value < row_bytes * h) return;
  const uint64_t strip = field[STRIP_OFFSETS].value;
  std::vector<unsigned char> map;
  const bool palette = bits == 8 && field[PHOTOMETRIC].value == 3 && field[COLOUR_MAP].present;
  if (palette) {
    if (field[COLOUR_MAP].count != 768 || field[COLOUR_MAP].type != 3) return;
    std::vector<unsigned char> raw(768 * 2);
    if (!t.read(field[COLOUR_MAP].value, raw.data(), raw.size())) return;
    map.resize(768);
    for (int i = 0; i < 768; ++i) map[i] = (unsigned char)(t.u16(&raw[(size_t)i * 2]) >> 8);
  }
  int pw = (int)w, ph = (int)h, step = 1;
  while (pw > job->width || ph > job->height) {
    pw /= 2;
    ph /= 2;
    step *= 2;
  }
  if (pw < 1 || ph < 1) return;
  std::vector<unsigned char> row(row_bytes);
  for (int j = 0; j < ph; ++j) {
    if (!t.read(strip + (uint64_t)j * step * row_bytes, row.data(), row_bytes)) return;
    // The strip's first row is the picture's top.
    unsigned char* out = job->preview + (size_t)(ph - 1 - j) * pw * 4;
    for (int i = 0; i < pw; ++i) {
      const uint64_t x = (uint64_t)i * step;
      unsigned char* px = out + (size_t)i * 4;
      if (bits == 1) {
        put_grey(px, row[x >> 3] >> (7 - (x & 7)) & 1 ? 0 : 255);
      } else if (palette) {
        px[0] = map[row[x]];
        px[1] = map[256 + row[x]];
        px[2] = map[512 + row[x]];
        px[3] = 255;
      } else {
        put_grey(px, row[x]);
      }
    }
  }
  job->preview_width = pw;
  job->preview_height = ph;
  job->preview_found = true;
}

// The found preview nearest-sampled into the fit box of a cleared frame.
void fit_preview(JawsJob* job) {
  const int W = job->width, H = job->height;
  auto corner = [](float v, int most) { return (int)std::fmax(0.0f, std::fmin(v, (float)most)); };
  const int bx0 = corner(job->x0, W), bx1 = corner(job->x1, W);
  const int by0 = corner(job->y0, H), by1 = corner(job->y1, H);
  const int bw = bx1 - bx0, bh = by1 - by0;
  if (bw < 1 || bh < 1 || bw > kJawsMaxPreviewSide || bh > kJawsMaxPreviewSide) {
    job->preview_found = false;
    return;
  }
  const int64_t step_x = ((int64_t)job->preview_width << 16) / bw;
  const int64_t step_y = ((int64_t)job->preview_height << 16) / bh;
  std::memset(job->scratch, 0, (size_t)W * H * 4);
  for (int y = by0; y < by1; ++y) {
    const int64_t sy = ((int64_t)(y - by0) * step_y) >> 16;
    const unsigned char* src = job->preview + (size_t)sy * job->preview_width * 4;
    unsigned char* dst = job->scratch + ((size_t)y * W + bx0) * 4;
    for (int x = 0; x < bw; ++x) std::memcpy(dst + (size_t)x * 4, src + (((int64_t)x * step_x) >> 16) * 4, 4);
  }
  std::memcpy(job->preview, job->scratch, (size_t)W * H * 4);
  job->preview_width = W;
  job->preview_height = H;
}

}  // namespace

int jaws_grok_bounding_box(JawsJob* job) {
  job->box_valid = false;
  job->preview_found = false;
  job->preview_width = job->preview_height = 0;
  job->dos_eps = false;
  JawsPostScriptReader in;
  if (!in.open(job->eps_path.c_str(), job->head)) return 1;
  CNumbersScope c_numbers;
  if (jaws_le32(job->head) == kJawsDosEpsMark) {
    job->dos_eps = true;
    job->ps_offset = jaws_le32(job->head + 4);
    job->ps_length = jaws_le32(job->head + 8);
    job->tiff_offset = jaws_le32(job->head + 20);
    job->tiff_length = jaws_le32(job->head + 24);
    if (job->tiff_offset != 0 && job->view_any_thumbnail && job->preview) read_tiff_preview(&in, job);
  }
  if (!in.start_postscript(job->head)) return 1;

  char line[kLineSize];
  bool postscript = false, epsf = false, have_box = false;
  size_t n;
  while ((n = in.line(line, sizeof line, job->mac_lines)) > 0) {
    if (!postscript) {
      if (begins(line, "%!PS-Adobe")) {
        postscript = true;
        epsf = holds(line, n, "EPSF");
      }
      continue;
    }
    if (!(epsf || job->try_non_eps) || !begins(line, "%%BoundingBox:") || holds(line, n, "(atend)")) continue;
    float b[4];
    if (std::sscanf(line, "%*s %f %f %f %f", &b[0], &b[1], &b[2], &b[3]) != 4) continue;
    // A box without area cannot be fitted: it counts as none.
    const float bw = b[2] - b[0], bh = b[3] - b[1];
    if (std::isfinite(bw) && std::isfinite(bh) && bw > 0 && bh > 0) {
      job->llx = b[0];
      job->lly = b[1];
      job->urx = b[2];
      job->ury = b[3];
      have_box = true;
    }
    break;
  }
  if (job->view_any_thumbnail && !job->preview_found && job->preview) {
    while ((n = in.line(line, sizeof line, job->mac_lines)) > 0) {
      if (line[0] != '%' && !blank(line)) break;
      int w = 0, h = 0, depth = 0, lines = 0;
      if (begins(line, "%%BeginPreview:") && std::sscanf(line, "%*s %d %d %d %d", &w, &h, &depth, &lines) == 4) {
        read_hex_preview(&in, job, w, h, depth);
        break;
      }
    }
  }
  if (!postscript) return 1;
  if (!have_box) {
    if (!job->try_non_eps) return 1;
    job->llx = 0;
    job->lly = 0;
    job->urx = 595;
    job->ury = 842;
  }
  job->box_valid = true;
  jaws_fit_bounding_box(job);
  if (job->preview_found) fit_preview(job);
  return 0;
}
