// The film projection and weave stage: the print wanders in the gate by
// whole pixels (sprocket weave repeating every 12 frames, film weave), and
// the projector lamp leaves a hot spot that falls off to a dimmer edge,
// flickering on odd frames when asked.
//
//   WeaveOffset o = weave_offset(table, frame, width * 0.01f, sprocket, film);
//   weave_image(woven, graded, o);
//   ProjectionLamp lamp = projection_lamp(settings, rng, &seed);  // draws the flicker
//   if (lamp.on) project_image(out, woven, lamp); else out->copy_from(*woven);
#pragma once

#include "framework/random.h"
#include "framework/rgba_image.h"

// A whole-pixel translation: dest(x, y) = source(x - dx, y - dy).
struct WeaveOffset {
  int dx = 0, dy = 0;
  bool moved = false;  // false: the frame is a plain copy
};

// The weave of frame f from the weave table T (indices modulo 2^18),
// unit = frame width x 0.01, amplitudes in percent of the width:
// sprocket (T[k], T[5k]) with k = f mod 12, film (T[2f], T[10f]) when both
// weaves are on, else (T[f], T[5f]); each part truncated on its own. Only
// positive amplitudes weave; any other pair leaves the frame in place.
WeaveOffset weave_offset(const float* table, int frame, float unit, float sprocket, float film);

// Rows [first, last] of the woven image; (0, 0, 0, 0) where the source
// lies outside. Images of one size, dest distinct from source.
void weave_rows(RgbaImage* dest, const RgbaImage* source, const WeaveOffset& o, int first, int last);
// All rows over the processors (a plain copy when not moved).
void weave_image(RgbaImage* dest, const RgbaImage* source, const WeaveOffset& o);

struct ProjectionSettings {
  bool projection = true;  // "Projection"
  float dim = 80;          // "Dim", percent
  float radius = 0.9f;     // "Radius", fraction of half the frame width
  bool auto_flicker = false;
  int frame = 0;
  int film_type = 1;
  double aspect = 1;   // the output's pixel aspect (vertical distances / aspect)
  double aspect2 = 1;  // its second aspect value (horizontal distances / aspect2)
};

// The lamp of one frame: gain K + lift inside, falling linearly from
// 1 + lift within (1 - (1 - D) / 5) of the radius to D + lift at it.
struct ProjectionLamp {
  bool on = false;       // "Projection" on and "Dim" above 0
  float dim_factor = 1;  // D
  float lamp_lift = 0;   // (1 - D) x 0.1
  float radius = 0;
  double aspect = 1, aspect2 = 1;
  int film_type = 1;
};

// The lamp for the frame. With "Auto Flicker" on an odd frame it draws the
// next uniform value v of the generator: D = 1 - d + 0.25 v d (d = "Dim" /
// 100); otherwise nothing is drawn and D = 1 - d.
ProjectionLamp projection_lamp(const ProjectionSettings& s, MinimalStandardRandom& rng, int* seed);

// Rows [first, last]: each channel times the lamp's gain, truncated and
// clamped; black-and-white film (type 2) puts the red product in R, G, B.
void projection_rows(RgbaImage* dest, const RgbaImage* source, const ProjectionLamp& lamp, int first, int last);
void project_image(RgbaImage* dest, const RgbaImage* source, const ProjectionLamp& lamp);
