#include "image_io.h"

#include "file_output.h"
#include "host_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ImagePtr = std::unique_ptr<_image_str, void (*)(_image_str*)>;
ImagePtr make_image(int w, int h, int channels) { return ImagePtr(img_create(w, h, channels, 2, 1), img_delete); }

std::atomic<bool> g_clamp_noted{false};

// The library's own thread pool makes the writers (PNG and JPEG in
// particular) many times slower; the host runs its own threads instead, and
// the library's work runs on the calling thread. Its pool is still made
// before the library does anything (much of it asks for the pool), at one
// thread, which is stopped at once: the library starts a pool of many
// threads in one go, and a thread the system cannot give in the middle of
// it leaves the others running on freed memory, or ends the program. One
// thread is started or not. While it cannot be had, the library is not
// used (each use tries again) and says why; true once the pool is made.
bool setup_library(std::string* why) {
  static std::mutex mu;
  static bool made = false;
  std::lock_guard<std::mutex> g(mu);
  if (made) return true;
  // The size of the pool the library makes first (read when it makes it).
  ::setenv("OPENIMAGEIO_THREADS", "1", 1);
  try {
    OIIO::attribute("threads", 1);
  } catch (const std::exception& e) {
    if (why) *why = std::string("the image library cannot start: ") + e.what();
    return false;
  }
  // The EXR codec's own pool has no thread until image_codec_threads gives
  // it some, one at a time: left to itself it starts a thread per
  // processor in one go when the first EXR file is opened.
  OIIO::attribute("exr_threads", -1);
  made = true;
  return true;
}

// "cannot read/write PATH: " and why the library cannot be used, or "".
std::string library_problem(const char* verb, const std::string& path) {
  std::string why;
  return setup_library(&why) ? std::string() : std::string("cannot ") + verb + " " + path + ": " + why;
}

// First line of an OpenImageIO message; a block it could not have, in
// the words of its codecs ("Could not open ... (std::bad_alloc)", "libpng
// error: insufficient memory"), is said as such.
std::string one_line(std::string s) {
  size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  if (s.find("bad_alloc") != std::string::npos || s.find("insufficient memory") != std::string::npos)
    return "not enough memory";
  return s.empty() ? "the image library gave no reason" : s;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why path is not a readable regular file ("" when it is one).
std::string file_problem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a file";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

std::string lower_ext(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return e;
}

// The library's name of the format it writes for an extension ("openexr"
// for "exr"), "" for an extension it does not know.
std::string library_format(const std::string& ext) {
  std::string list;
  if (ext.empty() || !OIIO::getattribute("extension_list", list)) return "";
  // "tiff:tif,tiff;openexr:exr,sxr,mxr;..."
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(at, end - at);
    const size_t colon = entry.find(':');
    if (colon != std::string::npos) {
      const std::string exts = "," + entry.substr(colon + 1) + ",";
      if (exts.find("," + ext + ",") != std::string::npos) return entry.substr(0, colon);
    }
    at = end + 1;
  }
  return "";
}

inline unsigned short to16(float v, bool* clamped) {
  if (!(v >= 0.0f)) {  // negative or NaN
    if (v != 0.0f) *clamped = true;
    return 0;
  }
  if (v > 1.0f) {
    *clamped = true;
    return 65535;
  }
  return (unsigned short)std::lround(v * 65535.0f);
}

bool is_png(const std::string& path) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char head[8] = {0};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const bool png = std::fread(head, 1, 8, f) == 8 && std::memcmp(head, kSignature, 8) == 0;
  std::fclose(f);
  return png;
}

// The PNG library prints its own "libpng error" line on stderr before the
// reader hands the same error back; while PNGs are read, stderr goes to
// /dev/null so the host's one line is the only one. Readers on several
// threads share one redirection, undone when the last one ends.
class QuietPngErrors {
 public:
  explicit QuietPngErrors(const std::string& path) : on_(is_png(path)) {
    if (!on_) return;
    std::lock_guard<std::mutex> g(mu_);
    if (depth_++ > 0) return;
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || null < 0 || ::dup2(null, 2) < 0) {
      if (saved_ >= 0) ::close(saved_);
      saved_ = -1;
    }
    if (null >= 0) ::close(null);
  }
  ~QuietPngErrors() {
    if (!on_) return;
    std::lock_guard<std::mutex> g(mu_);
    if (--depth_ > 0 || saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  QuietPngErrors(const QuietPngErrors&) = delete;
  QuietPngErrors& operator=(const QuietPngErrors&) = delete;

 private:
  const bool on_;
  static std::mutex mu_;
  static int depth_, saved_;
};
std::mutex QuietPngErrors::mu_;
int QuietPngErrors::depth_ = 0;
int QuietPngErrors::saved_ = -1;

// What is wrong with a file's own size, "" when it can be read.
std::string size_problem(int w, int h, int channels) {
  if (w <= 0 || h <= 0 || channels <= 0) return "empty image";
  if (w > kMaxInputSide || h > kMaxInputSide || (long long)w * h > kMaxInputPixels)
    return std::to_string(w) + "x" + std::to_string(h) + " is too large (at most " + std::to_string(kMaxInputSide) +
           " a side and " + std::to_string(kMaxInputPixels) + " pixels)";
  return "";
}

// Decodes a whole file into a new RGBA host image, bottom row first.
ImagePtr decode_file(const std::string& path, std::string* error) {
  ImagePtr none(nullptr, img_delete);
  std::string problem = library_problem("read", path);
  if (!problem.empty()) {
    *error = problem;
    return none;
  }
  problem = file_problem(path);
  if (!problem.empty()) {
    *error = "cannot read " + path + ": " + problem;
    return none;
  }
  QuietPngErrors quiet(path);
  // Samples as stored: no conversion to premultiplied alpha.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    *error = "cannot read " + path + ": " + one_line(OIIO::geterror());
    return none;
  }
  in->threads(1);
  const OIIO::ImageSpec& spec = in->spec();
  const int w = spec.width, h = spec.height, nch = spec.nchannels;
  // Checked before anything is allocated: the header may claim any size.
  problem = size_problem(w, h, nch);
  if (!problem.empty()) {
    *error = "cannot read " + path + ": " + problem;
    return none;
  }
  const int nread = std::min(nch, 4);
  const bool fp = spec.format.is_floating_point();
  const size_t n = (size_t)w * h * nread;
  std::vector<float> fbuf;
  std::vector<unsigned short> ibuf;
  bool ok;
  if (fp) {
    fbuf.resize(n);
    ok = in->read_image(0, 0, 0, nread, OIIO::TypeDesc::FLOAT, fbuf.data());
  } else {
    ibuf.resize(n);
    ok = in->read_image(0, 0, 0, nread, OIIO::TypeDesc::UINT16, ibuf.data());
  }
  // A short file can read "successfully" with the missing part left zero;
  // the library then still holds the error.
  if (!ok || in->has_error()) {
    *error = "cannot read " + path + ": " + one_line(in->geterror());
    return none;
  }
  in->close();
  ImagePtr img = make_image(w, h, 4);
  if (!img) {
    *error = "cannot read " + path + ": out of memory";
    return none;
  }
  bool clamped = false;
  for (int y = 0; y < h; ++y) {
    unsigned short* d = img->data + (size_t)(h - 1 - y) * w * 4;
    const size_t base = (size_t)y * w * nread;
    for (int x = 0; x < w; ++x, d += 4) {
      unsigned short s[4];
      for (int c = 0; c < nread; ++c) s[c] = fp ? to16(fbuf[base + (size_t)x * nread + c], &clamped) : ibuf[base + (size_t)x * nread + c];
      switch (nread) {
        case 1: d[0] = d[1] = d[2] = s[0]; d[3] = 65535; break;
        case 2: d[0] = d[1] = d[2] = s[0]; d[3] = s[1]; break;
        case 3: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 65535; break;
        default: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = s[3]; break;
      }
    }
  }
  if (clamped && !g_clamp_noted.exchange(true))
    std::fprintf(stderr, "note: values outside 0..1 in %s (and any later file) were clamped\n", printable(path).c_str());
  return img;
}

// The same; a block that cannot be had, here or in the library, is a file
// that cannot be read for want of memory.
ImagePtr decode(const std::string& path, std::string* error) {
  try {
    return decode_file(path, error);
  } catch (const std::bad_alloc&) {
    *error = "cannot read " + path + ": not enough memory to decode it";
  } catch (const std::exception& e) {
    *error = "cannot read " + path + ": " + one_line(e.what());
  }
  OIIO::geterror();
  return ImagePtr(nullptr, img_delete);
}

// Copies src into dst of the same size, whatever their channel counts.
void copy_pixels(const _image_str* src, _image_str* dst) {
  const size_t px = (size_t)src->width * src->height;
  const int sc = src->channels == 4 ? 4 : 3, dc = dst->channels == 4 ? 4 : 3;
  if (sc == dc) {
    std::memcpy(dst->data, src->data, px * sc * sizeof(unsigned short));
  } else {
    const unsigned short* s = src->data;
    unsigned short* d = dst->data;
    for (size_t i = 0; i < px; ++i, s += sc, d += dc) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      if (dc == 4) d[3] = 65535;
    }
  }
  dst->flags = 0;
}

}  // namespace

// ---------------------------------------------------------------- names

SequenceName parse_sequence_name(const std::string& name) {
  SequenceName seq;
  size_t slash = name.rfind('/');
  const size_t file = slash == std::string::npos ? 0 : slash + 1;
  auto refuse = [&](const std::string& why) {
    SequenceName bad;
    bad.error = "bad file name " + printable(name) + ": " + why;
    return bad;
  };
  // The file part, read left to right; "%%" stands for a '%'.
  std::string text = name.substr(0, file);
  for (size_t i = file; i < name.size();) {
    const char c = name[i];
    int digits = -1;
    size_t next = i + 1;
    if (c == '%') {
      if (next < name.size() && name[next] == '%') {
        text += '%';
        i += 2;
        continue;
      }
      size_t j = next;
      while (j < name.size() && name[j] >= '0' && name[j] <= '9' && j - next < 3) ++j;
      const std::string width = name.substr(next, j - next);
      if (j < name.size() && name[j] == 'd' && width.empty()) {
        digits = 0;
      } else if (j < name.size() && name[j] == 'd' && width.size() >= 2 && width[0] == '0' &&
                 std::atoi(width.c_str()) >= 1 && std::atoi(width.c_str()) <= 10) {
        digits = std::atoi(width.c_str());
      } else {
        return refuse("'" + printable(name.substr(i, std::min(j + 1, name.size()) - i)) +
                      "' is not a frame number pattern (use %d, %0Nd with N up to 10, a run of # or @, or %% for %)");
      }
      next = j + 1;
    } else if (c == '#' || c == '@') {
      while (next < name.size() && name[next] == c) ++next;
      if (next - i > 10) return refuse("more than 10 digits in a frame number pattern");
      digits = (int)(next - i);
    } else {
      text += c;
      ++i;
      continue;
    }
    if (seq.is_sequence) return refuse("more than one frame number pattern");
    seq.is_sequence = true;
    seq.prefix = text;
    seq.digits = digits;
    text.clear();
    i = next;
  }
  if (seq.is_sequence)
    seq.suffix = text;
  else if (text != name)
    seq.still = text;
  return seq;
}

std::string sequence_frame_name(const SequenceName& seq, const std::string& name, long frame) {
  if (!seq.is_sequence) return seq.still.empty() ? name : seq.still;
  char num[32];
  std::snprintf(num, sizeof num, "%0*ld", seq.digits, frame);
  return seq.prefix + num + seq.suffix;
}

bool sequence_files(const SequenceName& seq, std::vector<long>* frames, std::string* error) {
  frames->clear();
  const std::string dir = folder_of(seq.prefix);
  size_t slash = seq.prefix.rfind('/');
  const std::string head = slash == std::string::npos ? seq.prefix : seq.prefix.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    *error = "folder " + dir + " " + std::strerror(errno);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string f = e->d_name;
    if (f.size() <= head.size() + seq.suffix.size() || f.compare(0, head.size(), head) != 0 ||
        f.compare(f.size() - seq.suffix.size(), seq.suffix.size(), seq.suffix) != 0)
      continue;
    std::string num = f.substr(head.size(), f.size() - head.size() - seq.suffix.size());
    if (num.size() > 15 || num.find_first_not_of("0123456789") != std::string::npos) continue;
    long frame = std::atol(num.c_str());
    // Only names the pattern itself would make (padding included).
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", seq.digits, frame);
    if (num == buf) frames->push_back(frame);
  }
  ::closedir(d);
  std::sort(frames->begin(), frames->end());
  return true;
}

// ---------------------------------------------------------------- stills

_image_str* image_read(const std::string& path, std::string* error) {
  std::string err;
  ImagePtr img = decode(path, &err);
  if (!img && error) *error = err;
  return img.release();
}

bool image_probe(const std::string& path, int* width, int* height, std::string* error) {
  std::string problem = library_problem("read", path);
  if (problem.empty()) {
    problem = file_problem(path);
    if (!problem.empty()) problem = "cannot read " + path + ": " + problem;
  }
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  try {
    QuietPngErrors quiet(path);
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
      *error = "cannot read " + path + ": " + one_line(OIIO::geterror());
      return false;
    }
    *width = in->spec().width;
    *height = in->spec().height;
    return true;
  } catch (const std::bad_alloc&) {
    *error = "cannot read " + path + ": not enough memory to open it";
  }
  OIIO::geterror();
  return false;
}

namespace {

// The library's writer for a name, or null with the reason. Only writers of
// picture files: the library also has a "null" writer (nothing is written),
// a "term" writer (escape codes for the terminal) and a "zfile" writer (one
// channel of depth).
std::unique_ptr<OIIO::ImageOutput> picture_writer(const std::string& path, std::string* why) {
  if (!setup_library(why)) return nullptr;
  const std::string ext = lower_ext(path);
  if (ext.empty()) {
    *why = "no extension to tell the image format (such as .png, .tif or .exr)";
    return nullptr;
  }
  std::unique_ptr<OIIO::ImageOutput> out;
  try {
    out = OIIO::ImageOutput::create(path);
  } catch (const std::exception&) {
    out.reset();
  }
  if (!out) {
    const std::string reason = OIIO::geterror();
    // The library also turns a writer it cannot make (its codec's memory
    // or threads not to be had) into no writer at all.
    if (!library_format(ext).empty())
      *why = "the image library cannot make its writer of '." + printable(ext) + "' files (" +
             (reason.empty() ? std::string("not enough memory or threads for it") : one_line(reason)) + ")";
    else
      *why = "unknown image format '." + printable(ext) + "'";
    return nullptr;
  }
  const std::string format = out->format_name();
  if (format == "null" || format == "term" || format == "zfile") {
    *why = "'." + printable(ext) + "' is not a picture file format";
    return nullptr;
  }
  return out;
}

}  // namespace

bool image_can_write(const std::string& path, std::string* error) {
  if (path.empty() || path.back() == '/') {
    *error = "cannot write '" + printable(path) + "': not a file name";
    return false;
  }
  std::string why;
  if (!picture_writer(path, &why)) {
    *error = "cannot write " + printable(path) + ": " + why;
    return false;
  }
  const std::string problem = destination_problem(path);
  if (!problem.empty()) {
    *error = "cannot write " + path + ": " + problem;
    return false;
  }
  return true;
}

namespace {

// An anonymous file in memory, named for the library by its /proc link.
class MemoryFile {
 public:
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool make(std::string* why) {
    fd_ = ::memfd_create("fxhost-image", MFD_CLOEXEC);
    if (fd_ < 0) {
      *why = std::string("cannot make a file in memory: ") + std::strerror(errno);
      return false;
    }
    name_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
  }
  const std::string& name() const { return name_; }
  // Every byte the library wrote, appended to `file`.
  bool copy_to(OutputFile* file, std::string* why) {
    std::vector<char> buf(1 << 20);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf.data(), buf.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot read back the encoded image: ") + std::strerror(errno);
        return false;
      }
      if (n == 0) return true;
      file->write(buf.data(), (size_t)n);
      at += n;
    }
  }

 private:
  int fd_ = -1;
  std::string name_;
};

// Whether a file the library wrote itself reads back whole: its writers do
// not all report a short write.
bool written_whole(const std::string& path, const OIIO::ImageSpec& spec, std::string* why) {
  auto in = OIIO::ImageInput::open(path);
  if (in) in->threads(1);
  std::vector<unsigned char> pixels;
  bool ok = in && in->spec().width == spec.width && in->spec().height == spec.height;
  if (ok) {
    pixels.resize(in->spec().image_bytes());
    ok = in->read_image(0, 0, 0, in->spec().nchannels, in->spec().format, pixels.data()) && !in->has_error();
  }
  if (!ok) {
    *why = in ? "the file did not read back whole (" + one_line(in->geterror()) + ")" : "the file did not read back";
    OIIO::geterror();
  }
  return ok;
}

bool write_picture(const std::string& path, const _image_str* img, std::string* error, int bits) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot write " + path + ": " + why;
    return false;
  };
  if (!img || !img->data || img->width <= 0 || img->height <= 0) return fail("no image");
  std::string why;
  auto out = picture_writer(path, &why);
  if (!out) return fail(why);
  out->threads(1);
  const std::string ext = lower_ext(path);
  const int ic = img->channels == 4 ? 4 : 3;
  const int oc = (ic == 4 && out->supports("alpha")) ? 4 : 3;
  OIIO::TypeDesc type = OIIO::TypeDesc::UINT16;
  if (bits == 8 || ext == "jpg" || ext == "jpeg") type = OIIO::TypeDesc::UINT8;
  else if (ext == "exr") type = OIIO::TypeDesc::HALF;
  OIIO::ImageSpec spec(img->width, img->height, oc, type);
  if (oc == 4) spec.alpha_channel = 3;
  // Samples are stored as they are (no un-premultiplying).
  spec.attribute("oiio:UnassociatedAlpha", 1);
  if (ext == "jpg" || ext == "jpeg") spec.attribute("CompressionQuality", 95);
  // Encoded in memory, so every byte reaches the file through writes whose
  // failures are seen: through the library's memory writer where the format
  // has one, else into an anonymous file in memory that the library opens
  // by its /proc name. The library never opens a name in the output's
  // folder, where a link could be planted, and never meets a full disk,
  // which some of its writers do not report.
  OutputFile file;
  if (!file.open(path, &why)) return fail(why);
  std::vector<unsigned char> encoded;
  OIIO::Filesystem::IOVecOutput memory(encoded);
  const bool in_memory = out->supports("ioproxy") && out->set_ioproxy(&memory);
  MemoryFile scratch;
  if (!in_memory && !scratch.make(&why)) return fail(why);
  if (!out->open(in_memory ? path : scratch.name(), spec)) return fail(one_line(out->geterror()));
  // Host rows are bottom first; files are top first.
  const OIIO::stride_t xs = (OIIO::stride_t)ic * sizeof(unsigned short);
  const OIIO::stride_t ys = xs * img->width;
  const unsigned short* top = img->data + (size_t)(img->height - 1) * img->width * ic;
  bool ok = out->write_image(OIIO::TypeDesc::UINT16, top, xs, -ys);
  why = ok ? "" : one_line(out->geterror());
  if (!out->close() && ok) {
    ok = false;
    why = one_line(out->geterror());
  }
  out.reset();
  if (!ok) return fail(why);
  if (in_memory) {
    file.write(encoded.data(), encoded.size());
  } else if (!written_whole(scratch.name(), spec, &why) || !scratch.copy_to(&file, &why)) {
    return fail(why);
  }
  if (!file.commit(&why)) return fail(why);
  return true;
}

}  // namespace

bool image_write(const std::string& path, const _image_str* img, std::string* error, int bits) {
  bool ok = false;
  // A block that cannot be had, here or in the library's encoder, fails
  // the write (its temporary removed) for want of memory.
  try {
    ok = write_picture(path, img, error, bits);
  } catch (const std::bad_alloc&) {
    if (error) *error = "cannot write " + path + ": not enough memory to encode it";
  } catch (const std::exception& e) {
    if (error) *error = "cannot write " + path + ": " + one_line(e.what());
  }
  if (!ok) OIIO::geterror();
  // The encoders leave their rows and blocks freed in the heap (about 100 MB
  // after a 7931x7931 EXR), below blocks still in use, where the next
  // frame's images, each mapped on its own, do not reuse them: they go back
  // to the system, so a frame rendered after a write has the room it had
  // before.
  ::malloc_trim(0);
  return ok;
}

bool image_resize(const _image_str* src, _image_str* dst) {
  const int sc = src->channels == 4 ? 4 : 3, dc = dst->channels == 4 ? 4 : 3;
  if (src->width == dst->width && src->height == dst->height) {
    copy_pixels(src, dst);
    return true;
  }
  if (!setup_library(nullptr)) return false;
  try {
    OIIO::ImageSpec sspec(src->width, src->height, sc, OIIO::TypeDesc::UINT16);
    OIIO::ImageBuf in(sspec, const_cast<unsigned short*>(src->data));
    ImagePtr tmp(nullptr, img_delete);
    _image_str* target = dst;
    if (sc != dc) {
      tmp = make_image(dst->width, dst->height, sc);
      if (!tmp) return false;
      target = tmp.get();
    }
    OIIO::ImageSpec dspec(target->width, target->height, sc, OIIO::TypeDesc::UINT16);
    OIIO::ImageBuf outb(dspec, target->data);
    // On the calling thread (each output pixel is its own sum, so the
    // pixels are those of any split).
    if (!OIIO::ImageBufAlgo::resize(outb, in, "", 0, OIIO::ROI(), 1)) {
      OIIO::geterror();
      return false;
    }
    if (target != dst) copy_pixels(target, dst);
  } catch (const std::exception&) {
    OIIO::geterror();
    return false;
  }
  dst->flags = 0;
  return true;
}

int image_codec_threads(int threads) {
  static std::mutex mu;
  static int had = 0;
  std::lock_guard<std::mutex> g(mu);
  if (!setup_library(nullptr)) return had;
  // More codec threads than processors cannot run at once.
  const int processors = (int)std::max(1u, std::thread::hardware_concurrency());
  const int want = threads > 1 ? std::min(threads, processors) : 0;
  // The library hands its "exr_threads" to the codec as a writer is made;
  // at -1 the codec has none. Each step asks for one thread more than the
  // codec has, so a start that fails stops nothing already running.
  auto codec_threads = [](int n) {
    OIIO::attribute("exr_threads", n > 0 ? n : -1);
    bool made = false;
    try {
      made = OIIO::ImageOutput::create("threads.exr") != nullptr;
    } catch (const std::exception&) {
    }
    if (!made) OIIO::geterror();
    return made;
  };
  while (had < want) {
    if (!codec_threads(had + 1)) {
      // The system's memory or its count of processes is used up: as the
      // processor pool does, the codec keeps half of its threads, leaving
      // room for the work.
      had /= 2;
      codec_threads(had);
      break;
    }
    ++had;
  }
  return had;
}

// ---------------------------------------------------------------- clips

struct ImageClip::Impl {
  SequenceName seq;
  std::mutex mu;
  // A decoded frame at the clip's size, with its last rescaled copy: a
  // plug-in that fetches one frame of an input many times in a frame (a
  // texture per particle) has it rescaled once.
  struct Frame {
    long number;
    std::shared_ptr<_image_str> decoded;
    std::shared_ptr<_image_str> rescaled;
    frame_rescaler rescaled_by;  // null: the host's own resize
    bool read;                   // by read_frame (not only decoded by open() or handed over)
  };
  // Most recent first.
  std::list<Frame> cache;
  // Frames are kept while they fit `budget` bytes (a slit-scan reads a few
  // dozen frames of one clip per output frame, its neighbours most of the
  // same ones), and at least kCache of them while they fit `most` bytes.
  static constexpr size_t kCache = 3;
  size_t budget = size_t(512) << 20;
  size_t most = size_t(1) << 30;
  std::atomic<long> rescales{0};
  std::atomic<long> decodes{0};

  static size_t bytes_of(const std::shared_ptr<_image_str>& img) {
    return img ? (size_t)img->width * img->height * (img->channels == 4 ? 4 : 3) * sizeof(unsigned short) : 0;
  }
  size_t kept_bytes() const {
    size_t total = 0;
    for (const Frame& f : cache) total += bytes_of(f.decoded) + bytes_of(f.rescaled);
    return total;
  }
  // Drops the least recent frames past the bounds; the most recent frame
  // stays whatever its size. Called with mu held.
  void trim() {
    size_t total = kept_bytes();
    while (cache.size() > 1 && total > budget && (cache.size() > kCache || total > most)) {
      total -= bytes_of(cache.back().decoded) + bytes_of(cache.back().rescaled);
      cache.pop_back();
    }
  }
};

ImageClip::ImageClip() : impl_(new Impl) {}
ImageClip::~ImageClip() = default;

int ImageClip::length() const { return (int)(last_ - first_ + 1); }
long ImageClip::rescales() const { return impl_->rescales.load(); }
long ImageClip::decodes() const { return impl_->decodes.load(); }

std::string ImageClip::frame_path(long frame) const { return sequence_frame_name(impl_->seq, name_, frame); }

std::unique_ptr<ImageClip> ImageClip::open(const std::string& name, std::string* error) {
  std::unique_ptr<ImageClip> clip(new ImageClip);
  clip->name_ = name;
  // A file of that very name is a still even if the name looks like a pattern.
  SequenceName seq = is_file(name) ? SequenceName() : parse_sequence_name(name);
  if (!seq.error.empty()) {
    *error = seq.error;
    return nullptr;
  }
  clip->impl_->seq = seq;
  std::string first_path = sequence_frame_name(seq, name, 0);
  if (seq.is_sequence) {
    std::vector<long> frames;
    if (!sequence_files(seq, &frames, error)) {
      *error = "cannot read " + name + ": " + *error;
      return nullptr;
    }
    if (frames.empty()) {
      *error = "cannot read " + name + ": no files match it";
      return nullptr;
    }
    for (size_t i = 1; i < frames.size(); ++i)
      if (frames[i] != frames[i - 1] + 1) {
        *error = "cannot read " + name + ": frame " + std::to_string(frames[i - 1] + 1) + " is missing (found " +
                 std::to_string(frames.front()) + "-" + std::to_string(frames.back()) + ")";
        return nullptr;
      }
    clip->first_ = frames.front();
    clip->last_ = frames.back();
    first_path = sequence_frame_name(seq, name, clip->first_);
  }
  ImagePtr img = decode(first_path, error);
  if (!img) return nullptr;
  clip->width_ = img->width;
  clip->height_ = img->height;
  clip->impl_->cache.push_front(
      {clip->first_, std::shared_ptr<_image_str>(img.release(), img_delete), nullptr, nullptr, false});
  return clip;
}

long ImageClip::frame_number(double time) const {
  const long f = std::isfinite(time) ? (long)std::llround(std::min(std::max(time, -1e15), 1e15)) : first_;
  return std::min(std::max(f, first_), last_);
}

std::shared_ptr<_image_str> ImageClip::decoded_frame(long f, frame_rescaler rescaler, int width, int height,
                                                     int channels, std::shared_ptr<_image_str>* rescaled, bool read) {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto& cache = impl_->cache;
  for (auto it = cache.begin(); it != cache.end(); ++it)
    if (it->number == f) {
      cache.splice(cache.begin(), cache, it);
      Impl::Frame& e = cache.front();
      if (read) e.read = true;
      const _image_str* r = e.rescaled.get();
      if (rescaled && r && r->width == width && r->height == height && r->channels == channels &&
          e.rescaled_by == rescaler)
        *rescaled = e.rescaled;
      return e.decoded;
    }
  const std::string path = sequence_frame_name(impl_->seq, name_, f);
  std::string err;
  ImagePtr decoded = decode(path, &err);
  ++impl_->decodes;
  if (!decoded) {
    error_ = err;
    return nullptr;
  }
  std::shared_ptr<_image_str> frame;
  try {
    frame.reset(decoded.release(), img_delete);  // the image goes if this throws
    cache.push_front({f, frame, nullptr, nullptr, read});
  } catch (const std::bad_alloc&) {
    error_ = "cannot read " + path + ": not enough memory to keep it";
    return nullptr;
  }
  impl_->trim();
  return frame;
}

std::shared_ptr<const _image_str> ImageClip::hand_over(double time) {
  const long f = frame_number(time);
  if (length() > 1) {
    // The frames handed over before are the host's no longer: those that
    // nothing else has read go, and the frame decoded by open() with them.
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->cache.remove_if([f](const Impl::Frame& e) { return !e.read && e.number != f; });
  }
  return decoded_frame(f, nullptr, 0, 0, 0, nullptr, false);
}

bool ImageClip::read_frame(double time, _image_str* img) { return read_frame_rescaled(time, img, nullptr); }

bool ImageClip::read_frame_rescaled(double time, _image_str* img, frame_rescaler rescale) {
  if (!img || !img->data) return false;
  const long f = frame_number(time);
  const int channels = img->channels == 4 ? 4 : 3;
  std::shared_ptr<_image_str> rescaled;
  std::shared_ptr<_image_str> frame = decoded_frame(f, rescale, img->width, img->height, channels, &rescaled, true);
  if (!frame) return false;
  if (rescaled) {
    copy_pixels(rescaled.get(), img);
    img->flags = 0;
    return true;
  }
  if (frame->width == img->width && frame->height == img->height) {
    copy_pixels(frame.get(), img);  // nothing to keep
    return true;
  }
  if (rescale ? !rescale(frame.get(), img) : !image_resize(frame.get(), img)) {
    error_ = "not enough memory to rescale " + sequence_frame_name(impl_->seq, name_, f);
    return false;
  }
  ++impl_->rescales;
  ImagePtr keep = make_image(img->width, img->height, channels);
  if (!keep) return true;  // no room to keep it: the next read rescales again
  copy_pixels(img, keep.get());
  std::lock_guard<std::mutex> g(impl_->mu);
  for (auto& e : impl_->cache)
    if (e.number == f && e.decoded == frame) {
      try {
        e.rescaled.reset(keep.release(), img_delete);  // the copy goes if this throws
      } catch (const std::bad_alloc&) {
        break;
      }
      e.rescaled_by = rescale;
      break;
    }
  impl_->trim();
  return true;
}

void ImageClip::set_cache_bounds(size_t budget, size_t most) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->budget = budget;
  impl_->most = most;
  impl_->trim();
}

size_t ImageClip::kept_frames() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->cache.size();
}

size_t ImageClip::kept_bytes() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->kept_bytes();
}

// ---------------------------------------------------------------- writer

struct ImageWriter::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::thread thread;
  bool queued = false, quit = false;
  // The last write on the writer's thread failed: its copy is kept, and it
  // is tried again on the calling thread before anything else (the next
  // frame, which took the memory it lacked, is done by then).
  bool retry = false;
  std::string path, error;
  int bits = 0;
  _image_str image;
  std::vector<unsigned short> pixels;

  void run() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return queued || quit; });
      if (!queued) return;
      // The queued job is ours until `queued` is cleared.
      lk.unlock();
      std::string err;
      const bool ok = image_write(path, &image, &err, bits);
      // The copy goes with its write: the host counts it only while the
      // write is under way.
      if (ok) std::vector<unsigned short>().swap(pixels);
      lk.lock();
      retry = !ok;
      queued = false;
      cv.notify_all();
    }
  }

  // With mu held and nothing queued: the failed write tried again here;
  // false (error says why) once a write has failed for good.
  bool settle(std::string* why) {
    if (retry) {
      retry = false;
      std::string err;
      if (!image_write(path, &image, &err, bits) && error.empty()) error = err;
      std::vector<unsigned short>().swap(pixels);
    }
    if (error.empty()) return true;
    if (why) *why = error;
    return false;
  }
};

ImageWriter::ImageWriter() : impl_(new Impl) {}

ImageWriter::~ImageWriter() {
  {
    std::unique_lock<std::mutex> lk(impl_->mu);
    impl_->cv.wait(lk, [&] { return !impl_->queued; });
    impl_->settle(nullptr);
    impl_->quit = true;
  }
  impl_->cv.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool ImageWriter::submit(const std::string& path, const _image_str* img, int bits, std::string* error) {
  std::unique_lock<std::mutex> lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return !impl_->queued; });
  if (!impl_->settle(error)) return false;
  const int ch = img->channels == 4 ? 4 : 3;
  // Without room for the copy, or a thread to write it, the image is
  // written here before the caller goes on, as one past the budget is.
  bool queue = true;
  try {
    impl_->pixels.assign(img->data, img->data + (size_t)img->width * img->height * ch);
  } catch (const std::bad_alloc&) {
    queue = false;
  }
  if (queue && !impl_->thread.joinable()) queue = start_host_thread(&impl_->thread, [this] { impl_->run(); });
  if (!queue) {
    std::vector<unsigned short>().swap(impl_->pixels);
    lk.unlock();
    return image_write(path, img, error, bits);
  }
  impl_->image = *img;
  impl_->image.channels = ch;
  impl_->image.data = impl_->pixels.data();
  impl_->path = path;
  impl_->bits = bits;
  impl_->queued = true;
  lk.unlock();
  impl_->cv.notify_all();
  return true;
}

bool ImageWriter::finish(std::string* error) {
  std::unique_lock<std::mutex> lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return !impl_->queued; });
  return impl_->settle(error);
}
