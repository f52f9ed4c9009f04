// What the sweeps over every plug-in share: the plug-in files of a folder,
// each opened through its own exports, the share of them one process
// takes, an input pattern, and a watchdog that ends the program when one
// case runs past its time, naming it.
#pragma once

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fxnode.h"

typedef FXNode* (*CreateFn)();
typedef FXNode* (*LoadFn)(const RegV& saved);

// The plug-in files (*.so) of a folder, sorted.
inline std::vector<std::string> plugin_files(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A plug-in's create and load exports; false (with a line) when the file
// does not open or lacks one. The library stays loaded.
inline bool open_plugin(const std::string& path, CreateFn* create, LoadFn* load) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "FAIL: %s: %s\n", path.c_str(), ::dlerror());
    return false;
  }
  *create = reinterpret_cast<CreateFn>(::dlsym(handle, "FXNode_create"));
  *load = reinterpret_cast<LoadFn>(::dlsym(handle, "FXNode_load"));
  if (!*create || !*load) {
    std::fprintf(stderr, "FAIL: %s: no create or load export\n", path.c_str());
    return false;
  }
  return true;
}

// The plug-ins whose frames wait for PsRasterService.
inline bool needs_service(const std::string& file) { return file == "TypoQ7.so" || file == "JawsQ7.so"; }

// The plug-ins one process of a sweep takes: with `service` those that wait
// for PsRasterService, else those whose place k in the sorted list is
// `shard` modulo `shards`, the PostScript effects left out.
struct SweepShare {
  int shard = 0, shards = 1;
  bool service = false;
  bool takes(size_t k, const std::string& file) const {
    return service ? needs_service(file) : !needs_service(file) && (int)(k % shards) == shard;
  }
  // From the program's arguments: none (one share of all), SHARD SHARDS,
  // or "service"; false for anything else.
  bool parse(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "service") {
      service = true;
      return true;
    }
    if (argc == 3) {
      shard = std::atoi(argv[1]);
      shards = std::atoi(argv[2]);
    }
    return (argc == 1 || argc == 3) && shards >= 1 && shard >= 0 && shard < shards;
  }
};

// The input of every slot: a fixed pattern that is not flat.
class Pattern : public ClipSource {
 public:
  int length() const override { return 100; }
  bool read_frame(double time, _image_str* img) override {
    const int n = img->width * img->height * img->channels;
    unsigned v = 12345u + (unsigned)time * 977u;
    for (int i = 0; i < n; ++i) {
      v = v * 1103515245u + 12345u;
      img->data[i] = (unsigned short)(v >> 16);
    }
    return true;
  }
};

// Ends the program when one case runs past its time, naming it.
class Watchdog {
 public:
  explicit Watchdog(double seconds) : limit_(seconds), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void start(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_);
    what_ = what;
    started_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  void stop() {
    std::lock_guard<std::mutex> lock(m_);
    running_ = false;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(m_);
    while (!done_) {
      cv_.wait_for(lock, std::chrono::milliseconds(200));
      if (running_ && std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() > limit_) {
        std::fprintf(stderr, "FAIL: %s did not end within %g s\n", what_.c_str(), limit_);
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }
  double limit_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false, running_ = false;
  std::string what_;
  std::chrono::steady_clock::time_point started_;
  std::thread thread_;
};
