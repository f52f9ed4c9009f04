// Pieces of PsRasterService in process: where the engine's bands land in
// the result, which raster headers let them in, two stops at once, when
// the time limit says it stopped a job, which result paths are taken,
// what the service's own files in a folder hold and how its tally follows
// them, and how deep and how wide the watch of the input folder reaches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "framework/log.h"
#include "imagelib/image_record.h"
#include "postscript/engine/folder_names.h"
#include "postscript/engine/job_files.h"
#include "postscript/service/directory_watch.h"
#include "postscript/service/engine_binding.h"
#include "postscript/service/folder_tally.h"
#include "postscript/service/job_processing.h"
#include "postscript/service/job_timer.h"
#include "postscript/service/server.h"

namespace {

using namespace psraster;

// A job of w x h with a white result image.
class JobImage {
 public:
  JobImage(int w, int h) {
    JobState& j = job_state();
    j.width = w;
    j.height = h;
    j.image = create_image_record(w, h, 4, SAMPLE_U8, 1);
    memset(j.image->data, 255, (size_t)w * h * 4);
  }
  ~JobImage() {
    destroy_image_record(job_state().image);
    job_state().image = nullptr;
  }
  const unsigned char* pixel(int x, int row) const {
    const JobState& j = job_state();
    return static_cast<const unsigned char*>(j.image->data) + ((size_t)row * j.width + x) * 4;
  }
};

TEST(PsRasterServiceParts, BandRowsLandBottomFirst) {
  // A band of page rows 0..9 of a 576-row job holds them last first: band
  // row k is page row 9 - k, which lands in result row 575 - (9 - k).
  const int w = 3, h = 576;
  JobImage image(w, h);
  ps_rasterheader(w, h, 24, 0);
  std::vector<unsigned char> band((size_t)10 * w * 4);
  for (int k = 0; k < 10; ++k) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &band[((size_t)k * w + x) * 4];
      p[0] = (unsigned char)(100 + k);  // band row
      p[1] = (unsigned char)x;
      p[2] = 7;
      p[3] = 0;  // the unused byte
    }
  }
  ps_rasterbits(0, 10, band.data());
  for (int page_row = 0; page_row < 10; ++page_row) {
    const int row = 575 - page_row;
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = image.pixel(x, row);
      EXPECT_EQ(p[0], 100 + (9 - page_row)) << "result row " << row;
      EXPECT_EQ(p[1], x);
      EXPECT_EQ(p[2], 7);
      EXPECT_EQ(p[3], 255);
    }
  }
  // The rows no band reached stay white.
  EXPECT_EQ(image.pixel(0, 565)[0], 255);
  EXPECT_EQ(image.pixel(0, 0)[0], 255);
}

TEST(PsRasterServiceParts, BandsFollowOnlyTheJobsRasterHeader) {
  struct Case {
    int w, h, planes;
    bool taken;
  };
  for (const Case& c : {Case{8, 6, 24, true}, Case{8, 6, 32, false}, Case{9, 6, 24, false}, Case{8, 7, 24, false},
                        Case{8, 6, 0, false}}) {
    JobImage image(8, 6);
    JobState& j = job_state();
    j.page_seen = false;
    ps_rasterheader(c.w, c.h, c.planes, 0);
    EXPECT_EQ(j.page_seen, c.taken) << c.w << " x " << c.h << " planes " << c.planes;
    // Even a band the size of the header's page: within the job's image.
    std::vector<unsigned char> band((size_t)c.w * c.h * 4 + 64, 0);
    ps_rasterbits(0, c.h, band.data());
    ps_rasterbits(-3, 2, band.data());
    EXPECT_EQ(image.pixel(0, 0)[0], c.taken ? 0 : 255) << c.w << " x " << c.h << " planes " << c.planes;
  }
}

TEST(PsRasterServiceParts, SupersamplingWithinTheLargestPage) {
  // W n x H n may not pass 2^28 pixels: 4096 x 4096 allows n^2 <= 16, and
  // 4096 x 32 (2^17 pixels) n^2 <= 2^11 = 2048, so n = 45 (45^2 = 2025).
  struct Case {
    int w, h, n, fit;
  };
  for (const Case& c : {Case{4096, 4096, 64, 4}, Case{4096, 4096, 4, 4}, Case{4096, 32, 64, 45},
                        Case{4096, 16, 64, 64}, Case{64, 48, 4, 4}, Case{4, 4, 0, 1}}) {
    EXPECT_EQ(ps_engine_fit_supersample(c.w, c.h, c.n), c.fit) << c.w << " x " << c.h << " at " << c.n;
  }
}

// The time limit reports a job only when its expiry stopped one: an
// expiry that finds nothing to stop (the job has answered its end, its
// files are being delivered) is not a job past its limit.
TEST(PsRasterServiceParts, TimeLimitReportsOnlyAJobItStopped) {
  static std::atomic<int> expiries{0};
  static std::atomic<bool> stops{false};
  JobTimer timer;
  timer.start([] {
    ++expiries;
    return stops.load();
  });
  struct Case {
    double seconds;
    bool stops;
    int expiries;
    bool reported;
  };
  for (const Case& c : {Case{0.01, false, 1, false}, Case{0.01, true, 1, true}, Case{60, true, 0, false}}) {
    expiries = 0;
    stops = c.stops;
    timer.arm(c.seconds);
    for (int i = 0; i < 5000 && expiries.load() < c.expiries; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(timer.disarm(), c.reported) << c.seconds << (c.stops ? " stopping" : "");
    EXPECT_EQ(expiries.load(), c.expiries) << c.seconds;
  }
  timer.stop();
}

TEST(PsRasterServiceParts, TwoStopsAtOnceCleanUpOnce) {
  char pattern[] = "/tmp/zephrons_stop_XXXXXX";
  const std::string root = mkdtemp(pattern);
  setenv("Q7_HOME_DIR", root.c_str(), 1);
  FILE* captured = tmpfile();
  ASSERT_NE(captured, nullptr);
  set_log_service_mode(true);
  global_log()->out = captured;
  set_log_level(LOG_DEBUG);
  for (int round = 0; round < 20; ++round) {
    init_globals();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&ready] {
        ++ready;
        while (ready.load() < 2) {
        }
        stop_server(0);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(server().status.current_state, (unsigned)SERVICE_STOPPED);
  }
  fflush(captured);
  rewind(captured);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, captured)) > 0) text.append(buf, n);
  int cleanups = 0;
  for (size_t at = text.find("Cleaning up server."); at != std::string::npos;
       at = text.find("Cleaning up server.", at + 1))
    ++cleanups;
  EXPECT_EQ(cleanups, 20);
  global_log()->out = nullptr;
  fclose(captured);
  set_log_service_mode(false);
  unsetenv("Q7_HOME_DIR");
  std::filesystem::remove_all(root);
}

// A new folder under the build folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = std::string(ZEPHRONS_BUILD_DIR) + "/test-homes";
    mkdir(pattern.c_str(), 0755);
    pattern += "/zephrons_parts_XXXXXX";
    path = mkdtemp(&pattern[0]) ? pattern : "";
  }
  ~ScratchFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

TEST(PsRasterServiceParts, ResultPathsAreTheOutputFolderAndAName) {
  // The output folder configured through a link: via -> real.
  ScratchFolder scratch;
  const std::string root = scratch.path;
  ASSERT_FALSE(root.empty());
  std::filesystem::create_directories(root + "/real/out/sub");
  ASSERT_EQ(symlink("real", (root + "/via").c_str()), 0);
  const std::string out = root + "/via/out";
  ASSERT_TRUE(set_output_folder(out.c_str()));
  struct Case {
    std::string path;
    bool taken;
  };
  const Case cases[] = {
      {out + "/r.tif", true},
      {out + "/r.TIF", true},
      {root + "/real/out/r.tif", true},  // its real path, resolved at start
      {out + "/r.png", false},
      {out + "/", false},
      {out + "/sub/r.tif", false},
      {out + "/../out/r.tif", false},
      {out + "/sub/../r.tif", false},
      {out + "/none/../r.tif", false},  // as the one above: nothing tells that "sub" is there and "none" is not
      {out + "/./r.tif", false},
      {root + "/via/./out/r.tif", false},
      {out + "//r.tif", false},
      {root + "/via//out/r.tif", false},
      {out + "x/r.tif", false},
      {"via/out/r.tif", false},
      {out + "/" + std::string(251, 'a') + ".tif", true},  // 255 characters: the longest name
      {out + "/" + std::string(252, 'a') + ".tif", false},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(result_path_allowed(c.path.c_str(), &name), c.taken) << c.path;
    if (c.taken) { EXPECT_EQ(name, c.path.substr(c.path.rfind('/') + 1)) << c.path; }
  }
  // An output folder whose every result path would be refused is refused.
  for (const std::string& refused : {root + "/real/./out", root + "/real//out", root + "/real/sub/../out",
                                     std::string("real/out"), std::string("/")}) {
    EXPECT_FALSE(set_output_folder(refused.c_str())) << refused;
  }
}

// A file of this user at `path` of `size` bytes, all a hole.
void sized(const std::string& path, off_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

TEST(PsRasterServiceParts, OwnFileBytesCountOnlyThisUsersRegularFiles) {
  ScratchFolder scratch;
  const std::string dir = scratch.path;
  ASSERT_FALSE(dir.empty());
  // Counted: 1000 bytes, and a sparse file at its size, 5000000. Not
  // counted: a link to a file of 7 bytes outside, a subfolder's file, a
  // FIFO, and (as root) another user's file.
  sized(dir + "/a", 1000);
  sized(dir + "/sparse", 5000000);
  sized(scratch.path + "_outside", 7);
  ASSERT_EQ(symlink((scratch.path + "_outside").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  sized(dir + "/sub/deeper", 300);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  if (geteuid() == 0) {
    sized(dir + "/another", 1 << 30);
    ASSERT_EQ(chown((dir + "/another").c_str(), 65534, 65534), 0);
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int sub = open((dir + "/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(sub, 0);
  uint64_t bytes = 10;
  EXPECT_TRUE(psengine::add_own_file_bytes(fd, &bytes));
  EXPECT_EQ(bytes, 10u + 1000 + 5000000);
  bytes = 0;
  EXPECT_TRUE(psengine::own_file_bytes(fd, sub, &bytes));
  EXPECT_EQ(bytes, 1000u + 5000000 + 300);
  bytes = 0;
  EXPECT_TRUE(psengine::own_file_bytes(fd, fd, &bytes));  // one folder given twice counts once
  EXPECT_EQ(bytes, 1000u + 5000000);
  bytes = 0;
  EXPECT_TRUE(psengine::own_file_bytes(fd, -1, &bytes));
  EXPECT_EQ(bytes, 1000u + 5000000);
  close(sub);
  close(fd);
  unlink((scratch.path + "_outside").c_str());
}

TEST(PsRasterServiceParts, TheFolderTallyFollowsEveryChangeAndCountsAnewAfterAnOverflow) {
  // Two folders, `a` given twice; `a/sub` and `aside` are not counted.
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string a = scratch.path + "/a/", b = scratch.path + "/b/", aside = scratch.path + "/aside/";
  for (const std::string& dir : {a, b, a + "sub", aside}) ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  sized(a + "one", 1000);
  sized(b + "two", 20000);
  sized(aside + "outside", 7);
  FolderTally tally;
  std::string unwatched = "not cleared";
  ASSERT_TRUE(tally.start({a, b, a}, &unwatched));
  EXPECT_EQ(unwatched, "");
  // Changes to the folders as clients make them; after each, what the
  // tally holds, worked out from the sizes above.
  struct Step {
    const char* what;
    std::function<void()> act;
    uint64_t held;
  };
  std::vector<Step> steps = {
      {"as started", [] {}, 21000},
      {"a new file", [&] { sized(a + "three", 300); }, 21300},
      {"grown through an open descriptor",
       [&] {
         const int fd = open((a + "three").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "12345", 5), 5);
         close(fd);
       },
       21305},
      {"truncated by its name", [&] { ASSERT_EQ(truncate((a + "one").c_str(), 10), 0); }, 20315},
      {"renamed in its folder", [&] { ASSERT_EQ(rename((a + "three").c_str(), (a + "four").c_str()), 0); }, 20315},
      {"renamed into the other folder", [&] { ASSERT_EQ(rename((a + "four").c_str(), (b + "four").c_str()), 0); },
       20315},
      {"renamed over a file that counted",
       [&] { ASSERT_EQ(rename((b + "four").c_str(), (b + "two").c_str()), 0); }, 315},
      {"moved into a subfolder", [&] { ASSERT_EQ(rename((b + "two").c_str(), (a + "sub/two").c_str()), 0); }, 10},
      {"moved back in from there", [&] { ASSERT_EQ(rename((a + "sub/two").c_str(), (b + "back").c_str()), 0); },
       315},
      {"moved in from outside", [&] { ASSERT_EQ(rename((aside + "outside").c_str(), (a + "in").c_str()), 0); },
       322},
      {"removed", [&] { ASSERT_EQ(unlink((a + "one").c_str()), 0); }, 312},
      {"a link to a file outside, a FIFO and a folder",
       [&] {
         sized(aside + "linked", 4000);
         ASSERT_EQ(symlink((aside + "linked").c_str(), (a + "link").c_str()), 0);
         ASSERT_EQ(mkfifo((a + "fifo").c_str(), 0600), 0);
         ASSERT_EQ(mkdir((b + "dir").c_str(), 0700), 0);
       },
       312},
      {"a link renamed over a file that counted",
       [&] { ASSERT_EQ(rename((a + "link").c_str(), (a + "in").c_str()), 0); }, 305},
  };
  if (geteuid() == 0) {
    steps.push_back({"given to another user", [&] { ASSERT_EQ(chown((b + "back").c_str(), 65534, 65534), 0); }, 0});
    steps.push_back({"given back", [&] { ASSERT_EQ(chown((b + "back").c_str(), 0, 0), 0); }, 305});
  }
  // More changes than the system's change queue keeps (each name made and
  // removed is two), then one that the queue no longer holds: only a count
  // anew finds it.
  std::ifstream queue("/proc/sys/fs/inotify/max_queued_events");
  long queued = 0;
  if (queue >> queued && queued > 0 && queued <= 200000) {
    steps.push_back({"an overflow of the change queue, then a new file",
                     [&] {
                       for (long i = 0; i < queued / 2 + 100; ++i) {
                         const std::string name = b + "flood" + std::to_string(i);
                         sized(name, 0);
                         unlink(name.c_str());
                       }
                       sized(b + "late", 5000);
                     },
                     5305});
    steps.push_back({"a change after it", [&] { ASSERT_EQ(unlink((b + "late").c_str()), 0); }, 305});
  } else {
    std::printf("[ SKIPPED  ] the change queue's overflow: this system's queue holds more than 200,000 changes, "
                "or does not say\n");
  }
  for (const Step& step : steps) {
    step.act();
    uint64_t held = 0;
    EXPECT_TRUE(tally.held(&held)) << step.what;
    EXPECT_EQ(held, step.held) << step.what;
    // Asked again with nothing changed: the same.
    EXPECT_TRUE(tally.held(&held)) << step.what;
    EXPECT_EQ(held, step.held) << step.what;
  }
  tally.stop();
  uint64_t held = 0;
  EXPECT_FALSE(tally.held(&held));
}

// The paths the watch handed to its callback, which removes each file as
// the service does (a file found by a look through and then reported
// closed comes once).
std::mutex g_handed_lock;
std::vector<std::string> g_handed;
int note_handed(int folder, const char* name, const char* path) {
  std::lock_guard<std::mutex> hold(g_handed_lock);
  g_handed.push_back(path);
  unlinkat(folder, name, 0);
  return 0;
}
std::vector<std::string> handed() {
  std::lock_guard<std::mutex> hold(g_handed_lock);
  return g_handed;
}
bool was_handed(const std::string& path) {
  const std::vector<std::string> all = handed();
  return std::find(all.begin(), all.end(), path) != all.end();
}

// The global log in a file of its own while it lives, in service mode.
class LogCapture {
 public:
  LogCapture() : file_(tmpfile()) {
    set_log_service_mode(true);
    global_log()->out = file_;
    set_log_level(LOG_INFO);
  }
  ~LogCapture() {
    global_log()->out = nullptr;
    if (file_) fclose(file_);
    set_log_service_mode(false);
  }
  std::string text() const {
    std::string out;
    if (!file_) return out;
    fflush(file_);
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n) out.append(buf, (size_t)n);
    return out;
  }

 private:
  FILE* file_;
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// True once `done` is, within 10 seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

// The folder `name` made in the folder open at `dir`, opened (O_PATH).
int make_folder(int dir, const std::string& name) {
  mkdirat(dir, name.c_str(), 0755);
  return openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A file written and closed in the folder open at `dir`.
void write_at(int dir, const char* name) {
  const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0 && write(fd, "job", 3) == 3) close(fd);
}

bool exists_at(int dir, const char* name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes what the folder open at `dir` holds (the test trees are a few
// levels deep, their paths longer than PATH_MAX at most by a name).
void remove_below(int dir) {
  std::vector<std::string> names;
  folder_names(dir, &names);
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        remove_below(sub);
        close(sub);
      }
    }
    unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  }
}

TEST(PsRasterServiceParts, TheWatchGoesAsDeepAsPathsFit) {
  char pattern[] = "/tmp/zephrons_watch_XXXXXX";
  const std::string root = mkdtemp(pattern);
  const int top = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  // Folders of 200-character names, then one of the rest, down to one
  // whose path is 4093 bytes long. There a file "x" has a path of 4095
  // bytes, which with its end fits in PATH_MAX; "xy" does not. The folder
  // "y" fits and is watched (a file in it cannot fit); "yz" is not.
  ASSERT_EQ(PATH_MAX, 4096);
  std::string path = root;
  int dir = fcntl(top, F_DUPFD_CLOEXEC, 0);
  while (path.size() + 201 < 4093 - 2) {
    const std::string name(200, 'a');
    path += "/" + name;
    const int next = make_folder(dir, name);
    close(dir);
    dir = next;
    ASSERT_GE(dir, 0);
  }
  const std::string last(4093 - path.size() - 1, 'b');
  path += "/" + last;
  const int deepest = make_folder(dir, last);
  close(dir);
  ASSERT_GE(deepest, 0);
  ASSERT_EQ(path.size(), 4093u);

  LogCapture log;
  g_handed.clear();
  DirectoryWatch watch;
  ASSERT_TRUE(watch_directory_start(&watch, root.c_str(), note_handed, nullptr, true));
  // Once a file made now is handed over, the look through the tree at
  // start has ended: what follows is taken from the changes, in turn.
  write_at(top, "first");
  ASSERT_TRUE(eventually([&] { return was_handed(root + "/first"); }));
  write_at(deepest, "x");
  write_at(deepest, "xy");
  const int y = make_folder(deepest, "y"), yz = make_folder(deepest, "yz"), yzw = make_folder(deepest, "yzw");
  ASSERT_GE(y, 0);
  ASSERT_GE(yz, 0);
  ASSERT_GE(yzw, 0);
  write_at(y, "f");
  write_at(yz, "f");
  write_at(top, "last");
  EXPECT_TRUE(eventually([&] { return was_handed(root + "/last"); }));
  watch_directory_stop(&watch);
  EXPECT_EQ(handed(), (std::vector<std::string>{root + "/first", path + "/x", root + "/last"}));
  // Refused as files that cannot be opened, and left where they are.
  const std::string text = log.text();
  EXPECT_NE(text.find(last + "/xy\".\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/y/f\".\n"), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "Failed to open input file"), 2u) << text;
  EXPECT_EQ(count_of(text, "File name too long"), 2u) << text;
  EXPECT_TRUE(exists_at(deepest, "xy"));
  EXPECT_TRUE(exists_at(y, "f"));
  // One line for the first folder too deep, none for the next.
  EXPECT_EQ(count_of(text, "is not watched, nor anything below it"), 1u) << text;
  EXPECT_NE(text.find("/yz\" in the input folder is not watched"), std::string::npos) << text;
  for (int fd : {y, yz, yzw, deepest}) close(fd);
  remove_below(top);
  close(top);
  rmdir(root.c_str());
}

TEST(PsRasterServiceParts, ALookAtStartTakesFilesByTheRulesOfChanges) {
  // Found by the look at start: a file still held open for writing (its
  // writer pauses past the settling time) is taken at its close, one with
  // another name once that name goes, a finished one at once. Without word
  // of a write, only the read lease tells the first from a finished file.
  ScratchFolder scratch;
  const std::string root = scratch.path + "/in", outside = scratch.path + "/outside";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  const int writer = open((root + "/open").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "half", 4), 4);
  const int top = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  write_at(top, "done");
  close(top);
  write_file(outside, "job");
  ASSERT_EQ(link(outside.c_str(), (root + "/linked").c_str()), 0);
  g_handed.clear();
  DirectoryWatch watch;
  ASSERT_TRUE(watch_directory_start(&watch, root.c_str(), note_handed, nullptr, true));
  EXPECT_TRUE(eventually([&] { return was_handed(root + "/done"); }));
  // Past the settling time and the first look again.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(handed(), std::vector<std::string>{root + "/done"});
  ASSERT_EQ(write(writer, " more", 5), 5);
  close(writer);
  EXPECT_TRUE(eventually([&] { return was_handed(root + "/open"); }));
  ASSERT_EQ(unlink(outside.c_str()), 0);
  EXPECT_TRUE(eventually([&] { return was_handed(root + "/linked"); }));
  watch_directory_stop(&watch);
  EXPECT_EQ(handed(), (std::vector<std::string>{root + "/done", root + "/open", root + "/linked"}));
}

// In a user namespace of its own (a child process, single-threaded when
// it is made), the system's limit on watches lowered to `limit`; false
// when the system allows no such namespace.
bool limit_watches(int limit) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER) != 0) return false;
  auto put = [](const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
    if (fd >= 0) close(fd);
    return ok;
  };
  return put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") && put("/proc/self/setgroups", "deny") &&
         put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
         put("/proc/sys/user/max_inotify_watches", std::to_string(limit));
}

// Runs `body` in a child process; its exit status (-1 when it did not end
// normally).
template <class F>
int in_child(F body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PsRasterServiceParts, PastTheSystemsLimitOnWatchesWhatIsWatchedIsServed) {
#if defined(__SANITIZE_THREAD__)
  // The watch runs in a forked child (a new user namespace needs a process
  // of one thread), and a thread started there takes a number the
  // sanitizer still holds for a thread of this process.
  GTEST_SKIP() << "a thread started in a forked child is not followed by ThreadSanitizer";
#endif
  if (in_child([] { return limit_watches(4) ? 0 : 1; }) != 0)
    GTEST_SKIP() << "this system makes no user namespace, where the limit on watches could be lowered";
  char pattern[] = "/tmp/zephrons_watch_XXXXXX";
  const std::string root = mkdtemp(pattern);
  for (const char* name : {"a", "b", "c"}) mkdir((root + "/" + name).c_str(), 0755);
  // Four watches: the folder, the one above it (for its removal), and two
  // of the three subfolders.
  const int status = in_child([&] {
    if (!limit_watches(4)) return 10;
    g_handed.clear();
    LogCapture log;
    DirectoryWatch watch;
    if (!watch_directory_start(&watch, root.c_str(), note_handed, nullptr, true)) return 11;
    for (const char* name : {"a/f", "b/f", "c/f", "last"}) {
      const int fd = open((root + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
    if (!eventually([&] { return was_handed(root + "/last"); })) return 12;
    mkdir((root + "/d").c_str(), 0755);
    close(open((root + "/d/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    close(open((root + "/after").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!eventually([&] { return was_handed(root + "/after"); })) return 13;
    watch_directory_stop(&watch);
    int subfolders = 0;
    for (const char* name : {"a/f", "b/f", "c/f", "d/f"}) subfolders += was_handed(root + "/" + name);
    if (subfolders != 2 || handed().size() != 4) {
      for (const std::string& h : handed()) fprintf(stderr, "handed %s\n", h.c_str());
      return 14;
    }
    const std::string text = log.text();
    if (count_of(text, "The system's limit on watched folders is reached") != 1) return 15;
    return 0;
  });
  EXPECT_EQ(status, 0) << "10 no namespace, 11 no watch, 12 and 13 not served, 14 the wrong files served, "
                          "15 not one line for the limit";
  std::filesystem::remove_all(root);
}

}  // namespace
