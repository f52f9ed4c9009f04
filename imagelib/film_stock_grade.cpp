/*
 * Grades an image in two passes: apply_film_stock first fills the destination with a plain or grey
 * copy, then grades it in place. Each pass is split into row ranges whose workers poll for an
 * abort, so an aborted result can be partly done. The control functions derive the film type with
 * the same precedence, tint over black-and-white over colour, and have to stay in agreement.
 */
#include "film_stock_grade.h"

#include "framework/row_split.h"

namespace {

// Truncated toward zero, then limited to 0..32767.
inline int clamp15(float v) {
  // Written as a negated test so that NaN also becomes 0.
  if (!(v >= 0)) return 0;
  if (v > 32767.0f) return 32767;
  return (int)v;
}

inline void grade_pixel(RgbaPixel& p, const FilmStockGrade& g) {
  switch (g.film_type) {
    case 1: {
      // The inner limit applies before the gain, so clipped highlights stay clipped: 20000 at
      // brightness 2 and gain 0.5 gives 16383, not 20000.
      const int r = clamp15(clamp15(p.r * g.brightness + g.lift) * g.gain_r);
      const int gr = clamp15(clamp15(p.g * g.brightness + g.lift) * g.gain_g);
      const int b = clamp15(clamp15(p.b * g.brightness + g.lift) * g.gain_b);
      p.r = (uint16_t)r;
      p.g = (uint16_t)gr;
      p.b = (uint16_t)b;
      if (g.saturation != 1.0f) {
        short h, s, v;
        p.to_hsv(h, s, v);
        p.from_hsv(h, clamp15(s * g.saturation), v);
      }
      break;
    }
    case 2: {
      // Reading red alone is enough because the grey copy made the three channels equal.
      const uint16_t grey = (uint16_t)clamp15(p.r * g.brightness + g.lift);
      p.r = p.g = p.b = grey;
      break;
    }
    case 3: {
      // The tint is an offset, not a factor: gain 1 adds nothing, while gain 0.5 takes 16383.5
      // off, turning 20000 into 3616.
      const int r = clamp15((g.gain_r - 1.0f) * 32767.0f + clamp15(p.r * g.brightness + g.lift));
      const int gr = clamp15((g.gain_g - 1.0f) * 32767.0f + clamp15(p.g * g.brightness + g.lift));
      const int b = clamp15((g.gain_b - 1.0f) * 32767.0f + clamp15(p.b * g.brightness + g.lift));
      p.r = (uint16_t)r;
      p.g = (uint16_t)gr;
      p.b = (uint16_t)b;
      break;
    }
    default:
      break;
  }
}

inline void mono_row(RgbaImage* dest, const RgbaImage* source, int y) {
  const RgbaPixel* s = source->row(y);
  RgbaPixel* d = dest->row(y);
  const int w = dest->width < source->width ? dest->width : source->width;
  for (int x = 0; x < w; ++x) {
    // The weights add up to 16, so full white stays 32767, and pure red gives 10239. The sum is
    // finished before any write, which allows dest to be the source.
    const uint16_t grey = (uint16_t)((5 * s[x].r + 8 * s[x].g + 3 * s[x].b) >> 4);
    const uint16_t a = s[x].a;
    d[x].r = d[x].g = d[x].b = grey;
    d[x].a = a;
  }
}

inline void grade_row(RgbaImage* image, const FilmStockGrade& grade, int y) {
  RgbaPixel* p = image->row(y);
  for (int x = 0; x < image->width; ++x) grade_pixel(p[x], grade);
}

}  // namespace

FilmStockGrade film_stock_grade_from_controls(double lift, double brightness, bool colour_film, bool bw_film,
                                              bool tint_film, double saturation, double red, double green, double blue,
                                              double tint_red, double tint_green, double tint_blue) {
  FilmStockGrade g;
  g.film_type = tint_film ? 3 : bw_film ? 2 : colour_film ? 1 : 0;
  // A control at 100 becomes exactly 1, which the exact comparisons in film_stock_is_neutral
  // depend on.
  g.brightness = (float)(brightness * 0.01);
  g.saturation = (float)(saturation * 0.01);
  g.lift = (float)(lift * 327.67);
  if (tint_film) {
    g.gain_r = (float)(tint_red * 0.01);
    g.gain_g = (float)(tint_green * 0.01);
    g.gain_b = (float)(tint_blue * 0.01);
  } else {
    g.gain_r = (float)(red * 0.01);
    g.gain_g = (float)(green * 0.01);
    g.gain_b = (float)(blue * 0.01);
  }
  return g;
}

// The film type is not consulted, so gains that black-and-white film ignores still cause a grading
// pass.
bool film_stock_is_neutral(const FilmStockGrade& g) {
  return g.brightness == 1.0f && g.lift == 0.0f && g.saturation == 1.0f && g.gain_r == 1.0f && g.gain_g == 1.0f &&
         g.gain_b == 1.0f;
}

void film_mono_rows(RgbaImage* dest, const RgbaImage* source, int first_row, int last_row) {
  for (int y = first_row; y <= last_row; ++y) mono_row(dest, source, y);
}

void film_stock_rows(RgbaImage* image, const FilmStockGrade& grade, int first_row, int last_row) {
  for (int y = first_row; y <= last_row; ++y) grade_row(image, grade, y);
}

void film_mono_rows_abortable(RgbaImage* dest, const RgbaImage* source, int first_row, int last_row) {
  for (int y = first_row; y <= last_row; ++y) {
    // Rows not yet reached keep their former content.
    if (check_abort()) return;
    mono_row(dest, source, y);
  }
}

void film_stock_rows_abortable(RgbaImage* image, const FilmStockGrade& grade, int first_row, int last_row) {
  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) return;
    grade_row(image, grade, y);
  }
}

void apply_film_stock(RgbaImage* dest, const RgbaImage* source, const FilmStockGrade& grade) {
  if (!dest || !source) return;
  const int rows = dest->height < source->height ? dest->height : source->height;
  if (grade.film_type == 2 || grade.film_type == 3) {
    run_rows_fn(rows, [&](int a, int b) { film_mono_rows_abortable(dest, source, a, b); });
  } else if (source != dest) {
    dest->copy_from(*source);
  }
  if (film_stock_is_neutral(grade)) return;
  // Must follow the first pass, whose output it grades in place. An abort there is not reported
  // back; these workers poll again themselves.
  run_rows_fn(dest->height, [&](int a, int b) { film_stock_rows_abortable(dest, grade, a, b); });
}

int update_film_stock_controls(const FilmStockControls& c, double time) {
  // A missing check box counts as off. Black-and-white film disables both groups below.
  int colour = 0, bw = 0, tint = 0;
  if (c.colour_film) c.colour_film->get_at(time, &colour);
  if (c.bw_film) c.bw_film->get_at(time, &bw);
  if (c.tint_film) c.tint_film->get_at(time, &tint);
  const int type = tint ? 3 : bw ? 2 : colour ? 1 : 0;
  ControlQ7* colour_only[4] = {c.saturation, c.red, c.green, c.blue};
  ControlQ7* tint_only[3] = {c.tint_red, c.tint_green, c.tint_blue};
  for (ControlQ7* w : colour_only)
    if (w) w->set_disabled(type != 1);
  for (ControlQ7* w : tint_only)
    if (w) w->set_disabled(type != 3);
  return type;
}
