/*
 * Runs one raster job as an exchange of files through two folders. The constructor resolves the
 * folders and makes random names for the job and its result. set_size and set_oversampling rebuild
 * the RasterInfo line, so they must come before submit, which can place that line at the head of
 * the enciphered job. await_result then polls until the job file disappears, and reads, checks and
 * deletes the TIFF result. The steps share error and texts_fit_, from which usable decides whether
 * submitting or waiting may go ahead.
 */
#include "postscript/client/raster_job.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/home_directory.h"
#include "framework/program_support.h"
#include "postscript/client/job_file.h"
#include "postscript/client/job_key.h"
#include "postscript/client/tiff_reader.h"

namespace {

const char* const kInputSetting = "PS_RASTER_SERVICE_INPUT";
const char* const kOutputSetting = "PS_RASTER_SERVICE_OUTPUT";
const char* const kInputFallback = "PsRasterServiceInput";
const char* const kOutputFallback = "PsRasterServiceOutput";

constexpr int kPollMs = 100;

// Copies text into a RasterJob text; false when it does not fit.
bool copy_text(char* dst, const char* src) {
  const size_t n = strlen(src);
  if (n >= (size_t)RasterJob::kTextSize) return false;
  memcpy(dst, src, n + 1);
  return true;
}

// dir + '/' + name + suffix into dst, without doubling a '/' that ends dir;
// false when it does not fit.
bool join_name(char* dst, const char* dir, const char* name, const char* suffix) {
  // Trailing separators are trimmed first, so "/a/b//" and "x" give "/a/b/x".
  size_t d = strlen(dir);
  while (d > 1 && dir[d - 1] == '/') --d;
  const int n = snprintf(dst, RasterJob::kTextSize, "%.*s/%s%s", (int)d, dir, name, suffix);
  if (n < 0 || n >= RasterJob::kTextSize) {
    dst[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace

// The home-directory and settings helpers work in static buffers: jobs of
// several nodes rendering at once take turns with them.
std::mutex& job_settings_lock() {
  static std::mutex m;
  return m;
}

const char* const kEngineFolderSetting = "PS_RASTER_SERVICE_TEMP";
const char* const kEngineFolderFallback = "PsRasterServiceTemp";

// Returns 0 with the folder in out, 1 when the fallback cannot be made or does not fit, 2 when the
// setting names a file, and 3 when the set folder cannot be made or does not fit. A bad setting
// does not lead to the fallback; only a failed get_stored_variable does.
int resolve_job_folder(const char* setting, const char* fallback, char* out) {
  char value[STORED_VARIABLE_BUFFER_SIZE];
  if (!get_stored_variable(setting, value)) {
    char made[HOME_SUBDIRECTORY_BUFFER_SIZE];
    if (!make_home_subdirectory(fallback, nullptr, made) || !copy_text(out, made)) return 1;
    return 0;
  }
  if (is_directory(value)) return copy_text(out, value) ? 0 : 3;
  if (is_file(value)) return 2;
  return make_directories(value) && copy_text(out, value) ? 0 : 3;
}

RasterJob::RasterJob() {
  {
    std::lock_guard<std::mutex> lock(job_settings_lock());
    resolve_directories();
  }
  if (error) return;
  char* job_uuid = new_uuid_string();
  char* result_uuid = new_uuid_string();
  if (!job_uuid || !result_uuid) {
    error = RASTER_JOB_NO_UUID;
  } else {
    texts_fit_ = join_name(job_path_, input_directory_, job_uuid, "") &&
                 join_name(result_path_, output_directory_, result_uuid, ".tif");
    // The RasterInfo line separates its fields with spaces, so the result path is encoded;
    // job_path_ stays plain because it is passed to file calls.
    encode_path_spaces(result_path_);
  }
  free_uuid_string(job_uuid);
  free_uuid_string(result_uuid);
  build_raster_info();
}

RasterJob::~RasterJob() {}

void RasterJob::resolve_directories() {
  const int in = resolve_job_folder(kInputSetting, kInputFallback, input_directory_);
  if (in) {
    error = in;  // 1, 2 or 3
    return;
  }
  const int out = resolve_job_folder(kOutputSetting, kOutputFallback, output_directory_);
  // Shifts the code past the input ones: a file in place of the output folder gives 2, stored as
  // 5.
  if (out) error = out + 3;  // 4, 5 or 6
}

void RasterJob::build_raster_info() {
  // Only clears texts_fit_, so a line that once did not fit keeps the job unusable even after a
  // later size that would fit.
  if (!format_raster_info(raster_info_, sizeof raster_info_, result_path_, width_, height_, oversampling_))
    texts_fit_ = false;
}

bool RasterJob::usable() const {
  return texts_fit_ && !(error >= RASTER_JOB_NO_INPUT_FOLDER && error <= RASTER_JOB_NO_UUID) && job_path_[0] &&
         result_path_[0];
}

bool RasterJob::set_size(int width, int height) {
  if (!size_fits(width, height)) {
    error = RASTER_JOB_BAD_SIZE;
    return false;
  }
  width_ = width;
  height_ = height;
  build_raster_info();
  return true;
}

bool RasterJob::set_oversampling(int n) {
  if (n < 1 || n > 64) {
    error = RASTER_JOB_BAD_OVERSAMPLING;
    return false;
  }
  oversampling_ = n;
  build_raster_info();
  return true;
}

bool RasterJob::submit(const char* ps_path, bool write_header) {
  if (!usable() || !ps_path) return false;
  JobKey key;
  JobKeySource source;
  {
    // The lock covers just the reading of the key; enciphering the file runs outside it, so other
    // jobs need not wait.
    std::lock_guard<std::mutex> lock(job_settings_lock());
    source = load_job_key(&key);
  }
  if (source == JOB_KEY_INVALID) return false;
  char header[kTextSize + 32] = "";
  if (write_header) format_job_header(header, sizeof header, raster_info_);
  const bool ok = write_job_file(ps_path, header, job_path_, key);
  wipe_job_key(&key);
  return ok;
}

ImageRecord* RasterJob::await_result(int timeout_ms, bool flip) {
  if (!usable()) return nullptr;
  int elapsed = 0;
  // Time is counted in nominal 100 ms sleeps, not by a clock. With timeout_ms 250 the loop sleeps
  // at 0, 100 and 200 and gives up at 300; the test after the loop also rejects a job that
  // vanished during that last sleep.
  while (is_file(job_path_)) {
    if (elapsed > timeout_ms) {
      error = RASTER_JOB_TIMED_OUT;
      return nullptr;
    }
    sleep_ns((int64_t)kPollMs * 1000000);
    elapsed += kPollMs;
  }
  if (elapsed > timeout_ms) {
    error = RASTER_JOB_TIMED_OUT;
    return nullptr;
  }
  char path[kTextSize];
  // Decoded in a copy, because build_raster_info needs result_path_ in its encoded form.
  memcpy(path, result_path_, sizeof path);
  decode_path_spaces(path);
  if (!is_file(path)) {
    error = RASTER_JOB_NO_RESULT;
    return nullptr;
  }
  ImageRecord* rec = read_tiff_image(path);
  if (!rec) {
    error = RASTER_JOB_UNREADABLE_RESULT;
    return nullptr;
  }
  // A result of the wrong size is deleted along with its record, whereas an unreadable one stays
  // on disk.
  if (rec->width != width_ || rec->height != height_) {
    delete_file(path);
    destroy_image_record(rec);
    error = RASTER_JOB_WRONG_SIZE;
    return nullptr;
  }
  delete_file(path);
  if (flip) flip_image_record(rec);
  return rec;
}
