/*
 * Turns a star's catalogue entry into its right ascension and declination for a given instant, and
 * turns such a pair into zenith distance and azimuth for a site. A star passes through a chain of
 * vector steps in star_place, each working on the result of the one before. The Earth's position
 * and velocity that feed the chain come from a solar series plus a small sum over four outer
 * planets. The Astrometry object keeps the last Earth state, nutation and barycentre, keyed by
 * time, so a whole catalogue at one instant costs one evaluation of them. Angles cross the
 * interfaces as hours for right ascension and degrees for declination, distances are in
 * astronomical units and velocities in units per day.
 */
#include "astrometry.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "astrometry_tables.h"

namespace astro {

namespace {

// About 0.09 seconds. A double near 2451545 resolves roughly 5e-10 days, so rounding in the date
// does not cause a cache miss.
constexpr double kCacheWindow = 1e-6;  // days
constexpr double kPerCentury = 2.7378507871321012e-05;  // 1 / 36525
constexpr double kOneOver60 = 0.016666666666666666;
constexpr double kHourToDay = 0.041666666666666664;
constexpr double kEclipticObliquity = 0.40909280420293637;  // J2000.0, radians

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const double a[3]) { return std::sqrt(dot(a, a)); }
void copy3(const double in[3], double out[3]) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}
void zero3(double v[3]) { v[0] = v[1] = v[2] = 0; }

double centuries(double jd) { return (jd - kJ2000) * kPerCentury; }

// x modulo m into [0, m).
double wrap(double x, double m) {
  // fmod keeps the sign of x, so a negative remainder is lifted by one period: -30 modulo 360
  // gives -30 first and then 330.
  double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

// mass_ratio is the Sun's mass over the planet's, radius is in astronomical units, longitude in
// radians at J2000 and motion in radians per day. The first row's 0.001450138 means one turn in
// about 4333 days.
struct Planet {
  double mass_ratio, radius, longitude, motion;
};
const Planet kOuterPlanets[4] = {
    {1047.349, 5.203363, 0.60047, 0.001450138},
    {3497.898, 9.53707, 0.871693, 0.0005841727},
    {22903, 19.191264, 5.466933, 0.0002047497},
    {19412.2, 30.068963, 5.32116, 0.0001043891},
};

// Total mass of the Sun and the four planets with the Sun as 1, about 1.00134. barycentre divides
// by it to weight each planet.
double mass_sum() {
  double s = 1;
  for (const Planet& p : kOuterPlanets) s += 1 / p.mass_ratio;
  return s;
}

}  // namespace

void make_catalogue_entry(const char* catalogue, const char* name, int32_t number, double ra, double dec,
                          double pm_ra, double pm_dec, double parallax, double radial_velocity,
                          CatalogueEntry* entry) {
  // Clearing first and copying at most size minus one bytes keeps a closing zero in both texts.
  // Longer texts are cut and a null pointer leaves an empty string.
  std::memset(entry->catalogue, 0, sizeof entry->catalogue);
  std::memset(entry->name, 0, sizeof entry->name);
  if (catalogue) std::strncpy(entry->catalogue, catalogue, sizeof entry->catalogue - 1);
  if (name) std::strncpy(entry->name, name, sizeof entry->name - 1);
  entry->number = number;
  entry->ra = ra;
  entry->dec = dec;
  entry->pm_ra = pm_ra;
  entry->pm_dec = pm_dec;
  entry->parallax = parallax;
  entry->radial_velocity = radial_velocity;
}

int16_t make_body(int16_t type, int16_t number, const char* name, SolarSystemBody* body) {
  // Both checks come before the first write, so a refused body keeps its old contents. The range 1
  // to 11 applies to type 0 alone.
  if (type != 0 && type != 1) return 1;
  if (type == 0 && (number < 1 || number > 11)) return 2;
  body->type = type;
  body->number = number;
  size_t n = 0;
  if (name) {
    for (; name[n] && n + 1 < sizeof body->name; ++n) {
      // toupper and tolower are undefined for negative values, which a plain char can hold, hence
      // the unsigned step. The stored form has one leading capital: "EARTH" becomes "Earth".
      const unsigned char c = (unsigned char)name[n];
      body->name[n] = (char)(n == 0 ? std::toupper(c) : std::tolower(c));
    }
  }
  body->name[n] = '\0';
  return 0;
}

// ------------------------------------------------------------------ calendar

double julian_day_from_calendar(int16_t year, int16_t month, int16_t day, double hour) {
  const long y = year, m = month, d = day;
  // Division truncates toward zero, so a is -1 for January and February and 0 from March on. That
  // counts the two months with the year before and puts the leap day at the end of the counted
  // year.
  const long a = (m - 14) / 12;
  // Every division here must stay an integer one and in this order. For 2000-01-01 the sum is 1 -
  // 32075 + 2483334 + 336 - 51 = 2451545.
  const long jd = d - 32075 + 1461 * (y + 4800 + a) / 4 + 367 * (m - 2 - 12 * a) / 12 -
                  3 * ((y + 4900 + a) / 100) / 4;
  // Julian days begin at noon, so midnight lies half a day before the whole number; hour 12 on
  // 2000-01-01 gives exactly 2451545.0.
  return (double)jd - 0.5 + hour * kHourToDay;
}

void calendar_from_julian_day(double jd, int16_t* year, int16_t* month, int16_t* day, double* hour) {
  // Adding one half moves the day boundary from noon to midnight, so the whole part names the
  // civil day and the fraction is its hour: 2451545.0 leaves 0.5, which is 12 hours.
  long j = (long)(jd + 0.5);
  double frac = (jd + 0.5) - std::floor(jd + 0.5);
  long l = j + 68569;
  // Takes out 400-year cycles of 146097 days first, then single years, then months, leaving the
  // rest in l for the next step.
  const long n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  const long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const long k = 80 * l / 2447;
  *day = (int16_t)(l - 2447 * k / 80);
  // k counts months with March as 1, so k / 11 is 1 just for January and February and carries them
  // into the next year. For day 2451545, k is 11, n is 68 and i is 99: month 11 + 2 - 12 = 1, year
  // 1900 + 99 + 1 = 2000.
  l = k / 11;
  *month = (int16_t)(k + 2 - 12 * l);
  *year = (int16_t)(100 * (n - 49) + i + l);
  *hour = frac * 24.0;
}

double julian_day_from_clock(int year, int month, int day, int hour, int minute, double offset_hours) {
  double jd = julian_day_from_calendar((int16_t)year, (int16_t)month, (int16_t)day, hour + minute * kOneOver60);
  // The offset is added, so it is the number of hours that leads from the given clock to the
  // wanted one: 20:00 with an offset of 2 gives the day number of 22:00. Passing midnight needs no
  // care, as the day fraction simply runs on.
  if (offset_hours != 0) jd += offset_hours * kHourToDay;
  return jd;
}

// ------------------------------------------------------------- time, axes

double greenwich_sidereal_time(double jd_high, double jd_low, double equation_of_equinoxes) {
  // J2000 is taken off the large part before the small one is added, so a caller who splits the
  // date keeps digits that a plain sum would lose.
  const double tu = ((jd_high - kJ2000) + jd_low) / 36525.0;
  // Seconds of sidereal time; 3155760000 is the number of seconds in 36525 days. At J2000 the
  // first constant alone remains, 67310.54841 / 3600 = 18.697 hours. The equation of equinoxes is
  // added in seconds of time.
  double seconds = 67310.54841 + (3155760000.0 + 8640184.812866) * tu + 0.093104 * tu * tu -
                   6.2e-06 * tu * tu * tu + equation_of_equinoxes;
  double hours = std::fmod(seconds / 3600.0, 24.0);
  if (hours < 0) hours += 24.0;
  // A tiny negative value plus 24 can round to exactly 24, which this brings back to 0.
  if (hours >= 24.0) hours -= 24.0;
  return hours;
}

void precess_vector(double jd1, const double in[3], double jd2, double out[3]) {
  // t0 runs from J2000 to the starting date and t from there to the target, negative when going
  // back. Equal dates make all three angles zero and leave the vector unchanged.
  const double t0 = (jd1 - kJ2000) / 36525.0, t = (jd2 - jd1) / 36525.0;
  const double t2 = t * t, t3 = t2 * t;
  const double base = 2306.2181 + 1.39656 * t0 - 0.000139 * t0 * t0;
  const double zeta = (base * t + (0.30188 - 0.000344 * t0) * t2 + 0.017998 * t3) * kArcsecToRad;
  const double z = (base * t + (1.09468 + 0.000066 * t0) * t2 + 0.018203 * t3) * kArcsecToRad;
  const double theta = ((2004.3109 - 0.8533 * t0 - 0.000217 * t0 * t0) * t - (0.42665 + 0.000217 * t0) * t2 -
                        0.041833 * t3) *
                       kArcsecToRad;
  const double cz0 = std::cos(zeta), sz0 = std::sin(zeta);
  const double cz = std::cos(z), sz = std::sin(z);
  const double ct = std::cos(theta), st = std::sin(theta);
  // R3(-z) R2(theta) R3(-zeta)
  const double xx = cz0 * ct * cz - sz0 * sz, yx = -sz0 * ct * cz - cz0 * sz, zx = -st * cz;
  const double xy = cz0 * ct * sz + sz0 * cz, yy = -sz0 * ct * sz + cz0 * cz, zy = -st * sz;
  const double xz = cz0 * st, yz = -sz0 * st, zz = ct;
  // The input is read out before out is written, because callers pass the same array for both.
  // nutate_vector, rotate_by_sidereal_time and apply_polar_motion keep the same rule.
  const double x = in[0], y = in[1], w = in[2];
  out[0] = xx * x + yx * y + zx * w;
  out[1] = xy * x + yy * y + zy * w;
  out[2] = xz * x + yz * y + zz * w;
}

// The five angles of the Moon and Sun in radians, as cubics in Julian centuries from J2000. Their
// order must match the multiples in the nutation table, and earth_tilt_angles relies on slot 4
// being the Moon's node, which turns once in about 18.6 years.
void fundamental_arguments(double t, double out[5]) {
  static const double k[5][4] = {
      {2.3555483935439407, 8328.691422883896, 0.0001517951635553957, 3.1028075591010306e-07},
      {6.240035939326023, 628.3019560241842, -2.7973749400020225e-06, -5.817764173314431e-08},
      {1.6279019339719611, 8433.466158318453, -6.427174970469119e-05, 5.332950492204896e-08},
      {5.198469513579922, 7771.377146170642, -3.340851076525812e-05, 9.211459941081184e-08},
      {2.1824386243609943, -33.75704593375351, 3.614285992671591e-05, 3.878509448876288e-08},
  };
  for (int i = 0; i < 5; ++i) out[i] = wrap(k[i][0] + (k[i][1] + (k[i][2] + k[i][3] * t) * t) * t, kTwoPi);
}

void nutation_series(double t, double* dpsi, double* deps) {
  double a[5];
  fundamental_arguments(t, a);
  double sp = 0, se = 0;
  // Smallest terms first, so the sum keeps the small ones.
  for (int i = NUTATION_1980_TERMS - 1; i >= 0; --i) {
    const NutationTerm& n = NUTATION_1980[i];
    double arg = 0;
    for (int k = 0; k < 5; ++k) arg += n.multiple[k] * a[k];
    // Amplitudes drift linearly with time. The sums are in units of 0.0001 arcseconds until the
    // scaling after the loop.
    sp += (n.psi_sin + n.psi_rate * t) * std::sin(arg);
    se += (n.eps_cos + n.eps_rate * t) * std::cos(arg);
  }
  *dpsi = sp * 1e-4;
  *deps = se * 1e-4;
}

// Each output pointer may be null. The obliquities come back in degrees, dpsi and deps in
// arcseconds, and the equation of equinoxes in seconds of time.
void Astrometry::earth_tilt_angles(double tdb, double* mean_obliquity, double* true_obliquity, double* equation,
                                   double* dpsi, double* deps) {
  const double t = centuries(tdb);
  if (std::fabs(tdb - tilt_jd_) > kCacheWindow) {
    nutation_series(t, &tilt_dpsi_, &tilt_deps_);
    ++nutation_evaluations;
    tilt_jd_ = tdb;
  }
  // The pole offsets are added after the cache, which holds the bare series, so a changed offset
  // takes effect without a new evaluation.
  const double psi = tilt_dpsi_ + pole_dpsi_, eps = tilt_deps_ + pole_deps_;
  const double eps0 = 84381.448 - 46.815 * t - 0.00059 * t * t + 0.001813 * t * t * t;
  double a[5];
  fundamental_arguments(t, a);
  const double omega = a[4];
  // Dividing by 15 turns arcseconds into seconds of time. A psi of 15 arcseconds gives about 0.92
  // seconds, since the cosine of the obliquity is near 0.917.
  const double ee =
      (psi * std::cos(eps0 * kArcsecToRad) + 0.00264 * std::sin(omega) + 0.000063 * std::sin(2 * omega)) / 15.0;
  if (mean_obliquity) *mean_obliquity = eps0 / 3600.0;
  if (true_obliquity) *true_obliquity = (eps0 + eps) / 3600.0;
  if (equation) *equation = ee;
  if (dpsi) *dpsi = psi;
  if (deps) *deps = eps;
}

void Astrometry::nutate_vector(double jd, int direction, const double in[3], double out[3]) {
  double mean = 0, truth = 0, psi = 0;
  earth_tilt_angles(jd, &mean, &truth, nullptr, &psi, nullptr);
  const double e0 = mean * kDegToRad, e = truth * kDegToRad, p = psi * kArcsecToRad;
  const double ce0 = std::cos(e0), se0 = std::sin(e0), ce = std::cos(e), se = std::sin(e);
  const double cp = std::cos(p), sp = std::sin(p);
  // R1(-e) R3(-dpsi) R1(e0)
  const double xx = cp, yx = -sp * ce0, zx = -sp * se0;
  const double xy = sp * ce, yy = cp * ce * ce0 + se * se0, zy = cp * ce * se0 - se * ce0;
  const double xz = sp * se, yz = cp * se * ce0 - ce * se0, zz = cp * se * se0 + ce * ce0;
  const double x = in[0], y = in[1], z = in[2];
  if (direction == 0) {
    out[0] = xx * x + yx * y + zx * z;
    out[1] = xy * x + yy * y + zy * z;
    out[2] = xz * x + yz * y + zz * z;
  } else {
    // The matrix is a pure rotation, so its transpose is its inverse: direction 0 goes from the
    // mean to the true equator of date, any other value goes back.
    out[0] = xx * x + xy * y + xz * z;
    out[1] = yx * x + yy * y + yz * z;
    out[2] = zx * x + zy * y + zz * z;
  }
}

void barycentric_time_offset(double tdb, double* tt, double* seconds) {
  const double d = tdb - kJ2000;
  const double m = wrap((357.51716 + 0.985599987 * d) * 3600.0, 1296000.0) * kArcsecToRad;
  const double l = wrap((280.46435 + 0.9856091 * d) * 3600.0, 1296000.0) * kArcsecToRad;
  const double lj = wrap((34.40438 + 0.083086762 * d) * 3600.0, 1296000.0) * kArcsecToRad;
  // Solves the orbit equation for the eccentric anomaly by a short series; the second factor is
  // half the square of the eccentricity 0.01671022.
  const double e = m + 0.01671022 * std::sin(m) + 0.00013961572622420002 * std::sin(2 * m);
  const double delta = 0.001658 * std::sin(e) + 0.00002073 * std::sin(l - lj);
  // delta stays below 2 milliseconds, which is why callers may pass TT in place of TDB and add the
  // returned seconds to reach TDB.
  if (tt) *tt = tdb - delta / 86400.0;
  if (seconds) *seconds = delta;
}

void low_precision_sun(double jd, double* ra, double* dec, double* distance) {
  // Time in units of 3652500 days, or 100 centuries, which is why t below is 100 * u.
  const double u = (jd - kJ2000) * 2.737850787132101e-07;
  double ls = 0, rc = 0;
  for (int i = 0; i < SOLAR_SERIES_ROWS; ++i) {
    const SolarTerm& s = SOLAR_SERIES_50[i];
    const double angle = s.alpha + s.nu * u;
    ls += s.l * std::sin(angle);
    rc += s.r * std::cos(angle);
  }
  const double lon = wrap(4.9353929 + 62833.196168 * u + 1e-7 * ls, kTwoPi);
  const double r = 1.0001026 + 1e-7 * rc;
  const double t = 100 * u;
  const double eps = (84381.448 - 46.815 * t - 0.00059 * t * t + 0.001813 * t * t * t) * kArcsecToRad;
  // Treats the Sun as lying exactly on the ecliptic and tilts it by the obliquity of date. The
  // result therefore refers to the equator of date, and earth_sun_ephemeris has to precess it to
  // J2000.
  double a = std::atan2(std::cos(eps) * std::sin(lon), std::cos(lon)) * kRadToDeg;
  a = wrap(a, 360.0);
  *ra = a * 0.06666666666666667;
  *dec = std::asin(std::sin(eps) * std::sin(lon)) * kRadToDeg;
  *distance = r;
}

// -------------------------------------------------------------- ephemeris

void Astrometry::barycentre(double tdb, double position[3], double velocity[3]) {
  if (std::fabs(tdb - bary_tdb_) >= kCacheWindow) {
    static const double kSum = mass_sum();
    const double ce = std::cos(kEclipticObliquity), se = std::sin(kEclipticObliquity);
    // The loop below only adds, so the old sums must be cleared before a new date is worked out.
    zero3(bary_p_);
    zero3(bary_v_);
    for (const Planet& p : kOuterPlanets) {
      const double angle = wrap(p.motion * (tdb - kJ2000) + p.longitude, kTwoPi);
      // The planet's pull on the barycentre, with the orbit taken as a circle. For the first row
      // this is 5.203363 / (1047.349 * 1.00134), about 0.00496 astronomical units.
      const double w = p.radius / (p.mass_ratio * kSum);
      const double c = std::cos(angle), s = std::sin(angle);
      bary_p_[0] += w * c;
      // The orbits are laid in the ecliptic; splitting the sine by the obliquity turns the sum to
      // the J2000 equator, the frame of the Earth vectors it is subtracted from.
      bary_p_[1] += w * s * ce;
      bary_p_[2] += w * s * se;
      bary_v_[0] += p.motion * -w * s;
      bary_v_[1] += p.motion * w * c * ce;
      bary_v_[2] += p.motion * w * c * se;
    }
    bary_tdb_ = tdb;
  }
  copy3(bary_p_, position);
  copy3(bary_v_, velocity);
}

int16_t Astrometry::earth_sun_ephemeris(double tdb, int body, int origin, double position[3],
                                        double velocity[3]) {
  zero3(position);
  zero3(velocity);
  // Written as a negated range so that a NaN date is refused as well. The outputs are already zero
  // at this point.
  if (!(tdb >= kEphemerisFirst && tdb <= kEphemerisLast)) return 1;
  // Numbers 2 and 3 both give the Earth. Numbers 0, 1 and 10 mean the Sun, whose Sun-centred
  // vectors are the zeros set above.
  if (body == 2 || body == 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      // Samples 0.1 day before, at and after the date. Each is precessed to J2000 from its own
      // date, so that their difference is motion and not a turn of the axes.
      const double jd = tdb + (k - 1) * 0.1;
      double ra = 0, dec = 0, r = 0, v[3];
      low_precision_sun(jd, &ra, &dec, &r);
      ra_dec_to_vector(ra, dec, r, v);
      precess_vector(jd, v, kJ2000, p[k]);
      // The series gives the Sun as seen from the Earth; the opposite vector is the Earth as seen
      // from the Sun.
      for (double& c : p[k]) c = -c;
    }
    copy3(p[1], position);
    // Central difference over 0.2 days, hence the factor 5.
    for (int i = 0; i < 3; ++i) velocity[i] = (p[2][i] - p[0][i]) * 5.0;
  } else if (body != 0 && body != 1 && body != 10) {
    // Other numbers that make_body accepts, such as 4, end here with zero vectors.
    return 2;
  }
  if (origin == 0) {
    double bp[3], bv[3];
    barycentre(tdb, bp, bv);
    for (int i = 0; i < 3; ++i) {
      position[i] -= bp[i];
      velocity[i] -= bv[i];
    }
  }
  return 0;
}

int16_t Astrometry::earth_state(double tt, const SolarSystemBody& body, double* tdb, double bary_position[3],
                                double bary_velocity[3], double helio_position[3], double helio_velocity[3]) {
  // The key is the time alone, so an object should be used with one body.
  if (std::fabs(tt - earth_tt_) > kCacheWindow) {
    double delta = 0;
    barycentric_time_offset(tt, nullptr, &delta);
    earth_tdb_ = tt + delta / 86400.0;
    // Both origins are needed later: the barycentric state for parallax and aberration, the
    // Sun-centred one for light bending.
    int16_t err = earth_sun_ephemeris(earth_tdb_, body.number, 0, earth_bary_p_, earth_bary_v_);
    if (!err) err = earth_sun_ephemeris(earth_tdb_, body.number, 1, earth_helio_p_, earth_helio_v_);
    if (err) {
      // The stored vectors may be half overwritten by now, so the key is reset and the next call
      // for a real date computes them afresh.
      earth_tt_ = 0;
      *tdb = 0;
      zero3(bary_position);
      zero3(bary_velocity);
      zero3(helio_position);
      zero3(helio_velocity);
      return err;
    }
    earth_tt_ = tt;
  }
  *tdb = earth_tdb_;
  copy3(earth_bary_p_, bary_position);
  copy3(earth_bary_v_, bary_velocity);
  copy3(earth_helio_p_, helio_position);
  copy3(earth_helio_v_, helio_velocity);
  return 0;
}

int16_t minor_body_ephemeris(int16_t, const char*, double, double position[3], double velocity[3]) {
  zero3(position);
  zero3(velocity);
  return 9;
}

int16_t Astrometry::body_ephemeris(double jd, const SolarSystemBody& body, int origin, double position[3],
                                   double velocity[3]) {
  zero3(position);
  zero3(velocity);
  if (origin != 0 && origin != 1) return 1;
  if (body.type == 0) {
    const int16_t err = earth_sun_ephemeris(jd, body.number, origin, position, velocity);
    // Adding 10 or 20 keeps the sources of an error apart: 11 is a date out of range, 12 an
    // unsupported body, and 20 upward comes from minor_body_ephemeris.
    return err ? (int16_t)(err + 10) : 0;
  }
  if (body.type == 1) {
    int16_t err = minor_body_ephemeris(body.number, body.name, jd, position, velocity);
    if (err) {
      zero3(position);
      zero3(velocity);
      return (int16_t)(err + 20);
    }
    if (origin == 0) {
      double sp[3], sv[3];
      err = earth_sun_ephemeris(jd, 10, 0, sp, sv);
      if (err) return (int16_t)(err + 10);
      for (int i = 0; i < 3; ++i) {
        position[i] += sp[i];
        velocity[i] += sv[i];
      }
    }
    return 0;
  }
  return 2;
}

// ------------------------------------------------------------ star places

int16_t vector_to_ra_dec(const double v[3], double* ra, double* dec) {
  // At a pole the right ascension is undefined, so it is set to 0 and the return value is 2; a
  // zero vector returns 1. The vector need not have unit length, as both angles come from ratios.
  const double rho = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  if (rho == 0) {
    *ra = 0;
    if (v[2] != 0) {
      *dec = v[2] > 0 ? 90.0 : -90.0;
      return 2;
    }
    *dec = 0;
    return 1;
  }
  double a = std::atan2(v[1], v[0]) * kRadToHours;
  if (a < 0) a += 24.0;
  *ra = a;
  *dec = std::atan2(v[2], rho) * kRadToDeg;
  return 0;
}

void ra_dec_to_vector(double ra, double dec, double distance, double out[3]) {
  const double r = ra * kHoursToRad, d = dec * kDegToRad;
  out[0] = distance * std::cos(d) * std::cos(r);
  out[1] = distance * std::cos(d) * std::sin(r);
  out[2] = distance * std::sin(d);
}

void rotate_by_sidereal_time(double gst, const double in[3], double out[3]) {
  const double a = gst * 15.0 * kDegToRad;
  const double c = std::cos(a), s = std::sin(a);
  const double x = in[0] * c - in[1] * s, y = in[0] * s + in[1] * c;
  out[0] = x;
  out[1] = y;
  out[2] = in[2];
}

void apply_polar_motion(double x, double y, const double in[3], double out[3]) {
  // One arcsecond is about 0.0000048 radians, so the sine is taken as the angle itself and the
  // cosine as 1.
  const double xp = x * kArcsecToRad, yp = y * kArcsecToRad;
  const double a = in[0] - xp * in[2], b = in[1] + yp * in[2], c = in[2] - yp * in[1] + xp * in[0];
  out[0] = a;
  out[1] = b;
  out[2] = c;
}

void observer_state(const ObserverSite& site, double gst, double position[3], double velocity[3]) {
  const double phi = site.latitude * kDegToRad;
  const double ff = 0.99664719 * 0.99664719;
  const double cp = std::cos(phi), sp = std::sin(phi);
  // Allows for the flattened Earth. At the equator c is 1 and the radius 6378.14 km; at a pole s
  // is 0.99664719, which gives about 6356.76 km. Height comes in metres.
  const double c = 1.0 / std::sqrt(cp * cp + ff * sp * sp), s = ff * c;
  const double h = site.height * 0.001;
  const double ach = 6378.14 * c + h, ash = 6378.14 * s + h;
  const double theta = (gst * 15.0 + site.longitude) * kDegToRad;
  const double ct = std::cos(theta), st = std::sin(theta);
  const double km[3] = {ach * cp * ct, ach * cp * st, ash * sp};
  const double omega = 7.292115e-05;
  for (int i = 0; i < 3; ++i) position[i] = km[i] * kKmToAu;
  // Rotation about the z axis gives a purely horizontal velocity, about 0.465 km per second at the
  // equator. Position and velocity refer to the true equator of date.
  velocity[0] = -omega * km[1] * kKmsToAuPerDay;
  velocity[1] = omega * km[0] * kKmsToAuPerDay;
  velocity[2] = 0;
}

void star_state_vectors(const CatalogueEntry& star, double position[3], double velocity[3]) {
  // A missing or negative parallax would divide by zero or flip the star to the other side, so the
  // star is put at about 2e12 astronomical units, where the Earth's motion shifts it by next to
  // nothing.
  const double parallax = star.parallax <= 0 ? 1e-7 : star.parallax;
  const double distance = kArcsecPerRad / parallax;
  const double r = star.ra * kHoursToRad, d = star.dec * kDegToRad;
  const double cr = std::cos(r), sr = std::sin(r), cd = std::cos(d), sd = std::sin(d);
  position[0] = distance * cd * cr;
  position[1] = distance * cd * sr;
  position[2] = distance * sd;
  // Proper motion in right ascension comes in seconds of time per century: 15 makes arcseconds,
  // and cd allows for the circles shrinking toward the poles. Dividing by the parallax gives
  // astronomical units.
  const double pmr = star.pm_ra * 15.0 * cd / (parallax * 36525.0);
  const double pmd = star.pm_dec / (parallax * 36525.0);
  const double rv = star.radial_velocity * kKmsToAuPerDay;
  velocity[0] = -pmr * sr - pmd * sd * cr + rv * cd * cr;
  velocity[1] = pmr * cr - pmd * sd * sr + rv * cd * sr;
  velocity[2] = pmd * cd + rv * sd;
}

void advance_by_proper_motion(double jd1, const double position[3], const double velocity[3], double jd2,
                              double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = position[i] + velocity[i] * (jd2 - jd1);
}

void geocentric_from_barycentric(const double position[3], const double observer[3], double out[3],
                                 double* light_time) {
  // Moving the origin to the observer is what brings in the parallax. The length also yields the
  // light time in days, which star_place hands on to annual_aberration.
  for (int i = 0; i < 3; ++i) out[i] = position[i] - observer[i];
  *light_time = length(out) * kLightDaysPerAu;
}

void solar_light_deflection(const double position[3], const double observer_helio[3], double out[3]) {
  const double p1 = length(position), pe = length(observer_helio);
  if (p1 == 0 || pe == 0) {
    copy3(position, out);
    return;
  }
  double u1[3], ue[3];
  for (int i = 0; i < 3; ++i) {
    u1[i] = position[i] / p1;
    ue[i] = observer_helio[i] / pe;
  }
  // Cosine of the angle between star and Sun as the observer sees them; the minus is there because
  // ue points from the Sun to the observer.
  const double cosd = -dot(u1, ue);
  // Within about 3 arcseconds of the Sun's centre, or of the point opposite, sind nears zero and
  // the divisions below would blow up, so the direction is left as it is.
  if (std::fabs(cosd) > 0.9999999999) {
    copy3(position, out);
    return;
  }
  const double sind = std::sqrt(1 - cosd * cosd);
  const double b = pe * sind;
  const double bm = b * 149597870000.0;
  const double pq = std::sqrt(p1 * p1 + pe * pe - 2 * p1 * pe * cosd);
  const double zfin = pe * cosd, zini = zfin - p1;
  const double xfin = zfin / b, xini = zini / b;
  // The two constants are twice the Sun's gravitational parameter and the square of the speed of
  // light, in metres and seconds, which is why b is first turned into metres.
  const double dphi = 2.65424876e20 / (bm * 8.98755178690925e16) *
                      (xfin / std::sqrt(1 + xfin * xfin) - xini / std::sqrt(1 + xini * xini));
  const double dphip = dphi / (1 + pe / pq);
  // cosd * u1 + ue stands at right angles to the star's direction and has length sind, so dividing
  // by sind leaves a unit vector pointing away from the Sun.
  for (int i = 0; i < 3; ++i) out[i] = position[i] + p1 * (dphip / sind) * (cosd * u1[i] + ue[i]);
}

void annual_aberration(const double position[3], const double velocity[3], double light_time, double out[3]) {
  double p1;
  if (light_time == 0) {
    p1 = length(position);
    light_time = p1 / kLightAuPerDay;
  } else {
    p1 = light_time * kLightAuPerDay;
  }
  const double vl = length(velocity);
  if (p1 == 0 || vl == 0) {
    copy3(position, out);
    return;
  }
  const double beta = vl / kLightAuPerDay;
  const double cosd = dot(position, velocity) / (p1 * vl);
  // Relativistic form of the velocity shift. For the Earth beta is about 0.0001, which moves a
  // star by up to some 20 arcseconds.
  const double gammai = std::sqrt(1 - beta * beta);
  const double q = (1 + beta * cosd / (1 + gammai)) * light_time;
  const double r = 1 + beta * cosd;
  for (int i = 0; i < 3; ++i) out[i] = (gammai * position[i] + q * velocity[i]) / r;
}

void Astrometry::terrestrial_to_celestial(double jd, double gst, double x, double y, const double in[3],
                                          double out[3]) {
  double v[3];
  copy3(in, v);
  // A zero argument skips its stage. equatorial_to_horizon passes jd as 0 to stop at the true
  // equator of date, while a real date goes on to the J2000 axes.
  if (x != 0 || y != 0) apply_polar_motion(x, y, v, v);
  if (gst != 0) rotate_by_sidereal_time(gst, v, v);
  if (jd != 0) {
    double delta = 0;
    barycentric_time_offset(jd, nullptr, &delta);
    const double tdb = jd + delta / 86400.0;
    nutate_vector(tdb, 1, v, v);
    precess_vector(tdb, v, kJ2000, v);
  }
  copy3(v, out);
}

void Astrometry::star_place(const CatalogueEntry& star, double tdb, const double observer[3],
                            const double observer_velocity[3], const double observer_helio[3], double* ra,
                            double* dec) {
  double p[3], v[3], q[3], light_time;
  star_state_vectors(star, p, v);
  // The catalogue place is taken to hold for J2000, and the star moves in a straight line from
  // there.
  advance_by_proper_motion(kJ2000, p, v, tdb, p);
  geocentric_from_barycentric(p, observer, q, &light_time);
  // Bending and aberration run while the vector is still in J2000 axes, because the observer's
  // vectors are given in them. Aberration comes second, as it depends on the observer's motion
  // when the light arrives.
  solar_light_deflection(q, observer_helio, q);
  annual_aberration(q, observer_velocity, light_time, q);
  // Precession must come first: it leads to the mean equator of date, which is where nutation
  // starts.
  precess_vector(kJ2000, q, tdb, q);
  nutate_vector(tdb, 0, q, q);
  vector_to_ra_dec(q, ra, dec);
}

int16_t Astrometry::apparent_place_of_star(double tt, const SolarSystemBody& earth, const CatalogueEntry& star,
                                           double* ra, double* dec) {
  double tdb, bp[3], bv[3], hp[3], hv[3];
  const int16_t err = earth_state(tt, earth, &tdb, bp, bv, hp, hv);
  if (err) {
    *ra = *dec = 0;
    return err;
  }
  star_place(star, tdb, bp, bv, hp, ra, dec);
  return 0;
}

int16_t Astrometry::topocentric_place_of_star(double tt, const SolarSystemBody& earth, double delta_t,
                                              const CatalogueEntry& star, const ObserverSite& site, double* ra,
                                              double* dec) {
  double tdb, bp[3], bv[3], hp[3], hv[3];
  const int16_t err = earth_state(tt, earth, &tdb, bp, bv, hp, hv);
  if (err) {
    *ra = *dec = 0;
    return err;
  }
  double ee = 0;
  earth_tilt_angles(tdb, nullptr, nullptr, &ee, nullptr, nullptr);
  // delta_t is TT minus UT1 in seconds; the Earth's rotation follows UT1, while the star chain
  // runs on TDB.
  const double gst = greenwich_sidereal_time(tt - delta_t * kSecondsToDays, 0, ee);
  double op[3], ov[3];
  observer_state(site, gst, op, ov);
  // Nutation is undone before precession, the reverse of star_place. This brings the site vectors
  // into J2000 axes, without which they could not be added to the Earth's state.
  nutate_vector(tdb, 1, op, op);
  precess_vector(tdb, op, kJ2000, op);
  nutate_vector(tdb, 1, ov, ov);
  precess_vector(tdb, ov, kJ2000, ov);
  double obs_p[3], obs_v[3], obs_h[3];
  for (int i = 0; i < 3; ++i) {
    obs_p[i] = bp[i] + op[i];
    obs_v[i] = bv[i] + ov[i];
    obs_h[i] = hp[i] + op[i];
  }
  star_place(star, tdb, obs_p, obs_v, obs_h, ra, dec);
  return 0;
}

void Astrometry::equatorial_to_horizon(double tt, double delta_t, double x, double y, const ObserverSite& site,
                                       double ra, double dec, int refraction, double* zenith_distance,
                                       double* azimuth, double* refracted_ra, double* refracted_dec) {
  double delta = 0, ee = 0;
  barycentric_time_offset(tt, nullptr, &delta);
  earth_tilt_angles(tt + delta / 86400.0, nullptr, nullptr, &ee, nullptr, nullptr);
  const double gst = greenwich_sidereal_time(tt - delta_t * kSecondsToDays, 0, ee);
  *refracted_ra = ra;
  *refracted_dec = dec;
  const double phi = site.latitude * kDegToRad, lam = site.longitude * kDegToRad;
  const double sp = std::sin(phi), cp = std::cos(phi), sl = std::sin(lam), cl = std::cos(lam);
  // Unit vectors to the zenith, north and west, fixed to the Earth. At latitude 0 and longitude 0
  // they are (1,0,0), (0,0,1) and (0,-1,0).
  const double uz0[3] = {cp * cl, cp * sl, sp};
  const double un0[3] = {-sp * cl, -sp * sl, cp};
  const double uw0[3] = {sl, -cl, 0};
  double uz[3], un[3], uw[3];
  terrestrial_to_celestial(0, gst, x, y, uz0, uz);
  terrestrial_to_celestial(0, gst, x, y, un0, un);
  terrestrial_to_celestial(0, gst, x, y, uw0, uw);
  double p[3];
  ra_dec_to_vector(ra, dec, 1.0, p);
  const double pz = dot(p, uz), pn = dot(p, un), pw = dot(p, uw);
  const double proj = std::sqrt(pn * pn + pw * pw);
  double az = 0;
  // Straight overhead there is no direction along the horizon, so the azimuth stays 0.
  if (proj != 0) {
    // pw grows toward the west, so the minus makes azimuth run from north through east: a star due
    // west gives -90 and then 270.
    az = -std::atan2(pw, pn) * kRadToDeg;
    if (az < 0) az += 360.0;
    if (az >= 360.0) az -= 360.0;
  }
  const double z0 = std::atan2(proj, pz) * kRadToDeg;
  double zd = z0;
  if (refraction != 0) {
    // Default air of 10 degrees Celsius, with a pressure of 1010 millibars that falls with the
    // site's height. Mode 2 takes the site's own values instead.
    double t = 10, pr = 1010 * std::exp(-site.height / 9100.0);
    if (refraction == 2) {
      t = site.temperature;
      pr = site.pressure;
    }
    auto refract = [&](double z) {
      if (z < 0.1 || z > 91.0) return 0.0;
      const double h = 90.0 - z;
      // Refraction in degrees for an apparent altitude h. At the horizon 0.016667 / tan(1.66
      // degrees) is about 0.57 degrees with the default air.
      return 0.016667 / std::tan((h + 7.31 / (h + 4.4)) * kDegToRad) * (0.28 * pr / (t + 273.0));
    };
    double r = 0, last;
    int rounds = 0;
    // The formula wants the refracted altitude, which is the unknown, so it is repeated with each
    // new zd until the change is at most 0.00005 degrees, or for 100 rounds.
    do {
      last = zd;
      r = refract(zd);
      zd = z0 - r;
    } while (std::fabs(zd - last) > 5e-05 && ++rounds < 100);
    // Without refraction, or too near the zenith for the division by the sine of zd, the outputs
    // keep the unrefracted pair set at the start.
    if (r > 0 && zd > 0.01) {
      const double k = std::sin(z0 * kDegToRad) / std::sin(zd * kDegToRad);
      // Law of cosines in the triangle with sides 1 and k and angle r: u is how far the star's
      // vector must be pushed toward the zenith, and dividing by k brings it back to unit length.
      const double u = std::sqrt(k * k + 1 - 2 * k * std::cos(r * kDegToRad));
      double q[3];
      for (int i = 0; i < 3; ++i) q[i] = (p[i] + u * uz[i]) / k;
      vector_to_ra_dec(q, refracted_ra, refracted_dec);
    }
  }
  *zenith_distance = zd;
  *azimuth = az;
}

}  // namespace astro
