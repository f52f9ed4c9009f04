// Reading an EPS file's PostScript: a DOS EPS file's PostScript section
// (offset and length from its 32-byte header), any other file whole.
#pragma once

#include <cstdint>
#include <cstdio>

// The DOS EPS mark, bytes C5 D0 D3 C6.
constexpr uint32_t kJawsDosEpsMark = 0xC6D3D0C5u;

inline uint32_t jaws_le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

class JawsPostScriptReader {
 public:
  JawsPostScriptReader() = default;
  ~JawsPostScriptReader();
  JawsPostScriptReader(const JawsPostScriptReader&) = delete;
  JawsPostScriptReader& operator=(const JawsPostScriptReader&) = delete;

  // Opens the file and reads its first 32 bytes into head (the rest of head
  // cleared). False when it cannot be opened for reading.
  bool open(const char* path, unsigned char head[32]);
  // Reads from `offset`, at most `length` bytes; false when the file cannot
  // be positioned there.
  bool start(uint64_t offset, uint64_t length);
  // From the DOS EPS header's PostScript section, or the file's start.
  bool start_postscript(const unsigned char head[32]);
  FILE* file() const { return f_; }
  uint64_t size() const { return size_; }

  // The next byte, or EOF past the section's end.
  int get();
  // The next line into buf (at most size - 1 bytes, its end kept as it is,
  // NUL-terminated): a line feed ends it, with mac a carriage return too.
  // Returns the length, 0 at the end of the section.
  size_t line(char* buf, size_t size, bool mac);

 private:
  FILE* f_ = nullptr;
  uint64_t size_ = 0;
  uint64_t left_ = 0;
};
