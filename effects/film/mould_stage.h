// The film mould stage: a cluster of soft round blobs, each a cone full at
// its centre and gone at its radius, summed into a grey layer that is taken
// from the picture (mould on the print darkens) or added to it (on the
// negative: lightens). Each blob's centre jitters around the cluster centre
// by the radius of the blob before it, and that jitter range carries over
// from pass to pass and from frame to frame.
//
//   MouldStage stage;                       // kept by the effect
//   stage.run_pass(picture, layer, settings, false /* print */, rng, &seed);
//   stage.run_pass(picture, layer, settings, true /* negative */, rng, &seed);
#pragma once

#include "framework/random.h"
#include "framework/rgba_image.h"

// One blob: centre and radius in pixels.
struct MouldBlob {
  float cx = 0, cy = 0, radius = 0;
};

// Rows [first, last] of the layer: each pixel's red plus the cone
// (1 - d) x 32767, d = the distance to the centre (dy / aspect, dx /
// aspect2) over the radius, at most 1, clamped, into all four channels.
// Pixels the cone does not reach keep their value.
void draw_mould_blob_rows(RgbaImage* layer, const MouldBlob& blob, float aspect, float aspect2, int first, int last);

// Rows [first, last] of the picture in place: minus (darken) or plus
// (lighten) the layer times the density, truncated and clamped; black-and-
// white film (type 2) reads red alone; alpha changes only with keep_alpha
// and not on black-and-white film.
void darken_by_mould_rows(RgbaImage* picture, const RgbaImage* layer, float density, int film_type, bool keep_alpha,
                          int first, int last);
void lighten_by_mould_rows(RgbaImage* picture, const RgbaImage* layer, float density, int film_type, bool keep_alpha,
                           int first, int last);

struct MouldSettings {
  int blobs = 0;        // "Mouldiness"
  float spread = 0;     // "Mould Spread", fraction of the width
  float density = 0;    // "Mould Densit" x 0.01
  double centre_x = 0;  // pixels: width x "Mould_X", height x "Mould_Y"
  double centre_y = 0;
  float aspect = 1, aspect2 = 1;
  int film_type = 1;
  bool keep_alpha = false;
};

class MouldStage {
 public:
  // One pass when blobs, the current blob radius and density are above 0:
  // the layer is cleared, each blob takes three uniform draws (radius
  // (u1 + 0.5) x width x spread x 0.5, centre jittered by the offset) and
  // is drawn, the offset becoming its radius; then the layer is taken from
  // (print) or added to (negative) the picture. Returns whether it ran.
  bool run_pass(RgbaImage* picture, RgbaImage* layer, const MouldSettings& s, bool negative, MinimalStandardRandom& rng,
                int* seed);
  // A frame of the stage: the radius set to the spread, then a print pass
  // for mode 1 or 3 and a negative pass for mode 2 or 3.
  void run_frame(RgbaImage* picture, RgbaImage* layer, const MouldSettings& s, int mode, MinimalStandardRandom& rng,
                 int* seed);

  // Jitter range of the next blob's centre: 0 at first, then the radius of
  // the last blob drawn, truncated.
  int offset = 0;
  // The radius that decides whether a pass runs: set to "Mould Spread" at
  // the start of each frame, then the last blob's radius.
  float radius = 0;
};
