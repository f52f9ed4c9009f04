/*
 * Runs PostScript programs through a raster service and brings the finished page back into an
 * image. Callers open a ProgramFolder, write a program into a file from create(), then pass a
 * program's path to run_page_job, which submits it and waits. CNumbersScope switches the thread's
 * locale for as long as it lives.
 */
#include "page_jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/home_directory.h"
#include "framework/rgba_image.h"
#include "imagelib/image_record.h"
#include "postscript/client/raster_job.h"

CNumbersScope::CNumbersScope() {
  // When newlocale fails, c_ stays zero, the thread keeps its own locale, and the destructor has
  // nothing to undo.
  c_ = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  if (c_) previous_ = uselocale(c_);
}

CNumbersScope::~CNumbersScope() {
  if (c_) {
    // The old locale goes back first, because a locale must not be freed while a thread still uses
    // it.
    uselocale(previous_);
    freelocale(c_);
  }
}

namespace {

constexpr size_t kFolderTextMax = 1023;

bool usable_folder(const char* path) {
  return path && *path && strlen(path) <= kFolderTextMax && is_directory(path);
}

}  // namespace

bool ProgramFolder::open() {
  // Reopening first drops the earlier folder, so a made one is not forgotten while made_ and
  // folder_ are overwritten.
  close();
  const char* chosen = getenv("JAWSTMPDIR");
  if (chosen && *chosen) {
    // The user's choice holds: a folder that is not usable fails the job
    // rather than sending the programs elsewhere.
    if (!usable_folder(chosen)) return false;
    folder_ = chosen;
    return true;
  }
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (usable_folder(runtime)) {
    folder_ = runtime;
    return true;
  }
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp && strlen(tmp) <= kFolderTextMax ? tmp : "/tmp") +
                        "/zephrons-ps-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return false;
  folder_ = buf.data();
  made_ = true;
  return true;
}

FILE* ProgramFolder::create(const char* prefix, std::string* path) {
  if (folder_.empty()) return nullptr;
  std::string pattern = folder_;
  if (pattern.back() != '/') pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkostemp replaces the trailing X's in place, hence the writable, null-terminated copy; the
  // buffer then holds the real path.
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    unlink(buf.data());
    return nullptr;
  }
  if (path) *path = buf.data();
  return f;
}

void ProgramFolder::close() {
  // rmdir removes only an empty folder, so files from create() have to be unlinked before this
  // call.
  if (made_ && !folder_.empty()) rmdir(folder_.c_str());
  made_ = false;
  folder_.clear();
}

PageJobResult run_page_job(const char* program, RgbaImage* image, int oversampling, int timeout_ms,
                           int* job_error) {
  RasterJob job;
  // Stays the answer for every failure before submit succeeds: a null or invalid image, a refused
  // size, or a failed submit.
  PageJobResult result = PAGE_JOB_NOT_SENT;
  if (image && image->valid() && job.set_size(image->width, image->height)) {
    job.set_oversampling(oversampling);
    if (job.submit(program, true)) {
      ImageRecord* rec = job.await_result(timeout_ms, false);
      if (!rec) {
        result = PAGE_JOB_NO_PAGE;
      } else {
        result = image_record_to_image(rec, image) ? PAGE_JOB_COPIED : PAGE_JOB_NOT_COPIED;
        // The record is released whether or not its pixels could be copied.
        destroy_image_record(rec);
      }
    }
  }
  if (job_error) *job_error = job.error;
  return result;
}

bool fits_postscript_string(const std::string& text) { return text.find_first_of("()\\") == std::string::npos; }
