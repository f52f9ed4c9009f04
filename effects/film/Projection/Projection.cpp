#include "Projection.h"

#include "framework/enable_rules.h"
#include "imagelib/noise_table.h"

Projection::Projection() : weave_table(shared_noise_table()) { noise_table_generator(&rng, &seed); }

void Projection::update_projection_enables() { enable_while_checked(projection, {&auto_flicker, &dim, &radius}); }

void Projection::prepare_frame() {
  grade.update_enables(0);
  update_projection_enables();
}

void Projection::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const FilmStockGrade g = grade_for_frame(grade, &film_type);
  const int w = out->width, h = out->height;
  RgbaImage* B = work_image(woven, w, h);
  if (!B) {
    out->copy_from(*in);
    return;
  }
  // The graded frame is made in the output, woven into B and lit
  // back into the output.
  grade_film(out, in, g);
  const int f = film_frame_number(time);
  const WeaveOffset o =
      weave_offset(weave_table, f, (float)w * 0.01f, (float)sprocket_weave.value, (float)film_weave.value);
  weave_image(B, out, o);
  ProjectionSettings s;
  s.projection = projection.value;
  s.dim = (float)dim.value;
  s.radius = (float)radius.value;
  s.auto_flicker = auto_flicker.value;
  s.frame = f;
  s.film_type = g.film_type;
  s.aspect = out->pixel_aspect;
  s.aspect2 = out->aspect_y;
  const ProjectionLamp lamp = projection_lamp(s, rng, &seed);
  if (lamp.on)
    project_image(out, B, lamp);
  else
    out->copy_from(*B);
  if (!alpha_flag) out->copy_alpha_from(in);
}

void Projection::draw() {
  if (!radius_circle.shown) return;
  radius_circle.x = 0.5f;
  radius_circle.y = 0.5f;
  radius_circle.size_x = (float)radius.value;
  radius_circle.size_y = (float)radius.value * overlay_aspect();
  radius_circle.angle = 0;
  radius_circle.circle = 1;
  radius_circle.dashed = 0;
  draw_circle(&radius_circle);
}

void Projection::mouse(int action, float x, float y) { radius_circle.mouse(action, x, y); }

namespace {

std::vector<ControlSpec> projection_controls() {
  using I = ProjectionInfo;
  std::vector<ControlSpec> t = {
      checkbox<&I::projection>("Projection", true, 0, 0).on_change(run_rule<&Projection::update_projection_enables>),
      numeric<&I::dim>("Dim", 80, 0, 100, 0.01, 1, 1),
      numeric<&I::radius>("Radius", 0.9, 0, 2, 0.01, 1, 0),
      checkbox<&I::auto_flicker>("Auto Flicker", false, 0, 1),
      numeric<&I::sprocket_weave>("Sprocket Wea", 2.5, 0, 5, 0.01, 2, 0),
      numeric<&I::film_weave>("Film Weave", 0.5, 0, 5, 0.01, 2, 1),
  };
  append_rows(t, film_grade_rows<&I::grade>(kFilmGradeOrder));
  t.push_back(label("Projection", 4, 0));
  t.push_back(label("Colour", 4, 7));
  return t;
}

void projection_bind(NodeQ7*, PluginQ7* effect) {
  Projection* e = static_cast<Projection*>(effect);
  e->radius_circle.bind(e, &e->handle_grabbed, &e->radius, &e->radius);
  e->radius_circle.colour[0] = e->radius_circle.colour[1] = e->radius_circle.colour[3] = 0xffff;
  e->radius_circle.colour[2] = 0;
}

}  // namespace

ZEPHRONS_EFFECT(Projection, ProjectionInfo, "3A98FD54-F8FE-43eb-953E-6A057EA04069", 1, projection_controls,
                projection_bind)
