// PsRasterService run in the foreground in a temporary home: pages and
// their rows, hostile jobs, folder tricks and bombs, the stop, start-up
// refusals, the engine folders and subfolders of the input folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "change_queue.h"
#include "file_bytes.h"
#include "imagelib/image_record.h"
#include "nested_folders.h"
#include "framework/log.h"
#include "postscript/client/tiff_reader.h"
#include "postscript/service/engine_binding.h"
#include "postscript/service/job_processing.h"
#include "process_stat.h"
#include "psraster_service.h"

namespace {

struct RecordDeleter {
  void operator()(ImageRecord* r) const { destroy_image_record(r); }
};
typedef std::unique_ptr<ImageRecord, RecordDeleter> Record;

const char* const kBluePage = "0 0 1 setrgbcolor clippath fill showpage\n";

// Rows lo..hi-1 of a four-channel 8-bit record (as stored: bottom row
// first) that are not (r, g, b, 255); -1 for a record of another form.
int wrong_pixels(const ImageRecord* rec, int lo, int hi, int r, int g, int b) {
  if (!rec || rec->channels != 4 || rec->sample_type != SAMPLE_U8) return -1;
  int wrong = 0;
  const unsigned char* p = static_cast<const unsigned char*>(rec->data);
  for (int y = lo; y < hi; ++y) {
    for (int x = 0; x < rec->width; ++x) {
      const unsigned char* q = p + ((size_t)y * rec->width + x) * 4;
      if (q[0] != r || q[1] != g || q[2] != b || q[3] != 255) ++wrong;
    }
  }
  return wrong;
}

int64_t size_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (int64_t)st.st_size : -1;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// Everything below `root` but the `skipped` folders: kind, size, bytes and
// link targets, never through a link.
std::map<std::string, std::string> snapshot(const std::string& root, const std::vector<std::string>& skipped) {
  std::map<std::string, std::string> out;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string path = e.path().string();
      bool skip = false;
      for (const std::string& s : skipped) skip = skip || path == s;
      if (skip) continue;
      const auto st = e.symlink_status();
      if (std::filesystem::is_symlink(st)) {
        out[path] = "link " + std::filesystem::read_symlink(e.path()).string();
      } else if (std::filesystem::is_directory(st)) {
        out[path] = "folder";
        walk(path);
      } else {
        out[path] = "file " + read_file(path);
      }
    }
  };
  walk(root);
  return out;
}

// The paths whose entries differ between two snapshots.
std::vector<std::string> changed_paths(const std::map<std::string, std::string>& a,
                                       const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& e : a) {
    const auto it = b.find(e.first);
    if (it == b.end() || it->second != e.second) out.push_back(e.first);
  }
  for (const auto& e : b) {
    if (!a.count(e.first)) out.push_back(e.first);
  }
  return out;
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0xFFFFFFFFu;
}

// The user and group nobody: the service's own user in the rows that run it
// as another user than the test's (root).
constexpr uid_t kNobody = 65534;

// Says that a part of a test is left out here, and why.
void skip_part(const std::string& what, const std::string& why) {
  std::printf("[ SKIPPED  ] %s: %s\n", what.c_str(), why.c_str());
}

// Loads the job key in a forked child as the user `uid` in the group `gid`
// (this process is root): whether it reads the key `expected`.
bool key_read_as(uid_t uid, gid_t gid, const JobKey& expected) {
  const auto read = [&expected] {
    JobKey key;
    const bool same = load_job_key(&key) == JOB_KEY_SETTING && memcmp(&key, &expected, sizeof key) == 0;
    return std::string(same ? "" : "not read");
  };
  return said_as(uid, gid, read).empty();
}

// A short time limit and memory limit, so that hostile jobs end quickly.
void use_short_limits(PsRasterServiceHome* home) {
  home->store("PS_RASTER_SERVICE_TIME_LIMIT", "2");
  home->store("PS_RASTER_SERVICE_MEMORY_LIMIT", "256");
}

// Serves one blue job and checks its result (the service still works).
void expect_served(PsRasterServiceHome* home, const std::string& label) {
  static int count = 0;
  const std::string name = "good" + std::to_string(++count);
  home->submit(kBluePage, home->result(name + ".tif"), 8, 6, 2, name);
  ASSERT_TRUE(home->wait_consumed(name)) << label;
  Record r(read_tiff_image(home->result(name + ".tif").c_str()));
  ASSERT_NE(r, nullptr) << label;
  EXPECT_EQ(wrong_pixels(r.get(), 0, 6, 0, 0, 255), 0) << label;
  unlink(home->result(name + ".tif").c_str());
}

TEST(PsRasterService, PagesArriveBottomRowFirst) {
  PsRasterServiceHome home;
  // The key as the install script makes it: 80 hex digits, 0640, kept.
  const std::string key = home.home() + "/Settings/Variables/PS_RASTER_SERVICE_KEY";
  const std::string made = read_file(key);
  struct stat st;
  ASSERT_EQ(lstat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(made.size(), 84u);
  EXPECT_EQ(made.substr(0, 4), std::string("P\0\0\0", 4));
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_NE(std::system((std::string(ZEPHRONS_BUILD_DIR) + "/bin/psjob newkey " + key + " 2>/dev/null").c_str()), 0);
  EXPECT_EQ(read_file(key), made);
  ASSERT_TRUE(home.start()) << home.log();
  EXPECT_EQ(home.log().find("built-in test key"), std::string::npos);
  // The engine's start runs no client's code: the interpreter's banner is
  // the engine's own text, and no line before any job carries a job's mark.
  const std::string started = home.log();
  EXPECT_NE(started.find("INFO : ps_output():ps-engine: Copyright (C) "), std::string::npos) << started;
  EXPECT_EQ(started.find("():job: "), std::string::npos) << started;
  // Blue over the page, red over its lower half: the file's first H / 2
  // rows are red, the rest blue, every pixel exact (the box filter of n x n
  // equal samples).
  struct Case {
    int w, h, n;
  };
  for (const Case& c : {Case{64, 48, 4}, Case{63, 48, 4}, Case{4096, 16, 4}, Case{63, 48, 1}}) {
    const std::string label = std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.n);
    const std::string program = "0 0 1 setrgbcolor clippath fill 1 0 0 setrgbcolor 0 0 " + std::to_string(c.w) +
                                " " + std::to_string(c.h / 2) + " rectfill showpage\n";
    home.submit(program, home.result("page.tif"), c.w, c.h, c.n, "page");
    ASSERT_TRUE(home.wait_consumed("page")) << label;
    // The TIFF's pixels start at byte 206.
    EXPECT_EQ(size_of(home.result("page.tif")), 206 + 4 * c.w * c.h) << label;
    Record r(read_tiff_image(home.result("page.tif").c_str()));
    ASSERT_NE(r, nullptr) << label;
    ASSERT_EQ(r->width, c.w);
    ASSERT_EQ(r->height, c.h);
    EXPECT_EQ(wrong_pixels(r.get(), 0, c.h / 2, 255, 0, 0), 0) << label;
    EXPECT_EQ(wrong_pixels(r.get(), c.h / 2, c.h, 0, 0, 255), 0) << label;
    unlink(home.result("page.tif").c_str());
  }
  EXPECT_EQ(home.stop(), 0);
}

TEST(PsRasterService, HostileJobs) {
  PsRasterServiceHome home;
  use_short_limits(&home);
  const std::string root = home.root(), out = home.output();
  const std::string outside = "/tmp/zephrons_svc_" + std::to_string(getpid()) + "_x";
  write_file(root + "/sentinel", "keep me");
  write_file(root + "/victim", "not yours");
  ASSERT_TRUE(home.start()) << home.log();

  enum Expect { kNone, kPlaceholder, kPage };
  enum Form { kJob, kPlainJob, kSymlinkedJob, kHardLinkedJob, kHugeJob, kPlantedLink };
  struct Row {
    const char* label;
    std::string program;  // the PostScript, or the plain job for kPlainJob
    std::string result;   // the RasterInfo path
    int width;
    Form form;
    Expect expect;
  };
  const std::string r = out + "/r.tif";
  const std::string unterminated = "%!PS-Adobe-3.0\n%%RasterInfo: " + out + "/";
  const std::vector<Row> rows = {
      {"../x.tif", kBluePage, out + "/../x.tif", 8, kJob, kNone},
      // Paths that lead into the output folder all the same: only the path
      // the clients build is taken (resolving the others would tell which
      // names the service's own folders hold).
      {"<output>/../PsRasterServiceOutput/r.tif", kBluePage, out + "/../PsRasterServiceOutput/r.tif", 8, kJob, kNone},
      {"a /./ part", kBluePage, out + "/./r.tif", 8, kJob, kNone},
      {"a doubled slash", kBluePage, out + "//r.tif", 8, kJob, kNone},
      {"Logs/../PsRasterServiceOutput/r.tif", kBluePage, home.home() + "/Logs/../PsRasterServiceOutput/r.tif", 8,
       kJob, kNone},
      {"/tmp/x.tif", kBluePage, outside + ".tif", 8, kJob, kNone},
      {"no .tif", kBluePage, out + "/r.png", 8, kJob, kNone},
      {"a 300-character name", kBluePage, out + "/" + std::string(296, 'a') + ".tif", 8, kJob, kNone},
      {"width 4097", kBluePage, r, 4097, kJob, kNone},
      {"no RasterInfo", "%!PS-Adobe-3.0\n" + std::string(kBluePage), r, 8, kPlainJob, kNone},
      // The path runs to the end of the first block: no white space ends it.
      {"RasterInfo cut by the block's end",
       unterminated + std::string(65536 - unterminated.size(), 'a') + " 8 6 1\n" + kBluePage, r, 8, kPlainJob, kNone},
      {"an empty file", "", r, 8, kPlainJob, kNone},
      {"a symlinked job", kBluePage, r, 8, kSymlinkedJob, kNone},
      {"a job of two links", kBluePage, r, 8, kHardLinkedJob, kNone},
      {"a job of 600 MiB", kBluePage, r, 8, kHugeJob, kNone},
      {"a link planted at the result name", kBluePage, r, 8, kPlantedLink, kPage},
      {"(/tmp/x) (w) file", "(" + outside + ") (w) file (x) writestring showpage\n", r, 8, kJob, kPlaceholder},
      {"a write into the output folder", "(" + out + "/evil.tif) (w) file (x) writestring showpage\n", r, 8, kJob,
       kPlaceholder},
      {"deletefile", "(" + root + "/sentinel) deletefile showpage\n", r, 8, kJob, kPlaceholder},
      {"reading the job key", "(" + home.home() + "/Settings/Variables/PS_RASTER_SERVICE_KEY) (r) file "
       "100 string readstring showpage\n", r, 8, kJob, kPlaceholder},
      {"{} loop", "{} loop\n", r, 8, kJob, kPlaceholder},
      {"{} loop as the last bytes", "{} loop", r, 8, kJob, kPlaceholder},
      {"a page, then {} loop as the last bytes", "0 0 1 setrgbcolor clippath fill showpage {} loop", r, 8, kJob,
       kPage},
      {"no showpage", "0 0 1 setrgbcolor clippath fill\n", r, 8, kJob, kPlaceholder},
      {"more memory than allowed", "[ 0 1 1000 { 1000000 array } for ] showpage\n", r, 8, kJob, kPlaceholder},
  };
  const std::vector<std::string> skipped = {home.home() + "/Logs", out};
  for (const Row& row : rows) {
    const std::map<std::string, std::string> before = snapshot(root, skipped);
    const bool tmp_before = exists(outside) || exists(outside + ".tif");
    std::string job = "job", job_path = home.input() + "/job";
    switch (row.form) {
      case kJob:
      case kPlantedLink:
        if (row.form == kPlantedLink) {
          ASSERT_EQ(symlink((root + "/victim").c_str(), r.c_str()), 0);
        }
        home.submit(row.program, row.result, row.width, 6, 1, job);
        break;
      case kPlainJob: home.write_raw_job(row.program, job_path); break;
      case kSymlinkedJob:
        // A valid job outside, and a link to it made in the input folder.
        home.submit(row.program, row.result, row.width, 6, 1, "real", root);
        ASSERT_EQ(symlink((root + "/real").c_str(), job_path.c_str()), 0);
        break;
      case kHardLinkedJob:
        // Moved in, so the service notices it; the job has two links.
        home.submit(row.program, row.result, row.width, 6, 1, "real", root);
        ASSERT_EQ(link((root + "/real").c_str(), (root + "/second").c_str()), 0);
        ASSERT_EQ(rename((root + "/second").c_str(), job_path.c_str()), 0);
        break;
      case kHugeJob:
        // A valid start, made 600 MiB long (sparse), then moved in.
        home.submit(row.program, row.result, row.width, 6, 1, "real", root);
        ASSERT_EQ(truncate((root + "/real").c_str(), (off_t)600 << 20), 0);
        ASSERT_EQ(rename((root + "/real").c_str(), job_path.c_str()), 0);
        break;
    }
    ASSERT_TRUE(home.wait_consumed(job)) << row.label;
    // Only the expected result, if any, is in the output folder.
    const std::vector<std::string> left = names_in(out);
    if (row.expect == kNone) {
      EXPECT_TRUE(left.empty()) << row.label << ": " << (left.empty() ? "" : left[0]);
    } else {
      ASSERT_EQ(left, std::vector<std::string>{"r.tif"}) << row.label;
      if (row.expect == kPlaceholder) {
        EXPECT_EQ(size_of(r), 222) << row.label;
      } else {
        Record rec(read_tiff_image(r.c_str()));
        ASSERT_NE(rec, nullptr) << row.label;
        EXPECT_EQ(wrong_pixels(rec.get(), 0, 6, 0, 0, 255), 0) << row.label;
      }
    }
    unlink(r.c_str());
    unlink((root + "/real").c_str());
    // Nothing else changed: not the victim of the link, not the sentinel,
    // no file in /tmp, no temporary folder of the engine left behind.
    EXPECT_EQ(snapshot(root, skipped), before) << row.label;
    EXPECT_EQ(exists(outside) || exists(outside + ".tif"), tmp_before) << row.label;
    expect_served(&home, row.label);
  }
  EXPECT_EQ(read_file(root + "/victim"), "not yours");
  EXPECT_EQ(home.stop(), 0);
}

// The names of the jobs in the log's "Job: " lines, in their order.
std::vector<std::string> jobs_in_log(const std::string& log) {
  std::vector<std::string> out;
  for (size_t at = log.find("Job: "); at != std::string::npos; at = log.find("Job: ", at + 1)) {
    const size_t end = log.find('\n', at);
    out.push_back(log.substr(at + 5, end - at - 5));
  }
  return out;
}

// Sets a file's modification time to `seconds` after the epoch.
void set_age(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Waits for `text` in the log, at or after byte `from`.
void wait_for_log(const PsRasterServiceHome& home, const std::string& text, size_t from = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (home.log().find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(home.log().find(text, from), std::string::npos) << text;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A font file of the kind the interpreter finds in its font folders by the
// name in its first line: SquareFont, whose H is a filled square one em wide.
const char* const kSquareFont =
    "%!PS-AdobeFont-1.0: SquareFont 001\n"
    "12 dict begin /FontName /SquareFont def /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def\n"
    "/FontBBox [0 0 1000 1000] def /Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for\n"
    "Encoding 72 /H put /CharProcs 2 dict def CharProcs begin /.notdef {} def\n"
    "/H { 0 0 moveto 1000 0 lineto 1000 1000 lineto 0 1000 lineto closepath fill } def end\n"
    "/BuildGlyph { 1000 0 0 0 1000 1000 setcachedevice exch /CharProcs get exch 2 copy known not "
    "{ pop /.notdef } if get exec } bind def\n"
    "/BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec } bind def\n"
    "currentdict end /SquareFont exch definefont pop\n";

// The sanitizer's allocator keeps freed blocks aside for a while (some
// hundred MiB of them), so a service's peak there tells of the sanitizer:
// the bound on it is checked in the other builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeaksTell = false;
#else
constexpr bool kPeaksTell = true;
#endif

// Under the sanitizer the service lists names some three times slower: a
// job whose change a flood of names ran out of the queue waits for a look
// to reach it, so the floods there are a quarter as large, and a job beside
// one is served within two seconds (one elsewhere).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFloodShare = 4;
constexpr double kBesideFlood = 2.0;
#else
constexpr int kFloodShare = 1;
constexpr double kBesideFlood = 1.0;
#endif

// Folders "d", each in the one before, `levels` deep below `top`: made and
// removed from descriptors, as their paths soon pass PATH_MAX.
constexpr int kDeepFolders = 20000;
bool make_deep_tree(const std::string& top, int levels) {
  const int fd = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool made = fd >= 0 && make_nested_folders(fd, levels);
  if (fd >= 0) close(fd);
  return made;
}
// Removes them from the bottom up; true when `top` holds no "d" then.
bool remove_deep_tree(const std::string& top) {
  const int fd = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool removed = fd >= 0 && remove_nested_folders(fd);
  if (fd >= 0) close(fd);
  return removed && !exists(top + "/d");
}
// Said once a run, for the first folder too deep to watch.
const char* const kTooDeep = "in the input folder is not watched, nor anything below it: its path does not fit in "
                             "the system's limit of 4096 bytes (PATH_MAX).";

// Stops process `pid` (SIGSTOP) and waits until it has stopped; false when
// it does not within 10 s.
bool pause_process(pid_t pid) {
  if (kill(pid, SIGSTOP) != 0) return false;
  for (int i = 0; i < 10000 && !process_stopped(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return process_stopped(pid);
}

// The watches on process `pid`'s inotify descriptors, in all; -1 when its
// descriptors cannot be read (another user's process, or one that is not
// dumpable).
int watches_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  std::filesystem::directory_iterator fds(proc + "/fd", error);
  if (error) return -1;
  int watches = 0;
  for (const auto& fd : fds) {
    if (std::filesystem::read_symlink(fd.path(), error).string() != "anon_inode:inotify") continue;
    std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) watches += line.compare(0, 11, "inotify wd:") == 0;
  }
  return watches;
}

// Makes `count` folders "<prefix><number>" of mode `mode` in the folder
// `dir` (as a client would: from the folder's descriptor), or removes them.
bool make_folders(const std::string& dir, const std::string& prefix, int count, mode_t mode) {
  const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool made = fd >= 0;
  for (int i = 0; made && i < count; ++i) made = mkdirat(fd, (prefix + std::to_string(i)).c_str(), mode) == 0;
  if (fd >= 0) close(fd);
  return made;
}
void remove_folders(const std::string& dir, const std::string& prefix, int count) {
  const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < count; ++i) unlinkat(fd, (prefix + std::to_string(i)).c_str(), AT_REMOVEDIR);
  if (fd >= 0) close(fd);
}

// Links and other names a client plants in the shared folders, jobs left
// in the input folder, and jobs that write or print without end. The job's
// files lie in a folder of its own; a file it names in the engine folder
// reaches there after the job, never through a name someone else made.
TEST(PsRasterService, FolderTricksAndBombs) {
  PsRasterServiceHome home;
  use_short_limits(&home);
  home.store("PS_RASTER_SERVICE_FILE_LIMIT", "1");   // MiB a file
  home.store("PS_RASTER_SERVICE_WRITE_LIMIT", "3");  // MiB in all
  home.store("PS_RASTER_SERVICE_NAME_LIMIT", "100");
  const std::string root = home.root(), engine = home.engine_folder(), in = home.input();
  const std::string victim = root + "/victim", r = home.result("r.tif");
  const std::string key = home.home() + "/Settings/Variables/PS_RASTER_SERVICE_KEY";
  write_file(victim, "not yours");
  std::filesystem::create_directories(root + "/dir");
  ASSERT_TRUE(home.start()) << home.log();

  enum Outcome { kNoResult, kPlaceholder, kPage };
  // What came back at r.tif (removed).
  auto outcome = [&] {
    const int64_t size = size_of(r);
    unlink(r.c_str());
    return size == 222 ? kPlaceholder : size == 206 + 8 * 6 * 4 ? kPage : kNoResult;
  };
  // Runs one job with result r.tif and says what came back.
  auto run = [&](const std::string& program) {
    home.submit(program, r, 8, 6, 1, "job");
    EXPECT_TRUE(home.wait_consumed("job"));
    return outcome();
  };
  // Another client's job, dropped now in the input folder, until it is
  // served (its page checked): its time in seconds, 60 when it is not.
  auto timed_run = [&](const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    home.submit(kBluePage, home.result(name + ".tif"), 8, 6, 1, name);
    const bool served = home.wait_consumed(name, "", 30);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(size_of(home.result(name + ".tif")), 206 + 8 * 6 * 4) << name;
    unlink(home.result(name + ".tif").c_str());
    return served ? seconds : 60.0;
  };
  auto write_to = [](const std::string& path) {
    return "(" + path + ") (w) file dup (evil) writestring closefile " + kBluePage;
  };
  // A 64 KiB string `s` for the bombs to write.
  const std::string piece = "/s 65536 string def ";
  // The log of the last job named "job".
  auto job_log = [&] {
    const std::string log = home.log();
    const size_t at = log.rfind("Job: job");
    return at == std::string::npos ? std::string() : log.substr(at);
  };
  // A file at `path` (a PostScript string) of `size` bytes, all but the
  // last one a hole: a seek and one byte written.
  auto sparse = [](const std::string& path, int64_t size) {
    return path + " (w) file dup " + std::to_string(size - 1) + " setfileposition dup (x) writestring closefile ";
  };
  // The service again with other limits on a job's files (MiB).
  auto restart_with = [&](int file_limit, int write_limit) {
    EXPECT_EQ(home.stop(), 0);
    home.store("PS_RASTER_SERVICE_FILE_LIMIT", std::to_string(file_limit));
    home.store("PS_RASTER_SERVICE_WRITE_LIMIT", std::to_string(write_limit));
    ASSERT_TRUE(home.start()) << home.log();
  };
  // Writes into `folder` a gs_init.ps that begins as the interpreter's own
  // start-up file does (its revision, which a job prints) and would then
  // write root/marker, outside every folder of a job's, before the
  // interpreter's safe mode is on.
  std::string revision;
  const std::string marker = root + "/marker";
  auto plant_init = [&](const std::string& folder) {
    if (revision.empty()) {
      EXPECT_EQ(run("revision = " + std::string(kBluePage)), kPage);
      const std::string log = job_log();
      const std::string tag = "ps_output():job: ";
      for (size_t at = log.find(tag); revision.empty() && at != std::string::npos; at = log.find(tag, at + 1)) {
        const std::string text = log.substr(at + tag.size(), log.find('\n', at) - at - tag.size());
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) revision = text;
      }
      ASSERT_FALSE(revision.empty()) << log;
    }
    write_file(folder + "/gs_init.ps", revision + "\n(" + marker + ") (w) file closefile\n");
  };
  // The one line of the engine in the last job's log (none of the
  // interpreter's: it never started), which is `line`.
  auto expect_refusal = [&](const std::string& line) {
    const std::string log = job_log();
    // The log keeps 259 characters of an engine's line.
    EXPECT_NE(log.find("ps_stderr():" + ("ps-engine: " + line).substr(0, 259) + "\n"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "ps_stderr():"), 1u) << log;
    EXPECT_EQ(count_of(log, "ps_output():"), 0u) << log;
  };
  // A job that leaves a file of 64 MiB (sparse, so that delivery takes
  // longest) in the engine folder.
  const int64_t large = int64_t(64) << 20;
  const std::string large_job = sparse("(" + engine + "/large)", large) + kBluePage;
  // Starts the service, which must refuse to start: status 1, and on its
  // console the one line that ends with `line`.
  auto expect_refused = [&](const std::string& line) {
    if (home.start()) {
      ADD_FAILURE() << "the service started";
      home.stop();
      return;
    }
    EXPECT_EQ(home.exit_status(), 1);
    const std::string console = home.console();
    EXPECT_EQ(count_of(console, "\n"), 1u) << console;
    EXPECT_NE(console.find(line + "\n"), std::string::npos) << console;
  };
  // A job that shows SquareFont's H over the whole page, and the check that
  // it came back black.
  const std::string show_square = "/SquareFont findfont 100 scalefont setfont 0 0 moveto (H) show showpage\n";
  auto expect_square = [&] {
    home.submit(show_square, r, 8, 6, 1, "job");
    EXPECT_TRUE(home.wait_consumed("job"));
    Record page(read_tiff_image(r.c_str()));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(wrong_pixels(page.get(), 0, 6, 0, 0, 0), 0);
    unlink(r.c_str());
  };
  // A line in the log's own form, as a job would forge it.
  const std::string forged = "(PsRasterServer) 04:40:00.00 ERROR: FORGED LINE written by a job";
  // The lines of the last job's log that are not the service's own: not
  // begun with its tag, or begun as a forged line.
  auto unmarked_lines = [&] {
    std::vector<std::string> out;
    const std::string log = home.log();
    const size_t at = log.rfind("Job: job");
    std::istringstream lines(at == std::string::npos ? log : log.substr(log.rfind('\n', at) + 1));
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, 17, "(PsRasterServer) ") != 0 || line.compare(0, forged.size(), forged) == 0)
        out.push_back(line);
    }
    return out;
  };
  // `text` as a PostScript hex string.
  auto hex_string = [](const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "<";
    for (unsigned char c : text) out += {kHex[c >> 4], kHex[c & 15]};
    return out + ">";
  };
  // The service again, started by `program` with `args`.
  auto restart_as = [&](const std::string& program, const std::vector<std::string>& args) {
    EXPECT_EQ(home.stop(), 0);
    ASSERT_TRUE(home.start(args, program)) << home.log();
  };
  // The service again, from a copy whose worker is a stand-in, which runs
  // the shell commands `job` for every job (not for the start's empty one)
  // and then becomes the real worker: code in the worker, as a job that
  // escaped the interpreter would run it. And the real one again.
  const std::string standin = root + "/standin";
  auto restart_with_standin = [&](const std::string& job) {
    const std::string bin = standin + "/bin", lib = standin + "/lib", build = ZEPHRONS_BUILD_DIR;
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(PsRasterServiceHome::program(), bin + "/PsRasterService");
    std::filesystem::copy_file(build + "/lib/libpsengine.so", lib + "/libpsengine.so");
    write_file(lib + "/ps-engine-worker", "#!/bin/sh\ncase \" $* \" in *\" --banner \"*) ;; *)\n" + job +
                                              " ;;\nesac\nexec '" + build + "/lib/ps-engine-worker' \"$@\"\n");
    ASSERT_EQ(chmod((lib + "/ps-engine-worker").c_str(), 0755), 0);
    restart_as(bin + "/PsRasterService", {});
  };
  auto restart_without_standin = [&] {
    restart_as(PsRasterServiceHome::program(), {});
    std::filesystem::remove_all(standin);
  };
  // The service again, with a stand-in that preloads the test's library
  // (tests/worker_code) into the real worker: once the worker has confined
  // itself, the library runs as code inside it what `worker_code` says.
  const std::string worker_code = root + "/worker_code";
  auto restart_with_worker_code = [&] {
    restart_with_standin("  export LD_PRELOAD='" + std::string(ZEPHRONS_BUILD_DIR) +
                         "/test-worker/code_inside_the_worker.so'\n"
                         "  export ZEPHRONS_WORKER_CODE=\"$(cat '" + worker_code + "')\"\n");
  };
  // More changes than the system's queue holds, made while the service
  // takes none (it has a job in hand, or is stopped): the changes after
  // them are lost, and the service looks through the input folder.
  // The service reads up to 1 MiB of changes while a job runs (and one
  // read more, some 2,000), 32 bytes each of these names: that many more.
  auto overflow_queue = [&] { ASSERT_TRUE(overflow_change_queue(in, (1 << 20) / 32 + 4096)); };
  // Rows that need a service that may not write everywhere stop it and
  // run it again as nobody in an installed home when this is root (which
  // may write into every folder, so serves them all); else as this user.
  const bool runs_as_nobody = geteuid() == 0;
  auto stop_for_its_own_user = [&] {
    EXPECT_EQ(home.stop(), 0);
    if (runs_as_nobody) {
      home.install_for(kNobody, kNobody);
      home.run_as(kNobody, kNobody);
    }
  };
  // The service stopped, it runs again as this user.
  auto back_to_this_user = [&] {
    if (runs_as_nobody) home.uninstall();
    ASSERT_TRUE(home.start()) << home.log();
  };
  std::string label_now;  // the row in hand
  struct Row {
    const char* label;
    std::function<void()> act;
  };
  const std::vector<Row> rows = {
      {"a link to a file outside",
       [&] {
         ASSERT_EQ(symlink(victim.c_str(), (engine + "/x").c_str()), 0);
         // The job's own file is written; the name stays the client's.
         EXPECT_EQ(run(write_to(engine + "/x")), kPage);
         EXPECT_EQ(std::filesystem::read_symlink(engine + "/x").string(), victim);
         unlink((engine + "/x").c_str());
       }},
      {"a dangling link",
       [&] {
         ASSERT_EQ(symlink((root + "/made").c_str(), (engine + "/y").c_str()), 0);
         EXPECT_EQ(run(write_to(engine + "/y")), kPage);
         EXPECT_FALSE(exists(root + "/made"));
         unlink((engine + "/y").c_str());
       }},
      {"a link to a folder",
       [&] {
         ASSERT_EQ(symlink((root + "/dir").c_str(), (engine + "/d").c_str()), 0);
         EXPECT_EQ(run(write_to(engine + "/d/z")), kPlaceholder);
         unlink((engine + "/d").c_str());
       }},
      {"a hard link to a file the client may read",
       [&] {
         ASSERT_EQ(link(victim.c_str(), (engine + "/h").c_str()), 0);
         EXPECT_EQ(run(write_to(engine + "/h")), kPage);
         struct stat st;
         ASSERT_EQ(lstat((engine + "/h").c_str(), &st), 0);
         EXPECT_EQ(st.st_nlink, 2u);
         unlink((engine + "/h").c_str());
       }},
      {"reading through a link",
       [&] {
         ASSERT_EQ(symlink(key.c_str(), (engine + "/k").c_str()), 0);
         const std::string read = "80 string readstring pop pop " + std::string(kBluePage);
         EXPECT_EQ(run("(" + engine + "/k) (r) file " + read), kPlaceholder);
         EXPECT_EQ(run("(" + engine + "/k) (r) systemdict /file get exec " + read), kPlaceholder);
         unlink((engine + "/k").c_str());
       }},
      {"a gs_init.ps planted in a library folder its group or everyone may write into",
       [&] {
         // The job fails before any worker starts; so does the service's
         // start, whose first empty job is refused the same way.
         const std::string lib = home.jaws_root() + "/lib";
         plant_init(lib);
         struct Case {
           mode_t mode;
           const char* why;
         };
         for (const Case& c : {Case{02775, "its group may write into it"}, Case{01777, "others may write into it"}}) {
           ASSERT_EQ(chmod(lib.c_str(), c.mode), 0);
           EXPECT_EQ(run(kBluePage), kPlaceholder) << c.why;
           EXPECT_FALSE(exists(marker)) << c.why;
           expect_refusal("the search path's folder " + lib + " is refused: " + c.why);
         }
         EXPECT_EQ(home.stop(), 0);
         EXPECT_FALSE(home.start());
         EXPECT_EQ(home.exit_status(), 1);
         const std::string log = home.log();
         EXPECT_NE(log.find("ps-engine: the search path's folder " + lib + " is refused: others may write into it\n"),
                   std::string::npos)
             << log;
         EXPECT_NE(log.find("HICK2 Failed to establish init files, fonts, temp space with Jaws."), std::string::npos);
         EXPECT_FALSE(exists(marker));
         ASSERT_EQ(chmod(lib.c_str(), 0755), 0);
         unlink((lib + "/gs_init.ps").c_str());
         unlink(marker.c_str());
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"a library folder swapped under a JAWSROOT its group may write into",
       [&] {
         // The client's folder is the service's user's own in this test:
         // what is refused is the folder above it, where names can change.
         const std::string jaws = home.jaws_root(), lib = jaws + "/lib";
         ASSERT_EQ(chmod(jaws.c_str(), 02775), 0);
         ASSERT_EQ(rename(lib.c_str(), (lib + ".moved").c_str()), 0);
         ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
         plant_init(lib);
         EXPECT_EQ(run(kBluePage), kPlaceholder);
         EXPECT_FALSE(exists(marker));
         expect_refusal("the search path's folder " + lib + " is refused: " + jaws + ": its group may write into it");
         std::filesystem::remove_all(lib);
         unlink(marker.c_str());
         ASSERT_EQ(rename((lib + ".moved").c_str(), lib.c_str()), 0);
         ASSERT_EQ(chmod(jaws.c_str(), 0755), 0);
       }},
      {"a Fontmap its group may write, and a font linked into font.add",
       [&] {
         const std::string lib = home.jaws_root() + "/lib", fontmap = lib + "/Fontmap";
         struct stat st;
         ASSERT_EQ(stat(fontmap.c_str(), &st), 0);
         ASSERT_EQ(chmod(fontmap.c_str(), 0664), 0);
         EXPECT_EQ(run(kBluePage), kPlaceholder);
         expect_refusal("the search path's folder " + lib + " is refused: Fontmap: its group may write it");
         ASSERT_EQ(chmod(fontmap.c_str(), st.st_mode & 07777), 0);
         // The same for a file deeper down, which the interpreter may open
         // by its path below its library folder.
         std::filesystem::create_directories(lib + "/sub/deeper");
         write_file(lib + "/sub/deeper/x.ps", "");
         ASSERT_EQ(chmod((lib + "/sub/deeper/x.ps").c_str(), 0646), 0);
         EXPECT_EQ(run(kBluePage), kPlaceholder);
         expect_refusal("the search path's folder " + lib + " is refused: sub/deeper/x.ps: others may write it");
         std::filesystem::remove_all(lib + "/sub");
         // An administrator links a font from a folder of root's into
         // font.add: the interpreter finds it there, through the folder's
         // descriptor, and draws its square over the whole page.
         const std::string fonts = root + "/fonts", add = home.jaws_root() + "/font.add";
         ASSERT_EQ(mkdir(fonts.c_str(), 0755), 0);
         ASSERT_EQ(mkdir(add.c_str(), 0755), 0);
         write_file(fonts + "/square.pfa", kSquareFont);
         ASSERT_EQ(symlink((fonts + "/square.pfa").c_str(), (add + "/square.pfa").c_str()), 0);
         expect_square();
         EXPECT_NE(job_log().find("Loading SquareFont font from /proc/self/fd/"), std::string::npos) << job_log();
         // The font's folder made writable by its group: the link is refused.
         ASSERT_EQ(chmod(fonts.c_str(), 02775), 0);
         EXPECT_EQ(run(show_square), kPlaceholder);
         expect_refusal("the search path's folder " + add + " is refused: square.pfa leads to " + fonts +
                        ": its group may write into it");
         std::filesystem::remove_all(add);
         std::filesystem::remove_all(fonts);
       }},
      {"a Fontmap entry naming a font in a folder its group may write into",
       [&] {
         // The interpreter reads a font file a Fontmap names by its path,
         // wherever it is: the file and every folder down to it are held to
         // the rule of the library folder, however the name is written.
         // Once its folder is closed to the group the entry serves.
         const std::string fontmap = home.jaws_root() + "/lib/Fontmap", fonts = root + "/fonts";
         const std::string lib = home.jaws_root() + "/lib", file = fonts + "/square.pfa";
         const std::string kept = read_file(fontmap);
         ASSERT_EQ(mkdir(fonts.c_str(), 0755), 0);
         ASSERT_EQ(chmod(fonts.c_str(), 02775), 0);
         write_file(file, kSquareFont);
         struct Case {
           std::string named, line;
         };
         const std::string open_to_group = "Fontmap names " + file + ": " + fonts + ": its group may write into it";
         const Case cases[] = {
             {"(" + file + ")", open_to_group},
             {hex_string(file), open_to_group},
             {"(../../fonts/square.pfa)",
              "Fontmap names ../../fonts/square.pfa: it leads out of the folders it is looked for in"},
             {"(%os%" + file + ")", "Fontmap names %os%" + file + ": it names a file of a device"},
         };
         for (const Case& c : cases) {
           write_file(fontmap, kept + "/SquareFont " + c.named + " ;\n");
           EXPECT_EQ(run(show_square), kPlaceholder) << c.named;
           expect_refusal("the search path's folder " + lib + " is refused: " + c.line);
         }
         ASSERT_EQ(chmod(fonts.c_str(), 0755), 0);
         write_file(fontmap, kept + "/SquareFont (" + file + ") ;\n");
         expect_square();
         write_file(fontmap, kept);
         std::filesystem::remove_all(fonts);
       }},
      {"a job's own font configuration, and a font it does not find",
       [&] {
         // The job writes a font configuration where a library that took
         // the job's folder for its home would read it, naming Logs and the
         // output folder for caches and its own folder for fonts, with a
         // line forged in an element the configuration's reader refuses and
         // quotes; then it asks for a font no one has. Nothing is written
         // outside its folder, and no line of the log is the job's unless
         // marked as the job's.
         const std::string logs = home.home() + "/Logs", out = home.output();
         const auto logs_now = [&] {
           std::vector<std::string> names = names_in(logs);
           std::sort(names.begin(), names.end());
           return names;
         };
         const std::vector<std::string> logs_before = logs_now();
         const std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n<cachedir>" + logs +
                                  "</cachedir>\n<cachedir>" + out +
                                  "</cachedir>\n<dir>/proc/self/fd/5</dir>\n<bad>x</bad>\n<int>1\n" + forged +
                                  "</int>\n</fontconfig>\n";
         EXPECT_EQ(run("(/proc/self/fd/5/.fonts.conf) (w) file dup " + hex_string(conf) +
                       " writestring closefile /NoSuchFont findfont 20 scalefont setfont 0 0 moveto (x) show " +
                       kBluePage),
                   kPage);
         EXPECT_EQ(logs_now(), logs_before);
         EXPECT_EQ(unmarked_lines(), std::vector<std::string>{});
       }},
      {"a font planted in a system font folder its group may write into",
       [&] {
         // /usr/local/share/fonts is root:staff 2775 on a stock system: a
         // member of staff plants a font whose code prints a marker. The
         // service runs in a mount namespace of its own, a scratch folder
         // of that mode over the system's (and one over the system's font
         // caches, which a worker that reached them would write as root);
         // a job asks for the planted font and gets a substitute.
         if (geteuid() != 0) return skip_part(label_now, "needs root for a mount namespace of the service's own");
         const std::string system_fonts = "/usr/local/share/fonts", caches = "/var/cache/fontconfig";
         const std::string urw = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
         const std::string unshare = "/usr/bin/unshare";
         for (const std::string& needed : {system_fonts, caches, urw, unshare}) {
           if (!exists(needed)) return skip_part(label_now, "no " + needed + " here");
         }
         // A real Type 1 font renamed, with code of its own in the clear.
         std::string font = read_file(urw);
         for (const auto& swap : {std::make_pair(std::string("NimbusSans-Regular"), std::string("ZzPlanted")),
                                  std::make_pair(std::string("(Nimbus Sans)"), std::string("(ZzPlanted)"))}) {
           for (size_t at = font.find(swap.first); at != std::string::npos; at = font.find(swap.first, at))
             font.replace(at, swap.first.size(), swap.second);
         }
         const size_t begin = font.find("dict begin\n");
         ASSERT_NE(begin, std::string::npos);
         font.insert(begin + 11, "(PLANTED-FONT-CODE-RAN) = flush\n");
         const std::string planted = root + "/planted", cache = root + "/caches";
         ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
         ASSERT_EQ(chmod(planted.c_str(), 02775), 0);
         ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
         write_file(planted + "/planted.t1", font);
         const std::string mounts = "mount --bind '" + planted + "' " + system_fonts + " && mount --bind '" + cache +
                                    "' " + caches;
         restart_as(unshare, {"-m", "--propagation", "private", "sh", "-c",
                              mounts + " && exec '" + PsRasterServiceHome::program() + "'"});
         const std::string show = "/ZzPlanted findfont 20 scalefont setfont 0 0 moveto (H) show ";
         EXPECT_EQ(run(show + kBluePage), kPage);
         EXPECT_EQ(job_log().find("PLANTED-FONT-CODE-RAN"), std::string::npos) << job_log();
         EXPECT_NE(job_log().find("Substituting font"), std::string::npos) << job_log();
         restart_as(PsRasterServiceHome::program(), {});
         std::filesystem::remove_all(planted);
         std::filesystem::remove_all(cache);
       }},
      {"a worker that writes 400002 lines of its own",
       [&] {
         // Code in the worker that writes to its standard output and error
         // (a stand-in here, which writes its lines and then becomes the
         // real worker): every line is the job's, marked, escaped and
         // counted in its 200, one line says how many more were left out,
         // and the service holds none of them. What the worker writes
         // counts against the job's write limit, 3 MiB here: 64 for the row.
         home.store("PS_RASTER_SERVICE_WRITE_LIMIT", "64");
         restart_with_standin("  printf 'x\\001y\\rz\\n' >&2\n"
                              "  yes '" + forged + "' | head -n 400000 >&2\n"
                              "  printf 'no end'");
         const int64_t idle = peak_memory(home.pid());
         ASSERT_GT(idle, 0);
         const int64_t before = size_of(home.log_path());
         EXPECT_EQ(run(kBluePage), kPage);
         const std::string log = job_log();
         EXPECT_LT(size_of(home.log_path()) - before, 64 << 10);
         if (kPeaksTell) { EXPECT_LT(peak_memory(home.pid()) - idle, 4 << 20) << "from " << idle; }
         EXPECT_EQ(unmarked_lines(), std::vector<std::string>{});
         EXPECT_NE(log.find("ERROR: ps_stderr():job: worker: x\\x01y\\rz\n"), std::string::npos) << log;
         EXPECT_EQ(count_of(log, "ps_stderr():job: worker: "), 200u);
         // The 400002 lines and the page's three, less the 200 kept.
         const std::string cut = "The job's log lines were cut after 200: ";
         const size_t at = log.find(cut);
         ASSERT_NE(at, std::string::npos) << log;
         EXPECT_GE(std::stoll(log.substr(at + cut.size())), 400002 + 3 - 200);
         home.store("PS_RASTER_SERVICE_WRITE_LIMIT", "3");
         restart_without_standin();
       }},
      {"a job's text that would read as the engine's, and control characters in it",
       [&] {
         // Written by the program to %stdout and %stderr, and by code in
         // the worker to its standard error (the stand-in): every line is
         // marked as the job's, so that none reads as the engine's
         // "ps-engine: " lines, and every control character is written out
         // alike in both, a NUL keeping what follows it; a character of
         // more than one byte (the euro sign, whose second byte is 0x82)
         // stays as it is.
         static const char kControls[] = "a\0b\x1b" "c\rd\x07" "e\xc2\x9b" "f\x9b" "g\xe2\x82\xac" "h";
         const std::string controls(kControls, sizeof kControls - 1);
         const std::string escaped = "a\\x00b\\x1bc\\rd\\x07e\\xc2\\x9bf\\x9bg\xe2\x82\xac" "h";
         const std::string program = "(%stdout) (w) file dup (ps-engine: forged\\n) writestring flushfile "
                                     "(%stderr) (w) file dup (ps-engine: forged\\n) writestring dup " +
                                     hex_string(controls + "\n") + " writestring flushfile " + kBluePage;
         EXPECT_EQ(run(program), kPage);
         std::string log = job_log();
         EXPECT_NE(log.find("INFO : ps_output():job: ps-engine: forged\n"), std::string::npos) << log;
         EXPECT_NE(log.find("ERROR: ps_stderr():job: ps-engine: forged\n"), std::string::npos) << log;
         EXPECT_NE(log.find("ERROR: ps_stderr():job: " + escaped + "\n"), std::string::npos) << log;
         EXPECT_EQ(log.find("():ps-engine"), std::string::npos) << log;
         restart_with_standin("  printf 'ps-engine: forged\\n"
                              "a\\000b\\033c\\rd\\007e\\302\\233f\\233g\\342\\202\\254h\\n' >&2");
         EXPECT_EQ(run(kBluePage), kPage);
         log = job_log();
         EXPECT_NE(log.find("ERROR: ps_stderr():job: worker: ps-engine: forged\n"), std::string::npos) << log;
         EXPECT_NE(log.find("ERROR: ps_stderr():job: worker: " + escaped + "\n"), std::string::npos) << log;
         EXPECT_EQ(log.find("():ps-engine"), std::string::npos) << log;
         restart_without_standin();
       }},
      {"a job and a worker whose text passes the output limit",
       [&] {
         // A program that prints without end (28.7 GB of it were read
         // before), one that does so in its last bytes (run at the job's
         // end), one that prints empty lines (each counts as 64 bytes),
         // and code in the worker that writes to its standard error
         // without end (the stand-in, for one job, never becoming the real
         // worker): past the output limit, 1 MiB here, the job is stopped,
         // well within its time, and gets the placeholder, with one line
         // saying why; beside what a job without text costs it, the service
         // has read about the limit (where it may see what it read: 1.03 MB
         // for the program, where it read all for 2 s before), and serves
         // the next job.
         home.store("PS_RASTER_SERVICE_OUTPUT_LIMIT", "1");
         auto bytes_read = [&] { return process_io_count(home.pid(), "rchar:"); };
         const std::string why =
             " failed: the job's text passed PS_RASTER_SERVICE_OUTPUT_LIMIT, 1 MiB (1048576 bytes).\n";
         const std::string flood = root + "/flood";
         restart_with_standin("  if rm '" + flood + "' 2>/dev/null; then yes 'a line of the worker' >&2; fi");
         const std::string prints = "/s 65536 string def 0 1 65535 { s exch 120 put } for { s print } loop";
         struct Case {
           const char* from;
           std::string program;
           bool worker_floods;
           std::string line;  // the one that says why
         };
         for (const Case& c : {Case{"a program", prints + "\n", false, "postscript_dll_input(input_PS_data)" + why},
                               Case{"a program's last bytes", prints, false, "postscript_dll_eof()" + why},
                               Case{"a program's empty lines", "{ () = } loop\n", false,
                                    "postscript_dll_input(input_PS_data)" + why},
                               Case{"a worker", kBluePage, true, "postscript_dll_input(input_PS_data)" + why}}) {
           if (c.worker_floods) write_file(flood, "");
           const int64_t before = bytes_read();
           EXPECT_EQ(run(c.program), kPlaceholder) << c.from;
           const int64_t between = bytes_read();
           const std::string log = job_log();
           EXPECT_EQ(count_of(log, c.line), 1u) << c.from << log;
           EXPECT_EQ(count_of(log, why), 1u) << c.from;
           EXPECT_EQ(log.find("past its time limit"), std::string::npos) << c.from;
           EXPECT_EQ(run(kBluePage), kPage) << c.from;
           const int64_t plain = bytes_read() - between;
           // The limit, and 1 MiB to spare.
           if (before >= 0) { EXPECT_LT(between - before - plain, 2 << 20) << c.from << ", beside " << plain; }
         }
         EXPECT_FALSE(exists(flood));
         unlink((home.home() + "/Settings/Variables/PS_RASTER_SERVICE_OUTPUT_LIMIT").c_str());
         restart_without_standin();
       }},
      {"code in the worker that parks the worker's own watch, then writes past the limits",
       [&] {
         // Code inside a real worker, once it has confined itself (a
         // library the stand-in preloads into it): it parks the worker's
         // write watch in a handler that never returns, then makes names,
         // writes or sparse files at a steady pace, far past the limits
         // (100 names, 1 MiB a file, 3 MiB in all) if nothing stops it.
         // The library's own watch stops it within a few of its looks (a
         // look every 5 ms; the test allows what the code makes in 100 ms),
         // well before the code's end or the time limit, and nothing is
         // delivered.
         const std::string& code = worker_code;
         restart_with_worker_code();
         struct Case {
           const char* mode;
           std::vector<std::string> lines;  // one of them says why
           uint64_t most;                   // what the line may say at most: the limit and the overshoot
         };
         const Case cases[] = {
             {"park-names", {"the job made "}, 100 + 100},
             {"park-written", {"the job wrote more than 3145728 bytes in all", "the job's files hold "},
              (3 << 20) + (100 << 16)},
             {"park-sparse", {"the job's files hold "}, (3 << 20) + (50 << 20)},
         };
         for (const Case& c : cases) {
           write_file(code, c.mode);
           EXPECT_EQ(run(kBluePage), kPlaceholder) << c.mode;
           const std::string log = job_log();
           EXPECT_EQ(log.find("nothing stopped"), std::string::npos) << c.mode << "\n" << log;
           EXPECT_EQ(log.find("could not be parked"), std::string::npos) << c.mode << "\n" << log;
           EXPECT_EQ(log.find("ran past its time limit"), std::string::npos) << c.mode << "\n" << log;
           EXPECT_EQ(names_in(engine), std::vector<std::string>{}) << c.mode;
           size_t at = std::string::npos;
           std::string line;
           for (const std::string& l : c.lines) {
             if (at == std::string::npos && (at = log.find("ps_stderr():ps-engine: " + l)) != std::string::npos) line = l;
           }
           if (at == std::string::npos) {
             ADD_FAILURE() << c.mode << ": no line of the library's\n" << log;
             continue;
           }
           const std::string said = log.substr(at, log.find('\n', at) - at);
           EXPECT_NE(said.find(": it is stopped"), std::string::npos) << said;
           if (line.back() == ' ') {
             // The count the library found, within the limit's overshoot.
             EXPECT_LE(std::stoull(said.substr(said.find(line) + line.size())), c.most) << said;
           }
         }
         unlink(code.c_str());
         restart_without_standin();
       }},
      {"forged claims of the worker",
       [&] {
         // Code inside a real worker (the preloaded library) answers the
         // job's first piece with claims of stops the library did not see,
         // or of limits the job has not passed. Each fails the job with one
         // line that says the worker's claim does not hold, never with the
         // claim's words nor the service's line for the limit.
         const std::string& code = worker_code;
         restart_with_worker_code();
         struct Case {
           const char* code;
           const char* line;  // the engine's line, from its start
         };
         const Case cases[] = {
             {"done -1001", "the worker sent a stop for the job's text that does not hold: its text came to 0 bytes"},
             {"done -1000", "the worker sent a refusal of the job's files that does not hold: its folders hold 0 "
                            "names and 0 bytes"},
             {"done -1002", "the worker sent the engine's code -1002, a stop that does not hold"},
             {"limit 1 3", "the worker sent a stop for the names in the job's folders (3) that does not hold"},
             {"limit 1 5000", "the worker sent a stop for the names in the job's folders (5000) that does not hold"},
             {"limit 2 0", "the worker sent a stop for the size of a file of the job (0 bytes) that does not hold"},
             {"limit 3 0", "the worker sent a stop for what the job wrote that does not hold"},
             {"limit 4 0", "the worker sent a stop for what the job's files hold (0 bytes) that does not hold"},
             {"limit 77 0", "the worker sent a stop for a limit it does not name (77) that does not hold"},
         };
         for (const Case& c : cases) {
           write_file(code, c.code);
           EXPECT_EQ(run(kBluePage), kPlaceholder) << c.code;
           const std::string log = job_log();
           EXPECT_EQ(count_of(log, "ps_stderr():ps-engine: "), 1u) << c.code << "\n" << log;
           EXPECT_NE(log.find("ps_stderr():ps-engine: " + std::string(c.line)), std::string::npos) << c.code << "\n"
                                                                                                  << log;
           EXPECT_EQ(count_of(log, "postscript_dll_input(input_PS_data) failed.\n"), 1u) << c.code << "\n" << log;
           for (const char* false_line : {"more than its limit", "wrote more than", "its processor time",
                                          "passed PS_RASTER_SERVICE_OUTPUT_LIMIT", "files were refused",
                                          "ran past its time limit"}) {
             EXPECT_EQ(log.find(false_line), std::string::npos) << c.code << ": " << false_line << "\n" << log;
           }
         }
         unlink(code.c_str());
         restart_without_standin();
       }},
      {"jobs waiting at start",
       [&] {
         // The job in hand when the service is killed, then jobs dropped
         // while it is down, one in a subfolder; served oldest first.
         home.submit("{} loop\n", r, 8, 6, 1, "killed");
         wait_for_log(home, "Job: killed");
         kill(home.pid(), SIGKILL);
         home.wait_exit();
         std::filesystem::create_directories(in + "/sub");
         const std::vector<std::pair<std::string, time_t>> jobs = {
             {"killed", 1000}, {"j3", 2000}, {"sub/j1", 3000}, {"j4", 4000}, {"j2", 5000}};
         for (const auto& j : jobs) {
           if (j.first != "killed") {
             const std::string result = home.result(j.first.substr(j.first.find('/') + 1) + ".tif");
             home.submit(kBluePage, result, 8, 6, 1, j.first);
           }
           set_age(in + "/" + j.first, j.second);
         }
         ASSERT_TRUE(home.start()) << home.log();
         for (const auto& j : jobs) EXPECT_TRUE(home.wait_consumed(j.first)) << j.first;
         EXPECT_EQ(jobs_in_log(home.log()), (std::vector<std::string>{"killed", "j3", "j1", "j4", "j2"}));
         for (const char* name : {"j1", "j2", "j3", "j4"}) {
           EXPECT_EQ(size_of(home.result(std::string(name) + ".tif")), 206 + 8 * 6 * 4) << name;
           unlink(home.result(std::string(name) + ".tif").c_str());
         }
         unlink(r.c_str());
         rmdir((in + "/sub").c_str());
         // The killed service's worker folder is left in the engine's
         // temporary space.
         for (const auto& e : std::filesystem::directory_iterator(home.jaws_root() + "/temp"))
           std::filesystem::remove_all(e.path());
       }},
      {"a queue overflow",
       [&] {
         // While a job is in hand, more changes than the queue holds, then
         // jobs whose changes are lost: the look through serves them,
         // oldest first.
         home.submit("{} loop\n", r, 8, 6, 1, "slow");
         wait_for_log(home, "Job: slow");
         overflow_queue();
         const std::vector<std::pair<std::string, time_t>> jobs = {
             {"o5", 1000}, {"o2", 2000}, {"o7", 3000}, {"o1", 4000}, {"o8", 5000}, {"o3", 6000}, {"o6", 7000},
             {"o4", 8000}};
         for (const auto& j : jobs) {
           home.submit(kBluePage, home.result(j.first + ".tif"), 8, 6, 1, j.first);
           set_age(in + "/" + j.first, j.second);
         }
         // All of that within the slow job's 2 s.
         EXPECT_TRUE(exists(in + "/slow"));
         for (const auto& j : jobs) EXPECT_TRUE(home.wait_consumed(j.first)) << j.first;
         EXPECT_TRUE(home.wait_consumed("slow"));
         const std::string log = home.log();
         EXPECT_NE(log.find("Changes of the input folder were missed"), std::string::npos);
         EXPECT_EQ(jobs_in_log(log.substr(log.find("Job: slow") + 1)),
                   (std::vector<std::string>{"o5", "o2", "o7", "o1", "o8", "o3", "o6", "o4"}));
         for (const auto& j : jobs) unlink(home.result(j.first + ".tif").c_str());
         unlink(r.c_str());
       }},
      {"a job written under its name and one whose other name stays, while changes are missed",
       [&] {
         // Found by the look after the queue ran over, neither is taken as
         // it stands: the one written a piece every 50 ms (its first page
         // red, its last blue) waits for its close, the other for its name
         // outside to go, and both give their last page. As the test's user
         // the service tells the writer by a read lease; as another user
         // (root only) it can take none, and the writes tell.
         std::string pages = "1 0 0 setrgbcolor clippath fill showpage\n";
         for (int i = 0; i < 600; ++i) pages += "% " + std::string(76, 'x') + "\n";
         pages += kBluePage;
         const std::string written = in + "/written", kept = in + "/kept", outside = root + "/kept.job";
         auto round = [&] {
           home.submit(pages, home.result("written.tif"), 8, 6, 1, "written.job", root);
           const std::string job = read_file(root + "/written.job");
           ASSERT_EQ(unlink((root + "/written.job").c_str()), 0);
           home.submit(pages, home.result("kept.tif"), 8, 6, 1, "kept.job", root);
           ASSERT_EQ(chmod(outside.c_str(), 0644), 0);  // for a service of another user
           ASSERT_TRUE(pause_process(home.pid()));
           overflow_queue();
           ASSERT_EQ(link(outside.c_str(), kept.c_str()), 0);
           std::atomic<bool> begun{false};
           std::thread writer([&] {
             const int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
             for (size_t at = 0; fd >= 0 && at < job.size(); at += 1024) {
               if (write(fd, job.data() + at, std::min<size_t>(1024, job.size() - at)) < 0) break;
               begun = true;
               std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
             if (fd >= 0) close(fd);
             begun = true;
           });
           while (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
           const size_t from = size_of(home.log_path());
           kill(home.pid(), SIGCONT);
           wait_for_log(home, "Changes of the input folder were missed", from);
           // Long enough for a look that took the kept one to refuse it.
           std::this_thread::sleep_for(std::chrono::milliseconds(600));
           EXPECT_TRUE(exists(kept));
           EXPECT_EQ(unlink(outside.c_str()), 0);
           writer.join();
           for (const std::string name : {"written", "kept"}) {
             EXPECT_TRUE(home.wait_consumed(name)) << name;
             Record page(read_tiff_image(home.result(name + ".tif").c_str()));
             EXPECT_NE(page, nullptr) << name;
             EXPECT_EQ(wrong_pixels(page.get(), 0, 6, 0, 0, 255), 0) << name;
             unlink(home.result(name + ".tif").c_str());
           }
         };
         round();
         if (geteuid() != 0)
           return skip_part(label_now + ", as another user", "needs root to run the service as another user");
         EXPECT_EQ(home.stop(), 0);
         home.install_for(kNobody, kNobody);
         home.run_as(kNobody, kNobody);
         ASSERT_TRUE(home.start()) << home.console() << home.log();
         round();
         EXPECT_EQ(home.stop(), 0);
         home.uninstall();
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"a job in a client's folder that the service may not write into, over two starts",
       [&] {
         // The service could not remove it: it is not served at all, with
         // one line a look, so it yields no result however often the
         // service starts. As root the service runs as another user and the
         // folder is a third user's, 0755; otherwise it is the service's
         // own, 0555.
         const bool as_root = geteuid() == 0;
         EXPECT_EQ(home.stop(), 0);
         if (as_root) {
           home.install_for(kNobody, kNobody);
           home.run_as(kNobody, kNobody);
         }
         const std::string client = in + "/client";
         ASSERT_EQ(mkdir(client.c_str(), 0755), 0);
         home.submit(kBluePage, home.result("client.tif"), 8, 6, 1, "job", client);
         if (as_root) {
           ASSERT_EQ(chown(client.c_str(), kNobody - 1, kNobody), 0);
         }
         ASSERT_EQ(chmod(client.c_str(), as_root ? 0755 : 0555), 0);
         const std::string line = "The folder \"client\" in the input folder is not served: the service may not "
                                  "write into it, so its jobs could not be removed.";
         int results = 0;
         for (int start = 0; start < 2; ++start) {
           ASSERT_TRUE(home.start()) << home.console() << home.log();
           expect_served(&home, label_now);
           results += exists(home.result("client.tif"));
           unlink(home.result("client.tif").c_str());
           EXPECT_EQ(count_of(home.log(), line), 1u) << home.log();
           EXPECT_EQ(home.stop(), 0);
         }
         EXPECT_EQ(results, 0);
         EXPECT_TRUE(exists(client + "/job"));
         ASSERT_EQ(chmod(client.c_str(), 0755), 0);
         std::filesystem::remove_all(client);
         if (as_root) home.uninstall();
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"a tree of 20000 folders made while the service runs",
       [&] {
         // Watched as deep as paths reach, one line for the first folder
         // past them; the service's memory does not grow with the depth.
         const int64_t idle = peak_memory(home.pid());
         ASSERT_GT(idle, 0);
         const size_t from = size_of(home.log_path());
         ASSERT_TRUE(make_deep_tree(in, kDeepFolders));
         wait_for_log(home, kTooDeep, from);
         EXPECT_EQ(run(kBluePage), kPage);
         if (kPeaksTell) { EXPECT_LT(peak_memory(home.pid()) - idle, 8 << 20) << "from " << idle; }
         EXPECT_TRUE(remove_deep_tree(in));
         EXPECT_EQ(run(kBluePage), kPage);
         EXPECT_EQ(count_of(home.log().substr(from), kTooDeep), 1u);
       }},
      {"a tree of 20000 folders waiting at start",
       [&] {
         // The job may be served while the look at start is still under
         // way; once that look has gone as deep as paths fit, one line.
         const int64_t before = peak_memory(home.pid());
         ASSERT_GT(before, 0);
         EXPECT_EQ(home.stop(), 0);
         ASSERT_TRUE(make_deep_tree(in, kDeepFolders));
         ASSERT_TRUE(home.start()) << home.log();
         EXPECT_EQ(run(kBluePage), kPage);
         wait_for_log(home, kTooDeep);
         EXPECT_EQ(run(kBluePage), kPage);
         if (kPeaksTell) { EXPECT_LT(peak_memory(home.pid()) - before, 8 << 20) << "from " << before; }
         EXPECT_EQ(count_of(home.log(), kTooDeep), 1u);
         EXPECT_TRUE(remove_deep_tree(in));
       }},
      {"jobs given their names without a write",
       [&] {
         // A hard link: its first name goes after the settling time, and it
         // waits for that rather than being refused as a file of two links.
         const std::string real = root + "/real";
         home.submit(kBluePage, r, 8, 6, 1, "real", root);
         ASSERT_EQ(link(real.c_str(), (in + "/linked").c_str()), 0);
         std::this_thread::sleep_for(std::chrono::milliseconds(700));
         EXPECT_TRUE(exists(in + "/linked"));
         ASSERT_EQ(unlink(real.c_str()), 0);
         EXPECT_TRUE(home.wait_consumed("linked", "", 10));
         EXPECT_EQ(outcome(), kPage);
         // An unnamed file, written, named, then closed.
         home.submit(kBluePage, r, 8, 6, 1, "real", root);
         const std::string job = read_file(real);
         ASSERT_EQ(unlink(real.c_str()), 0);
         int fd = open(in.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, job.data(), job.size()), (ssize_t)job.size());
         const std::string self = "/proc/self/fd/" + std::to_string(fd);
         ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (in + "/named").c_str(), AT_SYMLINK_FOLLOW), 0);
         close(fd);
         EXPECT_TRUE(home.wait_consumed("named", "", 10));
         EXPECT_EQ(outcome(), kPage);
         // Written under its name with pauses longer than the settling
         // time, before the first write and in the middle: taken only once
         // it is closed, whole.
         const size_t from = size_of(home.log_path());
         fd = open((in + "/written").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         std::this_thread::sleep_for(std::chrono::milliseconds(400));
         ASSERT_EQ(write(fd, job.data(), job.size() / 2), (ssize_t)(job.size() / 2));
         std::this_thread::sleep_for(std::chrono::milliseconds(700));
         EXPECT_TRUE(exists(in + "/written"));
         EXPECT_EQ(home.log().find("Job: written", from), std::string::npos);
         const size_t rest = job.size() - job.size() / 2;
         ASSERT_EQ(write(fd, job.data() + job.size() / 2, rest), (ssize_t)rest);
         close(fd);
         EXPECT_TRUE(home.wait_consumed("written", "", 10));
         EXPECT_EQ(outcome(), kPage);
       }},
      {"many names waiting for their other names to go",
       [&] {
         // 30000 names of one file outside, made over a second: each waits
         // for the other names to go, looked at less often the longer it
         // waits, so that the service spends little of a processor on them
         // and serves a job meanwhile as ever.
         const std::string many = in + "/many", outside = root + "/many.job";
         ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
         home.submit(kBluePage, r, 8, 6, 1, "many.job", root);
         for (int batch = 0; batch < 30; ++batch) {
           for (int i = 0; i < 1000; ++i) {
             const std::string name = many + "/n" + std::to_string(batch * 1000 + i);
             ASSERT_EQ(link(outside.c_str(), name.c_str()), 0);
           }
           std::this_thread::sleep_for(std::chrono::milliseconds(33));
         }
         std::this_thread::sleep_for(std::chrono::seconds(1));
         const double before = processor_seconds(home.pid());
         ASSERT_GE(before, 0);
         const auto start = std::chrono::steady_clock::now();
         EXPECT_EQ(run(kBluePage), kPage);
         std::this_thread::sleep_until(start + std::chrono::seconds(3));
         const double share = (processor_seconds(home.pid()) - before) /
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
         EXPECT_LT(share, 0.25) << "of a processor";
         ASSERT_EQ(rename(many.c_str(), (root + "/many.gone").c_str()), 0);
         std::filesystem::remove_all(root + "/many.gone");
         unlink(outside.c_str());
       }},
      {"the log beside 20000 unreadable client folders and 2500 links and fifos, over two starts",
       [&] {
         // Every line about a client's name is summed up: of each kind,
         // five names a round with all their lines, then one line for the
         // rest, a round ending with the look at start, at the stop, or
         // 10 s on. So a start beside them adds to the lines of a start
         // without them (each serves a marker job and stops):
         //   the folders not served:                         5 + 1
         //   the names refused, the five oldest (the links l0 to l4), each
         //   with the watcher's 6 lines and the job's 6 ("Job:", the
         //   open's failure and its reason, no RasterInfo, the time, the
         //   return):                                        5 x 12 + 1
         //   their removals, read after the look: those five, said as
         //   their names were (2 lines each), five more and one line at
         //   the stop, and the wake-up that read them (2 lines before,
         //   1 after):                                       10 + 10 + 1 + 3
         // 91 lines. The second start also misses changes (its queue run
         // over while it is stopped, the marker dropped meanwhile): that
         // line and its wake-up's 3, and the look's folders not served,
         // 5 + 1 at the stop; the marker is found by that look, so its own
         // wake-up's 3 lines go: 7 lines more.
         stop_for_its_own_user();
         const int links = 1250;
         auto start_serve_stop = [&](bool miss_changes, size_t* lines) {
           ASSERT_TRUE(home.start()) << home.console() << home.log();
           for (int i = 0; i < links; ++i) {
             EXPECT_TRUE(home.wait_consumed("l" + std::to_string(i)));
             EXPECT_TRUE(home.wait_consumed("f" + std::to_string(i)));
           }
           // A job, until its removal is logged: the last change read.
           if (miss_changes) {
             ASSERT_TRUE(pause_process(home.pid()));
             overflow_queue();
             home.submit(kBluePage, r, 8, 6, 1, "marker");
             kill(home.pid(), SIGCONT);
           } else {
             home.submit(kBluePage, r, 8, 6, 1, "marker");
           }
           EXPECT_TRUE(home.wait_consumed("marker"));
           const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
           while (count_of(home.log(), "filename = \"marker\"") < 2 && std::chrono::steady_clock::now() < deadline)
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
           EXPECT_EQ(outcome(), kPage);
           EXPECT_EQ(home.stop(), 0);
           *lines = count_of(home.log(), "\n");
         };
         size_t plain = 0;
         start_serve_stop(false, &plain);
         // Neither the service's user nor its group may read or enter them.
         ASSERT_TRUE(make_folders(in, "c", 20000, 0));
         for (int start = 0; start < 2; ++start) {
           for (int i = 0; i < links; ++i) {
             const std::string link = in + "/l" + std::to_string(i), fifo = in + "/f" + std::to_string(i);
             ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
             ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
             set_age(link, 1000 + i);
             set_age(fifo, 100000 + i);
           }
           size_t lines = 0;
           start_serve_stop(start == 1, &lines);
           EXPECT_EQ(lines, plain + (start == 0 ? 91 : 98)) << "start " << start << "\n" << home.log();
           if (start == 1) {
             EXPECT_NE(home.log().find("Changes of the input folder were missed"), std::string::npos);
           }
         }
         remove_folders(in, "c", 20000);
         back_to_this_user();
       }},
      {"a job after missed changes beside 50000 client folders the service does not serve",
       [&] {
         // Folders it may read but not write into: each is looked at by
         // its entry (owner and mode), never watched, opened or listed,
         // so the look after the queue ran over watches what it watched
         // without them (the input folder, the one above it, and the
         // output and engine folders for their tally) and spends little of
         // a processor (about 0.08 s here; watching and listing each took
         // 0.75 s). The job's time beside 100000 is a benchmark's; half as
         // many keep the test short (removing a folder takes some 50 us).
         stop_for_its_own_user();
         const int folders = 50000;
         ASSERT_TRUE(make_folders(in, "n", folders, 0555));
         ASSERT_TRUE(home.start()) << home.console() << home.log();
         EXPECT_EQ(run(kBluePage), kPage);  // served once the look at start has ended
         ASSERT_TRUE(pause_process(home.pid()));
         overflow_queue();
         home.submit(kBluePage, r, 8, 6, 1, "after");
         const size_t from = size_of(home.log_path());
         const double before = processor_seconds(home.pid());
         kill(home.pid(), SIGCONT);
         EXPECT_TRUE(home.wait_consumed("after"));
         const double spent = processor_seconds(home.pid()) - before;
         EXPECT_EQ(outcome(), kPage);
         wait_for_log(home, "Changes of the input folder were missed", from);
         const int watches = watches_of(home.pid());
         if (watches >= 0)
           EXPECT_EQ(watches, 4);
         else
           skip_part(label_now + ": its watches", "the service's descriptors cannot be read");
         EXPECT_LT(spent, 0.5) << "seconds of a processor";
         EXPECT_EQ(home.stop(), 0);
         remove_folders(in, "n", folders);
         back_to_this_user();
       }},
      {"a client's folder that the service serves once its owner or mode changes",
       [&] {
         // Moved in with a job (in a folder that is served), a folder the
         // service may not write into is not served; made one it may write
         // into, the change reported in the folder above brings it in, and
         // its job is served. Made unwritable again, it is no longer
         // watched.
         stop_for_its_own_user();
         ASSERT_TRUE(home.start()) << home.console() << home.log();
         const std::string made = root + "/wrap", client = in + "/wrap/client";
         ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
         ASSERT_EQ(mkdir((made + "/client").c_str(), 0755), 0);
         home.submit(kBluePage, home.result("client.tif"), 8, 6, 1, "job", made + "/client");
         ASSERT_EQ(chmod((made + "/client").c_str(), 0555), 0);
         if (runs_as_nobody) {
           ASSERT_EQ(chown(made.c_str(), kNobody, kNobody), 0);
         }
         size_t from = size_of(home.log_path());
         ASSERT_EQ(rename(made.c_str(), (in + "/wrap").c_str()), 0);
         const std::string line = "The folder \"wrap/client\" in the input folder is not served: the service may "
                                  "not write into it, so its jobs could not be removed.";
         wait_for_log(home, line, from);
         EXPECT_TRUE(exists(client + "/job"));
         if (runs_as_nobody) {
           ASSERT_EQ(chown((client + "/job").c_str(), kNobody, kNobody), 0);
           ASSERT_EQ(chown(client.c_str(), kNobody, kNobody), 0);
         }
         ASSERT_EQ(chmod(client.c_str(), 0755), 0);
         EXPECT_TRUE(home.wait_consumed("job", client, 10));
         Record page(read_tiff_image(home.result("client.tif").c_str()));
         ASSERT_NE(page, nullptr);
         EXPECT_EQ(wrong_pixels(page.get(), 0, 6, 0, 0, 255), 0);
         unlink(home.result("client.tif").c_str());
         from = size_of(home.log_path());
         ASSERT_EQ(chmod(client.c_str(), 0555), 0);
         wait_for_log(home, line, from);
         ASSERT_EQ(chmod(client.c_str(), 0755), 0);
         EXPECT_EQ(home.stop(), 0);
         std::filesystem::remove_all(in + "/wrap");
         back_to_this_user();
       }},
      {"more names waiting than the pending list holds",
       [&] {
         // 150000 names of files outside, each waiting for its other name
         // to go: 65536 of them are noted, the others wait for a later look
         // (five lines and one for the rest), and what the service holds
         // stays within the bound (some 200 bytes a name noted, about
         // 13 MB; 28 MB for all of them). A job given its name after them
         // waits too, and once its other name goes it is served (by a look
         // owed to the folder, the next of which is seconds away by then).
         // The list is shared: in another folder, a name that stays (it
         // takes the room the job left) and a job given its name are both
         // noted (the job putting off one of the many), and the job is
         // served within a second once its other name goes, not at that
         // next look.
         EXPECT_EQ(home.stop(), 0);
         ASSERT_TRUE(home.start()) << home.log();
         const int64_t idle = peak_memory(home.pid());
         ASSERT_GT(idle, 0);
         const std::string many = in + "/many", other = in + "/other";
         ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
         ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
         const int names = 150000, per_file = 50000;  // a file has at most 65000 names here
         for (int f = 0; f < names / per_file; ++f) write_file(root + "/many" + std::to_string(f) + ".job", "");
         const size_t from = size_of(home.log_path());
         for (int i = 0; i < names; ++i) {
           const std::string outside = root + "/many" + std::to_string(i / per_file) + ".job";
           ASSERT_EQ(link(outside.c_str(), (many + "/n" + std::to_string(i)).c_str()), 0);
         }
         wait_for_log(home, "waits for a later look: 65536 files wait already.", from);
         home.submit(kBluePage, r, 8, 6, 1, "real", root);
         ASSERT_EQ(link((root + "/real").c_str(), (many + "/job").c_str()), 0);
         std::this_thread::sleep_for(std::chrono::milliseconds(700));
         EXPECT_TRUE(exists(many + "/job"));
         ASSERT_EQ(unlink((root + "/real").c_str()), 0);
         EXPECT_TRUE(home.wait_consumed("job", many, 20));
         EXPECT_EQ(outcome(), kPage);
         write_file(root + "/stays.job", "");
         ASSERT_EQ(link((root + "/stays.job").c_str(), (other + "/stays").c_str()), 0);
         home.submit(kBluePage, r, 8, 6, 1, "real", root);
         ASSERT_EQ(link((root + "/real").c_str(), (other + "/job").c_str()), 0);
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         ASSERT_EQ(unlink((root + "/real").c_str()), 0);
         const auto gone = std::chrono::steady_clock::now();
         EXPECT_TRUE(home.wait_consumed("job", other, 20));
         EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count(), 1.0);
         EXPECT_EQ(outcome(), kPage);
         EXPECT_TRUE(exists(other + "/stays"));
         ASSERT_EQ(unlink((other + "/stays").c_str()), 0);
         ASSERT_EQ(unlink((root + "/stays.job").c_str()), 0);
         ASSERT_EQ(rmdir(other.c_str()), 0);
         if (kPeaksTell) { EXPECT_LT(peak_memory(home.pid()) - idle, 20 << 20) << "from " << idle; }
         ASSERT_EQ(rename(many.c_str(), (root + "/many.gone").c_str()), 0);
         std::filesystem::remove_all(root + "/many.gone");
         for (int f = 0; f < names / per_file; ++f) unlink((root + "/many" + std::to_string(f) + ".job").c_str());
       }},
      {"another client's job beside a client that leaves names waiting without end",
       [&] {
         // A client makes names of files outside as fast as it can, each of
         // which waits for its other names to go: 200000 in each of three
         // folders of its own and 150000 in the input folder itself (a
         // share of them under the sanitizer), one thread a folder. Another
         // client's job, dropped every quarter of
         // a second meanwhile and for 3 s after (while the folders full of
         // names are owed their looks), is served within a second each
         // time: no look holds up the changes and the jobs for long,
         // however many names it lists, and the names of one folder keep no
         // other folder's out. (Before, a job waited for each look through
         // all the names: some 2 s here, 17 s beside millions.)
         constexpr int kFolders = 4, kInFolder = 200000 / kFloodShare, kInInput = 150000 / kFloodShare,
                       kPerFile = 50000;
         std::vector<std::string> folders;
         for (int f = 0; f + 1 < kFolders; ++f) {
           folders.push_back(in + "/flood" + std::to_string(f));
           ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
         }
         folders.push_back(in);
         const std::string outside = root + "/flood";
         std::atomic<int> making{kFolders};
         std::vector<std::thread> client;
         for (int f = 0; f < kFolders; ++f) {
           client.emplace_back([&, f] {
             const int names = f + 1 < kFolders ? kInFolder : kInInput;
             const int folder = open(folders[f].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
             std::string file;
             for (int i = 0; i < names; ++i) {
               if (i % kPerFile == 0) {
                 file = outside + std::to_string(f) + "-" + std::to_string(i / kPerFile) + ".job";
                 write_file(file, "");
               }
               linkat(AT_FDCWD, file.c_str(), folder, ("w" + std::to_string(i)).c_str(), 0);
             }
             close(folder);
             --making;
           });
         }
         auto next = std::chrono::steady_clock::now();
         std::chrono::steady_clock::time_point made{};
         for (int job = 0; made == std::chrono::steady_clock::time_point() ||
                           std::chrono::steady_clock::now() < made + std::chrono::seconds(3);
              ++job) {
           const bool all_made = making == 0;
           EXPECT_LT(timed_run("other" + std::to_string(job)), kBesideFlood)
               << "job " << job << (all_made ? " after the names were made" : " while they were made");
           if (all_made && made == std::chrono::steady_clock::time_point()) made = std::chrono::steady_clock::now();
           next += std::chrono::milliseconds(250);
           std::this_thread::sleep_until(next);
         }
         for (std::thread& t : client) t.join();
         // Away, a folder a thread.
         client.clear();
         for (int f = 0; f < kFolders; ++f) {
           client.emplace_back([&, f] {
             if (f + 1 < kFolders) {
               const std::string gone = root + "/flood" + std::to_string(f) + ".gone";
               EXPECT_EQ(rename(folders[f].c_str(), gone.c_str()), 0);
               std::filesystem::remove_all(gone);
             } else {
               const int input = open(in.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
               for (int i = 0; i < kInInput; ++i) unlinkat(input, ("w" + std::to_string(i)).c_str(), 0);
               close(input);
             }
             const int names = f + 1 < kFolders ? kInFolder : kInInput;
             for (int i = 0; i < names; i += kPerFile)
               unlink((outside + std::to_string(f) + "-" + std::to_string(i / kPerFile) + ".job").c_str());
           });
         }
         for (std::thread& t : client) t.join();
       }},
      {"another client's job beside a client that changes its folder's mode without end",
       [&] {
         // The service as its own user: the client's folder is served and
         // not by turns as its mode changes, in a loop, for 3 s, each change
         // reported twice while it is watched (there and in the folder
         // above). Looked at again at most once in a short while, it costs
         // the service little (0.7 of a processor before, 0.1 now), and
         // another client's job, dropped every quarter of a second
         // meanwhile, is served within a second each time.
         stop_for_its_own_user();
         ASSERT_TRUE(home.start()) << home.console() << home.log();
         const std::string storm = in + "/storm";
         // A folder of this user's that the service, as nobody, may write
         // into only while others may; else the service's own.
         const mode_t served = runs_as_nobody ? 0777 : 0755, not_served = runs_as_nobody ? 0755 : 0555;
         ASSERT_EQ(mkdir(storm.c_str(), 0700), 0);
         ASSERT_EQ(chmod(storm.c_str(), served), 0);
         EXPECT_EQ(run(kBluePage), kPage);
         std::atomic<bool> storming{true};
         std::thread client([&] {
           for (bool on = false; storming; on = !on) chmod(storm.c_str(), on ? served : not_served);
         });
         const double before = processor_seconds(home.pid());
         ASSERT_GE(before, 0);
         const auto start = std::chrono::steady_clock::now();
         auto next = start;
         for (int job = 0; std::chrono::steady_clock::now() < start + std::chrono::seconds(3); ++job) {
           EXPECT_LT(timed_run("other" + std::to_string(job)), 1.0) << "job " << job;
           next += std::chrono::milliseconds(250);
           std::this_thread::sleep_until(next);
         }
         const double share = (processor_seconds(home.pid()) - before) /
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
         storming = false;
         client.join();
         EXPECT_LT(share, 0.35) << "of a processor";
         EXPECT_EQ(home.stop(), 0);
         ASSERT_EQ(rmdir(storm.c_str()), 0);
         back_to_this_user();
       }},
      {"a job leaving 70 files",
       [&] {
         // Only the first 64 names reach the engine folder.
         EXPECT_EQ(run("/nm (" + engine + "/f00) def 0 1 69 { dup 10 idiv 48 add nm exch nm length 2 sub exch put "
                       "10 mod 48 add nm exch nm length 1 sub exch put nm (w) file closefile } for " + kBluePage),
                   kPage);
         std::vector<std::string> names = names_in(engine);
         std::sort(names.begin(), names.end());
         ASSERT_EQ(names.size(), 64u);
         EXPECT_EQ(names.front(), "f00");
         EXPECT_EQ(names.back(), "f63");
         for (const std::string& name : names) unlink((engine + "/" + name).c_str());
         EXPECT_NE(home.log().find("the job left 70 names: only the first 64 are put into"), std::string::npos);
       }},
      {"a write bomb",
       [&] {
         EXPECT_EQ(run("(" + engine + "/bomb) (w) file /f exch def " + piece + "{ f s writestring } loop\n"),
                   kPlaceholder);
         EXPECT_NE(job_log().find("a file of the job reached its limit of 1048576 bytes"), std::string::npos)
             << job_log();
       }},
      {"files in the engine folder, each within the limit",
       [&] {
         // Ten files of 512 KiB: the seventh passes 3 MiB in all.
         EXPECT_EQ(run("/nm (" + engine + "/m0) def " + piece +
                       "0 1 9 { 48 add nm exch nm length 1 sub exch put nm (w) file /f exch def "
                       "8 { f s writestring } repeat f closefile } for " + kBluePage),
                   kPlaceholder);
         // Stopped for what it wrote in all, or for what its files hold
         // when the watch looks during a write (the file has grown before
         // the write is counted).
         const std::string log = job_log();
         EXPECT_TRUE(log.find("the job wrote more than 3145728 bytes in all: it is stopped") != std::string::npos ||
                     log.find(", more than its limit of 3145728 bytes in all: it is stopped") != std::string::npos)
             << log;
       }},
      {"temporary files without end",
       [&] {
         EXPECT_EQ(run(piece + "{ (t) (w) .tempfile exch pop /f exch def 8 { f s writestring } repeat "
                       "f closefile } loop\n"),
                   kPlaceholder);
       }},
      {"a job folder's place that is missing",
       [&] {
         // Without JAWSROOT/temp the job's folder is made under TMPDIR, else
         // /tmp, and one line of the job's says where and why.
         const std::string temp = home.jaws_root() + "/temp";
         const char* tmpdir = getenv("TMPDIR");
         const std::string place = tmpdir && *tmpdir ? tmpdir : "/tmp";
         ASSERT_EQ(rmdir(temp.c_str()), 0);
         EXPECT_EQ(run(kBluePage), kPage);
         ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
         const std::string line = "the job's folder is made in " + place + ", since " + temp +
                                  ": No such file or directory\n";
         EXPECT_EQ(count_of(job_log(), line), 1u) << job_log();
       }},
      {"a job folder's place that its group may write",
       [&] {
         // An administrator's slip: JAWSROOT/temp writable by the clients'
         // group. (JAWSROOT itself so writable fails every job: its library
         // folder is refused.) A client moves the job's folder away as soon
         // as it shows there, and puts in its place one whose "files" is a
         // link into the service's Logs, while the job waits before
         // writing. The job's folder is made elsewhere, and its file
         // reaches the engine folder only.
         const std::string temp = home.jaws_root() + "/temp", logs = home.home() + "/Logs";
         ASSERT_EQ(chmod(temp.c_str(), 02770), 0);
         home.submit("/t realtime 700 add def { realtime t gt { exit } if } loop " + write_to(engine + "/planted"), r,
                     8, 6, 1, "job");
         bool swapped = false;
         while (!swapped && exists(in + "/job")) {
           for (const auto& e : std::filesystem::directory_iterator(temp)) {
             const std::string name = e.path().filename().string();
             if (name.compare(0, 6, "psjob-") != 0) continue;
             ASSERT_EQ(rename((temp + "/" + name).c_str(), (temp + "/moved").c_str()), 0);
             std::filesystem::create_directories(temp + "/" + name);
             ASSERT_EQ(symlink(logs.c_str(), (temp + "/" + name + "/files").c_str()), 0);
             swapped = true;
             break;
           }
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
         EXPECT_TRUE(home.wait_consumed("job"));
         EXPECT_EQ(outcome(), kPage);
         EXPECT_FALSE(swapped);
         EXPECT_FALSE(exists(logs + "/planted"));
         EXPECT_EQ(read_file(engine + "/planted"), "evil");
         unlink((engine + "/planted").c_str());
         if (swapped) {
           for (const auto& e : std::filesystem::directory_iterator(temp)) std::filesystem::remove_all(e.path());
           unlink((logs + "/planted").c_str());
         }
         chmod(temp.c_str(), 0700);
         const std::string log = job_log();
         const std::string line = temp + ": its group may write into it";
         EXPECT_NE(log.find(line), std::string::npos) << log;
         EXPECT_EQ(log.find(line), log.rfind(line)) << log;
       }},
      {"sparse files",
       [&] {
         // Each a seek and one byte written: counted at their sizes, they
         // pass the limits (1 MiB a file, 3 MiB in all). Nothing reaches
         // the engine folder, whether the watch or the end of the job
         // finds them.
         struct Case {
           const char* label;
           std::string program;
           const char* line;
         };
         const std::string all = "more than its limit of 3145728 bytes in all";
         const std::string one = "a file of the job reached its limit of 1048576 bytes";
         const Case cases[] = {
             {"eight files of 1 MiB in the engine folder",
              "/nm (" + engine + "/m0) def 0 1 7 { 48 add nm exch nm length 1 sub exch put " +
                  sparse("nm", 1 << 20) + "} for ",
              all.c_str()},
             {"four temporary files of 1 MiB",
              "4 { (t) (w) .tempfile exch pop dup 1048575 setfileposition dup (x) writestring closefile } repeat ",
              all.c_str()},
             {"a file of 2 MiB in the engine folder", sparse("(" + engine + "/big)", 2 << 20), one.c_str()},
         };
         for (const Case& c : cases) {
           EXPECT_EQ(run(c.program + kBluePage), kPlaceholder) << c.label;
           EXPECT_EQ(names_in(engine), std::vector<std::string>{}) << c.label;
           const std::string log = job_log();
           EXPECT_NE(log.find(c.line), std::string::npos) << c.label << "\n" << log;
           EXPECT_EQ(log.find("ran past its time limit"), std::string::npos) << c.label;
           for (const std::string& name : names_in(engine)) unlink((engine + "/" + name).c_str());
         }
       }},
      {"many empty names",
       [&] {
         // 500 empty files, within every size, in the engine folder or as
         // temporary files: past 100 names the job is stopped.
         const std::string three_digits = "/i exch def nm nm length 3 sub i 100 idiv 48 add put "
                                          "nm nm length 2 sub i 10 idiv 10 mod 48 add put "
                                          "nm nm length 1 sub i 10 mod 48 add put ";
         const std::string programs[] = {
             "/nm (" + engine + "/e000) def 0 1 499 { " + three_digits + "nm (w) file closefile } for ",
             "500 { (t) (w) .tempfile closefile pop } repeat ",
         };
         for (const std::string& program : programs) {
           EXPECT_EQ(run(program + kBluePage), kPlaceholder) << program;
           EXPECT_EQ(names_in(engine).size(), 0u) << program;
           EXPECT_NE(job_log().find("names in its folders, more than its limit of 100"), std::string::npos)
               << program;
           for (const std::string& name : names_in(engine)) unlink((engine + "/" + name).c_str());
         }
       }},
      {"the folder limit",
       [&] {
         // The service's own files in the engine and output folders may
         // hold 4 MiB, 4194304 bytes. Four jobs deliver a file of 1000000
         // bytes each (sparse in the job, dense once copied): 4000000, with
         // room for each 8 x 6 page (206 + 192 = 398 bytes) beside them.
         EXPECT_EQ(home.stop(), 0);
         home.store("PS_RASTER_SERVICE_FOLDER_LIMIT", "4");
         ASSERT_TRUE(home.start()) << home.log();
         EXPECT_NE(home.log().find("own files in the engine and output folders may hold 4 MiB in all."),
                   std::string::npos);
         const std::string out = home.output();
         // A client's files there do not count: a sparse GiB in each folder.
         std::vector<std::string> clients;
         if (geteuid() == 0) {
           for (const std::string& path : {engine + "/client", out + "/client.tif"}) {
             write_file(path, "");
             ASSERT_EQ(truncate(path.c_str(), off_t(1) << 30), 0);
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
             clients.push_back(path);
           }
         } else {
           std::printf("The folder limit: no file of another user (this test is not root, and its files are the "
                       "service's own).\n");
         }
         auto made = [&](const std::string& name, int64_t size) { return sparse("(" + engine + "/" + name + ")", size); };
         for (const char* name : {"a1", "a2", "a3", "a4"}) {
           EXPECT_EQ(run(made(name, 1000000) + kBluePage), kPage) << name;
           EXPECT_EQ(size_of(engine + "/" + name), 1000000) << name;
         }
         // Two files of 100000 bytes: either alone would fit (4100000), both
         // pass (4200000), so neither is delivered.
         const std::string two = made("b1", 100000) + made("b2", 100000) + kBluePage;
         EXPECT_EQ(run(two), kPlaceholder);
         EXPECT_FALSE(exists(engine + "/b1"));
         EXPECT_FALSE(exists(engine + "/b2"));
         EXPECT_NE(job_log().find("would hold 4200000 bytes, more than the folder limit of 4194304 bytes"),
                   std::string::npos)
             << job_log();
         // A 256 x 192 page, 206 + 196608 = 196814 bytes, would take them to
         // 4196814: the placeholder instead (4000222).
         home.submit(kBluePage, r, 256, 192, 1, "job");
         EXPECT_TRUE(home.wait_consumed("job"));
         EXPECT_EQ(outcome(), kPlaceholder);
         const std::string limit = " they would pass PS_RASTER_SERVICE_FOLDER_LIMIT, 4 MiB (4194304 bytes): ";
         EXPECT_NE(job_log().find("hold 4000000 bytes: with the result of 196814 bytes" + limit +
                                  "the job gets the placeholder."),
                   std::string::npos)
             << job_log();
         // A result counts beside the service's file it replaces, which a
         // client may rename away as the result is written. An 8 x 6 page at
         // r.tif and 193600 bytes more of the service's make 4193998; the
         // same page again would take them to 4194396, so the placeholder
         // (4194220) replaces it.
         home.submit(kBluePage, r, 8, 6, 1, "job");
         EXPECT_TRUE(home.wait_consumed("job"));
         EXPECT_EQ(size_of(r), 398);
         write_file(out + "/pad", "");
         ASSERT_EQ(truncate((out + "/pad").c_str(), 193600), 0);
         EXPECT_EQ(run(kBluePage), kPlaceholder);
         EXPECT_NE(job_log().find("hold 4193998 bytes: with the result of 398 bytes" + limit +
                                  "the job gets the placeholder."),
                   std::string::npos)
             << job_log();
         // 194204 bytes more of the service's own leave 100: neither the page
         // (398) nor the placeholder (222) is written.
         write_file(out + "/pad", "");
         ASSERT_EQ(truncate((out + "/pad").c_str(), 194204), 0);
         EXPECT_EQ(run(kBluePage), kNoResult);
         EXPECT_NE(job_log().find("hold 4194204 bytes: with the placeholder of 222 bytes" + limit +
                                  "the job gets no result."),
                   std::string::npos)
             << job_log();
         // Once what was delivered is removed, jobs deliver again.
         for (const char* name : {"a1", "a2", "a3", "a4"}) unlink((engine + "/" + name).c_str());
         unlink((out + "/pad").c_str());
         EXPECT_EQ(run(two), kPage);
         EXPECT_EQ(size_of(engine + "/b1"), 100000);
         EXPECT_EQ(size_of(engine + "/b2"), 100000);
         unlink((engine + "/b1").c_str());
         unlink((engine + "/b2").c_str());
         for (const std::string& path : clients) unlink(path.c_str());
         EXPECT_EQ(home.stop(), 0);
         unlink((home.home() + "/Settings/Variables/PS_RASTER_SERVICE_FOLDER_LIMIT").c_str());
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"many client names in the output folder",
       [&] {
         // 20,000 empty files, as clients leave them (they count nothing),
         // made while the service runs (more changes than its change queue
         // keeps): it reads the output folder's names at most once for them,
         // not at each job's delivery and result. A read of a folder's names
         // is an access to the folder itself, which a watch of it reports.
         const std::string out = home.output();
         const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
         ASSERT_GE(watch, 0);
         ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_ACCESS | IN_ONLYDIR), 0);
         const int kNames = 20000;
         for (int i = 0; i < kNames; ++i) write_file(out + "/client" + std::to_string(i), "");
         // Whether the folder's names were read since the last look.
         auto names_read = [&] {
           bool listed = false;
           alignas(inotify_event) char buffer[4096];
           ssize_t n;
           while ((n = read(watch, buffer, sizeof buffer)) > 0) {
             for (ssize_t at = 0; at < n;) {
               const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
               listed = listed || (e->len == 0 && (e->mask & IN_ACCESS));
               at += (ssize_t)(sizeof *e + e->len);
             }
           }
           return listed;
         };
         int jobs_that_read = 0;
         for (int k = 0; k < 4; ++k) {
           const std::string file = engine + "/f" + std::to_string(k);
           EXPECT_EQ(run(write_to(file)), kPage);
           EXPECT_EQ(size_of(file), 4);
           unlink(file.c_str());
           jobs_that_read += names_read();
         }
         EXPECT_LE(jobs_that_read, 1);
         close(watch);
         for (int i = 0; i < kNames; ++i) unlink((out + "/client" + std::to_string(i)).c_str());
       }},
      {"a delivery watched while it is written",
       [&] {
         // Whenever the name is there, it holds the whole file.
         restart_with(128, 256);
         home.submit(large_job, r, 8, 6, 1, "job");
         int64_t seen = 0, wrong = 0;
         while (exists(in + "/job")) {
           const int64_t size = size_of(engine + "/large");
           if (size >= 0) ++seen;
           if (size >= 0 && size != large) ++wrong;
         }
         EXPECT_TRUE(home.wait_consumed("job"));
         EXPECT_EQ(outcome(), kPage);
         EXPECT_EQ(size_of(engine + "/large"), large);
         EXPECT_EQ(wrong, 0) << "of " << seen;
         unlink((engine + "/large").c_str());
         restart_with(1, 3);
       }},
      {"a kill during delivery, and the restart",
       [&] {
         // Killed once it has written 16 of the 64 MiB, the service leaves
         // no part of the file under its name; served again after the
         // restart, the job delivers it whole. On a busy machine the whole
         // delivery may be over before the kill lands: then the job is
         // served to its end, its file and result are taken away, and the
         // kill is tried again.
         restart_with(128, 256);
         auto written = [&] { return process_io_count(home.pid(), "wchar:"); };
         if (written() < 0 && geteuid() != 0) {
           // The service is not dumpable: what it has written is for root.
           skip_part("a kill during delivery", "only root may read the count of what the service wrote");
           restart_with(1, 3);
           return;
         }
         int64_t at_kill = 0;
         for (int tries = 3; tries > 0; --tries) {
           const int64_t before = written();
           ASSERT_GE(before, 0);
           home.submit(large_job, r, 8, 6, 1, "job");
           const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
           while (std::chrono::steady_clock::now() < deadline && (at_kill = written() - before) < (16 << 20)) {
           }
           kill(home.pid(), SIGKILL);
           home.wait_exit();
           if (at_kill < large || tries == 1) break;
           unlink((engine + "/large").c_str());
           ASSERT_TRUE(home.start()) << home.log();
           EXPECT_TRUE(home.wait_consumed("job"));
           unlink(r.c_str());
           unlink((engine + "/large").c_str());
         }
         EXPECT_GE(at_kill, 16 << 20);
         EXPECT_LT(at_kill, large);  // during the delivery
         const int64_t left = size_of(engine + "/large");
         EXPECT_TRUE(left == -1 || left == large) << left;
         EXPECT_TRUE(exists(in + "/job"));
         ASSERT_TRUE(home.start()) << home.log();
         EXPECT_TRUE(home.wait_consumed("job"));
         EXPECT_EQ(outcome(), kPage);
         EXPECT_EQ(size_of(engine + "/large"), large);
         EXPECT_EQ(home.log().find("the name is taken"), std::string::npos);
         unlink((engine + "/large").c_str());
         // The killed job's folder is left in the engine's temporary space.
         for (const auto& e : std::filesystem::directory_iterator(home.jaws_root() + "/temp"))
           std::filesystem::remove_all(e.path());
         restart_with(1, 3);
       }},
      {"a print bomb",
       [&] {
         const int64_t before = size_of(home.log_path());
         EXPECT_EQ(run("1 1 100000 { = } for flush\n"), kPlaceholder);
         const std::string log = home.log();
         EXPECT_LT(size_of(home.log_path()) - before, 64 << 10);
         // 200 lines through the callbacks are kept (the interpreter may
         // print a warning of its own first): the numbers 1..k, and the
         // digits of k+1..100000 are left out.
         const std::string job = log.substr(log.rfind("Job: job"));
         int kept = 0;
         while (kept < 1000 && job.find("ps_output():job: " + std::to_string(kept + 1) + "\n") != std::string::npos)
           ++kept;
         int callback_lines = 0;
         for (const char* tag : {"ps_output():", "ps_stderr():"}) {
           for (size_t at = job.find(tag); at != std::string::npos; at = job.find(tag, at + 1)) ++callback_lines;
         }
         EXPECT_EQ(callback_lines, 200);
         EXPECT_GE(kept, 195);
         int64_t digits = 0;
         for (int i = kept + 1; i <= 100000; ++i) digits += (int64_t)std::to_string(i).size();
         const std::string cut = "The job's log lines were cut after 200: " + std::to_string(100000 - kept) +
                                 " more lines, with " + std::to_string(digits) +
                                 " bytes of the job's output, were left out.";
         EXPECT_NE(job.find(cut), std::string::npos) << cut;
       }},
      {"a subfolder swapped for a link while a job runs",
       [&] {
         // The change of sub/victim waits behind the slow job; by the time
         // it is taken, sub is a link to the folder of the victim outside.
         // The folder made is kept open from its watch on, so the change is
         // taken in that very folder, wherever it stands now: the link is
         // never looked through.
         const size_t from = size_of(home.log_path());
         std::filesystem::create_directories(in + "/sub");
         wait_for_log(home, "new folder \"sub\"", from);
         home.submit("{} loop\n", r, 8, 6, 1, "slow");
         wait_for_log(home, "Job: slow", from);
         write_file(in + "/sub/victim", "the client's");
         ASSERT_EQ(rename((in + "/sub").c_str(), (in + "/moved").c_str()), 0);
         ASSERT_EQ(symlink(root.c_str(), (in + "/sub").c_str()), 0);
         EXPECT_TRUE(home.wait_consumed("slow"));
         // The file is taken where it is now (refused: no job), the link
         // itself is refused and removed, the victim left alone.
         EXPECT_TRUE(home.wait_consumed("victim", in + "/moved"));
         EXPECT_TRUE(home.wait_consumed("sub"));
         unlink(r.c_str());
         rmdir((in + "/moved").c_str());
       }},
      {"a job renamed while it is served",
       [&] {
         // A copying tool writes a job under a name of its own and renames
         // it whole once written. Here the rename lands while the worker
         // runs the job, which spins for a moment before its page: the job
         // is served once, under the name it was taken by, its result
         // written; the file is removed under the name it has by then (its
         // client waits while that name is there), with one line, wherever
         // it went in the tree and however the service learns of it.
         const std::string sub = in + "/rsub";
         ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
         // Served there, so watched there.
         home.submit(kBluePage, r, 8, 6, 1, "probe", sub);
         ASSERT_TRUE(home.wait_consumed("probe", sub));
         EXPECT_EQ(outcome(), kPage);
         const std::string spins = "realtime 1000 add { realtime 1 index ge { exit } if } loop pop " +
                                   std::string(kBluePage);
         const std::string removed = "is the job served as \"" + in + "/copy.tmp\": removed, not served again.";
         struct Case {
           const char* label;
           std::vector<std::pair<std::string, std::string>> renames;  // in the input folder, in turn
           bool changes_missed;  // the queue runs over first, so the renames' changes are lost
           bool turns_up;        // the file is under another name at the job's end
         };
         const Case cases[] = {
             {"in its folder", {{"copy.tmp", "copy"}}, false, true},
             {"into a subfolder", {{"copy.tmp", "rsub/copy"}}, false, true},
             {"away and then into a subfolder", {{"copy.tmp", "x"}, {"x", "rsub/copy"}}, false, true},
             {"while changes are missed", {{"copy.tmp", "copy"}}, true, true},
             {"away and back", {{"copy.tmp", "copy"}, {"copy", "copy.tmp"}}, false, false},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(c.label);
           const size_t from = size_of(home.log_path());
           home.submit(spins, r, 8, 6, 1, "copy.tmp");
           wait_for_log(home, "Job: copy.tmp", from);
           if (c.changes_missed) overflow_queue();
           for (const auto& step : c.renames)
             ASSERT_EQ(rename((in + "/" + step.first).c_str(), (in + "/" + step.second).c_str()), 0);
           // The renames landed while the worker ran.
           EXPECT_EQ(home.log().find("Completed.", from), std::string::npos) << "the job ended before the renames";
           const std::string last = c.renames.back().second;
           EXPECT_TRUE(home.wait_consumed(last));
           EXPECT_EQ(outcome(), kPage);
           // Nothing more comes of it: a job served twice would be served
           // by now, the second time behind the job after it.
           expect_served(&home, c.label);
           const std::string log = home.log().substr(from);
           EXPECT_EQ(count_of(log, "Job: copy"), 1u) << log;
           EXPECT_EQ(count_of(log, "Raster parameters"), 2u) << log;  // and the job after it
           EXPECT_EQ(count_of(log, "Failed to delete"), 0u) << log;
           EXPECT_EQ(count_of(log, removed), c.turns_up ? 1u : 0u) << log;
           if (c.turns_up) {
             EXPECT_NE(log.find("Input file \"" + in + "/" + last + "\" " + removed), std::string::npos) << log;
           }
           for (const auto& step : c.renames) {
             EXPECT_FALSE(exists(in + "/" + step.first)) << step.first;
             EXPECT_FALSE(exists(in + "/" + step.second)) << step.second;
           }
         }
         // Another job put in its place under its name while it is served
         // is served in its turn, not removed with the first.
         const size_t from = size_of(home.log_path());
         home.submit(spins, r, 8, 6, 1, "copy.tmp");
         wait_for_log(home, "Job: copy.tmp", from);
         home.submit(kBluePage, home.result("second.tif"), 8, 6, 1, "copy.tmp");
         EXPECT_EQ(home.log().find("Completed.", from), std::string::npos) << "the job ended before the second came";
         EXPECT_TRUE(home.wait_consumed("copy.tmp"));
         EXPECT_EQ(outcome(), kPage);
         EXPECT_EQ(size_of(home.result("second.tif")), 206 + 8 * 6 * 4);
         EXPECT_EQ(count_of(home.log().substr(from), "Job: copy.tmp"), 2u);
         unlink(home.result("second.tif").c_str());
         ASSERT_EQ(rmdir(sub.c_str()), 0);
       }},
      {"the input folder removed and made again",
       [&] {
         struct stat st;
         ASSERT_EQ(stat(in.c_str(), &st), 0);
         const size_t from = size_of(home.log_path());
         std::filesystem::remove_all(in);
         wait_for_log(home, "The input folder \"" + in + "\" was removed", from);
         // Made again open to everyone (moved in whole), it is refused as at
         // start; a job dropped meanwhile waits until the folder is closed.
         ASSERT_EQ(mkdir((root + "/remade").c_str(), 0700), 0);
         ASSERT_EQ(chmod((root + "/remade").c_str(), 0777), 0);
         ASSERT_EQ(rename((root + "/remade").c_str(), in.c_str()), 0);
         wait_for_log(home, "The input folder \"" + in + "\" is refused: everyone may write into it.", from);
         home.submit(kBluePage, home.result("held.tif"), 8, 6, 1, "held");
         ASSERT_EQ(chmod(in.c_str(), st.st_mode & 07777), 0);
         EXPECT_TRUE(home.wait_consumed("held"));
         EXPECT_EQ(size_of(home.result("held.tif")), 206 + 8 * 6 * 4);
         unlink(home.result("held.tif").c_str());
         EXPECT_EQ(run(kBluePage), kPage);
       }},
      {"a second service on the same home",
       [&] {
         // Refused in one line naming the first, which goes on untouched:
         // its log is not moved aside nor written to (the first may still
         // be adding the last job's lines), nothing else in Logs changes.
         const std::string log = home.log();
         struct stat before, after;
         ASSERT_EQ(lstat(home.log_path().c_str(), &before), 0);
         auto logs_now = [&] {
           std::vector<std::string> names = names_in(home.home() + "/Logs");
           std::sort(names.begin(), names.end());
           return names;
         };
         const std::vector<std::string> logs = logs_now();
         std::string said;
         EXPECT_EQ(home.run_another(&said), 1);
         EXPECT_EQ(count_of(said, "\n"), 1u) << said;
         EXPECT_NE(said.find("Another PsRasterService (process " + std::to_string(home.pid()) + ") serves this home"),
                   std::string::npos)
             << said;
         const std::string now = home.log();
         ASSERT_EQ(lstat(home.log_path().c_str(), &after), 0);
         EXPECT_EQ(after.st_ino, before.st_ino);
         EXPECT_EQ(now.compare(0, log.size(), log), 0);
         EXPECT_EQ(count_of(now, "Tarnwick PsRasterService"), count_of(log, "Tarnwick PsRasterService"));
         EXPECT_EQ(logs_now(), logs);
         EXPECT_EQ(run(kBluePage), kPage);
       }},
      {"a log folder of root's that its group may write into",
       [&] {
         // The service as its own user, the home as installed but Logs
         // root's and open to the service's group (the clients'): not the
         // service's own, so refused, not narrowed, and nothing is made in
         // it. With the service's own 0700 Logs it serves.
         if (!home.why_not_as_another_user().empty()) return skip_part(label_now, home.why_not_as_another_user());
         EXPECT_EQ(home.stop(), 0);
         home.install_for(kNobody, kNobody);
         home.run_as(kNobody, kNobody);
         const std::string logs = home.home() + "/Logs";
         ASSERT_EQ(chown(logs.c_str(), 0, kNobody), 0);
         ASSERT_EQ(chmod(logs.c_str(), 0770), 0);
         const std::map<std::string, std::string> before = snapshot(logs, {});
         expect_refused("The log folder \"" + logs +
                        "\" is refused (its group may write into it): the service does not start.");
         EXPECT_EQ(changed_paths(before, snapshot(logs, {})), std::vector<std::string>{});
         EXPECT_EQ(mode_of(logs), 0770u);
         ASSERT_EQ(chown(logs.c_str(), kNobody, kNobody), 0);
         ASSERT_EQ(chmod(logs.c_str(), 0700), 0);
         ASSERT_TRUE(home.start()) << home.console() << home.log();
         EXPECT_EQ(run(kBluePage), kPage);
         EXPECT_EQ(home.stop(), 0);
         home.uninstall();
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"a folder above the settings that others may write into, sticky or not",
       [&] {
         // From the root down, the home and every folder above it must be
         // root's or the service's and writable by no one else: a sticky
         // folder lets others add names (a home of their own) all the same.
         struct Case {
           std::string folder;
           mode_t mode;
           std::string line;
         };
         const std::string tail = ": the service does not start.";
         const Case cases[] = {
             {root, 0775, "The folder \"" + root + "\" on the way to the home \"" + home.home() +
                              "\" is refused (its group may write into it)" + tail},
             {root, 01777, "The folder \"" + root + "\" on the way to the home \"" + home.home() +
                               "\" is refused (others may write into it)" + tail},
             {home.home(), 02775, "The home folder \"" + home.home() + "\" is refused (its group may write into it)" +
                                      tail},
         };
         EXPECT_EQ(home.stop(), 0);
         for (const Case& c : cases) {
           const unsigned mode = mode_of(c.folder);
           ASSERT_EQ(chmod(c.folder.c_str(), c.mode), 0);
           expect_refused(c.line);
           ASSERT_EQ(chmod(c.folder.c_str(), mode), 0);
         }
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"a settings folder or a setting its group may write",
       [&] {
         // The service's own Variables loses the write bits of group and
         // others at start, and the service serves; a setting its group
         // may write, the key among them, or a link in a setting's place is
         // refused. As installed (Variables root's, open to the service's
         // group) with the service as its own user, the folder is not the
         // service's own: refused (root only).
         const std::string variables = home.home() + "/Settings/Variables";
         const unsigned mode = mode_of(variables);
         EXPECT_EQ(home.stop(), 0);
         ASSERT_EQ(chmod(variables.c_str(), 0775), 0);
         ASSERT_TRUE(home.start()) << home.log();
         EXPECT_EQ(mode_of(variables), 0755u);
         EXPECT_EQ(run(kBluePage), kPage);
         EXPECT_EQ(home.stop(), 0);
         const std::string limit = variables + "/PS_RASTER_SERVICE_TIME_LIMIT";
         const std::string linked = variables + "/PS_RASTER_SERVICE_NAME_LIMIT";
         for (const std::string& file : {limit, key}) {
           const unsigned file_mode = mode_of(file);
           ASSERT_EQ(chmod(file.c_str(), file_mode | 020), 0);
           expect_refused("The setting \"" + file + "\" is refused (its group may write it): the service does not start.");
           ASSERT_EQ(chmod(file.c_str(), file_mode), 0);
         }
         const std::string names = read_file(linked);
         ASSERT_EQ(unlink(linked.c_str()), 0);
         ASSERT_EQ(symlink(limit.c_str(), linked.c_str()), 0);
         expect_refused("The setting \"" + linked + "\" is refused (it is not a regular file): the service does not "
                        "start.");
         ASSERT_EQ(unlink(linked.c_str()), 0);
         write_file(linked, names);
         if (home.why_not_as_another_user().empty()) {
           home.install_for(kNobody, kNobody);
           home.run_as(kNobody, kNobody);
           ASSERT_EQ(chown(variables.c_str(), 0, kNobody), 0);
           ASSERT_EQ(chmod(variables.c_str(), 0775), 0);
           expect_refused("The settings folder \"" + variables +
                          "\" is refused (its group may write into it): the service does not start.");
           EXPECT_EQ(mode_of(variables), 0775u);
           home.uninstall();
         } else {
           skip_part(label_now + ", as installed", home.why_not_as_another_user());
         }
         ASSERT_EQ(chmod(variables.c_str(), mode), 0);
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"a settings folder of the service's that others may write into",
       [&] {
         // 0775 becomes 0755 at start, not 0700: a client still reads the
         // key through it. As root: the service as nobody, whose Settings
         // it is, and a client of another user in the key's group.
         const std::string settings = home.home() + "/Settings";
         const unsigned mode = mode_of(settings);
         const bool as_nobody = home.why_not_as_another_user().empty();
         if (!as_nobody) skip_part(label_now + ", as another user", home.why_not_as_another_user());
         EXPECT_EQ(home.stop(), 0);
         if (as_nobody) {
           home.install_for(kNobody, kNobody);
           home.run_as(kNobody, kNobody);
           ASSERT_EQ(chown(settings.c_str(), kNobody, kNobody), 0);
         }
         ASSERT_EQ(chmod(settings.c_str(), 0775), 0);
         ASSERT_TRUE(home.start()) << home.console() << home.log();
         EXPECT_EQ(mode_of(settings), 0755u);
         JobKey key;
         ASSERT_EQ(load_job_key(&key), JOB_KEY_SETTING);
         if (as_nobody) {
           EXPECT_TRUE(key_read_as(kNobody - 1, kNobody, key));
         }
         wipe_job_key(&key);
         EXPECT_EQ(run(kBluePage), kPage);
         EXPECT_EQ(home.stop(), 0);
         if (as_nobody) home.uninstall();
         ASSERT_EQ(chmod(settings.c_str(), mode), 0);
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"a lock left in Logs by another user or with another name",
       [&] {
         // A lock planted while Logs was open to others is refused and
         // left as it is, never taken or written: another user's, or a
         // second name of a file elsewhere (the victim, which writing the
         // process id would change).
         const std::string lock = home.home() + "/Logs/PsRasterServer.lock";
         struct Plant {
           const char* label;
           std::function<void()> plant;
           const char* why;
         };
         std::vector<Plant> plants = {
             {"a hard link to a file outside", [&] { ASSERT_EQ(link(victim.c_str(), lock.c_str()), 0); },
              "it has another name"}};
         if (geteuid() == 0) {
           plants.push_back({"another user's",
                             [&] {
                               write_file(lock, "4242\n");
                               ASSERT_EQ(chown(lock.c_str(), kNobody, kNobody), 0);
                               ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
                             },
                             "it belongs to another user"});
         } else {
           skip_part(label_now + ", another user's", "needs root to hand a file to another user");
         }
         EXPECT_EQ(home.stop(), 0);
         for (const Plant& p : plants) {
           ASSERT_EQ(unlink(lock.c_str()), 0) << p.label;
           p.plant();
           struct stat planted, now;
           ASSERT_EQ(lstat(lock.c_str(), &planted), 0);
           const std::string bytes = read_file(lock);
           expect_refused("The lock \"" + lock + "\" is refused (" + p.why + "): the service does not start.");
           ASSERT_EQ(lstat(lock.c_str(), &now), 0);
           EXPECT_EQ(now.st_uid, planted.st_uid) << p.label;
           EXPECT_EQ(now.st_size, planted.st_size) << p.label;
           EXPECT_EQ(read_file(lock), bytes) << p.label;
           EXPECT_EQ(read_file(victim), "not yours") << p.label;
         }
         ASSERT_EQ(unlink(lock.c_str()), 0);
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"a job named with a line break",
       [&] {
         const std::string forged = "(PsRasterServer) 00:00:00.00 INFO : Completed. Elapsed time =    0.001 seconds.";
         const std::string name = "named\n" + forged + "\x01";
         home.submit(kBluePage, r, 8, 6, 1, name);
         EXPECT_TRUE(home.wait_consumed(name));
         EXPECT_EQ(size_of(r), 206 + 8 * 6 * 4);
         unlink(r.c_str());
         const std::string log = home.log();
         EXPECT_EQ(log.find("\n" + forged), std::string::npos);
         EXPECT_NE(log.find("INFO : Job: named\\n" + forged + "\\x01\n"), std::string::npos);
       }},
      {"a flood of files that are not jobs, and the log",
       [&] {
         // Files that never become jobs (empty, not enciphered with the
         // key, a header that cannot be parsed or none) are refusals,
         // summed up as links and fifos are: of each kind five names a
         // round of 10 s with all their lines, then one line. Each is named
         // with 246 control characters (four bytes each in the log, where
         // the name appears at least twice) and a number: one by one they
         // log some 3 KB each, 59 MB in all, and roll away every earlier
         // log at a limit of 1 MiB. A job among them keeps every
         // line it has.
         EXPECT_EQ(home.stop(), 0);
         home.store("PS_RASTER_SERVICE_LOG_LIMIT", "1");
         ASSERT_TRUE(home.start()) << home.log();
         const std::string logs = home.home() + "/Logs";
         // The earlier logs as they stand.
         auto earlier_logs = [&] {
           std::map<std::string, std::string> out;
           for (const std::string& f : names_in(logs))
             if (f != "PsRasterServer.lock" && f != "PsRasterServer.log") out[f] = read_file(logs + "/" + f);
           return out;
         };
         // Each start moves the log aside: ten earlier ones, as many as are
         // kept.
         while (earlier_logs().size() < 10) {
           EXPECT_EQ(home.stop(), 0);
           ASSERT_TRUE(home.start()) << home.log();
         }
         const std::map<std::string, std::string> earlier = earlier_logs();
         const size_t lines_before = count_of(home.log(), "\n");
         // The kinds of files, each made once outside and copied in.
         const std::string garbage = "%!PS-Adobe-3.0\n%%RasterInfo: " + r + " 8 6 1\n" + kBluePage;
         const std::string kinds_folder = root + "/kinds";
         std::filesystem::create_directories(kinds_folder);
         home.write_raw_job("%!PS-Adobe-3.0\n" + std::string(kBluePage), kinds_folder + "/no header");
         home.submit(kBluePage, r, 4097, 6, 1, "unparsed", kinds_folder);
         const std::vector<std::string> kinds = {"", garbage, read_file(kinds_folder + "/no header"),
                                                 read_file(kinds_folder + "/unparsed")};
         std::filesystem::remove_all(kinds_folder);
         const int files = 20000;
         const std::string name(246, '\x01');
         const auto flood_began = std::chrono::steady_clock::now();
         for (int i = 0; i < files; ++i) {
           write_file(in + "/" + name + std::to_string(i), kinds[i % kinds.size()]);
           if (i == files / 2) home.submit(kBluePage, r, 8, 6, 1, "real");
         }
         for (int i = 0; i < files; ++i) ASSERT_TRUE(home.wait_consumed(name + std::to_string(i)));
         ASSERT_TRUE(home.wait_consumed("real"));
         EXPECT_EQ(outcome(), kPage);
         // Stopped, so that every round's last line is written.
         EXPECT_EQ(home.stop(), 0);
         const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_began).count();
         const std::string log = home.log();
         EXPECT_NE(log.find("Tarnwick PsRasterService 2.0"), std::string::npos) << "the log rolled";
         EXPECT_EQ(changed_paths(earlier, earlier_logs()), std::vector<std::string>{});
         // A round of 10 s says at most: five refusals of 12 lines (the
         // watcher's 6, "Job:", the error and its continuation, "Failed
         // to get parameters", the time and the return), their removals
         // (2 lines each) and five more (2), five names gone before they
         // were taken (4), one line for each of these kinds' rest, and the
         // 3 lines of each wake-up that said one of these 20 names:
         // 60 + 10 + 10 + 20 + 3 + 60 = 163. Besides: the job among them
         // (13 lines, its removal's 2 and its wake-up's 3), a look for each
         // overflow of the change queue (a line and its wake-up's 3; the
         // 60000 changes at most overflow three queues of 16384) and the
         // stop's 6: 18 + 12 + 6 = 36 (one by one, some 220000 lines).
         const size_t rounds = (size_t)(seconds / 10) + 1;
         const size_t added = count_of(log, "\n") - lines_before;
         EXPECT_LE(added, 163 * rounds + 36)
             << seconds << " s\n" << log.substr(log.size() - std::min<size_t>(log.size(), 20000));
         EXPECT_NE(log.find("more input files were refused (not logged one by one)."), std::string::npos);
         // The job among them, with its lines.
         const size_t job = log.find("Job: real\n");
         ASSERT_NE(job, std::string::npos) << log;
         EXPECT_NE(log.rfind("filename = \"real\"", job), std::string::npos);
         EXPECT_NE(log.find("Raster parameters: 8 x 6 Oversampled: 1\n", job), std::string::npos);
         EXPECT_NE(log.find("Completed. Elapsed time", job), std::string::npos);
         // Jobs whose text fills the log roll it at its limit: each file
         // stays within it, ten earlier ones kept.
         ASSERT_TRUE(home.start()) << home.log();
         const std::string long_line(250, 'p');
         for (int i = 0; i < 24; ++i) {
           EXPECT_EQ(run("1 1 200 { pop (" + long_line + ") = } for " + std::string(kBluePage)), kPage);
         }
         EXPECT_EQ(home.stop(), 0);
         EXPECT_EQ(home.log().find("Tarnwick PsRasterService 2.0"), std::string::npos) << "the log did not roll";
         EXPECT_NE(read_file(logs + "/PsRasterServer.1.log").find("Tarnwick PsRasterService 2.0"), std::string::npos);
         std::vector<std::string> names;
         for (const std::string& f : names_in(logs)) {
           if (f == "PsRasterServer.lock") continue;
           names.push_back(f);
           EXPECT_LE(size_of(logs + "/" + f), (1 << 20) + (16 << 10)) << f;
         }
         std::sort(names.begin(), names.end());
         std::vector<std::string> expected = {"PsRasterServer.log"};
         for (int k = 1; k <= 10; ++k) expected.push_back("PsRasterServer." + std::to_string(k) + ".log");
         std::sort(expected.begin(), expected.end());
         EXPECT_EQ(names, expected);
         unlink((home.home() + "/Settings/Variables/PS_RASTER_SERVICE_LOG_LIMIT").c_str());
         ASSERT_TRUE(home.start()) << home.log();
       }},
      {"names refused in numbers",
       [&] {
         // 40 links planted while the service was down, found by the look
         // at start: each refused and removed, five of them logged and one
         // line for the other 35.
         EXPECT_EQ(home.stop(), 0);
         for (int i = 0; i < 40; ++i) {
           ASSERT_EQ(symlink(victim.c_str(), (in + "/link" + std::to_string(i)).c_str()), 0);
         }
         ASSERT_TRUE(home.start()) << home.log();
         for (int i = 0; i < 40; ++i) EXPECT_TRUE(home.wait_consumed("link" + std::to_string(i)));
         wait_for_log(home, "... and 35 more input files were refused (not logged one by one).");
         EXPECT_EQ(count_of(home.log(), "Failed to open input file"), 5u);
       }},
      {"unfinished results left by a stopped service",
       [&] {
         // At start only this user's regular files named as the service
         // names a result while it writes it go; nothing else there.
         EXPECT_EQ(home.stop(), 0);
         const std::string out = home.output() + "/";
         const std::string part = out + ".0123abcd-4567-89ef-0123-456789abcdef.part";
         write_file(part, "half a result");
         std::vector<std::string> kept = {
             out + ".0123ABCD-4567-89EF-0123-456789ABCDEF.part", out + "0123abcd-4567-89ef-0123-456789abcdef.part",
             out + ".0123abcd-4567-89ef-0123-456789abcdef.tif", out + ".0123abcd-4567-89ef-0123-456789abcde.part",
             out + ".11111111-2222-3333-4444-555555555555.part", out + ".22222222-3333-4444-5555-666666666666.part"};
         for (size_t i = 0; i < 4; ++i) write_file(kept[i], "a client's");
         ASSERT_EQ(symlink(victim.c_str(), kept[4].c_str()), 0);
         ASSERT_EQ(mkdir(kept[5].c_str(), 0700), 0);
         if (geteuid() == 0) {
           kept.push_back(out + ".33333333-4444-5555-6666-777777777777.part");
           write_file(kept.back(), "another user's");
           ASSERT_EQ(chown(kept.back().c_str(), 65534, 65534), 0);
         }
         ASSERT_TRUE(home.start()) << home.log();
         EXPECT_FALSE(exists(part));
         for (const std::string& k : kept) EXPECT_TRUE(exists(k)) << k;
         EXPECT_NE(home.log().find("Removed 1 unfinished result files (.part) left in the output folder."),
                   std::string::npos);
         for (const std::string& k : kept) std::filesystem::remove(k);
       }},
  };
  const std::vector<std::string> skipped = {home.home() + "/Logs", root + "/console.txt"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    label_now = row.label;
    const std::map<std::string, std::string> before = snapshot(root, skipped);
    row.act();
    EXPECT_EQ(changed_paths(before, snapshot(root, skipped)), std::vector<std::string>{});
    EXPECT_EQ(read_file(victim), "not yours");
    write_file(victim, "not yours");
    expect_served(&home, row.label);
    // The rows after it would each wait for a service that is not there.
    if (!home.running()) {
      const std::string log = home.log();
      FAIL() << "the service is not running\n"
             << home.console() << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
    }
  }
  EXPECT_EQ(home.stop(), 0);
}

TEST(PsRasterService, WritesOnlyIntoTheEngineFolder) {
  PsRasterServiceHome home;
  use_short_limits(&home);
  ASSERT_TRUE(home.start()) << home.log();
  // Typo's layout job writes its character origins there; the folder
  // itself and its neighbours stay closed.
  struct Row {
    std::string path;
    bool allowed;
  };
  const std::string engine = home.engine_folder();
  for (const Row& row : {Row{engine + "/origins.txt", true}, Row{engine, false}, Row{engine + "x", false},
                         Row{home.jaws_root() + "/lib/Fontmap", false}}) {
    const std::string before = exists(row.path) && !std::filesystem::is_directory(row.path) ? read_file(row.path) : "";
    const std::string program =
        "(" + row.path + ") (w) file dup (1 2\\n) writestring closefile " + kBluePage;
    home.submit(program, home.result("w.tif"), 8, 6, 1, "job");
    ASSERT_TRUE(home.wait_consumed("job")) << row.path;
    EXPECT_EQ(size_of(home.result("w.tif")), row.allowed ? 206 + 8 * 6 * 4 : 222) << row.path;
    // A file that was there (the Fontmap) is left as it was.
    EXPECT_EQ(size_of(row.path), row.allowed ? 4 : before.empty() ? -1 : (int64_t)before.size()) << row.path;
    if (!before.empty()) { EXPECT_EQ(read_file(row.path), before) << row.path; }
    unlink(home.result("w.tif").c_str());
    if (row.allowed) unlink(row.path.c_str());
  }
  EXPECT_EQ(home.stop(), 0);
}

// Jobs that use their processor time or their memory, through the
// service's own pieces in this process (the engine loaded and fed as the
// service does, here with a processor time of 1 s, 256 MiB and no time
// limit of the service's). A job that spins, in a piece or in its last
// bytes (which run at its end), is stopped by the kernel at its processor
// time, and one that fills its memory in small pieces fails for want of
// it: the engine's line and the service's failure line say which limit.
// A job whose one large request is refused below the limit fails as the
// interpreter says, with no such line.
TEST(PsRasterService, AJobAtItsProcessorTimeOrMemorySaysWhichLimit) {
  PsRasterServiceHome home;
  FILE* captured = tmpfile();
  ASSERT_NE(captured, nullptr);
  set_log_service_mode(true);
  global_log()->out = captured;
  set_log_level(LOG_DEBUG);
  psraster::EngineBinding& e = psraster::engine();
  e.jaws_root = home.jaws_root();
  e.options.cpu_seconds = 1;
  e.options.memory_bytes = uint64_t(256) << 20;
  ASSERT_TRUE(psraster::OpenJaws());
  ASSERT_NE(load_job_key(&psraster::job_context().key), JOB_KEY_INVALID);
  psraster::JobState& j = psraster::job_state();
  j.width = 8;
  j.height = 6;
  j.oversampling = 1;
  j.image = create_image_record(8, 6, 4, SAMPLE_U8, 1);
  const std::string processor = " failed: the job used its processor time, PS_RASTER_SERVICE_TIME_LIMIT and 1 s more (1 s).\n";
  const std::string memory = " failed: the job ran out of PS_RASTER_SERVICE_MEMORY_LIMIT, 256 MiB (268435456 bytes).\n";
  struct Case {
    const char* program;
    std::string engine_line;   // from its start; empty: none of the engine's
    std::string service_line;  // the whole line
  };
  const Case cases[] = {
      {"{} loop\n", "the job used its processor time limit of 1 s: it is stopped\n",
       "postscript_dll_input(input_PS_data)" + processor},
      {"{} loop", "the job used its processor time limit of 1 s: it is stopped\n", "postscript_dll_eof()" + processor},
      {"[ 0 1 1000 { 500000 array } for ] showpage\n",
       "the job ran out of its memory limit of 268435456 bytes (its address space reached ",
       "postscript_dll_input(input_PS_data)" + memory},
      {"100000000 array showpage\n", "", "postscript_dll_input(input_PS_data) failed.\n"},
  };
  for (const Case& c : cases) {
    j.log_lines_left = psraster::kJobLogLines;
    home.submit(c.program, home.result("r.tif"), 8, 6, 1, "job", home.root());
    const int fd = open((home.root() + "/job").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fileno(captured), 0), 0);
    rewind(captured);
    EXPECT_FALSE(psraster::feed_postscript_job(fd)) << c.program;
    close(fd);
    fflush(captured);
    const std::string log = read_file("/proc/self/fd/" + std::to_string(fileno(captured)));
    if (c.engine_line.empty()) {
      EXPECT_EQ(log.find("ps_stderr():ps-engine: "), std::string::npos) << c.program << "\n" << log;
    } else {
      EXPECT_NE(log.find("ps_stderr():ps-engine: " + c.engine_line), std::string::npos) << c.program << "\n" << log;
    }
    EXPECT_NE(log.find("ERROR: " + c.service_line), std::string::npos) << c.program << "\n" << log;
  }
  unlink((home.root() + "/job").c_str());
  destroy_image_record(j.image);
  j.image = nullptr;
  EXPECT_TRUE(psraster::CloseJaws());
  global_log()->out = nullptr;
  fclose(captured);
  set_log_service_mode(false);
}

TEST(PsRasterService, StopWaitsForTheJobInHand) {
  PsRasterServiceHome home;
  home.store("PS_RASTER_SERVICE_TIME_LIMIT", "30");
  ASSERT_TRUE(home.start()) << home.log();
  // About a second of work before the page.
  home.submit(std::string("0 1 60000000 { pop } for ") + kBluePage, home.result("slow.tif"), 16, 12, 2, "slow");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (home.log().find("Job: slow") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(home.log().find("Job: slow"), std::string::npos);
  EXPECT_EQ(home.stop(), 0);
  // The job ran to its end: its page, not the placeholder, and it is gone.
  Record r(read_tiff_image(home.result("slow.tif").c_str()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->width, 16);
  EXPECT_EQ(wrong_pixels(r.get(), 0, 12, 0, 0, 255), 0);
  EXPECT_FALSE(exists(home.input() + "/slow"));
}

TEST(PsRasterService, StartUpRefusals) {
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::function<void(PsRasterServiceHome*)> prepare;
    int status;
    const char* text;  // in the log, or in the console output when there is no log
  };
  std::vector<Row> rows = {
      {"-d without a level", {"-d"}, nullptr, 0, "Missing argument to -d (debuglevel) option."},
      {"-install", {"-install"}, nullptr, 0, "(ignored otherwise)"},
      {"-noservice -remove", {"-noservice", "-remove"}, nullptr, 0, "(ignored otherwise)"},
      {"an unknown option", {"-x"}, nullptr, 0, "Unknown command line option: -x"},
      {"no engine library", {},
       [](PsRasterServiceHome* h) {
         // The program alone in a folder: no ../lib/libpsengine.so beside it.
         std::filesystem::create_directories(h->root() + "/bin");
         std::filesystem::copy_file(PsRasterServiceHome::program(), h->root() + "/bin/PsRasterService");
       },
       1, "Failed to load libpsengine.so."},
      {"a damaged job key", {}, [](PsRasterServiceHome* h) { h->store("PS_RASTER_SERVICE_KEY", "00ff"); }, 1,
       "The job key setting PS_RASTER_SERVICE_KEY is not usable"},
      {"an input folder everyone may write", {},
       [](PsRasterServiceHome* h) {
         std::filesystem::create_directories(h->input());
         chmod(h->input().c_str(), 0777);
       },
       1, "is refused: everyone may write into it."},
      {"an output folder that is a link", {},
       [](PsRasterServiceHome* h) {
         std::filesystem::create_directories(h->root() + "/elsewhere");
         ASSERT_EQ(symlink((h->root() + "/elsewhere").c_str(), (h->root() + "/linked").c_str()), 0);
         h->store("PS_RASTER_SERVICE_OUTPUT", h->root() + "/linked");
       },
       1, "is refused: it is a link."},
  };
  if (geteuid() == 0) {
    rows.push_back({"an engine folder of another user", {},
                    [](PsRasterServiceHome* h) {
                      std::filesystem::create_directories(h->engine_folder());
                      ASSERT_EQ(chown(h->engine_folder().c_str(), 65534, 65534), 0);
                    },
                    1, "is refused: it belongs to another user."});
  }
  for (const Row& row : rows) {
    PsRasterServiceHome home;
    if (row.prepare) row.prepare(&home);
    const std::string program =
        exists(home.root() + "/bin/PsRasterService") ? home.root() + "/bin/PsRasterService" : home.program();
    if (home.start(row.args, program)) {
      ADD_FAILURE() << row.label << ": the service started";
      home.stop();
    }
    EXPECT_EQ(home.wait_exit(), row.status) << row.label << "\n" << home.console() << home.log();
    const std::string text = home.log() + home.console();
    EXPECT_NE(text.find(row.text), std::string::npos) << row.label << "\n" << text;
    // It never watched the input folder.
    EXPECT_EQ(text.find("In handle_directory_change()"), std::string::npos) << row.label;
  }
}

// The tests' homes lie where the service takes a home, wherever the build
// folder lies: in it where every folder above passes the service's check,
// elsewhere where one is sticky and open to all (/tmp), or (as root, whose
// tests hand homes to nobody) searchable by its owner alone (/root).
TEST(PsRasterService, TestHomesLieWhereTheServiceTakesAHome) {
  ServiceHomeBase& run = ServiceHomeBase::of_the_run();
  ASSERT_FALSE(run.folder().empty()) << run.why();
  const bool another = run.why_not_as_another_user().empty();
  std::string sticky = "/tmp/zephrons_sticky_XXXXXX", closed = run.folder() + "/zephrons_closed_XXXXXX",
              open = run.folder() + "/zephrons_open_XXXXXX";
  struct Made {
    std::vector<std::string> folders;
    ~Made() {
      for (const std::string& f : folders) std::filesystem::remove_all(f);
    }
  } made;
  for (std::string* folder : {&sticky, &closed, &open}) {
    ASSERT_NE(mkdtemp(&(*folder)[0]), nullptr);
    made.folders.push_back(*folder);
  }
  struct Case {
    const char* label;
    std::string above;
    mode_t mode;
    bool in_build;
  };
  const Case cases[] = {{"below a sticky folder open to all", sticky, 01777, false},
                        {"below a folder only its owner may search", closed, 0700, !another},
                        {"below folders that pass", open, 0755, true}};
  for (const Case& c : cases) {
    const std::string label = c.label;
    ASSERT_EQ(chmod(c.above.c_str(), c.mode), 0);
    const std::string build = c.above + "/build";
    ASSERT_EQ(mkdir(build.c_str(), 0755), 0);
    ServiceHomeBase base(build);
    if (c.in_build) {
      EXPECT_EQ(base.folder(), build + "/test-homes") << label;
    } else {
      ASSERT_FALSE(base.folder().empty()) << label << ": " << base.why();
      EXPECT_NE(base.folder().compare(0, c.above.size() + 1, c.above + "/"), 0) << label << ": " << base.folder();
    }
    EXPECT_EQ(base.why_not_as_another_user().empty(), another) << label << ": " << base.why_not_as_another_user();
    // The service takes a home there and serves, as this user and as the
    // other one.
    PsRasterServiceHome home(base);
    ASSERT_TRUE(home.start()) << label << "\n" << home.console() << home.log();
    expect_served(&home, label);
    EXPECT_EQ(home.stop(), 0) << label;
    if (another) {
      home.install_for(kNobody, kNobody);
      home.run_as(kNobody, kNobody);
      ASSERT_TRUE(home.start()) << label << "\n" << home.console() << home.log();
      expect_served(&home, label + ", as nobody");
      EXPECT_EQ(home.stop(), 0) << label;
      home.uninstall();
    }
  }
}

// An installed home's Settings and Settings/Variables are 0755, so that the
// clients read the key's folder: psjob and the service leave them so. A key
// whose folder the service cannot search stops it; the published key is
// only for a home without a key file.
TEST(PsRasterService, InstalledSettingsFoldersAndAnUnsearchableKey) {
  PsRasterServiceHome home;
  const std::string settings = home.home() + "/Settings", variables = settings + "/Variables";
  for (const std::string& folder : {settings, variables}) ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  // As installed, Logs is the service user's; root starts it once first.
  const bool root = geteuid() == 0;
  if (root) { ASSERT_EQ(chown((home.home() + "/Logs").c_str(), 65534, 65534), 0); }
  write_file(home.root() + "/page.ps", kBluePage);
  const std::string psjob = std::string(ZEPHRONS_BUILD_DIR) + "/bin/psjob";
  EXPECT_EQ(std::system((psjob + " encipher " + home.root() + "/page.ps " + home.root() + "/job").c_str()), 0);
  ASSERT_TRUE(home.start()) << home.log();
  EXPECT_EQ(home.stop(), 0);
  EXPECT_EQ(mode_of(settings), 0755u);
  EXPECT_EQ(mode_of(variables), 0755u);

  const std::string refusal = "The job key setting PS_RASTER_SERVICE_KEY is not usable: the service does not start.";
  if (root) {
    // Root searches any folder: the service runs as nobody, with the
    // folders as the install script makes them but Variables root's 0700.
    if (!home.why_not_as_another_user().empty())
      return skip_part("an unsearchable key", home.why_not_as_another_user());
    for (const std::string& folder : {home.root(), home.home(), settings}) ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(variables.c_str(), 0700), 0);
    home.run_as(kNobody, kNobody);
    EXPECT_FALSE(home.start());
    EXPECT_EQ(home.wait_exit(), 1) << home.console();
  } else {
    // Its owner cannot search a folder without its x bit.
    ASSERT_EQ(chmod(variables.c_str(), 0600), 0);
    EXPECT_FALSE(home.start());
    EXPECT_EQ(home.wait_exit(), 1);
    EXPECT_EQ(mode_of(variables), 0600u);
    ASSERT_EQ(chmod(variables.c_str(), 0755), 0);
  }
  EXPECT_NE(home.log().find(refusal), std::string::npos) << home.console() << home.log();
  EXPECT_NE(home.console().find("The setting PS_RASTER_SERVICE_KEY cannot be read: no job key"), std::string::npos)
      << home.console();
  EXPECT_EQ(home.log().find("built-in test key"), std::string::npos);
}

TEST(PsRasterService, EngineFoldersComeFromJawsRoot) {
  PsRasterServiceHome home;
  // A long root with capitals, given with backslashes: the search path is
  // longer than 2047 characters, and every folder keeps its case.
  std::string root = home.root() + "/Engine";
  for (int i = 0; i < 30; ++i) root += "/FolderLevel" + std::to_string(i);
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directories(root + "/temp");
  chmod((root + "/temp").c_str(), 0700);
  // The lib folder's Fontmap adds a name to the interpreter's own map.
  write_file(root + "/lib/Fontmap", "/ZephronsTestFace /NimbusSans-Regular ;\n");
  std::string given = root;
  for (size_t i = home.root().size(); i < given.size(); ++i) {
    if (given[i] == '/') given[i] = '\\';
  }
  home.set_env("JAWSROOT", given);
  ASSERT_TRUE(home.start()) << home.log();
  const std::string log = home.log();
  EXPECT_NE(log.find("ji.jawsroot =\"" + root + "\""), std::string::npos) << log;
  // The lib folder: its Fontmap's name is found, nothing is substituted.
  home.submit("/ZephronsTestFace findfont 12 scalefont setfont 1 1 moveto (Hi) show showpage\n",
              home.result("font.tif"), 32, 16, 1, "font");
  ASSERT_TRUE(home.wait_consumed("font"));
  EXPECT_EQ(size_of(home.result("font.tif")), 206 + 32 * 16 * 4);
  const std::string after = home.log();
  EXPECT_NE(after.find("Loading NimbusSans-Regular font"), std::string::npos) << after;
  EXPECT_EQ(after.find("Substituting font"), std::string::npos) << after;
  // The temp folder, the search path's fifth item: while the job runs, its
  // temporary file lies in a folder of its own there, removed after the
  // job. The job reaches that folder through a descriptor, so the name it
  // is given for the file ends as the file's does.
  const std::string named = home.engine_folder() + "/tempname";
  home.submit("/out (" + named + ") (w) file def (zz) (w) .tempfile closefile out exch writestring out closefile "
              "/t realtime 1000 add def { realtime t gt { exit } if } loop " + std::string(kBluePage),
              home.result("temp.tif"), 8, 6, 1, "temp");
  std::string seen;
  while (seen.empty() && exists(home.input() + "/temp")) {
    std::error_code error;
    for (const auto& job : std::filesystem::directory_iterator(root + "/temp", error)) {
      for (const auto& e : std::filesystem::directory_iterator(job.path(), error)) {
        if (e.path().filename().string().compare(0, 2, "zz") == 0) seen = e.path().string();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(home.wait_consumed("temp"));
  const std::string prefix = root + "/temp/psjob-";
  EXPECT_EQ(seen.compare(0, prefix.size(), prefix), 0) << seen;
  const std::string told = read_file(named);
  ASSERT_NE(told.rfind('/'), std::string::npos) << told;
  EXPECT_EQ(told.substr(told.rfind('/')), seen.substr(seen.rfind('/'))) << told;
  EXPECT_TRUE(std::filesystem::is_empty(root + "/temp"));
  EXPECT_EQ(home.stop(), 0);
}

TEST(PsRasterService, SubfoldersOfTheInputFolder) {
  PsRasterServiceHome home;
  ASSERT_TRUE(home.start()) << home.log();
  const std::string in = home.input(), root = home.root();
  // A subfolder made while the service runs is watched.
  std::filesystem::create_directories(in + "/made");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  home.submit(kBluePage, home.result("made.tif"), 8, 6, 1, "job", in + "/made");
  ASSERT_TRUE(home.wait_consumed("job", in + "/made"));
  EXPECT_EQ(size_of(home.result("made.tif")), 206 + 8 * 6 * 4);
  // A folder moved in with a job already inside is looked through.
  std::filesystem::create_directories(root + "/moved/deeper");
  home.submit(kBluePage, home.result("moved.tif"), 8, 6, 1, "job", root + "/moved/deeper");
  ASSERT_EQ(rename((root + "/moved").c_str(), (in + "/moved").c_str()), 0);
  ASSERT_TRUE(home.wait_consumed("job", in + "/moved/deeper"));
  EXPECT_EQ(size_of(home.result("moved.tif")), 206 + 8 * 6 * 4);
  // A link to a folder is not followed: the link goes, the job behind it
  // stays untouched.
  std::filesystem::create_directories(root + "/behind");
  home.submit(kBluePage, home.result("behind.tif"), 8, 6, 1, "job", root + "/behind");
  ASSERT_EQ(symlink((root + "/behind").c_str(), (in + "/link").c_str()), 0);
  ASSERT_TRUE(home.wait_consumed("link"));
  EXPECT_TRUE(exists(root + "/behind/job"));
  EXPECT_FALSE(exists(home.result("behind.tif")));
  EXPECT_EQ(home.stop(), 0);
}

}  // namespace
