// What a job has left in its folders, against its limits. The worker
// checks it while the job runs and at the job's end, the engine library
// again before it delivers anything. And what the service's own files in
// the shared folders hold, against the folder limit: counted whole at the
// service's start (and by the engine library before a delivery when the
// service gives it no count of its own), then kept up to date name by name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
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

// What the process whose /proc/<pid>/io is open at `io` has written: the
// kernel's count of bytes written (wchar), which holds every write call of
// it (to files, pipes and terminals) but not what it sends with sendmsg.
// False when it cannot be read.
bool read_bytes_written(int io, uint64_t* written);

// A job's limits; 0 is no limit.
struct JobLimits {
  uint64_t file_bytes = 0;   // the size of one file
  uint64_t write_bytes = 0;  // bytes written, and the sizes of its files, in all
  uint64_t names = 0;        // names in its folders
};

// A limit a job has passed, as the worker reports it to the engine library,
// which puts it into words with its own limits: nothing of the worker's
// text reaches the engine's line.
enum class JobLimit : uint32_t {
  kNone = 0,
  kNames = 1,        // value: the names the job made
  kFileHolds = 2,    // value: the bytes its largest file holds
  kWritten = 3,      // it wrote more than its limit in all
  kFilesHold = 4,    // value: the bytes its files hold
  kFileReached = 5,  // a write of it reached the limit of a file
};
struct PassedLimit {
  JobLimit limit = JobLimit::kNone;
  uint64_t value = 0;
};

// Which limit a job with `files` that has written `written` bytes has
// passed (kNone when none). A file counts at its size, so a sparse file
// counts what copying it writes.
PassedLimit limit_passed(const JobFiles& files, uint64_t written, const JobLimits& limits);

// `passed` in words, e.g. "the job made 101 names in its folders, more than
// its limit of 100"; "" for kNone or a limit not known.
std::string limit_words(const PassedLimit& passed, const JobLimits& limits);

// Which limit a job has passed, in words ("" when none).
std::string passed_limit(const JobFiles& files, uint64_t written, const JobLimits& limits);

// What the name `name` in the open folder `dir` counts for the folder
// limit: the size of a regular file of this process's user (a file counts
// at its size: what the service writes there is dense), else 0 (another
// user's file, a link, which is not followed, a folder, a name not there).
uint64_t own_file_size(int dir, const char* name);

// Calls `each` with every name that lies directly in the open folder `dir`
// and counts for the folder limit (own_file_size above 0), and its size.
// Subfolders are not entered; the names are read one at a time, so this
// holds no list however many names clients put there. False when the
// folder cannot be read.
bool for_each_own_file(int dir, const std::function<void(const char* name, uint64_t size)>& each);

// Adds to *bytes what the files of the folder `dir` count for the folder
// limit (for_each_own_file); false when the folder cannot be read.
bool add_own_file_bytes(int dir, uint64_t* bytes);

// The same over two open folders (`second` may be -1); a folder given twice
// counts once.
bool own_file_bytes(int first, int second, uint64_t* bytes);

// Opens the folder `path`, not through a link, when it is still the folder
// `device`/`inode` that stood there at start-up; -1 otherwise.
int open_folder_as_at_start(const std::string& path, dev_t device, ino_t inode);

}  // namespace psengine
