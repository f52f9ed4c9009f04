// PixFlow's motion step: every pixel of the flowing picture gives its
// values to up to four neighbours by the bilinear shares of its move
// (forward splatting), summed in the pixels' row order.
#pragma once

struct PixFlowPlanes {
  int W = 0, H = 0;
  const float *red, *green, *blue, *weight;  // the flowing picture
  const float *vx, *vy;                      // pixels per unit step
  float *acc_red, *acc_green, *acc_blue, *acc_weight;
};

// The step as written: one pass over the pixels in row order, adding into
// the (cleared) accumulators. `stretch` gives every source the full weight;
// `wrap` carries what leaves one edge in at the other, else it is dropped.
void pixflow_splat(const PixFlowPlanes& p, bool wrap, bool stretch, float step);

// The same sums for the target rows first..last: each row takes, from the
// up to three rows that reach it in increasing order, what their pixels
// give it, so each target adds its shares in the sources' row order. The
// result is the splat's to the last bit and rows can be split freely.
// Frames of 3 rows or more (on fewer a row reaches itself twice).
void pixflow_gather_rows(const PixFlowPlanes& p, bool wrap, bool stretch, float step, int first, int last);
