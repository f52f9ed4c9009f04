// NightSky's readers: star lines, observer places, the place-name score,
// the degrees and minutes written back to the panel, and the data folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fxnode.h"
#include "nightsky_test_support.h"
#include "sky/NightSky/catalogue.h"

namespace {

using nightsky_test::TempDir;
using nightsky_test::Warnings;

// A 190-character star line in the catalogue's layout.
std::string star_line(int number, const std::string& ra, const std::string& dec, const char* mag,
                      const char* cls, const char* parallax, const char* rv) {
  // The left part is plain blank-separated text: the number, then right ascension and declination,
  // each optionally followed by its proper motion, as in kVega. Everything after it sits at fixed
  // offsets.
  std::string head = std::to_string(number) + " " + ra + " " + dec;
  std::string line = head;
  // resize pads a short field with blanks but also cuts an overlong one, so each later field keeps
  // its offset: magnitude at 124, class at 130, parallax at 138, radial velocity at 146. The five
  // characters of " 0.03" fill 124 to 128 and leave 129 blank.
  line.resize(124, ' ');
  line += mag;
  line.resize(130, ' ');
  line += cls;
  line.resize(138, ' ');
  line += parallax;
  line.resize(146, ' ');
  line += rv;
  // The length excludes the newline. LineCases shows that 189 or 191 characters get the line
  // refused, so callers append only the line end.
  line.resize(190, ' ');
  return line;
}

// The doubled blanks, before 18 and before 1.280, check that a run of blanks counts as one
// separator.
const std::string kVega = star_line(699, " 18 36 56.3364 +1.7185", "+38 47  1.280 +28.623", " 0.03", "A0", "0.1302",
                                    " -20.6");

TEST(NightSkyCatalogue, StarLineFields) {
  TempDir dir;
  StarData d;
  ASSERT_EQ(d.read_star_catalogue(dir.write("fk5.dat", kVega + "\n").c_str(), 0), 1);
  const StarRecord& s = d.stars[0];
  EXPECT_STREQ(s.entry.catalogue, "FK5");
  EXPECT_STREQ(s.entry.name, "");
  EXPECT_EQ(s.entry.number, 699);
  // 18 + 36/60 + 56.3364/3600 and 38 + 47/60 + 1.28/3600, formed in single precision.
  EXPECT_NEAR(s.entry.ra, 18.615649, 1e-6);
  // Floats between 32 and 64 lie about 3.8e-6 apart, so this tolerance is wider than the 1e-6 used
  // for the right ascension, where the spacing is about 1.9e-6.
  EXPECT_NEAR(s.entry.dec, 38.783689, 1e-5);
  // Only a value that a float can hold survives the round trip, which shows that the double field
  // was filled from a single-precision result.
  EXPECT_EQ(s.entry.ra, (double)(float)s.entry.ra);
  EXPECT_NEAR(s.entry.pm_ra, 1.7185, 1e-6);
  EXPECT_NEAR(s.entry.pm_dec, 28.623, 1e-5);
  EXPECT_NEAR(s.entry.parallax, 0.1302, 1e-7);
  EXPECT_NEAR(s.entry.radial_velocity, -20.6, 1e-5);
  EXPECT_FLOAT_EQ(s.magnitude, 0.03f);
  EXPECT_EQ(s.spectral_class, 'A');
  EXPECT_EQ(s.subclass, 0);
  EXPECT_EQ(s.flag, 0);
}

TEST(NightSkyCatalogue, LineCases) {
  // The sign has to come from the text: -00 read as an integer is plain 0, and the 30 minutes
  // would then give +0.5 instead of -0.5.
  const std::string minus_zero = star_line(1, "1 0 0 0", "-00 30 0 0", " 3.00", "K5", "", "");
  const std::string plus_zero = star_line(2, "1 0 0 0", "+00 30 0 0", " 3.00", "K5", "      ", "      ");
  struct Case {
    const char* what;
    std::string text;
    // The expected count works with dec to show which line was kept. Without a final newline, 1
    // and 0.5 mean that plus_zero was read and the unterminated minus_zero dropped. With CRLF both
    // lines count, so the CR is not part of the 190 characters.
    int stars;
    double dec;  // of the first star
  } cases[] = {
      {"190 characters and a newline", minus_zero + "\n", 1, -0.5},
      {"+00 30 is north", plus_zero + "\n", 1, 0.5},
      {"189 characters", minus_zero.substr(0, 189) + "\n", 0, 0},
      {"191 characters", minus_zero + " \n", 0, 0},
      {"no final newline", plus_zero + "\n" + minus_zero, 1, 0.5},
      {"CRLF line ends", minus_zero + "\r\n" + plus_zero + "\r\n", 2, -0.5},
      {"a 600-character line is skipped in pieces", std::string(600, '7') + "\n" + plus_zero + "\n", 1, 0.5},
      {"no catalogue number", std::string(190, ' ') + "\n", 0, 0},
      {"out-of-range hours read as 0", star_line(3, "99999999999 0 0 0", "+10 0 0 0", " 1.0", "G2", "", "") + "\n",
       1, 10},
  };
  for (const Case& c : cases) {
    // A fresh folder and StarData for each row keep a star from an earlier row from passing for
    // this one.
    TempDir dir;
    StarData d;
    const int n = d.read_star_catalogue(dir.write("fk5.dat", c.text).c_str(), 0);
    ASSERT_EQ(n, c.stars) << c.what;
    if (n) {
      EXPECT_NEAR(d.stars[0].entry.dec, c.dec, 1e-6) << c.what;
      EXPECT_EQ(d.stars[0].entry.parallax, 0) << c.what << ": blank parallax";
      EXPECT_EQ(d.stars[0].entry.radial_velocity, 0) << c.what << ": blank radial velocity";
    }
  }
}

TEST(NightSkyCatalogue, DecimalPointWhateverTheLocale) {
  // A process locale with a decimal comma must not change what is read.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string that old points to, so the name is copied
  // before the locale changes.
  const std::string saved = old ? old : "C";
  // setlocale returns null and changes nothing when a locale is not installed, so the second name
  // is tried only if the first fails.
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  TempDir dir;
  StarData d;
  ASSERT_EQ(d.read_star_catalogue(dir.write("fk5.dat", kVega + "\n").c_str(), 0), 1);
  // A parser that followed a decimal-comma locale would stop at the point and give 0 here.
  EXPECT_NEAR(d.stars[0].entry.parallax, 0.1302, 1e-7);
  EXPECT_FLOAT_EQ(d.stars[0].magnitude, 0.03f);
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!comma) GTEST_LOG_(INFO) << "no decimal-comma locale installed; read under C only";
}

TEST(NightSkyCatalogue, ExtensionAppendsAndFlagsAndGrowth) {
  TempDir dir;
  std::string main_text, ext_text;
  const int flagged[7] = {550, 569, 590, 612, 907, 912, 913};
  for (int i = 0; i < 1150; ++i) {
    // The first seven records take the flagged numbers; the rest run from 2007 to 3149, clear of
    // both those and the extension's 5000 to 5002.
    const int number = i < 7 ? flagged[i] : 2000 + i;
    main_text += star_line(number, "1 0 0 0", "+10 0 0 0", " 4.00", "F5", "", "") + "\n";
  }
  for (int i = 0; i < 3; ++i) ext_text += star_line(5000 + i, "2 0 0 0", "+20 0 0 0", " 6.00", "M2", "", "") + "\n";
  dir.write("fk5.dat", main_text);
  dir.write("fk5_ext.dat", ext_text);
  dir.write("location.dat", "51.5 -0.1 0 UK:London\n");
  StarData d;
  // load gets the folder with its trailing separator, the form in which data_folder returns it.
  d.load(dir.path + "/");
  // 1150 main stars and 3 from the extension. This must be an ASSERT, because the checks below
  // index up to 1152.
  ASSERT_EQ(d.star_count, 1153);
  EXPECT_EQ(d.stars.capacity(), 2000) << "grown from 1000 by its own size, not by steps of 100";
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d.stars[i].flag, 1) << flagged[i];
  EXPECT_EQ(d.stars[7].flag, 0);
  EXPECT_EQ(d.stars[0].entry.number, 550) << "earlier records kept across growth";
  EXPECT_EQ(d.stars[1149].entry.number, 3149);
  EXPECT_EQ(d.stars[1150].entry.number, 5000) << "extension stars follow the main ones";
  EXPECT_EQ(d.stars[1152].spectral_class, 'M');
  EXPECT_EQ(d.location_count, 1);
}

TEST(NightSkyCatalogue, MissingFilesWarn) {
  TempDir dir;
  Warnings w;
  StarData d;
  d.load(dir.path + "/");
  EXPECT_EQ(d.star_count, 0);
  EXPECT_EQ(d.location_count, 0);
  // fk5_ext.dat is absent too, yet there are only two warnings: a missing extension is not
  // reported.
  ASSERT_EQ(w.lines.size(), 2u);
  EXPECT_EQ(w.lines[0], "Error in loading star catalogue Data\n");
  EXPECT_EQ(w.lines[1], "Error in loading location Data\n");
  EXPECT_EQ(d.best_location("london"), -1);
}

TEST(NightSkyLocations, ReadingLines) {
  TempDir dir;
  const std::string long_name(60, 'x');
  const std::string text = "51.5083 -0.1253 0.00 UK:London\r\n"
                           "\n"
                           "12.5 7\n"
                           "40.7142 -74.0064 5.00   US:New York\n"
                           "1 2 3 " + long_name + "\n"
                           "-33.8667 151.2167 -10.00 AU:Sydney";  // no final newline
  StarData d;
  d.location_count = d.read_location_list(dir.write("location.dat", text).c_str(), 0);
  // The empty line and "12.5 7", which lacks a third number and a name, are skipped. The overlong
  // name still makes one place, so its cut-off tail is not read as another line.
  ASSERT_EQ(d.location_count, 4);
  EXPECT_STREQ(d.locations[0].name, "UK:London") << "CR dropped";
  EXPECT_FLOAT_EQ(d.locations[0].latitude, 51.5083f);
  EXPECT_FLOAT_EQ(d.locations[0].longitude, -0.1253f);
  // The file has three blanks after 5.00: one ends the number and two stay in the name.
  EXPECT_STREQ(d.locations[1].name, "  US:New York") << "further blanks belong to the name";
  EXPECT_FLOAT_EQ(d.locations[1].ut_offset, 5.0f);
  EXPECT_EQ(std::string(d.locations[2].name), long_name.substr(0, 51));
  EXPECT_STREQ(d.locations[3].name, "AU:Sydney");
  EXPECT_FLOAT_EQ(d.locations[3].ut_offset, -10.0f);
}

TEST(NightSkyLocations, NameScores) {
  struct Case {
    const char* name;
    const char* text;
    // The score is the length of a matching run, ignoring case: "london" matches six characters of
    // "UK:London". It is not a full longest-common-run search, which would give 2 for "AB" in
    // "xaab".
    int score;
  } cases[] = {
      {"UK:London", " UK:London", 9},  // the name occurs whole in the text
      {"UK:London", "london", 6},
      {"UK:London", "londons", 6},  // the run reaches the end of the subject
      {"UK:London", "", 0},
      {"UK:London", "UK:London", 9},
      {"US:New York", "york", 4},
      {"AB", "xaab", 1},  // the mismatching second a is not compared again with the first
  };
  for (const Case& c : cases) EXPECT_EQ(location_name_score(c.name, c.text), c.score) << c.name << " / " << c.text;

  TempDir dir;
  StarData d;
  d.location_count = d.read_location_list(
      dir.write("location.dat", "1 1 0 FR:Paris\n2 2 0 UK:London\n3 3 0 CA:London\n").c_str(), 0);
  EXPECT_EQ(d.best_location(" UK:London"), 1);
  EXPECT_EQ(d.best_location("London"), 1) << "a tie goes to the earlier entry";
  // With nothing to match, every place scores 0 and the first one stands; -1 is returned when the
  // list is empty, as in MissingFilesWarn.
  EXPECT_EQ(d.best_location(""), 0) << "an empty text picks the first entry";
}

TEST(NightSkyLocations, DegreesAndMinutesReadBack) {
  struct Case {
    double value;
    int degrees;
    double minutes;
  } cases[] = {
      {51.5, 51, 30}, {-73.98, -73, 58.8}, {-1.0, -1, 0}, {-0.1667, 0, -10.002}, {0.5, 0, 30}, {151.2167, 151, 13.002},
  };
  for (const Case& c : cases) {
    int d = 0;
    double m = 0;
    split_degrees(c.value, &d, &m);
    EXPECT_EQ(d, c.degrees) << c.value;
    EXPECT_NEAR(m, c.minutes, 1e-9) << c.value;
    // The frame reads |D| + M / 60, negated when D < 0.
    const double back = (d < 0 ? -1 : 1) * (std::abs(d) + m / 60);
    EXPECT_NEAR(back, c.value, 1e-12) << c.value;
  }
}

TEST(NightSkyDataFolder, HomeThenPluginFolder) {
  TempDir home, plugin;
  const char* old = std::getenv("Q7_HOME_DIR");
  // setenv may invalidate the pointer from getenv, so the value is copied first; afterwards old
  // serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("Q7_HOME_DIR", home.path.c_str(), 1);
  const std::string fallback = plugin.path + "/Data/";
  // The three checks depend on their order: neither folder has a catalogue yet, then only the
  // plug-in's has one, then both do.
  EXPECT_EQ(StarData::data_folder(fallback.c_str()), home.path + "/Data/") << "no catalogue anywhere";
  plugin.make_folder("Data");
  // An empty file is enough, since the choice of folder depends on fk5.dat being there and not on
  // its contents.
  plugin.write("Data/fk5.dat", "");
  EXPECT_EQ(StarData::data_folder(fallback.c_str()), fallback) << "the plug-in's own Data folder";
  home.make_folder("Data");
  home.write("Data/fk5.dat", "");
  EXPECT_EQ(StarData::data_folder(fallback.c_str()), home.path + "/Data/") << "the home's Data folder first";
  // An unset variable and an empty one both leave saved empty, so old decides between restoring
  // and unsetting.
  if (old)
    setenv("Q7_HOME_DIR", saved.c_str(), 1);
  else
    unsetenv("Q7_HOME_DIR");
}

}  // namespace
