// ps-engine-worker: runs one PostScript job in one interpreter instance and
// sends its pages back to the engine library (see engine_channel.h).
//
//   ps-engine-worker --channel FD --width W --height H --supersample N
//                    --memory BYTES --cpu SECONDS [--write FOLDER]
//                    [--shared FOLDER] [--file-bytes BYTES] [--write-bytes BYTES]
//                    [--names COUNT] [--lib FOLDER] [--fonts FOLDER:FOLDER] [--rules FD]
//                    [--unfiltered] [--banner]
//
// The engine library starts it for every job, with its folders as
// descriptors it inherits (--lib and --fonts name them /proc/self/fd/N),
// checked by the library as it started it. Before the interpreter
// starts, the worker limits its own address space, processor time and the
// size of any file it writes, arranges to die with its parent and, given
// --rules, puts itself under the kernel's rules of what it may reach
// (kernel_confinement.h; the library makes them for the job), starts its
// watch of what the job writes, then puts itself, watch included, under
// the system-call filter (syscall_filter.h), unless --unfiltered says the
// kernel has none: from then on no thread starts. Its standard output and
// error lead to the library, which logs each line as the job's. The
// interpreter runs in its safe mode, without the system's font
// configuration (a font it does not find is substituted): it may read its
// own resources and the given folders, and read and write only in the
// --write FOLDER (and the private TMPDIR it was given), a folder of the
// job's own. A name directly in the --shared folder that the program opens
// with `file` is the same name in the job's folder (the library moves such
// files there after the job). Its files count at their size: past
// --write-bytes written in all (what the worker writes to its standard
// output and error included) or held by the files of the --write FOLDER
// and TMPDIR, past --names names there, or at a write past --file-bytes,
// the worker tells the library which (FRAME_LIMIT) and ends, answering
// kPsEngineFilesRefused. The page is W N x H N device pixels at 72 N dpi,
// 8-bit RGB, bottom row first; every showpage is brought down to W x H with
// an N x N box filter and sent in bands.
// Exit status 0 after the end of the job, 1 when it failed (a piece that
// fails is answered, and the worker then waits for the library to end it),
// 2 for a wrong command line.
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <ghostscript/gdevdsp.h>
#include <ghostscript/gserrors.h>
#include <ghostscript/iapi.h>

#include "postscript/engine/engine_channel.h"
#include "postscript/engine/job_files.h"
#include "postscript/engine/ps_engine.h"
#include "postscript/engine/syscall_filter.h"

namespace {

using namespace psengine;

// RGB, 8 bits, a fourth unused byte, red first, bottom row first, the
// default row alignment (a row is padded to a multiple of 8 bytes).
constexpr unsigned kDisplayFormat =
    DISPLAY_COLORS_RGB | DISPLAY_UNUSED_LAST | DISPLAY_DEPTH_8 | DISPLAY_BIGENDIAN | DISPLAY_BOTTOMFIRST;

struct Worker {
  int channel = -1;
  int width = 0, height = 0, n = 1;  // the result page and the supersampling
  bool forward_text = false;         // false until the interpreter has started (its banner)
  bool channel_lost = false;
  int pages = 0;
  std::string line[2];  // pending output and error text, sent by lines
  // The device's page buffer.
  unsigned char* image = nullptr;
  int device_width = 0, device_height = 0, raster = 0;
  unsigned format = 0;
  std::vector<unsigned char> band;
};

Worker g;

// Frames go out from the interpreter's thread and from the write watch.
std::mutex g_send_lock;
// Set when a write went past the size limit of a file.
volatile sig_atomic_t g_file_limit_hit = 0;

void send(uint32_t type, const void* a, size_t an, const void* b = nullptr, size_t bn = 0) {
  std::lock_guard<std::mutex> lock(g_send_lock);
  if (!g.channel_lost && !send_frame(g.channel, type, a, an, b, bn)) g.channel_lost = true;
}

// Text goes out a line at a time (or in pieces of kMaxTextPayload).
void flush_text(int which, bool all) {
  std::string& s = g.line[which];
  const uint32_t type = which == 0 ? FRAME_OUTPUT : FRAME_ERROR;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find('\n', start);
    if (end == std::string::npos) break;
    if (g.forward_text) send(type, s.data() + start, end - start);
    start = end + 1;
  }
  s.erase(0, start);
  while (s.size() >= kMaxTextPayload || (all && !s.empty())) {
    const size_t k = s.size() < kMaxTextPayload ? s.size() : kMaxTextPayload;
    if (g.forward_text) send(type, s.data(), k);
    s.erase(0, k);
  }
}

int GSDLLCALL text_in(void*, char*, int) { return 0; }  // %stdin is empty

int GSDLLCALL text_out(void*, const char* str, int len) {
  g.line[0].append(str, (size_t)len);
  flush_text(0, false);
  return len;
}

int GSDLLCALL text_err(void*, const char* str, int len) {
  g.line[1].append(str, (size_t)len);
  flush_text(1, false);
  return len;
}

// ---- Display device -------------------------------------------------------

int display_open(void*, void*) { return 0; }
int display_preclose(void*, void*) { return 0; }
int display_close(void*, void*) { return 0; }
int display_presize(void*, void*, int, int, int, unsigned int format) {
  return format == kDisplayFormat ? 0 : gs_error_rangecheck;
}
int display_size(void*, void*, int width, int height, int raster, unsigned int format, unsigned char* image) {
  g.device_width = width;
  g.device_height = height;
  g.raster = raster;
  g.format = format;
  g.image = image;
  return 0;
}
int display_sync(void*, void*) { return 0; }

// Sends the page in hand: the header, then W x H in bands, bottom row first.
int display_page(void*, void*, int, int) {
  flush_text(0, true);
  flush_text(1, true);
  const int index = g.pages++;
  const int n = g.n;
  const bool valid = g.image && g.format == kDisplayFormat && g.device_width == g.width * n &&
                     g.device_height == g.height * n && g.raster >= 4 * g.device_width;
  if (!valid) {
    // Not the page that was asked for (a job that changed the device):
    // planes 0 says so, and no bands follow.
    const int32_t head[4] = {g.device_width, g.device_height, 0, index};
    send(FRAME_HEADER, head, sizeof head);
    return 0;
  }
  const int32_t head[4] = {g.width, g.height, 24, index};
  send(FRAME_HEADER, head, sizeof head);
  const size_t row_bytes = (size_t)g.width * 4;
  const int band_rows = (int)(kMaxFramePayload / 2 / row_bytes) > 0 ? (int)(kMaxFramePayload / 2 / row_bytes) : 1;
  g.band.resize((size_t)band_rows * row_bytes);
  const uint32_t area = (uint32_t)(n * n), half = area / 2;
  std::vector<uint32_t> sum((size_t)g.width * 3);
  // Memory row r of the result (bottom first) is page row H - 1 - r.
  for (int r0 = 0; r0 < g.height && !g.channel_lost; r0 += band_rows) {
    const int r1 = r0 + band_rows < g.height ? r0 + band_rows : g.height;
    for (int r = r0; r < r1; ++r) {
      std::fill(sum.begin(), sum.end(), 0u);
      for (int k = 0; k < n; ++k) {
        const unsigned char* src = g.image + (size_t)(r * n + k) * (size_t)g.raster;
        uint32_t* s = sum.data();
        for (int x = 0; x < g.width; ++x, s += 3) {
          for (int j = 0; j < n; ++j, src += 4) {
            s[0] += src[0];
            s[1] += src[1];
            s[2] += src[2];
          }
        }
      }
      unsigned char* dst = g.band.data() + (size_t)(r - r0) * row_bytes;
      const uint32_t* s = sum.data();
      for (int x = 0; x < g.width; ++x, s += 3, dst += 4) {
        dst[0] = (unsigned char)((s[0] + half) / area);
        dst[1] = (unsigned char)((s[1] + half) / area);
        dst[2] = (unsigned char)((s[2] + half) / area);
        dst[3] = 255;
      }
    }
    // Page rows H - r1 .. H - 1 - r0, the last of them first.
    const int32_t rows[2] = {g.height - r1, g.height - r0};
    send(FRAME_BAND, rows, sizeof rows, g.band.data(), (size_t)(r1 - r0) * row_bytes);
  }
  return 0;
}

display_callback g_display = {
    sizeof(display_callback), DISPLAY_VERSION_MAJOR, DISPLAY_VERSION_MINOR, display_open, display_preclose,
    display_close, display_presize, display_size, display_sync, display_page,
    nullptr,  // update
    nullptr,  // memalloc: the interpreter's own
    nullptr,  // memfree
    nullptr,  // separation
    nullptr,  // adjust_band_height
    nullptr,  // rectangle_request: a page that does not fit is a VMerror
};

int callout(void*, void*, const char* device_name, int id, int size, void* data) {
  if (!device_name || strcmp(device_name, "display") != 0) return -1;
  if (id != DISPLAY_CALLOUT_GET_CALLBACK || size < (int)sizeof(gs_display_get_callback_t)) return -1;
  gs_display_get_callback_t* cb = static_cast<gs_display_get_callback_t*>(data);
  cb->callback = &g_display;
  cb->caller_handle = nullptr;
  return 0;
}

// ---- Command line ---------------------------------------------------------

struct Options {
  int channel = -1, width = 0, height = 0, n = 0, rules = -1;
  uint64_t memory = 0, file_bytes = 0, write_bytes = 0, names = 0;
  uint32_t cpu = 0;
  std::string write, shared, lib, fonts;
  bool banner = false;
  bool filter = true;  // under the system-call filter (the kernel has one)
};

bool number(const char* text, uint64_t lo, uint64_t hi, uint64_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  if (errno || *end || text[0] == '-' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--banner") {
      o->banner = true;
      continue;
    }
    if (a == "--unfiltered") {
      o->filter = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    uint64_t x = 0;
    if (a == "--channel" && number(v, 3, 1024, &x)) o->channel = (int)x;
    else if (a == "--rules" && number(v, 3, 1024, &x)) o->rules = (int)x;
    else if (a == "--width" && number(v, 1, 65535, &x)) o->width = (int)x;
    else if (a == "--height" && number(v, 1, 65535, &x)) o->height = (int)x;
    else if (a == "--supersample" && number(v, 1, 64, &x)) o->n = (int)x;
    else if (a == "--memory" && number(v, 1u << 20, UINT64_MAX, &x)) o->memory = x;
    else if (a == "--cpu" && number(v, 1, 1u << 20, &x)) o->cpu = (uint32_t)x;
    else if (a == "--file-bytes" && number(v, 1, UINT64_MAX, &x)) o->file_bytes = x;
    else if (a == "--write-bytes" && number(v, 1, UINT64_MAX, &x)) o->write_bytes = x;
    else if (a == "--names" && number(v, 1, UINT32_MAX, &x)) o->names = x;
    else if (a == "--write") o->write = v;
    else if (a == "--shared") o->shared = v;
    else if (a == "--lib") o->lib = v;
    else if (a == "--fonts") o->fonts = v;
    else return false;
  }
  return o->channel >= 0 && o->width > 0 && o->height > 0 && o->n > 0 && o->memory > 0 && o->cpu > 0 &&
         (uint64_t)o->width * (uint64_t)o->n * (uint64_t)o->height * (uint64_t)o->n <= kPsEngineMaxPixels;
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit r = {soft, hard};
  if (setrlimit(resource, &r) != 0) {
    perror("setrlimit");
    _exit(1);
  }
}

// The limits on the job's files, and its folders (the --write FOLDER and
// TMPDIR), open from the start.
JobLimits g_limits;
int g_folders[2] = {-1, -1};
int g_io_fd = -1;

// Tells the library which limit the job passed (which it puts into words:
// the job's text never reads as the engine's), answers with
// kPsEngineFilesRefused and ends the worker at once, from any thread: no
// frame follows these.
[[noreturn]] void stop_for_limit(const PassedLimit& passed) {
  g_send_lock.lock();  // held until the end
  const LimitFrame limit = {(uint32_t)passed.limit, 0, passed.value};
  const int32_t code = kPsEngineFilesRefused;
  if (!g.channel_lost && send_frame(g.channel, FRAME_LIMIT, &limit, sizeof limit))
    send_frame(g.channel, FRAME_DONE, &code, sizeof code);
  _exit(1);
}

const PassedLimit kFileLimitReached = {JobLimit::kFileReached, 0};

void reply(int code) {
  flush_text(0, true);
  flush_text(1, true);
  if (g_file_limit_hit) stop_for_limit(kFileLimitReached);
  const int32_t c = code;
  send(FRAME_DONE, &c, sizeof c);
}

void on_file_limit(int) { g_file_limit_hit = 1; }

// What the process has written to files: the kernel's count of bytes
// written (wchar) holds every write call; the channel's frames go out with
// sendmsg, which it does not count.
bool written_bytes(uint64_t* out) { return read_bytes_written(g_io_fd, out); }

// Stops the job when it has passed a limit on its files.
void check_limits() {
  if (g_file_limit_hit) stop_for_limit(kFileLimitReached);
  uint64_t written = 0;
  if (!written_bytes(&written)) _exit(1);
  JobFiles files;
  for (int dir : g_folders) {
    if (dir >= 0) add_job_files(dir, &files);
  }
  const PassedLimit passed = limit_passed(files, written, g_limits);
  if (passed.limit != JobLimit::kNone) stop_for_limit(passed);
}

// Posted once the watch runs its own code.
sem_t g_watch_started;

// The watch: every 5 ms (a job can overshoot by what it writes meanwhile).
void* watch_limits(void*) {
  sem_post(&g_watch_started);
  for (;;) {
    check_limits();
    usleep(5000);
  }
  return nullptr;
}

// Opens what the watch reads (the process's count of bytes written, the
// job's folders); false when it cannot.
bool open_watch(const Options& o) {
  g_limits.file_bytes = o.file_bytes;
  g_limits.write_bytes = o.write_bytes;
  g_limits.names = o.names;
  g_io_fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  uint64_t probe = 0;
  if (g_io_fd < 0 || !written_bytes(&probe)) return false;
  const char* temp = getenv("TMPDIR");
  const char* folders[2] = {o.write.empty() ? nullptr : o.write.c_str(), temp && *temp ? temp : nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!folders[i]) continue;
    g_folders[i] = open(folders[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_folders[i] < 0) return false;
  }
  return true;
}

// Starts the watch, and returns once it runs: what the C library does as a
// thread starts is done before the filter.
bool start_watch() {
  if (sem_init(&g_watch_started, 0, 0) != 0) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 << 10);
  pthread_t thread;
  bool ok = pthread_create(&thread, &attr, watch_limits, nullptr) == 0;
  pthread_attr_destroy(&attr);
  while (ok && sem_wait(&g_watch_started) != 0) ok = errno == EINTR;
  return ok;
}

// PostScript hex string of `text`.
std::string hex_string(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "<";
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out + ">";
}

// The job's `file`: a name directly in the shared folder (no further '/')
// becomes the same name in the job's own folder; every other name is left
// as it is. The operator itself is bound in, so that the rest of the
// interpreter is untouched.
std::string shared_name_prologue(const std::string& shared, const std::string& own) {
  const std::string from = shared + "/", to = own + "/";
  const std::string a = std::to_string(from.size()), b = std::to_string(to.size());
  return "/file { exch dup type /stringtype eq { dup length " + a + " gt { dup 0 " + a + " getinterval " +
         hex_string(from) + " eq { dup " + a + " 1 index length " + a +
         " sub getinterval (/) search { pop pop pop } { exch pop dup length " + b + " add string dup 0 " +
         hex_string(to) + " putinterval dup " + b +
         " 4 -1 roll putinterval } ifelse } if } if } if exch //file } bind def\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    fputs("wrong command line\n", stderr);
    return 2;
  }
  // Die with the service; a worker whose parent is gone already stops here.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 1;
  limit(RLIMIT_AS, (rlim_t)o.memory, (rlim_t)o.memory);
  limit(RLIMIT_CPU, o.cpu, o.cpu + 1);
  limit(RLIMIT_CORE, 0, 0);

  g.channel = o.channel;
  g.width = o.width;
  g.height = o.height;
  g.n = o.n;
  g.forward_text = o.banner;
  const bool watched = o.write_bytes || o.names || o.file_bytes;
  if (watched && !open_watch(o)) {
    fputs("cannot watch what the job writes\n", stderr);
    return 1;
  }
  if (o.file_bytes) {
    // A write past the limit fails (and is reported) instead of ending the
    // process.
    signal(SIGXFSZ, on_file_limit);
    limit(RLIMIT_FSIZE, (rlim_t)o.file_bytes, (rlim_t)o.file_bytes);
  }
  // Under the kernel's rules the library made and the system-call filter,
  // before the interpreter starts: whatever code inside opens a file, it
  // reaches only what the rules allow, and whatever it calls, it changes no
  // file's metadata, starts no process, thread or program and makes no
  // socket. The watch starts under the rules, before the filter, which then
  // binds it too: code inside shares its memory, and finds no thread of its
  // own less confined. Its limits are set: it cannot change them any more.
  std::string why;
  if (!confine_worker(o.rules, o.filter, watched ? std::function<bool()>(start_watch) : nullptr, &why)) {
    fprintf(stderr, "cannot confine itself: %s\n", why.c_str());
    return 1;
  }
  if (o.rules >= 0) close(o.rules);

  void* gs = nullptr;
  if (gsapi_new_instance(&gs, nullptr) < 0) {
    reply(gs_error_Fatal);
    return 1;
  }
  gsapi_set_stdio_with_handle(gs, text_in, text_out, text_err, nullptr);
  gsapi_register_callout(gs, callout, nullptr);
  gsapi_set_arg_encoding(gs, GS_ARG_ENCODING_UTF8);
  int code = 0;
  // The trailing '/' makes it the folder's contents.
  if (!o.write.empty()) {
    code = gsapi_add_control_path(gs, GS_PERMIT_FILE_WRITING, (o.write + "/").c_str());
    if (code >= 0) code = gsapi_add_control_path(gs, GS_PERMIT_FILE_READING, (o.write + "/").c_str());
  }

  const int dpi = 72 * o.n;
  std::vector<std::string> args = {
      "ps-engine-worker",
      "-dSAFER",
      "-dNOPAUSE",
      "-dNOPLATFONTS",      // fonts from our folders and the interpreter's own only
      "-dNONATIVEFONTMAP",  // and never through the system's font configuration
      "-sDEVICE=display",
      "-dDisplayFormat=" + std::to_string(kDisplayFormat),
      "-r" + std::to_string(dpi),
      "-g" + std::to_string(o.width * o.n) + "x" + std::to_string(o.height * o.n),
      "-dFIXEDMEDIA",
  };
  if (!o.lib.empty()) args.push_back("-I" + o.lib);
  if (!o.fonts.empty()) args.push_back("-sFONTPATH=" + o.fonts);
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(&a[0]);
  int exit_code = 0;
  if (code >= 0) code = gsapi_init_with_args(gs, (int)argp.size(), argp.data());
  flush_text(0, true);
  flush_text(1, true);
  g.forward_text = true;
  if (code >= 0) code = gsapi_run_string_begin(gs, 0, &exit_code);
  if (code >= 0 && !o.write.empty() && !o.shared.empty()) {
    const std::string prologue = shared_name_prologue(o.shared, o.write);
    code = gsapi_run_string_continue(gs, prologue.data(), (unsigned)prologue.size(), 0, &exit_code);
    if (code == gs_error_NeedInput) code = 0;
  }
  if (code < 0) {
    reply(code);
    gsapi_exit(gs);
    gsapi_delete_instance(gs);
    return 1;
  }

  bool quit = false;  // the program ran `quit`: the rest is not run
  std::vector<char> piece;
  int status = 1;
  for (;;) {
    FrameHead head;
    if (!read_frame_head(g.channel, &head)) break;  // the library has gone
    if (head.type == FRAME_DATA) {
      piece.resize(head.length ? head.length : 1);
      if (!read_exact(g.channel, piece.data(), head.length)) break;
      if (quit) {
        reply(0);
        continue;
      }
      code = gsapi_run_string_continue(gs, piece.data(), head.length, 0, &exit_code);
      if (code == gs_error_NeedInput || code == 0) {
        reply(0);
      } else if (code == gs_error_Quit) {
        quit = true;
        reply(0);
      } else {
        reply(code);
        // The job has failed: held until the library ends it, which may
        // look at what it used meanwhile (its memory, when it ran out).
        while (read_exact(g.channel, &head, sizeof head)) {
        }
        break;
      }
    } else if (head.type == FRAME_EOF && head.length == 0) {
      code = quit ? 0 : gsapi_run_string_end(gs, 0, &exit_code);
      if (code == gs_error_Quit) code = 0;
      // The files as the job left them (the interpreter removes its
      // temporary files as it ends), and again once it has closed them all.
      if (g_io_fd >= 0) check_limits();
      const int end = gsapi_exit(gs);
      gsapi_delete_instance(gs);
      gs = nullptr;
      if (code >= 0 && end < 0 && end != gs_error_Quit) code = end;
      if (g_io_fd >= 0) check_limits();
      reply(code < 0 ? code : 0);
      status = code < 0 ? 1 : 0;
      break;
    } else {
      break;  // not a frame this side knows
    }
  }
  if (gs) {
    gsapi_exit(gs);
    gsapi_delete_instance(gs);
  }
  return status;
}
