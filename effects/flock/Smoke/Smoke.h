// Smoke: particles born along an emitter line (optionally only on a birth
// matte, input B) rise with their initial heat, slow by friction, fall
// under gravity, drift in a wind cone and swirl noise, and are drawn as
// soft points, streaks or gaussian puffs. Every rendered frame advances the
// population by one step; the panel's buttons and presets are requests the
// next frame carries out.
#pragma once

#include "effects/simulation/simulation.h"
#include "framework/node.h"
#include "imagelib/emitter_overlay.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"
#include "imagelib/sprite.h"

constexpr int kSmokeSizes = 41;
constexpr int kSmokeBlock = 1024;
constexpr int kSmokeEmitterPoints = 16384;

enum SmokeLook { kSmokePoint = 0, kSmokeStreak, kSmokePuff };
enum SmokeFade { kSmokeFadeColourDensity = 0, kSmokeFadeColour, kSmokeFadeDensity };

struct SmokeRecord {
  float prev_x, prev_y;
  float x, y;
  float vx, vy;
  float r, g, b;
  float intensity;
  float age;
  int lifetime;
  int extinction;
  int size_index;
  SmokeRecord* next;
};

struct SmokeParameters {
  float birth_mean, birth_var;
  float birth_radius;
  float velocity_var, direction_spread, speed_scale, heat_speed;
  float life_mean, life_var, extinction_mean, extinction_var;
  ColourJitter colour;
  float condensation;
  int look, fade;
  float gravity, gravity_dx, gravity_dy;
  float friction;
  float swirl_density, swirl_amplitude, swirl_ramp;
  float puff_size, puff_size_var;
  int no_draw;
  float wind_x, wind_y, wind_dx, wind_dy, wind_cone, wind_speed;
};

struct SmokeSystem {
  SmokeParameters params;
  ParticlePool<SmokeRecord> pool;
  Sprite* puffs[kSmokeSizes];
  Sprite* stretched_puffs[kSmokeSizes];
};

// The wind-spread wedge handle.
using SmokeOverlayQ7 = EmitterOverlay;

struct SmokeInfo {
  ImageInput input[2];  // A (the picture), B (the birth matte)
  ImageOutput output;
  CrosshairOverlayQ7 left_handle;
  CrosshairOverlayQ7 right_handle;
  LineOverlayQ7 emitter_line;
  CrosshairOverlayQ7 wind_handle;
  CrosshairOverlayQ7 wind_target_handle;
  LineOverlayQ7 wind_line;
  SmokeOverlayQ7 spread_handle;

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
  CheckboxControlQ7 use_birth_matte;
  FloatControlQ7 initial_heat;
  FloatControlQ7 velocity_var;
  FloatControlQ7 init_intensity;
  FloatControlQ7 condensation;
  ListControlQ7 look;
  FloatControlQ7 point_blur;
  FloatControlQ7 puff_size;
  FloatControlQ7 puff_size_var;
  FloatControlQ7 colour_var;
  FloatControlQ7 mono_var;
  ColourControlQ7 smoke_colour;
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
};

class Smoke : public PluginQ7, public SmokeInfo, public OverlayQ7, public RestartPrerollRequests {
 public:
  Smoke();
  ~Smoke() override;
  Smoke(const Smoke&) = delete;
  Smoke& operator=(const Smoke&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void bind_overlay();

  // ---- requests from the panel (any thread; the next frame acts): restart
  // and pre-roll come with RestartPrerollRequests
  void load_demo(double time);

  // ---- enable rules
  void update_wind_enables();
  void update_gravity_enables();
  void update_friction_enables();
  void update_turbulence_enables();
  void update_look_enables();

  // ---- the step (calling thread)
  void load_frame_parameters();
  int step_system(const float* xs, const float* ys, int n, int step_index, int use_birth_map);
  long live_count() const { return system ? system->pool.live_count : 0; }

  // ---- drawing
  void draw_rows(int first_row, int last_row);
  void draw_particle(const SmokeRecord& p, int first_row, int last_row);

  SmokeSystem* system = nullptr;
  RgbaImage* layer = nullptr;  // the Point look's layer during a frame
  float* emitter_x = nullptr;
  float* emitter_y = nullptr;
  GradientNoise noise;
  int seed = -567;
  int width = 0, height = 0;
  float a = 1, b = 1;
  float scale = 1;
  float last_stretch = -400.0f;
  int first_frame = 1;
  int last_width = 0, last_height = 0;
  bool limit_warned = false;

 private:
  void free_system();
  bool make_stretched_sprites(float factor);
  int trace_emitter();
};

// Drawing primitives of Smoke, clipped to columns 0..width - 1 and rows
// first_row..last_row of the image.
// One pixel at weight trunc((intensity, + 1 above 16383) x weight) / 32768.
void smoke_plot_point(RgbaImage* image, int x, int y, int r, int g, int b, int intensity, float weight,
                      int first_row, int last_row);
// An anti-aliased line whose weight grows from 0 at (x0, y0) to the
// intensity at (x1, y1); a streak at rest (head on tail) draws nothing.
void smoke_draw_streak(RgbaImage* image, int x0, int y0, int x1, int y1, int r, int g, int b, int intensity,
                       int first_row, int last_row);
