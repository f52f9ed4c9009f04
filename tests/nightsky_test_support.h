// Helpers of the NightSky tests: captured host warnings and a scratch folder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fxnode.h"

namespace nightsky_test {

// Host warnings of a scope, in order.
struct Warnings {
  std::vector<std::string> lines;
  Warnings() {
    host_set_warning_sink([](const char* t, void* u) { static_cast<Warnings*>(u)->lines.push_back(t); }, this);
  }
  ~Warnings() { host_set_warning_sink(nullptr, nullptr); }
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;
};

// A fresh folder under /tmp, removed with the object.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/nightsky_test_XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes `bytes` to path/name (folders in name must exist); the full path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = path + "/" + name;
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return p;
  }
  void make_folder(const std::string& name) const { std::system(("mkdir -p '" + path + "/" + name + "'").c_str()); }
  std::string path;
};

}  // namespace nightsky_test
