// Star places for an observer on the Earth: calendar and time scales,
// IAU 1976 precession, IAU 1980 nutation, a low-precision Earth and Sun
// ephemeris, the reduction of a catalogue place to the topocentric place and
// the turn into zenith distance and azimuth.
//
// Times are Julian days (TT unless named). Vectors are three doubles in AU
// (AU per day for velocities). Right ascension in hours, declination,
// zenith distance and azimuth in degrees. Error codes are 0 for success.
//
// The functions that reuse work between calls (nutation, Earth state,
// barycentre) are members of Astrometry, so each owner keeps its own
// caches; everything else is a plain function.
#pragma once

#include <cstdint>

namespace astro {

constexpr double kArcsecToRad = 4.84813681109536e-06;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kHoursToRad = 0.2617993877991494;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kRadToHours = 3.819718634205488;
constexpr double kSecondsToDays = 1.1574074074074073e-05;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kArcsecPerRad = 206264.80624709636;
constexpr double kLightAuPerDay = 173.14463348;
constexpr double kLightDaysPerAu = 0.005775518304559583;
constexpr double kKmsToAuPerDay = 0.0005775483300664642;
constexpr double kKmToAu = 6.684587153547039e-09;
constexpr double kJ2000 = 2451545.0;
// The span the Earth ephemeris answers for.
constexpr double kEphemerisFirst = 2340000.5;
constexpr double kEphemerisLast = 2560000.5;

// The first nine fields of a catalogue star.
struct CatalogueEntry {
  char catalogue[4];
  char name[51];
  int32_t number;
  double ra;         // hours, J2000.0
  double dec;        // degrees
  double pm_ra;      // seconds of time per Julian century
  double pm_dec;     // arcseconds per Julian century
  double parallax;   // arcseconds
  double radial_velocity;  // km/s
};

struct ObserverSite {
  double latitude;     // degrees, north positive
  double longitude;    // degrees, east positive
  double height;       // metres
  double temperature;  // Celsius
  double pressure;     // millibars
};

struct SolarSystemBody {
  int16_t type;    // 0 major body, 1 minor planet
  int16_t number;  // Earth 3, Sun 10
  char name[100];
};

// Fills the entry; the code and the name are cut to 3 and 50 characters.
void make_catalogue_entry(const char* catalogue, const char* name, int32_t number, double ra, double dec,
                          double pm_ra, double pm_dec, double parallax, double radial_velocity,
                          CatalogueEntry* entry);
// 0 on success; 1 for a bad type, 2 for a major body outside 1..11.
int16_t make_body(int16_t type, int16_t number, const char* name, SolarSystemBody* body);

// Calendar (Fliegel and Van Flandern, integer arithmetic).
double julian_day_from_calendar(int16_t year, int16_t month, int16_t day, double hour);
void calendar_from_julian_day(double jd, int16_t* year, int16_t* month, int16_t* day, double* hour);
double julian_day_from_clock(int year, int month, int day, int hour, int minute, double offset_hours);

// IAU 1982 mean sidereal time plus the equation of the equinoxes (seconds),
// in hours 0..24.
double greenwich_sidereal_time(double jd_high, double jd_low, double equation_of_equinoxes);
// IAU 1976 precession of a vector from the equinox of jd1 to that of jd2.
void precess_vector(double jd1, const double in[3], double jd2, double out[3]);
// l, l', F, D, Omega in radians, each in [0, 2 pi).
void fundamental_arguments(double t, double out[5]);
// IAU 1980 nutation, all terms, in arcseconds.
void nutation_series(double t, double* dpsi, double* deps);
// TT and TDB - TT (seconds) for a TDB.
void barycentric_time_offset(double tdb, double* tt, double* seconds);
// Geocentric Sun: right ascension, declination, distance (AU), mean equator
// and equinox of date.
void low_precision_sun(double jd, double* ra, double* dec, double* distance);

// Rectangular helpers.
int16_t vector_to_ra_dec(const double v[3], double* ra, double* dec);
void ra_dec_to_vector(double ra, double dec, double distance, double out[3]);
void rotate_by_sidereal_time(double gst, const double in[3], double out[3]);
void apply_polar_motion(double x, double y, const double in[3], double out[3]);
void observer_state(const ObserverSite& site, double gst, double position[3], double velocity[3]);
void star_state_vectors(const CatalogueEntry& star, double position[3], double velocity[3]);
void advance_by_proper_motion(double jd1, const double position[3], const double velocity[3], double jd2,
                              double out[3]);
void geocentric_from_barycentric(const double position[3], const double observer[3], double out[3],
                                 double* light_time);
void solar_light_deflection(const double position[3], const double observer_helio[3], double out[3]);
void annual_aberration(const double position[3], const double velocity[3], double light_time, double out[3]);

class Astrometry {
 public:
  // Mean and true obliquity (degrees), equation of the equinoxes (s), dpsi
  // and deps (arcseconds) for a TDB.
  void earth_tilt_angles(double tdb, double* mean_obliquity, double* true_obliquity, double* equation,
                         double* dpsi, double* deps);
  // direction 0: mean equator and equinox of date to true; 1: back.
  void nutate_vector(double jd, int direction, const double in[3], double out[3]);
  // Earth (bodies 2, 3) or Sun (0, 1, 10); origin 0 barycentric, 1
  // heliocentric; J2000.0 frame. 1 outside the ephemeris span, 2 for other
  // bodies.
  int16_t earth_sun_ephemeris(double tdb, int body, int origin, double position[3], double velocity[3]);
  int16_t earth_state(double tt, const SolarSystemBody& body, double* tdb, double bary_position[3],
                      double bary_velocity[3], double helio_position[3], double helio_velocity[3]);
  // 1 for a bad origin, 2 for a bad type; earth_sun_ephemeris errors + 10,
  // minor-planet errors + 20.
  int16_t body_ephemeris(double jd, const SolarSystemBody& body, int origin, double position[3],
                         double velocity[3]);
  void terrestrial_to_celestial(double jd, double gst, double x, double y, const double in[3], double out[3]);
  int16_t apparent_place_of_star(double tt, const SolarSystemBody& earth, const CatalogueEntry& star, double* ra,
                                 double* dec);
  int16_t topocentric_place_of_star(double tt, const SolarSystemBody& earth, double delta_t,
                                    const CatalogueEntry& star, const ObserverSite& site, double* ra,
                                    double* dec);
  // refraction 0 none, 1 standard air, 2 the site's air.
  void equatorial_to_horizon(double tt, double delta_t, double x, double y, const ObserverSite& site, double ra,
                             double dec, int refraction, double* zenith_distance, double* azimuth,
                             double* refracted_ra, double* refracted_dec);
  void set_pole_offsets(double dpsi, double deps) {
    pole_dpsi_ = dpsi;
    pole_deps_ = deps;
  }

  // Times the nutation series ran (for checking the cache).
  int nutation_evaluations = 0;

 private:
  // Proper motion to the TDB, light time from the observer (barycentric
  // position), deflection, aberration, then precession and nutation to the
  // true equator and equinox of date.
  void star_place(const CatalogueEntry& star, double tdb, const double observer[3],
                  const double observer_velocity[3], const double observer_helio[3], double* ra, double* dec);
  void barycentre(double tdb, double position[3], double velocity[3]);

  double pole_dpsi_ = 0, pole_deps_ = 0;
  double tilt_jd_ = 0, tilt_dpsi_ = 0, tilt_deps_ = 0;
  double earth_tt_ = 0, earth_tdb_ = 0;
  double earth_bary_p_[3] = {}, earth_bary_v_[3] = {}, earth_helio_p_[3] = {}, earth_helio_v_[3] = {};
  double bary_tdb_ = 0;
  double bary_p_[3] = {}, bary_v_[3] = {};
};

// Minor planets are not modelled: zero vectors and error 9.
int16_t minor_body_ephemeris(int16_t number, const char* name, double jd, double position[3],
                             double velocity[3]);

}  // namespace astro
