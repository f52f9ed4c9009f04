/*
 * Holds the defaults, ranges and panel cells of the grade controls in one table and turns the
 * fetched values into a graded frame. start_film_frame picks the grade, derives the seed and
 * number from the time and writes the graded input to the output; the effect then works there, and
 * finish_film_frame comes last. The film type lives with the caller and is updated by
 * grade_for_frame, so a frame with no film box on depends on earlier ones.
 */
#include "film_grade_group.h"

#include <cmath>
#include <new>

namespace {

// clang-format off
const FilmGradeSpec kSpecs[kGradeControlCount] = {
    {ControlType::Numeric, "Lift", 0, -100, 100, 0, 7},
    {ControlType::Numeric, "Brightness", 100, 0, 500, 1, 7},
    {ControlType::Boolean, "Colour Film", 1, 0, 0, 2, 9},
    {ControlType::Boolean, "BW Film", 0, 0, 0, 0, 9},
    {ControlType::Boolean, "Tint Film", 0, 0, 0, 1, 9},
    {ControlType::Numeric, "Red", 100, 0, 200, 2, 10},
    {ControlType::Numeric, "Green", 100, 0, 200, 2, 11},
    {ControlType::Numeric, "Blue", 100, 0, 200, 2, 12},
    {ControlType::Numeric, "Saturation", 100, 0, 200, 2, 13},
    {ControlType::Numeric, "Tint Red", 115, 0, 200, 1, 10},
    {ControlType::Numeric, "Tint Green", 105, 0, 200, 1, 11},
    {ControlType::Numeric, "Tint Blue", 100, 0, 200, 1, 12},
};
// clang-format on

}  // namespace

const FilmGradeSpec& film_grade_spec(FilmGradeControl which) { return kSpecs[which]; }

ControlQ7* FilmGradeControls::wrapper(FilmGradeControl which) {
  // Listed in the order of FilmGradeControl, since which is the index; a new control must take the
  // same place here and in kSpecs.
  ControlQ7* all[kGradeControlCount] = {&lift,  &brightness, &colour_film, &bw_film,  &tint_film,  &red,
                                        &green, &blue,       &saturation,  &tint_red, &tint_green, &tint_blue};
  return which >= 0 && which < kGradeControlCount ? all[which] : nullptr;
}

FilmStockControls FilmGradeControls::stock_controls() {
  FilmStockControls c;
  c.colour_film = &colour_film;
  c.bw_film = &bw_film;
  c.tint_film = &tint_film;
  c.saturation = &saturation;
  c.red = &red;
  c.green = &green;
  c.blue = &blue;
  c.tint_red = &tint_red;
  c.tint_green = &tint_green;
  c.tint_blue = &tint_blue;
  return c;
}

void FilmGradeControls::update_enables(double time) { update_film_stock_controls(stock_controls(), time); }

FilmStockGrade grade_for_frame(const FilmGradeControls& c, int* film_type) {
  FilmStockGrade g = film_stock_grade_from_controls(
      c.lift.value, c.brightness.value, c.colour_film.value, c.bw_film.value, c.tint_film.value, c.saturation.value,
      c.red.value, c.green.value, c.blue.value, c.tint_red.value, c.tint_green.value, c.tint_blue.value);
  // 0 means no film box is on: after a frame of type 2, a frame with the boxes off is graded as
  // type 2 again.
  if (g.film_type == 0)
    g.film_type = *film_type;
  else
    *film_type = g.film_type;
  return g;
}

// Time 0 gives -1, 12.7 gives -13 and -5 gives -5; the + 1 keeps time 0 from giving seed 0.
int film_frame_seed(double t) { return t >= 0 ? saturate_int(std::trunc(-(t + 1))) : saturate_int(std::trunc(t)); }

int film_frame_number(double t) { return saturate_int(std::trunc(t)); }

FilmFrame start_film_frame(ImageOutput& output, const ImageInput& input, double time, const FilmGradeControls& c,
                           int* film_type) {
  FilmFrame f;
  f.out = output.image;
  f.in = input.image;
  f.grade = grade_for_frame(c, film_type);
  f.seed = film_frame_seed(time);
  f.number = film_frame_number(time);
  grade_film(f.out, f.in, f.grade);
  return f;
}

void finish_film_frame(const FilmFrame& f, bool keep_alpha) {
  if (!keep_alpha) f.out->copy_alpha_from(f.in);
}

RgbaImage* work_image(std::unique_ptr<RgbaImage>& slot, int width, int height) {
  if (!slot || slot->width != width || slot->height != height) {
    // The old image is freed before the new one is allocated, so the two never take memory
    // together.
    slot.reset();
    slot.reset(new (std::nothrow) RgbaImage(width, height));
    if (slot && !slot->valid()) slot.reset();
  }
  return slot.get();
}

namespace zq7 {

ControlSpec film_grade_row(FilmGradeControl which, WrapperOf wrapper, ReactionFn film_box_reaction) {
  const FilmGradeSpec& g = kSpecs[which];
  ControlSpec s = control_row(g.type, g.name, g.column, g.row);
  s.wrapper = wrapper;
  s.def = g.def;
  if (g.type == ControlType::Numeric) {
    s.min = g.min;
    s.max = g.max;
    s.step = 0.01;
  } else {
    // Only the boxes get the reaction, since they decide which gain and tint controls are enabled.
    s.reaction = film_box_reaction;
  }
  return s;
}

}  // namespace zq7
