/*
 * Draws a frame and then a node's overlay in an off-screen OSMesa context, and reads the result
 * back as 16-bit samples. draw catches failed allocations around draw_over, which does the work in
 * order: checks, context, function tables, background, overlay, read-back. Context, tables and
 * buffers stay in Impl from one draw to the next, so draw_over sets projection, blending, line
 * width and colour again for each frame.
 */
#include "overlay_render.h"

#include <GL/osmesa.h>

#include <vector>

#include "gl.h"

namespace {

// Entry points only the host itself uses (background, projection, read-back).
struct HostOnlyGL {
  void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
  void (*MatrixMode)(GLenum);
  void (*LoadIdentity)();
  void (*Ortho)(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble);
  void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void (*Clear)(GLbitfield);
  void (*RasterPos2i)(GLint, GLint);
  void (*PixelZoom)(GLfloat, GLfloat);
  void (*PixelStorei)(GLenum, GLint);
  void (*DrawPixels)(GLsizei, GLsizei, GLenum, GLenum, const void*);
  void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  void (*Finish)();
};

template <class F>
bool load(F* slot, const char* name, std::string* missing) {
  *slot = reinterpret_cast<F>(OSMesaGetProcAddress(name));
  // Only the first missing name is kept. load_tables ignores the return values and judges by this
  // string.
  if (!*slot && missing->empty()) *missing = name;
  return *slot != nullptr;
}

}  // namespace

struct OverlayRenderer::Impl {
  OSMesaContext ctx = nullptr;
  bool loaded = false;
  HostGL gl{};
  HostOnlyGL host{};
  std::vector<unsigned char> buffer, pixels;

  bool init(std::string* error) {
    if (!ctx) {
      ctx = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
      if (!ctx) {
        *error = "cannot create an off-screen GL context";
        return false;
      }
    }
    return true;
  }

  bool load_tables(std::string* error) {
    if (loaded) return true;
    std::string missing;
    load(&gl.Begin, "glBegin", &missing);
    load(&gl.End, "glEnd", &missing);
    load(&gl.Vertex2f, "glVertex2f", &missing);
    load(&gl.Color4us, "glColor4us", &missing);
    load(&gl.LineWidth, "glLineWidth", &missing);
    load(&gl.PointSize, "glPointSize", &missing);
    load(&gl.Enable, "glEnable", &missing);
    load(&gl.Disable, "glDisable", &missing);
    load(&gl.BlendFunc, "glBlendFunc", &missing);
    load(&gl.Hint, "glHint", &missing);
    load(&gl.Color4f, "glColor4f", &missing);
    // Every entry of the plug-ins' table is loaded above.
    static_assert(sizeof(HostGL) == 11 * sizeof(void (*)()), "load the new HostGL entries here");
    load(&host.Viewport, "glViewport", &missing);
    load(&host.MatrixMode, "glMatrixMode", &missing);
    load(&host.LoadIdentity, "glLoadIdentity", &missing);
    load(&host.Ortho, "glOrtho", &missing);
    load(&host.ClearColor, "glClearColor", &missing);
    load(&host.Clear, "glClear", &missing);
    load(&host.RasterPos2i, "glRasterPos2i", &missing);
    load(&host.PixelZoom, "glPixelZoom", &missing);
    load(&host.PixelStorei, "glPixelStorei", &missing);
    load(&host.DrawPixels, "glDrawPixels", &missing);
    load(&host.ReadPixels, "glReadPixels", &missing);
    load(&host.Finish, "glFinish", &missing);
    if (!missing.empty()) {
      *error = "the off-screen GL library has no " + missing;
      return false;
    }
    // Set only once every entry was found, so a failed load is tried again on the next draw.
    loaded = true;
    return true;
  }

  ~Impl() {
    if (!ctx) return;
    // The context still points into buffer, so it is released and destroyed here, before the
    // members go.
    if (OSMesaGetCurrentContext() == ctx) OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    OSMesaDestroyContext(ctx);
  }
};

OverlayRenderer::OverlayRenderer() : impl_(new Impl) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
OverlayRenderer::~OverlayRenderer() = default;

bool OverlayRenderer::draw(FXNode* node, const _image_str* frame, _image_str* out, std::string* error) {
  try {
    return draw_over(node, frame, out, error);
  } catch (const std::bad_alloc&) {
    // An exception can leave draw_overlay while the table is still set for the plug-ins, so it is
    // withdrawn here too.
    host_set_gl(nullptr);
    *error = "overlay: not enough memory to draw over the frame";
    return false;
  }
}

bool OverlayRenderer::draw_over(FXNode* node, const _image_str* frame, _image_str* out, std::string* error) {
  if (!node || !frame || !out || !frame->data || !out->data || frame->width != out->width ||
      frame->height != out->height) {
    *error = "overlay: no frame to draw over";
    return false;
  }
  Impl& m = *impl_;
  const int w = frame->width, h = frame->height;
  if (!m.init(error)) return false;
  // OSMesa draws straight into this memory. assign may move it, hence the new OSMesaMakeCurrent on
  // each draw. The cast comes first to keep the product out of int.
  m.buffer.assign((size_t)w * h * 4, 0);
  if (!OSMesaMakeCurrent(m.ctx, m.buffer.data(), GL_UNSIGNED_BYTE, w, h)) {
    *error = "overlay: cannot draw a " + std::to_string(w) + "x" + std::to_string(h) + " picture off screen";
    return false;
  }
  if (!m.load_tables(error)) return false;
  const HostOnlyGL& g = m.host;
  g.Viewport(0, 0, w, h);
  g.MatrixMode(GL_PROJECTION);
  g.LoadIdentity();
  g.Ortho(0, w, 0, h, -1, 1);
  g.MatrixMode(GL_MODELVIEW);
  g.LoadIdentity();
  g.ClearColor(0, 0, 0, 1);
  g.Clear(GL_COLOR_BUFFER_BIT);

  // Background: host rows are bottom first, as glDrawPixels takes them.
  m.gl.Disable(GL_BLEND);
  // Rows of 16-bit samples follow each other without padding. With GL's default alignment of 4, a
  // 5 pixel wide RGB row of 30 bytes would be read as 32, and each later row would shift.
  g.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
  g.PixelZoom(1, 1);
  // The projection set above counts pixels from the bottom left corner, so the frame starts there.
  // Under the centred projection below, 0, 0 would be the middle of the picture.
  g.RasterPos2i(0, 0);
  g.DrawPixels(w, h, frame->channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_SHORT, frame->data);

  // The overlay space a viewer gives: output pixels, y up, origin at the
  // centre of the picture (a point x, y of the output is drawn at
  // x - width / 2, y - height / 2).
  g.MatrixMode(GL_PROJECTION);
  g.LoadIdentity();
  // For 1920x1080, x runs from -960 to 960 and y from -540 to 540. Ortho multiplies the current
  // matrix, so the first projection has to be cleared before it.
  g.Ortho(-0.5 * w, 0.5 * w, -0.5 * h, 0.5 * h, -1, 1);
  g.MatrixMode(GL_MODELVIEW);
  m.gl.Enable(GL_BLEND);
  m.gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  m.gl.LineWidth(1);
  m.gl.PointSize(1);
  m.gl.Color4f(1, 1, 1, 1);

  host_set_gl(&m.gl);
  node->draw_overlay(nullptr);
  host_set_gl(nullptr);
  g.Finish();

  m.pixels.resize((size_t)w * h * 4);
  g.PixelStorei(GL_PACK_ALIGNMENT, 1);
  g.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, m.pixels.data());
  const int oc = out->channels == 4 ? 4 : 3;
  const unsigned char* s = m.pixels.data();
  unsigned short* d = out->data;
  for (size_t i = 0, n = (size_t)w * h; i < n; ++i, s += 4, d += oc) {
    // 257 spreads 8 bits over the whole 16-bit range: 0 stays 0, 128 gives 32896 and 255 gives
    // 65535.
    d[0] = (unsigned short)(s[0] * 257);
    d[1] = (unsigned short)(s[1] * 257);
    d[2] = (unsigned short)(s[2] * 257);
    if (oc == 4) d[3] = 65535;
  }
  out->flags = 0;
  return true;
}
