// The drop-centre smoothing works in place on runs: a write replaces every
// entry of the non-zero run through a pixel. RunPlane keeps such writes as
// one value per run (with a clock, so that later writes of single entries
// win), which makes a write cost the same whatever the run's length, and
// gives the same values as writing every entry.
#pragma once

#include <cstddef>
#include <vector>

class RunPlane {
 public:
  // Lines along rows (axis 0: the entries of a row, x = 0..W - 1) or along
  // columns (axis 1). Runs are the non-zero stretches of a line inside its
  // first and last entry, which run writes never reach.
  void init(float* plane, int width, int height, int axis);
  float get(size_t i) const {
    const int s = seg_of_[i];
    return s >= 0 && seg_stamp_[s] > entry_stamp_[i] ? seg_value_[s] : plane_[i];
  }
  void set(size_t i, float v);
  // The write through entry i: back from i while the entries are non-zero
  // (at most to the line's first entry), then forward from the entry after
  // the stop while they are non-zero, short of the line's last entry.
  void write_run(size_t i, float v);
  // Every value into the plane.
  void flush();

 private:
  size_t index(int line, int pos) const { return axis_ == 0 ? (size_t)line * width_ + pos : (size_t)pos * width_ + line; }
  int pos_of(size_t i) const { return axis_ == 0 ? (int)(i % width_) : (int)(i / width_); }
  int line_of(size_t i) const { return axis_ == 0 ? (int)(i / width_) : (int)(i % width_); }
  // Values of positions lo..hi of a line into the plane, and their runs
  // found again.
  void rebuild(int line, int lo, int hi);

  float* plane_ = nullptr;
  int width_ = 0, height_ = 0, axis_ = 0, count_ = 0;
  unsigned clock_ = 0;
  std::vector<int> seg_of_;
  std::vector<unsigned> entry_stamp_;
  std::vector<float> seg_value_;
  std::vector<unsigned> seg_stamp_;
  std::vector<int> seg_first_, seg_last_;
};
