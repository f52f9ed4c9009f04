// Enable rules that several simulations share.
#pragma once

#include <initializer_list>

#include "framework/controls.h"

// `dependent` is available only while both switches are on (read at the
// current time).
inline void enable_if_both_checked(CheckboxControlQ7& first, CheckboxControlQ7& second, ControlQ7& dependent) {
  int a = 0, b = 0;
  first.get_at(-1.0, &a);
  second.get_at(-1.0, &b);
  dependent.set_disabled(!(a && b));
}

// The `dependents` are available only while `on` is checked (read at the
// current time).
inline void enable_while_checked(CheckboxControlQ7& on, std::initializer_list<ControlQ7*> dependents) {
  int v = 0;
  on.get_at(-1.0, &v);
  for (ControlQ7* c : dependents) c->set_disabled(v == 0);
}
