// NightSky in process: where a star lands, the spot it draws, the alpha it
// keeps, the panel's presets and place lookup, dates past the ephemeris,
// missing data, twinkle streaks and thread counts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "nightsky_test_support.h"
#include "sky/NightSky/NightSky.h"

const PluginDescriptor& zephrons_descriptor_NightSky();

namespace {

using nightsky_test::Warnings;

// A home directory whose Data folder holds the given files, made current
// through Q7_HOME_DIR for the life of the object.
class Home {
 public:
  explicit Home(const std::string& stars, const std::string& places = "") {
    dir_.make_folder("Data");
    if (!stars.empty()) dir_.write("Data/fk5.dat", stars);
    if (!places.empty()) dir_.write("Data/location.dat", places);
    const char* old = std::getenv("Q7_HOME_DIR");
    had_ = old != nullptr;
    if (old) saved_ = old;
    setenv("Q7_HOME_DIR", dir_.path.c_str(), 1);
  }
  // The Data folder, ending in a separator.
  std::string data() const { return dir_.path + "/Data/"; }
  ~Home() {
    if (had_)
      setenv("Q7_HOME_DIR", saved_.c_str(), 1);
    else
      unsetenv("Q7_HOME_DIR");
  }

 private:
  nightsky_test::TempDir dir_;
  std::string saved_;
  bool had_ = false;
};

// A home pointing at the catalogue the build installs.
struct InstalledHome {
  InstalledHome() { setenv("Q7_HOME_DIR", (std::string(ZEPHRONS_BUILD_DIR) + "/plugins").c_str(), 1); }
  ~InstalledHome() { unsetenv("Q7_HOME_DIR"); }
};

std::string star_line(int number, const char* ra, const char* dec, const char* mag) {
  std::string line = std::to_string(number) + " " + ra + " 0 " + dec + " 0";
  line.resize(124, ' ');
  line += mag;
  line.resize(130, ' ');
  line += "A0";
  line.resize(190, ' ');
  return line + "\n";
}

const char* kPlaces = "40.7142 -74.0064 5.00 US:New York\n51.5083 -0.1253 0.00 UK:London\n";

NightSky* effect_of(EffectHarness& h) { return static_cast<NightSky*>(h.node()->effect); }

// The altitude and azimuth of a catalogue entry at the panel's default place
// and time.
void place_of(NightSky* e, const astro::CatalogueEntry& star, double* altitude, double* azimuth) {
  astro::Astrometry a;
  // As the frame forms them from the default place controls.
  astro::ObserverSite site{51 + 30 * 0.016666666666666666, -10 * 0.016666666666666666, 0, 0, 0};
  const double jd = astro::julian_day_from_calendar(2001, 1, 1, 0);
  double ra, dec, zd, az, rra, rdec;
  ASSERT_EQ(a.topocentric_place_of_star(jd, e->earth, 0, star, site, &ra, &dec), 0);
  a.equatorial_to_horizon(jd, 0, 0, 0, site, ra, dec, 0, &zd, &az, &rra, &rdec);
  *altitude = 90 - zd;
  *azimuth = az;
}

void place_of_first_star(NightSky* e, double* altitude, double* azimuth) {
  place_of(e, e->data.stars[0].entry, altitude, azimuth);
}

std::vector<int> lit_pixels(HostImage& img) {
  std::vector<int> lit;
  for (int y = 0; y < img.img->height; ++y)
    for (int x = 0; x < img.img->width; ++x)
      if (img.px(x, y)[0] | img.px(x, y)[1] | img.px(x, y)[2]) lit.push_back(y * img.img->width + x);
  return lit;
}

TEST(NightSkyEffect, StarAtTheViewCentreAndAboveIt) {
  Home home(star_line(1, "6 0 0", "+20 0 0", " 1.00"));
  EffectHarness h(zephrons_descriptor_NightSky(), 64, 48);
  h.input(0).fill(0, 0, 0, host16(12345));
  double alt, az;
  place_of_first_star(effect_of(h), &alt, &az);
  h.set_option("DrawStyle: %s", 0);  // Points
  h.set_bool("IgnoreMag", true);
  h.set_bool("IgnoreSpec", true);
  h.set_number("Azimuth", az);
  struct Case {
    double view_altitude;
    int x, y;
  } cases[] = {
      {alt, 32, 24},  // integer halves
      // 5 degrees below the star: y = tan 5 / tan 25 x (2/3 x 64) + 24 = 32.005
      {alt - 5, 32, 32},
      // 14.99 degrees above it: y = -tan 14.99 / tan 25 x 42.667 + 24 = -0.503,
      // which truncates to row 0
      {alt + 14.99, 32, 0},
  };
  for (const Case& c : cases) {
    h.set_number("Altitude", c.view_altitude);
    ASSERT_EQ(h.render(), 1);
    const std::vector<int> lit = lit_pixels(h.output());
    ASSERT_EQ(lit.size(), 1u) << c.view_altitude;
    EXPECT_EQ(lit[0], c.y * 64 + c.x);
    const unsigned short* p = h.output().px(c.x, c.y);
    EXPECT_EQ(p[0], host16(32767 * 32767 >> 15)) << "star over black at full strength";
    EXPECT_EQ(p[3], host16(12345)) << "alpha stays the input's";
  }
}

TEST(NightSkyEffect, SoftSpotTentAndScaleZero) {
  // Width 720: the spot radius is brightness x Scale pixels; magnitude 0
  // gives brightness 1.
  Home home(star_line(1, "6 0 0", "+20 0 0", " 0.00"));
  EffectHarness h(zephrons_descriptor_NightSky(), 720, 9);
  h.input(0).fill(0, 0, 0, host16(20000));
  double alt, az;
  place_of_first_star(effect_of(h), &alt, &az);
  h.set_number("Altitude", alt);
  h.set_number("Azimuth", az);
  h.set_bool("IgnoreSpec", true);
  h.set_number("Scale", 2);
  ASSERT_EQ(h.render(), 1);
  // Weights 1 at the centre, 1/2 one pixel off, 1/4 diagonally:
  // 32767 x 32767 >> 15, 32767 x 16384 >> 15 and 32767 x 8192 >> 15.
  EXPECT_EQ(h.output().px(360, 4)[0], host16(32766));
  EXPECT_EQ(h.output().px(361, 4)[0], host16(16383));
  EXPECT_EQ(h.output().px(359, 4)[1], host16(16383));
  EXPECT_EQ(h.output().px(360, 5)[2], host16(16383));
  EXPECT_EQ(h.output().px(361, 5)[0], host16(8191));
  EXPECT_EQ(h.output().px(362, 4)[0], 0);
  EXPECT_EQ(h.output().px(360, 4)[3], host16(20000));
  EXPECT_EQ(lit_pixels(h.output()).size(), 9u);

  h.set_number("Scale", 0);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(lit_pixels(h.output()).empty()) << "Scale 0 draws no spot";
}

TEST(NightSkyEffect, AlphaIsTheInputsInEveryStyle) {
  InstalledHome home;
  EffectHarness h(zephrons_descriptor_NightSky(), 160, 90);
  fill_noise(h.input(0), 7);
  h.set_number("Altitude", 30);
  h.set_number("VField", 120);
  h.set_bool("Add Twinkle", true);
  for (int style = 0; style < 3; ++style) {
    h.set_option("DrawStyle: %s", style);
    ASSERT_EQ(h.render(), 1);
    int changed = 0;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 160; ++x) {
        ASSERT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]) << style << " at " << x << "," << y;
        changed += h.output().px(x, y)[0] != h.input(0).px(x, y)[0];
      }
    EXPECT_GT(changed, 0) << "stars drawn in style " << style;
  }
}

TEST(NightSkyEffect, TwinklesStreakAndAreThreadCountFree) {
  InstalledHome home;
  auto render = [](int threads, int length, std::vector<unsigned short>* out) {
    ThreadsGuard guard(threads);
    EffectHarness h(zephrons_descriptor_NightSky(), 300, 170);
    h.input(0).fill(host16(1000), host16(1000), host16(1000), host16(32767));
    h.set_number("Altitude", 30);
    h.set_number("Azimuth", 200);  // Orion and Sirius
    h.set_bool("Add Twinkle", true);
    h.set_number("Streak Lengt", length);
    h.set_number("Range", 3);
    ASSERT_EQ(h.render(), 1);
    const size_t n = (size_t)300 * 170 * 4;
    out->assign(h.output().img->data, h.output().img->data + n);
  };
  std::vector<unsigned short> one, fifteen, plain, shortest;
  render(1, 40, &one);
  render(15, 40, &fifteen);
  EXPECT_TRUE(one == fifteen) << "1 and 15 threads give the same frame";
  render(15, 0, &plain);
  size_t brighter = 0;
  for (size_t i = 0; i < one.size(); i += 4) brighter += one[i] > plain[i];
  EXPECT_GT(brighter, 200u) << "streaks light pixels around the bright stars";
  // Streaks of one pixel at this width: many end offsets truncate to 0.
  // (The spots alone may take one step off the background where their
  // weight is small: (1000 (32767 - k) + v k) >> 15 is 999 for v near 1000.)
  render(4, 3, &shortest);
  for (size_t i = 0; i < shortest.size(); i += 4)
    ASSERT_GE(shortest[i], plain[i]) << "a streak never darkens (pixel " << i / 4 << ")";
}

TEST(NightSkyEffect, DatesPastTheEphemerisGiveAnEmptySkyAndOneWarning) {
  InstalledHome home;
  EffectHarness h(zephrons_descriptor_NightSky(), 80, 60);
  fill_noise(h.input(0), 3);
  h.set_number("Altitude", 40);
  h.set_bool("Add Twinkle", true);
  h.set_number("Year", 2297);
  Warnings w;
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(w.lines.size(), 1u);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
  // 2296-12-10 00:00 is the last moment; one hour of UT offset passes it.
  h.set_number("Year", 2296);
  h.set_number("Month", 12);
  h.set_number("Day", 10);
  w.lines.clear();
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(w.lines.empty());
  EXPECT_FALSE(same_pixels(h.output(), h.input(0)));
  h.set_number("UT Offset", 1);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(w.lines.size(), 1u);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

TEST(NightSkyEffect, MissingCatalogueWarnsAndDrawsNoStars) {
  Home home("");
  Warnings w;
  EffectHarness h(zephrons_descriptor_NightSky(), 40, 30);
  ASSERT_EQ(w.lines.size(), 2u);
  EXPECT_EQ(w.lines[0], "Error in loading star catalogue Data\n");
  EXPECT_EQ(w.lines[1], "Error in loading location Data\n");
  fill_noise(h.input(0), 11);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

TEST(NightSkyPanel, DefaultsPresetsAndEnables) {
  Home home(star_line(1, "6 0 0", "+20 0 0", " 1.00"), kPlaces);
  EffectHarness h(zephrons_descriptor_NightSky(), 40, 30);
  NightSky* e = effect_of(h);
  h.node()->fetch_all();
  EXPECT_EQ(e->draw_style.value, 2);
  EXPECT_EQ(e->latitude_d.value, 51);
  EXPECT_EQ(e->latitude_m.value, 30);
  EXPECT_EQ(e->longitude_d.value, 0);
  EXPECT_EQ(e->longitude_m.value, -10);
  EXPECT_EQ(e->year.value, 2001);
  EXPECT_EQ(e->vfield.value, 50);
  EXPECT_EQ(e->magnitude.value, 16);
  EXPECT_STREQ(e->location.text, " UK:London");

  h.set_option("Demos: %s", 7);  // South Pole
  EXPECT_EQ(e->latitude_d.value, -90);
  EXPECT_EQ(e->longitude_d.value, 0);
  EXPECT_EQ(e->vfield.value, 60);
  EXPECT_EQ(e->mag_scale.value, 20);
  EXPECT_EQ(e->add_twinkle.value, 0);

  h.set_option("Demos: %s", 11);  // Wild
  EXPECT_EQ(e->add_twinkle.value, 1);
  EXPECT_EQ(e->streak_length.value, 55);
  EXPECT_EQ(e->streak_strength.value, 100);
  EXPECT_EQ(e->range.value, 6);
  EXPECT_EQ(e->latitude_d.value, -90) << "twinkle presets leave the sky alone";
  ASSERT_EQ(h.render(), 1);
  EXPECT_FALSE(e->streak_length.disabled);

  h.set_option("DrawStyle: %s", 0);
  EXPECT_TRUE(e->scale.disabled);
  EXPECT_TRUE(e->sharpen.disabled);
  EXPECT_FALSE(e->ignore_mag.disabled);
}

TEST(NightSkyPanel, LocationLookupWritesPlaceAndOffset) {
  Home home(star_line(1, "6 0 0", "+20 0 0", " 1.00"), kPlaces);
  EffectHarness h(zephrons_descriptor_NightSky(), 40, 30);
  NightSky* e = effect_of(h);
  CText* text = dynamic_cast<CText*>(h.control("Location"));
  ASSERT_NE(text, nullptr);
  text->set_text("new york", 8);
  h.node()->notify_control_changed(text, 1, 0);
  EXPECT_FLOAT_EQ((float)e->ut_offset.value, 5.0f);
  EXPECT_EQ(e->latitude_d.value, 40);
  EXPECT_NEAR(e->latitude_m.value, 0.7142 * 60, 1e-3);
  // West of Greenwich by 74 deg 0.384': the minutes are not negated again.
  EXPECT_EQ(e->longitude_d.value, -74);
  EXPECT_NEAR(e->longitude_m.value, 0.0064 * 60, 1e-3);
  text->set_text("london", 6);
  h.node()->notify_control_changed(text, 1, 0);
  EXPECT_EQ(e->longitude_d.value, 0);
  EXPECT_NEAR(e->longitude_m.value, -0.1253 * 60, 1e-3) << "west of Greenwich within the first degree";
  EXPECT_EQ(e->latitude_d.value, 51);
}

TEST(NightSkyData, HostileFilesAreReadWithinBoundsOrRefused) {
  // Every row loads promptly; a place is written to the panel only within
  // the controls' ranges, and the node saved after choosing it loads again.
  const std::string star = star_line(1, "6 0 0", "+20 0 0", " 1.00");
  std::string big_catalogue;  // 10 lines past 32 MiB of 191-byte lines
  const int stars_within = 175677;  // 32 x 2^20 / 191, rounded down
  for (int i = 0; i < stars_within + 10; ++i) big_catalogue += star;
  std::string big_places;  // 58-byte lines: 4 MiB holds 72315 of them
  const std::string place = "1 2 3 " + std::string(51, 'x') + "\n";
  for (int i = 0; i < 72315 + 10; ++i) big_places += place;
  auto link_to_zero = [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); };
  struct Case {
    const char* what;
    std::string stars, places;                       // file contents ("" for none)
    std::function<void(const std::string&)> extra;   // given the Data folder
    int star_count, place_count;
    std::vector<std::string> warnings;
    const char* choose;                              // a Location text to type, or null
    int lat_d, lon_d;
    double ut;
  } cases[] = {
      {"a place of 1e300 and one out of range",
       star, "1e300 0 0 X:Huge\n95.5 -200 14 X:Far\n", nullptr, 1, 1, {}, "far", 90, -180, 12},
      {"nan, inf and beyond single precision are no places",
       star, "nan 0 0 X:A\n0 inf 0 X:B\n1 2 -3.5e38 X:C\n1 2 4e38 X:D\n51.5 -0.1 0 UK:London\n", nullptr, 1, 1, {},
       "x:c", 51, 0, 0},
      {"location.dat a link to /dev/zero", star, "",
       [&](const std::string& d) { link_to_zero(d + "location.dat"); }, 1, 0, {"Error in loading location Data\n"},
       nullptr, 0, 0, 0},
      {"location.dat a pipe", star, "", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "location.dat").c_str(), 0600), 0); },
       1, 0, {"Error in loading location Data\n"}, nullptr, 0, 0, 0},
      {"location.dat a folder", star, "", [](const std::string& d) { ASSERT_EQ(mkdir((d + "location.dat").c_str(), 0700), 0); },
       1, 0, {"Error in loading location Data\n"}, nullptr, 0, 0, 0},
      {"fk5.dat a link to /dev/zero", "", kPlaces, [&](const std::string& d) { link_to_zero(d + "fk5.dat"); }, 0, 2,
       {"Error in loading star catalogue Data\n"}, nullptr, 0, 0, 0},
      {"fk5.dat past 32 MiB", big_catalogue, kPlaces, nullptr, stars_within, 2,
       {"NightSky: fk5.dat is larger than 32 MiB; the stars after that are left out."}, nullptr, 0, 0, 0},
      {"location.dat past 4 MiB", star, big_places, nullptr, 1, 72315,
       {"NightSky: location.dat is larger than 4 MiB; the places after that are left out."}, nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Home home(c.stars, c.places);
    if (c.extra) c.extra(home.data());
    Warnings w;
    EffectHarness h(zephrons_descriptor_NightSky(), 16, 12);
    NightSky* e = effect_of(h);
    EXPECT_EQ(e->data.star_count, c.star_count) << c.what;
    EXPECT_EQ(e->data.location_count, c.place_count) << c.what;
    EXPECT_EQ(w.lines, c.warnings) << c.what;
    if (!c.choose) continue;
    CText* text = dynamic_cast<CText*>(h.control("Location"));
    ASSERT_NE(text, nullptr);
    text->set_text(c.choose, (int)std::strlen(c.choose));
    h.node()->notify_control_changed(text, 1, 0);
    EXPECT_EQ(e->latitude_d.value, c.lat_d) << c.what;
    EXPECT_EQ(e->longitude_d.value, c.lon_d) << c.what;
    EXPECT_EQ(e->ut_offset.value, c.ut) << c.what;
    for (double m : {e->latitude_m.value, e->longitude_m.value}) EXPECT_TRUE(std::fabs(m) < 60) << c.what << " " << m;
    RegV saved;
    ASSERT_TRUE(h.node()->reg_save(saved)) << c.what;
    EffectHarness again(zephrons_descriptor_NightSky(), 16, 12);
    EXPECT_TRUE(again.node()->reg_load(saved)) << c.what << ": " << again.node()->reg_error;
  }
}

TEST(NightSkyData, TheInstalledCatalogueHoldsTheNakedEyeSky) {
  InstalledHome home;
  EffectHarness h(zephrons_descriptor_NightSky(), 256, 192);
  NightSky* e = effect_of(h);
  // About 9,000 stars reach V 6.5, the naked eye's limit under a dark sky.
  int naked_eye = 0;
  for (int i = 0; i < e->data.star_count; ++i) naked_eye += e->data.stars[i].magnitude <= 6.5f;
  EXPECT_GE(naked_eye, 8800);
  EXPECT_LE(naked_eye, 9200);

  // 16 Cygni B, V 6.2, at 19h 41m 51.97s +50 deg 31' 03.1" (J2000).
  const double ra = 19 + 41 / 60.0 + 51.97 / 3600, dec = 50 + 31 / 60.0 + 3.1 / 3600;
  int found = -1;
  for (int i = 0; i < e->data.star_count; ++i) {
    const astro::CatalogueEntry& s = e->data.stars[i].entry;
    if (std::fabs(s.dec - dec) < 2 / 3600.0 && std::fabs(s.ra - ra) * 15 * std::cos(dec * M_PI / 180) < 2 / 3600.0)
      found = i;
  }
  ASSERT_GE(found, 0);
  EXPECT_GT(e->data.stars[found].magnitude, 6.0f);
  EXPECT_LE(e->data.stars[found].magnitude, 6.5f);

  // Drawn as a point at the centre of a half-degree view aimed where the
  // published position puts it (5.3" a pixel; 16 Cygni A lies 40" away),
  // with "Magnitude" 7 but not 6.
  astro::CatalogueEntry published;
  astro::make_catalogue_entry("FK5", "", 0, ra, dec, 0, 0, 0, 0, &published);
  double alt, az;
  place_of(e, published, &alt, &az);
  h.input(0).fill(0, 0, 0, host16(32767));
  h.set_option("DrawStyle: %s", 0);
  h.set_bool("IgnoreMag", true);
  h.set_bool("IgnoreSpec", true);
  h.set_number("VField", 0.5);
  h.set_number("Altitude", alt);
  h.set_number("Azimuth", az);
  for (int limit : {6, 7}) {
    h.set_number("Magnitude", limit);
    ASSERT_EQ(h.render(), 1);
    int centre = 0;
    for (int y = 95; y <= 97; ++y)
      for (int x = 127; x <= 129; ++x) centre += h.output().px(x, y)[1] != 0;
    EXPECT_EQ(centre, limit == 7 ? 1 : 0) << "Magnitude " << limit;
  }
}

}  // namespace
