// The star-place reduction against published values: calendar, nutation,
// obliquity, sidereal time, the Sun, an apparent place, and horizon places
// over London from the shipped catalogue.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sky/NightSky/astrometry.h"
#include "sky/NightSky/catalogue.h"

using namespace astro;

namespace {

// Gives decimal hours: 13h 10m 46.3668s becomes 13 + 0.166667 + 0.012880 = 13.179546.
double hms(double h, double m, double s) { return h + m / 60 + s / 3600; }
// The parts are simply added, so a southern declination has to negate the whole result: -dms(16,
// 42, 58.02) is -16.7161, while dms(-16, 42, 58.02) would give -15.2839.
double dms(double d, double m, double s) { return d + m / 60 + s / 3600; }

constexpr double kJd19870410 = 2446895.5;  // 1987-04-10 0h

TEST(NightSkyCalendar, JulianDaysBothWays) {
  struct Case {
    int y, m, d;
    double hour, jd;
  } cases[] = {
      {2000, 1, 1, 12, 2451545.0},
      {1999, 12, 1, 12, 2451514.0},
      {1987, 4, 10, 0, kJd19870410},
      {1900, 1, 1, 0, 2415020.5},
      {2296, 12, 10, 0, 2560000.5},  // the last day the ephemeris answers for
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(julian_day_from_calendar((int16_t)c.y, (int16_t)c.m, (int16_t)c.d, c.hour), c.jd) << c.y;
    int16_t y, m, d;
    double h;
    calendar_from_julian_day(c.jd, &y, &m, &d, &h);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    // One step of a double near JD 2451545 is about 4.7e-10 day, or 1.1e-8 hour, which is coarser
    // than this tolerance. It holds because the rows use only 0h and 12h, whose half-day fractions
    // are stored exactly.
    EXPECT_NEAR(h, c.hour, 1e-9);
  }
  // New York clock time: 19:00 with UT offset +5 is midnight UT.
  EXPECT_DOUBLE_EQ(julian_day_from_clock(2000, 12, 31, 19, 0, 5.0), julian_day_from_calendar(2001, 1, 1, 0));
}

TEST(NightSkyNutation, FullSeriesAndObliquity1987) {
  // Published: dpsi -3.788", deps +9.4425" (all 106 terms), mean obliquity
  // 23 deg 26' 27.407".
  double dpsi = 0, deps = 0;
  // The series takes Julian centuries from J2000, here -4649.5 / 36525 = -0.1273, and returns both
  // angles in arcseconds.
  nutation_series((kJd19870410 - kJ2000) / 36525.0, &dpsi, &deps);
  EXPECT_NEAR(dpsi, -3.788, 0.0005);
  EXPECT_NEAR(deps, 9.4425, 0.0005);
  Astrometry a;
  double mean = 0, truth = 0, ee = 0, p = 0, e = 0;
  a.earth_tilt_angles(kJd19870410, &mean, &truth, &ee, &p, &e);
  // Obliquities come back in degrees, so the arcsecond tolerances are divided by 3600. True minus
  // mean obliquity must equal the nutation in obliquity, which ties this method to the series
  // checked above.
  EXPECT_NEAR(mean, dms(23, 26, 27.407), 0.001 / 3600);
  EXPECT_NEAR(truth - mean, 9.4425 / 3600, 0.0005 / 3600);
}

TEST(NightSkyNutation, TiltCacheReusesTheSeriesWithinAMicroday) {
  Astrometry a;
  double m, t, ee, p, e;
  a.earth_tilt_angles(kJd19870410, &m, &t, &ee, &p, &e);
  // Half a microday after the first call the stored angles still serve, so the evaluation count
  // stays at 1.
  a.earth_tilt_angles(kJd19870410 + 0.5e-6, &m, &t, &ee, &p, &e);
  EXPECT_EQ(a.nutation_evaluations, 1);
  // This date is 2e-6 day from the first call and 1.5e-6 from the second, so it passes the
  // microday limit whichever of the two the cache measures from.
  a.earth_tilt_angles(kJd19870410 + 2e-6, &m, &t, &ee, &p, &e);
  EXPECT_EQ(a.nutation_evaluations, 2);
}

TEST(NightSkySiderealTime, MeanAndApparent1987) {
  // Published: GMST 13h10m46.3668s, GAST 13h10m46.1352s at 0h UT.
  Astrometry a;
  double ee = 0;
  // Outputs the caller doesn't want may be null. Only the equation of the equinoxes is needed
  // here, in seconds of time.
  a.earth_tilt_angles(kJd19870410, nullptr, nullptr, &ee, nullptr, nullptr);
  EXPECT_NEAR(greenwich_sidereal_time(kJd19870410, 0, 0), hms(13, 10, 46.3668), 0.0002 / 3600);
  // The third argument alone turns mean into apparent time: 46.1352 - 46.3668 = -0.2316 s, which
  // is the 1987 equation of the equinoxes.
  EXPECT_NEAR(greenwich_sidereal_time(kJd19870410, 0, ee), hms(13, 10, 46.1352), 0.0002 / 3600);
  // Only the range 0 <= g < 24 is tested here, so reusing the 1987 equation for the other dates
  // does no harm.
  for (double jd : {2415020.5, 2451545.0, 2460000.25, 2560000.5}) {
    const double g = greenwich_sidereal_time(jd, 0, ee);
    EXPECT_GE(g, 0);
    EXPECT_LT(g, 24);
  }
}

// Fixtures computed once with ERFA (nut80, obl80, gmst82, eqeq94, pmat76)
// for three dates across the ephemeris span, committed as numbers.
TEST(NightSkyTimeAndAxes, AgreeWithErfaAcrossTheSpan) {
  // Units differ by column: dpsi and deps in arcseconds, obliquity in degrees, gmst in hours,
  // equation in seconds of time.
  struct Case {
    double jd, dpsi, deps, obliquity, gmst, equation;
    double p0[3], p1[3], p2[3];  // rows of the J2000 -> date precession matrix
  } cases[] = {
      {2415020.5, 17.426532, -2.292231, 23.45229443, 6.6789184266, 1.065626,
       {0.999702919109, 0.022352430772, 0.009718146140},
       {-0.022352430953, 0.999750147304, -0.000108609557},
       {-0.009718145723, -0.000108646899, 0.999952771805}},
      {2469807.5, 15.166744, -5.331858, 23.43278905, 6.7230494773, 0.927581,
       {0.999925675749, -0.011182276448, -0.004857949203},
       {0.011182276437, 0.999937476023, -0.000027164809},
       {0.004857949229, -0.000027160141, 0.999988199726}},
      {2555000.25, -13.011411, 6.767764, 23.40246758, 6.7238947389, -0.795938,
       {0.997613315373, -0.063342343702, -0.027484913773},
       {0.063342332032, 0.997991477262, -0.000871943873},
       {0.027484940667, -0.000871095717, 0.999621838111}},
  };
  for (const Case& c : cases) {
    // A new object for each date starts with no stored tilt, so no row can be answered from the
    // one before.
    Astrometry a;
    double mean, truth, ee, dpsi, deps;
    a.earth_tilt_angles(c.jd, &mean, &truth, &ee, &dpsi, &deps);
    EXPECT_NEAR(dpsi, c.dpsi, 2e-6) << c.jd;
    EXPECT_NEAR(deps, c.deps, 2e-6) << c.jd;
    EXPECT_NEAR(mean, c.obliquity, 1e-8) << c.jd;
    EXPECT_NEAR(ee, c.equation, 1e-5) << c.jd;
    EXPECT_NEAR(greenwich_sidereal_time(c.jd, 0, 0), c.gmst, 1e-9) << c.jd;
    const double* rows[3] = {c.p0, c.p1, c.p2};
    for (int k = 0; k < 3; ++k) {
      double unit[3] = {0, 0, 0}, out[3], back[3];
      // Precessing the k-th unit vector yields the k-th column of the matrix, hence the comparison
      // with rows[i][k]. Three passes cover all nine elements.
      unit[k] = 1;
      precess_vector(kJ2000, unit, c.jd, out);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], rows[i][k], 2e-12) << c.jd << " column " << k;
      // Swapping the two epochs must undo the rotation, so the unit vector comes back.
      precess_vector(c.jd, out, kJ2000, back);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], unit[i], 1e-12) << c.jd << " there and back";
    }
  }
}

TEST(NightSkySun, LowPrecisionSeriesAgainstPublishedLongitudes) {
  // Published checks of the series: JD 2448908.5 gives longitude 199.9074
  // deg at 0.99761 AU; JD 2451545.0 gives 280.3778 deg at 0.98333 AU. The
  // longitude is recovered from right ascension and declination on the
  // mean obliquity of date.
  struct Case {
    double jd, longitude, distance;
  } cases[] = {{2448908.5, 199.9074, 0.99761}, {2451545.0, 280.3778, 0.98333}};
  for (const Case& c : cases) {
    double ra, dec, r;
    low_precision_sun(c.jd, &ra, &dec, &r);
    const double t = (c.jd - kJ2000) / 36525.0;
    // Mean obliquity in radians from a linear formula in arcseconds; at J2000 t is 0 and it is
    // 84381.448 / 3600 = 23.4393 degrees.
    const double eps = (84381.448 - 46.815 * t) / 3600 * kDegToRad;
    double v[3];
    ra_dec_to_vector(ra, dec, 1, v);
    // Turns the equatorial vector about the x axis by the obliquity; x is unchanged, so y and v[0]
    // are enough for the longitude.
    const double y = v[1] * std::cos(eps) + v[2] * std::sin(eps);
    double lon = std::atan2(y, v[0]) * kRadToDeg;
    // atan2 answers between -180 and 180, so the second row's 280.3778 first appears as -79.6222.
    if (lon < 0) lon += 360;
    EXPECT_NEAR(lon, c.longitude, 0.0002) << c.jd;
    EXPECT_NEAR(r, c.distance, 0.00001) << c.jd;
    // The argument is the ecliptic z component of a unit vector. Its arcsine is the latitude in
    // radians, and 1e-6 is about 0.2 arcseconds.
    EXPECT_NEAR(std::asin(v[2] * std::cos(eps) - v[1] * std::sin(eps)), 0, 1e-6) << "on the ecliptic";
  }
}

TEST(NightSkyEphemeris, SpanAndSun) {
  Astrometry a;
  double p[3], v[3];
  EXPECT_EQ(a.earth_sun_ephemeris(2340000.0, 3, 0, p, v), 1);
  // A tenth of a day past 2560000.5, the last date answered, already fails with 1.
  EXPECT_EQ(a.earth_sun_ephemeris(2560000.6, 3, 0, p, v), 1);
  EXPECT_EQ(a.earth_sun_ephemeris(kJ2000, 10, 1, p, v), 0);
  // A sum of squares is 0 only if all six components are: with origin 1 the Sun is its own origin
  // and does not move.
  EXPECT_EQ(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 0);
  EXPECT_EQ(a.earth_sun_ephemeris(kJ2000, 5, 1, p, v), 2);
  // The Earth one AU from the Sun, moving about 0.0172 AU a day.
  ASSERT_EQ(a.earth_sun_ephemeris(kJ2000, 3, 1, p, v), 0);
  EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 0.98333, 0.00002);
  // Early January is close to perihelion, so the speed is a little above the yearly mean of
  // 0.0172.
  EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.01749, 0.0001);
  SolarSystemBody minor;
  ASSERT_EQ(make_body(1, 1, "ceres", &minor), 0);
  EXPECT_STREQ(minor.name, "Ceres");
  // A minor planet can be made as a body, but asking for its place returns an error code.
  EXPECT_EQ(a.body_ephemeris(kJ2000, minor, 0, p, v), 29);
  EXPECT_EQ(make_body(0, 12, "x", &minor), 2);
  EXPECT_EQ(make_body(2, 1, "x", &minor), 1);
}

TEST(NightSkyPlaces, ThetaPersei2028Apparent) {
  // Published example: theta Persei, J2000 2h44m11.986s +49 13' 42.48",
  // proper motion +0.03425 s/yr, -0.0895"/yr; at 2028-11-13.19 TT the
  // apparent place is 2h46m14.39s, +49 21' 07.4" (07.49" with its 0.089"
  // parallax).
  SolarSystemBody earth;
  ASSERT_EQ(make_body(0, 3, "earth", &earth), 0);
  CatalogueEntry star;
  // Proper motions are entered per century: +0.03425 s a year becomes 3.425 and -0.0895" a year
  // becomes -8.95. Parallax starts at 0.
  make_catalogue_entry("FK5", "theta Per", 0, hms(2, 44, 11.986), dms(49, 13, 42.48), 3.425, -8.95, 0, 0, &star);
  Astrometry a;
  double ra, dec;
  ASSERT_EQ(a.apparent_place_of_star(2462088.69, earth, star, &ra, &dec), 0);
  EXPECT_NEAR(ra, hms(2, 46, 14.39), 0.01 / 3600);
  EXPECT_NEAR(dec, dms(49, 21, 7.44), 0.1 / 3600);
  // Only the parallax changes between the two calls, so any shift in declination comes from it.
  star.parallax = 0.089;
  ASSERT_EQ(a.apparent_place_of_star(2462088.69, earth, star, &ra, &dec), 0);
  EXPECT_NEAR(dec, dms(49, 21, 7.49), 0.05 / 3600);
}

TEST(NightSkyPlaces, VectorEdgeCases) {
  // Starting from -1 shows that the pole case really writes both outputs.
  double ra = -1, dec = -1;
  const double pole[3] = {0, 0, 2};
  // At the pole right ascension is undefined: the code 2 says so, and ra is set to 0. The length 2
  // of the vector has no effect on the angles.
  EXPECT_EQ(vector_to_ra_dec(pole, &ra, &dec), 2);
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(dec, 90);
  const double none[3] = {0, 0, 0};
  EXPECT_EQ(vector_to_ra_dec(none, &ra, &dec), 1);
  CatalogueEntry star;
  make_catalogue_entry("FK5", "", 1, 3, 10, 0, 0, 0, 0, &star);
  double p[3], v[3];
  star_state_vectors(star, p, v);
  // Zero parallax would mean an infinite distance. The expected length shows that 1e-7 arcseconds
  // stands in for it: 206264.806 / 1e-7 is about 2.06e12 AU.
  EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 206264.80624709636 / 1e-7, 1e3);
}

TEST(NightSkyHorizon, ZenithStarAndNoRefraction) {
  Astrometry a;
  ObserverSite site{40, 20, 0, 0, 0};
  const double jd = 2451545.25;
  double ee = 0, delta = 0;
  barycentric_time_offset(jd, nullptr, &delta);
  // The offset is in seconds, so it is divided by 86400 before being added to the Julian day.
  a.earth_tilt_angles(jd + delta / 86400, nullptr, nullptr, &ee, nullptr, nullptr);
  // Local sidereal time is Greenwich time plus east longitude at 15 degrees an hour, here 1.3333
  // h. A star with this right ascension and a declination equal to the latitude stands at the
  // zenith.
  const double local = std::fmod(greenwich_sidereal_time(jd, 0, ee) + 20.0 / 15.0, 24.0);
  double zd, az, rra, rdec;
  a.equatorial_to_horizon(jd, 0, 0, 0, site, local, 40, 0, &zd, &az, &rra, &rdec);
  EXPECT_NEAR(zd, 0, 1e-9);
  // With refraction off, the place handed back must equal the input exactly, not just nearly.
  EXPECT_EQ(rra, local);
  EXPECT_EQ(rdec, 40);
  // Refraction lifts a star 10 degrees up by about 5.3' in standard air.
  a.equatorial_to_horizon(jd, 0, 0, 0, site, local, 40 - 80, 1, &zd, &az, &rra, &rdec);
  EXPECT_NEAR(zd, 80 - 5.3 / 60, 0.3 / 60);
}

// London (51 deg 30' N, 0 deg 10' W), 2001-01-01 0h UT, no refraction, from
// the shipped catalogue.
TEST(NightSkyHorizon, LondonNewYear2001FromTheShippedCatalogue) {
  StarData data;
  const std::string folder = std::string(ZEPHRONS_SOURCE_DIR) + "/effects/sky/NightSky/data/";
  data.star_count = data.read_star_catalogue((folder + "fk5.dat").c_str(), 0);
  // Stops the test here if the catalogue did not load, since the searches below run over
  // star_count entries.
  ASSERT_GT(data.star_count, 100);
  SolarSystemBody earth;
  make_body(0, 3, "earth", &earth);
  // East longitude is positive, so London's 10' west is negative.
  const ObserverSite london{51.5, -10.0 / 60, 0, 0, 0};
  const double jd = julian_day_from_calendar(2001, 1, 1, 0);
  // Each star is found by its J2000 place (Polaris also by its number).
  struct Case {
    const char* name;
    double ra, dec, altitude, azimuth;
  } cases[] = {{"Sirius", hms(6, 45, 8.917), -dms(16, 42, 58.02), 21.778, 179.220},
               {"Polaris", hms(2, 31, 49.09), dms(89, 15, 50.8), 51.836, 358.958},
               {"Vega", hms(18, 36, 56.34), dms(38, 47, 1.28), 0.292, 1.022}};
  Astrometry a;
  for (const Case& c : cases) {
    int found = -1;
    for (int i = 0; i < data.star_count; ++i) {
      const CatalogueEntry& e = data.stars[i].entry;
      // The box is 3.6 seconds of time by 3.6 arcseconds. If several entries fell inside, the last
      // would be taken.
      if (std::fabs(e.ra - c.ra) < 0.001 && std::fabs(e.dec - c.dec) < 0.001) found = i;
    }
    ASSERT_GE(found, 0) << c.name;
    // Of the three stars only Polaris lies beyond declination 89.
    if (c.dec > 89) {
      EXPECT_EQ(data.stars[found].entry.number, 907);
    }
    double ra, dec, zd, az, rra, rdec;
    ASSERT_EQ(a.topocentric_place_of_star(jd, earth, 0, data.stars[found].entry, london, &ra, &dec), 0);
    a.equatorial_to_horizon(jd, 0, 0, 0, london, ra, dec, 0, &zd, &az, &rra, &rdec);
    // Sirius is almost due south, so its altitude can be checked by hand: 90 - 51.5 - 16.72 =
    // 21.78.
    EXPECT_NEAR(90 - zd, c.altitude, 0.002) << c.name;
    // A plain difference is enough, as no expected azimuth lies within the tolerance of the jump
    // from 360 to 0.
    EXPECT_NEAR(az, c.azimuth, 0.002) << c.name;
  }
}

TEST(NightSkyHorizon, DatesPastTheEphemerisFail) {
  // 2296-12-11 lies past the last day; a UT offset can move a date over it.
  SolarSystemBody earth;
  make_body(0, 3, "earth", &earth);
  CatalogueEntry star;
  make_catalogue_entry("FK5", "", 1, 6, 0, 0, 0, 0, 0, &star);
  const ObserverSite site{0, 0, 0, 0, 0};
  Astrometry a;
  // Non-zero starting values make the zeros checked after the failure meaningful.
  double ra = 1, dec = 1;
  EXPECT_EQ(a.topocentric_place_of_star(julian_day_from_clock(2296, 12, 10, 0, 0, 0), earth, 0, star, site, &ra,
                                        &dec),
            0);
  // The same clock time with a UT offset of one hour is 1/24 day later, JD 2560000.5417, just past
  // the end. The call returns 1 and clears both outputs, so no old place is left in them.
  EXPECT_EQ(a.topocentric_place_of_star(julian_day_from_clock(2296, 12, 10, 0, 0, 1), earth, 0, star, site, &ra,
                                        &dec),
            1);
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(dec, 0);
}

}  // namespace
