// Collects the host's warnings, one entry per warning, while it lives.
#pragma once

#include <string>
#include <vector>

#include "fxnode.h"

struct WarningLines {
  WarningLines() {
    host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                          &lines);
  }
  ~WarningLines() { host_set_warning_sink(nullptr, nullptr); }
  WarningLines(const WarningLines&) = delete;
  WarningLines& operator=(const WarningLines&) = delete;
  std::vector<std::string> lines;
};
