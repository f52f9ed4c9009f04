// Film-stock grading: the grey copy, the three film types, the record from
// the controls and the enabling of the grading controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fxnode.h"
#include "imagelib/film_stock_grade.h"

namespace {

// Fills the record by position. Lift is in pixel levels, where 100 * 327.67 is full scale, while
// brightness, saturation and the three gains are factors whose neutral value is 1.
FilmStockGrade grade(int type, float brightness, float lift, float saturation, float r, float g, float b) {
  FilmStockGrade f;
  f.film_type = type;
  f.brightness = brightness;
  f.lift = lift;
  f.saturation = saturation;
  f.gain_r = r;
  f.gain_g = g;
  f.gain_b = b;
  return f;
}

// One input pixel and its graded result. Alpha is the same in both, since grading must pass it
// through.
struct PixelCase {
  FilmStockGrade g;
  RgbaPixel in, expect;
  const char* what;
};

// Expected values are truncated, not rounded, and clamped to 0..32767. Colour film multiplies by
// its gains, whereas the tint of type 3 adds (gain - 1) x 32767, so gain 0 takes a full scale off:
// 30000 - 32767 clamps to 0. The rows for types 0 and 4 use strong settings so that any grading at
// all would show.
const PixelCase kPixelCases[] = {
    {grade(1, 1, 0, 1, 1, 1, 1), {1000, 20000, 32767, 123}, {1000, 20000, 32767, 123}, "neutral colour film"},
    {grade(1, 1, 100 * 327.67f, 1, 1, 1, 1), {0, 0, 0, 7}, {32767, 32767, 32767, 7}, "full lift turns black white"},
    // m = trunc(v x 0.5), then trunc(m x gain): 20001 x 0.5 = 10000.5 -> 10000.
    {grade(1, 0.5f, 0, 1, 2, 1, 0.5f), {10000, 20001, 30000, 9}, {10000, 10000, 7500, 9}, "brightness and gains"},
    {grade(1, 2, 0, 1, 1, 1, 1), {20000, 16383, 16384, 0}, {32767, 32766, 32767, 0}, "clamped at full scale"},
    {grade(1, 1, -32767, 1, 1, 1, 1), {32767, 100, 0, 5}, {0, 0, 0, 5}, "negative lift clamps to 0"},
    // The grey copy of pure red 32767 is 10239: 10239 x 1.2 + 1000 = 13286.8.
    {grade(2, 1.2f, 1000, 1, 1, 1, 1), {10239, 10239, 10239, 3}, {13286, 13286, 13286, 3}, "black-and-white"},
    {grade(2, 1, 0, 1, 1, 1, 1), {500, 9000, 9000, 3}, {500, 500, 500, 3}, "black-and-white reads red alone"},
    // (1.15 - 1) x 32767 + 16384 = 21299.05, (1.05 - 1) x 32767 + 16384 = 18022.35.
    {grade(3, 1, 0, 1, 1.15f, 1.05f, 1), {16384, 16384, 16384, 1}, {21299, 18022, 16384, 1}, "tint of a mid grey"},
    {grade(3, 1, 0, 1, 2, 0, 1), {30000, 30000, 30000, 1}, {32767, 0, 30000, 1}, "tint clamps both ways"},
    {grade(0, 3, 999, 0, 2, 2, 2), {1, 2, 3, 4}, {1, 2, 3, 4}, "no film type: unchanged"},
    {grade(4, 3, 999, 0, 2, 2, 2), {1, 2, 3, 4}, {1, 2, 3, 4}, "unknown film type: unchanged"},
};

TEST(FilmStockRows, WorkedPixels) {
  for (const auto& c : kPixelCases) {
    RgbaImage img(3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) img.at(x, y) = c.in;
    // The last two arguments are the first and last row, both inclusive, so 0, 0 grades one row.
    film_stock_rows(&img, c.g, 0, 0);
    const RgbaPixel& p = img.at(2, 0);
    EXPECT_EQ(p.r, c.expect.r) << c.what;
    EXPECT_EQ(p.g, c.expect.g) << c.what;
    EXPECT_EQ(p.b, c.expect.b) << c.what;
    EXPECT_EQ(p.a, c.expect.a) << c.what;
    // Must be checked before the next call, which grades row 1 in the same image.
    EXPECT_EQ(img.at(1, 1).r, c.in.r) << "row 1 is outside the range: " << c.what;

    film_stock_rows_abortable(&img, c.g, 1, 1);
    EXPECT_EQ(img.at(1, 1).g, c.expect.g) << "abortable form: " << c.what;
  }
}

TEST(FilmStockRows, SaturationThroughHsv) {
  RgbaImage img(3, 1);
  img.at(0, 0) = RgbaPixel{30000, 10000, 5000, 77};
  img.at(1, 0) = RgbaPixel{20000, 16000, 14000, 77};
  img.at(2, 0) = RgbaPixel{8000, 8000, 8000, 77};
  RgbaImage grey(img), vivid(img);
  film_stock_rows(&grey, grade(1, 1, 0, 0, 1, 1, 1), 0, 0);
  film_stock_rows(&vivid, grade(1, 1, 0, 2, 1, 1, 1), 0, 0);
  for (int x = 0; x < 3; ++x) {
    const RgbaPixel& g = grey.at(x, 0);
    // Saturation 0 leaves grey, up to the two levels of the HSV round trip.
    EXPECT_NEAR(g.r, g.g, 2) << x;
    EXPECT_NEAR(g.g, g.b, 2) << x;
    // Scaling the saturation keeps the HSV value, which is the largest channel, so grey lands on
    // the maximum and not on a weighted luma.
    EXPECT_NEAR(g.r, std::max({img.at(x, 0).r, img.at(x, 0).g, img.at(x, 0).b}), 2) << "value kept";
    EXPECT_EQ(g.a, 77);
  }
  // Pixel 1 has a saturation of 6000 / 20000 = 0.3, which can double to 0.6. Blue then lies 12000
  // below the maximum, near 8000. Pixel 0 starts at about 0.83, where doubling would pass 1.
  const RgbaPixel& v = vivid.at(1, 0);
  EXPECT_LT(v.b, 14000 - 4000) << "saturation 2 doubles the spread below the maximum";
  EXPECT_NEAR(v.r, 20000, 2);
  EXPECT_EQ(vivid.at(2, 0).r, 8000) << "grey has no saturation to scale";
}

TEST(FilmMonoRows, GreyCopyKeepsSourceAlpha) {
  RgbaImage src(4, 2), dst(4, 2);
  src.at(0, 0) = RgbaPixel{32767, 0, 0, 1234};
  src.at(1, 0) = RgbaPixel{0, 32767, 0, 1};
  src.at(2, 0) = RgbaPixel{0, 0, 32767, 2};
  src.at(3, 0) = RgbaPixel{32767, 32767, 32767, 32767};
  // A marker value in all four channels: it shows which rows were written, and that alpha comes
  // from the source.
  dst.fill(5, 5, 5, 5);
  film_mono_rows(&dst, &src, 0, 0);
  // The weights add up to 16, so white stays at 32767. Pure red gives 163835 >> 4 = 10239.
  const int expect[4] = {10239, 16383, 6143, 32767};  // (5 R + 8 G + 3 B) >> 4
  const int alpha[4] = {1234, 1, 2, 32767};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(dst.at(x, 0).r, expect[x]) << x;
    EXPECT_EQ(dst.at(x, 0).g, expect[x]) << x;
    EXPECT_EQ(dst.at(x, 0).b, expect[x]) << x;
    EXPECT_EQ(dst.at(x, 0).a, alpha[x]) << x;
    EXPECT_EQ(dst.at(x, 1).r, 5) << "row 1 untouched";
  }
  film_mono_rows_abortable(&dst, &src, 1, 1);
  EXPECT_EQ(dst.at(0, 1).a, src.at(0, 1).a);
}

TEST(ApplyFilmStock, WholePassIndependentOfThreads) {
  // The size keeps the ramps in range, with 36 x 885 = 31860 and 22 x 1424 = 31328, and 23 rows do
  // not divide evenly among 5 threads.
  const int w = 37, h = 23;
  RgbaImage src(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      src.at(x, y) = RgbaPixel{(uint16_t)(x * 885), (uint16_t)(y * 1424), (uint16_t)((x * y * 37) % 32768), 100};
  const FilmStockGrade tint = grade(3, 1.1f, 300, 1, 1.15f, 1.05f, 1);
  RgbaImage one(w, h), many(w, h);
  // The thread count is a setting outside the call, so it has to be set before each pass.
  smp_set_threads(1);
  apply_film_stock(&one, &src, tint);
  smp_set_threads(5);
  apply_film_stock(&many, &src, tint);
  smp_set_threads(0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const RgbaPixel &a = one.at(x, y), &b = many.at(x, y);
      ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << x << "," << y;
    }
  // Tint colours the grey copy: (5 R + 8 G + 3 B) >> 4, then graded.
  const RgbaPixel s = src.at(10, 10);
  // At (10, 10) the source is 8850, 14240, 3700: grey is 169270 >> 4 = 10579 and m is
  // trunc(11636.9 + 300) = 11936.
  const int grey = (5 * s.r + 8 * s.g + 3 * s.b) >> 4;
  const int m = (int)(grey * 1.1f + 300);
  EXPECT_EQ(one.at(10, 10).b, m);
  // 0.14999998f is 1.15f - 1 in float arithmetic. Red becomes trunc(4915.05 + 11936) = 16851,
  // while blue has gain 1 and stays at m.
  EXPECT_EQ(one.at(10, 10).r, (int)(0.14999998f * 32767 + m));
  EXPECT_EQ(one.at(10, 10).a, 100);

  // Colour film with a neutral grade is a plain copy, in place or not.
  RgbaImage copy(w, h);
  apply_film_stock(&copy, &src, grade(1, 1, 0, 1, 1, 1, 1));
  EXPECT_EQ(copy.at(5, 7).g, src.at(5, 7).g);
  EXPECT_EQ(copy.at(36, 22).b, src.at(36, 22).b);
  // Source and destination are the same image here, so the copy made above serves as the reference
  // for the old pixels.
  apply_film_stock(&src, &src, grade(1, 1, 0, 1, 1, 1, 1));
  EXPECT_EQ(src.at(5, 7).g, copy.at(5, 7).g);
}

TEST(FilmStockGrade, RecordFromControls) {
  // When several boxes are ticked, tint wins over black-and-white, which wins over colour. Only
  // type 3 takes its gains from the tint controls (115 gives 1.15); the others, type 0 included,
  // use the colour gains (90 gives 0.9).
  struct Case {
    bool colour, bw, tint;
    int type;
    float r;
  } cases[] = {
      {true, false, false, 1, 0.9f},  {false, true, false, 2, 0.9f}, {true, true, false, 2, 0.9f},
      {false, false, true, 3, 1.15f}, {true, true, true, 3, 1.15f},  {false, false, false, 0, 0.9f},
  };
  for (const auto& c : cases) {
    // Controls are in percent: lift -50 becomes -50 x 327.67 = -16383.5 levels, and brightness 150
    // becomes 1.5.
    const FilmStockGrade g =
        film_stock_grade_from_controls(-50, 150, c.colour, c.bw, c.tint, 120, 90, 80, 70, 115, 105, 100);
    EXPECT_EQ(g.film_type, c.type);
    EXPECT_FLOAT_EQ(g.gain_r, c.r);
    EXPECT_FLOAT_EQ(g.brightness, 1.5f);
    EXPECT_FLOAT_EQ(g.saturation, 1.2f);
    EXPECT_FLOAT_EQ(g.lift, -16383.5f);
  }
  EXPECT_TRUE(film_stock_is_neutral(
      film_stock_grade_from_controls(0, 100, true, false, false, 100, 100, 100, 100, 115, 105, 100)));
  EXPECT_FALSE(film_stock_is_neutral(grade(1, 1, 0, 1, 1, 1, 1.01f)));
  // A lift of a single level out of 32767 already counts as a grade.
  EXPECT_FALSE(film_stock_is_neutral(grade(1, 1, 1, 1, 1, 1, 1)));
}

TEST(FilmStockGrade, ControlsAvailableForTheChosenType) {
  CheckboxControlQ7 colour, bw, tint;
  FloatControlQ7 sat, red, green, blue, tr, tg, tb;
  const FilmStockControls c{&colour, &bw, &tint, &sat, &red, &green, &blue, &tr, &tg, &tb};
  // The same widgets serve every case, so the update has to enable as well as disable: the tint
  // controls go from unavailable in the third case to available in the fourth.
  struct Case {
    bool colour, bw, tint;
    int type;
    bool colour_controls, tint_controls;  // available
  } cases[] = {
      {true, false, false, 1, true, false}, {false, true, false, 2, false, false},
      {true, true, false, 2, false, false}, {false, false, true, 3, false, true},
      {true, true, true, 3, false, true},   {false, false, false, 0, false, false},
  };
  for (const auto& k : cases) {
    colour.value = k.colour;
    bw.value = k.bw;
    tint.value = k.tint;
    // One call both returns the chosen type and sets the disabled flags read below, so the
    // checkbox values must be in place first.
    EXPECT_EQ(update_film_stock_controls(c, 0), k.type);
    for (ControlQ7* w : {(ControlQ7*)&sat, (ControlQ7*)&red, (ControlQ7*)&green, (ControlQ7*)&blue})
      EXPECT_EQ(w->disabled, !k.colour_controls) << k.type;
    for (ControlQ7* w : {(ControlQ7*)&tr, (ControlQ7*)&tg, (ControlQ7*)&tb})
      EXPECT_EQ(w->disabled, !k.tint_controls) << k.type;
  }
}

}  // namespace
