// GL entry points the overlay code uses, loaded through the off-screen
// library's proc-address lookup into one table (libGL is never linked).
// A test can install a recording table instead.
#pragma once

#include "fxnode.h"

struct HostGL {
  void (*Begin)(unsigned mode);
  void (*End)();
  void (*Vertex2f)(float x, float y);
  void (*Color4us)(unsigned short r, unsigned short g, unsigned short b, unsigned short a);
  void (*LineWidth)(float w);
  void (*PointSize)(float s);
  void (*Enable)(unsigned cap);
  void (*Disable)(unsigned cap);
  void (*BlendFunc)(unsigned s, unsigned d);
  void (*Hint)(unsigned target, unsigned mode);
  void (*Color4f)(float r, float g, float b, float a);
};

// The table overlay drawing goes through; null when no GL context is current.
FXHOST_API const HostGL* host_gl();
FXHOST_API void host_set_gl(const HostGL* table);
