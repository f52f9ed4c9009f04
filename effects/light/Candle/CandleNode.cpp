// Candle's node: the control table, the demos, the enable rules and the
// handle wiring.
#include "Candle.h"
#include "effects/light/common/light_handles.h"
#include "framework/enable_rules.h"

namespace {

// The cast is unchecked, so the plugin passed in must really be a Candle.
Candle* candle(PluginQ7* e) { return static_cast<Candle*>(e); }

// Each entry ties a host control to a CandleInfo member through a member pointer. Four carry
// change rules: Demos loads presets, Seed only raises the reseed flag for the next process_frame,
// and Use Matte and Wind refresh the enabled state of the controls that depend on them.
std::vector<ControlSpec> candle_controls() {
  using I = CandleInfo;
  // Shared by the colour entries, so the weak channels of the centre and edge colours and the last
  // argument of all three stay equal.
  const double dim = 0.00488289, over = 1.08448;
  return {
      option<&I::demos>("Demos: %s", "Evens,Edge,Centre,Still,Soft,Wiggly,Wild,Fluffy", 0, 3, 2)
          .on_change(run_rule<&Candle::load_demo>),
      position<&I::offset>("Offset_X", "Offset_Y", 0.5, 0.5, -5, 5, 0.001, 0, 0),
      numeric<&I::flame_width>("Width", 0.6, 0.001, 5, 0.01, 0, 2).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::top>("Top", 0.3, -5, 5, 0.01, 1, 0).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::bottom1>("Bottom1", 0.3, -5, 5, 0.01, 1, 1).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::bottom2>("Bottom2", 0.35, -5, 5, 0.01, 1, 2).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::bottom3>("Bottom3", 0.4, -5, 5, 0.01, 1, 3).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::bottom4>("Bottom4", 0.25, -5, 5, 0.01, 1, 4).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::density>("Flame Densit", 100, 0, 100, 0.01, 2, 0),
      numeric<&I::convection>("Convection", 40, 0, 100, 0.01, 2, 1),
      numeric<&I::flicker_speed>("Flicker Spee", 50, 0, 100, 0.01, 2, 2),
      numeric<&I::turbulence>("Turbulence", 40, 0, 100, 0.01, 2, 3),
      numeric<&I::frequency1>("Frequency 1", 30, 0, 100, 0.01, 2, 4),
      numeric<&I::frequency2>("Frequency 2", 70, 0, 100, 0.01, 2, 5),
      numeric<&I::base_softness>("Base Softnes", 10, 0, 100, 0.01, 1, 5),
      numeric<&I::edge_softness>("Edge Softnes", 30, 0, 100, 0.01, 1, 6),
      numeric<&I::seed>("Seed", 22, 1, 999, 1, 0, 6).on_change(run_rule<&Candle::request_reseed>),
      checkbox<&I::use_matte>("Use Matte", false, 0, 4).on_change(run_rule<&Candle::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 0, 5),
      checkbox<&I::wind>("Wind", false, 0, 7).on_change(run_rule<&Candle::update_wind_enables>),
      numeric<&I::wind_speed>("Wind Speed", 30, 0, 100, 0.01, 0, 10),
      position<&I::wind_source>("Wind Source_X", "Wind Source_Y", 0.95, 0.15, -5, 5, 0.001, 0, 8),
      position<&I::wind_target>("Wind Target_X", "Wind Target_Y", 0.3, 0.4, -5, 5, 0.001, 1, 8),
      numeric<&I::wind_spread>("Wind Spread", 60, 0, 180, 0.05, 1, 10).restores_any_angle(),
      colour<&I::core_colour>("Core Colour", 1.0, 1.0, 1.0, over, 0, 14),
      numeric<&I::core_share>("Proportion C", 50, 0, 100, 0.01, 0, 18),
      colour<&I::centre_colour>("Centre Colou", 0.98146, 0.98146, dim, over, 1, 14),
      numeric<&I::centre_share>("Proportion C", 50, 0, 100, 0.01, 1, 18),
      colour<&I::edge_colour>("Edge Colour", 1.0, dim, dim, over, 2, 14),
      numeric<&I::edge_share>("Proportion C", 50, 0, 100, 0.01, 2, 18),
      label("Candle", 4, 0),
      label("Wind", 4, 7),
      label("Colour", 4, 14),
  };
}

// All the handles get the same grabbed pointer, so they share one record of which is held. The
// wind line is given both wind positions, the same two that the source and target handles edit.
void candle_bind(NodeQ7*, PluginQ7* effect) {
  Candle* e = candle(effect);
  int* grabbed = &e->handle_grabbed;
  e->offset_handle.bind(e, grabbed, &e->offset);
  e->source_handle.bind(e, grabbed, &e->wind_source);
  e->target_handle.bind(e, grabbed, &e->wind_target);
  e->wind_line.bind(e, grabbed, &e->wind_source, &e->wind_target);
  // The order must match the indices from wrapper_index in CandleOverlay.cpp: width 0, top 1,
  // bottoms 2 to 5, spread 6. Reordering would make a handle edit the wrong control.
  FloatControlQ7* const shape[7] = {&e->flame_width,   &e->top,     &e->bottom1,    &e->bottom2,
                                    &e->bottom3, &e->bottom4, &e->wind_spread};
  e->shape.bind(e, grabbed, shape);
  paint_handles({&e->source_handle, &e->target_handle, &e->wind_line}, 0, 65535, 65535);
}

}  // namespace

// A preset sets just three controls. The first three change the colour shares and the other five
// the turbulence and its frequencies, so a colour preset and a motion preset can be combined.
void Candle::load_demo() {
  // Three member pointers with the value for each, so one piece of code can apply presets that
  // touch different controls.
  struct Demo {
    FloatControlQ7 CandleInfo::*a;
    FloatControlQ7 CandleInfo::*b;
    FloatControlQ7 CandleInfo::*c;
    double va, vb, vc;
  };
  using I = CandleInfo;
  // Rows follow the order of the names in the Demos option; a name added or moved there needs the
  // same change here.
  static const Demo kDemos[8] = {
      {&I::core_share, &I::centre_share, &I::edge_share, 50, 50, 50},
      {&I::core_share, &I::centre_share, &I::edge_share, 20, 40, 100},
      {&I::core_share, &I::centre_share, &I::edge_share, 100, 50, 10},
      {&I::turbulence, &I::frequency1, &I::frequency2, 0, 0, 0},
      {&I::turbulence, &I::frequency1, &I::frequency2, 16, 54, 38},
      {&I::turbulence, &I::frequency1, &I::frequency2, 68, 59, 60},
      {&I::turbulence, &I::frequency1, &I::frequency2, 68, 36, 80},
      {&I::turbulence, &I::frequency1, &I::frequency2, 8, 36, 80},
  };
  int v = 0;
  demos.get_at(-1.0, &v);
  // The choice counts from 1, so 4, "Still", reads kDemos[3] and sets turbulence to 0, which makes
  // flame_columns skip the noise. Anything outside the table changes nothing.
  if (v < 1 || v > 8) return;
  const Demo& d = kDemos[v - 1];
  (this->*d.a).set(-1, d.va);
  (this->*d.b).set(-1, d.vb);
  (this->*d.c).set(-1, d.vc);
}

// Only the controls' enabled state changes here; their values are kept for when wind is switched
// on again.
void Candle::update_wind_enables() {
  enable_while_checked(wind, {&wind_source, &wind_target, &wind_spread, &wind_speed});
}

void Candle::update_matte_enables() { enable_while_checked(use_matte, {&invert_matte}); }

// Runs both rules again, so the enabled state agrees with the checkboxes even if no change rule
// has run for them.
void Candle::prepare_frame() {
  update_wind_enables();
  update_matte_enables();
}

// The 2 agrees with the two entries of CandleInfo's input array, picture and matte.
ZEPHRONS_EFFECT(Candle, CandleInfo, "4032ea0d-3475-45ea-9674-ef07894cb74c", 2, candle_controls, candle_bind)
