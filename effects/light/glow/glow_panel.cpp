/*
 * Switches the blur group's controls between available and unavailable as the display choice and
 * the split switch change.
 */
#include "glow_panel.h"

#include "effects/light/common/light_rules.h"

void apply_split_rule(const GlowBlurWrappers& w, bool split) { enable_split_blur(split, *w.red, *w.green, *w.blue, *w.rgb); }

void apply_display_rule(const GlowBlurWrappers& w, int display, double time) {
  if (display == 1 || display == 3) {
    w.brightness->set_disabled(false);
    w.split->set_disabled(false);
    // Display 2 disables all four widths, so the split rule must run again to restore the right
    // ones.
    apply_split_rule(w, on_at(*w.split, time));
  } else if (display == 2) {
    for (ControlQ7* c : std::initializer_list<ControlQ7*>{w.brightness, w.split, w.red, w.green, w.blue, w.rgb})
      c->set_disabled(true);
  }
}
