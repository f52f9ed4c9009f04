/*
 * Supplies the table of GL function pointers that frames draw through: an installed table wins,
 * otherwise the library's own is filled on first use and kept for the life of the process. The
 * installed table, its generation counter and the frame allocator are separate atomics, so they
 * can be replaced while other threads read them.
 */
#include "sw_gl.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// F is deduced from the slot, so the address is cast to the exact type of the table's field. A
// failed lookup leaves null in the slot and returns false.
template <class F>
bool load(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(OSMesaGetProcAddress(name));
  return *slot != nullptr;
}

// The library's table; null when an entry is missing.
const SWTransitionGL* library_table() {
  static SWTransitionGL table;
  // The initialiser of a local static runs once even when several threads arrive together, and the
  // others wait for it, so none sees a half-filled table. A failure is remembered too: later calls
  // return null without looking anything up again.
  static const bool ok = [] {
    SWTransitionGL& t = table;
    t.CreateContextExt = &OSMesaCreateContextExt;
    t.MakeCurrent = &OSMesaMakeCurrent;
    t.DestroyContext = &OSMesaDestroyContext;
    t.GetCurrentContext = &OSMesaGetCurrentContext;
    t.GetIntegervOSMesa = &OSMesaGetIntegerv;
    t.GetColorBuffer = &OSMesaGetColorBuffer;
    t.PixelStore = &OSMesaPixelStore;
    bool all = true;
    // The &= does not short-circuit, so the remaining entries are still looked up after one has
    // failed.
    all &= load(&t.Viewport, "glViewport");
    all &= load(&t.DepthFunc, "glDepthFunc");
    all &= load(&t.DepthMask, "glDepthMask");
    all &= load(&t.ClearDepth, "glClearDepth");
    all &= load(&t.Clear, "glClear");
    all &= load(&t.ClearAccum, "glClearAccum");
    all &= load(&t.Accum, "glAccum");
    all &= load(&t.ShadeModel, "glShadeModel");
    all &= load(&t.MatrixMode, "glMatrixMode");
    all &= load(&t.LoadIdentity, "glLoadIdentity");
    all &= load(&t.Ortho, "glOrtho");
    all &= load(&t.Frustum, "glFrustum");
    all &= load(&t.GetIntegerv, "glGetIntegerv");
    all &= load(&t.Translatef, "glTranslatef");
    all &= load(&t.Rotatef, "glRotatef");
    all &= load(&t.Scalef, "glScalef");
    all &= load(&t.PushMatrix, "glPushMatrix");
    all &= load(&t.PopMatrix, "glPopMatrix");
    all &= load(&t.Enable, "glEnable");
    all &= load(&t.Disable, "glDisable");
    all &= load(&t.CullFace, "glCullFace");
    all &= load(&t.Color3f, "glColor3f");
    all &= load(&t.Color4f, "glColor4f");
    all &= load(&t.Begin, "glBegin");
    all &= load(&t.End, "glEnd");
    all &= load(&t.Vertex3f, "glVertex3f");
    all &= load(&t.Normal3f, "glNormal3f");
    all &= load(&t.TexCoord2f, "glTexCoord2f");
    all &= load(&t.RasterPos4f, "glRasterPos4f");
    all &= load(&t.PixelTransferi, "glPixelTransferi");
    all &= load(&t.DrawPixels, "glDrawPixels");
    all &= load(&t.TexImage2D, "glTexImage2D");
    all &= load(&t.TexParameterf, "glTexParameterf");
    all &= load(&t.TexEnvf, "glTexEnvf");
    all &= load(&t.LightModeli, "glLightModeli");
    all &= load(&t.LightModelf, "glLightModelf");
    all &= load(&t.Lightfv, "glLightfv");
    all &= load(&t.Materialfv, "glMaterialfv");
    all &= load(&t.Flush, "glFlush");
    all &= load(&t.Finish, "glFinish");
    all &= load(&t.GetError, "glGetError");
    return all;
  }();
  // Every GL entry of the table is loaded above.
  static_assert(sizeof(SWTransitionGL) == 48 * sizeof(void (*)()), "load the new entries here");
  return ok ? &table : nullptr;
}

std::atomic<const SWTransitionGL*> g_installed{nullptr};
std::atomic<unsigned> g_generation{0};
std::atomic<void* (*)(size_t)> g_alloc{nullptr};

}  // namespace

const SWTransitionGL* sw_gl() {
  // One read serves both the test and the result, so an install in between cannot turn a tested
  // pointer into null.
  const SWTransitionGL* t = g_installed.load();
  return t ? t : library_table();
}

void sw_gl_install(const SWTransitionGL* table) {
  // Only the pointer is kept, so the table must outlive its use. It is stored before the counter
  // rises: whoever sees the new generation also gets this table or a later one.
  g_installed.store(table);
  ++g_generation;
}

unsigned sw_gl_generation() { return g_generation.load(); }

void* sw_frame_alloc(size_t bytes) {
  void* (*alloc)(size_t) = g_alloc.load();
  return alloc ? alloc(bytes) : std::malloc(bytes);
}

void sw_frame_allocator_install(void* (*alloc)(size_t bytes)) { g_alloc.store(alloc); }

void sw_gl_pin_baseline() {
  static std::once_flag once;
  // The final 0 makes setenv leave an existing value alone, even an empty one.
  std::call_once(once, [] { setenv("GALLIUM_OVERRIDE_CPU_CAPS", "sse4.1", 0); });
}
