/*
 * Holds the sample offsets and two small helpers between the controls and the engine. The offsets
 * sit in paired x and y arrays that are reached through one table, while the helpers switch the
 * background colour's availability and scale colours to the engine's floats.
 */
#include "transition_controls.h"

namespace {

// Arrays with the same number form a pair: element i of both is one sample, so any reordering must
// be made in both.
const float kX1[] = {0};
const float kY1[] = {0};
const float kX2[] = {0.25f, 0.75f};
const float kY2[] = {0.75f, 0.25f};
const float kX3[] = {0.50339f, 0.7806f, 0.22618f};
const float kY3[] = {0.83179f, 0.25043f, 0.41315f};
const float kX4[] = {0.375f, 0.125f, 0.875f, 0.625f};
const float kY4[] = {0.25f, 0.75f, 0.25f, 0.75f};
const float kX5[] = {0.5f, 0.3f, 0.7f, 0.9f, 0.1f};
const float kY5[] = {0.5f, 0.1f, 0.9f, 0.3f, 0.7f};
const float kX6[] = {0.464646f, 0.131313f, 0.535353f, 0.868686f, 0.797979f, 0.20202f};
const float kY6[] = {0.464646f, 0.797979f, 0.868686f, 0.535353f, 0.131313f, 0.20202f};
// Each of the eight samples has a column and a row of an 8 by 8 grid to itself, at a cell's
// centre: 0.5625 is 4.5 / 8.
const float kX8[] = {0.5625f, 0.0625f, 0.3125f, 0.6875f, 0.8125f, 0.9375f, 0.4375f, 0.1875f};
const float kY8[] = {0.4375f, 0.9375f, 0.6875f, 0.8125f, 0.1875f, 0.5625f, 0.0625f, 0.3125f};
// Nine samples share three columns, but each has its own height.
const float kX9[] = {0.5f, 0.16666f, 0.5f, 0.5f, 0.16666f, 0.83333f, 0.16666f, 0.83333f, 0.83333f};
const float kY9[] = {0.5f, 0.94444f, 0.16666f, 0.83333f, 0.27777f, 0.38888f, 0.61111f, 0.72222f, 0.05555f};
const float kX12[] = {0.416666f, 0.916666f, 0.25f,  0.416666f, 0.75f,     0.083333f,
                      0.75f,     0.25f,     0.583333f, 0.916666f, 0.083333f, 0.583333f};
const float kY12[] = {0.625f, 0.875f, 0.375f, 0.125f, 0.125f, 0.125f, 0.625f, 0.875f, 0.375f, 0.375f, 0.625f, 0.875f};
const float kX16[] = {0.375f, 0.625f, 0.875f, 0.125f, 0.375f, 0.875f, 0.625f, 0.375f,
                      0.625f, 0.125f, 0.125f, 0.375f, 0.875f, 0.875f, 0.125f, 0.625f};
const float kY16[] = {0.437f, 0.062f, 0.187f, 0.062f, 0.687f, 0.437f, 0.562f, 0.937f,
                      0.312f, 0.562f, 0.812f, 0.187f, 0.937f, 0.687f, 0.312f, 0.812f};

}  // namespace

// The rows keep the order of the "Samples" option list, so the default index 3 is the row with 4
// samples. The count is stored because it differs from the index from 8 samples on by more than
// one.
const JitterOffsets ACCUM_JITTER_TABLE[10] = {
    {1, kX1, kY1}, {2, kX2, kY2},   {3, kX3, kY3},   {4, kX4, kY4},   {5, kX5, kY5},
    {6, kX6, kY6}, {8, kX8, kY8},   {9, kX9, kY9},   {12, kX12, kY12}, {16, kX16, kY16},
};

void enable_background_colour(ListControlQ7& background_mode, ColourControlQ7& background) {
  background.set_disabled(index_at(background_mode) != 1);
}

void colour_to_floats(const ColourControlQ7& c, float out[3]) {
  // 32767 becomes 1 and 16384 about 0.5; nothing is clamped, so larger components come out above
  // 1.
  const float k = 3.0518509447574615e-05f;  // 1 / 32767
  out[0] = c.r * k;
  out[1] = c.g * k;
  out[2] = c.b * k;
}
