// The published series behind the astrometry, compiled in.
#pragma once

// One term of the IAU 1980 nutation series (units of 0.0001", per Julian
// century for the rates).
struct NutationTerm {
  int multiple[5];  // of l, l', F, D, Omega
  double psi_sin, psi_rate, eps_cos, eps_rate;
};
constexpr int NUTATION_1980_TERMS = 106;
extern const NutationTerm NUTATION_1980[NUTATION_1980_TERMS];

// One row of the low-precision solar series: amplitudes in 1e-7 radian
// (longitude) and AU (distance), phase in radians, rate in radians per
// 10000 Julian years.
struct SolarTerm {
  double l, r, alpha, nu;
};
constexpr int SOLAR_SERIES_ROWS = 50;
extern const SolarTerm SOLAR_SERIES_50[SOLAR_SERIES_ROWS];
