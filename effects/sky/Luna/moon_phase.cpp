/*
 * Turns a typed date into the Moon's age. The text is parsed into five integers, these become a
 * Julian date, and the age follows from the Sun's and the Moon's longitudes on that date, with
 * Kepler's equation solved for the Sun's part. The functions keep no state, and phase_percent
 * chains the steps after parsing.
 */
#include "moon_phase.h"

#include <cctype>
#include <cmath>

namespace {

constexpr double kRad = 0.017453292519943295;
constexpr double kDeg = 57.29577951308232;
constexpr int64_t kFieldLimit = 1000000000000LL;

// Brings an angle into one turn; floor makes negative angles work too, so -30 becomes 330.
double fixangle(double a) { return a - 360.0 * std::floor(a / 360.0); }

// One signed decimal number after optional blanks; false when none.
bool read_number(const char*& p, int64_t* out) {
  while (std::isspace((unsigned char)*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit((unsigned char)*p)) return false;
  int64_t v = 0;
  while (std::isdigit((unsigned char)*p)) {
    // Digits past the limit are still consumed, so the caller finds the '/' that follows, but v
    // stops growing and cannot overflow.
    if (v < kFieldLimit) v = v * 10 + (*p - '0');
    ++p;
  }
  if (v > kFieldLimit) v = kFieldLimit;
  *out = negative ? -v : v;
  return true;
}

}  // namespace

bool parse_luna_date(const char* text, LunaDate* out) {
  if (!text) return false;
  int64_t f[5];
  const char* p = text;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      if (*p != '/') return false;
      ++p;
    }
    if (!read_number(p, &f[i])) return false;
  }
  *out = LunaDate{f[0], f[1], f[2], f[3], f[4]};
  return true;
}

// Years are counted from March, which puts the leap day last. For 1 January 2001, m = 10 and y =
// 2000, giving 730485 + 0 + 306 + 1 + 1721119 = 2451911.
int64_t julian_day_number(const LunaDate& d) {
  int64_t y = d.year, m = d.month;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }
  const int64_t c = y / 100, ya = y - 100 * c;
  return (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + d.day + 1721119;
}

double julian_date(const LunaDate& d) {
  const int64_t seconds = 60 * (d.minute + 60 * d.hour);
  // Julian days begin at noon, so midnight lies half a day before the day number.
  return (double)julian_day_number(d) - 0.5 + (double)seconds * 1.1574074074074073e-05;
}

double solve_kepler(double m_deg, double e) {
  const double m = m_deg * kRad;
  double E = m, delta;
  int guard = 0;
  do {
    delta = E - e * std::sin(E) - m;
    // Newton's step; the guard ends the loop if it does not settle.
    E -= delta / (1 - e * std::cos(E));
  } while (std::fabs(delta) > 1e-6 && ++guard < 100);
  return E;
}

double moon_phase(double jd, double* days) {
  const double day = jd - 2444238.5;
  const double N = fixangle(day * 0.9856473320990837);
  const double M = fixangle(N + 278.83354 - 282.596403);
  const double E = solve_kepler(M, 0.016718);
  const double Ec = 2 * std::atan(std::sqrt(1.0340044870138985) * std::tan(E / 2)) * kDeg;
  const double lsun = fixangle(Ec + 282.596403);
  const double ml = fixangle(13.1763966 * day + 64.975464);
  const double MM = fixangle(ml - 0.1114041 * day - 349.383063);
  const double Ev = 1.2739 * std::sin((2 * (ml - lsun) - MM) * kRad);
  const double Ae = 0.1858 * std::sin(M * kRad);
  const double A3 = 0.37 * std::sin(M * kRad);
  const double MmP = MM + Ev - Ae - A3;
  const double mEc = 6.2886 * std::sin(MmP * kRad);
  const double A4 = 0.214 * std::sin(2 * MmP * kRad);
  const double lP = ml + Ev + mEc - Ae + A4;
  const double V = 0.6583 * std::sin(2 * (lP - lsun) * kRad);
  const double age = lP + V - lsun;
  // The longitude difference may be negative or exceed a turn, so it is wrapped before becoming a
  // fraction.
  const double fraction = fixangle(age) / 360.0;
  if (days) *days = 29.53058868 * fraction;
  return fraction;
}

double phase_percent(const LunaDate& d) {
  double days = 0;
  moon_phase(julian_date(d), &days);
  return days * 0.03386319219153473 * 100;
}
