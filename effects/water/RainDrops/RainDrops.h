// RainDrops: rain on a window pane. Drops land on the glass, wait, then run
// down it under gravity, slowed by friction and pushed sideways by
// turbulence, leaving trails that fade. The simulation lives in the effect
// and advances one frame step (of "Inter Frames" sub-steps) for every frame
// rendered, in the order they are rendered; the random draws of a frame
// depend only on "Seed" and the frame time. The drops are stamped into a
// grey drop map that is shown, or used as the height of wet glass over
// input A, optionally steamed up except where drops have run.
#pragma once


#include "common/glass_surface.h"
#include "drop_system.h"
#include "effects/simulation/simulation.h"
#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"

// The panel's largest sub-step count and pre-roll (1000 frames at a flow
// scale of 10); the pane holds at most kParticleRecordLimit drops.
constexpr int kMaxSubsteps = 50;
constexpr int kMaxPreRoll = 10000;

struct RainDropsInfo {
  ImageInput input[2];  // picture behind the glass, birth matte
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  ListControlQ7 demos;
  ButtonControlQ7 restart_1, restart_2, restart_3, restart_4;
  IntegerControlQ7 pre_roll;
  ButtonControlQ7 advance;
  IntegerControlQ7 inter_frames;
  FloatControlQ7 drops;
  FloatControlQ7 drop_variance;
  CheckboxControlQ7 scale_quantise;
  FloatControlQ7 initial_velocity;
  FloatControlQ7 velocity_variance;
  AngleControlQ7 velocity_direction;
  FloatControlQ7 flow_scale;
  CheckboxControlQ7 gravity_on;
  FloatControlQ7 gravity;
  AngleControlQ7 gravity_angle;
  FloatControlQ7 dribble_chance;
  IntegerControlQ7 dribble_wait;
  FloatControlQ7 dribble_speed;
  CheckboxControlQ7 friction_on;
  FloatControlQ7 friction;
  CheckboxControlQ7 turbulence;
  FloatControlQ7 swirl_density;
  FloatControlQ7 swirl_amplitude;
  FloatControlQ7 swirl_max_time;
  FloatControlQ7 lifetime;
  FloatControlQ7 lifetime_variance;
  FloatControlQ7 lump_radius;
  FloatControlQ7 lump_radius_variance;
  FloatControlQ7 mono_variance;
  FloatControlQ7 fade_out;
  IntegerControlQ7 seed;
  CheckboxControlQ7 use_birth_matte;
  CheckboxControlQ7 distort;
  FloatControlQ7 distortion;
  CheckboxControlQ7 light_active;
  FloatControlQ7 brightness;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 gloss;
  ColourControlQ7 light_colour;
  CheckboxControlQ7 steamy_glass;
  FloatControlQ7 blurring;
  FloatControlQ7 lift;
  FloatControlQ7 steam_brightness;
  FloatControlQ7 mix;
};

class RainDrops : public PluginQ7, public RainDropsInfo, public OverlayQ7 {
 public:
  RainDrops();
  ~RainDrops() override;
  RainDrops(const RainDrops&) = delete;
  RainDrops& operator=(const RainDrops&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // Panel requests, carried out by the next frame.
  void load_demo();
  void restart();

  void update_gravity_enables();
  void update_friction_enables();
  void update_turbulence_enables();
  void update_steam_enables();
  void update_light_enables();
  void update_distort_enables();

  void set_frame_params(DropSystem* s);
  // One sub-step; 1 (nothing done) when there are fewer than two emitter
  // points.
  int run_substep(DropSystem* s, const float* ex, const float* ey, int emitter_count, int frame_value,
                  int birth_matte, int k);
  // Band tasks.
  void emit_band_drops(int band);
  void move_band_drops(int band);
  void rescale_band_drops(int band);
  // Row workers.
  void draw_drops(int first, int last);
  void draw_drop(const DropSystem* s, const DropRecord* d, int first, int last);
  void fade_rows(int first, int last);
  void steam_mix_rows(int first, int last);
  void steam_wipe_rows(int first, int last);

  bool light_handle_live() const { return brightness.value != 0 && light_active.value; }

  // Kept from frame to frame.
  int W = 0, H = 0;
  float a = 1;             // pixel aspect
  float second_aspect = 1;
  int generator_state = 0;
  // Panel requests (set on the host's threads, taken by the next frame).
  SimulationRequest pre_roll_pending{0};
  float f = 1;  // flow factor
  DropSystem* system = nullptr;
  float s = 1;  // 720 / W
  GradientNoise noise;
  RandomTable table;
  SimulationRequest restart_pending{1};
  int first_frame = 1;
  int previous_width = 0, previous_height = 0;
  int wipe_pass = 0;
  float last_stretch = -400;
  RgbaImage* drop_map = nullptr;
  RgbaImage* wipe_map = nullptr;
  RgbaImage* steam_image = nullptr;
  float fade = 0.95f;
  float dt = 1;
  int band_count = kDropBands;
  int substeps = 6;  // "Inter Frames", held to 0..kMaxSubsteps
  bool limit_warned = false;
  GlassSurface glass;

 private:
  bool remake_maps();
  void fill_table(int state);
  // The frame's own generators (the plug-in-wide ones are shared with
  // other nodes).
  MinimalStandardRandom counter_random_;
  MinimalStandardRandom table_random_;
};
