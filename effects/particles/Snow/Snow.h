// Snow: flakes born along an emitter line fall under gravity and friction,
// drift in the wind and swirl noise, settle on bright parts of input B and
// glint. Every rendered frame advances the population by one step; the
// panel's buttons and presets are requests the next frame carries out.
#pragma once

#include "effects/simulation/simulation.h"
#include "effects/simulation/spread_wedges_overlay.h"
#include "framework/node.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"
#include "imagelib/sprite.h"

constexpr int kSnowSizes = 41;
constexpr int kSnowBlock = 1024;
constexpr int kSnowEmitterPoints = 16384;
constexpr int kSnowFadeLife = 8000;

enum SnowLook { kSnowPoint = 0, kSnowStreak, kSnowFlake, kSnowStar };
enum SnowFade { kSnowFadeColourDensity = 0, kSnowFadeColour, kSnowFadeDensity };
enum SnowGlintColour { kGlintBoxColour = 1, kGlintSnowColour, kGlintRandomColour };

struct SnowRecord {
  float prev_x, prev_y;
  float x, y;
  float vx, vy;
  float r, g, b, alpha;
  int age;
  int lifetime;
  int fade_life;
  int size_index;
  int settled;  // set by this step's settle pass; the particle dies in its motion
  SnowRecord* next;
};

// The controls as the step reads them, taken once per frame.
struct SnowParameters {
  float births, births_var;
  float lifetime, lifetime_var;
  float fade_life, fade_life_var;
  float birth_radius;
  float speed_var, initial_speed;
  ColourJitter colour;
  float gravity, gravity_dx, gravity_dy;
  float friction;
  float size, size_var;
  int look, fade, dry;
  float bias;
  float swirl_density, swirl_amplitude, swirl_max_time;
  int skip_draw;
  int settle;
  float settle_probability;
  float wind_x, wind_y;
  int multi_direction;
  float wind_length, wind_dx, wind_dy, wind_speed, wind_cone;
  // Glints on falling and settled snow.
  int glints;  // "Glint Prob" > 0 and "Glints" on
  float glint_x, glint_y, glint_dx, glint_dy;
  float glint_probability, glint_tight, glint_half_zone;
  int glint_colour_mode;
  int glint_colour[3];
};

struct SnowSystem {
  SnowParameters params;
  ParticlePool<SnowRecord> pool;
  Sprite* flakes[kSnowSizes];
  Sprite* stars[kSnowSizes];
  Sprite* stretched_flakes[kSnowSizes];
  Sprite* stretched_stars[kSnowSizes];
};

struct SnowInfo {
  ImageInput input[2];  // A (the picture), B (the settle surface)
  ImageOutput output;
  CrosshairOverlayQ7 left_handle;
  CrosshairOverlayQ7 right_handle;
  LineOverlayQ7 emitter_line;
  CrosshairOverlayQ7 glint_handle;
  CrosshairOverlayQ7 glint_target_handle;
  LineOverlayQ7 glint_line;
  CrosshairOverlayQ7 wind_handle;
  CrosshairOverlayQ7 wind_target_handle;
  LineOverlayQ7 wind_line;
  SnowOverlayQ7 wedges;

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
  FloatControlQ7 initial_velocity;
  FloatControlQ7 velocity_var;
  ListControlQ7 look;
  FloatControlQ7 size;
  FloatControlQ7 size_var;
  FloatControlQ7 colour_var;
  FloatControlQ7 mono_var;
  ColourControlQ7 snow_colour;
  ListControlQ7 fade;
  CheckboxControlQ7 gravity_on;
  FloatControlQ7 gravity;
  AngleControlQ7 gravity_angle;
  CheckboxControlQ7 friction_on;
  FloatControlQ7 friction;
  CheckboxControlQ7 wind_on;
  PositionControlQ7 wind;
  PositionControlQ7 wind_target;
  CheckboxControlQ7 multi_direction;
  AngleControlQ7 wind_spread;
  FloatControlQ7 wind_speed;
  CheckboxControlQ7 settle;
  FloatControlQ7 probability;
  CheckboxControlQ7 bias;
  ListControlQ7 dry;
  FloatControlQ7 size_bias;
  CheckboxControlQ7 turbulence;
  FloatControlQ7 swirl_density;
  FloatControlQ7 swirl_amplitude;
  FloatControlQ7 swirl_max_time;
  CheckboxControlQ7 glints;
  PositionControlQ7 glint;
  PositionControlQ7 glint_target;
  FloatControlQ7 glint_tight;
  AngleControlQ7 glint_zone;
  FloatControlQ7 glint_probability;
  ColourControlQ7 glint_colour;
  ListControlQ7 glint_colour_mode;
};

class Snow : public PluginQ7, public SnowInfo, public OverlayQ7, public RestartPrerollRequests {
 public:
  Snow();
  ~Snow() override;
  Snow(const Snow&) = delete;
  Snow& operator=(const Snow&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void bind_overlay();

  // ---- requests from the panel (any thread; the next frame acts): restart
  // and pre-roll come with RestartPrerollRequests
  // Reads the chosen entry, asks for a restart and writes its controls.
  void load_demo(double time);

  // ---- enable rules
  void update_glint_colour_enables();
  void update_settle_enables();
  void update_bias_enables();
  void update_gravity_enables();
  void update_friction_enables();
  void update_turbulence_enables();
  void update_glint_enables();
  void update_spread_enables();
  void update_look_enables();
  void update_wind_group_enables();

  // ---- the step (calling thread)
  void load_frame_parameters();
  void step_system(const float* xs, const float* ys, int n, int step_time);
  long live_count() const { return system ? system->pool.live_count : 0; }

  // ---- drawing
  Sprite* make_flake_sprite(float r);
  static Sprite* make_star_sprite(float r, float angle_degrees);
  void settle_pass();
  void draw_rows(int first_row, int last_row);
  void draw_particle(SnowRecord* p, int first_row, int last_row);
  void lay_settled_rows(int first_row, int last_row);
  void glint_settled_snow();
  // The glint strength towards the glint direction at (x, y) in pixels.
  float glint_strength(float x, float y) const;

  SnowSystem* system = nullptr;
  RgbaImage* settle_mask = nullptr;
  RgbaImage* settle_colour = nullptr;
  float* emitter_x = nullptr;
  float* emitter_y = nullptr;
  GradientNoise noise;
  RandomTable table;
  int seed = -567;
  int width = 0, height = 0;
  float a = 1, b = 1, aspect_ratio = 1;
  float scale = 1;
  float last_ratio = -400.0f;
  int first_frame = 1;
  int last_width = 0, last_height = 0;
  int step_time = 0;
  bool limit_warned = false;

 private:
  void free_system();
  void empty_population();
  bool make_stretched_sprites();
  bool make_settle_layers();
  int trace_emitter();
};

// Drawing primitives of Snow over an RgbaImage, clipped to columns
// 0..width - 1 and rows first_row..last_row; weights and colours 15-bit.
// A point: c w + v (32767 - w), alpha towards 32767, over 32767.
void snow_plot_point(RgbaImage* image, int x, int y, int r, int g, int b, int w, int first_row, int last_row);
// An anti-aliased line whose weight grows from 0 at (x0, y0) to w at
// (x1, y1); a streak whose head is its tail draws nothing.
void snow_draw_streak(RgbaImage* image, int x0, int y0, int x1, int y1, int r, int g, int b, int w, int first_row,
                      int last_row);
// The settle stamps: k = min(cell w >> 8, 32767) pulls the mask towards w
// and the colour layer towards (r, g, b, 32767), each by k / 32768.
void stamp_settle_mask(RgbaImage* image, int x, int y, int w, const Sprite* sprite, int first_row, int last_row);
void stamp_settle_colour(RgbaImage* image, int x, int y, int r, int g, int b, int w, const Sprite* sprite,
                         int first_row, int last_row);
