// Aurora2's panel: the control table, availability rules, presets and the
// curve handles.
#include <vector>

#include "Aurora2.h"
#include "../cloud_field/plane_handles.h"

namespace {

using A = Aurora2;

// Each row ties one panel control to its Aurora2Info member through the template argument, and
// on_change names the rule to run when that control changes. The label text can't serve as a key:
// both magnitudes read "Swirl Magnit" and all three speeds "Swirl Speed ", so only the member
// pointer tells such rows apart. The code compares list values with the AURORA2_ constants, which
// start at 1, so the order of names in an option string must stay in step with them.
std::vector<ControlSpec> aurora2_controls() {
  using I = Aurora2Info;
  return {
      option<&I::demos>("Demos: %s", "Lights 1,Lights 2,Lights 3,Lights 4,Lights 5,Lights 6,Lights 7", 0, 3, 2)
          .on_change(run_rule<&A::load_demo>),
      option<&I::drawing_mode>("Drawing Mode: %s", "Br Hard,Br Soft", 0, 2, 5)
          .on_change(run_rule<&A::update_softness_enables>),
      numeric<&I::softness>("Softness", 1, 0, 10, 0.01, 2, 6),
      numeric<&I::stroke_width>("Stroke Width", 6.36, 0, 20, 0.01, 2, 4),
      checkbox<&I::smoothing>("Smoothing", true, 2, 1).on_change(run_rule<&A::update_smoothing_enables>),
      numeric<&I::smooth_x>("Smooth in X", 5, 0, 100, 0.01, 2, 2),
      numeric<&I::smooth_y>("Smooth in Y", 4, 0, 100, 0.01, 2, 3),
      numeric<&I::swirl_bright>("Swirl Bright", 66, 0, 200, 0.01, 0, 2),
      numeric<&I::swirl_repeat>("Swirl Repeat", 3, 1, 16, 1, 0, 3),
      numeric<&I::swirl_magnitude_x>("Swirl Magnit", 132, 0, 500, 0.01, 0, 0),
      numeric<&I::swirl_magnitude_y>("Swirl Magnit", 168, 0, 500, 0.01, 0, 1),
      numeric<&I::swirl_density_x>("Swirl Densit", 7, 0, 200, 0.01, 1, 0),
      numeric<&I::swirl_density_y>("Swirl Densit", 7, 0, 200, 0.01, 1, 1),
      numeric<&I::swirl_density_z>("Swirl Densit", 0.5, 0, 10, 0.01, 1, 2),
      numeric<&I::swirl_speed_x>("Swirl Speed ", 1, -100, 100, 0.01, 0, 4),
      numeric<&I::swirl_speed_y>("Swirl Speed ", 1, -100, 100, 0.01, 0, 5),
      numeric<&I::swirl_speed_z>("Swirl Speed ", 1, -100, 100, 0.01, 0, 6),
      checkbox<&I::use_sky_colour>("Use Sky Colo", true, 1, 3).on_change(run_rule<&A::update_sky_enables>),
      colour<&I::sky_colour>("Sky Colour", 0.00030518, 0.249027, 0.00030518, 1.08448, 1, 4),
      checkbox<&I::suction>("Suction", true, 0, 14).on_change(run_rule<&A::update_suction_enables>),
      numeric<&I::pre_suck>("PreSuck", 31, 0, 500, 1, 0, 19),
      numeric<&I::suction_amount>("Suction", 1.82, -100, 100, 0.01, 0, 18),
      numeric<&I::twirling>("Twirling", -26.26, -100, 100, 0.01, 0, 20),
      checkbox<&I::freeze_suction>("Freeze Sucti", false, 1, 14),
      numeric<&I::suction_radius_control>("Suction Radi", 0.3, 0, 10, 0.01, 0, 17),
      position<&I::suction_position>("Suction Posi_X", "Suction Posi_Y", 0.5, 0.26, -1, 2, 0.001, 0, 15),
      numeric<&I::smoothing_points>("Smoothing Po", 60, 10, 4000, 1, 2, 25),
      numeric<&I::seed>("Seed", 665, 1, 999, 1, 2, 27),
      option<&I::display>("Display: %s", "Key,Turb,Final", 2, 2, 0).on_change(run_rule<&A::update_display_enables>),
      numeric<&I::blend_control>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 1, 5).on_change(run_rule<&A::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 1, 6),
      checkbox<&I::use_light>("Use Light", false, 0, 7).on_change(run_rule<&A::update_light_enables>),
      position<&I::light>("Light_X", "Light_Y", 0.2, 0.2, -5, 5, 0.001, 0, 8),
      colour<&I::light_colour_control>("Light", 1, 1, 1, 2.00003, 0, 10),
      option<&I::lighting>("Lighting: %s", "Illuminate,Add", 1, 2, 7)
          .on_change(run_rule<&A::update_lighting_enables>),
      numeric<&I::bright_radius_control>("Bright Radiu", 0.1, 0, 2, 0.01, 1, 8),
      numeric<&I::dim_radius_control>("Dim Radius", 0.8, 0, 2.5, 0.01, 1, 9),
      numeric<&I::light_bright>("Light Bright", 100, 0, 1000, 0.01, 1, 7),
      numeric<&I::minimum_light>("Minimum Ligh", 100, 0, 200, 0.01, 2, 8),
      checkbox<&I::track_light>("Track Light", false, 1, 10).on_change(run_rule<&A::update_track_enables>),
      numeric<&I::track_percent>("Track Percen", 20, 0, 100, 0.01, 1, 11),
      colour<&I::start_colour_control>("Start Colour", 1, 0, 1, 2.00003, 2, 21),
      position<&I::point1>("Point 1_X", "Point 1_Y", 0.3, 0.41, -1, 2, 0.001, 0, 21),
      position<&I::point2>("Point 2_X", "Point 2_Y", 0.4, 0.62, -1, 2, 0.001, 0, 23),
      position<&I::point3>("Point 3_X", "Point 3_Y", 0.6, 0.61, -1, 2, 0.001, 0, 25),
      position<&I::point4>("Point 4_X", "Point 4_Y", 0.68, 0.39, -1, 2, 0.001, 1, 21),
      position<&I::point5>("Point 5_X", "Point 5_Y", 0.55, 0.6, -1, 2, 0.001, 1, 23),
      position<&I::point6>("Point 6_X", "Point 6_Y", 0.55, 0.8, -1, 2, 0.001, 1, 25),
      colour<&I::end_colour_control>("End Colour", 1, 1, 0, 2.00003, 2, 22),
      numeric<&I::points>("Points", 4, 3, 6, 1, 2, 24)
          .restores_within(2, 6)
          .on_change(run_rule<&A::update_points_enables>),
      numeric<&I::colour_cycle>("Colour Cycle", 0, -100, 100, 0.01, 2, 23),
      label("Aurora2", 4, 0),
      label("Light", 4, 7),
      label("Suck", 4, 14),
      label("Lines", 4, 21),
  };
}

// All eleven handles are bound to the same handle_grabbed slot, so they share one record of the
// current grab. Each circle takes its radius control twice, so both of its bindings edit one
// value.
void bind_aurora2_handles(NodeQ7*, PluginQ7* effect) {
  // The cast is unchecked and relies on ZEPHRONS_EFFECT below pairing this binder with the Aurora2
  // class.
  A* e = static_cast<A*>(effect);
  int* grabbed = &e->handle_grabbed;
  e->light_handle.bind(e, grabbed, &e->light);
  paint_handle(e->light_handle, 65535, 65535, 0);
  e->bright_circle.bind(e, grabbed, &e->bright_radius_control, &e->bright_radius_control);
  paint_handle(e->bright_circle, 65535, 65535, 0);
  e->dim_circle.bind(e, grabbed, &e->dim_radius_control, &e->dim_radius_control);
  paint_handle(e->dim_circle, 65535, 65535, 0);
  for (int k = 0; k < 6; ++k) {
    e->point_handle[k].bind(e, grabbed, e->point_control(k));
    paint_handle(e->point_handle[k], 65535, 65535, 65535);
  }
  e->suction_handle.bind(e, grabbed, &e->suction_position);
  paint_handle(e->suction_handle, 65535, 0, 0);
  e->suction_circle.bind(e, grabbed, &e->suction_radius_control, &e->suction_radius_control);
  paint_handle(e->suction_circle, 65535, 0, 0);
}

// The result starts at 0, which is no list entry, so a read that writes nothing reaches the
// callers as 0: load_demo() then falls back to its first preset and update_display_enables()
// changes nothing.
int list_now(ListControlQ7& list) {
  int v = 0;
  list.get_at(-1.0, &v);
  return v;
}

// Works like list_now() for whole-number controls; a 0 makes update_points_enables() leave the
// panel as it is.
int integer_now(IntegerControlQ7& c) {
  int v = 0;
  c.get_at(-1.0, &v);
  return v;
}

}  // namespace

// Joins the class, its info struct, the control table and the handle binder, so a new control
// needs both a member in Aurora2Info and a row in aurora2_controls().
ZEPHRONS_EFFECT(Aurora2, Aurora2Info, "5FFE4DF7-F56C-40f2-AEF3-532712176F4F", 2, aurora2_controls,
                bind_aurora2_handles)

// ---------------------------------------------------------------- availability

void Aurora2::update_softness_enables() {
  // Softness counts only in Br Soft mode. update_display_enables() repeats this test, so a change
  // to the rule must be made in both places.
  set_unavailable({&softness}, list_now(drawing_mode) != AURORA2_BR_SOFT);
}

void Aurora2::update_smoothing_enables() { set_unavailable({&smooth_x, &smooth_y}, !box_on(smoothing)); }

void Aurora2::update_sky_enables() { set_unavailable({&sky_colour}, !box_on(use_sky_colour)); }

void Aurora2::update_suction_enables() {
  // The same six controls make up suction_group in update_display_enables(); a control added to
  // one list belongs in the other too.
  set_unavailable({&suction_position, &suction_amount, &twirling, &suction_radius_control, &pre_suck, &freeze_suction},
                  !box_on(suction));
}

void Aurora2::update_matte_enables() { set_unavailable({&invert_matte}, !box_on(use_matte)); }

// Looks at Track Light alone, not at Use Light. With the light off but tracking on it frees
// track_percent, and in the Final display update_display_enables(), which prepare_frame() runs
// later, greys it again with the rest of the light group.
void Aurora2::update_track_enables() { set_unavailable({&track_percent}, !box_on(track_light)); }

void Aurora2::update_lighting_enables() {
  const int mode = list_now(lighting);
  // Both conditions are needed, since this rule also runs by itself when only the lighting list
  // changes. With Use Light on, Illuminate frees minimum_light and Add greys it.
  set_unavailable({&minimum_light}, !(box_on(use_light) && mode == AURORA2_ILLUMINATE));
}

void Aurora2::update_light_enables() {
  if (!box_on(use_light)) {
    // With the light off, the lighting mode and the tracking box no longer matter, so all nine
    // controls are greyed and the finer rules below are skipped.
    set_unavailable({&light, &light_colour_control, &track_light, &lighting, &bright_radius_control,
                     &dim_radius_control, &light_bright, &minimum_light, &track_percent},
                    true);
    return;
  }
  // Only seven of the nine are freed outright. minimum_light and track_percent each hang on a
  // second setting and are decided separately below.
  set_unavailable({&light, &light_colour_control, &track_light, &lighting, &bright_radius_control,
                   &dim_radius_control, &light_bright},
                  false);
  set_unavailable({&minimum_light}, list_now(lighting) != AURORA2_ILLUMINATE);
  set_unavailable({&track_percent}, !box_on(track_light));
}

void Aurora2::update_points_enables() {
  const int n = integer_now(points);
  // A count outside 1 to 6, such as the 0 that integer_now() starts from, leaves the points as
  // they were.
  if (n < 1 || n > 6) return;
  // Points 1 to 3 are not touched, as the path needs at least three. With n = 4 the test 4 < 4 is
  // false and Point 4 is free, while Points 5 and 6 are greyed.
  set_unavailable({&point4}, n < 4);
  set_unavailable({&point5}, n < 5);
  set_unavailable({&point6}, n < 6);
}

// Greys what the chosen display stage does not use: Key ends at the stroke, Turb adds the swirl
// and smoothing, Final adds the light, sky and matte. Whole groups are set first and the controls
// that also depend on a checkbox or list are narrowed afterwards, so the narrowing must stay after
// the group calls.
void Aurora2::update_display_enables() {
  const int mode = list_now(display);
  if (mode < AURORA2_KEY || mode > AURORA2_FINAL) return;
  // Holds the switches Drawing Mode, Suction and Smoothing but not the controls that depend on
  // them, so freeing this group does not override their own rules.
  const std::initializer_list<ControlQ7*> swirl_group = {
      &swirl_bright,   &swirl_repeat,  &drawing_mode,  &swirl_density_x, &swirl_density_y, &swirl_density_z,
      &swirl_magnitude_x, &swirl_magnitude_y, &swirl_speed_x, &swirl_speed_y, &swirl_speed_z, &suction, &smoothing};
  const std::initializer_list<ControlQ7*> suction_group = {&suction_position, &suction_amount,  &twirling,
                                                           &suction_radius_control, &pre_suck, &freeze_suction};
  const std::initializer_list<ControlQ7*> light_rest = {&light,         &light_colour_control, &track_light,
                                                        &track_percent, &lighting,            &bright_radius_control,
                                                        &dim_radius_control, &light_bright};
  const std::initializer_list<ControlQ7*> composite_group = {&use_sky_colour, &sky_colour, &use_matte,
                                                             &invert_matte};
  if (mode == AURORA2_KEY) {
    set_unavailable(swirl_group, true);
    set_unavailable({&softness, &smooth_x, &smooth_y, &use_light}, true);
    set_unavailable(suction_group, true);
    set_unavailable(light_rest, true);
    set_unavailable(composite_group, true);
    return;
  }
  // Undoes what an earlier Key display greyed; the next three calls then apply the softness,
  // suction and smoothing rules afresh.
  set_unavailable(swirl_group, false);
  set_unavailable({&softness}, list_now(drawing_mode) != AURORA2_BR_SOFT);
  set_unavailable(suction_group, !box_on(suction));
  set_unavailable({&smooth_x, &smooth_y}, !box_on(smoothing));
  // Turb stops before compositing, so the light, sky and matte controls have nothing to act on.
  if (mode == AURORA2_TURB) {
    set_unavailable({&use_light}, true);
    set_unavailable(light_rest, true);
    set_unavailable(composite_group, true);
    return;
  }
  set_unavailable({&use_light}, false);
  const bool lit = box_on(use_light);
  set_unavailable(light_rest, !lit);
  // The group call above also frees track_percent when the light is on, so it is narrowed again
  // here. With the light off it is already greyed and must stay so.
  if (lit) set_unavailable({&track_percent}, !box_on(track_light));
  // The two checkboxes are freed whatever their state, since the user needs them to switch the
  // controls beneath them back on.
  set_unavailable({&use_sky_colour, &use_matte}, false);
  set_unavailable({&sky_colour}, !box_on(use_sky_colour));
  set_unavailable({&invert_matte}, !box_on(use_matte));
}

// The display rule must come after the softness, smoothing, light, suction and sky rules, because
// those ignore the display mode. With Suction on in the Key display, update_suction_enables()
// frees its six controls and update_display_enables() then greys them.
void Aurora2::prepare_frame() {
  update_softness_enables();
  update_smoothing_enables();
  update_light_enables();
  update_track_enables();
  update_points_enables();
  update_suction_enables();
  update_lighting_enables();
  update_sky_enables();
  update_display_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- presets

namespace {

struct Xy {
  double x, y;
};

// One preset as load_demo() writes it. Where suction or light is false, the other values of that
// group are zero fillers that are not written, so the panel keeps its own settings for them.
struct Lights {
  double swirl_bright;
  int swirl_repeat, smoothing_points;
  double stroke_width;
  // Elements run x, y, z, and magnitude has x and y only.
  double density[3], magnitude[2], speed[3];
  bool suction;
  double suction_amount, twirling;
  Xy suction_position;
  double suction_radius;
  int pre_suck;
  // A true value is written, while false leaves the Freeze Suction box as it stands.
  bool freeze;
  bool light;
  PresetColour light_colour;
  Xy light_position;
  double light_bright, bright_radius, dim_radius;
  double smooth_x, smooth_y;
  // Counts the positions beyond the first three: 0 writes Points 1 to 3, and 3 writes all six.
  // Entries of point[] missing from a row are zero-initialised, so a count set too high would move
  // those points to (0, 0).
  int extra_points;  // of Point 4..6 written
  Xy point[6];
  PresetColour start, end;
  // Independent of extra_points: the sixth preset writes three positions but a count of 2.
  int points;
};

// Rows follow the names in the Demos list, so row 0 is Lights 1. A new preset needs a name in that
// list, a row here and a higher bound in load_demo().
const Lights kLights[7] = {
    {22, 3, 40, 4.36, {6, 6, 1}, {150, 150}, {1.88, 1.65, 1.8}, false, 0, 0, {0, 0}, 0, 0, false,
     false, {0, 0, 0}, {0, 0}, 0, 0, 0, 3, 3, 0,
     {{-0.06, 0.05}, {0.59, 0.22}, {1.1, 0.57}}, {16384, 7040, 24448}, {5248, 13184, 19712}, 3},
    {50, 5, 40, 0.86, {0.43, 5.13, 0.3}, {69.39, 3.83}, {0, 3.9, 0}, false, 0, 0, {0, 0}, 0, 0, false,
     true, {32767, 32767, 32767}, {0.44, 0.23}, 100, 0.1, 1.09, 1, 11.17, 0,
     {{0.39, -0.05}, {0.55, 0.48}, {0.4, 1}}, {15488, 14848, 25856}, {32640, 32640, 1280}, 3},
    {50, 4, 40, 4.36, {5, 5, 1.4}, {241.8, 250}, {0, 0, 10.44}, false, 0, 0, {0, 0}, 0, 0, false,
     false, {0, 0, 0}, {0, 0}, 0, 0, 0, 2.22, 2.22, 3,
     {{0.22, 0.25}, {0.53, 0.29}, {0.7, 0.57}, {0.21, 0.3}, {0.34, 0.69}, {0.68, 0.61}},
     {16384, 7040, 24320}, {5248, 13184, 19584}, 6},
    {50, 4, 140, 5, {5, 5, 1.22}, {75.85, 63.83}, {0, 0, 6.78}, true, 3.53, 0.05, {0.5, 0.5}, 0.5, 0, false,
     true, {25216, 18688, 32640}, {0.02, 0.73}, 146, 0.29, 1.87, 4, 4, 3,
     {{0.61, 0.36}, {0.48, 0.75}, {0.29, 0.83}, {0.17, 0.72}, {0.32, 0.64}, {0.51, 0.46}},
     {5120, 6784, 24448}, {6272, 32640, 14208}, 6},
    {50, 5, 140, 5, {7, 7, 0.5}, {100, 100}, {0, 0, 4}, true, 12, 0, {0.5, 0.27}, 0.6, 40, false,
     false, {0, 0, 0}, {0, 0}, 0, 0, 0, 2, 5.27, 0,
     {{0.04, 0.77}, {0.48, 0.95}, {0.95, 0.76}}, {6656, 11136, 32640}, {0, 16384, 0}, 3},
    {50, 5, 140, 5, {7, 7, 0.5}, {100, 100}, {0, 0, 4}, true, 12, 0, {0.5, 0.26}, 0.26, 40, true,
     false, {0, 0, 0}, {0, 0}, 0, 0, 0, 2, 5.27, 0,
     {{0.14, 0.46}, {0.46, 0.57}, {0.81, 0.55}}, {32640, 0, 0}, {0, 32640, 0}, 2},
    {75, 6, 140, 8.5, {10, 10, 1.2}, {50, 50}, {0.2, 0.4, 0.94}, true, 5.64, 0, {0.5, 0.36}, 0.19, 16, true,
     false, {0, 0, 0}, {0, 0}, 0, 0, 0, 4, 4, 1,
     {{0.32, 0.55}, {0.46, 0.64}, {0.6, 0.61}, {0.68, 0.52}}, {2560, 6400, 25600}, {5120, 28160, 7680}, 4},
};

}  // namespace

// Copies one preset into the controls at the given time. Sky, matte, lighting mode, light tracking
// and colour cycle are not part of a preset and keep their values.
void Aurora2::load_demo(double time) {
  int entry = list_now(demos);
  // Entry 1 also takes this path, so anything but 2 to 7 ends at index 0 and the lookup stays
  // inside the table.
  if (entry < 2 || entry > 7) entry = 1;
  const Lights& p = kLights[entry - 1];
  swirl_bright.set(time, p.swirl_bright);
  swirl_repeat.set(time, (long)p.swirl_repeat);
  smoothing_points.set(time, (long)p.smoothing_points);
  // Drawing mode and softness are the same for all seven presets, so they are written here instead
  // of being held in the table. The display, seed and smoothing box below are treated the same
  // way.
  drawing_mode.set(time, (long)AURORA2_BR_HARD);
  softness.set(time, 1.0);
  stroke_width.set(time, p.stroke_width);
  swirl_density_x.set(time, p.density[0]);
  swirl_density_y.set(time, p.density[1]);
  swirl_density_z.set(time, p.density[2]);
  swirl_magnitude_x.set(time, p.magnitude[0]);
  swirl_magnitude_y.set(time, p.magnitude[1]);
  // A preset may set up a light, which only the Final display shows.
  display.set(time, (long)AURORA2_FINAL);
  swirl_speed_x.set(time, p.speed[0]);
  swirl_speed_y.set(time, p.speed[1]);
  swirl_speed_z.set(time, p.speed[2]);
  // A fixed seed keeps the look of a preset from depending on the seed that was set before.
  seed.set(time, 665L);
  suction.set(time, p.suction ? 1 : 0);
  if (p.suction) {
    suction_amount.set(time, p.suction_amount);
    twirling.set(time, p.twirling);
    suction_position.set(time, p.suction_position.x, p.suction_position.y);
    suction_radius_control.set(time, p.suction_radius);
    pre_suck.set(time, (long)p.pre_suck);
    if (p.freeze) freeze_suction.set(time, 1);
  }
  use_light.set(time, p.light ? 1 : 0);
  if (p.light) {
    set_rgb(light_colour_control, time, p.light_colour);
    light.set(time, p.light_position.x, p.light_position.y);
    light_bright.set(time, p.light_bright);
    bright_radius_control.set(time, p.bright_radius);
    dim_radius_control.set(time, p.dim_radius);
  }
  smoothing.set(time, 1);
  smooth_x.set(time, p.smooth_x);
  smooth_y.set(time, p.smooth_y);
  // The bound comes from extra_points, not from points: the seventh preset has 1, which gives 3 +
  // 1 = 4 positions.
  for (int k = 0; k < 3 + p.extra_points; ++k) point_control(k)->set(time, p.point[k].x, p.point[k].y);
  set_rgb(start_colour_control, time, p.start);
  set_rgb(end_colour_control, time, p.end);
  points.set(time, (long)p.points);
}

// ---------------------------------------------------------------- overlay

void Aurora2::draw() {
  if (suction.value) {
    // The handle is moved to the control's position first, because the circle below is centred on
    // the handle's x and y.
    suction_handle.x = (float)suction_position.x;
    suction_handle.y = (float)suction_position.y;
    draw_crosshair(&suction_handle);
    draw_light_circle(this, suction_circle, suction_handle.x, suction_handle.y, suction_radius_control.value, true,
                      false);
  }
  // The light only takes part in the Final stage, which matches the panel rule that greys its
  // controls in Key and Turb.
  if (use_light.value && display.value == AURORA2_FINAL) {
    light_handle.x = (float)light.x;
    light_handle.y = (float)light.y;
    draw_crosshair(&light_handle);
    draw_light_circle(this, bright_circle, light_handle.x, light_handle.y, bright_radius_control.value, true, false);
    draw_light_circle(this, dim_circle, light_handle.x, light_handle.y, dim_radius_control.value, true, true);
  }
  std::vector<float> px, py;
  resample_path(px, py);
  set_colour(65535, 65535, 0, 65535);
  const float W = (float)width, H = (float)height;
  // The samples are fractions of the frame and are scaled to pixels here. Testing k + 1 < size()
  // also covers an empty path, where size() - 1 would wrap round to a huge unsigned number.
  for (size_t k = 0; k + 1 < px.size(); ++k) draw_line(px[k] * W, py[k] * H, px[k + 1] * W, py[k + 1] * H);
  // Only points on the path get a crosshair; the positions of the remaining handles are not
  // refreshed.
  for (int k = 0; k < path_point_count(); ++k) {
    point_handle[k].x = (float)point_control(k)->x;
    point_handle[k].y = (float)point_control(k)->y;
    draw_crosshair(&point_handle[k]);
  }
}

// Offers the event to the handles in a fixed order, the light first and the suction circle last.
// They share handle_grabbed, so moving a call changes which handle sees an event first.
void Aurora2::mouse(int action, float x, float y) {
  light_handle.mouse(action, x, y);
  bright_circle.mouse(action, x, y);
  dim_circle.mouse(action, x, y);
  for (CrosshairOverlayQ7& h : point_handle) h.mouse(action, x, y);
  suction_handle.mouse(action, x, y);
  suction_circle.mouse(action, x, y);
}
