// Data files that effects read from a Data folder: where the folder is, how
// a file is opened, and numbers read with a point as the decimal mark.
#pragma once

#include <locale.h>

#include <cstdio>
#include <string>

// The home's Data folder, ending in the separator: Q7_HOME_DIR of the
// process when set, else the framework's home directory, followed by
// "Data". When that folder has no file `probe` but `fallback` (a folder
// ending in a separator, or null) has, the fallback is given instead.
std::string home_data_folder(const char* probe, const char* fallback);

// The Data folder beside the plug-in library that holds this code, ending
// in '/'; empty when the library's path is not known.
std::string plugin_data_folder();

// `path` opened for reading when it names a regular file, else null (a
// folder, device or pipe counts as missing). The open does not wait (a pipe
// with no writer would block it) and follows links to what they name, so a
// link to a device is refused too.
FILE* open_regular_file(const char* path);

// While it lives, this thread formats and reads numbers in the C locale
// (a point as the decimal mark) whatever the process locale is; the
// process-wide locale is never switched.
class CNumericLocale {
 public:
  CNumericLocale();
  ~CNumericLocale();
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  locale_t c_ = (locale_t)0;
  locale_t previous_ = (locale_t)0;
};
