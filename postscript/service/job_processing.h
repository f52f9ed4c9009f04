// Processing one job: its header, the engine run, the result TIFF and the
// job file's removal. Runs on the job thread only, one job at a time.
//
// What a job may do: its result path must be the output folder's path, a
// slash and a ".tif" name, compared as text (nothing of it is looked up),
// and the result is written under a temporary name through the folder's
// descriptor, then renamed into place, so a link planted at that name is
// replaced, never followed. A result is not written when the service's own
// files in the output and engine folders would then hold more than the
// folder limit. A job file is opened without following a link and must be a
// regular file of one link and at most kMaxJobBytes, with a RasterInfo
// header that can be read, found and parsed; anything else is no job: it is
// refused and removed, its lines (the job's first ones are held until its
// header is read) summed up with the others of a round past a few
// (repeated_lines.h). Every job runs within the time limit: past it the
// engine is interrupted.
//
// A job is served once. Its file is removed at the end under the name it
// was taken by only while that name still holds it; a file that has a name
// elsewhere by then (a copying tool renamed it whole while it was served,
// within the tree or away and back) is kept open, and wherever a later
// change or look turns it up it is removed with one line, not served again.
// Its client waits while its file is there, so the file stays until the
// result is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "imagelib/image_record.h"
#include "postscript/client/job_key.h"
#include "postscript/service/folder_tally.h"
#include "postscript/service/job_timer.h"

namespace psraster {

// Lines a job may add to the log through the engine's callbacks (its
// output, the engine's messages, its pages); the rest are counted, and one
// line at the job's end says how many were left out.
constexpr int kJobLogLines = 200;

// Largest job file taken (the largest program a client writes is about
// 250 MB).
constexpr int64_t kMaxJobBytes = int64_t(512) << 20;

// The setting of the folder limit, in MiB.
extern const char* const kFolderLimitSetting;  // "PS_RASTER_SERVICE_FOLDER_LIMIT"
// The setting of the output limit (a job's text, as the engine counts it),
// in MiB.
extern const char* const kOutputLimitSetting;  // "PS_RASTER_SERVICE_OUTPUT_LIMIT"

// What every job needs of the service, set at start-up.
struct JobContext {
  std::string output_path;    // the output folder's path as resolved (the clients build theirs alike)
  std::string output_folder;  // its real path, which the service opens it by
  dev_t output_device = 0;
  ino_t output_inode = 0;
  std::string engine_folder;  // where the engine puts the files of jobs
  uint64_t folder_limit = 0;  // bytes the service's files in the two folders may hold (0: no limit)
  FolderTally folder_tally;   // what they hold, for the result's check and the engine's delivery
  double time_limit = 45;     // seconds per job
  JobKey key = {};
  JobTimer timer;
};
JobContext& job_context();

// The state of the job in hand (the engine callbacks fill the image).
struct JobState {
  std::string job_path;
  char result_path[260] = "";  // decoded; empty while the job has none
  std::string result_name;     // its last part, a name in the output folder
  int width = 0, height = 0, oversampling = 1;
  int source_stride = 0;        // bytes per band row, set by the raster header
  ImageRecord* image = nullptr;  // width x height, four 8-bit channels
  bool valid_header = false;     // the last raster header was the job's page
  bool page_seen = false;        // a valid raster header arrived
  int log_lines_left = kJobLogLines;
  int64_t lines_left_out = 0, text_left_out = 0;  // lines, and bytes of the job's output among them
};

// True when the job in hand may log one more line through a callback;
// else the line (with `text_bytes` of the job's output) is counted as left
// out.
bool job_may_log(size_t text_bytes);
JobState& job_state();

// Sets the output folder of job_context() from its path; false when it has
// no real path or cannot be examined, and (logged) when its path is not
// absolute or has a "." or ".." part or a doubled slash, which a result
// path may not have.
bool set_output_folder(const char* path);

// True when `result_path` is the output folder's path (as resolved, or its
// real path), a slash and a ".tif" name, with no "." or ".." part and no
// doubled slash; its name then goes to *name. Only text is compared: no
// part of the path is looked up, so the answer says nothing of what any
// folder holds.
bool result_path_allowed(const char* result_path, std::string* name);

// What the service's files in the output and engine folders hold, from
// job_context().folder_tally, for the engine's check before a delivery: 0
// and *bytes, or -1 when they cannot be counted. Job thread only.
int count_service_folder_bytes(uint64_t* bytes);

// What write_result did.
enum class ResultWrite { kWritten, kFailed, kPastFolderLimit };

// Writes `record` at the job's result path: a temporary file made through
// the output folder's descriptor (exclusive, not through a link, 0640),
// named ".<UUID>.part", renamed into place. Nothing is written, and one line
// says so, when the service's files in the output and engine folders would
// then hold more than the folder limit (`placeholder`: the record is the
// placeholder, and the job then gets no result). A file of the service's
// that the result would replace counts too: a client may rename it away
// while the result is written, and it then stays.
ResultWrite write_result(const ImageRecord* record, bool placeholder = false);

// Removes what a service stopped while writing a result left in the output
// folder: regular files of this user named as write_result's temporary
// files, nothing else, reached from the folder's descriptor. The number
// removed, or -1 when the folder cannot be read.
int remove_result_leftovers();

// The job thread's new-file callback: processes the job file `name` of the
// folder open at `folder` (`job_path` names it in the log) and removes it;
// a file served before under another name is only removed. The result
// means nothing.
int ProcessPostScriptFile(int folder, const char* name, const char* job_path);

// Reads the job's RasterInfo line from the open job file; false when there
// is none that may be used, with why held among the name's lines
// (repeated_lines.h) until it is known whether the refusal is said.
bool read_raster_info(int fd);
// Feeds the page request and the whole job to the engine; false (logged)
// when the engine refused a piece or the job could not be read.
bool feed_postscript_job(int fd);

}  // namespace psraster
