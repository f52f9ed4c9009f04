// Rain: streaks born along an emitter line fall under gravity and
// friction, drift in a wind cone and swirl noise, bounce off the puddle map
// (input C) and may be born only on the birth map (input B); a light cone
// brightens them and makes their heads glisten. Every rendered frame
// advances the population by one step; the panel's buttons and presets are
// requests the next frame carries out.
#pragma once

#include "effects/simulation/simulation.h"
#include "effects/simulation/spread_wedges_overlay.h"
#include "framework/node.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"

constexpr int kRainBlock = 1024;
constexpr int kRainEmitterPoints = 16384;

enum RainFade { kRainFadeColourDensity = 0, kRainFadeColour, kRainFadeDensity };

struct RainRecord {
  float prev_x, prev_y;
  float x, y;
  float vx, vy;
  float r, g, b, intensity;
  float age;
  int lifetime;
  int extinction;
  float bounce_factor;
  int bounce_count;
  int profile;  // glisten index table slot, kept while the record lives
  RainRecord* next;
};

struct RainParameters {
  float birth_spread, mean_births;
  float position_radius;
  float speed_var, initial_velocity, speed_scale, direction_spread;
  ColourJitter colour;  // base colour and intensity, colour and mono variation
  float lifetime_spread, mean_lifetime, extinction_spread, mean_extinction;
  float gravity, gravity_cos, gravity_sin;
  float friction;
  float light[3];
  float condensation;
  int fade;
  float swirl_density, swirl_amplitude, swirl_ramp;
  int preroll;
  float wind_x, wind_y, wind_dx, wind_dy, wind_cone, wind_speed;
  float puddle_rebound;
};

struct RainSystem {
  RainParameters params;
  ParticlePool<RainRecord> pool;
};

struct RainInfo {
  ImageInput input[3];  // A (the picture), B (birth map), C (puddle map)
  ImageOutput output;
  CrosshairOverlayQ7 left_handle;
  CrosshairOverlayQ7 right_handle;
  LineOverlayQ7 emitter_line;
  CrosshairOverlayQ7 light_handle;
  CrosshairOverlayQ7 light_target_handle;
  LineOverlayQ7 light_line;
  CrosshairOverlayQ7 wind_handle;
  CrosshairOverlayQ7 wind_target_handle;
  LineOverlayQ7 wind_line;
  RainOverlayQ7 cones;

  ListControlQ7 demos;
  ButtonControlQ7 restart1, restart_preroll1, preroll_button1;
  ButtonControlQ7 restart2, restart_preroll2, preroll_button2;
  ButtonControlQ7 restart3, restart_preroll3, preroll_button3;
  IntegerControlQ7 preroll;
  ButtonControlQ7 advance;
  PositionControlQ7 left;
  PositionControlQ7 right;
  FloatControlQ7 position_var;
  FloatControlQ7 density;
  FloatControlQ7 lifetime;
  FloatControlQ7 extinction;
  CheckboxControlQ7 use_birth_map;
  FloatControlQ7 initial_velocity;
  FloatControlQ7 velocity_var;
  FloatControlQ7 init_intensity;
  FloatControlQ7 condensation;
  FloatControlQ7 streak_scale;
  FloatControlQ7 colour_var;
  FloatControlQ7 mono_var;
  ColourControlQ7 rain_colour;
  ListControlQ7 fade;
  CheckboxControlQ7 gravity_on;
  FloatControlQ7 gravity;
  AngleControlQ7 gravity_angle;
  CheckboxControlQ7 friction_on;
  FloatControlQ7 friction;
  CheckboxControlQ7 turbulence;
  FloatControlQ7 swirl_density;
  FloatControlQ7 swirl_amplitude;
  FloatControlQ7 swirl_max_time;
  CheckboxControlQ7 wind_on;
  PositionControlQ7 wind;
  PositionControlQ7 wind_target;
  AngleControlQ7 wind_spread;
  FloatControlQ7 wind_speed;
  CheckboxControlQ7 puddle_on;
  FloatControlQ7 puddle_rebound;
  IntegerControlQ7 bounces;
  CheckboxControlQ7 light_on;
  PositionControlQ7 light;
  PositionControlQ7 light_target;
  FloatControlQ7 glisten_tight;
  AngleControlQ7 light_spread;
  FloatControlQ7 light_intensity;
  FloatControlQ7 min_bright;
  ColourControlQ7 light_colour;
  CheckboxControlQ7 auto_light;
};

class Rain : public PluginQ7, public RainInfo, public OverlayQ7, public RestartPrerollRequests {
 public:
  Rain();
  ~Rain() override;
  Rain(const Rain&) = delete;
  Rain& operator=(const Rain&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void bind_overlay();

  // ---- requests from the panel (any thread; the next frame acts): restart
  // and pre-roll come with RestartPrerollRequests
  void load_demo(double time);

  // ---- enable rules
  void update_gravity_enables(double time);
  void update_friction_enables(double time);
  void update_turbulence_enables(double time);
  void update_wind_enables();
  void update_puddle_enables(double time);
  void update_light_enables(double time);

  // ---- the step (calling thread)
  void load_frame_parameters();
  void step_system(const float* xs, const float* ys, int n, int step_time, int birth_map, int puddle_map);
  void rescale_particles(int old_width, int old_height);
  long live_count() const { return system ? system->pool.live_count : 0; }

  // ---- drawing
  void draw_rows(int first_row, int last_row);
  void draw_particle(const RainRecord& p, int first_row, int last_row);

  RainSystem* system = nullptr;
  float* emitter_x = nullptr;
  float* emitter_y = nullptr;
  GradientNoise noise;
  int seed = -567;
  int glisten_index[256] = {};
  int width = 0, height = 0;
  float scale = 1;
  int first_frame = 1;
  int last_width = 0, last_height = 0;
  int birth_number = 0;     // numbers the records taken, for their glisten profile
  int failed_attempts = 0;  // of the last step's births (birth map misses)
  bool limit_warned = false;

 private:
  int trace_emitter();
  void random_in_disc(float* x, float* y, float radius);
  void perturb_velocity(float* vx, float* vy, float variation, float spread, float speed_scale);
};

// The anti-aliased streak of a drop from its tail to its head: the weight
// grows from 0 at the tail to `intensity` at the head, each pixel's
// coverage is shared with its neighbour across the line, and the last
// `profile_length` pixels get the glisten profile added. Writes columns
// 0..width - 1 of rows first_row..last_row; a streak whose head is its tail
// draws nothing.
void rain_draw_streak(RgbaImage* image, int tail_x, int tail_y, int head_x, int head_y, int r, int g, int b,
                      int intensity, int glisten, const int* profile, int profile_length, int first_row,
                      int last_row);
