// Runs the command-line host as a program in a scratch folder, for tests.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fxhost_run {

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder under /tmp, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/fxhost_run.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~Scratch() { std::system(("chmod -R u+w " + quote(path_) + "; rm -rf " + quote(path_)).c_str()); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Names in the folder (the runner's own dot files left out), sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n.rfind(".run-", 0) != 0) out.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

struct Result {
  int status = -1;
  std::string out, err;
};

struct Options {
  std::string env;             // extra NAME=VALUE words
  bool no_file_space = false;  // every file write fails as on a full disk
  std::string stdout_to;       // a path for standard output instead of a capture
  std::string wrapper;         // a command that runs fxhost ("timeout -s INT 5")
};

// Runs fxhost with the built plug-ins (and the test ones) in dir.
inline Result run(const Scratch& dir, const std::vector<std::string>& args, const Options& o = Options()) {
  const std::string build = ZEPHRONS_BUILD_DIR;
  std::string cmd = "env -u CUE_THREADS ZEPHRONS_PLUGIN_PATH=" + quote(build + "/test-plugins:" + build + "/plugins") +
                    " LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=" + std::string(ZEPHRONS_SOURCE_DIR) +
                    "/tests/lsan.supp:print_suppressions=0\" " + o.env + " ";
  // A zero file-size limit fails every write with EFBIG (fxhost ignores
  // the signal); captures go through pipes, which the limit spares.
  if (o.no_file_space) cmd += "prlimit --fsize=0 ";
  if (!o.wrapper.empty()) cmd += o.wrapper + " ";
  cmd += quote(build + "/bin/fxhost");
  for (const std::string& a : args) cmd += " " + quote(a);
  if (!o.stdout_to.empty()) cmd += " >" + quote(o.stdout_to);
  // Output and errors go through pipes to files the shell's cat writes.
  const std::string shell = "cd " + quote(dir.path()) + " && { { " + cmd + "; echo $? >" +
                            quote(dir / ".run-status") + "; } 2>&1 1>&3 | cat >" + quote(dir / ".run-err") +
                            "; } 3>&1 </dev/null | cat >" + quote(dir / ".run-out");
  std::system(shell.c_str());
  Result r;
  std::string status = read_all(dir / ".run-status");
  r.status = status.empty() ? -1 : std::atoi(status.c_str());
  r.out = read_all(dir / ".run-out");
  r.err = read_all(dir / ".run-err");
  return r;
}

inline int count_lines(const std::string& s) { return (int)std::count(s.begin(), s.end(), '\n'); }

}  // namespace fxhost_run
