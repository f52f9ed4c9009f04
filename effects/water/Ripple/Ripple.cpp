/*
 * Connects the flat ripple's controls to the shared water and wave code. For a frame, the controls
 * are packed by ripple_water_controls and turned into surface fields, then the wave is set, and
 * render draws from both. The panel rules run from prepare_frame and are also handed to the
 * control rows.
 */
#include "Ripple.h"

#include "effects/water/common/ripple_controls.h"

void Ripple::update_light_enables() { update_water_light_enables(ripple_water_controls(*this)); }
void Ripple::update_matte_enables() { update_water_matte_enables(ripple_water_controls(*this)); }

void Ripple::prepare_frame() {
  update_light_enables();
  update_matte_enables();
}

void Ripple::process_frame() {
  if (check_abort()) return;
  surface.fill_fields(ripple_water_controls(*this), input[0], input[1].image, output.image);
  waves.wave = ripple_wave(*this);
  // Set on each frame along with the wave, before render is given the tables; this effect has no
  // perspective plane.
  waves.on_plane = false;
  surface.render(waves);
}

void Ripple::draw() { draw_ripple_handles(*this); }

void Ripple::mouse(int action, float x, float y) { ripple_handles_mouse(*this, action, x, y); }

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> ripple_controls() {
  const RippleRowLabels labels = {{"X Amp", "Y Amp", "X Freq", "Y Freq", "X Phase", "Y Phase"}, 4, 0, 0};
  std::vector<ControlSpec> rows =
      ripple_rows<RippleInfo>(labels, run_rule<&Ripple::update_light_enables>, run_rule<&Ripple::update_matte_enables>);
  rows.push_back(label("Ripple", 4, 0));
  rows.push_back(label("Light", 4, 7));
  return rows;
}

static void bind_handles(NodeQ7*, PluginQ7* effect) {
  bind_ripple_handles(*static_cast<Ripple*>(effect));
}

ZEPHRONS_EFFECT(Ripple, RippleInfo, "5BF750D0-954E-41e0-987D-3B7B123A333A", 2, ripple_controls, bind_handles)
