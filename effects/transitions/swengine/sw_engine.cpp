#include "sw_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "framework/frame_memory.h"
#include "framework/row_split.h"
#include "fxnode.h"
#include "transition_controls.h"

namespace {

// The context current before a frame (a host's own drawing), put back after.
struct CurrentContext {
  OSMesaContext ctx = nullptr;
  void* buffer = nullptr;
  GLint width = 0, height = 0, type = 0, row_length = 0, y_up = 1;
};

CurrentContext save_current(const SWTransitionGL& g) {
  CurrentContext c;
  c.ctx = g.GetCurrentContext();
  if (!c.ctx) return c;
  GLint format = 0;
  if (!g.GetColorBuffer(c.ctx, &c.width, &c.height, &format, &c.buffer)) c.buffer = nullptr;
  g.GetIntegervOSMesa(OSMESA_TYPE, &c.type);
  g.GetIntegervOSMesa(OSMESA_ROW_LENGTH, &c.row_length);
  g.GetIntegervOSMesa(OSMESA_Y_UP, &c.y_up);
  return c;
}

void restore_current(const SWTransitionGL& g, const CurrentContext& c) {
  if (!c.ctx || !c.buffer) {
    g.MakeCurrent(nullptr, nullptr, 0, 0, 0);
    return;
  }
  if (g.MakeCurrent(c.ctx, c.buffer, (GLenum)c.type, c.width, c.height)) {
    g.PixelStore(OSMESA_ROW_LENGTH, c.row_length);
    g.PixelStore(OSMESA_Y_UP, c.y_up);
  }
}

// The smallest power of two at least n, never below 2 (n up to 2^30).
int texture_side(int n) {
  int s = 2;
  while (s < n && s < (1 << 30)) s *= 2;
  return s;
}

size_t samples_of(int width, int height) { return (size_t)width * (size_t)height * 4; }

// The GL refuses a material shininess above this.
constexpr float kMaxShininess = 128.0f;

// The context a frame asks for: 24 depth bits, no stencil, and no
// accumulation buffer (the engine sums its samples itself).
constexpr GLint kDepthBits = 24, kAccumBits = 0;

// Of the GL's own blocks (SWTransitionEngine::gl_has_room): its vertex
// buffer, and a thread's stack, for at most so many threads.
constexpr double kGLVertexBuffer = 1 << 20;
constexpr double kGLThreadStack = 8 << 20;
constexpr int kMaxGLThreads = 64;

// The lines a frame the GL cannot render is refused with.
constexpr const char* kNoLibraryLine =
    "The off-screen GL library lacks calls the transitions draw with; input A is passed through.";
constexpr const char* kNoContextLine =
    "The off-screen GL could not make a context for the %dx%d frame; input A is passed through.";
constexpr const char* kNoTargetLine =
    "The off-screen GL could not draw into the %dx%d frame; input A is passed through.";
constexpr const char* kNoMemoryLine =
    "Not enough memory for the off-screen GL to render the %dx%d frame; input A is passed through.";

std::string frame_line(const char* format, int width, int height) {
  char text[200];
  std::snprintf(text, sizeof text, format, width, height);
  return text;
}

// Whether the GL has reported running out of memory since it was last
// asked; its other errors are read and let go.
bool ran_out_of_memory(const SWTransitionGL& g) {
  bool out = false;
  for (int k = 0; k < 8; ++k) {
    const GLenum e = g.GetError();
    if (e == GL_NO_ERROR) break;
    out = out || e == GL_OUT_OF_MEMORY;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- limits

bool SWGLLimits::fits(int width, int height) const {
  return texture_side(width) <= max_texture && texture_side(height) <= max_texture && width <= max_viewport[0] &&
         height <= max_viewport[1];
}

std::string SWGLLimits::warning(int width, int height) const {
  char text[200];
  std::snprintf(text, sizeof text, "The off-screen GL renders at most %dx%d pixels: the %dx%d frame is left as it came.",
                std::min(max_texture, max_viewport[0]), std::min(max_texture, max_viewport[1]), width, height);
  return text;
}

bool sw_gl_limits(SWGLLimits* limits) {
  static std::mutex lock;
  static bool known = false;
  static unsigned generation = 0;
  static SWGLLimits cached;
  std::lock_guard<std::mutex> hold(lock);
  if (!known || generation != sw_gl_generation()) {
    known = false;
    generation = sw_gl_generation();
    sw_gl_pin_baseline();
    const SWTransitionGL* gl = sw_gl();
    if (!gl) return false;
    const SWTransitionGL& g = *gl;
    const CurrentContext previous = save_current(g);
    OSMesaContext ctx = g.CreateContextExt(OSMESA_RGBA, kDepthBits, 0, kAccumBits, nullptr);
    if (!ctx) return false;
    // Past the limits the GL refuses the texture and clips the viewport.
    unsigned short probe[8] = {0};
    GLint max_texture = 0, max_viewport[2] = {0, 0};
    if (g.MakeCurrent(ctx, probe, GL_UNSIGNED_SHORT, 1, 1)) {
      g.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
      g.GetIntegerv(GL_MAX_VIEWPORT_DIMS, max_viewport);
      g.Finish();
      known = true;
    }
    restore_current(g, previous);
    g.DestroyContext(ctx);
    if (!known) return false;
    cached.max_texture = max_texture;
    cached.max_viewport[0] = max_viewport[0];
    cached.max_viewport[1] = max_viewport[1];
  }
  *limits = cached;
  return true;
}

void add_sample_to_sums(const unsigned short* buffer, uint32_t* sums, int width, int height) {
  const size_t row_samples = (size_t)width * 4;
  run_rows_fn(height, [&](int first, int last) {
    const size_t end = (size_t)(last + 1) * row_samples;
    for (size_t k = first * row_samples; k < end; ++k) sums[k] += buffer[k];
  });
}

void average_of_sums(const uint32_t* sums, int n, unsigned short* out, int width, int height) {
  const size_t row_samples = (size_t)width * 4;
  const uint32_t count = (uint32_t)n, half = count / 2;
  run_rows_fn(height, [&](int first, int last) {
    const size_t end = (size_t)(last + 1) * row_samples;
    for (size_t k = first * row_samples; k < end; ++k) out[k] = (unsigned short)((sums[k] + half) / count);
  });
}

void halve_into(const unsigned short* buffer, RgbaImage* image) {
  const size_t row_samples = (size_t)image->width * 4;
  run_rows_fn(image->height, [&](int first, int last) {
    for (int k = first; k <= last; ++k) {
      const unsigned short* s = buffer + k * row_samples;
      unsigned short* d = image->rows[k];
      for (size_t i = 0; i < row_samples; ++i) d[i] = (unsigned short)(s[i] >> 1);
    }
  });
}

void SWTransitionHooks::draw_sample(SWTransitionEngine& e, float aspect, float progress, int sample) {
  e.jittered_perspective(aspect, sample);
  e.place_camera(aspect);
  e.gl->Enable(GL_NORMALIZE);
  draw_transition_geometry(e, aspect, progress, sample == 0);
}

void SWTransitionHooks::fill_textures(SWTransitionEngine& e) {
  // Without a page frame the orientation stays 1: clip A as it is.
  e.fill_texture_oriented(e.clip_a, e.texture);
  if (e.page_frame) e.fill_texture_oriented(e.clip_b ? e.clip_b : e.clip_a, e.back_texture);
}

SWTransitionEngine::~SWTransitionEngine() { release_frame_memory(); }

void SWTransitionEngine::release_frame_memory() {
  std::free(texture);
  texture = nullptr;
  std::free(back_texture);
  back_texture = nullptr;
  delete field_image;
  field_image = nullptr;
  std::free(field_pixels_);
  field_pixels_ = nullptr;
  std::free(gl_buffer_);
  gl_buffer_ = nullptr;
  std::free(sums_);
  sums_ = nullptr;
}

// ---------------------------------------------------------------- frame

double SWTransitionEngine::frame_memory(int w, int h) const {
  if (w < 1 || h < 1) return 0;
  SWGLLimits limits;
  if (sw_gl_limits(&limits) && !limits.fits(w, h)) return kFrameBeyondReach;
  const double image = (double)samples_of(w, h) * sizeof(unsigned short);
  const double texels = (double)texture_side(w) * (double)texture_side(h) * 8;
  const double textures = page_frame ? 2 : 1;
  // The GL buffer, the colour buffer the GL renders into before it copies
  // to it, their depth buffer (32 bits a pixel), the textures as filled and
  // the GL's copy of each.
  double bytes = image * 2.5 + textures * texels * 2;
  if (samples_index > 1) bytes += image * 2;  // the 32-bit sums
  if (field_mode == 2 || field_mode == 3) bytes += image;
  // A clip background: the GL draws it through a copy of its own, at 32
  // bits a sample once scaled.
  if (background_mode == 3) bytes += image * 2;
  return bytes;
}

std::string SWTransitionEngine::beyond_reach_line(int w, int h) const {
  SWGLLimits limits;
  return sw_gl_limits(&limits) && !limits.fits(w, h) ? limits.warning(w, h) : "";
}

bool SWTransitionEngine::run_transition_frame(double time, const RgbaImage* a, const RgbaImage* b, RgbaImage* out,
                                              const RgbaImage* c, std::string* refusal) {
  if (check_abort()) return true;
  if (!a || !out) return true;
  frame_time = time;
  clip_a = a;
  clip_b = b;
  clip_c = c;
  output_image = out;
  output_width = out->width;
  output_height = out->height;
  const bool rendered = render_transition_frame(refusal);
  clip_a = clip_b = clip_c = nullptr;
  output_image = nullptr;
  return rendered;
}

void SWTransitionEngine::render_or_pass_through(double time, const ImageInput& a, const RgbaImage* b, RgbaImage* out,
                                                const RgbaImage* c) {
  std::string refusal;
  if (!run_transition_frame(time, a.image, b, out, c, &refusal)) pass_input_through(a, out, refusal);
}

bool SWTransitionEngine::gl_has_room(int w, int h) const {
  // Its colour buffer (8 bytes a pixel) and its depth buffer (4 bytes),
  // rows padded to 64 bytes, made when the context is bound; its copy of a
  // texture; the two images a clip background passes through on its way
  // in; its vertex buffer; and a stack for each of its drawing threads,
  // started with the context. Some of these the GL does not check: a block
  // it cannot have there ends the process or stops it for good.
  const double image = (double)samples_of(w, h) * sizeof(unsigned short);
  double bytes = image * 1.5 + (double)h * 128;
  bytes += (double)texture_width * (double)texture_height * 8;
  if (background_mode == 3) bytes += image * 2;
  bytes += kGLVertexBuffer + (double)std::min(std::max(smp_numprocs(), 1), kMaxGLThreads) * kGLThreadStack;
  if (!(bytes < (double)SIZE_MAX / 2)) return false;
  void* room = sw_frame_alloc((size_t)bytes);
  std::free(room);
  return room != nullptr;
}

bool SWTransitionEngine::render_transition_frame(std::string* refusal) {
  hooks_->read_transition_controls(*this);
  const int w = output_width, h = output_height;
  if (w < 1 || h < 1 || !clip_a || !output_image) return true;
  auto refuse = [&](const char* format) {
    release_frame_memory();
    gl = nullptr;
    if (refusal) *refusal = frame_line(format, w, h);
    return false;
  };
  sw_gl_pin_baseline();
  gl = sw_gl();
  if (!gl) return refuse(kNoLibraryLine);
  const SWTransitionGL& g = *gl;

  // Frames past the GL's limits are refused before the node makes any image
  // (frame_memory); a frame that reaches the engine anyway is refused here.
  SWGLLimits limits;
  if (!sw_gl_limits(&limits)) return refuse(kNoContextLine);
  if (!limits.fits(w, h)) {
    release_frame_memory();
    gl = nullptr;
    if (refusal) *refusal = limits.warning(w, h);
    return false;
  }

  // The engine's buffers, then room for the GL's own beside them.
  const bool fields = field_mode == 2 || field_mode == 3;
  select_jitter_table(samples_index > 1 ? samples_index : 1);
  accumulate_ = samples_index > 1;
  if (fields) {
    field_pixels_ = static_cast<unsigned short*>(sw_frame_alloc(samples_of(w, h) * sizeof(unsigned short)));
    if (field_pixels_) field_image = new (std::nothrow) RgbaImage(w, h, 1.0f, field_pixels_, 0);
    if (!field_image || !field_image->valid()) return refuse(kNoMemoryLine);
  }
  gl_buffer_ = static_cast<unsigned short*>(sw_frame_alloc(samples_of(w, h) * sizeof(unsigned short)));
  texture = alloc_texture_buffer(w, h);
  if (page_frame) back_texture = alloc_texture_buffer(w, h);
  if (accumulate_) sums_ = static_cast<uint32_t*>(sw_frame_alloc(samples_of(w, h) * sizeof(uint32_t)));
  if (!gl_buffer_ || !texture || (page_frame && !back_texture) || (accumulate_ && !sums_) || !gl_has_room(w, h))
    return refuse(kNoMemoryLine);

  const CurrentContext previous = save_current(g);
  OSMesaContext ctx = g.CreateContextExt(OSMESA_RGBA, kDepthBits, 0, kAccumBits, nullptr);
  if (!ctx) return refuse(kNoContextLine);
  auto close_context = [&] {
    restore_current(g, previous);
    g.DestroyContext(ctx);
  };
  if (!g.MakeCurrent(ctx, gl_buffer_, GL_UNSIGNED_SHORT, w, h)) {
    close_context();
    return refuse(kNoTargetLine);
  }
  // A fresh context's viewport is its target's size once bound: 0 x 0 when
  // the GL could not have the target's buffers, which it may not report.
  // Nothing is drawn into a target the GL has not whole.
  GLint bound[4] = {0, 0, 0, 0};
  g.GetIntegerv(GL_VIEWPORT, bound);
  if (ran_out_of_memory(g) || bound[2] != w || bound[3] != h) {
    close_context();
    return refuse(kNoMemoryLine);
  }

  const float aspect = (float)w / (float)h;
  g.Viewport(0, 0, w, h);
  g.DepthFunc(GL_LEQUAL);

  bool interleave = false;
  hooks_->fill_textures(*this);
  render_accumulated_samples(aspect, (float)hooks_->progress_control().value, w, h, accumulate_);
  // A texture the GL could not copy draws nothing.
  bool out_of_memory = ran_out_of_memory(g);
  if (fields && !out_of_memory && !check_abort()) {
    double later = 0;
    hooks_->progress_control().get_at(frame_time + 0.5, &later);
    copy_output_to_field_image(w, h);
    render_accumulated_samples(aspect, (float)later, w, h, accumulate_);
    out_of_memory = ran_out_of_memory(g);
    interleave = true;
    // The wrappers hold the frame time's values again.
    double now = 0;
    hooks_->progress_control().get_at(frame_time, &now);
  }
  std::free(texture);
  texture = nullptr;
  std::free(back_texture);
  back_texture = nullptr;
  g.Finish();
  // Nothing of the GL touches the buffers from here on.
  close_context();
  if (out_of_memory) return refuse(kNoMemoryLine);
  if (interleave) interleave_field_lines(field_mode == 3, w, h);
  halve_output();
  release_frame_memory();
  gl = nullptr;
  return true;
}

void SWTransitionEngine::render_accumulated_samples(float aspect, float progress, int width, int height,
                                                    bool accumulate) {
  const SWTransitionGL& g = *gl;
  const size_t row_samples = (size_t)width * 4;
  if (accumulate)
    run_rows_fn(height, [&](int first, int last) {
      std::memset(sums_ + first * row_samples, 0, (size_t)(last - first + 1) * row_samples * sizeof(uint32_t));
    });
  for (int i = 0; i < sample_count; ++i) {
    draw_transition_background();
    hooks_->draw_sample(*this, aspect, progress, i);
    if (!accumulate) continue;
    // The sample is whole in the buffer only once the GL has finished.
    g.Finish();
    add_sample_to_sums(gl_buffer_, sums_, width, height);
  }
  if (accumulate) {
    // The last sample is in the sums: its buffer takes their mean.
    average_of_sums(sums_, sample_count, gl_buffer_, width, height);
  } else {
    g.Finish();
  }
}

void SWTransitionEngine::draw_transition_background() {
  const SWTransitionGL& g = *gl;
  g.ShadeModel(GL_FLAT);
  g.MatrixMode(GL_PROJECTION);
  g.LoadIdentity();
  g.Ortho(-1, 1, -1, 1, -1, 1);
  g.MatrixMode(GL_MODELVIEW);
  g.LoadIdentity();
  g.DepthMask(GL_TRUE);
  g.ClearDepth(1.0);
  g.Clear(GL_DEPTH_BUFFER_BIT);
  if (background_mode == 2)
    g.Color4f(0, 0, 0, 0);
  else
    g.Color3f(background[0], background[1], background[2]);
  g.Disable(GL_DEPTH_TEST);
  const float z = 0.999999f;
  g.Begin(GL_POLYGON);
  g.Vertex3f(-1, -1, z);
  g.Vertex3f(1, -1, z);
  g.Vertex3f(1, 1, z);
  g.Vertex3f(-1, 1, z);
  g.End();
  const RgbaImage* clip = page_frame ? clip_c : clip_b;
  if (background_mode == 3 && clip) {
    g.DepthMask(GL_FALSE);
    g.RasterPos4f(-1, -1, 0.000002f, 1);
    // B's 15-bit samples to the 16-bit range.
    for (GLenum scale : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE}) g.PixelTransferi(scale, 2);
    g.DrawPixels(output_width, output_height, GL_RGBA, GL_UNSIGNED_SHORT, clip->rows[0]);
    for (GLenum scale : {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE}) g.PixelTransferi(scale, 1);
    g.DepthMask(GL_TRUE);
  }
  g.Flush();
  g.Enable(GL_DEPTH_TEST);
}

void SWTransitionEngine::acc_perspective(double fovy, double aspect, double near_plane, double far_plane,
                                         double pixdx, double pixdy, double eyedx, double eyedy, double focus) {
  const double half = fovy * 3.141592658 / 180.0 / 2.0;
  const double top = near_plane / (std::cos(half) / std::sin(half));
  const double right = top * aspect;
  acc_frustum(-right, right, -top, top, near_plane, far_plane, pixdx, pixdy, eyedx, eyedy, focus);
}

void SWTransitionEngine::acc_frustum(double left, double right, double bottom, double top, double near_plane,
                                     double far_plane, double pixdx, double pixdy, double eyedx, double eyedy,
                                     double focus) {
  const SWTransitionGL& g = *gl;
  GLint viewport[4] = {0, 0, 0, 0};
  g.GetIntegerv(GL_VIEWPORT, viewport);
  const double vw = viewport[2] > 0 ? viewport[2] : 1, vh = viewport[3] > 0 ? viewport[3] : 1;
  const double dx = -(pixdx * (right - left) / vw + eyedx * near_plane / focus);
  const double dy = -(pixdy * (top - bottom) / vh + eyedy * near_plane / focus);
  g.MatrixMode(GL_PROJECTION);
  g.LoadIdentity();
  g.Frustum(left + dx, right + dx, bottom + dy, top + dy, near_plane, far_plane);
  g.MatrixMode(GL_MODELVIEW);
  g.LoadIdentity();
  g.Translatef((float)-eyedx, (float)-eyedy, 0);
}

void SWTransitionEngine::select_jitter_table(int index) {
  const JitterOffsets& t = ACCUM_JITTER_TABLE[std::min(std::max(index, 1), 10) - 1];
  sample_count = t.count;
  jitter_x = t.x;
  jitter_y = t.y;
}

unsigned short* SWTransitionEngine::alloc_texture_buffer(int width, int height) {
  texture_width = texture_side(width);
  texture_height = texture_side(height);
  return static_cast<unsigned short*>(sw_frame_alloc((size_t)texture_width * (size_t)texture_height * 8));
}

void SWTransitionEngine::pad_texture_edges(unsigned short* texels, int w, int h) const {
  if (w < 1 || h < 1) return;
  const int TW = texture_width, TH = texture_height;
  const size_t stride = (size_t)TW * 4;
  auto texel = [&](int c, int k) { return texels + k * stride + (size_t)c * 4; };
  // Past the last column and, wrapping, before the first.
  for (int k = 0; k < h; ++k) {
    if (w < TW) std::memcpy(texel(w, k), texel(w - 1, k), 8);
    if (w < TW - 1) std::memcpy(texel(TW - 1, k), texel(0, k), 8);
  }
  // The rows likewise, with the padded columns.
  auto copy_row = [&](int to, int from) {
    std::memcpy(texel(0, to), texel(0, from), (size_t)std::min(w + 1, TW) * 8);
    if (w < TW - 1) std::memcpy(texel(TW - 1, to), texel(TW - 1, from), 8);
  };
  if (h < TH) copy_row(h, h - 1);
  if (h < TH - 1) copy_row(TH - 1, 0);
}

void SWTransitionEngine::fill_texture_oriented(const RgbaImage* image, unsigned short* texels) {
  const int w = std::min(output_width, image->width), h = std::min(output_height, image->height);
  const bool rows_reversed = orientation == 2 || orientation == 4;
  const bool columns_reversed = orientation == 3 || orientation == 4;
  run_rows_fn(h, [&](int first, int last) {
    for (int k = first; k <= last; ++k) {
      const RgbaPixel* s = image->row(rows_reversed ? h - 1 - k : k);
      unsigned short* d = texels + (size_t)k * texture_width * 4;
      if (!columns_reversed) {
        const unsigned short* v = &s->r;
        for (int i = 0; i < w * 4; ++i) d[i] = (unsigned short)(v[i] * 2);
        continue;
      }
      for (int c = 0; c < w; ++c, d += 4) {
        const RgbaPixel& p = s[w - 1 - c];
        d[0] = (unsigned short)(p.r * 2);
        d[1] = (unsigned short)(p.g * 2);
        d[2] = (unsigned short)(p.b * 2);
        d[3] = (unsigned short)(p.a * 2);
      }
    }
  });
  pad_texture_edges(texels, w, h);
}

void SWTransitionEngine::copy_output_to_field_image(int width, int height) {
  const unsigned short* src = pass_result();
  const size_t row_samples = (size_t)width * 4;
  run_rows_fn(height, [&](int first, int last) {
    for (int k = first; k <= last; ++k)
      std::memcpy(field_image->rows[k], src + k * row_samples, row_samples * sizeof(unsigned short));
  });
}

void SWTransitionEngine::interleave_field_lines(bool even_rows_from_first_pass, int width, int height) {
  unsigned short* dst = const_cast<unsigned short*>(pass_result());
  const size_t row_samples = (size_t)width * 4;
  for (int k = even_rows_from_first_pass ? 0 : 1; k < height; k += 2)
    std::memcpy(dst + k * row_samples, field_image->rows[k], row_samples * sizeof(unsigned short));
}

void SWTransitionEngine::halve_output() { halve_into(pass_result(), output_image); }

// ---------------------------------------------------------------- hooks' set-up

void SWTransitionEngine::jittered_perspective(float aspect, int i) {
  acc_perspective(field_of_view, aspect, near_plane, far_plane, jitter_x[i], jitter_y[i], 0, 0, 1);
}

void SWTransitionEngine::place_camera(float aspect) {
  const SWTransitionGL& g = *gl;
  g.Translatef(0, 0, -eye_distance);
  g.Rotatef(camera_angle_x, 1, 0, 0);
  g.Rotatef(camera_angle_z, 0, 0, 1);
  g.Rotatef(camera_angle_y, 0, 1, 0);
  g.Translatef(-aspect / 2, -0.5f, 0);
}

void SWTransitionEngine::begin_lit_clip_texture(const LitSurface& surface) {
  const SWTransitionGL& g = *gl;
  g.MatrixMode(GL_TEXTURE);
  g.LoadIdentity();
  if (surface.texture_scaled) {
    g.Scalef(surface.texture_scale[0], surface.texture_scale[1], 1);
    g.Translatef(surface.texture_shift[0], surface.texture_shift[1], 0);
  }
  g.MatrixMode(GL_MODELVIEW);
  g.Enable(GL_DEPTH_TEST);
  // 16 bits kept per channel: the unsized format would store 8.
  g.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, texture_width, texture_height, 0, GL_RGBA, GL_UNSIGNED_SHORT,
               surface.texels ? surface.texels : texture);
  g.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLfloat)surface.wrap);
  g.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLfloat)surface.wrap);
  g.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)GL_NEAREST);
  g.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)GL_NEAREST);
  g.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)GL_MODULATE);
  if (surface.textured)
    g.Enable(GL_TEXTURE_2D);
  else
    g.Disable(GL_TEXTURE_2D);
  g.ShadeModel(surface.shading);
  g.LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, surface.local_viewer ? 1 : 0);
  struct Part {
    GLenum pname;
    const float* rgb;
  };
  const float* ambient = surface.ambient ? surface.ambient : surface_ambient;
  if (surface.emission) {
    const float v[4] = {surface.emission[0], surface.emission[1], surface.emission[2], 1};
    g.Materialfv(GL_FRONT, GL_EMISSION, v);
  }
  for (const Part& m : {Part{GL_AMBIENT, ambient}, Part{GL_DIFFUSE, surface_diffuse},
                        Part{GL_SPECULAR, surface_specular}}) {
    const float v[4] = {m.rgb[0], m.rgb[1], m.rgb[2], 1};
    g.Materialfv(GL_FRONT, m.pname, v);
  }
  // Past the GL's limit the value would be refused and the exponent left at 0.
  const float shine = std::min(std::max(shininess, 0.0f), kMaxShininess);
  g.Materialfv(GL_FRONT, GL_SHININESS, &shine);
  // A positional light, placed by the scene's modelview.
  const float position[3] = {light_position[0], light_position[1], light_position[2] * surface.light_z_scale};
  for (const Part& l : {Part{GL_POSITION, position}, Part{GL_AMBIENT, light_ambient},
                        Part{GL_DIFFUSE, light_diffuse}, Part{GL_SPECULAR, light_specular}}) {
    const float v[4] = {l.rgb[0], l.rgb[1], l.rgb[2], 1};
    g.Lightfv(GL_LIGHT0, l.pname, v);
  }
  g.Enable(GL_LIGHTING);
  g.Enable(GL_LIGHT0);
}

void SWTransitionEngine::end_lit_clip_texture() {
  gl->Disable(GL_TEXTURE_2D);
  gl->Disable(GL_LIGHTING);
  gl->Flush();
}
