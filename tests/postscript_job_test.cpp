// The job client against a stand-in service thread in a temporary home:
// limits, the whole road, every error of the wait, the job file's form and
// the key setting.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "framework/home_directory.h"
#include "imagelib/image_record.h"
#include "postscript/client/gost_cipher.h"
#include "postscript/client/job_file.h"
#include "postscript/client/job_key.h"
#include "postscript/client/raster_job.h"
#include "postscript/service/raster_info.h"
#include "postscript/service/tiff_writer.h"

namespace {

// Runs RasterJob clients against a thread that plays the raster service, and checks the files,
// error codes and pictures that come out. The JobTest fixture gives each test a temporary home
// through Q7_HOME_DIR. There submit writes an enciphered job to the input folder; StandInService
// finds it, writes a result to the path in its RasterInfo line and deletes the job, and
// await_result turns the result into a record. Both sides take folders and key from that home, so
// it must be set up before either is made. The last test calls the line parser directly.
struct RecordDeleter {
  void operator()(ImageRecord* r) const { destroy_image_record(r); }
};
// Owns the raw pointers from create_image_record and await_result. It may hold null, for which the
// deleter is not called, so a failed wait can be wrapped and compared directly.
typedef std::unique_ptr<ImageRecord, RecordDeleter> Record;

// The stand-in renders pixel (x, row) of its buffer as this colour.
unsigned char pattern(int x, int row, int c) {
  const int v[4] = {(x * 7 + row * 31) & 255, row & 255, x & 255, 255};
  return (unsigned char)v[c];
}

// Plays the service: takes every complete job of the input folder, reads
// its RasterInfo line with the key it loaded at start, answers as `mode`
// says and deletes the job.
class StandInService {
 public:
  // The four answers lead the client to error 0, 13, 12 and 11, in this order.
  enum Mode { kRender, kPlaceholder, kGarbage, kNoResult };

  // The key is read once, here. A setting changed later does not reach a running service, which
  // KeySettingIsUsedByBothSides depends on.
  explicit StandInService(const std::string& input) : input_(input) {
    load_job_key(&key_);  // on the test's thread: the settings reader is not thread-safe
    // Started in the body because stop_, jobs_, mutex_ and the results are declared after thread_;
    // from the initializer list the thread could touch them before they exist.
    thread_ = std::thread([this] { run(); });
  }
  // The join comes before the wipe, since the thread may still be deciphering a job with key_.
  ~StandInService() {
    stop_ = true;
    thread_.join();
    wipe_job_key(&key_);
  }

  // Atomic because a test changes it while the thread runs. Set it before submitting the job it is
  // meant for.
  std::atomic<int> mode{kRender};

  int jobs() const { return jobs_; }
  std::string last_plain() {
    std::lock_guard<std::mutex> lock(mutex_);
    return plain_;
  }
  // Fills info even when the last job did not parse; the return value tells which it was.
  bool last_parsed(RasterInfo* info) {
    std::lock_guard<std::mutex> lock(mutex_);
    *info = info_;
    return parsed_;
  }

 private:
  void run() {
    while (!stop_) {
      // A folder that cannot be opened is simply tried again on the next round, 5 ms later.
      if (DIR* d = opendir(input_.c_str())) {
        while (dirent* e = readdir(d)) {
          const std::string name = e->d_name;
          // A job still being written has a partial name; taking it now would decipher only part
          // of it.
          if (name == "." || name == ".." || is_partial_job_name(name.c_str())) continue;
          process(input_ + "/" + name);
        }
        closedir(d);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The result is written before the job is deleted. A client that sees its job gone and finds no
  // result reports error 11, so the opposite order could fail a good job.
  void process(const std::string& job) {
    // O_NOFOLLOW makes the open fail on a symbolic link, which is then left in place.
    const int fd = open(job.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return;
    GostCipher cipher;
    init_job_cipher(&cipher, key_);
    std::vector<unsigned char> block(kJobBlockSize);
    std::string plain;
    long n;
    while ((n = read_job_block(fd, &cipher, block.data())) > 0) plain.append((const char*)block.data(), (size_t)n);
    close(fd);
    RasterInfo info;
    // Only the first block is searched for the RasterInfo line, however long the job is.
    const bool parsed =
        parse_raster_info((const unsigned char*)plain.data(), std::min(plain.size(), kJobBlockSize), &info);
    // A job that does not parse, such as one made with another key, gets no answer but is still
    // deleted, so its client need not wait for the time-out.
    if (parsed) answer(info);
    unlink(job.c_str());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      plain_ = plain;
      info_ = info;
      parsed_ = parsed;
    }
    ++jobs_;
  }

  void answer(const RasterInfo& info) {
    switch (mode.load()) {
      case kRender: {
        Record r(create_image_record(info.width, info.height, 4, SAMPLE_U8, 1));
        unsigned char* p = static_cast<unsigned char*>(r->data);
        for (int row = 0; row < info.height; ++row)
          for (int x = 0; x < info.width; ++x)
            for (int c = 0; c < 4; ++c) *p++ = pattern(x, row, c);
        write_tiff_image(info.result_path, r.get());
        break;
      }
      case kPlaceholder: write_placeholder_result(info.result_path); break;
      case kGarbage: write_file(info.result_path, "II*\0 not a picture"); break;
      default: break;
    }
  }

  const std::string input_;
  JobKey key_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> jobs_{0};
  // Guards plain_, info_ and parsed_, which the service thread writes and the test's thread reads.
  std::mutex mutex_;
  std::string plain_;
  RasterInfo info_ = {};
  bool parsed_ = false;
};

// Uses lstat, so a link reports its own mode and not its target's. The failure value 0xFFFF cannot
// equal a real mode, which is at most 07777.
unsigned mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (unsigned)st.st_mode & 07777u : 0xFFFFu;
}

// A missing folder gives an empty list, the same as an empty one. The order is whatever readdir
// returns, so compare lists of one name at most.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
    }
    closedir(d);
  }
  return out;
}

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zephrons_job_XXXXXX";
    root_ = mkdtemp(tmpl);
    use_home(root_ + "/home");
    write_file(root_ + "/page.ps", kProgram);
  }
  void TearDown() override {
    unsetenv("Q7_HOME_DIR");
    std::filesystem::remove_all(root_);
  }
  // Call it before making a job or service that should use this home. The assertion inside leaves
  // only this helper, not the test that called it.
  void use_home(const std::string& home) {
    home_ = home;
    setenv("Q7_HOME_DIR", home_.c_str(), 1);
    ASSERT_EQ(make_standard_directories(), 1);
  }
  std::string input() const { return home_ + "/PsRasterServiceInput"; }
  std::string output() const { return home_ + "/PsRasterServiceOutput"; }
  std::string ps() const { return root_ + "/page.ps"; }
  // Writes the stored-variable form: a four-byte length, low byte first, then the text. "0011"
  // becomes 04 00 00 00 and four characters.
  void store(const std::string& name, const std::string& value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = (char)((value.size() >> (8 * i)) & 255);
    write_file(home_ + "/Settings/Variables/" + name, bytes + value);
  }
  // The result of unlink is ignored, so removing a setting that was never stored is fine.
  void unstore(const std::string& name) { unlink((home_ + "/Settings/Variables/" + name).c_str()); }

  static constexpr const char* kProgram = "0 0 1 setrgbcolor clippath fill showpage\n";
  std::string root_, home_;
};

// Tries each limit just outside and exactly on it. A refused value sets the error code but leaves
// the defaults of 720 x 576 and 4 in force.
TEST_F(JobTest, SizeAndOversamplingLimits) {
  struct Case {
    int w, h;
    bool ok;
  };
  for (const Case& c : {Case{3, 100, false}, Case{100, 3, false}, Case{4097, 100, false}, Case{100, 4097, false},
                        Case{4, 4096, true}, Case{4096, 4, true}}) {
    RasterJob job;
    ASSERT_EQ(job.error, 0);
    EXPECT_EQ(job.set_size(c.w, c.h), c.ok) << c.w << " x " << c.h;
    EXPECT_EQ(job.error, c.ok ? 0 : 8);
    EXPECT_EQ(job.width(), c.ok ? c.w : 720);
    EXPECT_EQ(job.height(), c.ok ? c.h : 576);
    // raster_info has to follow the size in force, so after a refusal it still ends in "720 576
    // 4".
    const std::string tail = " " + std::to_string(job.width()) + " " + std::to_string(job.height()) + " 4";
    EXPECT_EQ(job.raster_info(), std::string("%%RasterInfo: ") + job.result_path() + tail);
  }
  // 1 and 64 are the ends of the allowed range; 0 and 65 lie one step outside.
  for (const int n : {0, 65, 1, 64}) {
    RasterJob job;
    const bool ok = n == 1 || n == 64;
    EXPECT_EQ(job.set_oversampling(n), ok) << n;
    EXPECT_EQ(job.error, ok ? 0 : 9);
    EXPECT_EQ(job.oversampling(), ok ? n : 4);
  }
}

TEST_F(JobTest, NamesAndTheWholeRoad) {
  StandInService service(input());
  for (const bool flip : {false, true}) {
    RasterJob job;
    ASSERT_TRUE(job.set_size(6, 5));
    ASSERT_TRUE(job.set_oversampling(2));
    // <input>/<uuid>, <output>/<uuid>.tif, version-4 UUIDs.
    const std::string job_path = job.job_path(), result = job.result_path();
    // A slash and a 36-character UUID make 37; the result has ".tif" as well, hence 41.
    ASSERT_EQ(job_path.size(), input().size() + 37);
    EXPECT_EQ(job_path.substr(0, input().size() + 1), input() + "/");
    ASSERT_EQ(result.size(), output().size() + 41);
    EXPECT_EQ(result.substr(0, output().size() + 1), output() + "/");
    EXPECT_EQ(result.substr(result.size() - 4), ".tif");
    for (const std::string& uuid : {job_path.substr(input().size() + 1), result.substr(output().size() + 1, 36)}) {
      for (size_t i = 0; i < 36; ++i) {
        const char c = uuid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23)
          EXPECT_EQ(c, '-') << uuid;
        else
          EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid;
      }
      // In a UUID's text, index 14 is the version digit and index 19 the variant digit, whose top
      // bits 10 leave 8, 9, a or b.
      EXPECT_EQ(uuid[14], '4') << uuid;
      EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    }
    // Job and result carry separate UUIDs, so the result's name cannot be derived from the job's.
    EXPECT_NE(job_path.substr(input().size() + 1), result.substr(output().size() + 1, 36));

    ASSERT_TRUE(job.submit(ps().c_str(), true));
    Record r(job.await_result(5000, flip));
    ASSERT_NE(r, nullptr) << job.error;
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(r->width, 6);
    EXPECT_EQ(r->height, 5);
    ASSERT_EQ(r->channels, 4);
    // Rows as the service wrote them, or turned over with flip.
    int wrong = 0;
    const unsigned char* p = static_cast<const unsigned char*>(r->data);
    for (int row = 0; row < 5; ++row)
      for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 4; ++c) wrong += *p++ != pattern(x, flip ? 4 - row : row, c);
    // Counted over all 120 bytes, so a wrong picture gives one failure and not one per byte. With
    // flip, row 0 must hold the service's row 4.
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(std::filesystem::exists(job_path));
    // The service never deletes results, so a successful wait has to clear this one away.
    EXPECT_FALSE(std::filesystem::exists(result));
    // Fixes the whole deciphered text: the PostScript header, the RasterInfo line, then the source
    // unchanged.
    EXPECT_EQ(service.last_plain(), "%!PS-Adobe-3.0\n%%RasterInfo: " + result + " 6 5 2\n" + kProgram);
  }
}

TEST_F(JobTest, EveryWayTheWaitEnds) {
  // No service: the wait ends after the time-out, the job stays.
  {
    RasterJob job;
    ASSERT_TRUE(job.submit(ps().c_str(), true));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Record(job.await_result(250, true)), nullptr);
    EXPECT_EQ(job.error, 10);
    // The 250 ms asked for is a lower limit that the wait overruns; the test expects at least 300
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::exists(job.job_path()));
    // Otherwise the service started next would take this job as its first.
    unlink(job.job_path());
  }
  StandInService service(input());
  struct Case {
    int mode, error;
    bool result_stays;
  };
  // An unreadable result is left on disk, while a placeholder is removed by the wait.
  for (const Case& c : {Case{StandInService::kNoResult, 11, false}, Case{StandInService::kGarbage, 12, true},
                        Case{StandInService::kPlaceholder, 13, false}}) {
    service.mode = c.mode;
    RasterJob job;
    ASSERT_TRUE(job.submit(ps().c_str(), true));
    EXPECT_EQ(Record(job.await_result(5000, true)), nullptr);
    EXPECT_EQ(job.error, c.error);
    EXPECT_EQ(std::filesystem::exists(job.result_path()), c.result_stays) << c.error;
    EXPECT_FALSE(std::filesystem::exists(job.job_path()));
  }
  // An empty source gives an empty job file, answered without a result.
  service.mode = StandInService::kRender;
  write_file(root_ + "/empty.ps", "");
  RasterJob job;
  const int before = service.jobs();
  ASSERT_TRUE(job.submit((root_ + "/empty.ps").c_str(), true));
  EXPECT_EQ(Record(job.await_result(5000, true)), nullptr);
  EXPECT_EQ(job.error, 11);
  EXPECT_EQ(service.jobs(), before + 1);
  // Nothing is put in front of an empty source: the job has neither header nor RasterInfo line, so
  // the service cannot tell where to answer.
  EXPECT_EQ(service.last_plain(), "");
}

// Each job asks for its own width, 8 to 11, so a result delivered to the wrong client shows up as
// a wrong width.
TEST_F(JobTest, SeveralNodesAtOnce) {
  StandInService service(input());
  constexpr int kJobs = 4;
  // errors starts at -1, so a thread that returns early fails the check for 0 below.
  std::vector<int> widths(kJobs, 0), errors(kJobs, -1);
  std::vector<std::thread> nodes;
  for (int i = 0; i < kJobs; ++i) {
    // i is copied because the loop goes on changing it. Each thread writes only its own elements,
    // so the vectors need no lock, and they are read after the joins.
    nodes.emplace_back([&, i] {
      RasterJob job;
      if (!job.set_size(8 + i, 6) || !job.submit(ps().c_str(), true)) return;
      Record r(job.await_result(5000, true));
      errors[i] = job.error;
      widths[i] = r ? r->width : 0;
    });
  }
  for (std::thread& t : nodes) t.join();
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(errors[i], 0) << i;
    EXPECT_EQ(widths[i], 8 + i) << i;
  }
}

// Spaces separate the fields of the RasterInfo line, so one inside the path is written as "(" and
// turned back by the parser.
TEST_F(JobTest, HomeWithASpaceTravelsAsAParenthesis) {
  use_home(root_ + "/my home");
  StandInService service(input());
  RasterJob job;
  const std::string result = job.result_path();
  EXPECT_EQ(result.find(' '), std::string::npos);
  EXPECT_EQ(result.substr(0, root_.size() + 8), root_ + "/my(home");
  EXPECT_EQ(job.raster_info(), "%%RasterInfo: " + result + " 720 576 4");
  ASSERT_TRUE(job.submit(ps().c_str(), true));
  Record r(job.await_result(5000, true));
  // The service wrote to the folder with the real space, so the wait must look there although
  // result_path() shows the parenthesis.
  ASSERT_NE(r, nullptr) << job.error;
  RasterInfo info;
  ASSERT_TRUE(service.last_parsed(&info));
  std::string spaced = result;
  // "/my" is three characters long, so this index is the parenthesis.
  spaced.replace(root_.size() + 3, 1, " ");
  EXPECT_EQ(std::string(info.result_path), spaced);
  EXPECT_EQ(info.width, 720);
  EXPECT_EQ(info.height, 576);
  EXPECT_EQ(info.oversampling, 4);
}

TEST_F(JobTest, JobFileAppearsOnlyWhenCompleteAndNeverThroughALink) {
  // The source is a pipe, so the writer can be held between blocks.
  const std::string fifo = root_ + "/source.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RasterJob job;
  const std::string name = std::string(job.job_path()).substr(input().size() + 1);
  // This mask would strip the group's read bit from a new file. The 0640 expected below therefore
  // shows that the mode does not depend on the caller's umask.
  const mode_t old_mask = umask(077);
  std::atomic<bool> submitted{false};
  std::thread writer([&] { submitted = job.submit(fifo.c_str(), true); });
  // Opening a FIFO for writing blocks until a reader has opened it, so from here on submit is
  // holding its source.
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string data(150000, 'x');
  // More than one block, so the first can reach the disk, while the open pipe keeps submit from
  // seeing the end of its source.
  ASSERT_EQ(write(fd, data.data(), 100000), 100000);
  const std::string part = std::string(job.job_path()) + ".part";
  // Gives the writer up to 2000 tries, about two seconds, to store its first block.
  for (int i = 0; i < 2000 && std::filesystem::file_size(part) < kJobBlockSize; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One block written, the writer waiting for more: only the ".part" name.
  EXPECT_EQ(names_in(input()), std::vector<std::string>{name + ".part"});
  EXPECT_EQ(mode_of(part), 0640u);
  ASSERT_EQ(write(fd, data.data(), 50000), 50000);
  // Closing the last write end is what submit sees as end of file; only then may the job take its
  // final name.
  close(fd);
  writer.join();
  // The umask belongs to the whole process, so it is put back only after the writer thread has
  // finished.
  umask(old_mask);
  EXPECT_TRUE(submitted);
  EXPECT_EQ(names_in(input()), std::vector<std::string>{name});
  EXPECT_EQ(mode_of(job.job_path()), 0640u);
  // The extra 1 is the newline after the RasterInfo line. Enciphering keeps the length, so the
  // file is exactly as long as its plain text.
  const size_t header = strlen("%!PS-Adobe-3.0\n") + strlen(job.raster_info()) + 1;
  EXPECT_EQ(std::filesystem::file_size(job.job_path()), header + 150000);
  unlink(job.job_path());

  // A failed read leaves nothing; a link planted at the ".part" name is not
  // followed.
  RasterJob failing;
  EXPECT_FALSE(failing.submit(root_.c_str(), true));  // a folder reads with an error
  EXPECT_TRUE(names_in(input()).empty());
  RasterJob planted;
  write_file(root_ + "/victim", "keep");
  ASSERT_EQ(symlink((root_ + "/victim").c_str(), (std::string(planted.job_path()) + ".part").c_str()), 0);
  // With the ".part" name taken by a link, submit must give up: the link's target stays as it was
  // and no job appears.
  EXPECT_FALSE(planted.submit(ps().c_str(), true));
  EXPECT_EQ(read_file(root_ + "/victim"), "keep");
  EXPECT_FALSE(std::filesystem::exists(planted.job_path()));
}

TEST_F(JobTest, KeySettingIsUsedByBothSides) {
  store(kJobKeySettingName, "00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef" "0f1e2d3c4b5a6978");
  {
    // The inner scope ends the service before the damaged setting is stored.
    StandInService service(input());
    RasterJob job;
    ASSERT_TRUE(job.set_size(8, 8));
    ASSERT_TRUE(job.submit(ps().c_str(), true));
    Record r(job.await_result(5000, true));
    EXPECT_NE(r, nullptr) << job.error;
    // A job made with another key (the default) is not understood.
    unstore(kJobKeySettingName);
    // This job loads the default key, while the service still holds the stored one. The deciphered
    // text has no RasterInfo line, so the job is deleted unanswered and the wait ends with 11.
    RasterJob other;
    ASSERT_TRUE(other.submit(ps().c_str(), true));
    EXPECT_EQ(Record(other.await_result(5000, true)), nullptr);
    EXPECT_EQ(other.error, 11);
  }
  // A damaged setting: nothing is submitted.
  store(kJobKeySettingName, "0011");
  RasterJob job;
  EXPECT_FALSE(job.submit(ps().c_str(), true));
  EXPECT_TRUE(names_in(input()).empty());
}

TEST_F(JobTest, UnusableJobsWriteNothing) {
  write_file(root_ + "/file", "x");
  // Short enough to be a valid folder name, but too long once the slash and the UUID follow: 24 +
  // 1 + 230 + 1 + 36 = 292 characters.
  const std::string long_folder = root_ + "/" + std::string(230, 'd');
  struct Case {
    const char* input;   // the PS_RASTER_SERVICE_INPUT setting, or null
    const char* output;  // the PS_RASTER_SERVICE_OUTPUT setting, or null
    int error;
  };
  // file is a plain file where a folder is wanted, and under_file cannot be created because its
  // parent is that file. These give 2 and 3 for the input folder, 5 and 6 for the output folder.
  const std::string file = root_ + "/file", under_file = root_ + "/file/sub", in = root_ + "/in", out = root_ + "/out";
  const Case cases[] = {
      {file.c_str(), nullptr, 2},          {under_file.c_str(), nullptr, 3}, {in.c_str(), file.c_str(), 5},
      {in.c_str(), under_file.c_str(), 6}, {long_folder.c_str(), out.c_str(), 0},  // job path over 259
  };
  for (const Case& c : cases) {
    // Each turn sets or removes both settings, so no case inherits a folder from the one before.
    // This has to come before the job, which settles its folders when it is made.
    c.input ? store("PS_RASTER_SERVICE_INPUT", c.input) : unstore("PS_RASTER_SERVICE_INPUT");
    c.output ? store("PS_RASTER_SERVICE_OUTPUT", c.output) : unstore("PS_RASTER_SERVICE_OUTPUT");
    RasterJob job;
    EXPECT_EQ(job.error, c.error) << c.input;
    EXPECT_FALSE(job.submit(ps().c_str(), true)) << c.input;
    EXPECT_EQ(Record(job.await_result(0, true)), nullptr);
    // Neither the refused submit nor the wait may replace the error found at construction, and the
    // overlong path still reports 0.
    EXPECT_EQ(job.error, c.error);
  }
  // Named folders are made; nothing was written into them.
  EXPECT_TRUE(names_in(in).empty());
  EXPECT_TRUE(names_in(long_folder).empty());
  // The fallback output folder's name taken by a file: error 4.
  unstore("PS_RASTER_SERVICE_INPUT");
  unstore("PS_RASTER_SERVICE_OUTPUT");
  write_file(output(), "x");
  RasterJob blocked;
  EXPECT_EQ(blocked.error, 4);
  EXPECT_FALSE(blocked.submit(ps().c_str(), true));
  EXPECT_TRUE(names_in(input()).empty());
  // A home that cannot be made: error 1.
  setenv("Q7_HOME_DIR", (root_ + "/file/home").c_str(), 1);
  RasterJob homeless;
  EXPECT_EQ(homeless.error, 1);
  EXPECT_FALSE(homeless.submit(ps().c_str(), true));
}

TEST_F(JobTest, PsjobEnciphersAndDeciphers) {
  const std::string tool = std::string(ZEPHRONS_BUILD_DIR) + "/bin/psjob";
  const std::string job = root_ + "/job", plain = root_ + "/plain";
  // The quotes keep the path with its space as one shell argument; the tool must turn that space
  // into "(" just as RasterJob does.
  const std::string cmd = tool + " encipher -r '/out/a b.tif' 64 48 3 " + ps() + " " + job + " 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  const std::string expected = std::string("%!PS-Adobe-3.0\n%%RasterInfo: /out/a(b.tif 64 48 3\n") + kProgram;
  const std::string stored = read_file(job);
  // The cipher adds no padding, so the sizes match, and the header must not be readable in the
  // stored file.
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_EQ(stored.find("RasterInfo"), std::string::npos);
  ASSERT_EQ(system((tool + " decipher " + job + " " + plain + " 2>/dev/null").c_str()), 0);
  EXPECT_EQ(read_file(plain), expected);
  // The service side reads the line back with the space.
  RasterInfo info;
  ASSERT_TRUE(parse_raster_info((const unsigned char*)expected.data(), expected.size(), &info));
  EXPECT_STREQ(info.result_path, "/out/a b.tif");
  // A bare job without -r is the source alone; bad numbers are refused.
  ASSERT_EQ(system((tool + " encipher " + ps() + " " + job + " 2>/dev/null").c_str()), 0);
  ASSERT_EQ(system((tool + " decipher " + job + " " + plain + " 2>/dev/null").c_str()), 0);
  EXPECT_EQ(read_file(plain), kProgram);
  // 4097 is one above the largest side, so the tool has to exit with a failure.
  EXPECT_NE(system((tool + " encipher -r /o.tif 4097 48 3 " + ps() + " " + job + " 2>/dev/null").c_str()), 0);
}

TEST(RasterInfoLine, FieldsRangesAndBounds) {
  struct Case {
    const char* text;
    bool ok;
    const char* path;
    int w, h, n;
  };
  // Tabs and newlines separate fields as well as spaces. A refused line must leave an empty path
  // and zeros, not the fields read before the fault: "720 3 4" may not leave a width of 720.
  const Case cases[] = {
      {"%!PS\n%%RasterInfo: /o/x(y.tif 720 576 4\n", true, "/o/x y.tif", 720, 576, 4},
      {"%%RasterInfo:\t/o/a.tif\n4 4096\n64", true, "/o/a.tif", 4, 4096, 64},
      {"%%RasterInfo: /o/a.tif 4097 576 4\n", false, "", 0, 0, 0},
      {"%%RasterInfo: /o/a.tif 720 3 4\n", false, "", 0, 0, 0},
      {"%%RasterInfo: /o/a.tif 720 576 0\n", false, "", 0, 0, 0},
      {"%%RasterInfo: /o/a.tif 720 576 65\n", false, "", 0, 0, 0},
      {"%%RasterInfo: /o/a.tif 720 576\n", false, "", 0, 0, 0},
      {"%%RasterInfo: /o/a.tif 99999999999 576 4\n", false, "", 0, 0, 0},
      {"%%RasterInf: /o/a.tif 720 576 4\n", false, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    RasterInfo info;
    EXPECT_EQ(parse_raster_info((const unsigned char*)c.text, strlen(c.text), &info), c.ok) << c.text;
    EXPECT_STREQ(info.result_path, c.path) << c.text;
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.oversampling, c.n);
  }
  // Paths up to 259 characters; the text need not end with a NUL.
  for (const size_t length : {259u, 260u}) {
    // The slash counts towards the length, so 258 or 259 letters follow it.
    const std::string line = "%%RasterInfo: /" + std::string(length - 1, 'p') + " 8 8 1";
    // The vector holds exactly the line's bytes, with no NUL behind the last digit to stop the
    // parser.
    std::vector<unsigned char> bytes(line.begin(), line.end());
    RasterInfo info;
    EXPECT_EQ(parse_raster_info(bytes.data(), bytes.size(), &info), length == 259) << length;
  }
  const std::string cut = "%%RasterInfo: /o/a.tif 720 576 44";
  RasterInfo info;
  // The length passed leaves out the last digit, so the parser must stop there and read 4, not 44.
  ASSERT_TRUE(parse_raster_info((const unsigned char*)cut.data(), cut.size() - 1, &info));
  EXPECT_EQ(info.oversampling, 4);
}

}  // namespace
