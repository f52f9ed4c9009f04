// A job's folder, and the delivery of its files. Every job gets a new
// folder "psjob-XXXXXX" of this user alone, in the first place where no
// other user can move or replace anything (make_job_folder), reached only
// through the descriptors it was made with, as the worker reaches it: it is
// the job's TMPDIR, and "files" in it, when the job may write, is where its
// files go. When the job has ended well and within its limits, the regular
// files there are copied into the write folder (PsEngineOptions in
// ps_engine.h), once the library's own count of what the job left and its
// worker wrote (job_watch.h) finds it within its limits; the folder is then
// removed with all in it, never through a link.
#include "postscript/engine/job_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "postscript/engine/engine_state.h"
#include "postscript/engine/folder_names.h"
#include "postscript/engine/job_files.h"
#include "postscript/engine/job_watch.h"
#include "postscript/engine/trusted_folders.h"

namespace psengine {
namespace {

// Files of one job put into the write folder at most (Typo's layout job
// leaves one); the rest are dropped.
constexpr size_t kMaxDeliveredFiles = 64;

// Makes a new folder "psjob-XXXXXX" of this user alone in `base` and opens
// it; -1 (errno set) when it cannot.
int make_job_dir(int base, std::string* name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r) return -1;
    *name = "psjob-";
    for (unsigned char c : r) *name += kLetters[c % 62];
    if (mkdirat(base, name->c_str(), 0700) == 0) {
      const int fd = openat(base, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && fchmod(fd, 0700) == 0) return fd;
      const int e = errno;
      if (fd >= 0) close(fd);
      unlinkat(base, name->c_str(), AT_REMOVEDIR);
      errno = e ? e : EPERM;
      return -1;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Removes the contents of the open folder `dir` and closes it, never
// following a link.
void empty_folder(int dir) {
  std::vector<std::string> names;
  folder_names(dir, &names);
  for (const std::string& name : names) {
    if (unlinkat(dir, name.c_str(), 0) == 0) continue;
    const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    empty_folder(sub);
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  close(dir);
}

// Copies `size` bytes of the open file `from` into a new unnamed file of
// the folder `to` (0640); its descriptor, or -1 (*why says why), when it
// cannot. Until it is named, a kill leaves nothing of it behind.
int copy_unnamed(int from, uint64_t size, int to, std::string* why) {
  const int out = openat(to, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0640);
  if (out < 0) {
    *why = std::string("cannot make an unnamed file there: ") + strerror(errno);
    return -1;
  }
  bool ok = fchmod(out, 0640) == 0;
  std::vector<char> buffer(1 << 20);
  for (uint64_t done = 0; ok && done < size;) {
    const size_t want = size - done < buffer.size() ? (size_t)(size - done) : buffer.size();
    const ssize_t n = read(from, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // shorter than its size
    ok = n > 0;
    for (ssize_t put = 0; ok && put < n;) {
      const ssize_t w = write(out, buffer.data() + put, (size_t)(n - put));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) put += w;
    }
    if (ok) done += (uint64_t)n;
  }
  if (!ok) {
    *why = strerror(errno ? errno : EIO);
    close(out);
    return -1;
  }
  return out;
}

// Gives the unnamed file `fd` the name `name` in the folder `to`, never in
// place of anything already there. False (errno set) when it cannot.
bool name_file(int fd, int to, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), to, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether `adding` bytes more keep this user's files in the write folder
// (open at `to`) and the output folder within the folder limit; else false
// and *why says why. The job thread is the only writer of this user's
// files there, so what is counted now is what the folders hold when the
// files are named. The caller's count, where it gives one, stands for both
// folders.
bool within_folder_limit(int to, uint64_t adding, std::string* why) {
  const auto n = [](uint64_t v) { return std::to_string((unsigned long long)v); };
  // The folders in words, not paths: the service keeps the first 259
  // characters of a line, and long paths would push the sizes out.
  const std::string folders = g.output_folder.empty() ? "the write folder" : "the write and output folders";
  uint64_t held = 0;
  bool counted = false;
  if (g.count_folder_bytes) {
    counted = g.count_folder_bytes(&held) == 0;
  } else {
    int out = -1;
    if (!g.output_folder.empty()) {
      out = open_folder_as_at_start(g.output_folder, g.output_device, g.output_inode);
      if (out < 0) {
        *why =
            "the job's files are not delivered: " + g.output_folder + " is not the folder the engine started with";
        return false;
      }
    }
    counted = own_file_bytes(to, out, &held);
    if (out >= 0) close(out);
  }
  if (!counted) {
    *why = "the job's files are not delivered: the service's files in " + folders + " cannot be counted";
    return false;
  }
  if (held + adding > g.folder_bytes) {
    *why = "the job's files (" + n(adding) + " bytes) are not delivered: with them the service's files in " +
           folders + " would hold " + n(held + adding) + " bytes, more than the folder limit of " +
           n(g.folder_bytes) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

void remove_job_folder() {
  if (g.job_files >= 0) close(g.job_files);
  g.job_files = -1;
  if (g.job_dir >= 0) empty_folder(g.job_dir);
  g.job_dir = -1;
  if (g.job_base >= 0) {
    unlinkat(g.job_base, g.job_name.c_str(), AT_REMOVEDIR);
    close(g.job_base);
  }
  g.job_base = -1;
  g.job_name.clear();
}

bool make_job_folder() {
  std::vector<std::string> places;
  if (!g.temp.empty()) places.push_back(g.temp);
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir && *tmpdir) places.push_back(tmpdir);
  places.push_back("/tmp");
  std::string refused_places, missing_places;
  const auto passed_over = [&] {
    return refused_places + (refused_places.empty() || missing_places.empty() ? "" : "; ") + missing_places;
  };
  for (const std::string& place : places) {
    bool missing = false;
    std::string refused, why;
    const int base = open_trusted_folder(place, StickyFolders::kAllowed, &missing, &refused, &why);
    std::string* notes = missing ? &missing_places : &refused_places;
    if (base >= 0) {
      std::string name;
      const int dir = make_job_dir(base, &name);
      int files = -1;
      if (dir >= 0 && !g.write_folder.empty()) {
        files = mkdirat(dir, "files", 0700) == 0
                    ? openat(dir, "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                    : -1;
        if (files < 0) {
          why = strerror(errno);
          empty_folder(dup(dir));
          close(dir);
          unlinkat(base, name.c_str(), AT_REMOVEDIR);
        }
      }
      if (dir >= 0 && (files >= 0 || g.write_folder.empty())) {
        g.job_base = base;
        g.job_name = name;
        g.job_dir = dir;
        g.job_files = files;
        if (!refused_places.empty() || !missing_places.empty())
          say_error("the job's folder is made in " + place + ", since " + passed_over() + "\n");
        return true;
      }
      if (dir < 0) why = strerror(errno);
      close(base);
      refused = place;
      why = "cannot make the job's folder in it: " + why;
      notes = &refused_places;
    }
    *notes += (notes->empty() ? "" : "; ") + refused + ": " + why;
  }
  say_error("no place for the job's folder: " + passed_over() + "\n");
  return false;
}

bool deliver_files() {
  const int to = open_folder_as_at_start(g.write_folder, g.write_device, g.write_inode);
  if (to < 0) {
    say_error("the job's files are not delivered: " + g.write_folder +
              " is not the folder the engine started with\n");
    return false;
  }
  // The job's files and what its worker wrote, as it ended.
  JobFiles files;
  uint64_t written = 0;
  const bool counted = count_job(&files, &written);
  const std::string passed = counted ? passed_limit(files, written, job_limits()) : "the job's folder cannot be read";
  std::vector<std::string> names;
  if (!passed.empty() || !folder_names(g.job_files, &names)) {
    close(to);
    say_error((passed.empty() ? std::string("the job's folder cannot be read") : passed) +
              ": its files are not delivered\n");
    return false;
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxDeliveredFiles) {
    say_error("the job left " + std::to_string(names.size()) + " names: only the first " +
              std::to_string(kMaxDeliveredFiles) + " are put into " + g.write_folder + "\n");
    names.resize(kMaxDeliveredFiles);
  }
  // The regular files among them, open, and what they hold: counted against
  // the folder limit before any is copied.
  struct Delivered {
    std::string name;
    int from = -1;
    uint64_t size = 0;
    int out = -1;  // the unnamed copy
  };
  std::vector<Delivered> delivered;
  uint64_t adding = 0;
  for (const std::string& name : names) {
    const int fd = openat(g.job_files, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      delivered.push_back({name, fd, (uint64_t)st.st_size, -1});
      adding += (uint64_t)st.st_size;
    } else {
      close(fd);
    }
  }
  std::string why;
  bool ok = delivered.empty() || within_folder_limit(to, adding, &why);
  if (!ok) say_error(why + "\n");
  // Every file is written first, then they are named: a failure on the way
  // names none.
  for (Delivered& d : delivered) {
    if (!ok) break;
    d.out = copy_unnamed(d.from, d.size, to, &why);
    close(d.from);
    d.from = -1;
    if (d.out < 0) {
      say_error("the job's files are not delivered: " + d.name + " cannot be written into " + g.write_folder +
                ": " + why + "\n");
      ok = false;
    }
  }
  for (const Delivered& d : delivered) {
    if (d.from >= 0) close(d.from);
    if (d.out < 0) continue;
    if (ok && !name_file(d.out, to, d.name)) {
      if (errno == EEXIST) {
        say_error("the job's file " + d.name + " is not put into " + g.write_folder + ": the name is taken\n");
      } else {
        say_error("the job's file " + d.name + " is not put into " + g.write_folder + ": " + strerror(errno) +
                  "\n");
        ok = false;
      }
    }
    close(d.out);
  }
  close(to);
  return ok;
}

}  // namespace psengine
