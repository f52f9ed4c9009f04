// Presses a button of an effect's panel by its label: the first of that
// label (the simulations repeat their buttons in each panel section).
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "effect_harness.h"

inline void press_first(EffectHarness& h, const std::string& name) {
  for (int i = 0; i < h.node()->num_controls(); ++i)
    if (h.node()->control(i)->name() == name) {
      static_cast<CAction*>(h.node()->control(i))->press();
      return;
    }
  ADD_FAILURE() << "no button " << name;
}
