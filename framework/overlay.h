// Overlay bases: the effect's overlay and its handles.
#pragma once

// Mouse actions.
enum { MOUSE_HOVER = 0, MOUSE_PRESS = 1, MOUSE_DRAG = 2, MOUSE_RELEASE = 3 };

class OverlayQ7 {
 public:
  virtual ~OverlayQ7() = default;
  virtual void draw() {}
  virtual void mouse(int action, float x, float y) {}
  void overlay_draw_hook() {}

  int width = 0, height = 0;
  float aspect_num = 1, aspect_den = 1;
  float zoom = 1;
};

class OverlayControlQ7 {
 public:
  virtual ~OverlayControlQ7() = default;
  virtual void mouse(int action, float x, float y) {}
  virtual void apply(int action, float x, float y) {}

  int* grab_flag = nullptr;
  int colour[4] = {65535, 65535, 65535, 65535};
  bool shown = true;
  int active_handle = 0;
  int hover_handle = 0;
  OverlayQ7* owner = nullptr;
};
