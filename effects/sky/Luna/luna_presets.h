// Luna's Demos presets. NaN numbers and -1 flags leave a control as it is;
// a ring colour of -1 leaves "Ring Colour" alone.
#pragma once

#include <cmath>

// Thirteen ready-made looks held as one table of plain aggregates. A row is filled purely by
// position, so its values must follow the field order exactly, and the short macros stand for one
// or more neighbouring fields. Ints use -1 for "leave alone" because NaN cannot be
// brace-initialised into an int, while the doubles use NaN. The macros are undefined at the end so
// that they do not leak into files that include this one.
struct LunaPreset {
  double centre_x, centre_y, moon_radius, dark, phase, phase_soft, phase_angle;
  int phase_black;
  double smooth;
  int do_glow;
  double glow_rad, glow_bright;
  int do_ring;
  double ring_rad, ring_size, ring_bright;
  int split_ring;
  int ring_colour[3];
  int colour_moon, bw_moon, tint_moon;
  double lift, brightness, saturation, moon_red, moon_green, moon_blue, tint_red, tint_green, tint_blue;
  int sky[3];
  int daylight;
};

// NaN compares unequal even to itself, so code that reads a preset has to test these fields with
// isnan, not with ==.
#define LK NAN
// Covers five fields, from ring_rad to ring_colour, so it follows do_ring directly; WHITE_RING
// covers only split_ring and ring_colour and comes after three ring numbers.
#define NO_RING LK, LK, LK, -1, {-1, -1, -1}
#define WHITE_RING 1, {32640, 32640, 32640}

// Rows with tint_moon set carry tint numbers and leave saturation and the moon colours alone; rows
// with colour_moon set do the opposite.
static const LunaPreset kLunaPresets[] = {
    // Warm Cresent
    {0.778, 0.719, 0.126, 100, 17.75, 11.82, 322, 1, 0, 1, 14, 22, 0, NO_RING, 1, 0, 0,
     43, 10, 100, 125, 115, 97, LK, LK, LK, {0, 0, 0}, 0},
    // Dark Full
    {0.778, 0.719, 0.126, 100, 50, 11.82, 0, 1, 0, 1, 7, 9, 1, 0.105, 210, 60, WHITE_RING, 1, 0, 0,
     -15, 100, 100, 150, 150, 150, LK, LK, LK, {0, 0, 0}, 0},
    // Bright Full
    {0.778, 0.719, 0.126, 100, 50, 11.82, 0, 1, 0, 1, 14, 30, 0, NO_RING, 1, 0, 0,
     2.3, 68, 100, 134, 140, 162, LK, LK, LK, {0, 0, 0}, 0},
    // Large Cresent
    {0.49, 0.58, 0.464, 100, 82, 11.82, 0, 1, 0, 1, 14, 48, 0, NO_RING, 1, 0, 0,
     5.8, 15, 96, 134, 140, 162, LK, LK, LK, {0, 0, 0}, 0},
    // Harvest1
    {0.5, 0.55, 0.46, 100, 50, 0, 0, 1, 0, 1, 51, 15, 1, 0.4, 210, 50, WHITE_RING, 1, 0, 0,
     24, 25, 121, 151, 138, 97, LK, LK, LK, {0, 0, 0}, 0},
    // Harvest2
    {0.5, 0.55, 0.46, 100, 50, 0, 0, 1, 0, 1, 51, 7, 1, 0.4, 210, 50, WHITE_RING, 1, 0, 0,
     24, 55, 88, 151, 115, 0, LK, LK, LK, {0, 0, 8192}, 0},
    // Full
    {0.78, 0.72, 0.126, 100, 50, 0, 0, 1, 9, 0, LK, LK, 0, NO_RING, 0, 0, 1,
     -15, 130, LK, LK, LK, LK, 151, 153, 139, {0, 0, 8192}, 0},
    // Golden
    {0.78, 0.72, 0.126, 100, 50, 0, 0, 1, 9, 0, LK, LK, 0, NO_RING, 0, 0, 1,
     30, 36, LK, LK, LK, LK, 151, 137, 78, {0, 0, 8192}, 0},
    // Thin Cresent
    {0.5, 0.58, 0.4, 100, 90, 8, 0, 1, 0, 1, 14, 86, 0, NO_RING, 1, 0, 0,
     8, 18, 96, 134, 117, 31, LK, LK, LK, {0, 0, 8192}, 0},
    // Angled Cresent
    {0.5, 0.38, 0.4, 100, 90, 4, 152, 0, 9, 1, 14, 108, 0, NO_RING, 1, 0, 0,
     0.41, 30, 96, 100, 121, 100, LK, LK, LK, {0, 0, 8192}, 0},
    // Full (daylight)
    {0.78, 0.72, 0.126, 70, 100, 0, 221, 0, 8, 0, LK, LK, 0, NO_RING, 1, 0, 0,
     0, 58, 0, 100, 100, 100, LK, LK, LK, {18944, 28928, 32384}, 1},
    // Small Cresent
    {0.78, 0.72, 0.126, 86, 88, 12, 221, 0, 8, 0, LK, LK, 0, NO_RING, 1, 0, 0,
     0, 58, 0, 100, 100, 100, LK, LK, LK, {18944, 28928, 32384}, 1},
    // Hint of a Moon
    {0.32, 0.62, 0.126, 100, 50, 0, 0, 1, 8, 0, LK, LK, 0, NO_RING, 1, 0, 0,
     -12, 35, 200, 168, 172, 46, LK, LK, LK, {18944, 28928, 32384}, 1},
};

// Taken from the array itself, so a new row is counted without further edits.
constexpr int kLunaPresetCount = (int)(sizeof(kLunaPresets) / sizeof(kLunaPresets[0]));

#undef WHITE_RING
#undef NO_RING
#undef LK
