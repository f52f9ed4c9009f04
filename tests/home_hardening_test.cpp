// The home directory on a shared folder: links planted for the framework's
// folders and log files, folders of other users, and homes too long to use.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "framework/home_directory.h"
#include "framework/log.h"
#include "platform/platform.h"

namespace {

unsigned mode_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
  return static_cast<unsigned>(st.st_mode) & 07777u;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The global log's lines while it lives.
class LogCapture {
 public:
  LogCapture() : f_(tmpfile()) {
    init_global_log();
    global_log()->out = f_;
  }
  ~LogCapture() {
    init_global_log();
    fclose(f_);
  }
  std::string text() {
    fflush(f_);
    rewind(f_);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  FILE* f_;
};

// A home on a shared folder, and a folder outside it that links point to.
class SharedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zephrons_shared_XXXXXX";
    const char* d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    root_ = d;
    home_ = root_ + "/home";
    outside_ = root_ + "/outside";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside_.c_str(), 0755), 0);
    chmod(outside_.c_str(), 0755);
    setenv("Q7_HOME_DIR", home_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("Q7_HOME_DIR");
    platform::registry_clear_values();
    std::filesystem::remove_all(root_);
  }
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (home_ + "/" + name).c_str()), 0) << name;
  }
  std::string root_, home_, outside_;
};

TEST_F(SharedHome, LinkedFrameworkFoldersAreRefusedAndNothingOutsideChanges) {
  const struct {
    const char* what;
    std::vector<std::string> folders;  // made in the home first
    const char* linked;                // the link, to the outside folder
  } cases[] = {
      {"Settings", {}, "Settings"},
      {"Variables", {"Settings"}, "Settings/Variables"},
      {"Logs", {}, "Logs"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(home_);
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    for (const std::string& f : c.folders) ASSERT_EQ(mkdir((home_ + "/" + f).c_str(), 0755), 0);
    link(outside_, c.linked);
    LogCapture log;
    EXPECT_EQ(make_standard_directories(), 0) << c.what;
    EXPECT_NE(log.text().find(std::string("Refusing ") + home_ + "/" + c.linked + ": it is a symbolic link"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(mode_of(outside_), 0755u) << c.what;
    EXPECT_TRUE(names_in(outside_).empty()) << c.what;
    // Nothing was made in the home either: the refusal comes first.
    std::vector<std::string> expect = c.folders;
    expect.push_back(std::string(c.linked).substr(0, std::string(c.linked).find('/')));
    std::sort(expect.begin(), expect.end());
    expect.erase(std::unique(expect.begin(), expect.end()), expect.end());
    EXPECT_EQ(names_in(home_), expect) << c.what;
    EXPECT_EQ(get_stored_variable("x", nullptr), nullptr);
  }
}

TEST_F(SharedHome, OnlyOurOwnFoldersAreMadePrivate) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
  ASSERT_EQ(mkdir((home_ + "/Logs").c_str(), 0755), 0);
  chmod((home_ + "/Logs").c_str(), 0755);
  ASSERT_EQ(chown((home_ + "/Logs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(make_standard_directories(), 1);
  EXPECT_EQ(mode_of(home_ + "/Logs"), 0755u) << "another user's folder keeps its mode";
  EXPECT_EQ(mode_of(home_ + "/Settings"), 0700u);
  EXPECT_EQ(mode_of(home_ + "/Settings/Variables"), 0700u);
  EXPECT_EQ(mode_of(home_), 0755u);
}

// redirect_log_to_file in a child, which keeps the test's own stderr; the
// child's exit status is its result.
int redirect_in_child(const char* name) {
  const pid_t child = fork();
  if (child == 0) {
    init_global_log();
    const int r = redirect_log_to_file(name);
    if (r) fputs("written\n", stderr);
    _exit(r);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SharedHome, LogsAreNeverWrittenOrRotatedThroughLinks) {
  // Numbered logs in a folder that a Logs link points to stay where they are.
  write_file(outside_ + "/svc.log", "theirs\n");
  write_file(outside_ + "/svc.1.log", "older\n");
  link(outside_, "Logs");
  EXPECT_EQ(redirect_in_child("svc"), 0);
  EXPECT_EQ(names_in(outside_), (std::vector<std::string>{"svc.1.log", "svc.log"}));
  EXPECT_EQ(read_file(outside_ + "/svc.log"), "theirs\n");
  EXPECT_EQ(read_file(outside_ + "/svc.1.log"), "older\n");

  // A dangling link as the log file itself creates nothing outside.
  ASSERT_EQ(unlink((home_ + "/Logs").c_str()), 0);
  ASSERT_EQ(make_standard_directories(), 1);
  link(outside_ + "/made.log", "Logs/svc.log");
  EXPECT_EQ(redirect_in_child("svc"), 0);
  EXPECT_EQ(read_file(outside_ + "/made.log"), "<missing>");

  // Without links the log is made, private.
  ASSERT_EQ(unlink((home_ + "/Logs/svc.log").c_str()), 0);
  EXPECT_EQ(redirect_in_child("svc"), 1);
  EXPECT_EQ(read_file(home_ + "/Logs/svc.log"), "written\n");
  EXPECT_EQ(mode_of(home_ + "/Logs/svc.log"), 0600u);
}

TEST_F(SharedHome, HomesTooLongAreRefusedAndLeaveNothingBehind) {
  // 1023 characters: stored with its NUL it does not fit the 1024 bytes.
  const std::string unheld = root_ + "/" + std::string(1022 - root_.size(), 'h');
  // Fits the environment, but Settings/Variables under it would pass 259.
  const std::string deep = root_ + "/" + std::string(100, 'a') + "/" + std::string(130, 'b');
  ASSERT_EQ(unheld.size(), 1023u);
  for (const std::string& home : {unheld, deep}) {
    setenv("Q7_HOME_DIR", home.c_str(), 1);
    LogCapture log;
    EXPECT_EQ(make_standard_directories(), 0);
    EXPECT_NE(log.text().find("ERROR"), std::string::npos);
    EXPECT_NE(log.text().find("too long"), std::string::npos) << log.text();
    EXPECT_EQ(make_home_subdirectory("Logs", "x.log", nullptr), nullptr);
    EXPECT_EQ(get_stored_variable("x", nullptr), nullptr);
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"home", "outside"})) << "partial folders";
  }
  setenv("Q7_HOME_DIR", unheld.c_str(), 1);
  EXPECT_EQ(get_home_directory(), nullptr);
  EXPECT_STREQ(get_standard_directory(STANDARD_DIR_LOGS), " ");

  // make_directories on its own: a path it cannot build whole makes nothing.
  const std::string long_path = root_ + "/new/" + std::string(200, 'c') + "/" + std::string(60, 'd');
  ASSERT_GE(long_path.size(), MAKE_DIRECTORIES_MAX);
  EXPECT_EQ(make_directories(long_path.c_str()), 0);
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"home", "outside"}));
  const std::string fits = root_ + "/new/" + std::string(259 - root_.size() - 5, 'c');
  ASSERT_EQ(fits.size(), MAKE_DIRECTORIES_MAX - 1);
  EXPECT_EQ(make_directories(fits.c_str()), 1);
  EXPECT_TRUE(is_directory(fits.c_str()));
}

}  // namespace

namespace {

// A home that climbs with "..": "/x/.." would put Settings and Logs at the
// root once /x is made on the way. Refused before anything is made.
TEST_F(SharedHome, HomesWithAParentStepAreRefused) {
  const std::string climbing[] = {root_ + "/new/..", root_ + "/new/../home", root_ + "/home/../new/x",
                                  root_ + "/..", root_ + "/home/.."};
  for (const std::string& home : climbing) {
    setenv("Q7_HOME_DIR", home.c_str(), 1);
    LogCapture log;
    EXPECT_EQ(get_home_directory(), nullptr) << home;
    EXPECT_EQ(make_standard_directories(), 0) << home;
    EXPECT_EQ(make_home_subdirectory("Logs", "x.log", nullptr), nullptr) << home;
    EXPECT_NE(log.text().find("Q7_HOME_DIR " + home + " has a '..' step"), std::string::npos) << log.text();
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"home", "outside"})) << home;
    EXPECT_TRUE(names_in(home_).empty()) << home;
  }
  // Names that only look like it are homes as usual.
  for (const std::string& home : {home_ + "/..x", home_ + "/x..", home_ + "/./y"}) {
    setenv("Q7_HOME_DIR", home.c_str(), 1);
    EXPECT_EQ(make_standard_directories(), 1) << home;
    EXPECT_TRUE(is_directory((home + "/Settings/Variables").c_str())) << home;
  }
}

}  // namespace
