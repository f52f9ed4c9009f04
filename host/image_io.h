// Image files for the command-line host: stills and numbered sequences read
// into host images (rows bottom first, 16-bit RGBA), host images written to
// files through a temporary name, and a background writer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fxnode.h"

// A file name with a frame-number pattern in its file part: "%d", "%0Nd"
// (N from 1 to 10), or a run of '#' or '@' (one digit each, up to 10); "%%"
// stands for a '%'. Any other '%' use, or two patterns, is refused.
struct SequenceName {
  bool is_sequence = false;
  std::string prefix, suffix;  // around the number
  int digits = 0;              // zero padding (0: none)
  std::string still;           // a name without a pattern, "%%" read as '%'
                               // (empty: the name as given)
  std::string error;           // why the name is refused ("" when it is not)
};
FXHOST_API SequenceName parse_sequence_name(const std::string& name);
// The name of one frame (the name itself when it is not a sequence).
FXHOST_API std::string sequence_frame_name(const SequenceName& seq, const std::string& name, long frame);

// The frames of a sequence found on disk, in order; false with the reason
// when its folder cannot be read.
FXHOST_API bool sequence_files(const SequenceName& seq, std::vector<long>* frames, std::string* error);

// Reads a file into a new 4-channel host image. Grey becomes RGB, missing
// alpha becomes opaque; float files are clamped to 0..1 (noted once per
// process on stderr when values were clamped).
// Files of more than kMaxInputPixels pixels, or kMaxInputSide on a side,
// are refused from their header, before anything is allocated.
constexpr int kMaxInputSide = 32768;
constexpr long long kMaxInputPixels = 1LL << 26;
FXHOST_API _image_str* image_read(const std::string& path, std::string* error);
FXHOST_API bool image_probe(const std::string& path, int* width, int* height, std::string* error);

// Whether path can be written: a known image extension in an existing,
// writable folder, and not the name of a folder or of anything but a file.
FXHOST_API bool image_can_write(const std::string& path, std::string* error);
// Writes img. Samples are stored at 16 bits where the format allows (8 for
// JPEG, half floats for EXR) unless bits is 8; alpha is kept where the
// format has it. The file appears complete or not at all.
FXHOST_API bool image_write(const std::string& path, const _image_str* img, std::string* error, int bits = 0);

// Resamples src into dst (any sizes and channel counts 3 or 4); false,
// with dst unwritten, when there is no memory for it.
FXHOST_API bool image_resize(const _image_str* src, _image_str* dst);

// Gives the image library's EXR codec up to `threads` threads of its own,
// no more than there are processors (at 1, none: it codes on the calling
// thread), started now, one at a time; left to itself the codec starts a
// thread per processor in one go when it first opens a file, and a thread
// the system cannot give there ends the program. Where a thread cannot be
// had the codec keeps half of those it has, as the processor pool does.
// Returns the threads it has; a later call only adds to them.
FXHOST_API int image_codec_threads(int threads);

// One input of a node: a still (length 1) or a numbered sequence whose
// frames must all be present between the first and the last found.
class FXHOST_API ImageClip : public ClipSource {
 public:
  // Opens the clip and decodes its first frame; null with an error when the
  // file or the sequence is missing, unreadable or has holes.
  static std::unique_ptr<ImageClip> open(const std::string& name, std::string* error);
  ~ImageClip() override;

  int length() const override;
  // Frame `time` (rounded, clamped to the clip's range) at img's size; each
  // frame may have a size of its own. A frame kept in the clip's cache keeps
  // its last rescaled copy, so the same frame read again at that size by the
  // same filter is not rescaled again. read_frame rescales with the host's
  // own resize.
  bool read_frame(double time, _image_str* img) override;
  bool read_frame_rescaled(double time, _image_str* img, frame_rescaler rescale) override;
  // Frame `time` (rounded, clamped) at its own size for the host to hand to
  // the plug-in: the clip's own decoded frame, shared with its cache, not a
  // copy, and never to be written. Null (error() says why) when its file
  // cannot be read. A clip of one frame (a still) keeps it for the whole
  // run, so it is decoded once. In a sequence, each call lets go of the
  // frames handed over before that nothing else has read: hold only the
  // frame being rendered.
  std::shared_ptr<const _image_str> hand_over(double time);
  // How many reads have rescaled a frame.
  long rescales() const;
  // How many reads have decoded a file (the first frame, decoded by open(),
  // not counted).
  long decodes() const;
  // Kept frames go while they pass `budget` bytes (decoded and rescaled
  // copies together), but the three most recent stay while they fit `most`
  // bytes, and the most recent stays whatever its size. 512 MB and 1 GB
  // unless set.
  void set_cache_bounds(size_t budget, size_t most);
  // The frames kept, and their bytes.
  size_t kept_frames() const;
  size_t kept_bytes() const;

  // The size of the first frame.
  int width() const { return width_; }
  int height() const { return height_; }
  long first() const { return first_; }
  long last() const { return last_; }
  const std::string& name() const { return name_; }
  // The file of one frame (first() to last()).
  std::string frame_path(long frame) const;
  // The reason of the last failed read_frame (empty when none failed).
  const std::string& error() const { return error_; }
  void clear_error() { error_.clear(); }

 private:
  ImageClip();
  long frame_number(double time) const;
  // Frame f from the cache, else decoded and cached; null with error_ set
  // when its file cannot be read. `rescaled` receives the frame's kept copy
  // when it is width x height with that many channels, made by `rescaler`.
  // `read`: the frame is marked read (kept past the next hand-over).
  std::shared_ptr<_image_str> decoded_frame(long f, frame_rescaler rescaler, int width, int height, int channels,
                                            std::shared_ptr<_image_str>* rescaled, bool read);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_, error_;
  int width_ = 0, height_ = 0;
  long first_ = 0, last_ = 0;
};

// Writes images on a thread of its own with a queue of one, so a file is
// written while the next frame renders.
class FXHOST_API ImageWriter {
 public:
  ImageWriter();
  ~ImageWriter();  // waits for the queued write (and tries a failed one again)
  // Queues a copy of img for path (waits while an earlier image is still
  // queued); the copy is freed once written. Where there is no memory for
  // the copy, or no thread to write it, img is written before submit
  // returns, as the host writes a frame past its budget. A write that
  // fails on the writer's thread (where the next frame may have taken the
  // memory it needed) is tried once more on the calling thread at the next
  // submit or finish. False when a write failed; error says which.
  bool submit(const std::string& path, const _image_str* img, int bits, std::string* error);
  // Waits for every queued write; false when one failed.
  bool finish(std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
