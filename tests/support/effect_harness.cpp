/*
 * Runs one effect node in a test without a host application: it creates the node, feeds it up to
 * four input images, changes its controls and renders a frame into an output image. The node can
 * reach the inputs two ways, through the clip sources registered at construction and through the
 * image array passed at render time, and both look up the same stored images. Control setters find
 * a widget, store a static value and, if asked, notify the node.
 */
#include "effect_harness.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "image_io.h"

HostImage::HostImage(int w, int h, int channels) { img = img_create(w, h, channels, 2, 1); }
HostImage::~HostImage() { img_delete(img); }

// Writes three samples per pixel whatever the format, so the image needs at least three channels;
// `a` is used only with exactly four.
void HostImage::fill(unsigned short r, unsigned short g, unsigned short b, unsigned short a) {
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      unsigned short* p = px(x, y);
      p[0] = r;
      p[1] = g;
      p[2] = b;
      if (img->channels == 4) p[3] = a;
    }
}

// Input i's image for every frame, rescaled as the node asks where the
// sizes differ.
class EffectHarness::Still : public ClipSource {
 public:
  Still(EffectHarness* h, int i) : h_(h), i_(i) {}
  int length() const override { return 1; }
  bool read_frame(double time, _image_str* img) override { return read_frame_rescaled(time, img, nullptr); }
  bool read_frame_rescaled(double, _image_str* img, frame_rescaler rescale) override {
    // Looked up on each read, so an image swapped in by set_input is seen without registering the
    // source again.
    const _image_str* src = h_->inputs_[i_]->img;
    if (!img || !img->data || !src || !src->data) return false;
    if (img->width != src->width || img->height != src->height || img->channels != src->channels)
      return rescale ? rescale(src, img) : image_resize(src, img);
    // Two bytes per sample with no row padding: 4x2 pixels of 4 channels copy 64 bytes.
    std::memcpy(img->data, src->data, (size_t)src->width * src->height * src->channels * 2);
    img->flags = src->flags;
    return true;
  }

 private:
  // Not owned; it points back at the harness, which must stay at the same address while the node
  // can read.
  EffectHarness* h_;
  int i_;
};

EffectHarness::EffectHarness(const PluginDescriptor& d, int width, int height, int channels) {
  node_.reset(static_cast<NodeQ7*>(create_node(d)));
  for (int i = 0; i < 4; ++i) {
    inputs_.emplace_back(new HostImage(width, height, channels));
    stills_.emplace_back(new Still(this, i));
    node_->host_set_input(i, stills_[i].get());
  }
  output_.reset(new HostImage(width, height, channels));
  node_->host_set_output(width, height, channels, 1.0);
}

EffectHarness::~EffectHarness() = default;

// `img` must not be null, since reads and renders dereference the stored pointer.
void EffectHarness::set_input(int i, std::unique_ptr<HostImage> img) { inputs_[i] = std::move(img); }

CWidget* EffectHarness::control(const std::string& name) const {
  for (int i = 0; i < node_->num_controls(); ++i)
    if (node_->control(i)->name() == name) return node_->control(i);
  // Non-fatal, so the test runs on and callers must check for null.
  ADD_FAILURE() << "no control " << name;
  return nullptr;
}

void EffectHarness::set_number(const std::string& name, double v, bool notify) {
  CWidget* w = control(name);
  if (!w) return;
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  if (notify) node_->notify_control_changed(w, 1, node_->current_time());
}

void EffectHarness::set_number_at(int index, double v, bool notify) {
  CWidget* w = node_->control(index);
  if (!w) {
    // `index` counts from 0 but the message from 1: index 0 is reported as #1.
    ADD_FAILURE() << "no control #" << index + 1;
    return;
  }
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  if (notify) node_->notify_control_changed(w, 1, node_->current_time());
}

void EffectHarness::set_option(const std::string& name, int index0, bool notify) { set_number(name, index0, notify); }
void EffectHarness::set_bool(const std::string& name, bool v, bool notify) { set_number(name, v ? 1 : 0, notify); }

void EffectHarness::set_colour(const std::string& name, double r, double g, double b, double a, bool notify) {
  CWidget* w = control(name);
  if (!w) return;
  ControlValue cv;
  cv.v[0] = r;
  cv.v[1] = g;
  cv.v[2] = b;
  cv.v[3] = a;
  w->set_static(cv);
  if (notify) node_->notify_control_changed(w, 1, node_->current_time());
}

void EffectHarness::press(const std::string& name) {
  if (CWidget* w = control(name)) node_->notify_control_changed(w, 1, node_->current_time());
}

int EffectHarness::render(double time) {
  _image_str* in[4];
  for (int i = 0; i < 4; ++i) in[i] = connected_[i] ? inputs_[i]->img : nullptr;
  // Cleared so that pixels the effect leaves unwritten read as zero, not as the previous render.
  std::memset(output_->img->data, 0,
              (size_t)output_->img->width * output_->img->height * output_->img->channels * 2);
  node_->host_set_time(time);
  return node_->process_image(time, in, output_->img);
}
