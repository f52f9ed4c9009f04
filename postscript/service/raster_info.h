// The job's "%%RasterInfo:" line, service side.
//
// The line is "%%RasterInfo: <result path> <width> <height> <oversampling>"
// with every space of the path written as '('. It is looked for in the
// first plain block of a job (see job_file.h).
#pragma once

#include <cstddef>

struct RasterInfo {
  char result_path[260];  // decoded: '(' turned back into spaces
  int width;              // 4..4096
  int height;             // 4..4096
  int oversampling;       // 1..64
};

// Finds the first "%%RasterInfo:" in data[0..length-1] (which need not end
// with a NUL) and reads the four fields after its tag word, white space
// between them as a scanf "%*s %s %d %d %d" would take it. False, with *out
// cleared, when the tag is missing, a field is missing or out of range, or
// the path holds more than 259 characters. Whether the path lies in the
// output folder is for the caller to check.
bool parse_raster_info(const unsigned char* data, size_t length, RasterInfo* out);
