// The monitor's caption font: 95 glyphs for the characters 32 (blank) to
// 126, 13 rows each from the bottom up (row 0 the lowest; the baseline is
// row 2, rows 0 and 1 hold descenders), each row's low 8 bits the cell's
// pixels with bit 7 the leftmost.
#pragma once

#include <cstdint>

extern const uint32_t BitmapFont8x13[95][13];
