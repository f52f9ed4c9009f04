#include "plugin.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "imagelib/resample_filter.h"
#include "warn_once.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

PluginQ7::PluginQ7() {
  std::memset(reserved_block, 0, sizeof reserved_block);
  reserved_block[0] = 15;
}

PluginQ7::~PluginQ7() = default;

// ---------------------------------------------------------------- conversion

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Into another buffer the halved samples are streamed past the cache (the
// frame is larger than it), which saves reading the destination first.
// Returns how many samples it did; the rest are the caller's.
__attribute__((target("avx2"))) size_t halve_samples_avx2(const unsigned short* s, unsigned short* d, size_t n) {
  size_t i = 0;
  if (s != d && ((uintptr_t)d & 1) == 0) {
    for (; i < n && ((uintptr_t)(d + i) & 31) != 0; ++i) d[i] = (unsigned short)(s[i] >> 1);
    for (; i + 16 <= n; i += 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), _mm256_srli_epi16(a, 1));
    }
    _mm_sfence();
    return i;
  }
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_srli_epi16(a, 1));
  }
  return i;
}

__attribute__((target("avx2"))) void widen_samples_avx2(const unsigned short* s, unsigned short* d, size_t n) {
  const __m256i top = _mm256_set1_epi16(32767);
  for (size_t i = 0; i + 16 <= n; i += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    v = _mm256_min_epu16(v, top);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_or_si256(_mm256_slli_epi16(v, 1), _mm256_srli_epi16(v, 14)));
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Samples halved: host 16-bit to 15-bit, sixteen at a time. Each sample is
// read before it is written, so s may be d.
void halve_samples(const unsigned short* s, unsigned short* d, size_t n) {
  size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) {
    i = halve_samples_avx2(s, d, n);
  }
#endif
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_srli_epi16(a, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_srli_epi16(b, 1));
  }
#endif
  for (; i < n; ++i) d[i] = (unsigned short)(s[i] >> 1);
}

// 15-bit samples (anything above 32767 taken as 32767) to 16-bit host
// samples: v << 1 | v >> 14. s may be d.
void widen_samples(const unsigned short* s, unsigned short* d, size_t n) {
  size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) {
    widen_samples_avx2(s, d, n);
    i = n / 16 * 16;
  }
#endif
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi16(32767);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    v = _mm_sub_epi16(v, _mm_subs_epu16(v, top));  // unsigned min(v, 32767)
    u = _mm_sub_epi16(u, _mm_subs_epu16(u, top));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_slli_epi16(v, 1), _mm_srli_epi16(v, 14)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_or_si128(_mm_slli_epi16(u, 1), _mm_srli_epi16(u, 14)));
  }
#endif
  for (; i < n; ++i) {
    const unsigned v = s[i] > 32767 ? 32767u : s[i];
    d[i] = (unsigned short)((v << 1) | (v >> 14));
  }
}

// Pixels x0..x1 of host row y, in image order (the bottom-up flag says the
// buffer stores the rows the other way round), into 15-bit samples:
// sample >> 1; RGB gets alpha 32767.
void convert_span(const _image_str* src, int y, int x0, int x1, unsigned short* d) {
  const int w = src->width, h = src->height;
  const int ch = src->channels == 4 ? 4 : src->channels;
  const bool flip = (src->flags & IMG_BOTTOM_UP) != 0;
  const unsigned short* s =
      src->data + (size_t)w * (size_t)ch * (size_t)(flip ? h - 1 - y : y) + (size_t)x0 * (size_t)ch;
  if (ch == 4) {
    halve_samples(s, d, (size_t)(x1 - x0 + 1) * 4);
    return;
  }
  for (int x = x0; x <= x1; ++x, s += ch, d += 4) {
    d[0] = (unsigned short)(s[0] >> 1);
    d[1] = (unsigned short)(s[1] >> 1);
    d[2] = (unsigned short)(s[2] >> 1);
    d[3] = 32767;
  }
}

void convert_row(const _image_str* src, int y, unsigned short* d) { convert_span(src, y, 0, src->width - 1, d); }

// Pixels x0..x1 of row y of dest (top-down), widened from 15-bit pixels.
void widen_span(const unsigned short* s, _image_str* dest, int y, int x0, int x1) {
  const int ch = dest->channels == 4 ? 4 : dest->channels;
  unsigned short* d = dest->data + (size_t)dest->width * (size_t)ch * (size_t)y + (size_t)x0 * (size_t)ch;
  if (ch == 4) {
    widen_samples(s, d, (size_t)(x1 - x0 + 1) * 4);
    return;
  }
  for (int x = x0; x <= x1; ++x, s += 4, d += ch) {
    // Clamp first: a sample above 32767 must not wrap.
    for (int c = 0; c < 3; ++c) {
      unsigned v = s[c] > 32767 ? 32767u : s[c];
      d[c] = (unsigned short)((v << 1) | (v >> 14));
    }
  }
}

// w 15-bit pixels widened into row y of dest (top-down).
void widen_row(const unsigned short* s, _image_str* dest, int y, int w) { widen_span(s, dest, y, 0, w - 1); }

// Host rows into an image of the host's size.
void convert_in(const _image_str* src, RgbaImage* dst) {
  run_rows_fn(src->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) convert_row(src, y, dst->rows[y]);
  });
}

// The tiles of the frame road's rescale of src_h rows to w x h: up to
// kFixedBands bands of columns, 64 columns or more each, and where the
// columns give fewer bands, bands of 64 rows or more within each, at most
// kFixedBands tiles in all. A band of rows rescales again along x the few
// source rows it shares with the next, so each takes 32 source rows or
// more of its own. The cut depends on the sizes alone and changes no
// sample (each is made as a rescale of the whole frame makes it); the tiles
// at once hold about what one rescale of the output's width holds.
void rescale_tiles(int src_h, int w, int h, int* across, int* down) {
  *across = std::max(1, std::min(kFixedBands, w / 64));
  *down = std::max(1, std::min({kFixedBands / *across, h / 64, src_h / 32}));
}

// The frame road's rescale of host image src to w x h by the cubic filter
// (the samples of convert), in tiles over the processors: sink(y, x0, x1,
// row) takes pixels x0..x1 of output row y (15 bits), every output pixel
// once, tiles at the same time on other threads. Each tile reads the host
// rows and columns it takes and holds a few lines, no image of either
// size; false when a tile cannot have its lines (other tiles may have
// given their rows).
template <class Sink>
bool rescale_host_rows(const _image_str* src, int w, int h, Sink&& sink) {
  ResampleFilter filter;
  filter.set_filter_type(3);
  struct Ends {
    const _image_str* src;
    Sink& sink;
  } ends = {src, sink};
  int across, down;
  rescale_tiles(src->height, w, h, &across, &down);
  std::atomic<bool> ok{true};
  run_band_tasks(across * down, [&](int tile) {
    ResampleFilter::OutputWindow window;
    row_range(tile % across, across, w, &window.x0, &window.x1);
    row_range(tile / across, down, h, &window.y0, &window.y1);
    if (!filter.resize_rows(
            src->width, src->height, w, h, window,
            [](void* c, int y, int first, int last, RgbaPixel* row) {
              convert_span(static_cast<Ends*>(c)->src, y, first, last, reinterpret_cast<unsigned short*>(row));
            },
            [](void* c, int y, int x0, int x1, const RgbaPixel* row) { static_cast<Ends*>(c)->sink(y, x0, x1, row); },
            &ends))
      ok = false;
  });
  return ok;
}

// src into target: converted where the sizes agree, else rescaled straight
// into the target's rows (no image but the target). Null when the rescale
// cannot have its lines.
RgbaImage* convert(const _image_str* src, RgbaImage* target) {
  target->pixel_aspect = 1;
  target->aspect_y = 1;
  if (target->width == src->width && target->height == src->height) {
    convert_in(src, target);
    return target;
  }
  if (!rescale_host_rows(src, target->width, target->height, [target](int y, int x0, int x1, const RgbaPixel* row) {
        std::memcpy(target->row(y) + x0, row, (size_t)(x1 - x0 + 1) * sizeof(RgbaPixel));
      }))
    return nullptr;
  return target;
}

// A new w x h image holding src (resized when the sizes differ); null when
// it cannot be made.
RgbaImage* converted_image(const _image_str* src, int w, int h) {
  RgbaImage* img = new (std::nothrow) RgbaImage(w, h, 1.0f, nullptr, 0);
  if (!img) return nullptr;
  if (!img->valid() || !convert(src, img)) {
    delete img;
    return nullptr;
  }
  return img;
}

bool usable(const _image_str* img) {
  return img && img->data && img->width > 0 && img->height > 0 && img->channels >= 3;
}

// `kept` ready as a new w x h image over `buffer` (its own pixels when
// null): remade unless it already is one, else reset to rows in order and
// no settings left from the last frame's effect.
bool ready_as_new(RgbaImage*& kept, int w, int h, unsigned short* buffer) {
  const bool reusable = kept && kept->valid() && kept->width == w && kept->height == h &&
                        (buffer ? !kept->owns_pixels && kept->pixels == buffer : kept->owns_pixels != 0);
  if (!reusable) {
    delete kept;
    kept = new (std::nothrow) RgbaImage(w, h, 1.0f, buffer, 0);
    if (kept && kept->valid()) return true;
    delete kept;
    kept = nullptr;
    return false;
  }
  for (int y = 0; y < h; ++y) kept->rows[y] = kept->pixels + (size_t)y * w * 4;
  kept->scale_720 = 720.0f / (float)w;
  kept->flags = 0;
  kept->op_source = nullptr;
  kept->mix_amount = 0;
  for (unsigned short& v : kept->mix_colour_value) v = 0;
  kept->matte_channel = kept->matte_invert = kept->matte_alpha_mode = 0;
  return true;
}

// The size an input is converted to: the reference's when it has one.
void target_size(const _image_str* src, const _image_str* reference, int& w, int& h) {
  w = src->width;
  h = src->height;
  if (reference && reference->width > 0 && reference->height > 0) {
    w = reference->width;
    h = reference->height;
  }
}

}  // namespace

RgbaImage* image_from_host(const _image_str* src, const _image_str* reference) {
  if (!usable(src)) return nullptr;
  int w, h;
  target_size(src, reference, w, h);
  return converted_image(src, w, h);
}

bool refresh_from_host(const _image_str* src, const _image_str* reference, RgbaImage*& kept) {
  if (!usable(src)) return false;
  int w, h;
  target_size(src, reference, w, h);
  return ready_as_new(kept, w, h, nullptr) && convert(src, kept) != nullptr;
}

bool refresh_over_host(_image_str* host, RgbaImage*& kept) {
  if (!usable(host) || host->channels != 4 || (host->flags & IMG_BOTTOM_UP)) return false;
  if (!ready_as_new(kept, host->width, host->height, host->data)) return false;
  kept->pixel_aspect = 1;
  kept->aspect_y = 1;
  convert_in(host, kept);  // in place: each sample is read before it is written
  return true;
}

bool pass_host_through(const _image_str* in, _image_str* out) {
  if (!usable(in) || !out || !out->data || out->width < 1 || out->height < 1) return false;
  if (out->width != in->width || out->height != in->height) {
    if (!rescale_host_rows(in, out->width, out->height, [out](int y, int x0, int x1, const RgbaPixel* row) {
          widen_span(reinterpret_cast<const unsigned short*>(row), out, y, x0, x1);
        }))
      return false;
    out->flags &= (unsigned char)~IMG_BOTTOM_UP;
    return true;
  }
  const int w = in->width, h = in->height;
  const int sc = in->channels == 4 ? 4 : in->channels, dc = out->channels == 4 ? 4 : out->channels;
  const bool flip = (in->flags & IMG_BOTTOM_UP) != 0;
  run_rows_fn(h, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const unsigned short* s = in->data + (size_t)w * sc * (size_t)(flip ? h - 1 - y : y);
      unsigned short* d = out->data + (size_t)w * dc * (size_t)y;
      for (int x = 0; x < w; ++x, s += sc, d += dc)
        for (int c = 0; c < (dc == 4 ? 4 : 3); ++c) {
          // Halved into 15 bits (alpha 32767 without one), then widened.
          const unsigned v = c < 3 || sc == 4 ? (unsigned)(s[c] >> 1) : 32767u;
          d[c] = (unsigned short)((v << 1) | (v >> 14));
        }
    }
  });
  out->flags &= (unsigned char)~IMG_BOTTOM_UP;
  return true;
}

bool over_host_buffer(const RgbaImage* img, const _image_str* host) {
  return img && host && img->valid() && !img->owns_pixels && img->pixels == host->data;
}

RgbaImage* host_to_image(const _image_str* src, RgbaImage* dest, int make_new) {
  if (!usable(src)) return nullptr;
  if (dest && !make_new) return convert(src, dest);
  int w = dest ? dest->width : src->width;
  int h = dest ? dest->height : src->height;
  return converted_image(src, w, h);
}

int image_to_host(const RgbaImage* src, _image_str* dest) {
  if (!src || !dest || !dest->data || !src->valid()) return 0;
  if (over_host_buffer(src, dest)) {
    // Widened in place, row y onto itself; rows an effect has reordered go
    // through a copy first.
    bool in_order = true;
    for (int y = 0; y < src->height && in_order; ++y)
      in_order = src->rows[y] == src->pixels + (size_t)y * src->width * 4;
    if (!in_order) {
      RgbaImage copy(src->width, src->height);
      if (!copy.valid()) return 0;
      for (int y = 0; y < src->height; ++y) std::memcpy(copy.rows[y], src->rows[y], (size_t)src->width * 8);
      return image_to_host(&copy, dest);
    }
  }
  const int w = std::min(dest->width, src->width);
  const int h = std::min(dest->height, src->height);
  run_rows_fn(h, [&](int first, int last) {
    for (int y = first; y <= last; ++y) widen_row(src->rows[y], dest, y, w);
  });
  dest->flags &= (unsigned char)~IMG_BOTTOM_UP;
  return 1;
}

// ---------------------------------------------------------------- inputs

bool ImageInput::get_frame_at(double t, RgbaImage** dest) {
  if (!node || !dest || !*dest) return false;
  int w = 0, h = 0, a = 0, b = 0;
  node->get_size(w, h);
  node->get_format(a, b);
  _image_str* img = img_create(w, h, a, 2, 1);
  if (!img) return false;
  const bool read =
      node->copy_input_image_at(input_index, std::max(t, 0.0), img) && host_to_image(img, *dest, 0) != nullptr;
  img_delete(img);
  return read;
}

namespace {

// The host's counter and an effect's WarnOnce are plain ones: refusals said
// from row workers take turns.
std::mutex g_refusal_mutex;

void count_refused(const ImageInput& a) {
  if (a.node) a.node->note_frame_refused();
}

void pass_frame(const ImageInput& a, RgbaImage* out) {
  if (out && a.image && out != a.image) out->copy_from(*a.image);
}

}  // namespace

void refuse_frame(const ImageInput& a, const std::string& warning) {
  if (!warning.empty()) msgwarn(warning.c_str());
  std::lock_guard<std::mutex> hold(g_refusal_mutex);
  count_refused(a);
}

void pass_input_through(const ImageInput& a, RgbaImage* out, const std::string& warning) {
  pass_frame(a, out);
  refuse_frame(a, warning);
}

void refuse_frame(const ImageInput& a, WarnOnce& once, const std::string& warning) {
  std::lock_guard<std::mutex> hold(g_refusal_mutex);
  once.warn(warning);
  count_refused(a);
}

void pass_input_through(const ImageInput& a, RgbaImage* out, WarnOnce& once, const std::string& warning) {
  pass_frame(a, out);
  refuse_frame(a, once, warning);
}

float* PluginQ7::read_float_pairs(ImageInput* input, double t) {
  if (!input || !input->image) return nullptr;
  const int w = input->image->width, h = input->image->height;
  RgbaImage* img = new (std::nothrow) RgbaImage(w, h, 1.0f, nullptr, 0);
  float* out = new (std::nothrow) float[(size_t)w * h * 2];
  if (!img || !img->valid() || !out) {
    delete img;
    delete[] out;
    return nullptr;
  }
  img->fill(0, 0, 0, 0);
  input->get_frame_at(2 * t, &img);
  float_pairs = out;
  float_pairs_image = img;
  run_rows_fn(h, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* p = img->row(y);
      float* o = out + (size_t)y * w * 2;
      for (int x = 0; x < w; ++x) {
        o[2 * x] = (float)(int16_t)(uint16_t)((p[x].g << 1) | (p[x].r >> 7)) / 256.0f;
        o[2 * x + 1] = (float)(int16_t)(uint16_t)((p[x].a << 1) | (p[x].b >> 7)) / 256.0f;
      }
    }
  });
  float_pairs_image = nullptr;
  delete img;
  return out;
}
