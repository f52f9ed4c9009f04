// Two straight lines across the frame, each bound to a percentage control
// and ended by a handle at either side: parts 1 and 2 end the first line,
// parts 3 and 4 the second. The lines run along the rows (their values are
// fractions of the height) or, with `along_columns`, up the columns
// (fractions of the width). Dripping's drip and fade lines and Grader's
// start and end lines.
#pragma once

#include "framework/controls.h"
#include "framework/overlay.h"

// A drag writes the active line's fraction x 100 into its control, held to
// the control's range.
class LinePairOverlayQ7 : public ValueHandlesOverlayQ7 {
 public:
  float value_at(int part, float x, float y) const override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* first, FloatControlQ7* second);
  // Places both lines at their controls' values and draws them over the
  // owner's frame: the first in white, the second in yellow, then the four
  // handle squares in yellow.
  void draw_lines();

  int along_columns = 0;
};
