// PsRasterService run in the foreground in a temporary home, for tests.
//
//   PsRasterServiceHome home;            // root/, home/ and a job key
//   home.store("PS_RASTER_SERVICE_TIME_LIMIT", "2");
//   ASSERT_TRUE(home.start());           // ready once its watcher logs
//   home.submit(program, home.result("r.tif"), 64, 48, 4, "job");
//   ASSERT_TRUE(home.wait_consumed("job"));
//   EXPECT_EQ(home.stop(), 0);           // SIGTERM, then its exit status
//
// The root is a new folder in the run's base (ServiceHomeBase: the build
// folder's test-homes where the service accepts a home there, else a
// private folder of the run's own). The home is root/home (Q7_HOME_DIR,
// also set in the test process so that the job client and the key reader
// find it), with a random job key; JAWSROOT is root/Jaws with lib/ (holding
// the engine's Fontmap, as the install script puts it) and temp/ made. The
// service has no controlling terminal, so its console lines go to its log,
// root/home/Logs/PsRasterServer.log.
//
// When the tests run as root, the service may run as another user, with
// the home set up for it as the install script does:
//   if (!home.why_not_as_another_user().empty()) return;  // it says why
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
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "framework/home_directory.h"
#include "postscript/client/job_file.h"
#include "postscript/client/job_key.h"
#include "postscript/engine/trusted_folders.h"

extern char** environ;

// What `check` says (why something fails, or empty) when run as the user
// `uid` in the group `gid` with no other groups, in a forked child; this
// process is root.
inline std::string said_as(uid_t uid, gid_t gid, const std::function<std::string()>& check) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::string("no pipe: ") + strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    const std::string text = check();
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(ends[1], text.data() + at, text.size() - at);
      if (n <= 0) _exit(3);
      at += (size_t)n;
    }
    _exit(0);
  }
  close(ends[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; child > 0 && (n = read(ends[0], buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
  close(ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the check as the user " + std::to_string(uid) + " did not end well";
  return text;
}

// Where the service tests make their homes, chosen once a run. The service
// takes a home only where every folder from the root down to it belongs to
// root or the service's user and no one else may write into it, a sticky
// folder such as /tmp included; the base is the first place its own check
// passes: <build>/test-homes, $XDG_RUNTIME_DIR, the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache). Run as root, the tests also hand homes
// to another user (kAnotherUser), so a base must first pass that user's
// check too, which needs every folder on the way searchable by it; where
// none of these does, root makes one for the run below /,
// /zephrons-test-homes.XXXXXX (0755), removed with this object. Failing
// that, the first that passes for root is taken, and no service runs as
// another user.
class ServiceHomeBase {
 public:
  // nobody, in its group nogroup.
  static constexpr uid_t kAnotherUser = 65534;

  explicit ServiceHomeBase(const std::string& build) {
    const bool root = geteuid() == 0;
    struct Place {
      std::string path;
      mode_t mode;  // made so when it is missing; 0: never made
      std::string refused;
    };
    std::vector<Place> places = {{build + "/test-homes", 0755, ""}};
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) places.push_back({runtime, 0, ""});
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* user_home = getenv("HOME");
    if (cache && *cache) {
      places.push_back({cache, 0700, ""});
    } else if (user_home && *user_home) {
      places.push_back({std::string(user_home) + "/.cache", 0700, ""});
    }
    // What is missing is made only below folders that pass.
    for (Place& p : places) {
      const size_t slash = p.path.find_last_of('/');
      if (slash == std::string::npos) {
        p.refused = "it is not a full path";
        continue;
      }
      p.refused = refusal(slash == 0 ? "/" : p.path.substr(0, slash));
      if (p.refused.empty() && p.mode != 0) p.refused = made(p.path, p.mode);
      if (p.refused.empty()) p.refused = refusal(p.path);
    }
    if (root) {
      std::string theirs;
      for (const Place& p : places) {
        const std::string refused = p.refused.empty() ? another_users_refusal(p.path) : p.refused;
        if (refused.empty()) {
          folder_ = p.path;
          return;
        }
        theirs += p.path + " (" + refused + "); ";
      }
      std::string pattern = "/zephrons-test-homes.XXXXXX";
      if (mkdtemp(&pattern[0]) && chmod(pattern.c_str(), 0755) == 0) {
        const std::string refused = refusal(pattern) + another_users_refusal(pattern);
        if (refused.empty()) {
          folder_ = made_ = pattern;
          return;
        }
        rmdir(pattern.c_str());
        theirs += pattern + " (" + refused + ")";
      } else {
        theirs += std::string("none can be made below / (") + strerror(errno) + ")";
      }
      another_user_ = "the user " + std::to_string(kAnotherUser) + " can reach no folder for homes that the " +
                      "service accepts: " + theirs;
    } else {
      another_user_ = "needs root to run the service as another user";
    }
    for (const Place& p : places) {
      if (p.refused.empty()) {
        folder_ = p.path;
        return;
      }
      why_ += (why_.empty() ? "" : "; ") + p.path + " (" + p.refused + ")";
    }
  }
  // A child of the process that ends through exit() leaves them.
  ~ServiceHomeBase() {
    if (getpid() != maker_) return;
    if (!programs_.empty()) std::filesystem::remove_all(programs_);
    if (!made_.empty()) std::filesystem::remove_all(made_);
  }
  ServiceHomeBase(const ServiceHomeBase&) = delete;
  ServiceHomeBase& operator=(const ServiceHomeBase&) = delete;

  // The folder the homes are made in; empty when none passes (why()).
  const std::string& folder() const { return folder_; }
  const std::string& why() const { return why_; }
  // Why no service of another user may run here, or empty.
  const std::string& why_not_as_another_user() const { return another_user_; }

  // The service `program` (bin/PsRasterService, with lib/libpsengine.so
  // and lib/ps-engine-worker) where kAnotherUser can run it: where it lies,
  // else a copy made once in the base.
  std::string program_for_another_user(const std::string& program) {
    if (!theirs_.empty() || !another_user_.empty()) return theirs_.empty() ? program : theirs_;
    const std::string top = program.substr(0, program.rfind("/bin/"));
    const auto runnable = [](const std::string& t) {
      return [t] {
        const bool ok = access((t + "/bin/PsRasterService").c_str(), X_OK) == 0 &&
                        access((t + "/lib/libpsengine.so").c_str(), R_OK) == 0 &&
                        access((t + "/lib/ps-engine-worker").c_str(), X_OK) == 0;
        return std::string(ok ? "" : "not runnable");
      };
    };
    if (said_as(kAnotherUser, kAnotherUser, runnable(top)).empty()) return theirs_ = program;
    std::string pattern = folder_ + "/zephrons_programs_XXXXXX";
    if (!mkdtemp(&pattern[0])) return program;
    programs_ = pattern;
    chmod(programs_.c_str(), 0755);
    for (const char* part : {"/bin", "/lib"}) mkdir((programs_ + part).c_str(), 0755);
    std::error_code error;
    for (const char* file : {"/bin/PsRasterService", "/lib/libpsengine.so", "/lib/ps-engine-worker"})
      std::filesystem::copy_file(top + file, programs_ + file, error);
    return theirs_ = programs_ + "/bin/PsRasterService";
  }

  // The base of the homes for the build the tests come from.
  static ServiceHomeBase& of_the_run() {
    static ServiceHomeBase base(ZEPHRONS_BUILD_DIR);
    return base;
  }

  // Why the service, run as this process's user, would refuse a home below
  // `folder` (the folder named and why), or empty: the service's own check.
  static std::string refusal(const std::string& folder) {
    bool missing = false;
    std::string refused, why;
    const int fd = psengine::open_trusted_folder(folder, psengine::StickyFolders::kRefused, &missing, &refused, &why);
    if (fd < 0) return refused + ": " + why;
    close(fd);
    return "";
  }

 private:
  // Makes the folder `path` when it is missing: why not, or empty.
  static std::string made(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return "";
    return path + ": " + strerror(errno);
  }
  static std::string another_users_refusal(const std::string& folder) {
    return said_as(kAnotherUser, kAnotherUser, [&folder] { return refusal(folder); });
  }

  const pid_t maker_ = getpid();
  std::string folder_, why_, another_user_;
  std::string made_;      // made for the run, removed with the object
  std::string programs_;  // the copies of the service for another user, removed with it
  std::string theirs_;    // the service as another user runs it, once known
};

class PsRasterServiceHome {
 public:
  explicit PsRasterServiceHome(ServiceHomeBase& base = ServiceHomeBase::of_the_run()) : base_(base) {
    std::string pattern = base.folder() + "/zephrons_svc_XXXXXX";
    if (base.folder().empty() || !mkdtemp(&pattern[0])) {
      ADD_FAILURE() << "no folder for the service's home: " << (base.folder().empty() ? base.why() : pattern);
      return;
    }
    root_ = pattern;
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
  // Why no service may run here as another user (install_for, run_as), or
  // empty: the tests are not root, or that user cannot reach the homes.
  const std::string& why_not_as_another_user() const { return base_.why_not_as_another_user(); }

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
    if (root_.empty()) return false;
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
  // Whether the service started is still running (once ended, its status
  // is in exit_status()).
  bool running() { return pid_ > 0 && !reap(WNOHANG); }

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

  // True once nothing stands at the job's path (the service is done with
  // it); false at once when no service runs (it ended: exit_status()).
  bool wait_consumed(const std::string& name, const std::string& folder = "", double seconds = 60) {
    const std::string path = (folder.empty() ? input() : folder) + "/" + name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    struct stat st;
    while (std::chrono::steady_clock::now() < deadline) {
      if (lstat(path.c_str(), &st) != 0) return true;
      if (!running()) return false;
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
    if (run_as_) {
      // The build's service where that user can reach it, else a copy.
      if (program_path == program()) argv_s[0] = base_.program_for_another_user(program_path);
      argv[0] = &argv_s[0][0];
      return spawn_as(argv.data(), envp.data(), console_path, pid);
    }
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
      static const char kNotRun[] = "The program cannot be run as that user.\n";
      (void)!write(2, kNotRun, sizeof kNotRun - 1);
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

  ServiceHomeBase& base_;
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
  // Each test fails at once when the service is not running, rather than
  // waiting for it.
  void SetUp() override { ASSERT_TRUE(home->running()) << "the service is not running\n" << home->console(); }
  static void TearDownTestSuite() {
    EXPECT_EQ(home->stop(), 0);
    delete home;
    home = nullptr;
  }
  static inline PsRasterServiceHome* home = nullptr;
};
