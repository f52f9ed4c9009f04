// The effect both logic compositors are made of: LogiOps over inputs A and
// B (LogicInfo<2>), LogiComp over A, A's matte, B and B's matte
// (LogicInfo<4>), whose Composite takes the mattes and alphas from the
// mattes' red samples and whose "A+lumB" and "B+lumA" scale alpha too.
#pragma once

#include <memory>

#include "framework/enable_rules.h"
#include "framework/node.h"
#include "logic_kernels.h"

// The inputs and controls both effects share. With two inputs the pictures are input[0] and
// input[1]; with four they are input[0] and input[2], each followed by its matte.
template <int Inputs>
struct LogicInfo {
  ImageInput input[Inputs];
  ImageOutput output;
  ListControlQ7 style;  // 1 Composite, 2 Maths, 3 Channel, 4 Swap
  // 1 A over B, 2 B over A, 3 A in B, 4 B in A, 5 A out of B, 6 B out of A, 7 A atop B, 8 B atop
  // A, 9 either without the overlap.
  ListControlQ7 comp_mode;
  FloatControlQ7 dissolve;
  // What serves as the matte of each picture: 1 alpha, 2 hue, 3 saturation, 4 value, 5 luminance.
  ListControlQ7 comp_option;
  CheckboxControlQ7 premultiply, source_premult;
  ListControlQ7 math_option, channel_option;
  FloatControlQ7 boost;
  ListControlQ7 swap_option, swap_target;
};

// Gathers the controls into one LogicFrame per frame and runs the kernel of the chosen style over
// the rows. The number of inputs is fixed at compile time and decides where the mattes come from.
template <int Inputs>
class LogicCompositor : public PluginQ7, public LogicInfo<Inputs>, public OverlayQ7 {
  static_assert(Inputs == 2 || Inputs == 4, "two pictures, with or without their mattes");
  using Info = LogicInfo<Inputs>;

 public:
  // The table depends on no control, so it is built once and lives as long as the effect; the
  // frame only borrows it.
  LogicCompositor() : matte_table_(new int[kLogicMatteEntries]) { logic_build_matte_table(matte_table_.get()); }

  // The controls of the styles not chosen are unavailable.
  void update_style_enables() {
    const int s = index_at(Info::style);
    for (ControlQ7* c : {(ControlQ7*)&this->comp_mode, (ControlQ7*)&this->dissolve, (ControlQ7*)&this->comp_option,
                         (ControlQ7*)&this->premultiply, (ControlQ7*)&this->source_premult})
      c->set_disabled(s != 1);
    this->math_option.set_disabled(s != 2);
    this->channel_option.set_disabled(s != 3);
    this->boost.set_disabled(s != 3);
    this->swap_option.set_disabled(s != 4);
    this->swap_target.set_disabled(s != 4);
  }
  // Source PreMult means nothing once PreMultiply is on.
  void update_premultiply_enables() {
    this->source_premult.set_disabled(index_at(Info::style) != 1 || on_at(this->premultiply));
  }
  void update_source_premult_enables() {
    // This is the other half of the mutual exclusion: each premultiply checkbox, once on, disables
    // the other.
    if (index_at(Info::style) == 1)
      this->premultiply.set_disabled(on_at(this->source_premult));
    else
      this->source_premult.set_disabled(true);
  }

  // The order matters: the style rule enables both premultiply checkboxes for Composite, and the
  // next two calls then take away the one that is excluded. Run last, the style rule would undo
  // that.
  void prepare_frame() override {
    update_style_enables();
    update_premultiply_enables();
    update_source_premult_enables();
  }

  void process_frame() override {
    keep_in_range(this->dissolve);
    keep_in_range(this->boost);
    LogicFrame& f = frame_;
    f.a = this->input[0].image;
    f.b = this->input[Inputs == 4 ? 2 : 1].image;
    f.matte_a = Inputs == 4 ? this->input[1].image : nullptr;
    // Inputs - 1 is 3 with four inputs, and with two it keeps the subscript inside the array
    // although the branch is not taken.
    f.matte_b = Inputs == 4 ? this->input[Inputs - 1].image : nullptr;
    f.out = this->output.image;
    f.matte_table = matte_table_.get();
    f.dissolve = (float)(this->dissolve.value * 0.01);
    f.boost = (float)(this->boost.value * 0.01);
    f.comp_mode = this->comp_mode.value;
    f.comp_option = this->comp_option.value;
    f.math_option = this->math_option.value;
    f.channel_option = this->channel_option.value;
    f.swap_option = this->swap_option.value;
    f.premultiply = this->premultiply.value;
    f.source_premult = this->source_premult.value;
    f.lum_scales_alpha = Inputs == 4;
    // LogiComp offers the first nine operations only.
    if (Inputs == 4 && (f.math_option < 1 || f.math_option > 9)) f.math_option = 1;
    const int rows = f.out->height;
    // Composite also serves any style value outside 2 to 4.
    switch (this->style.value) {
      case 2: run_rows(this, &LogicCompositor::maths_rows, rows); break;
      case 3: run_rows(this, &LogicCompositor::channel_rows, rows); break;
      case 4: run_rows(this, &LogicCompositor::swap_rows, rows); break;
      default: run_rows(this, &LogicCompositor::composite_rows, rows); break;
    }
    // The kernels write alpha too, so A's alpha has to be copied after they have run.
    if (!this->alpha_flag) f.out->copy_alpha_from(f.a);
  }

  // These four members give run_rows a member function to call and hand the shared frame on to the
  // free kernels.
  void composite_rows(int first, int last) { logic_composite_rows(frame_, first, last); }
  void maths_rows(int first, int last) { logic_maths_rows(frame_, first, last); }
  void channel_rows(int first, int last) { logic_channel_rows(frame_, first, last); }
  void swap_rows(int first, int last) { logic_swap_rows(frame_, this->swap_target.value == 2, first, last); }

 private:
  std::unique_ptr<int[]> matte_table_;
  // Filled by process_frame before the workers start; they only read it.
  LogicFrame frame_;
};
