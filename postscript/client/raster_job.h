// The job client: hands one PostScript program to the raster service and
// reads back the picture it renders.
//
// The service and its clients meet only through two folders:
//   input  (job files):    the stored variable PS_RASTER_SERVICE_INPUT, else
//                          <home>/PsRasterServiceInput
//   output (result files): the stored variable PS_RASTER_SERVICE_OUTPUT, else
//                          <home>/PsRasterServiceOutput
// A job is "<input>/<uuid>" (see job_file.h for its form), its result
// "<output>/<uuid2>.tif" (see tiff_reader.h), a TIFF of exactly the job's
// width x height. The service deletes every job it has processed; a job it
// cannot render gets a 2 x 2 placeholder result, refused here by its size.
//
// Jobs of several nodes may run at once, each on its own thread.
//
// Use, on the rendering thread (it blocks):
//   RasterJob job;
//   if (!job.set_size(w, h)) ...;           // error 8
//   job.set_oversampling(n);                // error 9
//   if (!job.submit(ps_path, true)) ...;    // nothing submitted
//   ImageRecord* r = job.await_result(timeout_ms, flip);
//   ... destroy_image_record(r);
// `error` tells why a step failed (RasterJobError).
#pragma once

#include <mutex>

#include "imagelib/image_record.h"

enum RasterJobError {
  RASTER_JOB_OK = 0,
  RASTER_JOB_NO_INPUT_FOLDER = 1,      // no setting and <home>/PsRasterServiceInput cannot be made
  RASTER_JOB_INPUT_IS_FILE = 2,        // PS_RASTER_SERVICE_INPUT names a regular file
  RASTER_JOB_INPUT_NOT_MADE = 3,       // the folder PS_RASTER_SERVICE_INPUT names cannot be made
  RASTER_JOB_NO_OUTPUT_FOLDER = 4,     // the same three for the output folder
  RASTER_JOB_OUTPUT_IS_FILE = 5,
  RASTER_JOB_OUTPUT_NOT_MADE = 6,
  RASTER_JOB_NO_UUID = 7,              // no random name could be made
  RASTER_JOB_BAD_SIZE = 8,             // set_size outside 4..4096
  RASTER_JOB_BAD_OVERSAMPLING = 9,     // set_oversampling outside 1..64
  RASTER_JOB_TIMED_OUT = 10,           // the job file was not consumed in time (it stays)
  RASTER_JOB_NO_RESULT = 11,           // the job was consumed, no result file exists
  RASTER_JOB_UNREADABLE_RESULT = 12,   // the result is not a readable TIFF (it stays)
  RASTER_JOB_WRONG_SIZE = 13,          // the result has another size (deleted), e.g. the placeholder
};

// The folder a setting names, by the rule both sides follow: the stored
// variable `setting` when set (a folder, made when missing), else the folder
// `fallback` under the home directory (made when missing). The path goes to
// `out` (RasterJob::kTextSize bytes). Returns 0, or 1 (the fallback cannot
// be made), 2 (the setting names a regular file) or 3 (the folder the
// setting names cannot be made). Not thread-safe (the settings reader).
int resolve_job_folder(const char* setting, const char* fallback, char* out);

// The lock the job client holds around the framework's home and settings
// helpers, which work in static buffers: code that calls them while jobs of
// other nodes may run holds it too.
std::mutex& job_settings_lock();

// The one folder the engine may write into (Typo's character origins):
// the stored variable PS_RASTER_SERVICE_TEMP, else <home>/PsRasterServiceTemp.
extern const char* const kEngineFolderSetting;
extern const char* const kEngineFolderFallback;

class RasterJob {
 public:
  static constexpr int kTextSize = 260;  // 259 characters and the NUL

  // Resolves both folders (making them when missing) and picks the job and
  // result names; 720 x 576, oversampling 4. Failures leave `error` at 1..7
  // and the job unusable: submit then refuses it.
  RasterJob();
  virtual ~RasterJob();

  // The page sizes a job takes: 4 to 4096 pixels a side.
  static constexpr int kMinSide = 4, kMaxSide = 4096;
  static bool size_fits(int width, int height) {
    return width >= kMinSide && width <= kMaxSide && height >= kMinSide && height <= kMaxSide;
  }
  // Both in 4..4096; else error 8, false, nothing changed.
  bool set_size(int width, int height);
  // n in 1..64; else error 9, false, nothing changed.
  bool set_oversampling(int n);

  // Writes the job file from the PostScript file `ps_path`, behind the two
  // header lines when write_header is true (as both effects do). False,
  // writing nothing, for a job whose constructor failed, whose texts would
  // pass 259 characters, when the key setting is invalid or the source
  // cannot be opened (its system error text goes to standard error); false,
  // leaving nothing behind, when the write fails. The job file appears
  // under its name only once complete.
  bool submit(const char* ps_path, bool write_header);

  // Waits while the job file exists, polling every 100 ms, then reads the
  // result, deletes it and, with flip, reverses its rows. Null with error
  // 10 once more than timeout_ms have been slept (the job file stays), 11,
  // 12 (the file stays) or 13 (deleted). A result arrives bottom row first.
  // The caller frees the record with destroy_image_record.
  ImageRecord* await_result(int timeout_ms, bool flip);

  const char* job_path() const { return job_path_; }
  // The result path as the RasterInfo line carries it: spaces written '('.
  const char* result_path() const { return result_path_; }
  const char* raster_info() const { return raster_info_; }
  const char* input_directory() const { return input_directory_; }
  const char* output_directory() const { return output_directory_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int oversampling() const { return oversampling_; }

  int error = RASTER_JOB_OK;

 private:
  RasterJob(const RasterJob&) = delete;
  RasterJob& operator=(const RasterJob&) = delete;

  // Errors 1..6; fills the two folder texts.
  void resolve_directories();
  void build_raster_info();
  // False for a constructor failure or a text that did not fit.
  bool usable() const;

  int width_ = 720;
  int height_ = 576;
  int oversampling_ = 4;
  char job_path_[kTextSize] = {};
  char result_path_[kTextSize] = {};
  char raster_info_[kTextSize] = {};
  char input_directory_[kTextSize] = {};
  char output_directory_[kTextSize] = {};
  bool texts_fit_ = true;
};
