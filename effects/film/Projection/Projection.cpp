/*
 * Renders a frame by grading input A into the output, shifting that picture into the work image B,
 * then lighting it back into the output, or just copying it when the lamp is off. The steps keep
 * that order because each reads what the one before it wrote. The weave is worked out from the
 * frame number and a shared table, while the lamp draws on rng and seed, which live on from frame
 * to frame.
 */
#include "Projection.h"

#include "effects/film/film_handles.h"
#include "framework/enable_rules.h"
#include "imagelib/noise_table.h"

// The body runs once all members are built, so rng and seed already exist when their addresses are
// passed on.
Projection::Projection() : weave_table(shared_noise_table()) { noise_table_generator(&rng, &seed); }

void Projection::update_projection_enables() { enable_while_checked(projection, {&auto_flicker, &dim, &radius}); }

void Projection::prepare_frame() {
  grade.update_enables(0);
  update_projection_enables();
}

void Projection::process_frame() {
  // The graded frame is made in the output, woven into B and lit back into
  // the output.
  const FilmFrame fr = start_film_frame(output, input[0], time, grade, &film_type);
  RgbaImage* out = fr.out;
  const int w = out->width, h = out->height;
  RgbaImage* B = work_image(woven, w, h);
  if (!B) {
    pass_input_through(input[0], out, "Projection: not enough memory for the woven image; input A is passed through.");
    return;
  }
  // The weave is handed one percent of the width as its unit, 19.2 pixels at 1920, so the unit
  // grows with the picture.
  const WeaveOffset o =
      weave_offset(weave_table, fr.number, (float)w * 0.01f, (float)sprocket_weave.value, (float)film_weave.value);
  weave_image(B, out, o);
  ProjectionSettings s;
  s.projection = projection.value;
  s.dim = (float)dim.value;
  s.radius = (float)radius.value;
  s.auto_flicker = auto_flicker.value;
  s.frame = fr.number;
  s.film_type = fr.grade.film_type;
  s.aspect = out->pixel_aspect;
  s.aspect2 = out->aspect_y;
  const ProjectionLamp lamp = projection_lamp(s, rng, &seed);
  // With the lamp off the woven picture still has to reach the output, which so far holds the
  // graded but unshifted frame.
  if (lamp.on)
    project_image(out, B, lamp);
  else
    out->copy_from(*B);
  finish_film_frame(fr, alpha_flag);
}

void Projection::draw() {
  if (!radius_circle.shown) return;
  draw_round_circle(this, &radius_circle, 0.5f, 0.5f, radius.value);
}

void Projection::mouse(int action, float x, float y) { radius_circle.mouse(action, x, y); }

namespace {

std::vector<ControlSpec> projection_controls() {
  using I = ProjectionInfo;
  return film_effect_table<&I::grade>(
      {
          checkbox<&I::projection>("Projection", true, 0, 0)
              .on_change(run_rule<&Projection::update_projection_enables>),
          numeric<&I::dim>("Dim", 80, 0, 100, 0.01, 1, 1),
          numeric<&I::radius>("Radius", 0.9, 0, 2, 0.01, 1, 0),
          checkbox<&I::auto_flicker>("Auto Flicker", false, 0, 1),
          numeric<&I::sprocket_weave>("Sprocket Wea", 2.5, 0, 5, 0.01, 2, 0),
          numeric<&I::film_weave>("Film Weave", 0.5, 0, 5, 0.01, 2, 1),
      },
      "Projection");
}

void projection_bind(NodeQ7*, PluginQ7* effect) {
  Projection* e = static_cast<Projection*>(effect);
  e->radius_circle.bind(e, &e->handle_grabbed, &e->radius, &e->radius);
  e->radius_circle.colour[2] = 0;  // yellow
}

}  // namespace

ZEPHRONS_EFFECT(Projection, ProjectionInfo, "3A98FD54-F8FE-43eb-953E-6A057EA04069", 1, projection_controls,
                projection_bind)
