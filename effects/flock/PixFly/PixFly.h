// PixFly: input A's own pixels become particles that a time matte (input
// B) releases and gravity, friction, wind, swirl noise and a sink blow
// away, drawn in four looks over black or over input C. Every rendered
// frame draws the particles as they are, then advances them one step; the
// panel's buttons and presets are requests the next frame carries out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/gradient_noise.h"
#include "effects/simulation/handle_helpers.h"
#include "effects/simulation/simulation.h"

enum PixFlyLook { kPixLookPixel = 1, kPixLookSmear, kPixLookSingle, kPixLookEvap };
enum PixFlyBack { kPixBackBlack = 1, kPixBackReveal };

// Particle flag bits.
constexpr int kPixActive = 1;
constexpr int kPixWaiting = 2;  // not yet launched
constexpr int kPixTouched = 4;  // changed while waiting in this step

constexpr int kPixRandomSize = 0x40000;
constexpr int kPixRandomMask = 0x3ffff;

// Everything the step and the drawing read of the controls, taken once per
// frame.
struct PixFlyParameters {
  float wind_x, wind_y;          // source, pixels
  float wind_dir_x, wind_dir_y;  // unit unless the target is on the source
  float wind_length;
  int multi_direction;
  float wind_speed;
  float wind_cone_cos;
  float swirl_density, swirl_amplitude, swirl_ramp;
  float gravity_x, gravity_y;
  float friction;
  int look;
  float smear_fade;
  float evap_after;
  int back;
  float velocity_jitter;
  int time_matte, tm_invert, tm_fixed, tm_stretch;
  float tm_jitter;
  float full_range_steps;
  int fixed_level;
  float sink_x, sink_y;
  float sink_strength, sink_swirl, sink_radius, hole_radius, strength_ratio;
};

// The cone-edge handle of the wind: sets "Wind Spread" while dragged.
class PixFlyOverlayQ7 : public SpreadWedgeOverlayQ7 {};

struct PixFlyInfo {
  ImageInput input[3];  // A (the particles), B (time matte), C (revealed)
  ImageOutput output;
  CrosshairOverlayQ7 suction_handle;
  CircleOverlayQ7 sink_radius_handle;
  CircleOverlayQ7 hole_radius_handle;
  CrosshairOverlayQ7 wind_handle;
  CrosshairOverlayQ7 wind_target_handle;
  LineOverlayQ7 wind_line;
  PixFlyOverlayQ7 spread_handle;

  ListControlQ7 demos;
  ButtonControlQ7 restart1, restart2, restart3, restart4;
  ButtonControlQ7 restart_preroll1, restart_preroll2, restart_preroll3, restart_preroll4;
  ButtonControlQ7 preroll_button1, preroll_button2, preroll_button3, preroll_button4;
  IntegerControlQ7 preroll;
  ListControlQ7 back_image;
  FloatControlQ7 velocity_jitter;
  CheckboxControlQ7 use_time_matte;
  CheckboxControlQ7 tm_invert;
  FloatControlQ7 tm_jitter;
  CheckboxControlQ7 tm_fixed;
  FloatControlQ7 tm_fixed_from;
  CheckboxControlQ7 tm_range_stretch;
  FloatControlQ7 tm_full_range;
  ListControlQ7 look;
  FloatControlQ7 smear_fade;
  FloatControlQ7 evap_after;
  CheckboxControlQ7 turbulence;
  FloatControlQ7 swirl_density;
  FloatControlQ7 swirl_amplitude;
  FloatControlQ7 swirl_ramp;
  CheckboxControlQ7 gravity_on;
  FloatControlQ7 gravity;
  AngleControlQ7 gravity_angle;
  CheckboxControlQ7 wind_on;
  PositionControlQ7 wind_source;
  PositionControlQ7 wind_target;
  CheckboxControlQ7 multi_direction;
  AngleControlQ7 wind_spread;
  FloatControlQ7 wind_speed;
  CheckboxControlQ7 sink_on;
  PositionControlQ7 suction;
  SizeControlQ7 sink_radius;
  FloatControlQ7 sink_strength;
  FloatControlQ7 strength_ratio;
  SizeControlQ7 hole_radius;
  FloatControlQ7 sink_swirl;
  CheckboxControlQ7 friction_on;
  FloatControlQ7 friction;
};

class PixFly : public PluginQ7, public PixFlyInfo, public OverlayQ7, public RestartPrerollRequests {
 public:
  PixFly();
  ~PixFly() override = default;
  PixFly(const PixFly&) = delete;
  PixFly& operator=(const PixFly&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // A particle a pixel: its place and speed (4 floats), flags and age, the
  // five 64-bit sums of what lands on each pixel, the trail image and the
  // frame's release levels (76 bytes), and the index lists of the landing
  // particles (4 bytes for each, in lists that may reserve up to three
  // times what they hold).
  double frame_memory(int width, int height) override { return (double)width * height * (76 + 12); }
  void draw() override;
  void mouse(int action, float x, float y) override;
  void bind_overlay();

  // ---- requests from the panel (any thread; the next frame acts): restart
  // and pre-roll come with RestartPrerollRequests
  void load_demo(double time);

  // ---- enable rules
  void update_look_enables();
  void update_time_matte_enables();
  void update_tm_fixed_enables();
  void update_wind_group_enables();
  void update_multi_direct_enables();
  void update_gravity_enables();
  void update_friction_enables();
  void update_turbulence_enables();
  void update_sink_enables();

  // ---- the simulation
  void restart_particles();
  void compute_time_matte(int t);
  void step_band(int band, int t);
  void splat_particles();
  void render_band(int first_row, int last_row);
  void reveal_band(int first_row, int last_row);

  // The first home row of band b of the frame height (the rows of band b
  // are row_range(b, kFixedBands, height)).
  int band_first_row(int band) const;
  int frame_count = 0;  // particles: width x height

  // Particle state, indexed by home pixel (row x width + column).
  std::unique_ptr<float[]> px, py, pvx, pvy;
  std::unique_ptr<int[]> flags;
  std::unique_ptr<int[]> age;
  // Per target pixel: colour and alpha sums and a count (a coverage in the
  // Evap look); 64 bits, as a sink gathers any number of particles.
  std::unique_ptr<int64_t[]> sum_r, sum_g, sum_b, sum_a, count;
  // Splatting: the fixed band of each row, and the particle lists of each
  // run of particles and band (kept, with their room, between frames).
  std::vector<int> band_of_row_;
  std::vector<std::vector<int>> splat_lists_;
  std::vector<int> splat_counts_;
  std::unique_ptr<RgbaImage> trail;
  std::unique_ptr<float[]> time_matte;  // this frame's release levels

  std::unique_ptr<float[]> random_values;  // kPixRandomSize, filled once
  MinimalStandardRandom generator;
  int generator_seed = 0;
  GradientNoise noise;

  PixFlyParameters params = {};
  int frame_width = 0, frame_height = 0;
  float aspect_a = 1, aspect_b = 1;
  float scale = 1;
  int last_width = -1, last_height = -1;
  int first_frame = 1;
  int restart_done = 0;
  int release_level = 0;

 private:
  bool allocate(int w, int h);
  void fill_parameters();
  float rnd(long long i) const { return random_values[(size_t)(i & kPixRandomMask)]; }
};
