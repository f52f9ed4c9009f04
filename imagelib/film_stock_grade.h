// Film-stock grading as a last pass over an effect's output: colour film
// (brightness, lift, per-channel gain, saturation), black-and-white film or
// tinted film, and the reaction that enables the grading controls that
// apply to the chosen film type.
#pragma once

#include "framework/controls.h"
#include "framework/rgba_image.h"

// The grading parameters, filled by the effect before the pass.
struct FilmStockGrade {
  int film_type = 1;  // 1 colour, 2 black-and-white, 3 tint; others: no change
  float saturation = 1;
  float gain_r = 1, gain_g = 1, gain_b = 1;  // colour gains, or the tint colour
  float lift = 0;                            // on the 15-bit scale
  float brightness = 1;
};

// The record from the film group's control values as the panel shows them:
// type from the check boxes (Tint over BW over Colour; 0 when none is on),
// brightness and saturation x 0.01, lift x 327.67, the gains from the tint
// colour when tint film is on, else from red, green and blue, x 0.01.
FilmStockGrade film_stock_grade_from_controls(double lift, double brightness, bool colour_film, bool bw_film,
                                              bool tint_film, double saturation, double red, double green, double blue,
                                              double tint_red, double tint_green, double tint_blue);

// True when the grade changes nothing for colour film (brightness 1, lift 0,
// saturation 1, gains 1); the grading pass is skipped then.
bool film_stock_is_neutral(const FilmStockGrade& grade);

// Row workers over inclusive row ranges of images of one size.
// Grey copy: RGB = (5 R + 8 G + 3 B) >> 4 of the source, alpha copied.
void film_mono_rows(RgbaImage* dest, const RgbaImage* source, int first_row, int last_row);
// Grades `image` in place; alpha is not touched.
void film_stock_rows(RgbaImage* image, const FilmStockGrade& grade, int first_row, int last_row);
// The same, stopping when the per-row abort check reports an abort.
void film_mono_rows_abortable(RgbaImage* dest, const RgbaImage* source, int first_row, int last_row);
void film_stock_rows_abortable(RgbaImage* image, const FilmStockGrade& grade, int first_row, int last_row);

// The whole pass over all processors: colour film copies the source into
// `dest` unchanged, black-and-white and tint make the grey copy; then the
// grade runs unless it is neutral. `source` may be `dest` itself.
void apply_film_stock(RgbaImage* dest, const RgbaImage* source, const FilmStockGrade& grade);

// The film group's wrappers, pointed at the effect's own members.
struct FilmStockControls {
  CheckboxControlQ7* colour_film = nullptr;
  CheckboxControlQ7* bw_film = nullptr;
  CheckboxControlQ7* tint_film = nullptr;
  ControlQ7* saturation = nullptr;
  ControlQ7* red = nullptr;
  ControlQ7* green = nullptr;
  ControlQ7* blue = nullptr;
  ControlQ7* tint_red = nullptr;
  ControlQ7* tint_green = nullptr;
  ControlQ7* tint_blue = nullptr;
};

// Reads the three check boxes at `time` and makes "Saturation", "Red",
// "Green" and "Blue" unavailable unless the type is colour film, "Tint Red",
// "Tint Green" and "Tint Blue" unless it is tint film. Returns the type
// (3 tint, 2 black-and-white, 1 colour, 0 none).
int update_film_stock_controls(const FilmStockControls& controls, double time);
