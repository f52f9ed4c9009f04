/*
 * Looks up control defaults by matching wrappers against the node's table, manages reusable work
 * images, and places the dot's circle.
 */
#include "tv_panel.h"

#include <new>

void tv_reset_to_defaults(NodeQ7* node, ControlQ7* const* wrappers, int count) {
  if (!node) return;
  for (int k = 0; k < count; ++k) {
    ControlQ7* w = wrappers[k];
    for (int i = 0; i < node->descriptor.num_controls; ++i) {
      // Wrappers are matched by address; one that is not in the table is skipped silently.
      if (node->wrapper(i) != w) continue;
      const double def = node->descriptor.controls[i].def;
      // The wrapper's real type selects the setter, and a type outside these three is left
      // unchanged.
      if (auto* f = dynamic_cast<FloatControlQ7*>(w))
        f->set(-1, def);
      else if (auto* n = dynamic_cast<IntegerControlQ7*>(w))
        n->set(-1, (long)def);
      else if (auto* c = dynamic_cast<CheckboxControlQ7*>(w))
        c->set(-1, def != 0);
      break;
    }
  }
}

void tv_reset_to_defaults(NodeQ7* node, std::initializer_list<ControlQ7*> wrappers) {
  tv_reset_to_defaults(node, wrappers.begin(), (int)wrappers.size());
}

RgbaImage* tv_work_image(std::unique_ptr<RgbaImage>& slot, int width, int height) {
  if (!slot || slot->width != width || slot->height != height) {
    // The old image is freed before the new one is allocated, so both never occupy memory
    // together.
    slot.reset();
    slot.reset(new (std::nothrow) RgbaImage(width, height));
    // An image object can exist without usable pixels; dropping it makes null the one failure
    // callers must test.
    if (slot && !slot->valid()) slot.reset();
  }
  return slot.get();
}

void tv_draw_dot_circle(OverlayQ7* overlay, CircleOverlayQ7* circle, double size) {
  circle->x = 0.5f;
  circle->y = 0.5f;
  circle->size_x = (float)size;
  circle->size_y = (float)size * overlay->overlay_aspect();
  circle->angle = 0;
  circle->circle = 1;
  circle->dashed = 0;
  overlay->draw_circle(circle);
}
