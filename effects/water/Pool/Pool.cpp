/*
 * Shows the source through waves spread around one centre, and declares the panel and handles that
 * steer them. For each frame the control values go into the surface and the wave settings, and
 * render_pool_frame works from those two. The enable rules run together in prepare_frame, and one
 * at a time when the control that drives them changes. Surface and waves are members that
 * process_frame rewrites, so one instance must not render two frames at once.
 */
#include "Pool.h"

#include "effects/water/common/pool_controls.h"
#include "effects/water/common/ripple_controls.h"

void Pool::update_light_enables() { update_water_light_enables(ripple_water_controls(*this)); }
void Pool::update_matte_enables() { update_water_matte_enables(ripple_water_controls(*this)); }
void Pool::update_style_enables() { update_pool_style_enables(*this); }

void Pool::prepare_frame() {
  update_matte_enables();
  update_light_enables();
  update_style_enables();
}

void Pool::process_frame() {
  if (check_abort()) return;
  surface.fill_fields(ripple_water_controls(*this), input[0], input[1].image, output.image);
  // Comes after fill_fields so that nothing stored there can replace the fixed index, which has no
  // entry in the control table.
  surface.index = 1.45f;
  waves.wave = pool_wave(*this, *output.image);
  waves.on_plane = false;
  waves.swap_swirl_central = false;
  render_pool_frame(*this, surface, waves);
}

void Pool::draw() { draw_pool_handles(*this, true); }

// Each handle gets the event in turn; nothing here stops the round once one has reacted.
void Pool::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  light_handle.mouse(action, x, y);
  radius_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> pool_controls() {
  using I = PoolInfo;
  return {
      position<&I::centre>("Center_X", "Center_Y", 0.5, 0.5, -5, 5, 0.001, 0, 1),
      numeric<&I::radius>("Radius", 0.5, 0.001, 10, 0.01, 0, 3),
      numeric<&I::frequency>("Frequency", 8, 0.01, 100, 0.01, 0, 4),
      numeric<&I::phase>("Phase", 0, 0, 100, 0.01, 0, 5),
      numeric<&I::wave_height>("Height", 1, 0, 10, 0.01, 0, 6),
      option<&I::fill_mode>("FillMode: %s", "EdgeDup,Black,Wrap", 0, 1, 1),
      option<&I::style>("Style: %s", "Pond,Swirl,Central,Twirl+Tightness", 0, 0, 0)
          .on_change(run_rule<&Pool::update_style_enables>),
      numeric<&I::tightness>("Tightness", 4, -20, 20, 0.01, 1, 0),
      checkbox<&I::lighting>("Lighting", false, 1, 3).on_change(run_rule<&Pool::update_light_enables>),
      numeric<&I::chromatic>("ChromaticAb", 0, 0, 200, 0.01, 1, 2),
      numeric<&I::light_bright>("Light Bright", 100, 0, 200, 0.01, 2, 0),
      position<&I::light>("Light_X", "Light_Y", 0.75, 0.75, -5, 5, 0.001, 1, 4),
      numeric<&I::light_z>("LightZ", 0.5, 0.05, 5, 0.01, 1, 6),
      numeric<&I::gloss>("Gloss", 45, 1, 1000, 0.01, 2, 1),
      numeric<&I::contrast>("Contrast", 100, 0, 100, 0.01, 2, 2),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 1, 2, 3),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 3, 2).on_change(run_rule<&Pool::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 3, 3),
      label("Pool", 4, 0),
  };
}

// static_cast does no check, so this binder must only be handed a Pool; registering it beside the
// class below keeps the two paired.
static void bind_handles(NodeQ7*, PluginQ7* effect) { bind_pool_handles(*static_cast<Pool*>(effect)); }

ZEPHRONS_EFFECT(Pool, PoolInfo, "7AC036F5-C48D-4566-A3F6-1A97146736AB", 2, pool_controls, bind_handles)
