#include "postscript/service/raster_info.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "postscript/client/job_file.h"
#include "postscript/client/raster_job.h"

namespace {

const char kTag[] = "%%RasterInfo:";
// The fields are read from at most this many bytes behind the tag.
constexpr size_t kLineWindow = 4096;

const char* skip_space(const char* p) {
  while (*p && isspace((unsigned char)*p)) ++p;
  return p;
}

// A decimal int as %d reads it; false for none or one out of [lo, hi].
bool read_int(const char** p, int lo, int hi, int* out) {
  const char* s = skip_space(*p);
  if (!(isdigit((unsigned char)s[0]) || ((s[0] == '+' || s[0] == '-') && isdigit((unsigned char)s[1]))))
    return false;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(s, &end, 10);
  if (errno == ERANGE || v < lo || v > hi) return false;
  *out = (int)v;
  *p = end;
  return true;
}

}  // namespace

bool parse_raster_info(const unsigned char* data, size_t length, RasterInfo* out) {
  memset(out, 0, sizeof *out);
  if (!data) return false;
  const size_t tag_length = sizeof kTag - 1;
  const void* found = length >= tag_length ? memmem(data, length, kTag, tag_length) : nullptr;
  if (!found) return false;
  const size_t at = (size_t)(static_cast<const unsigned char*>(found) - data);
  const size_t n = length - at < kLineWindow ? length - at : kLineWindow;
  char line[kLineWindow + 1];
  memcpy(line, data + at, n);
  line[n] = '\0';

  // The tag word, then the path.
  const char* p = line;
  while (*p && !isspace((unsigned char)*p)) ++p;
  p = skip_space(p);
  const char* path = p;
  while (*p && !isspace((unsigned char)*p)) ++p;
  const size_t path_length = (size_t)(p - path);
  if (path_length == 0 || path_length > kJobTextMax) return false;
  RasterInfo info;
  memcpy(info.result_path, path, path_length);
  info.result_path[path_length] = '\0';
  // The page sizes the clients ask for.
  if (!read_int(&p, RasterJob::kMinSide, RasterJob::kMaxSide, &info.width) ||
      !read_int(&p, RasterJob::kMinSide, RasterJob::kMaxSide, &info.height) ||
      !read_int(&p, 1, 64, &info.oversampling))
    return false;
  decode_path_spaces(info.result_path);
  *out = info;
  return true;
}
