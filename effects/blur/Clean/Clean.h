// Clean: rectangular median filter, each channel on its own: selection
// networks for small windows, a sliding two-level histogram for large ones.
#pragma once

#include <atomic>

#include "framework/node.h"

struct CleanInfo {
  ImageInput input[1];
  ImageOutput output;
  IntegerControlQ7 horizontal;
  IntegerControlQ7 vertical;
};

class Clean : public PluginQ7, public CleanInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void median_rows(int first, int last);

  // What a row worker of this frame could not allocate (any worker: the
  // frame then passes through whole, on any thread count).
  enum { kNotShort, kShortOfHistograms, kShortOfSortedRows };
  std::atomic<int> short_of_memory{kNotShort};
};
