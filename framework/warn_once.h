// A warning given once while its cause lasts: frames with the same cause
// stay quiet, and a frame that renders without it rearms the warning.
#pragma once

#include <string>

#include "fxnode.h"

class WarnOnce {
 public:
  void warn(const std::string& text) {
    if (text == last_) return;
    last_ = text;
    msgwarn(text.c_str());
  }
  void clear() { last_.clear(); }

 private:
  std::string last_;
};
