// Panel availability rules that follow check boxes and lists, read at the
// current time.
#pragma once

#include <initializer_list>

#include "framework/controls.h"

// A switch's and a list's value at `time` (-1: the current time); a list
// reads 1 when it cannot be read.
inline bool on_at(CheckboxControlQ7& c, double time = -1.0) {
  int v = 0;
  c.get_at(time, &v);
  return v != 0;
}
inline int index_at(ListControlQ7& c) {
  int v = 1;
  c.get_at(-1.0, &v);
  return v;
}

// `dependent` is available only while both switches are on (read at the
// current time).
inline void enable_if_both_checked(CheckboxControlQ7& first, CheckboxControlQ7& second, ControlQ7& dependent) {
  int a = 0, b = 0;
  first.get_at(-1.0, &a);
  second.get_at(-1.0, &b);
  dependent.set_disabled(!(a && b));
}

// The `dependents` are available only while `on` is checked (read at
// `time`, -1 the current time); returns whether it is.
inline bool enable_while_checked(CheckboxControlQ7& on, std::initializer_list<ControlQ7*> dependents,
                                 double time = -1.0) {
  const bool v = on_at(on, time);
  for (ControlQ7* c : dependents) c->set_disabled(!v);
  return v;
}

// `dependent` is available only while `control` (a check box, a list or an
// integer) reads 1 at the current time; returns whether it does.
template <class Control>
inline bool enable_if_value_one(Control& control, ControlQ7& dependent) {
  int v = 0;
  control.get_at(-1.0, &v);
  dependent.set_disabled(v != 1);
  return v == 1;
}
