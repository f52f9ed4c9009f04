// What /proc/<pid>/stat, status and io tell of another process: its state,
// the processor time it has spent, its peak memory and its bytes read and
// written.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// The fields of /proc/<pid>/stat after the name in parentheses (which may
// hold anything), from the third, the state; empty when there is none.
inline std::string process_stat_fields(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat_file, text);
  const size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 > text.size() ? std::string() : text.substr(end + 2);
}

// The processor time process `pid` has spent (user and system), in seconds;
// -1 when unknown.
inline double processor_seconds(pid_t pid) {
  std::istringstream fields(process_stat_fields(pid));
  std::string field;
  double ticks = 0;
  int i = 3;
  for (; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);  // user, then system time
  }
  return i > 15 ? ticks / (double)sysconf(_SC_CLK_TCK) : -1;
}

// The peak resident memory of process `pid` (VmHWM), in bytes; -1 when
// unknown.
inline int64_t peak_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "VmHWM:") == 0) return strtoll(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return -1;
}

// True when process `pid` is stopped (by a signal).
inline bool process_stopped(pid_t pid) { return process_stat_fields(pid).compare(0, 1, "T") == 0; }

// A count of /proc/<pid>/io ("rchar:", "wchar:"...); -1 when unknown (the
// file is the process's own, or root's, to read).
inline int64_t process_io_count(pid_t pid, const std::string& key) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  int64_t value = 0;
  while (io >> name >> value) {
    if (name == key) return value;
  }
  return -1;
}
