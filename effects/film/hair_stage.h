// The film hair stage: a hair caught in the projector gate, a thin wiggly
// dark strand hanging into the picture from the left or right edge. The
// strand is made once as a grey-level sprite (a random walk of a small
// brush from top to bottom); every frame it twitches, now and then swings
// or jumps, is turned with rotate_sprite and darkens the picture under it.
//
//   HairStage hair;                                   // kept by the effect
//   if (new_one) hair.new_strand(w, h, size, side, rng, &seed);
//   hair.show(picture, side, film_type, rng, &seed);
//
// All on the calling thread; every value from the caller's generator.
#pragma once

#include <cstdint>

#include "framework/random.h"
#include "framework/rgba_image.h"

// A strand of `thickness` columns by `length` rows (C allocator, the caller
// frees it), zeroed and painted along the walk; null when either size is
// below 1 or memory runs out (no draws are made then).
uint8_t* make_hair_sprite(int thickness, int length, MinimalStandardRandom& rng, int* seed);

// Darkens the picture under a turned strand of rows x row_length bytes
// whose root is at (x, y): each byte x 128 off the colour channels (off red
// alone, into all three, on black-and-white film) and onto alpha.
// `length` and `theta` (degrees from the vertical) place the strand's
// middle relative to its root.
void composite_hair(RgbaImage* picture, const uint8_t* turned, int rows, int row_length, int length, float theta, int x,
                    int y, int film_type);

class HairStage {
 public:
  HairStage() = default;
  ~HairStage();
  HairStage(const HairStage&) = delete;
  HairStage& operator=(const HairStage&) = delete;

  // Frees the strand and makes a new one for a frame of width w and height
  // h: thickness max(1, trunc(w x size x 0.0015)), length trunc(w x size x
  // 0.01) ("Hair Size" percent of the width); side 2 hangs it from the right
  // edge, any other from the left. Then draws its angle and root height.
  // False when no strand could be made (too short, or out of memory).
  bool new_strand(int w, int h, float size, int side, MinimalStandardRandom& rng, int* seed);
  // The most memory a strand made for width w at `size` takes while it is
  // shown at any angle: the strand and what turning it holds. It grows
  // with the square of the width.
  static double strand_memory(int w, float size);

  // One frame of the hair over the picture: twitch (up to 5 degrees, 40
  // about one frame in six), jump (up to 100 rows about one in ten), kept
  // between 0 and 180 degrees on the left, -180 and 0 on the right; then
  // turned and composited. Without a strand, or when the turned sprite
  // cannot be made, nothing is drawn.
  void show(RgbaImage* picture, int side, int film_type, MinimalStandardRandom& rng, int* seed);

  bool has_strand() const { return strand != nullptr; }

  uint8_t* strand = nullptr;
  int thickness = 0, length = 0;
  float theta = 0;  // degrees
  int side_sign = 1;
  int root_x = 0, root_y = 0;
};
