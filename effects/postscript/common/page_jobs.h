// What Typo and Jaws share on their way to the raster service: a private
// folder for the programs they write, numbers written in the C locale, and
// one page job whose result lands in an image.
#pragma once

#include <locale.h>

#include <cstdio>
#include <string>

class RgbaImage;

// While it lives, the calling thread formats and reads numbers in the C
// locale (a point as the decimal mark); the thread's own locale comes back
// afterwards. Other threads are not touched.
class CNumbersScope {
 public:
  CNumbersScope();
  ~CNumbersScope();
  CNumbersScope(const CNumbersScope&) = delete;
  CNumbersScope& operator=(const CNumbersScope&) = delete;

 private:
  locale_t c_ = (locale_t)0;
  locale_t previous_ = (locale_t)0;
};

// A folder only this user reaches, for the program files: JAWSTMPDIR when
// it is set (at most 1023 characters, an existing folder), else
// XDG_RUNTIME_DIR when it names a folder, else a fresh folder (0700) made
// under TMPDIR (or /tmp), which close() removes again once empty. Files are
// made there by mkstemp (0600), so no one else can read, replace or link
// them.
class ProgramFolder {
 public:
  ProgramFolder() = default;
  ~ProgramFolder() { close(); }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  bool open();
  // A new empty file "<folder>/<prefix>XXXXXX" opened for writing, its path
  // in *path; null when it cannot be made.
  FILE* create(const char* prefix, std::string* path);
  // Removes the folder when open() made it (files left in it keep it).
  void close();
  const std::string& path() const { return folder_; }

 private:
  std::string folder_;
  bool made_ = false;
};

// Results of run_page_job.
enum PageJobResult {
  PAGE_JOB_COPIED = 0,     // the page is in the image
  PAGE_JOB_NOT_SENT = 1,   // the job was not written (size, folders, program)
  PAGE_JOB_NO_PAGE = 2,    // the service gave no usable page in time
  PAGE_JOB_NOT_COPIED = 3, // the page did not fit the image
};

// Sends the PostScript program file `program` to the raster service as one
// job of the image's size at `oversampling`, waits up to timeout_ms for it,
// and copies the page into `image` (8-bit samples become 15-bit). Rows
// arrive bottom row first, as the image holds them. *job_error, when
// given, receives the job's error code.
PageJobResult run_page_job(const char* program, RgbaImage* image, int oversampling, int timeout_ms,
                           int* job_error = nullptr);

// True when the folder text may stand inside a PostScript string as it is:
// no '(', ')' or '\'.
bool fits_postscript_string(const std::string& text);
