// Guards for values that unchecked control settings (or a degenerate
// perspective map) feed to the noise lattice and the blurs.
#pragma once

// v held so that f v stays within the lattice's integer range for every
// octave frequency f below `frequency_limit` (NaN becomes 0). Plain frames
// never come near the bound.
inline float lattice_bounded(float v, float frequency_limit = 1.0f) {
  const float bound = 1e9f / (frequency_limit > 1 ? frequency_limit : 1.0f);
  if (!(v == v)) return 0;
  return v > bound ? bound : (v < -bound ? -bound : v);
}

// A blur amount held to 8 times the frame's larger side: the blur pads
// each line in proportion to it, and no control in its range comes near.
inline float blur_amount_bounded(double amount, int width, int height) {
  const double top = 8.0 * (width > height ? width : height);
  if (!(amount > 0)) return 0;
  return (float)(amount < top ? amount : top);
}
