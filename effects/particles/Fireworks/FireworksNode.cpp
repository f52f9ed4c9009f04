// The node of Fireworks: its controls, the launch-mode enable rule and the
// panel's requests.
#include "Fireworks.h"

namespace {

using F = Fireworks;
using I = FireworksInfo;

// An unchecked downcast: it holds only for a pointer to a Fireworks, which is what the callbacks
// registered with this effect work on.
Fireworks* of(PluginQ7* e) { return static_cast<Fireworks*>(e); }

// The panel's reactions: a rule of the effect.
template <auto Rule>
constexpr ReactionFn request = run_rule<Rule, Fireworks>;
// Adapts the enable rule to the reaction signature. It passes the same time, -1, as prepare_frame
// does, so both routes evaluate the launch mode alike.
bool launch_mode_changed(PluginQ7* e, NodeQ7*, int, double) {
  of(e)->update_launch_enables(-1.0);
  return true;
}

// Builds the control list, tying each FireworksInfo member to its label, settings and, where
// needed, a reaction. Buttons go to the request methods, Demos goes to load_demo, and Launch Mode
// goes to the enable rule. The three button sets call the same three requests, so it makes no
// difference to the launch which set is pressed; the second and third sets start disabled.
std::vector<ControlSpec> fireworks_controls() {
  // load_demo uses the position in this list as the row number in kDemos and in the three stage
  // tables, so the order of the 20 names has to match the rows. A new name needs a row in all four
  // tables and a wider range check in load_demo.
  const char* demos =
      "Arch Flower,Arch Rosette,Arch Sparkle,Arch Spray,Arch Spray&Sparkle,Ball Flower,Ball Rosette,Ball Sparkle,"
      "Ball Spray,Ball Spray&Sparkle,Rocket1,Rocket2,Rocket3,Rocket4,Rocket5,Chrysthanemum,Screamer,Bang,Crystal,"
      "Twirly";
  // The order follows StageStyle, which counts from 1: Flower is 1 and Sparkle is 4. The three
  // style lists share this string, and the presets write those enum values straight into the
  // controls, so reordering the names would change what a preset selects.
  const char* styles = "Flower,Spray,Rosette,Sparkle";
  // The three launch sets share their labels; the first is the one a name
  // finds.
  return {
      option<&I::demos>("Demos: %s", demos, 0, 3, 2).on_change(request<&F::load_demo>),
      button<&I::make1>("Make Firewor", 0, 0).on_change(request<&F::request_make>).forward_never(),
      button<&I::make_preroll1>("Make+PreRoll", 0, 1).on_change(request<&F::request_make_preroll>).forward_never(),
      button<&I::preroll1>("Do PreRoll", 0, 2).on_change(request<&F::request_preroll>).forward_never(),
      button<&I::make2>("Make Firewor", 0, 7).on_change(request<&F::request_make>).forward_never().disabled(),
      button<&I::make_preroll2>("Make+PreRoll", 0, 8)
          .on_change(request<&F::request_make_preroll>)
          .forward_never()
          .disabled(),
      button<&I::preroll2>("Do PreRoll", 0, 9).on_change(request<&F::request_preroll>).forward_never().disabled(),
      button<&I::make3>("Make Firewor", 0, 14).on_change(request<&F::request_make>).forward_never().disabled(),
      button<&I::make_preroll3>("Make+PreRoll", 0, 15)
          .on_change(request<&F::request_make_preroll>)
          .forward_never()
          .disabled(),
      button<&I::preroll3>("Do PreRoll", 0, 16).on_change(request<&F::request_preroll>).forward_never().disabled(),
      numeric<&I::preroll>("PreRoll", 50, 1, 1000, 1, 0, 3),
      option<&I::launch_mode>("Launch Mode: %s", "Rocket,Blast,Arch,Ball", 3, 0, 7).on_change(launch_mode_changed),
      numeric<&I::lifetime>("Lifetime", 120, 1, 1000, 0.01, 0, 10),
      numeric<&I::quantity>("Quantity", 88, 0, 5000, 0.01, 0, 9),
      numeric<&I::frames_to_apex>("FramesToApex", 30, 1, 1000, 0.01, 0, 8),
      colour<&I::begin1>("Begin1", 1, 0, 0, 1, 0, 12),
      colour<&I::end1>("End1", 1, 1, 0, 1, 0, 13),
      option<&I::style1>("StageStyle1: %s", styles, 0, 1, 7),
      numeric<&I::start1>("Fx1 Start", 35, 1, 1000, 0.01, 1, 8),
      numeric<&I::bursts1>("Bursts1", 12, 0, 500, 0.01, 1, 9),
      numeric<&I::lifetime1>("Lifetime1", 40, 1, 500, 0.01, 1, 10),
      colour<&I::begin2>("Begin2", 0, 1, 1, 1, 1, 12),
      colour<&I::end2>("End2", 1, 0, 1, 1, 1, 13),
      option<&I::style2>("StageStyle2: %s", styles, 0, 0, 14),
      numeric<&I::start2>("Fx2 Start", 45, 1, 1000, 0.01, 0, 15),
      numeric<&I::bursts2>("Bursts2", 12, 0, 500, 0.01, 0, 16),
      numeric<&I::lifetime2>("Lifetime2", 60, 1, 500, 0.01, 0, 17),
      colour<&I::begin3>("Begin3", 1, 0.501961, 0, 1, 0, 19),
      colour<&I::end3>("End3", 1, 1, 0, 1, 0, 20),
      option<&I::style3>("StageStyle3: %s", styles, 0, 0, 21),
      numeric<&I::start3>("Fx3 Start", 65, 1, 1000, 0.01, 0, 22),
      numeric<&I::bursts3>("Bursts3", 12, 0, 500, 0.01, 0, 23),
      numeric<&I::lifetime3>("Lifetime3", 50, 1, 500, 0.01, 0, 24),
      colour<&I::launch_begin>("Launch Begin", 1, 1, 1, 1, 0, 26),
      colour<&I::launch_end>("Launch End", 1, 1, 0, 1, 0, 27),
      numeric<&I::launch_swirl>("LaunchSwirl", 80, 0, 100, 0.01, 1, 0),
      numeric<&I::launch_swirl_amplitude>("LaunchSwirlA", 2, 0, 100, 0.01, 1, 1),
      numeric<&I::launch_velocity_var>("LaunchVelVar", 0.5, 0, 2, 0.01, 1, 2),
      numeric<&I::arch_extent>("ArchExtent", 0.2, 0, 1, 0.01, 0, 11),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.1, -5, 5, 0.001, 0, 5),
      position<&I::apex>("Height_X", "Height_Y", 0.5, 0.36, -5, 5, 0.001, 1, 5),
      numeric<&I::position_var>("Position Var", 0.01, 0, 1, 0.01, 0, 4),
      numeric<&I::seed>("Seed", 573, 1, 999, 1, 2, 6),
      numeric<&I::quantity1>("Quantity1", 1, 0, 10, 0.01, 1, 11),
      numeric<&I::blast1>("Blast1", 1, 0, 10, 0.01, 2, 17),
      numeric<&I::tail_scale1>("TailScale1", 1, 0, 10, 0.01, 2, 9),
      numeric<&I::ball_scale1>("BallScale1", 1, 0, 10, 0.01, 2, 10),
      numeric<&I::quantity2>("Quantity2", 1, 0, 10, 0.01, 0, 18),
      numeric<&I::blast2>("Blast2", 1, 0, 10, 0.01, 1, 15),
      numeric<&I::tail_scale2>("TailScale2", 1, 0, 10, 0.01, 1, 16),
      numeric<&I::ball_scale2>("BallScale2", 1, 0, 10, 0.01, 1, 17),
      numeric<&I::quantity3>("Quantity3", 1, 0, 10, 0.01, 0, 25),
      numeric<&I::blast3>("Blast3", 1, 0, 10, 0.01, 1, 22),
      numeric<&I::tail_scale3>("TailScale3", 1, 0, 10, 0.01, 1, 23),
      numeric<&I::ball_scale3>("BallScale3", 1, 0, 10, 0.01, 1, 24),
      checkbox<&I::follow1>("Follow Fx1", false, 1, 18),
      checkbox<&I::follow2>("Follow Fx2", false, 1, 25),
      checkbox<&I::phase_birth>("Phase Birth", false, 2, 0),
      checkbox<&I::damp_squib>("Damp Squib", false, 2, 1),
      numeric<&I::intensity>("Intensity", 100, 0, 400, 0.01, 1, 3),
      numeric<&I::condensation>("Condensation", 100, 0, 100, 0.01, 1, 4),
      label("Fireworks", 4, 0),
      label("Launch&1", 4, 7),
      label("Stage2", 4, 14),
      label("Stage3", 4, 21),
  };
}

// Passes the effect on to bind_overlay, which connects the handles to this effect's own controls.
void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// Enables only the controls that belong to the launch mode. This affects the panel alone:
// set_style_fields copies the ball scale into an emitter in every mode, while birth_particles
// reads Arch Extent only for an Arch launch.
void Fireworks::update_launch_enables(double time) {
  // Starts as Ball, the fourth launch mode, before the control is read.
  int mode = 4;
  launch_mode.get_at(time, &mode);
  // Arch (3) enables Arch Extent and disables the three ball scales, Ball (4) does the reverse,
  // and Rocket and Blast disable all four.
  arch_extent.set_disabled(mode != kLaunchArch);
  ball_scale1.set_disabled(mode != kLaunchBall);
  ball_scale2.set_disabled(mode != kLaunchBall);
  ball_scale3.set_disabled(mode != kLaunchBall);
}

// Applies the rule again when a frame is prepared, so the enabled state does not rest on the
// change reaction alone, for example after load_demo has set the launch mode.
void Fireworks::prepare_frame() { update_launch_enables(-1.0); }

// Ties the class and its control struct to the plugin entry. The control list and the handle
// binding are local to this file, so this is the place where they are handed over.
ZEPHRONS_EFFECT(Fireworks, FireworksInfo, "d6c1bb38-1e48-4859-9819-0167fe94e618", 1, fireworks_controls, bind_handles)
