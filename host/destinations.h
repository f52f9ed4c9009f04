// The files one render writes, checked before its first frame: each must be
// a usable name, none may replace a file the render reads, and no two may
// be the same file.
#pragma once

#include <string>
#include <vector>

#include "fxnode.h"

struct Destination {
  std::string option;  // as the user gave it: "-o", "--overlay", "--save"
  std::string name;    // a still, or a frame-number pattern for images
  bool image = true;   // false: a saved node (never a pattern)
};

// The name, its pattern, its extension and its folder; for a pattern, the
// name of every frame in `frames` (none may be a folder or too long).
FXHOST_API bool check_destinations(const std::vector<Destination>& outputs, const std::vector<long>& frames,
                                   std::string* error);

struct SourceFiles {
  std::string label;               // "input A"
  std::vector<std::string> paths;  // every file it reads
};

// Refuses an output that would replace a file of a source (the same file by
// device and inode, whatever the name) or that names the same file as an
// earlier output for one of the frames rendered. A pattern writes a file per
// frame; a still name receives the last frame only.
FXHOST_API bool check_overwrites(const std::vector<Destination>& outputs, const std::vector<long>& frames,
                                 const std::vector<SourceFiles>& sources, std::string* error);
