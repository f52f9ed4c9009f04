// The channel between the engine library and its worker process: one
// stream socket, framed messages in both directions.
//
// A frame is an 8-byte head (type, payload length; both 32-bit, machine
// order) and the payload. The library sends the job's pieces and its end;
// the worker answers every piece with DONE, and sends text and pages while
// it runs. The library trusts nothing a worker sends: every length and row
// range is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace psengine {

enum FrameType : uint32_t {
  FRAME_DATA = 1,    // library -> worker: PostScript bytes
  FRAME_EOF = 2,     // library -> worker: the job ends (no payload)
  FRAME_DONE = 3,    // worker -> library: the piece (or the end) has run; int32 code, 0 or negative
  FRAME_OUTPUT = 4,  // worker -> library: text the program printed
  FRAME_ERROR = 5,   // worker -> library: the interpreter's error text
  FRAME_HEADER = 6,  // worker -> library: int32 width, height, planes, index
  FRAME_BAND = 7,    // worker -> library: int32 first row, end row, then the rows
  FRAME_LIMIT = 8,   // worker -> library: the job passed a limit (LimitFrame); it is stopped
};

// The payload of FRAME_LIMIT: a JobLimit (job_files.h) and its value.
struct LimitFrame {
  uint32_t limit;
  uint32_t unused;
  uint64_t value;
};

struct FrameHead {
  uint32_t type;
  uint32_t length;
};

// Largest payload either side accepts: a band of 4096-pixel rows is cut to
// stay within it.
constexpr uint32_t kMaxFramePayload = 4u << 20;
// Largest text frame.
constexpr uint32_t kMaxTextPayload = 4096;

// Writes one frame: the head, then a (an bytes) and b (bn bytes) as one
// payload, with sendmsg (the worker's count of what a job writes to files
// relies on frames not going out through write). False when the peer is
// gone or the payload is too long. With `wait`, the socket is written
// without blocking, and `wait` is called whenever the peer takes no more
// for now: it returns once more may be sent (true), or false to give up
// (and send_frame then returns false).
bool send_frame(int fd, uint32_t type, const void* a, size_t an, const void* b = nullptr, size_t bn = 0,
                const std::function<bool()>& wait = nullptr);

// Reads exactly n bytes; false at the end of the stream or on an error.
bool read_exact(int fd, void* data, size_t n);

// Reads a frame head; false at the end of the stream, on an error or for a
// payload longer than kMaxFramePayload.
bool read_frame_head(int fd, FrameHead* head);

}  // namespace psengine
