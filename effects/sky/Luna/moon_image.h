// Luna's built-in full-Moon picture: grey bytes, 0 where there is no Moon.
#pragma once

constexpr int kMoonImageSize = 600;
// Stored top row first: internal row r (counted from the bottom) is stored
// row 599 - r.
extern const unsigned char kMoonImage[kMoonImageSize * kMoonImageSize];
