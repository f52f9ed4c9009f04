// Clips for the time effects: frame t of a clip made on demand by a function
// at the size asked, and a render that feeds a harness's inputs from clips.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "effect_harness.h"
#include "fxnode.h"

class GeneratedClip : public ClipSource {
 public:
  // make(frame, image) fills a host image (rows bottom first, 16-bit RGBA or
  // RGB) with frame `frame` (0 .. length - 1).
  GeneratedClip(int length, std::function<void(int, _image_str*)> make) : length_(length), make_(std::move(make)) {}
  int length() const override { return length_; }
  // The frame nearest `time`, clamped to the clip, as the host reads it.
  bool read_frame(double time, _image_str* img) override {
    if (!img || !img->data) return false;
    long f = std::lround(time);
    if (f < 0) f = 0;
    if (f > length_ - 1) f = length_ - 1;
    reads.push_back((int)f);
    make_((int)f, img);
    img->flags = 0;
    return true;
  }
  std::vector<int> reads;

 private:
  int length_;
  std::function<void(int, _image_str*)> make_;
};

// Sets the harness's connected inputs to the clips (the others left
// unconnected) and renders `time`: each input image holds its clip's frame.
inline int render_clips(EffectHarness& h, const std::vector<GeneratedClip*>& clips, double time) {
  for (int i = 0; i < 4; ++i) {
    if (i < (int)clips.size() && clips[i]) {
      h.node()->host_set_input(i, clips[i]);
      clips[i]->read_frame(time, h.input(i).img);
    } else {
      h.node()->host_set_input(i, nullptr);
      if (i > 0) h.drop_input(i);
    }
  }
  return h.render(time);
}

// A 15-bit value into every pixel: (r, g, b, a).
inline void fill15(_image_str* img, int r, int g, int b, int a = 32767) {
  const int ch = img->channels;
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      unsigned short* p = img->data + ((size_t)y * img->width + x) * ch;
      p[0] = (unsigned short)(r * 2 | r >> 14);
      p[1] = (unsigned short)(g * 2 | g >> 14);
      p[2] = (unsigned short)(b * 2 | b >> 14);
      if (ch == 4) p[3] = (unsigned short)(a * 2 | a >> 14);
    }
}
