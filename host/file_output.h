// Files the host writes. A file is filled under a fresh temporary name made
// exclusively in its own folder (never through a link someone planted), then
// closed and renamed over the target: the target appears complete or not at
// all, and a failed write leaves no temporary behind.
#pragma once

#include <cstddef>
#include <string>

#include "fxnode.h"

class FXHOST_API OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes a temporary that was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary beside `path`. False with the reason.
  bool open(const std::string& path, std::string* why);
  // Appends bytes; the first failure is kept for commit().
  void write(const void* data, size_t size);
  // Closes the temporary and renames it over the target; on any failure
  // (of a write, the close or the rename) removes it and gives the reason.
  bool commit(std::string* why);
  // Removes the temporary now.
  void discard();

  const std::string& temporary() const { return temp_; }

 private:
  std::string path_, temp_, error_;
  int fd_ = -1;
};

// Writes `size` bytes as the whole of `path` through an OutputFile.
// False with "cannot write PATH: reason".
FXHOST_API bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error);

// What is wrong with `path` as the destination of a new file, "" when
// nothing: its folder must exist and be writable, and the path itself, when
// it exists, must be a file.
FXHOST_API std::string destination_problem(const std::string& path);

// The same file (device and inode) as a file that exists, or the same name
// in the same real folder for one that does not.
FXHOST_API bool same_destination(const std::string& a, const std::string& b);

// The folder part of a path ("." for a bare name, "/" at the root) and the
// part after the last '/'.
FXHOST_API std::string folder_of_path(const std::string& path);
FXHOST_API std::string file_of_path(const std::string& path);

// Text quoted from a file or an argument, with control characters and every
// byte from 0x7f up written as \xHH, so that nothing reaches the terminal
// as a control sequence (0x9b, for one, starts a sequence on many).
FXHOST_API std::string printable(const std::string& text);
// Text quoted in a message: up to `most` bytes of it, then "..." when there
// is more, so that a refused token of any length gives a short line.
FXHOST_API std::string excerpt(const std::string& text, size_t most = 40);
