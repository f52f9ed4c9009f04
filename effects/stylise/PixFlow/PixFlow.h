// PixFlow: the pixels of a captured picture flow along a field built from
// the edges of a second picture (optionally stirred by noise swirls), a
// step further with every rendered frame.
#pragma once

#include <memory>
#include <vector>

#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/gradient_noise.h"

struct PixFlowInfo {
  ImageInput input[3];
  ImageOutput output;
  FloatControlQ7 front_thin;
  FloatControlQ7 flow_rate;
  ButtonControlQ7 restart;
  ListControlQ7 mode;
  ListControlQ7 density;
  ListControlQ7 look;
  ListControlQ7 edge;
  IntegerControlQ7 img_smooth;
  IntegerControlQ7 average_pass;
  ListControlQ7 image_grad;
  ListControlQ7 normalize;
  ListControlQ7 flow_mode;
  ListControlQ7 flow_dir;
  CheckboxControlQ7 turbulence;
  FloatControlQ7 swirl_density;
  FloatControlQ7 swirl_amplitude;
};

// The flowing picture and its field, kept from frame to frame (W x H
// floats each, row by row).
struct FlowState {
  std::vector<float> red, green, blue, weight;
  std::vector<float> vx, vy;
  int width = 0, height = 0;
  bool restart = true;
};

// What one frame works with.
struct FlowFrame {
  int W = 0, H = 0;
  std::unique_ptr<RgbaImage> scratch;
  std::vector<float> acc_red, acc_green, acc_blue, acc_weight;
  float front_thin = 0, rate = 0;
  int density = 2, look = 1, edge = 1, passes = 1, mode = 1, normalise = 2, direction = 1, gradient = 1;
  float swirl_density = 0, swirl_amplitude = 0, strength = 1;
  int distance = 0;
};

class PixFlow : public PluginQ7, public PixFlowInfo, public OverlayQ7 {
 public:
  PixFlow();
  void prepare_frame() override;
  // The flowing picture and its field kept between frames (6 floats a
  // pixel), the frame's accumulators (4 floats) and its scratch image (8
  // bytes).
  double frame_memory(int width, int height) override { return (double)width * height * (24 + 16 + 8); }
  void process_frame() override;

  void update_turbulence_enables();
  void update_density_enables();
  void request_restart() { state_.restart = true; }

  void load_state_from_input();
  void build_flow_field(FlowFrame& f);
  void add_image_gradient(FlowFrame& f, int first, int last);
  void smooth_flow(FlowFrame& f, int passes);
  void normalise_flow(FlowFrame& f);
  void add_turbulence(FlowFrame& f, int first, int last);
  void advect(FlowFrame& f, bool wrap, int density, float rate);
  void advect_step(FlowFrame& f, bool wrap, int density, float step);
  void clear_accumulators(FlowFrame& f, int first, int last);
  void store_advected_rows(FlowFrame& f, int density, int first, int last);
  void render_flow(FlowFrame& f);

 private:
  MinimalStandardRandom random_;
  GradientNoise noise_;
  FlowState state_;
};
