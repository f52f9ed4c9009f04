/*
 * Writes a job as enciphered blocks, reads it back block by block, and builds the names and header
 * text that go with it. write_job_file creates the part file, has write_job_stream fill it, and
 * renames it only after every write and the close succeeded. Writer and reader must agree on the
 * block cuts and on the key and IV set by init_job_cipher, because the cipher restarts from the IV
 * at each block.
 */
#include "postscript/client/job_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

const char* const kJobPartSuffix = ".part";

namespace {

constexpr size_t kGroup = 8;

// Rounds up: 0 bytes need no group, 1 to 8 need one, 9 need two. The block size is a multiple of
// 8, so the rounded count stays inside a block buffer.
size_t groups_for(size_t bytes) { return (bytes + kGroup - 1) / kGroup; }

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

void wipe(void* p, size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n--) *q++ = 0;
}

}  // namespace

bool fill_random(void* out, size_t n) {
  unsigned char* b = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked, so the loop requests the rest.
    const ssize_t r = getrandom(b + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

char* new_uuid_string() {
  unsigned char b[16];
  if (!fill_random(b, sizeof b)) return nullptr;
  // Only the marker bits are forced: 0xAB in b[6] becomes 0x4B, and 0xFF in b[8] becomes 0xBF.
  b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);  // variant 10xx
  char* s = static_cast<char*>(malloc(37));
  if (!s) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  char* p = s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 15];
  }
  *p = '\0';
  return s;
}

void free_uuid_string(char* uuid) { free(uuid); }

namespace {

// snprintf into out; false, with out empty, when it does not fit.
bool format_into(char* out, size_t capacity, int n) {
  // snprintf returns the full length without the NUL, so n equal to capacity already means a cut
  // text.
  if (n < 0 || (size_t)n >= capacity) {
    if (capacity) out[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace

bool format_raster_info(char* out, size_t capacity, const char* encoded_path, int width, int height,
                        int oversampling) {
  return format_into(out, capacity,
                     snprintf(out, capacity, "%%%%RasterInfo: %s %d %d %d", encoded_path, width, height, oversampling));
}

bool format_job_header(char* out, size_t capacity, const char* raster_info) {
  return format_into(out, capacity, snprintf(out, capacity, "%%!PS-Adobe-3.0\n%s\n", raster_info));
}

char* encode_path_spaces(char* text) {
  for (char* p = text; p && *p; ++p) {
    if (*p == ' ') *p = '(';
  }
  return text;
}

char* decode_path_spaces(char* text) {
  for (char* p = text; p && *p; ++p) {
    if (*p == '(') *p = ' ';
  }
  return text;
}

bool is_partial_job_name(const char* name) {
  if (!name) return false;
  const size_t n = strlen(name), s = strlen(kJobPartSuffix);
  return n >= s && strcmp(name + n - s, kJobPartSuffix) == 0;
}

bool write_whole(int fd, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

void init_job_cipher(GostCipher* cipher, const JobKey& key) {
  cipher->set_iv(key.iv);
  cipher->set_key(key.key);
}

bool write_job_stream(FILE* source, const char* header, int fd, const JobKey& key) {
  const size_t header_length = header ? strlen(header) : 0;
  // The first block needs room for at least one source byte; with none, fread would return 0 and
  // look like the end of the source.
  if (header_length >= kJobBlockSize) return false;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kJobBlockSize]);
  if (!buffer) return false;
  GostCipher cipher;
  init_job_cipher(&cipher, key);
  bool ok = true;
  for (size_t k = 0;; ++k) {
    unsigned char* b = buffer.get();
    // The zeros fill up the last group of a short block, so nothing left from the previous block
    // enters the cipher.
    memset(b, 0, kJobBlockSize);
    const size_t lead = k == 0 ? header_length : 0;
    if (lead) memcpy(b, header, lead);
    const size_t got = fread(b + lead, 1, kJobBlockSize - lead, source);
    // Reached at once for an empty source, which drops the header, and after a source that ended
    // exactly on a block boundary.
    if (got == 0) {
      ok = !ferror(source);
      break;
    }
    const size_t n = lead + got;
    // Whole groups are enciphered but only n bytes stored: 13 bytes run as 2 groups and are
    // written as 13.
    cipher.encrypt_cfb(b, b, groups_for(n));
    if (!write_whole(fd, b, n)) {
      ok = false;
      break;
    }
    if (got < kJobBlockSize - lead) {  // end of the source or a read error
      ok = !ferror(source);
      break;
    }
  }
  wipe(buffer.get(), kJobBlockSize);
  return ok;
}

bool write_job_file(const char* source_path, const char* header, const char* job_path, const JobKey& key) {
  if (!source_path || !job_path) return false;
  std::unique_ptr<FILE, FileCloser> source(fopen(source_path, "rb"));
  if (!source) {
    fputs(strerror(errno), stderr);
    return false;
  }
  const size_t n = strlen(job_path), s = strlen(kJobPartSuffix);
  std::unique_ptr<char[]> part(new (std::nothrow) char[n + s + 1]);
  if (!part) return false;
  memcpy(part.get(), job_path, n);
  memcpy(part.get() + n, kJobPartSuffix, s + 1);
  // O_EXCL makes the open fail when the part file already exists; that return does not unlink it,
  // since this call did not create it.
  const int fd = open(part.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  // The mode does not depend on the umask: the service reads the job
  // through its group.
  bool ok = fchmod(fd, 0640) == 0 && write_job_stream(source.get(), header, fd, key);
  // close can report a delayed write error, so its result counts before the rename.
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(part.get(), job_path) == 0;
  if (!ok) unlink(part.get());
  return ok;
}

long read_job_block(int fd, GostCipher* cipher, unsigned char* plain) {
  size_t got = 0;
  while (got < kJobBlockSize) {
    const ssize_t r = read(fd, plain + got, kJobBlockSize - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += (size_t)r;
  }
  // The last group may reach past got: with 13 bytes read, 3 more bytes of plain are overwritten
  // and carry no data.
  if (got) cipher->decrypt_cfb(plain, plain, groups_for(got));
  return (long)got;
}
