// The off-screen GL the transition engine renders with: the off-screen
// library's calls and the GL entry points of the engine and its geometry
// hooks, in one table of the engine's own. The GL entries are loaded through
// the library's proc-address lookup (libGL is never linked); a test can
// install a recording table instead.
#pragma once

#include <GL/osmesa.h>

#include <cstddef>

struct SWTransitionGL {
  // ---- off-screen library
  OSMesaContext (*CreateContextExt)(GLenum format, GLint depth_bits, GLint stencil_bits, GLint accum_bits,
                                    OSMesaContext share);
  GLboolean (*MakeCurrent)(OSMesaContext ctx, void* buffer, GLenum type, GLsizei width, GLsizei height);
  void (*DestroyContext)(OSMesaContext ctx);
  OSMesaContext (*GetCurrentContext)();
  void (*GetIntegervOSMesa)(GLint pname, GLint* value);
  GLboolean (*GetColorBuffer)(OSMesaContext ctx, GLint* width, GLint* height, GLint* format, void** buffer);
  void (*PixelStore)(GLint pname, GLint value);

  // ---- GL
  void (*Viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
  void (*DepthFunc)(GLenum func);
  void (*DepthMask)(GLboolean flag);
  void (*ClearDepth)(GLclampd depth);
  void (*Clear)(GLbitfield mask);
  void (*ClearAccum)(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
  void (*Accum)(GLenum op, GLfloat value);
  void (*ShadeModel)(GLenum mode);
  void (*MatrixMode)(GLenum mode);
  void (*LoadIdentity)();
  void (*Ortho)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val);
  void (*Frustum)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val,
                  GLdouble far_val);
  void (*GetIntegerv)(GLenum pname, GLint* params);
  void (*Translatef)(GLfloat x, GLfloat y, GLfloat z);
  void (*Rotatef)(GLfloat angle, GLfloat x, GLfloat y, GLfloat z);
  void (*Scalef)(GLfloat x, GLfloat y, GLfloat z);
  void (*PushMatrix)();
  void (*PopMatrix)();
  void (*Enable)(GLenum cap);
  void (*Disable)(GLenum cap);
  void (*CullFace)(GLenum mode);
  void (*Color3f)(GLfloat r, GLfloat g, GLfloat b);
  void (*Color4f)(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
  void (*Begin)(GLenum mode);
  void (*End)();
  void (*Vertex3f)(GLfloat x, GLfloat y, GLfloat z);
  void (*Normal3f)(GLfloat x, GLfloat y, GLfloat z);
  void (*TexCoord2f)(GLfloat s, GLfloat t);
  void (*RasterPos4f)(GLfloat x, GLfloat y, GLfloat z, GLfloat w);
  void (*PixelTransferi)(GLenum pname, GLint param);
  void (*DrawPixels)(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels);
  void (*TexImage2D)(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                     GLint border, GLenum format, GLenum type, const GLvoid* pixels);
  void (*TexParameterf)(GLenum target, GLenum pname, GLfloat param);
  void (*TexEnvf)(GLenum target, GLenum pname, GLfloat param);
  void (*LightModeli)(GLenum pname, GLint param);
  void (*LightModelf)(GLenum pname, GLfloat param);
  void (*Lightfv)(GLenum light, GLenum pname, const GLfloat* params);
  void (*Materialfv)(GLenum face, GLenum pname, const GLfloat* params);
  void (*Flush)();
  void (*Finish)();
  GLenum (*GetError)();
};

// A vertex of a flat piece lying in the z = 0 plane and facing the viewer,
// at (x, y) with texture coordinates (s, t).
inline void flat_vertex(const SWTransitionGL& g, float x, float y, float s, float t) {
  g.Normal3f(0, 0, 1);
  g.TexCoord2f(s, t);
  g.Vertex3f(x, y, 0);
}

// Flat quads from (x0, y0) to (x1, y1). A column takes s = x s_per_x and t
// from 0 at y0 to t1 at y1, wound (x0, y0), (x1, y0), (x1, y1), (x0, y1); a
// row takes s from 0 at x0 to s1 at x1 and t = y t_per_y, wound (x0, y0),
// (x0, y1), (x1, y1), (x1, y0).
inline void flat_column_quad(const SWTransitionGL& g, float x0, float x1, float y0, float y1, float s_per_x,
                             float t1) {
  flat_vertex(g, x0, y0, x0 * s_per_x, 0);
  flat_vertex(g, x1, y0, x1 * s_per_x, 0);
  flat_vertex(g, x1, y1, x1 * s_per_x, t1);
  flat_vertex(g, x0, y1, x0 * s_per_x, t1);
}
inline void flat_row_quad(const SWTransitionGL& g, float x0, float x1, float y0, float y1, float s1, float t_per_y) {
  flat_vertex(g, x0, y0, 0, y0 * t_per_y);
  flat_vertex(g, x0, y1, 0, y1 * t_per_y);
  flat_vertex(g, x1, y1, s1, y1 * t_per_y);
  flat_vertex(g, x1, y0, s1, y0 * t_per_y);
}

// The table frames render through: the installed one, else the library's
// (loaded once); null when the library lacks an entry.
const SWTransitionGL* sw_gl();
// Installs a table (tests); null goes back to the library's.
void sw_gl_install(const SWTransitionGL* table);
// Changes whenever a table is installed.
unsigned sw_gl_generation();

// Memory a frame takes (texture, GL buffer, sums, field image): std::malloc
// unless a test installs another allocator (null: std::malloc again). Freed
// with std::free.
void* sw_frame_alloc(size_t bytes);
void sw_frame_allocator_install(void* (*alloc)(size_t bytes));

// Holds the software GL to one instruction-set baseline, so every x86-64
// machine renders the same pixels: unless the user set it, sets
// GALLIUM_OVERRIDE_CPU_CAPS to sse4.1 once, before the process's first
// context (the GL reads it when it starts).
void sw_gl_pin_baseline();
