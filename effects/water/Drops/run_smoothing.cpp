/*
 * Tracks the non-zero runs along each line of a float plane so that a whole run can be overwritten
 * in one step. init finds the first runs, set and write_run change values and keep the runs up to
 * date, and flush must come last, since until then the plane may hold stale entries.
 */
#include "run_smoothing.h"

void RunPlane::init(float* plane, int width, int height, int axis) {
  plane_ = plane;
  width_ = width;
  height_ = height;
  axis_ = axis;
  count_ = axis == 0 ? width : height;
  clock_ = 0;
  const size_t n = (size_t)width * height;
  seg_of_.assign(n, -1);
  entry_stamp_.assign(n, 0);
  seg_value_.clear();
  seg_stamp_.clear();
  seg_first_.clear();
  seg_last_.clear();
  const int lines = axis == 0 ? height : width;
  for (int line = 0; line < lines; ++line) rebuild(line, 1, count_ - 2);
}

void RunPlane::rebuild(int line, int lo, int hi) {
  if (lo < 1) lo = 1;
  if (hi > count_ - 2) hi = count_ - 2;
  // Widen to whole runs on both sides.
  while (lo > 1 && get(index(line, lo - 1)) != 0) --lo;
  while (hi < count_ - 2 && get(index(line, hi + 1)) != 0) ++hi;
  // Settle the values into the plane before the runs are renumbered, because get still reads
  // through the old run. New runs start at stamp 0, below the stamps just given, so they have no
  // say until written.
  for (int p = lo; p <= hi; ++p) {
    const size_t i = index(line, p);
    plane_[i] = get(i);
    entry_stamp_[i] = ++clock_;
    seg_of_[i] = -1;
  }
  for (int p = lo; p <= hi;) {
    if (plane_[index(line, p)] == 0) {
      ++p;
      continue;
    }
    const int s = (int)seg_value_.size();
    seg_value_.push_back(0);
    seg_stamp_.push_back(0);
    seg_first_.push_back(p);
    while (p <= hi && plane_[index(line, p)] != 0) seg_of_[index(line, p++)] = s;
    seg_last_.push_back(p - 1);
  }
}

void RunPlane::set(size_t i, float v) {
  const bool was_zero = get(i) == 0;
  plane_[i] = v;
  entry_stamp_[i] = ++clock_;
  const int p = pos_of(i);
  // Filling entry 5 between runs 2..4 and 6..8 joins them into 2..8; clearing an inner entry
  // splits its run.
  if ((v == 0) != was_zero && p >= 1 && p <= count_ - 2) rebuild(line_of(i), p, p);
}

void RunPlane::write_run(size_t i, float v) {
  const int at = pos_of(i), line = line_of(i);
  int t;
  if (at == 0)
    t = 1;
  else if (get(i) == 0)
    t = at + 1;
  else if (at == count_ - 1)
    t = count_ - 2;
  else
    t = at;
  if (t < 1 || t > count_ - 2) return;
  const int s = seg_of_[index(line, t)];
  if (s < 0) return;
  if (v != 0) {
    seg_value_[s] = v;
    seg_stamp_[s] = ++clock_;
    return;
  }
  const int first = seg_first_[s], last = seg_last_[s];
  for (int p = first; p <= last; ++p) {
    const size_t e = index(line, p);
    plane_[e] = 0;
    entry_stamp_[e] = ++clock_;
    seg_of_[e] = -1;
  }
}

void RunPlane::flush() {
  const size_t n = (size_t)width_ * height_;
  for (size_t i = 0; i < n; ++i) plane_[i] = get(i);
}
