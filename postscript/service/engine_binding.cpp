/*
 * Keeps one shared record of the engine: its library handle, bound functions, paths and options.
 * resolve_jaws_paths fills in the root, which OpenJaws turns into a search path, so it has to run
 * first. OpenJaws then loads, binds, registers the callbacks and starts the engine, in that order,
 * and CloseJaws undoes it. While a job runs, text from the engine goes to the log, and raster
 * headers and bands go through the shared job state into the job's image.
 */
#include "postscript/service/engine_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/home_directory.h"
#include "framework/log.h"
#include "postscript/service/directory_watch.h"
#include "postscript/service/job_processing.h"

namespace psraster {

const char* const kEngineLibraryName = "libpsengine.so";

namespace {

const char* const kDefaultJawsRoot = "/opt/Tarnwick/Jaws";
// Longest JAWSTMPDIR accepted, in bytes without the ending NUL; a longer one is passed over as if
// it were unset, not cut.
constexpr size_t kTmpdirMax = 259;

// <home>/Jaws[/sub] when that folder exists.
bool home_jaws_folder(const char* sub, std::string* out) {
  const char* home = get_home_directory();
  if (!home) return false;
  std::string path = std::string(home) + "/Jaws" + sub;
  if (!is_directory(path.c_str())) return false;
  *out = path;
  return true;
}

// Logs the first `length` bytes of text, at most 259, with `format`: every
// control character among them written out (a NUL too, and what follows it
// kept), whatever the log's mode, but a line feed that ends them, which
// ends the line.
void log_text(int level, const char* format, const char* text, int length) {
  if (!text) return;
  // The cut comes before escaping, so the line logged can be longer than 259 characters. A
  // negative length counts as 0 and logs the format with empty text.
  const size_t n = length < 0 ? 0 : (size_t)length < 259 ? (size_t)length : 259;
  const bool ends = n > 0 && text[n - 1] == '\n';
  std::string escaped;
  append_log_escaped(&escaped, text, ends ? n - 1 : n);
  if (ends) escaped += '\n';
  log_printf(level, format, escaped.c_str());
}

// The engine in the program's own lib folder (<program folder>/../lib),
// else wherever the system finds the name.
void* load_engine() {
  char exe[4096];
  // readlink writes no ending NUL, so one byte of the buffer is held back for it.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string path(exe);
    path = path.substr(0, path.rfind('/')) + "/../lib/" + kEngineLibraryName;
    // A library present here decides the matter: if it fails to load, the result is null and the
    // system's own search is not tried.
    if (access(path.c_str(), F_OK) == 0) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return dlopen(kEngineLibraryName, RTLD_NOW | RTLD_LOCAL);
}

// T is deduced from the field passed in, so each symbol is cast to the type its field declares. A
// missing symbol leaves the field null and returns false.
template <typename T>
bool bind(void* library, const char* name, T* out) {
  *out = reinterpret_cast<T>(dlsym(library, name));
  return *out != nullptr;
}

}  // namespace

EngineBinding& engine() {
  static EngineBinding binding;
  return binding;
}

void resolve_jaws_paths() {
  EngineBinding& e = engine();
  const char* tmp = getenv("JAWSTMPDIR");
  if (tmp && strlen(tmp) <= kTmpdirMax) {
    e.jaws_tmpdir = tmp;
  } else if (!home_jaws_folder("/temp", &e.jaws_tmpdir)) {
    e.jaws_tmpdir = std::string(kDefaultJawsRoot) + "/temp";
  }
  const char* root = getenv("JAWSROOT");
  if (root) {
    e.jaws_root = root;
  } else if (!home_jaws_folder("", &e.jaws_root)) {
    e.jaws_root = kDefaultJawsRoot;
  }
  // Applies to the root wherever it came from; the temp folder keeps its backslashes.
  for (char& c : e.jaws_root) {
    if (c == '\\') c = '/';
  }
  log_printf(LOG_DEBUG, "JAWSROOT = %s\n", e.jaws_root.c_str());
  log_printf(LOG_DEBUG, "JAWSTMPDIR = %s\n", e.jaws_tmpdir.c_str());
}

std::string build_search_path(const std::string& r) {
  return "%os%=/;%lib%+" + r + "/lib;%font%+" + r + "/font," + r + "/font.add;%resource%+" + r +
         "/resource;%temp%=" + r + "/temp;%default%+" + r + "/default";
}

bool OpenJaws() {
  EngineBinding& e = engine();
  if (e.library) {
    log_printf(LOG_ERROR, "OpenJaws() called while Jaws already open.\n");
    return false;
  }
  void* library = load_engine();
  // The chain stops at the first name not found, so the fields after it keep their earlier values.
  bool bound = library && bind(library, "postscript_dll_startup", &e.startup) &&
               bind(library, "postscript_dll_finish", &e.finish) &&
               bind(library, "postscript_dll_callbacks", &e.callbacks) &&
               bind(library, "postscript_dll_restart", &e.restart) &&
               bind(library, "postscript_dll_input", &e.input) && bind(library, "postscript_dll_eof", &e.eof) &&
               bind(library, "postscript_dll_interrupt", &e.interrupt);
  if (!bound) {
    // Read before dlclose, which could replace the pending error text; reading it also clears it.
    const char* why = dlerror();
    log_printf(LOG_ERROR, "Failed to load %s.\n", kEngineLibraryName);
    if (why) log_printf_continue("%s\n", why);
    if (library) dlclose(library);
    return false;
  }
  if (e.callbacks(ps_output, ps_stderr, ps_engine_waits, ps_noop, ps_rasterheader, ps_rasterbits) != 0) {
    dlclose(library);
    log_printf(LOG_ERROR, "Failed to register server callbacks with Jaws.\n");
    return false;
  }
  log_printf(LOG_INFO, "ji.jawsroot =\"%s\"\n", e.jaws_root.c_str());
  const std::string search = build_search_path(e.jaws_root);
  log_console_printf("initbuf=%s\n", search.c_str());
  e.options.size = sizeof e.options;
  // These point into the strings of the shared record, so they are set afresh at each open;
  // changing a string afterwards can leave its pointer stale. An empty folder is passed as null.
  e.options.write_folder = e.write_folder.empty() ? nullptr : e.write_folder.c_str();
  e.options.output_folder = e.output_folder.empty() ? nullptr : e.output_folder.c_str();
  if (e.startup(&e.options, "%lib%init.ps", search.c_str()) != 0) {
    dlclose(library);
    log_printf(LOG_ERROR, "HICK2 Failed to establish init files, fonts, temp space with Jaws.\n");
    return false;
  }
  // Stored only once startup has succeeded: a non-null library is what marks the engine as open,
  // so a failed open can simply be tried again.
  e.library = library;
  return true;
}

bool CloseJaws() {
  EngineBinding& e = engine();
  if (!e.library) {
    log_printf(LOG_ERROR, "CloseJaws() called while Jaws already closed.\n");
    return false;
  }
  log_printf(LOG_DEBUG, "CloseJaws() A.\n");
  // finish must run before dlclose, which may unmap the code it points to.
  e.finish();
  log_printf(LOG_DEBUG, "CloseJaws() B.\n");
  dlclose(e.library);
  log_printf(LOG_DEBUG, "CloseJaws() C.\n");
  e.library = nullptr;
  log_printf(LOG_DEBUG, "CloseJaws() D.\n");
  return true;
}

bool engine_interrupt() {
  EngineBinding& e = engine();
  return e.library && e.interrupt && e.interrupt() > 0;
}

namespace {

// The bytes of the job's output in a text the engine passes: the job's
// mark is not counted.
size_t job_text_bytes(const char* text, int length) {
  // sizeof counts the mark's ending NUL, hence the - 1. Testing n >= mark first keeps memcmp
  // within the text; a marked text of mark + 10 bytes counts as 10.
  const size_t n = length > 0 ? (size_t)length : 0, mark = sizeof kPsEngineJobMark - 1;
  return n >= mark && memcmp(text, kPsEngineJobMark, mark) == 0 ? n - mark : n;
}

}  // namespace

int ps_output(const char* text, int length) {
  if (text && job_may_log(job_text_bytes(text, length))) log_text(LOG_INFO, "ps_output():%s", text, length);
  return 0;
}

int ps_stderr(const char* text, int length) {
  if (text && job_may_log(job_text_bytes(text, length))) log_text(LOG_ERROR, "ps_stderr():%s", text, length);
  return 0;
}

int ps_noop() { return 0; }

int ps_engine_waits() {
  stash_changes();
  return 0;
}

int ps_rasterheader(int width, int height, int planes, int index) {
  JobState& j = job_state();
  if (job_may_log(0))
    log_printf(LOG_DEBUG, "ps_rasterheader( w=%d, h=%d, planes=%d, index=%d )\n", width, height, planes, index);
  // Set anew by each header, so a mismatch turns away the bands that follow until a matching
  // header arrives. page_seen, once set, is not cleared here.
  j.valid_header = planes == 24 && width == j.width && height == j.height;
  if (j.valid_header) {
    j.page_seen = true;
    if (job_may_log(0)) log_printf(LOG_DEBUG, "Valid raster header received.\n");
  } else if (job_may_log(0)) {
    log_printf(LOG_ERROR, "Invalid raster header received!\n");
  }
  // Source pixels take four bytes although 24 planes are required: a width of 800 gives 3200 bytes
  // a row.
  j.source_stride = j.width * 4;
  return 0;
}

int ps_rasterbits(int first_row, int end_row, const unsigned char* band) {
  JobState& j = job_state();
  if (job_may_log(0))
    log_printf(LOG_DEBUG, "ps_rasterbits( ylo=%d, yhi=%d, bits=0x%lx )\n", first_row, end_row,
               (unsigned long)(uintptr_t)band);
  ImageRecord* image = j.image;
  // Bands after an invalid header, or for another page size, are not ours.
  if (!band || !image || !j.valid_header || image->width != j.width || image->height != j.height) return 0;
  const int h = j.height;
  const size_t stride = (size_t)j.source_stride;
  for (int y = first_row < 0 ? 0 : first_row; y < end_row && y < h; ++y) {
    // Rows are numbered from the bottom of the page, but both buffers hold the top row first. With
    // h = 100 and a band of rows 0 to 10 (end excluded), y = 0 reads band row 9 and writes image
    // row 99. Counting from the unclamped end_row keeps the source row right when the loop's range
    // is cut to the page.
    const unsigned char* src = band + (size_t)(end_row - 1 - y) * stride;
    unsigned char* dst = static_cast<unsigned char*>(image->data) + (size_t)(h - 1 - y) * (size_t)j.width * 4;
    for (int x = 0; x < j.width; ++x, src += 4, dst += 4) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      // The source's fourth byte is ignored and the image's is always 255.
      dst[3] = 255;
    }
  }
  return 0;
}

}  // namespace psraster
