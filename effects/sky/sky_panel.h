// Panel pieces the sky effects share: a control-table reaction that runs one
// rule of the effect, with or without the change's time.
#pragma once

#include "framework/node.h"
#include "framework/plugin.h"

namespace sky_panel_detail {

template <class Rule>
struct RuleCall;

template <class E>
struct RuleCall<void (E::*)()> {
  using Effect = E;
  static void run(E* e, void (E::*rule)(), double) { (e->*rule)(); }
};

template <class E>
struct RuleCall<void (E::*)(double)> {
  using Effect = E;
  static void run(E* e, void (E::*rule)(double), double time) { (e->*rule)(time); }
};

}  // namespace sky_panel_detail

// A control-table reaction that runs `Rule`, a member of the effect taking
// nothing or the change's time, and answers true.
template <auto Rule>
bool run_rule(PluginQ7* effect, NodeQ7*, int, double time) {
  using Call = sky_panel_detail::RuleCall<decltype(Rule)>;
  Call::run(static_cast<typename Call::Effect*>(effect), Rule, time);
  return true;
}
