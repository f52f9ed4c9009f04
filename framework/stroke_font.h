// Stroke font for overlay text: the Hershey simplex Roman glyphs of ASCII
// 32..126, one record per character in code order.
#pragma once

// Record: point count n (0..55), advance width, then 55 (x, y) pairs of
// which the first n are used. (-1, -1) lifts the pen. Font units: baseline
// at y = 0, capitals reach y = 21, y up.
extern const int STROKE_FONT[95][112];
