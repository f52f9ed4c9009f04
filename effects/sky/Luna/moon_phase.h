// The Moon's age from a calendar date: Julian day numbers in the Gregorian
// calendar (also before 1582) and the practical-astronomy age of the Moon
// referred to 1980 January 0.0.
#pragma once

#include <cstdint>

struct LunaDate {
  int64_t day, month, year, hour, minute;  // month 1..12, year in full
};

// Reads "day/month/year/hour/minute" (blanks before each number skipped,
// signs allowed); false, with *out untouched, when fewer than five numbers
// are given. Numbers are held to +-1e12 so the day count stays in range.
bool parse_luna_date(const char* text, LunaDate* out);
// Truncating integer arithmetic throughout, in 64 bits.
int64_t julian_day_number(const LunaDate& d);
double julian_date(const LunaDate& d);
// Eccentric anomaly (radians) of mean anomaly m_deg (degrees).
double solve_kepler(double m_deg, double e);
// Age as a fraction of the synodic month, 0 <= f < 1; the age in days
// through *days.
double moon_phase(double jd, double* days);
// "Phase" in percent for a date: age in days / 29.53058868 x 100.
double phase_percent(const LunaDate& d);
