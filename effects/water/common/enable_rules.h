// Panel availability that follows a check box.
#pragma once

#include <initializer_list>

#include "framework/controls.h"

// Reads the check box at time -1 and makes the controls unavailable while it
// is off, available while it is on. Returns the box's value.
inline bool available_while(CheckboxControlQ7& box, std::initializer_list<ControlQ7*> controls) {
  int on = 0;
  box.get_at(-1.0, &on);
  for (ControlQ7* c : controls) c->set_disabled(!on);
  return on != 0;
}
