#include "postscript/service/job_processing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/home_directory.h"
#include "framework/log.h"
#include "framework/program_support.h"
#include "postscript/client/job_file.h"
#include "postscript/client/tiff_reader.h"
#include "postscript/engine/folder_names.h"
#include "postscript/engine/job_files.h"
#include "postscript/service/engine_binding.h"
#include "postscript/service/raster_info.h"
#include "postscript/service/repeated_lines.h"
#include "postscript/service/server.h"
#include "postscript/service/tiff_writer.h"

namespace psraster {

const char* const kFolderLimitSetting = "PS_RASTER_SERVICE_FOLDER_LIMIT";
const char* const kOutputLimitSetting = "PS_RASTER_SERVICE_OUTPUT_LIMIT";

namespace {

const char kRasterInfoTag[] = "%%RasterInfo:";

struct RecordDeleter {
  void operator()(ImageRecord* r) const { destroy_image_record(r); }
};

// The job thread's 64 KiB block.
unsigned char* block() {
  static std::unique_ptr<unsigned char[]> b(new unsigned char[kJobBlockSize]);
  return b.get();
}

// A job's file found under a name after its job was served: its name was
// changed (a copying tool that writes under a temporary name and renames
// the file whole) or another made while the job ran. Its descriptor is
// held, so that its inode is not given to another file while it is
// remembered; it is forgotten once it has no name left, or after
// kServedAwaySeconds.
struct ServedAway {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // the name it was served under, for the log
  double since = 0;  // seconds_now() at its job's end
};

// The files served that are still about under other names, oldest first:
// a handful at most (a client renames its own job while it is served).
constexpr size_t kServedAwayKept = 8;
constexpr double kServedAwaySeconds = 100;

std::vector<ServedAway>& served_away() {
  static std::vector<ServedAway> files;
  return files;
}

// Forgets the files served that have no name left, or were kept long
// enough.
void forget_served_away_gone() {
  std::vector<ServedAway>& files = served_away();
  const double now = seconds_now();
  for (size_t i = 0; i < files.size();) {
    struct stat st;
    if (fstat(files[i].fd, &st) != 0 || st.st_nlink == 0 || now - files[i].since > kServedAwaySeconds) {
      close(files[i].fd);
      files.erase(files.begin() + (long)i);
    } else {
      ++i;
    }
  }
}

// Keeps the served job file open at `fd` (which it then owns) as one to
// remove wherever it turns up; the oldest kept goes when there are
// kServedAwayKept.
void keep_served_away(int fd, const struct stat& st, const std::string& path) {
  std::vector<ServedAway>& files = served_away();
  if (files.size() >= kServedAwayKept) {
    close(files.front().fd);
    files.erase(files.begin());
  }
  ServedAway f;
  f.fd = fd;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  f.path = path;
  f.since = seconds_now();
  files.push_back(f);
}

// The file served before that `st` is, or null.
const ServedAway* served_before(const struct stat& st) {
  for (const ServedAway& f : served_away()) {
    if (f.device == st.st_dev && f.inode == st.st_ino) return &f;
  }
  return nullptr;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the job file `name` of the folder open at `folder`: never through a
// link, only a regular file of one link and of at most kMaxJobBytes. -1
// otherwise, with why in *open_error (an errno) or *refusal; *st is the
// file's status when it was opened (a refused one too), else zeroed.
int open_job_file(int folder, const char* name, struct stat* st, int* open_error, const char** refusal) {
  memset(st, 0, sizeof *st);
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *open_error = errno;
    return -1;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode))
    *refusal = "not a regular file";
  else if (st->st_nlink != 1)
    *refusal = "a file of more than one link";
  else if (st->st_size > kMaxJobBytes)
    *refusal = "larger than 512 MiB";
  if (*refusal) {
    close(fd);
    return -1;
  }
  return fd;
}

// Removes the job file `name` of the folder open at `folder`, when it is
// still there: the file of status `was` (a file opened; null when none
// was), not another that was given its name since, nor, once it was
// renamed away, nothing. False when it is there and cannot be removed
// (logged: a repeated line).
bool remove_job_file(int folder, const char* name, const char* path, const struct stat* was) {
  struct stat now;
  if (was && was->st_ino != 0) {
    if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;
    } else if (!same_file(now, *was)) {
      return true;
    }
  }
  if (unlinkat(folder, name, 0) == 0) return true;
  if (may_log_repeated(RepeatedLine::kNotRemoved))
    log_printf(LOG_WARN, "Failed to delete input file: \"%s\".\n", path);
  return false;
}

// The job file `name` (`job_path` in the log), of status `st`, is a file
// whose job was served under another name: it is removed here, with one
// line (summed up), and not served again.
void remove_served_again(int folder, const char* name, const char* job_path, const struct stat& st,
                         const ServedAway& served) {
  // The watcher's lines about the name go unsaid: this line says it all.
  leave_out_held_lines(HeldLines::kName);
  if (remove_job_file(folder, name, job_path, &st) && may_log_repeated(RepeatedLine::kServedBefore))
    log_printf(LOG_INFO, "Input file \"%s\" is the job served as \"%s\": removed, not served again.\n", job_path,
               served.path.c_str());
  forget_served_away_gone();
}

// A name write_result gives its temporary file: ".", the 36 characters of
// a UUID, ".part".
bool is_result_leftover_name(const char* name) {
  static const char kPart[] = ".part";
  if (!name || name[0] != '.' || strlen(name) != 1 + 36 + sizeof kPart - 1 || strcmp(name + 37, kPart) != 0)
    return false;
  for (int i = 0; i < 36; ++i) {
    const char c = name[1 + i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void write_placeholder() {
  std::unique_ptr<ImageRecord, RecordDeleter> rec(create_placeholder_record());
  if (!rec || write_result(rec.get(), true) == ResultWrite::kFailed)
    log_printf(LOG_ERROR, "Failed to write the placeholder result.\n");
}

// An absolute path without a "." or ".." part and without a doubled slash.
bool plain_absolute_path(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("//") != std::string::npos) return false;
  for (size_t at = 1; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// The size of the file write_tiff_stream makes of `record` (the layout in
// tiff_writer.h: the pixels from byte 198 + 2 per channel).
uint64_t result_file_bytes(const ImageRecord* record) {
  const int64_t pixels = image_record_data_size(record);
  return 198 + 2 * (uint64_t)record->channels + (pixels > 0 ? (uint64_t)pixels : 0);
}

// Whether a result of `bytes` keeps the service's files in the output and
// engine folders within the folder limit; else one line says why (the
// placeholder's line says the job gets no result). A file of the service's
// at the result's name counts: the rename that replaces it may find it
// renamed away by a client, and then both stay.
bool result_within_folder_limit(uint64_t bytes, bool placeholder) {
  JobContext& c = job_context();
  if (!c.folder_limit) return true;
  const char* const then = placeholder ? "the job gets no result" : "the job gets the placeholder";
  uint64_t held = 0;
  if (!c.folder_tally.held(&held)) {
    log_printf(LOG_ERROR, "The service's files in the output and engine folders cannot be counted: %s.\n", then);
    return false;
  }
  if (held + bytes <= c.folder_limit) return true;
  log_printf(LOG_ERROR,
             "The service's files in the output and engine folders hold %llu bytes: with the %s of %llu bytes they "
             "would pass %s, %llu MiB (%llu bytes): %s.\n",
             (unsigned long long)held, placeholder ? "placeholder" : "result", (unsigned long long)bytes,
             kFolderLimitSetting, (unsigned long long)(c.folder_limit >> 20), (unsigned long long)c.folder_limit,
             then);
  return false;
}

// Why the engine stopped a job whose text passed the output limit, that
// used its processor time (the time limit and a second more: a job that
// spins in more than one thread uses it before the time limit ends it), or
// that ran out of its memory; "" for another failure.
std::string engine_refusal(int code) {
  if (code == kPsEngineOutputRefused) {
    const uint64_t limit = engine().options.output_bytes;
    return ": the job's text passed " + std::string(kOutputLimitSetting) + ", " + std::to_string(limit >> 20) +
           " MiB (" + std::to_string((unsigned long long)limit) + " bytes)";
  }
  if (code == kPsEngineProcessorRefused) {
    return ": the job used its processor time, " + std::string(kTimeLimitSetting) + " and 1 s more (" +
           std::to_string(engine().options.cpu_seconds) + " s)";
  }
  if (code == kPsEngineMemoryRefused) {
    const uint64_t limit = engine().options.memory_bytes;
    return ": the job ran out of " + std::string(kMemoryLimitSetting) + ", " + std::to_string(limit >> 20) +
           " MiB (" + std::to_string((unsigned long long)limit) + " bytes)";
  }
  return "";
}

}  // namespace

JobContext& job_context() {
  static JobContext context;
  return context;
}

JobState& job_state() {
  static JobState state;
  return state;
}

int count_service_folder_bytes(uint64_t* bytes) { return job_context().folder_tally.held(bytes) ? 0 : -1; }

bool job_may_log(size_t text_bytes) {
  JobState& j = job_state();
  if (j.log_lines_left > 0) {
    --j.log_lines_left;
    return true;
  }
  ++j.lines_left_out;
  j.text_left_out += (int64_t)text_bytes;
  return false;
}

bool set_output_folder(const char* path) {
  JobContext& c = job_context();
  if (!path) return false;
  // The clients put a slash and a name behind this path: if that could not
  // pass result_path_allowed, no job could ever have a result.
  if (!plain_absolute_path(std::string(path) + "/x.tif")) {
    log_printf(LOG_ERROR,
               "The output folder \"%s\" is refused: a result path in it would not be absolute, or would have a "
               "\".\" or \"..\" part or a doubled slash.\n",
               path);
    return false;
  }
  char real[PATH_MAX];
  struct stat st;
  if (!realpath(path, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    log_printf(LOG_ERROR, "The output folder \"%s\" has no real path.\n", path);
    return false;
  }
  c.output_path = path;
  c.output_folder = real;
  c.output_device = st.st_dev;
  c.output_inode = st.st_ino;
  return true;
}

bool result_path_allowed(const char* result_path, std::string* name) {
  if (!result_path || !plain_absolute_path(result_path)) return false;
  const char* slash = strrchr(result_path, '/');
  const std::string folder(result_path, (size_t)(slash - result_path));
  const std::string base = slash + 1;
  if (base.empty() || base.size() > NAME_MAX || !has_tif_extension(base.c_str())) return false;
  // The path the clients build, or the folder's real path (the same folder,
  // resolved once at start; a user who gives psjob a resolved path writes
  // that). Text only: nothing is looked up.
  const JobContext& c = job_context();
  if (folder != c.output_path && folder != c.output_folder) return false;
  *name = base;
  return true;
}

int remove_result_leftovers() {
  const JobContext& c = job_context();
  const int dir = psengine::open_folder_as_at_start(c.output_folder, c.output_device, c.output_inode);
  if (dir < 0) return -1;
  struct stat st;
  std::vector<std::string> names;
  if (!folder_names(dir, &names)) {
    close(dir);
    return -1;
  }
  int removed = 0;
  for (const std::string& name : names) {
    if (is_result_leftover_name(name.c_str()) && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid() && unlinkat(dir, name.c_str(), 0) == 0)
      ++removed;
  }
  close(dir);
  return removed;
}

ResultWrite write_result(const ImageRecord* record, bool placeholder) {
  const JobContext& c = job_context();
  const JobState& j = job_state();
  if (!record || j.result_name.empty()) return ResultWrite::kFailed;
  // Not the folder the service started with: no result.
  const int dir = psengine::open_folder_as_at_start(c.output_folder, c.output_device, c.output_inode);
  if (dir < 0) return ResultWrite::kFailed;
  // Counted, then written: the job thread is the only writer of the
  // service's files there.
  if (!result_within_folder_limit(result_file_bytes(record), placeholder)) {
    close(dir);
    return ResultWrite::kPastFolderLimit;
  }
  char* uuid = new_uuid_string();
  const std::string temp = uuid ? std::string(".") + uuid + ".part" : std::string();
  free_uuid_string(uuid);
  const int fd = temp.empty() ? -1
                              : openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    close(dir);
    return ResultWrite::kFailed;
  }
  bool ok = fchmod(fd, 0640) == 0;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    ok = false;
  } else {
    ok = write_tiff_stream(f, record) && ok;
    if (fclose(f) != 0) ok = false;
  }
  // The rename replaces whatever has the name, a link included.
  if (ok) ok = renameat(dir, temp.c_str(), dir, j.result_name.c_str()) == 0;
  if (!ok) unlinkat(dir, temp.c_str(), 0);
  close(dir);
  return ok ? ResultWrite::kWritten : ResultWrite::kFailed;
}

bool read_raster_info(int fd) {
  JobState& j = job_state();
  GostCipher cipher;
  init_job_cipher(&cipher, job_context().key);
  unsigned char* plain = block();
  const long n = lseek(fd, 0, SEEK_SET) == 0 ? read_job_block(fd, &cipher, plain) : -1;
  if (n < 0) {
    hold_line(HeldLines::kName, LOG_ERROR, "Failed to read first block of input file: \"%s\".\n",
              j.job_path.c_str());
    return false;
  }
  if (!memmem(plain, (size_t)n, kRasterInfoTag, sizeof kRasterInfoTag - 1)) {
    hold_line(HeldLines::kName, LOG_ERROR, "Failed to find %%RasterInfo: comment.\n");
    return false;
  }
  RasterInfo info;
  std::string name;
  if (!parse_raster_info(plain, (size_t)n, &info) || !result_path_allowed(info.result_path, &name)) {
    hold_line(HeldLines::kName, LOG_ERROR, "Failed to parse %%RasterInfo: comment.\n");
    if (info.result_path[0])
      hold_line(HeldLines::kName, LOG_CONTINUE, "The result must be a .tif file in %s\n",
                job_context().output_path.c_str());
    return false;
  }
  memcpy(j.result_path, info.result_path, sizeof j.result_path);
  j.result_name = name;
  j.width = info.width;
  j.height = info.height;
  j.oversampling = info.oversampling;
  return true;
}

bool feed_postscript_job(int fd) {
  JobState& j = job_state();
  JobContext& c = job_context();
  EngineBinding& e = engine();
  if (!e.library) return false;
  char request[200];
  const int length =
      snprintf(request, sizeof request,
               "<< /OutputDevice (antialiased;filter=box;width=%dp;height=%dp;dpi=72;supersample=%d) >> "
               "setpagedevice ",
               j.width, j.height, j.oversampling < 1 ? 1 : j.oversampling);
  c.timer.arm(c.time_limit);
  bool ok = true;
  if (e.input(request, length) < 0) {
    log_printf(LOG_ERROR, "postscript_dll_input(page_characteristics) failed.\n");
    ok = false;
  } else {
    GostCipher cipher;
    init_job_cipher(&cipher, c.key);
    unsigned char* plain = block();
    int64_t total = 0;
    if (lseek(fd, 0, SEEK_SET) != 0) ok = false;
    while (ok) {
      const long n = read_job_block(fd, &cipher, plain);
      if (n <= 0) break;
      total += n;
      if (total > kMaxJobBytes) {
        log_printf(LOG_ERROR, "Input file grew past 512 MiB: refused.\n");
        e.restart();
        ok = false;
      } else if (const int code = e.input(reinterpret_cast<const char*>(plain), (int)n); code < 0) {
        log_printf(LOG_ERROR, "postscript_dll_input(input_PS_data) failed%s.\n", engine_refusal(code).c_str());
        ok = false;
      }
    }
    const int end = ok ? e.eof() : 0;
    if (end == kPsEngineFilesRefused) {
      // Past a limit on its files, or they could not be delivered: the job
      // has failed, whatever pages it made.
      log_printf(LOG_ERROR, "postscript_dll_eof() failed: the job's files were refused.\n");
      ok = false;
    } else if (end == kPsEngineOutputRefused || end == kPsEngineProcessorRefused || end == kPsEngineMemoryRefused) {
      log_printf(LOG_ERROR, "postscript_dll_eof() failed%s.\n", engine_refusal(end).c_str());
      ok = false;
    } else if (end != 0) {
      log_printf(LOG_ERROR, "postscript_dll_eof() failed.\n");
    }
  }
  if (c.timer.disarm())
    log_printf(LOG_ERROR, "The job ran past its time limit of %g seconds: stopped.\n", c.time_limit);
  return ok;
}

int ProcessPostScriptFile(int folder, const char* name, const char* job_path) {
  JobState& j = job_state();
  j.job_path = job_path;
  j.result_path[0] = '\0';
  j.result_name.clear();
  j.valid_header = j.page_seen = false;
  j.log_lines_left = kJobLogLines;
  j.lines_left_out = j.text_left_out = 0;
  forget_served_away_gone();
  const double start = seconds_now();
  int open_error = 0;
  const char* refusal = nullptr;
  struct stat st;
  const int fd = open_job_file(folder, name, &st, &open_error, &refusal);
  if (const ServedAway* served = st.st_ino ? served_before(st) : nullptr) {
    if (fd >= 0) close(fd);
    remove_served_again(folder, name, job_path, st, *served);
    return 0;
  }
  // The job's first lines wait with the watcher's lines about the file
  // (repeated_lines.h) until its header is read: a file that is no job
  // (not a job's file, no header that can be read, found or parsed) is a
  // refusal, counted with the others of its round, and only the first few
  // of a round are logged, each with all its lines.
  hold_line(HeldLines::kName, LOG_INFO, "Job: %s\n", file_name_part(job_path));
  if (open_error) {
    hold_line(HeldLines::kName, LOG_ERROR, "Failed to open input file: \"%s\".\n", job_path);
    hold_line(HeldLines::kName, LOG_CONTINUE, "%s\n", strerror(open_error));
  } else if (refusal) {
    hold_line(HeldLines::kName, LOG_ERROR, "Input file \"%s\" refused: %s.\n", job_path, refusal);
  }
  if (fd < 0 || !read_raster_info(fd)) {
    if (fd >= 0) close(fd);
    if (!may_log_repeated(RepeatedLine::kRefused)) {
      // Counted, not logged, nor the lines held about it.
      remove_job_file(folder, name, job_path, &st);
      return 0;
    }
    log_printf(LOG_ERROR, "Failed to get parameters from RasterInfo: comment.\n");
    remove_job_file(folder, name, job_path, &st);
    log_printf(LOG_INFO, "Completed. Elapsed time = %8.3f seconds.\n", seconds_now() - start);
    log_printf(LOG_DEBUG, "Returning from ProcessPostScriptFile() now.\n");
    return 0;
  }
  // A job: its lines are all said.
  say_held_lines();
  log_printf(LOG_INFO, "Raster parameters: %d x %d Oversampled: %d\n", j.width, j.height, j.oversampling);
  j.image = create_image_record(j.width, j.height, 4, SAMPLE_U8, 1);
  if (!j.image) {
    write_placeholder();
    log_printf(LOG_ERROR, "Failed to create image buffer (memory?).\n");
  } else {
    // The page starts white.
    memset(j.image->data, 255, (size_t)image_record_data_size(j.image));
    if (!feed_postscript_job(fd)) {
      log_printf(LOG_ERROR, "JaWS rasterizer failure.\n");
      write_placeholder();
    } else if (!j.page_seen) {
      log_printf(LOG_ERROR, "No page arrived: the job gets the placeholder.\n");
      write_placeholder();
    } else {
      const ResultWrite written = write_result(j.image);
      if (written == ResultWrite::kFailed) log_printf(LOG_ERROR, "Failed to write result image file.\n");
      if (written != ResultWrite::kWritten) write_placeholder();
    }
    destroy_image_record(j.image);
    j.image = nullptr;
  }
  if (j.lines_left_out > 0) {
    log_printf(LOG_WARN,
               "The job's log lines were cut after %d: %lld more lines, with %lld bytes of the job's output, "
               "were left out.\n",
               kJobLogLines, (long long)j.lines_left_out, (long long)j.text_left_out);
  }
  // Removed under its name when that still is the file served; one that
  // has a name elsewhere by now (renamed while it was served, or linked)
  // is kept open and removed where it turns up, not served again. The
  // client waits while its file is there, so it must stay until the
  // result is written.
  remove_job_file(folder, name, job_path, &st);
  struct stat after;
  if (fstat(fd, &after) == 0 && after.st_nlink > 0)
    keep_served_away(fd, st, job_path);
  else
    close(fd);
  log_printf(LOG_INFO, "Completed. Elapsed time = %8.3f seconds.\n", seconds_now() - start);
  log_printf(LOG_DEBUG, "Returning from ProcessPostScriptFile() now.\n");
  return 0;
}

}  // namespace psraster
