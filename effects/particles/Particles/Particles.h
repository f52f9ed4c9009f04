// Particles: a general two-dimensional particle system over input A.
// Particles are born along the emitter's path of one frame, moved by
// gravity, friction, a sink, wind, swirl noise and a turbulence image,
// bounced by a matte, and drawn in six looks. Every rendered frame advances
// the population by one step; the panel's buttons and presets are requests
// the next frame carries out.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "imagelib/emitter_overlay.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"
#include "imagelib/sprite.h"
#include "effects/simulation/simulation.h"
#include "effects/simulation/handle_helpers.h"

constexpr int kParticleSizes = 41;
constexpr int kParticleBlock = 1024;
constexpr int kMaxPathPoints = 16384;

enum ParticleLook { kLookPoint = 1, kLookSoftPoint, kLookStreak, kLookLump, kLookStar, kLookImage };
enum ParticleFade { kFadeColourDensity = 1, kFadeColour, kFadeDensity };
enum ParticleMotion { kMotionEmitter = 1, kMotionConstant, kMotionBoth };
enum TurbulenceMode { kTurbulenceAttraction = 1, kTurbulenceDirection, kTurbulenceAccumulation };
enum ImageMode { kImageStamp = 1, kImagePunchBoth, kImagePunchBack };

struct ParticlesRecord {
  float prev_x, prev_y;
  float x, y;
  float force_x, force_y;
  float vx, vy;
  float red, green, blue, alpha;
  int age;
  int lifetime;
  int extinction;
  int size_index;
  int birth_size_index;
  float bounce_factor;
  int bounce_count;
  ParticlesRecord* next;
};

// One band of particles: born and moved only by the task of its index.
struct ParticlesBand {
  ParticleBand<ParticlesRecord> lists;  // pool (free, live newest first, blocks) and live tail
  int counter;                           // read position in the random table
  int births;                            // to make in this step
  int use_birth_matte;
  int path_length;
  const float* path_x;
  const float* path_y;
  int motion_mode;
};

// Everything the step reads of the controls, taken once per frame.
struct StepParameters {
  float birth_rate, birth_rate_variation;
  float lifetime, lifetime_variation;
  float extinction, extinction_variation;
  float position_radius;
  float speed_scale, initial_speed, speed_variation;
  float direction_cos, direction_sin, direction_spread;
  ColourJitter colour;  // base colour, base density; colour and mono variation
  float condensation;
  float gravity, gravity_cos, gravity_sin_q;
  float friction;
  float lump_radius, lump_radius_variation;
  int look, fade, use_image_colour, image_mode;
  float streak_scale;
  float swirl_density, swirl_amplitude, swirl_ramp;
  float wind_source_x, wind_source_y, wind_target_x, wind_target_y;
  float wind_distance, wind_dir_x, wind_dir_y, wind_cone_cos, wind_speed;
  int multi_direction;
  float rebound;
  float flow_magnitude, direction_magnitude;
  int turbulence_mode;
  float sink_x, sink_y, sink_radius, hole_radius, sink_strength, sink_swirl, strength_ratio;
  int preroll;
};

struct ParticleSystem {
  RgbaImage* layer = nullptr;  // the soft points of the current frame
  int width = 0, height = 0;
  StepParameters params = {};
  int records_per_block = kParticleBlock;
  ParticlesBand bands[kFixedBands] = {};
  int size_count = kParticleSizes;
  Sprite* lumps[kParticleSizes] = {};
  Sprite* stars[kParticleSizes] = {};
  Sprite* stretched_lumps[kParticleSizes] = {};
  Sprite* stretched_stars[kParticleSizes] = {};
  Sprite* image = nullptr;
  Sprite* image_sizes[kParticleSizes] = {};
  int step_index = 0;
  int table_seed = 0;
  int use_turbulence = 0, use_bounce = 0, preroll = 0;
};

using ParticlesOverlayQ7 = SpreadWedgeOverlayQ7;

struct ParticlesInfo {
  // A, B (birth matte), C (bounce matte), D (turbulence image), A for the
  // birth colours, A for the image sprite.
  ImageInput input[6];
  ImageOutput output;
  CrosshairOverlayQ7 emitter_handle;
  CircleOverlayQ7 position_var_handle;
  CrosshairOverlayQ7 sink_handle;
  CircleOverlayQ7 sink_radius_handle;
  CircleOverlayQ7 hole_radius_handle;
  CrosshairOverlayQ7 wind_handle;
  CrosshairOverlayQ7 wind_target_handle;
  LineOverlayQ7 wind_line;
  ParticlesOverlayQ7 spread_handle;

  ListControlQ7 tutorials;
  ListControlQ7 demos;
  ButtonControlQ7 kill1, kill2, kill3, kill4;
  ButtonControlQ7 restart1, preroll_button1, restart2, preroll_button2;
  ButtonControlQ7 restart3, preroll_button3, restart4, preroll_button4;
  IntegerControlQ7 preroll;
  ButtonControlQ7 advance;
  IntegerControlQ7 seed;
  PositionControlQ7 position;
  SizeControlQ7 position_var;
  FloatControlQ7 lifetime;
  FloatControlQ7 lifetime_var;
  CheckboxControlQ7 use_birth_matte;
  FloatControlQ7 rate;
  FloatControlQ7 quantity_var;
  CheckboxControlQ7 scale_quantity;
  FloatControlQ7 extinction;
  FloatControlQ7 extinction_var;
  ListControlQ7 motion;
  FloatControlQ7 initial_velocity;
  FloatControlQ7 velocity_scale;
  FloatControlQ7 velocity_var;
  AngleControlQ7 velocity_dir;
  FloatControlQ7 velocity_spread;
  ListControlQ7 look;
  FloatControlQ7 lump_radius;
  FloatControlQ7 lump_radius_var;
  FloatControlQ7 streak_scale;
  FloatControlQ7 init_density;
  FloatControlQ7 condensation;
  FloatControlQ7 colour_var;
  FloatControlQ7 mono_var;
  ColourControlQ7 initial_colour;
  ListControlQ7 fade;
  CheckboxControlQ7 use_image_colour;
  ListControlQ7 image_mode;
  ButtonControlQ7 reacquire;
  CheckboxControlQ7 gravity_on;
  FloatControlQ7 gravity;
  AngleControlQ7 gravity_angle;
  CheckboxControlQ7 friction_on;
  FloatControlQ7 friction;
  CheckboxControlQ7 swirl_on;
  FloatControlQ7 swirl_density;
  FloatControlQ7 swirl_amplitude;
  FloatControlQ7 swirl_ramp;
  CheckboxControlQ7 wind_on;
  PositionControlQ7 wind;
  PositionControlQ7 wind_target;
  CheckboxControlQ7 multi_direction;
  AngleControlQ7 wind_spread;
  FloatControlQ7 wind_speed;
  CheckboxControlQ7 use_bounce;
  FloatControlQ7 rebound;
  CheckboxControlQ7 sink_on;
  PositionControlQ7 sink;
  SizeControlQ7 sink_radius;
  FloatControlQ7 sink_strength;
  FloatControlQ7 strength_ratio;
  SizeControlQ7 hole_radius;
  FloatControlQ7 sink_swirl;
  CheckboxControlQ7 use_turbulence;
  ListControlQ7 turbulence_mode;
  FloatControlQ7 direction_magnitude;
  FloatControlQ7 flow_magnitude;
  FloatControlQ7 flow_scale;
};

class Particles : public PluginQ7, public ParticlesInfo, public OverlayQ7 {
 public:
  Particles();
  ~Particles() override;
  Particles(const Particles&) = delete;
  Particles& operator=(const Particles&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  // Binds and colours the handles (at node construction).
  void bind_overlay();

  // ---- requests from the panel (any thread; the next frame acts)
  void request_kill() { kill_requested.set(); }
  void request_restart() {
    kill_requested.set();
    preroll_requested.set();
  }
  void request_preroll() { preroll_requested.set(); }
  // Reads the chosen entry at `time`, asks the next frame to empty the
  // population and writes the entry's controls.
  void load_tutorial_preset(double time);
  void load_demo_preset(double time);
  // The next frame frees the image sprite; its first "Image" frame builds
  // it again from input A.
  void request_reacquire() { reacquire_requested.set(); }

  // ---- enable rules
  void update_particle_enables();
  void update_turbulence_image_enables();
  void update_image_colour_enables();
  void update_turbulence_list_enables();
  void update_motion_enables();
  void update_bounce_enables();
  void update_sink_enables();
  void update_gravity_enables();
  void update_friction_enables();
  void update_swirl_enables();
  void update_multi_direction_enables();
  void update_wind_enables();

  // ---- the step
  // One simulation step; 1 without doing anything when the path has fewer
  // than 2 points.
  int run_step(const float* path_x, const float* path_y, int path_length, int step_index, int use_birth_matte,
               int use_bounce_matte, int use_turbulence_image);
  void birth_band(int band);
  void move_band(int band);
  void rescale_band(int band);
  void draw_all_particles(int first_row, int last_row);
  void draw_particle(const ParticlesRecord& p, int first_row, int last_row);

  long live_count() const;

  ParticleSystem* system = nullptr;
  RandomTable random_table;
  GradientNoise noise;
  int frame_width = 0, frame_height = 0;
  float aspect_x = 1, aspect_y = 1;
  float scale = 1;
  float time_scale = 1;
  int framework_seed = -1;
  SimulationRequest kill_requested{1};
  SimulationRequest preroll_requested{0};
  SimulationRequest reacquire_requested{0};
  int first_frame = 1;
  int last_width = 0, last_height = 0;
  float previous_aspect_ratio = -400.0f;
  const int band_count = kFixedBands;
  bool limit_warned = false;

 private:
  void free_system();
  void empty_population();
  bool rebuild_stretched_sprites(float q);
  void build_image_sprites();
  void free_image_sprites();
  void fill_step_parameters();
  void fill_random_table(double t);
  float* path_x = nullptr;  // the emitter path of the frame
  float* path_y = nullptr;
  // The rescale of a size change: old size over new, per axis.
  float rescale_x = 1, rescale_y = 1;
};
