// The enable rule of a wind group: a switch, a source and a target
// position, a multi-direction switch, a spread and a speed.
#pragma once

#include "framework/controls.h"

// With the switch off the five others are unavailable; the spread also
// while the multi-direction switch is on.
inline void update_wind_enables(CheckboxControlQ7& wind, PositionControlQ7& source, PositionControlQ7& target,
                                CheckboxControlQ7& multi_direction, ControlQ7& spread, ControlQ7& speed) {
  int on = 0;
  wind.get_at(-1.0, &on);
  source.set_disabled(on == 0);
  target.set_disabled(on == 0);
  multi_direction.set_disabled(on == 0);
  spread.set_disabled(on == 0);
  speed.set_disabled(on == 0);
  int multi = 0;
  multi_direction.get_at(-1.0, &multi);
  spread.set_disabled(multi == 1 || on == 0);
  multi_direction.set_disabled(on == 0);
}
