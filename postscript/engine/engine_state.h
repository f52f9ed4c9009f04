// The engine library's state, shared by its files (ps_engine.cpp holds it):
// the options the engine started with, the job in hand, and the library's
// own lines. There is one job at a time, on the caller's job thread; what
// another thread may touch (the worker's process id, for an interrupt) is
// kept apart, under a lock, in job_watch.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "postscript/engine/job_files.h"
#include "postscript/engine/ps_engine.h"

namespace psengine {

constexpr uint64_t kDefaultMemory = uint64_t(1536) << 20;
constexpr uint32_t kDefaultCpu = 46;
constexpr uint64_t kDefaultFileBytes = uint64_t(1) << 30;
constexpr uint64_t kDefaultWriteBytes = uint64_t(2) << 30;
constexpr uint32_t kDefaultNames = 1024;
constexpr uint64_t kDefaultFolderBytes = uint64_t(16) << 30;
constexpr uint64_t kDefaultOutputBytes = uint64_t(64) << 20;

struct Engine {
  PsTextCallback output = nullptr, error = nullptr;
  PsNoopCallback waiting = nullptr;  // called at each look while a job runs
  PsRasterHeaderCallback header = nullptr;
  PsRasterBitsCallback bits = nullptr;
  bool started = false;
  std::string worker;  // path of ps-engine-worker
  std::string lib, temp, write_folder;
  std::vector<std::string> fonts;      // %font%, in its order
  std::string resource, default_folder;  // checked, not read
  uint64_t memory = kDefaultMemory;
  uint32_t cpu = kDefaultCpu;
  uint64_t file_bytes = kDefaultFileBytes, write_bytes = kDefaultWriteBytes;
  uint32_t names = kDefaultNames;
  dev_t write_device = 0;  // write_folder as it was at start-up
  ino_t write_inode = 0;
  std::string output_folder;  // counted with write_folder against folder_bytes
  dev_t output_device = 0;    // output_folder as it was at start-up
  ino_t output_inode = 0;
  uint64_t folder_bytes = kDefaultFolderBytes;
  PsFolderBytesCallback count_folder_bytes = nullptr;  // else both folders are read
  uint64_t output_limit = kDefaultOutputBytes;
  int landlock_abi = 0;  // the kernel's revision of its rules; 0: the workers are not confined by it
  bool syscall_filter = false;  // the kernel filters system calls: the workers are under the filter

  // The job in hand.
  bool in_job = false;
  bool startup_run = false;  // the start-up's own run, not a client's job: its text is the engine's
  int channel = -1;
  int job_base = -1;      // the folder its folder lies in
  std::string job_name;  // its folder's name there
  int job_dir = -1;      // its folder, also its TMPDIR
  int job_files = -1;    // "files" in it, where it writes (-1: it writes nothing)
  int worker_output = -1;   // the worker's standard output and error, read here
  std::string worker_line;  // the last line of it, not ended yet
  uint64_t output_bytes = 0;   // the job's text so far, against output_limit
  bool output_passed = false;  // it has passed the limit: the job is stopped, its text no longer passed on
  int width = 0, height = 0;
  bool bands_allowed = false;  // the last raster header was the job's page
  std::vector<unsigned char> band;
};

extern Engine g;

// Passes `text` to the callback `to`, when there is one.
void say(PsTextCallback to, const std::string& text);
// One of the engine's own lines ("ps-engine: …") to the error callback.
void say_error(const std::string& text);

// The limits on a job's files that the engine was given.
JobLimits job_limits();

}  // namespace psengine
