// Panel availability rules the light effects share, beside the framework's
// check-box rules.
#pragma once

#include <initializer_list>

#include "framework/enable_rules.h"

// The `dependents` are available only while the list reads `choice` (read
// at the current time).
inline void enable_while_chosen(ListControlQ7& list, int choice, std::initializer_list<ControlQ7*> dependents) {
  const bool chosen = index_at(list) == choice;
  for (ControlQ7* c : dependents) c->set_disabled(!chosen);
}

// The `dependents` are available only while the count is not 0 (read at
// the current time).
inline void enable_while_nonzero(IntegerControlQ7& count, std::initializer_list<ControlQ7*> dependents) {
  int n = 0;
  count.get_at(-1.0, &n);
  for (ControlQ7* c : dependents) c->set_disabled(n == 0);
}

// A split blur: the three channel widths are available with the split on,
// the one width for all channels with it off.
inline void enable_split_blur(bool split, ControlQ7& red, ControlQ7& green, ControlQ7& blue, ControlQ7& all) {
  red.set_disabled(!split);
  green.set_disabled(!split);
  blue.set_disabled(!split);
  all.set_disabled(split);
}
