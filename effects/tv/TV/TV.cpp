/*
 * Runs the control side of the effect: it greys and resets groups of controls, writes the demo
 * presets, turns the aerial's position and angle into fault settings, and draws the aerial over
 * the viewer. The controls in TVInfo are the shared state, and group() is the one place that says
 * which of them belong together. A change on the panel reaches the methods through the on_change
 * callbacks of tv_controls, and prepare_frame works out the greying again. Presets and the aerial
 * both write controls at the current time, so load_demo holds the aerial's rule back while it
 * places the aerial.
 */
#include "TV.h"

#include <algorithm>
#include <cmath>

#include "framework/enable_rules.h"
#include "imagelib/noise_table.h"
#include "tv_panel.h"
#include "tv_sync_stages.h"

// The noise table is held by a plain pointer, while the generator, its seed and the sine table
// belong to this instance.
TV::TV() : noise(shared_noise_table()) {
  noise_table_generator(&rng, &seed);
  make_sine_table_1024(sine);
}

// ---------------------------------------------------------------- panel

TvGroup TV::group(TvGroupId g) {
  // The result points at members of this object and must not outlive it. A parameter left out of
  // its group's list is neither greyed with the switch nor reset by the group's "Default".
  switch (g) {
    case kTvSnow: return {&snow, {&snow_density, &snow_brightness, &snow_styling, &fuzzy_snow}, &snow_default};
    case kTvGhosts: return {&ghosts, {&ghost_count, &ghost_bright, &ghost_offset, &negative_ghosts}, &ghosts_default};
    case kTvEdges: return {&edges, {&edge_width, &edge_depth}, &edges_default};
    case kTvHold:
      return {&hold, {&scale1, &scale2, &phase1, &phase2, &roll1, &roll2, &shift, &wave}, &hold_default};
    case kTvWrap: return {&wrap, {&coarse, &fine}, &wrap_default};
    case kTvVRoll: return {&vroll, {&vroll_speed, &vroll_offset}, &vroll_default};
    case kTvGun: return {&gun, {&red_gun, &green_gun, &blue_gun}, &gun_default};
    case kTvScan: return {&scan, {&scan_width, &scan_brightness}, &scan_default};
    case kTvRoll: return {&roll, {&roll_speed, &roll_width, &roll_dim, &roll_offset}, &roll_default};
    case kTvWhiteDot: return {&white_dot, {&dot_size, &blur_rate}, &white_dot_default};
    case kTvFastForward: return {&fast_forward, {&ff_speed, &ff_smear, &with_bars}, &ff_default};
    // Covers kTvGroupCount and stray values; update_group_enables recognises the null switch and
    // returns.
    default: return {nullptr, {}, nullptr};
  }
}

void TV::update_group_enables(TvGroupId g, double time) {
  const TvGroup grp = group(g);
  if (!grp.box) return;
  const bool on = on_at(*grp.box, time);
  // The switch itself is not in the list, so it stays usable and can turn the group back on.
  for (ControlQ7* c : grp.params) c->set_disabled(!on);
  grp.reset->set_disabled(!on);
}

void TV::update_tv_enables() { enable_while_checked(colour_tv, {&colour, &red, &green, &blue}); }

void TV::reset_tv_group(NodeQ7* node) {
  tv_reset_to_defaults(node, {&contrast, &lift, &brightness});
  // With "Colour TV" off these four are greyed, and the reset leaves their values alone.
  if (on_at(colour_tv)) tv_reset_to_defaults(node, {&colour, &red, &green, &blue});
}

void TV::prepare_frame() {
  // Holds every TvGroupId except kTvGroupCount. A new group needs an entry here as well as in
  // group(), or its greying is not refreshed for the frame.
  static const TvGroupId kOrder[] = {kTvGhosts, kTvEdges, kTvHold,  kTvWrap,     kTvScan,      kTvSnow,
                                     kTvGun,    kTvRoll,  kTvVRoll, kTvWhiteDot, kTvFastForward};
  for (TvGroupId g : kOrder) update_group_enables(g, 0);
  update_tv_enables();
}

void TV::load_demo() {
  const double t = time;
  // The control's type picks the overload, so a literal such as 200 reaches a float control as a
  // double and an integer control as a long.
  struct Set {
    double t;
    void operator()(CheckboxControlQ7& c, bool v) const { c.set(t, v); }
    void operator()(FloatControlQ7& c, double v) const { c.set(t, v); }
    void operator()(IntegerControlQ7& c, long v) const { c.set(t, v); }
  } set{t};
  auto off = [&](std::initializer_list<CheckboxControlQ7*> boxes) {
    for (CheckboxControlQ7* b : boxes) set(*b, false);
  };
  // The preset's own aerial: written as it stands, without the faults the
  // aerial would set when dragged.
  auto aerial = [&](double x, double y, double angle) {
    aerial_position.set(t, x, y);
    // The angle's on_change rule is apply_aerial, which would overwrite fault values the preset
    // has chosen. The flag is lowered again after the write, so that later changes of the angle
    // run the rule.
    aerial_angle.suppress_once = true;
    set(aerial_angle, angle);
    aerial_angle.suppress_once = false;
  };
  auto colour_controls = [&](double c, double r, double g, double b) {
    set(colour, c);
    set(red, r);
    set(green, g);
    set(blue, b);
  };
  // The order is brightness, density, styling, fuzziness, which differs from the list in group():
  // (50, 88, 1, 0) means brightness 50 and density 88.
  auto snow_controls = [&](double bright, double density, double styling, double fuzz) {
    set(snow_brightness, bright);
    set(snow_density, density);
    set(snow_styling, styling);
    set(fuzzy_snow, fuzz);
  };
  int index = index_at(demos);
  // Anything outside 2 to 8 becomes preset 1, so the switch below always finds a case.
  if (index < 2 || index > 8) index = 1;
  switch (index) {
    case 1:  // Bad Colour
      set(bw_tv, false), set(colour_tv, true);
      colour_controls(200, 120, 110, 115);
      set(contrast, 68), set(lift, 18), set(brightness, 100);
      set(snow, true);
      snow_controls(50, 50, 1, 0);
      // Only the switches go off; the parameters of these groups keep their values and return when
      // a group is switched on again.
      off({&ghosts, &wrap, &vroll, &hold, &edges, &gun, &scan, &roll, &fast_forward, &white_dot});
      break;
    case 2:  // BW Ghosts
      set(bw_tv, true), set(colour_tv, false);
      set(contrast, 57), set(lift, 0), set(brightness, 144);
      set(snow, true);
      snow_controls(50, 88, 1, 0);
      set(ghosts, true), set(ghost_count, 4), set(ghost_offset, 6.8), set(ghost_bright, 131);
      off({&wrap, &vroll, &hold, &edges, &gun, &scan, &roll, &fast_forward, &white_dot});
      break;
    // Writes neither the contrast controls nor Roll 1, Roll 2 and Shift, so those stay as the
    // panel has them.
    case 3:  // Horizontal Hold
      set(bw_tv, true), set(colour_tv, false);
      set(snow, true);
      snow_controls(238, 88, 0, 0);
      off({&ghosts, &wrap, &vroll});
      set(hold, true), set(scale1, 12), set(scale2, 149), set(phase1, 4.6), set(phase2, 6), set(wave, 41);
      off({&edges, &gun, &scan, &roll, &fast_forward, &white_dot});
      break;
    case 4:  // Fast Fix
      set(bw_tv, false), set(colour_tv, true);
      colour_controls(100, 100, 100, 100);
      set(contrast, 100), set(lift, 0), set(brightness, 100);
      off({&snow, &ghosts, &wrap, &vroll, &hold, &edges, &gun, &scan, &roll, &fast_forward, &white_dot});
      break;
    case 5:  // BW Aerial
    case 6:  // Colour Aerial
      set(bw_tv, index == 5), set(colour_tv, index == 6);
      // Six fault groups go on without their parameters being written, and aerial() holds its rule
      // back, so the values already on the panel apply.
      for (CheckboxControlQ7* b : {&snow, &ghosts, &wrap, &vroll, &hold, &edges}) set(*b, true);
      if (index == 5)
        aerial(-0.23, 0.82, 40);
      else
        aerial(1.234, 0.832, 270);
      off({&gun, &scan, &roll, &fast_forward, &white_dot});
      break;
    case 7:  // Overload
      set(bw_tv, false), set(colour_tv, true);
      colour_controls(100, 200, 150, 120);
      set(contrast, 30), set(lift, 50), set(brightness, 200);
      set(snow, true);
      snow_controls(100, 100, 0, 4);
      set(ghosts, true), set(ghost_count, 2), set(ghost_offset, 10), set(ghost_bright, 100),
          set(negative_ghosts, false);
      set(wrap, true), set(coarse, 200), set(fine, 4);
      set(vroll, true), set(vroll_speed, 10), set(vroll_offset, 10);
      set(hold, true), set(scale1, 20), set(scale2, 10), set(phase1, 5), set(phase2, 18), set(roll1, 0),
          set(roll2, 0), set(shift, 10), set(wave, 100);
      set(edges, true), set(edge_width, 3), set(edge_depth, 40);
      // Shows why the rule is held back: at the centre u and v are 0, and apply_aerial would
      // replace the Scale 1 of 20 set above with 0 and the Edge Width of 3 with 0.01.
      aerial(0.5, 0.5, 0);
      set(gun, true), set(red_gun, 110), set(green_gun, 108), set(blue_gun, 103);
      set(scan, true), set(scan_width, 4), set(scan_brightness, 0);
      set(roll, true), set(roll_dim, 200);
      set(fast_forward, true), set(ff_speed, 12), set(ff_smear, 10), set(with_bars, true);
      set(white_dot, true), set(dot_size, 0.9), set(blur_rate, 50);
      break;
    // Fast Fix switches all eleven groups off; this preset leaves them all on and writes plain
    // settings instead, such as no ghosts, guns at 100 and a fast forward speed of 1.
    case 8:  // Repair
      set(bw_tv, false), set(colour_tv, true);
      colour_controls(100, 100, 100, 100);
      set(contrast, 100), set(lift, 0), set(brightness, 100);
      set(snow, true);
      snow_controls(0, 0, 0, 0);
      set(ghosts, true), set(ghost_count, 0), set(ghost_offset, 0), set(ghost_bright, 100),
          set(negative_ghosts, false);
      set(wrap, true), set(coarse, 100), set(fine, 0);
      set(vroll, true), set(vroll_speed, 0), set(vroll_offset, 0);
      set(hold, true), set(scale1, 0), set(scale2, 0), set(phase1, 0), set(phase2, 0), set(roll1, 0),
          set(roll2, 0), set(shift, 0), set(wave, 0);
      set(edges, true), set(edge_width, 0.01), set(edge_depth, 1);
      aerial(0.5, 0.5, 0);
      set(gun, true), set(red_gun, 100), set(green_gun, 100), set(blue_gun, 100);
      set(scan, true), set(scan_width, 1), set(scan_brightness, 0);
      set(roll, true), set(roll_dim, 0);
      set(fast_forward, true), set(ff_speed, 1), set(ff_smear, 0), set(with_bars, false);
      set(white_dot, true), set(dot_size, 1), set(blur_rate, 0);
      break;
  }
}

void TV::apply_aerial() {
  const double t = time;
  // Maps the frame to -1 to 1 with 0 at the centre: x = 0.75 gives u = 0.5. The position control
  // reaches from -5 to 5, so the limits of 2 below cut off an aerial dragged far outside the
  // picture.
  float u = (float)((clamp_to_range(aerial_position, aerial_position.x) - 0.5) * 2);
  float v = (float)((clamp_to_range(aerial_position, aerial_position.y, true) - 0.5) * 2);
  u = std::max(-2.0f, std::min(u, 2.0f));
  v = std::max(-2.0f, std::min(v, 2.0f));
  const float a = (float)(tv_value(aerial_angle) / 360);
  // Squares the distance but keeps its sign, so faults grow slowly near the centre and the tests
  // on u and v below still tell the sides apart: -1.5 becomes -2.25, and the extremes are -4 and
  // 4.
  u = u * std::fabs(u);
  v = v * std::fabs(v);
  // Each group is written only while its switch is on. At u = 1 this gives Scale 1 = 150, Scale 2
  // = 75, Phase 1 = 15 and Shift = 150. Shift alone keeps the sign of u; at u = 4 Scale 1 reaches
  // 600, the top of its range.
  if (hold.value) {
    const float s1 = std::fabs(u * 150);
    scale1.set(t, s1);
    scale2.set(t, s1 * 0.5f);
    phase1.set(t, std::fabs(u * 15));
    phase2.set(t, std::fabs(v * 8));
    shift.set(t, (long)(u * 150));
  }
  // Amounts to 1.5 x u, truncated: u = 1 gives 1 ghost and u = 4 gives 6. To the left of the
  // centre the count keeps its last value.
  if (ghosts.value && u >= 0) ghost_count.set(t, (long)(4 * u - 2.5f * u));
  if (wrap.value && u <= 0) {
    // The cast truncates 0.9 x u towards zero, so Coarse moves in steps of 100: u = -2.25 gives -2
    // and thus 300, while u = -1 still gives 100.
    coarse.set(t, 100 * (1 - (long)(2.6f * u - 1.7f * u)));
    // Stays at 0 until u reaches about -0.9; u = -2.25 gives 14.5, so 14. Without the lower limit
    // the centre would give -8.
    fine.set(t, std::max(0L, (long)(-10 * u - 8)));
  }
  if (vroll.value) vroll_offset.set(t, (long)std::fabs(v * 200));
  // Only the half with v at or above 0 changes the edges: v = 0 gives width 0.01 and depth 10, v =
  // 1 gives 2.51 and 108.
  if (edges.value && v >= 0) {
    edge_width.set(t, v * 2.5f + 0.01f);
    edge_depth.set(t, (v * 9.8f + 1) * 10);
  }
  // Distance on either axis and to either side adds snow: u = 1 with v = 0 gives brightness 62.5
  // and styling 1.25.
  if (snow.value) {
    snow_brightness.set(t, (std::fabs(0.625f * v) + std::fabs(0.625f * u)) * 100);
    snow_styling.set(t, std::fabs(1.25f * v) + std::fabs(1.25f * u));
  }
  // This limit must come after the faults above, which use the full range up to 4. It only affects
  // the density.
  u = std::min(u, 2.0f);
  v = std::min(v, 2.0f);
  // The angle enters here alone, as a share of a full turn: u = 1, v = 0 and 90 degrees give 0.125
  // + 0.25, so 37.5. The sum is capped at 1 because the control ends at 100.
  if (snow.value) snow_density.set(t, 100 * std::min(1.0f, 0.125f * v * v + 0.125f * u * u + a));
}

// ---------------------------------------------------------------- overlay

void TV::draw_aerial_rod(float d, float h) {
  const double theta = aerial_angle.value * 0.017453292522222223;
  const float a = overlay_aspect();
  const float ox = (float)aerial_position.x * (float)width, oy = (float)aerial_position.y * (float)height;
  const float c = (float)std::cos(theta), s = (float)std::sin(theta);
  const float cx = ox + d * c / a, cy = oy + d * s;
  draw_line(cx + h * s, cy - h * a * c, cx - h * s, cy + h * a * c);
}

void TV::draw() {
  if (dot_circle.shown && white_dot.value) {
    tv_draw_dot_circle(this, &dot_circle, dot_size.value);
  }
  // The handles take their place from the controls at every draw, so they follow a preset or a
  // typed value as well as a drag.
  if (aerial_direction.shown && aerial_base.shown) {
    aerial_direction.x = (float)aerial_position.x;
    aerial_direction.y = (float)aerial_position.y;
    aerial_direction.length = 0.25f;
    aerial_direction.angle = (float)aerial_angle.value;
    draw_angle(&aerial_direction);
    aerial_base.x = (float)aerial_position.x;
    aerial_base.y = (float)aerial_position.y;
    draw_crosshair(&aerial_base);
    // Set after the handles are drawn, so it colours the rods below; these stand 30 apart and each
    // has a half length 20 shorter than the one before.
    set_colour(0, 65535, 0, 65535);
    draw_aerial_rod(30, 100);
    draw_aerial_rod(60, 80);
    draw_aerial_rod(90, 60);
    draw_aerial_rod(120, 40);
  }
}

// The circle is tested as in draw(), so it cannot be dragged while "White Dot" is off and it is
// not drawn.
void TV::mouse(int action, float x, float y) {
  if (dot_circle.shown && white_dot.value) dot_circle.mouse(action, x, y);
  if (aerial_base.shown) aerial_base.mouse(action, x, y);
  if (aerial_direction.shown) aerial_direction.mouse(action, x, y);
}

// ---------------------------------------------------------------- table

namespace {

// The group is a template argument because the callback's own parameters do not carry it; each
// group gets its own function.
template <TvGroupId G>
bool tv_group_box(PluginQ7* effect, NodeQ7*, int, double) {
  static_cast<TV*>(effect)->update_group_enables(G, -1);
  return true;
}

template <TvGroupId G>
bool tv_group_reset(PluginQ7* effect, NodeQ7* node, int, double) {
  // The local copy has to live through the call below, which reads the list through a bare
  // pointer.
  const TvGroup g = static_cast<TV*>(effect)->group(G);
  tv_reset_to_defaults(node, g.params.data(), (int)g.params.size());
  return true;
}

// Contrast and colour have no TvGroupId and no switch of their own, so their button needs a
// separate callback.
bool tv_group_reset_tv(PluginQ7* effect, NodeQ7* node, int, double) {
  static_cast<TV*>(effect)->reset_tv_group(node);
  return true;
}

// A group's switch and its "Default" button.
template <auto Box, TvGroupId G>
ControlSpec group_box(const char* name, bool def, int column, int row) {
  // Box and G are given separately and nothing checks that they match: a wrong pair would make
  // this switch update another group's greying.
  return checkbox<Box>(name, def, column, row).on_change(tv_group_box<G>);
}
template <auto Button, TvGroupId G>
ControlSpec group_default(int column, int row) {
  return button<Button>("Default", column, row).on_change(tv_group_reset<G>).forward_never();
}

std::vector<ControlSpec> tv_controls() {
  using I = TVInfo;
  // Several captions occur twice, "Roll Speed" and "Brightness" among them, so the member pointer
  // tells the controls apart, not the name. In the numeric rows the default comes first, then the
  // range and the step, with column and row last.
  return {
      option<&I::demos>("Demos: %s",
                        "Bad Colour,BW Ghosts,Horizontal Hold,Fast Fix,BW Aerial,Colour Aerial,Overload,Repair", 0, 3,
                        2)
          .on_change(run_rule<&TV::load_demo>)
          .forward_never(),
      checkbox<&I::bw_tv>("BW TV", true, 0, 0).on_change(run_rule<&TV::update_tv_enables>),
      checkbox<&I::colour_tv>("Colour TV", false, 0, 1).on_change(run_rule<&TV::update_tv_enables>),
      button<&I::tv_default>("Default", 0, 2).on_change(tv_group_reset_tv).forward_never(),
      numeric<&I::contrast>("Contrast", 100, 0, 500, 0.01, 1, 0),
      numeric<&I::lift>("Lift", 0, -100, 100, 0.01, 1, 1),
      numeric<&I::brightness>("Brightness", 100, 0, 500, 0.01, 1, 2),
      numeric<&I::colour>("Colour", 100, 0, 200, 0.01, 1, 3),
      numeric<&I::red>("Red", 100, 0, 200, 0.01, 1, 4),
      numeric<&I::green>("Green", 100, 0, 200, 0.01, 1, 5),
      numeric<&I::blue>("Blue", 100, 0, 200, 0.01, 1, 6),
      group_box<&I::snow, kTvSnow>("Snow", true, 2, 0),
      numeric<&I::snow_brightness>("Snow Brightn", 100, 0, 500, 0.01, 2, 2),
      numeric<&I::snow_density>("Snow Density", 100, 0, 100, 0.01, 2, 3),
      numeric<&I::snow_styling>("Snow Styling", 1, 0, 10, 0.01, 2, 4),
      numeric<&I::fuzzy_snow>("Fuzzy Snow", 0, 0, 10, 0.01, 2, 5),
      group_default<&I::snow_default, kTvSnow>(2, 1),
      group_box<&I::ghosts, kTvGhosts>("Ghosts", false, 0, 7),
      numeric<&I::ghost_count>("Ghosts", 4, 0, 10, 1, 0, 9),
      numeric<&I::ghost_offset>("Ghost Offset", 12, -400, 400, 0.01, 0, 10),
      numeric<&I::ghost_bright>("Ghost Bright", 100, 0, 500, 0.01, 0, 11),
      checkbox<&I::negative_ghosts>("Negative Gho", false, 0, 12),
      group_default<&I::ghosts_default, kTvGhosts>(0, 8),
      group_box<&I::edges, kTvEdges>("Edges", false, 1, 7),
      numeric<&I::edge_width>("Edge Width", 3, 0.01, 10, 0.01, 1, 9),
      numeric<&I::edge_depth>("Edge Depth", 60, 1, 500, 0.01, 1, 10),
      group_default<&I::edges_default, kTvEdges>(1, 8),
      position<&I::aerial_position>("Aerial Posit_X", "Aerial Posit_Y", 0.5, 0.5, -5, 5, 0.001, 1, 11),
      numeric<&I::aerial_angle>("Aerial Angle", 0, 0, 360, 0.1, 1, 13).on_change(run_rule<&TV::apply_aerial>),
      group_box<&I::hold, kTvHold>("HzHold", true, 0, 14),
      numeric<&I::scale1>("Scale 1", 12, 0, 600, 0.01, 0, 16),
      numeric<&I::scale2>("Scale 2", 37, 0, 600, 0.01, 0, 17),
      numeric<&I::phase1>("Phase 1", 55, 0, 600, 0.01, 0, 18),
      numeric<&I::phase2>("Phase 2", 6, 0, 600, 0.01, 0, 19),
      numeric<&I::roll1>("Roll 1", 0, 0, 1024, 1, 1, 16),
      numeric<&I::roll2>("Roll 2", 0, 0, 1024, 1, 1, 17),
      numeric<&I::shift>("Shift", 0, -1500, 1500, 1, 1, 18),
      numeric<&I::wave>("Wave", 100, 0, 100, 0.01, 1, 19),
      group_default<&I::hold_default, kTvHold>(0, 15),
      group_box<&I::wrap, kTvWrap>("HzWrap", false, 2, 14),
      numeric<&I::coarse>("Coarse", 100, 0, 1000, 0.01, 2, 16),
      numeric<&I::fine>("Fine", 8, 0, 1024, 1, 2, 17),
      group_default<&I::wrap_default, kTvWrap>(2, 15),
      group_box<&I::vroll, kTvVRoll>("V Roll", false, 0, 21),
      numeric<&I::vroll_speed>("Roll Speed", 5, -1024, 1024, 1, 0, 23),
      numeric<&I::vroll_offset>("Roll Offset", 100, 0, 5000, 1, 0, 24),
      group_default<&I::vroll_default, kTvVRoll>(0, 22),
      group_box<&I::gun, kTvGun>("Gun", false, 1, 21),
      numeric<&I::red_gun>("Red Gun", 110, 5, 200, 0.01, 1, 23),
      numeric<&I::green_gun>("Green Gun", 105, 5, 200, 0.01, 1, 24),
      numeric<&I::blue_gun>("Blue Gun", 100, 5, 200, 0.01, 1, 25),
      group_default<&I::gun_default, kTvGun>(1, 22),
      group_box<&I::scan, kTvScan>("Scan Lines", false, 0, 3),
      numeric<&I::scan_width>("Scan Width", 3, 1, 800, 1, 0, 5),
      numeric<&I::scan_brightness>("Brightness", 0, -100, 100, 0.01, 0, 6),
      group_default<&I::scan_default, kTvScan>(0, 4),
      group_box<&I::roll, kTvRoll>("Roll", false, 2, 7),
      numeric<&I::roll_speed>("Roll Speed", 15, -100, 100, 0.01, 2, 9),
      numeric<&I::roll_width>("Roll Width", 15, 0, 100, 0.01, 2, 10),
      numeric<&I::roll_dim>("Roll Dim", 100, 0, 200, 0.01, 2, 11),
      numeric<&I::roll_offset>("Roll Offset", 10, -100, 100, 0.01, 2, 12),
      group_default<&I::roll_default, kTvRoll>(2, 8),
      group_box<&I::fast_forward, kTvFastForward>("Fast Forward", false, 0, 25),
      numeric<&I::ff_speed>("Speed", 1, 1, 100, 1, 1, 26),
      numeric<&I::ff_smear>("Smear", 10, 0, 100, 0.01, 1, 27),
      checkbox<&I::with_bars>("With Bars", true, 0, 27),
      group_default<&I::ff_default, kTvFastForward>(0, 26),
      group_box<&I::white_dot, kTvWhiteDot>("White Dot", false, 2, 21),
      numeric<&I::dot_size>("White Dot", 0.4, 0, 1, 0.01, 2, 25),
      numeric<&I::blur_rate>("Blur Rate", 0, 0, 50, 0.01, 2, 26),
      group_default<&I::white_dot_default, kTvWhiteDot>(2, 22),
      label("TV", 4, 0),
      label("Ghost+", 4, 7),
      label("Hold+", 4, 14),
      label("Roll+", 4, 21),
  };
}

void tv_bind(NodeQ7*, PluginQ7* effect) {
  TV* e = static_cast<TV*>(effect);
  // All three handles receive the same handle_grabbed of this effect, so they share one grab
  // state.
  e->dot_circle.bind(e, &e->handle_grabbed, &e->dot_size, &e->dot_size);
  e->aerial_direction.bind(e, &e->handle_grabbed, &e->aerial_angle);
  e->aerial_base.bind(e, &e->handle_grabbed, &e->aerial_position);
  // Clearing components 0 and 2 matches the colour draw() sets for the rods; the dot circle keeps
  // its own colour.
  for (OverlayControlQ7* h : {(OverlayControlQ7*)&e->aerial_direction, (OverlayControlQ7*)&e->aerial_base}) {
    h->colour[0] = 0;
    h->colour[2] = 0;
  }
}

}  // namespace

// This effect has overlay handles to tie to its controls, so it passes tv_bind where Record and
// Scan pass nullptr.
ZEPHRONS_EFFECT(TV, TVInfo, "7f8b8bb9-69ac-465c-81ed-f8d9902ab137", 1, tv_controls, tv_bind)
