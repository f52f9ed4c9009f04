// Small host services: images, warnings, pixel aspect, file browser.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "file_output.h"
#include "fxnode.h"

namespace {

std::mutex g_mu;
warning_sink g_sink = nullptr;
void* g_sink_user = nullptr;
double g_pixel_aspect = 1.0;
std::deque<std::string> g_picks;
int g_aa_state = 0;
int g_aa_calls = 0;

// Frame-sized buffers are allocated and freed on every frame. Keep them in
// the heap instead of fresh mappings, so a frame does not pay for faulting
// in new pages each time.
//
// Under an address-space limit (ulimit -v, as render farms set one), each
// arena the allocator makes for another thread reserves 64 MB of the
// limit, used or not: a pool of threads would take the room the frames
// need (at 1.2 GB, EXR writes from 1920x1080 frames failed with their
// sixteen threads' arenas, and wrote with two). The arenas are held to an
// eighth of the limit, unless MALLOC_ARENA_MAX says otherwise.
struct MallocPolicy {
  MallocPolicy() {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    rlimit as;
    const rlim_t arena = (rlim_t)64 << 20;
    if (!std::getenv("MALLOC_ARENA_MAX") && getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
      mallopt(M_ARENA_MAX, (int)std::max<rlim_t>(1, std::min<rlim_t>(as.rlim_cur / 8 / arena, 1024)));
  }
} g_malloc_policy;

}  // namespace

_image_str* img_create(int width, int height, int format, int bytes_per_sample, int) {
  if (width <= 0 || height <= 0 || bytes_per_sample != 2) return nullptr;
  if ((long long)width * height > (1LL << 28)) return nullptr;
  int channels = format == 3 ? 3 : 4;
  _image_str* img = new (std::nothrow) _image_str;
  if (!img) return nullptr;
  size_t n = (size_t)width * height * channels;
  img->data = (unsigned short*)std::calloc(n, sizeof(unsigned short));
  if (!img->data) {
    delete img;
    return nullptr;
  }
  img->width = width;
  img->height = height;
  img->channels = channels;
  img->flags = 0;
  return img;
}

void img_delete(_image_str* image) {
  if (!image) return;
  std::free(image->data);
  delete image;
}

namespace {
// "kind: text" as one line on stderr: trailing newlines and spaces of the
// text dropped. Messages may quote file content: control characters never
// reach the terminal.
void console_line(const char* kind, const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::fprintf(stderr, "%s: %s\n", kind, printable(s).c_str());
}
}  // namespace

void msgwarn(const char* text) {
  warning_sink sink;
  void* user;
  {
    std::lock_guard<std::mutex> g(g_mu);
    sink = g_sink;
    user = g_sink_user;
  }
  if (sink) {
    sink(text ? text : "", user);
    return;
  }
  console_line("warning", text);
}

void msgprogress(const char* text) { console_line("progress", text); }

namespace {
// Lock-free, so a signal handler may set it.
std::atomic<int> g_abort{0};
}  // namespace

int host_abort_requested() { return g_abort.load(std::memory_order_relaxed); }

void host_request_abort(int on) { g_abort.store(on ? 1 : 0, std::memory_order_relaxed); }

void host_set_warning_sink(warning_sink sink, void* user) {
  std::lock_guard<std::mutex> g(g_mu);
  g_sink = sink;
  g_sink_user = user;
}

double aspect_correction(double, int, int) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_pixel_aspect;
}

void host_set_pixel_aspect(double aspect) {
  std::lock_guard<std::mutex> g(g_mu);
  g_pixel_aspect = aspect;
}

void gl_antialiasing(int on);  // defined with the GL table (gl.cpp)

int host_gl_antialiasing_state() { return g_aa_state; }
int host_gl_antialiasing_calls() { return g_aa_calls; }

// Called by gl.cpp so the record stays here.
void host_record_antialiasing(int on) {
  g_aa_state = on ? 1 : 0;
  ++g_aa_calls;
}

bool asFileBrowser(const char*, CText* text, bool, void*) {
  std::string pick;
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (g_picks.empty()) return false;
    pick = g_picks.front();
    g_picks.pop_front();
  }
  if (text) text->set_text(pick.c_str(), pick.size());
  return true;
}

void host_script_file_pick(const char* path) {
  std::lock_guard<std::mutex> g(g_mu);
  g_picks.push_back(path ? path : "");
}

std::string host_escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7e || c == '%' || c == '=' || c == ',') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += (char)c;
    }
  }
  return out;
}

// The value of a hex digit, or -1 for any other character.
static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool host_unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    // Two hex digits, as the saved form writes them; a sign, a space, "0x"
    // or the end of the text after a '%' is damage.
    const int hi = i + 2 < s.size() ? hex_digit(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit(s[i + 2]) : -1;
    if (lo < 0) return false;
    *out += (char)(hi * 16 + lo);
    i += 2;
  }
  return true;
}
