// The effect base and the image slots of a parameter block.
#pragma once

#include <string>

#include "frame_memory.h"
#include "fxnode.h"
#include "rgba_image.h"
#include "row_split.h"

class WarnOnce;

class ImageInput {
 public:
  // Fills *dest (an existing image) with this input's frame at `time`,
  // rescaled to dest's size. False when the host cannot supply the frame
  // or memory runs out on the way: *dest then does not hold the frame.
  bool get_frame_at(double time, RgbaImage** dest);

  _image_str* host_image = nullptr;
  int input_index = 0;
  FXNode* node = nullptr;
  RgbaImage* image = nullptr;
};

class ImageOutput {
 public:
  RgbaImage* image = nullptr;
};

class PluginQ7 {
 public:
  PluginQ7();
  virtual ~PluginQ7();
  virtual void process_frame() {}
  virtual void reserved_slot_2() {}
  virtual void prepare_frame() {}
  // The memory the effect allocates for a width x height frame with its
  // controls as they are, beyond the frame road's images (0: no more than
  // small buffers); kFrameBeyondReach for a frame it cannot render at any
  // memory. The node refuses a frame whose whole estimate passes the budget
  // of framework/frame_memory.h before anything is allocated: input A
  // passes through.
  virtual double frame_memory(int width, int height) { return 0; }
  // The warning a frame beyond reach is refused with, when the effect words
  // it itself; "" for the budget's line.
  virtual std::string beyond_reach_line(int width, int height) { return ""; }

  // Decodes an input holding two signed 8.8 values per pixel (frame at
  // 2 x time); the caller deletes[] the result.
  float* read_float_pairs(ImageInput* input, double time);

  double time = 0;
  double input_length = 0;
  double input_start = 0;
  int handle_grabbed = 0;
  // Whether alpha is processed like the colour channels; when clear, blur
  // and most other effects restore input A's alpha at the end of a frame.
  bool alpha_flag = false;
  RowCallback row_callback = nullptr;
  void* row_user_data = nullptr;
  int reserved_block[11];
  float* float_pairs = nullptr;
  RgbaImage* float_pairs_image = nullptr;
};

// A frame the effect does not render, by its own check (past its memory or
// its work, too small for what it draws): `out` takes input A's frame as
// the frame road gave it (`a.image`, at the output's size), `warning` goes
// to the host as it stands, and the node counts the frame as refused, so
// that fxhost ends the run with status 1. Every pass-through an effect
// makes goes this way (an effect that shows the input it lays its effect
// over gives that input's slot: `out` takes its frame); `refuse_frame` is
// the same for an effect that has written its output already (input A
// under an alpha rule of its own, input B). An empty `warning` adds no
// line, for a frame whose cause the effect has told already (when it was
// made, or deeper in a helper that says its own line); the frame counts
// all the same. All four may be called from row workers.
void pass_input_through(const ImageInput& a, RgbaImage* out, const std::string& warning);
void refuse_frame(const ImageInput& a, const std::string& warning);
// The same with a warning said once while its cause lasts (WarnOnce): the
// line only when it differs from the last one, the count on every frame.
void pass_input_through(const ImageInput& a, RgbaImage* out, WarnOnce& once, const std::string& warning);
void refuse_frame(const ImageInput& a, WarnOnce& once, const std::string& warning);

// Conversions between host images and internal images. An input of another
// size is rescaled to the target's size by the cubic filter straight into
// the target's rows, with no image but the target: in fixed tiles of the
// output over the processors, each holding a few lines, the samples of
// ResampleFilter::resize_image on any thread count.
RgbaImage* image_from_host(const _image_str* src, const _image_str* reference);
RgbaImage* host_to_image(const _image_str* src, RgbaImage* dest, int make_new);
int image_to_host(const RgbaImage* src, _image_str* dest);
// image_from_host into `kept` (owned by the caller), which is remade only
// when its size differs from the one wanted and is otherwise reset as if
// new; false when the image cannot be made or filled (kept may be null).
bool refresh_from_host(const _image_str* src, const _image_str* reference, RgbaImage*& kept);
// The same for the output when it can be worked on in place: `kept` becomes
// an image over the host's own buffer (4 channels, top-down), its samples
// halved where they lie. False, with nothing changed, for any other host
// image.
bool refresh_over_host(_image_str* host, RgbaImage*& kept);
// A frame passed through without the internal images: `out` takes `in` as
// the frame road would give it back unchanged (15 bits widened again, rows
// top-down), rescaled to out's size as the frame road rescales an input of
// another size, written straight into out's rows (a few lines of memory).
// False when there is nothing to pass or the lines cannot be had.
bool pass_host_through(const _image_str* in, _image_str* out);
// Whether `img` lies over `host`'s buffer.
bool over_host_buffer(const RgbaImage* img, const _image_str* host);
