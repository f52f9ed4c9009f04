// Drives an effect's node in process: host images in, one frame, host
// image out. For tests and benchmarks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/node.h"
#include "fxnode.h"

// Sets the pool size for a scope (0 = all cores afterwards).
struct ThreadsGuard {
  explicit ThreadsGuard(int n) { smp_set_threads(n); }
  ~ThreadsGuard() { smp_set_threads(0); }
  ThreadsGuard(const ThreadsGuard&) = delete;
  ThreadsGuard& operator=(const ThreadsGuard&) = delete;
};

struct HostImage {
  HostImage(int w, int h, int channels = 4);
  ~HostImage();
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;
  unsigned short* px(int x, int y) { return img->data + ((size_t)y * img->width + x) * img->channels; }
  void fill(unsigned short r, unsigned short g, unsigned short b, unsigned short a = 65535);
  _image_str* img;
};

// A host picture from a file (tests/data/...), host row order; null when
// missing.
std::unique_ptr<HostImage> load_test_picture(const std::string& name, int max_width = 0);

// Each input is a still to the node, as fxhost's stills are: a frame the
// effect fetches at another time is the input image as it stands, until a
// test gives the node a clip of its own (host_set_input).
class EffectHarness {
 public:
  EffectHarness(const PluginDescriptor& d, int width, int height, int channels = 4);
  ~EffectHarness();
  NodeQ7* node() { return node_.get(); }
  // The input images (A..D); set pixels before render().
  HostImage& input(int i) { return *inputs_[i]; }
  HostImage& output() { return *output_; }
  void set_input(int i, std::unique_ptr<HostImage> img);
  void drop_input(int i) { connected_[i] = false; }
  // Controls by panel name.
  CWidget* control(const std::string& name) const;
  void set_number(const std::string& name, double v, bool notify = true);
  // Host control `index` (0-based), for labels that two controls share.
  void set_number_at(int index, double v, bool notify = true);
  void set_option(const std::string& name, int index0, bool notify = true);
  void set_bool(const std::string& name, bool v, bool notify = true);
  void set_colour(const std::string& name, double r, double g, double b, double a, bool notify = true);
  void press(const std::string& name);
  int render(double time = 0);

 private:
  std::unique_ptr<NodeQ7> node_;
  class Still;
  std::vector<std::unique_ptr<HostImage>> inputs_;
  std::vector<std::unique_ptr<Still>> stills_;
  bool connected_[4] = {true, true, true, true};
  std::unique_ptr<HostImage> output_;
};
