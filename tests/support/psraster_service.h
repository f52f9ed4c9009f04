// PsRasterService run in the foreground in a temporary home, for tests.
//
//   PsRasterServiceHome home;            // root/, home/ and a job key
//   home.store("PS_RASTER_SERVICE_TIME_LIMIT", "2");
//   ASSERT_TRUE(home.start());           // ready once its watcher logs
//   home.submit(program, home.result("r.tif"), 64, 48, 4, "job");
//   ASSERT_TRUE(home.wait_consumed("job"));
//   EXPECT_EQ(home.stop(), 0);           // SIGTERM, then its exit status
//
// The root is a new folder in <build>/test-homes. The home is root/home
// (Q7_HOME_DIR, also set in the test process so that the job client and the
// key reader find it), with a random job key; JAWSROOT is root/Jaws with
// lib/ (holding the engine's Fontmap, as the install script puts it) and
// temp/ made. The service has no controlling terminal, so its console
// lines go to its log, root/home/Logs/PsRasterServer.log.
//
// When the tests run as root, the service may run as another user, with
// the home set up for it as the install script does:
//   home.install_for(65534, 65534);      // owners and modes of an install
//   home.run_as(65534, 65534);           // start() runs it as that user
//   ...
//   home.uninstall();                    // the test's own user's again
// The test's own job client still runs as root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "framework/home_directory.h"
#include "postscript/client/job_file.h"
#include "postscript/client/job_key.h"

extern char** environ;

class PsRasterServiceHome {
 public:
  PsRasterServiceHome() {
    // Not under /tmp: the service reads its settings only from folders
    // that no one else may write into, from the root down, and a sticky
    // folder is no exception there. The build folder is the test's own.
    const std::string base = std::string(ZEPHRONS_BUILD_DIR) + "/test-homes";
    mkdir(base.c_str(), 0755);
    std::string pattern = base + "/zephrons_svc_XXXXXX";
    const char* made = mkdtemp(&pattern[0]);
    root_ = made ? made : "";
    home_ = root_ + "/home";
    jaws_root_ = root_ + "/Jaws";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(jaws_root_ + "/lib");
    std::filesystem::create_directories(jaws_root_ + "/temp");
    chmod((jaws_root_ + "/temp").c_str(), 0700);
    std::filesystem::copy_file(std::string(ZEPHRONS_SOURCE_DIR) + "/postscript/engine/Fontmap",
                               jaws_root_ + "/lib/Fontmap");
    setenv("Q7_HOME_DIR", home_.c_str(), 1);
    make_standard_directories();
    // A key of its own, made as the install script makes it.
    const std::string key = home_ + "/Settings/Variables/" + kJobKeySettingName;
    EXPECT_EQ(std::system((std::string(ZEPHRONS_BUILD_DIR) + "/bin/psjob newkey " + key).c_str()), 0);
    env_["JAWSROOT"] = jaws_root_;
  }
  ~PsRasterServiceHome() {
    if (pid_ > 0) stop();
    unsetenv("Q7_HOME_DIR");
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  PsRasterServiceHome(const PsRasterServiceHome&) = delete;
  PsRasterServiceHome& operator=(const PsRasterServiceHome&) = delete;

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& jaws_root() const { return jaws_root_; }
  std::string input() const { return home_ + "/PsRasterServiceInput"; }
  std::string output() const { return home_ + "/PsRasterServiceOutput"; }
  std::string engine_folder() const { return home_ + "/PsRasterServiceTemp"; }
  std::string result(const std::string& name) const { return output() + "/" + name; }
  std::string log_path() const { return home_ + "/Logs/PsRasterServer.log"; }
  std::string log() const { return read_file(log_path()); }
  std::string console() const { return read_file(root_ + "/console.txt"); }
  static std::string program() { return std::string(ZEPHRONS_BUILD_DIR) + "/bin/PsRasterService"; }

  // A stored variable of the home.
  void store(const std::string& name, const std::string& value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = (char)((value.size() >> (8 * i)) & 255);
    write_file(home_ + "/Settings/Variables/" + name, bytes + value);
  }
  // An environment variable of the service (empty value: removed).
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }

  // The owners and modes the install script gives the home for a service
  // of the user `uid`:`gid` (this process is root): the home, Settings and
  // Variables root's 0755, the key root:gid 0640, Logs the user's 0700, the
  // input, output and engine folders the user's (3770, 2770, 2770), JAWSROOT
  // and its lib root's 0755, its temp the user's 0700, what Logs holds the
  // user's; the root folder becomes searchable. Folders the service has not
  // made yet are made.
  void install_for(uid_t uid, gid_t gid) {
    ASSERT_EQ(geteuid(), 0u) << "only root hands folders to another user";
    struct Place {
      std::string path;
      uid_t uid;
      gid_t gid;
      mode_t mode;
    };
    const std::string variables = home_ + "/Settings/Variables";
    const Place places[] = {
        {root_, 0, 0, 0755},
        {home_, 0, 0, 0755},
        {home_ + "/Settings", 0, 0, 0755},
        {variables, 0, 0, 0755},
        {variables + "/" + kJobKeySettingName, 0, gid, 0640},
        {home_ + "/Logs", uid, gid, 0700},
        {input(), uid, gid, 03770},
        {output(), uid, gid, 02770},
        {engine_folder(), uid, gid, 02770},
        {jaws_root_, 0, 0, 0755},
        {jaws_root_ + "/lib", 0, 0, 0755},
        {jaws_root_ + "/temp", uid, gid, 0700},
    };
    for (const Place& p : places) {
      struct stat st;
      if (lstat(p.path.c_str(), &st) != 0) {
        ASSERT_EQ(mkdir(p.path.c_str(), 0700), 0) << p.path;
        ASSERT_EQ(lstat(p.path.c_str(), &st), 0) << p.path;
      }
      installed_.push_back({p.path, st.st_mode & 07777});
      ASSERT_EQ(lchown(p.path.c_str(), p.uid, p.gid), 0) << p.path;
      ASSERT_EQ(chmod(p.path.c_str(), p.mode), 0) << p.path;
    }
    // The lock and the logs of earlier runs, as the user's own service
    // would have left them.
    for (const auto& e : std::filesystem::directory_iterator(home_ + "/Logs"))
      ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0) << e.path();
  }
  // Undoes install_for: everything below the root is this process's user's
  // again, the places it set up get their modes back, and the service runs
  // as this process's user.
  void uninstall() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    lchown(root_.c_str(), uid, gid);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
      EXPECT_EQ(lchown(e.path().c_str(), uid, gid), 0) << e.path();
    for (auto it = installed_.rbegin(); it != installed_.rend(); ++it)
      EXPECT_EQ(chmod(it->first.c_str(), it->second), 0) << it->first;
    installed_.clear();
    run_as_ = false;
  }
  // The service (and run_another) from now on runs as `uid`:`gid`, with no
  // other groups; this process must be root.
  void run_as(uid_t uid, gid_t gid) {
    ASSERT_EQ(geteuid(), 0u) << "only root starts the service as another user";
    run_as_ = true;
    run_uid_ = uid;
    run_gid_ = gid;
  }

  // Starts the service; true once its watcher has logged its first line,
  // false when it ended first (its status in exit_status()) or took too long.
  bool start(const std::vector<std::string>& args = {}, const std::string& program_path = program()) {
    // The log of an earlier run holds the line looked for: only a log the
    // new run made counts (it moves the earlier one aside).
    struct stat earlier;
    const ino_t earlier_log = lstat(log_path().c_str(), &earlier) == 0 ? earlier.st_ino : 0;
    if (spawn(args, program_path, root_ + "/console.txt", &pid_) != 0) {
      pid_ = 0;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      struct stat now;
      if (lstat(log_path().c_str(), &now) == 0 && now.st_ino != earlier_log &&
          log().find("In handle_directory_change() - watcher thread work function.") != std::string::npos)
        return true;
      if (reap(WNOHANG)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // SIGTERM, then the exit status (-1 when it did not end normally).
  int stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return wait_exit();
  }
  // Waits for the service to end (at most `seconds`, then it is killed);
  // its exit status, or -1.
  int wait_exit(double seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0 && !reap(WNOHANG)) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        reap(0);
        exit_status_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return exit_status_;
  }
  int exit_status() const { return exit_status_; }
  pid_t pid() const { return pid_; }

  // Runs another service in this home beside the one started, until it
  // ends (killed after `seconds`): its exit status (-1 when it did not end
  // normally), and its standard output and error in *output.
  int run_another(std::string* output, double seconds = 30) const {
    const std::string path = root_ + "/another.txt";
    pid_t pid = 0;
    if (spawn({}, program(), path, &pid) != 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    *output = read_file(path);
    unlink(path.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Writes a job into the input folder (as "<name>.part", then renamed):
  // the two header lines for `result` (spaces written '('), then `program`.
  void submit(const std::string& program, const std::string& result, int width, int height, int n,
              const std::string& name, const std::string& folder = "") const {
    std::string path = result;
    encode_path_spaces(&path[0]);
    const std::string header = "%!PS-Adobe-3.0\n%%RasterInfo: " + path + " " + std::to_string(width) + " " +
                               std::to_string(height) + " " + std::to_string(n) + "\n";
    write_raw_job(header + program, (folder.empty() ? input() : folder) + "/" + name);
  }
  // Enciphers `plain` as it stands into a job file at `path` (written as
  // "<path>.part", then renamed).
  void write_raw_job(const std::string& plain, const std::string& path) const {
    const std::string source = root_ + "/job.plain";
    write_file(source, plain);
    JobKey key;
    ASSERT_NE(load_job_key(&key), JOB_KEY_INVALID);
    ASSERT_TRUE(write_job_file(source.c_str(), "", path.c_str(), key)) << path;
    wipe_job_key(&key);
    unlink(source.c_str());
  }

  // True once nothing stands at the job's path (the service is done with it).
  bool wait_consumed(const std::string& name, const std::string& folder = "", double seconds = 60) const {
    const std::string path = (folder.empty() ? input() : folder) + "/" + name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    struct stat st;
    while (std::chrono::steady_clock::now() < deadline) {
      if (lstat(path.c_str(), &st) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  // Spawns the program with the service's environment, its own session, no
  // standard input, and standard output and error into `console_path`.
  int spawn(const std::vector<std::string>& args, const std::string& program_path, const std::string& console_path,
            pid_t* pid) const {
    std::vector<std::string> argv_s = {program_path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const std::string key = kv.substr(0, kv.find('='));
      if (!env_.count(key)) env_s.push_back(kv);
    }
    for (const auto& kv : env_) {
      if (!kv.second.empty()) env_s.push_back(kv.first + "=" + kv.second);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : argv_s) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env_s) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    if (run_as_) return spawn_as(argv.data(), envp.data(), console_path, pid);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const int rc = posix_spawn(pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
  }

  // The same as another user: forked, the console opened as root, then the
  // user's identity taken (the child calls only what is safe after fork).
  int spawn_as(char** argv, char** envp, const std::string& console_path, pid_t* pid) const {
    const uid_t uid = run_uid_;
    const gid_t gid = run_gid_;
    const pid_t child = fork();
    if (child < 0) return errno;
    if (child == 0) {
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int out = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(120);
      if (setsid() < 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(121);
      execve(argv[0], argv, envp);
      _exit(122);
    }
    *pid = child;
    return 0;
  }

  bool reap(int flags) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, flags);
    if (r != pid_) return false;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = 0;
    return true;
  }

  std::string root_, home_, jaws_root_;
  std::map<std::string, std::string> env_;
  std::vector<std::pair<std::string, mode_t>> installed_;  // install_for's places and their modes before
  bool run_as_ = false;
  uid_t run_uid_ = 0;
  gid_t run_gid_ = 0;
  pid_t pid_ = 0;
  int exit_status_ = -1;
};

// One service for the tests of a suite: started before the first of them,
// stopped after the last.
class PsRasterServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = new PsRasterServiceHome();
    if (!home->start()) ADD_FAILURE() << "the service did not start\n" << home->log();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(home->stop(), 0);
    delete home;
    home = nullptr;
  }
  static inline PsRasterServiceHome* home = nullptr;
};
