// What a job has left in its folders, against its limits. The worker
// checks it while the job runs and at the job's end, the engine library
// again before it delivers anything.
#pragma once

#include <cstdint>
#include <string>

namespace psengine {

// Added up over a job's folders: every name in them but folders, and the
// sizes of the regular files among them.
struct JobFiles {
  uint64_t names = 0;
  uint64_t bytes = 0;    // in all
  uint64_t largest = 0;  // the largest file
};

// Adds what lies directly in the open folder `dir` to *files; false when
// the folder cannot be read.
bool add_job_files(int dir, JobFiles* files);

// A job's limits; 0 is no limit.
struct JobLimits {
  uint64_t file_bytes = 0;   // the size of one file
  uint64_t write_bytes = 0;  // bytes written, and the sizes of its files, in all
  uint64_t names = 0;        // names in its folders
};

// Which limit a job with `files` that has written `written` bytes has
// passed, in words ("" when none). A file counts at its size, so a sparse
// file counts what copying it writes.
std::string passed_limit(const JobFiles& files, uint64_t written, const JobLimits& limits);

}  // namespace psengine
