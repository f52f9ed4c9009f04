// The film grade group every grading film effect carries: twelve controls
// ("Lift", "Brightness", the three film boxes, the colour gains,
// "Saturation", the tint colour) with one table of defaults, ranges and
// panel cells, the film type an effect keeps between frames, and the frame
// seed of the film damage effects.
//
// An effect holds a FilmGradeControls member in its parameter block and an
// int film type (1 at first); its table is film_effect_table (its own rows,
// the group in its creation order, the two headings); its frame opens with
// start_film_frame (grade, seed, frame number, the graded input in the
// output) and closes with finish_film_frame (input A's alpha). Movie and the
// other chained effects grade through grade_for_frame and grade_film.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "framework/node.h"
#include "imagelib/film_stock_grade.h"

enum FilmGradeControl {
  kGradeLift,
  kGradeBrightness,
  kGradeColourFilm,
  kGradeBwFilm,
  kGradeTintFilm,
  kGradeRed,
  kGradeGreen,
  kGradeBlue,
  kGradeSaturation,
  kGradeTintRed,
  kGradeTintGreen,
  kGradeTintBlue,
  kGradeControlCount
};

// The order most film effects create the group in.
constexpr FilmGradeControl kFilmGradeOrder[kGradeControlCount] = {
    kGradeLift,  kGradeBrightness, kGradeColourFilm, kGradeBwFilm,  kGradeTintFilm,  kGradeRed,
    kGradeGreen, kGradeBlue,       kGradeSaturation, kGradeTintRed, kGradeTintGreen, kGradeTintBlue};

// One control of the group: its kind, label, default, range and cell.
struct FilmGradeSpec {
  ControlType type;
  const char* name;
  double def, min, max;
  int column, row;
};
const FilmGradeSpec& film_grade_spec(FilmGradeControl which);

struct FilmGradeControls {
  FloatControlQ7 lift;
  FloatControlQ7 brightness;
  CheckboxControlQ7 colour_film;
  CheckboxControlQ7 bw_film;
  CheckboxControlQ7 tint_film;
  FloatControlQ7 red;
  FloatControlQ7 green;
  FloatControlQ7 blue;
  FloatControlQ7 saturation;
  FloatControlQ7 tint_red;
  FloatControlQ7 tint_green;
  FloatControlQ7 tint_blue;

  ControlQ7* wrapper(FilmGradeControl which);
  FilmStockControls stock_controls();
  // Greys the colour-film controls unless the boxes at `time` give colour
  // film, the tint colour unless they give tint film.
  void update_enables(double time);
};

// The grade of this frame from the fetched values. The film type is Tint
// over BW over Colour; with no box on it stays *film_type, which holds
// the type of the last frame that had one (start it at 1, colour).
FilmStockGrade grade_for_frame(const FilmGradeControls& c, int* film_type);

// dest = the graded source: a copy for colour film, the grey copy
// (5 R + 8 G + 3 B) >> 4 otherwise, then the grade unless it is neutral.
// Rows over the processors; alpha is the source's.
inline void grade_film(RgbaImage* dest, const RgbaImage* source, const FilmStockGrade& grade) {
  apply_film_stock(dest, source, grade);
}

// The seed a film damage effect draws a frame from: -(t + 1) truncated for
// t >= 0, else t truncated; never positive, so the first draw re-seeds and
// a frame's draws depend on its time alone. Saturates at the int range.
int film_frame_seed(double t);
// The frame number: t truncated toward zero, saturating.
int film_frame_number(double t);

// A working image the effect keeps between frames: `slot` is remade only
// when the size changes; its pixels are not cleared. Null when it cannot be
// made.
RgbaImage* work_image(std::unique_ptr<RgbaImage>& slot, int width, int height);

// ---------------------------------------------------------------- table rows

namespace zq7 {
template <auto Group, int K>
ControlQ7* film_grade_wrapper(void* info) {
  using Info = typename member_of<decltype(Group)>::cls;
  return (static_cast<Info*>(info)->*Group).wrapper((FilmGradeControl)K);
}
template <auto Group>
bool film_type_changed(PluginQ7*, NodeQ7* node, int, double time) {
  using Info = typename member_of<decltype(Group)>::cls;
  (static_cast<Info*>(node->info)->*Group).update_enables(time);
  return true;
}
template <auto Group, int... K>
const WrapperOf* film_grade_wrappers(std::integer_sequence<int, K...>) {
  static const WrapperOf fns[] = {&film_grade_wrapper<Group, K>...};
  return fns;
}
ControlSpec film_grade_row(FilmGradeControl which, WrapperOf wrapper, ReactionFn film_box_reaction);
}  // namespace zq7

// The group's rows in the order given. Group is the FilmGradeControls
// member of the parameter block; the three film boxes update the enables
// at the time of their change.
template <auto Group>
std::vector<ControlSpec> film_grade_rows(const FilmGradeControl* order, int count = kGradeControlCount) {
  const WrapperOf* fns = zq7::film_grade_wrappers<Group>(std::make_integer_sequence<int, kGradeControlCount>());
  std::vector<ControlSpec> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back(zq7::film_grade_row(order[i], fns[order[i]], &zq7::film_type_changed<Group>));
  return rows;
}

// A film effect's whole table: its own rows, the grade group in `order`,
// the heading of its own group (column 4, row 0) and the grade group's
// "Colour" heading (column 4, row 7).
template <auto Group>
std::vector<ControlSpec> film_effect_table(std::vector<ControlSpec> own, const char* heading,
                                           const FilmGradeControl* order = kFilmGradeOrder) {
  const std::vector<ControlSpec> g = film_grade_rows<Group>(order);
  own.insert(own.end(), g.begin(), g.end());
  own.push_back(label(heading, 4, 0));
  own.push_back(label("Colour", 4, 7));
  return own;
}

// ---------------------------------------------------------------- the frame

// What every grading film effect's frame starts with: the frame's grade
// (the kept film type updated), its seed and number, and the graded input
// written into the output, where the effect's stages then work.
struct FilmFrame {
  RgbaImage* out;
  const RgbaImage* in;
  FilmStockGrade grade;
  int seed;
  int number;
};
FilmFrame start_film_frame(ImageOutput& output, const ImageInput& input, double time, const FilmGradeControls& c,
                           int* film_type);
// Ends it: unless alpha is kept, the output's alpha becomes the input's.
void finish_film_frame(const FilmFrame& frame, bool keep_alpha);
