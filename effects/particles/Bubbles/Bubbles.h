// Bubbles: lit bubbles born along a line, pushed up by buoyancy, slowed by
// friction, stirred by swirl noise, growing or shrinking, gathering in a
// matte, reflecting a clip and bursting. Every rendered frame advances the
// population by one step; the buttons and presets are requests the next
// frame carries out.
#pragma once

#include <cstdint>

#include "effects/simulation/simulation.h"
#include "framework/node.h"
#include "imagelib/emitter_overlay.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"
#include "bubble_draw.h"

constexpr int kBubbleSizes = 81;
constexpr int kBubbleBlock = 1024;
constexpr int kBubbleLinePoints = 16384;

enum BubbleGrowth { kGrowthAssorted = 0, kGrowthShrinking, kGrowthVariable, kGrowthLinear };
enum BubbleFade { kBubbleFadeColourDensity = 0, kBubbleFadeColour, kBubbleFadeDensity };

struct Bubble {
  float prev_x, prev_y;
  float x, y;
  float vx, vy;
  float red, green, blue, density;
  int age;
  int life;
  int fade_span;
  int bursting;
  int congregation;  // 0 never held, 1 held by the matte, 2 released
  int size_index;
  int size_index_copy;
  int birth_size_index;
  Bubble* next;
};

// What the step reads of the controls, taken once per frame.
struct BubbleParameters {
  float birth_mean, birth_range;
  float life_mean, life_range;
  float radius;  // birth jitter
  float speed, speed_factor, dir_cos, dir_sin, speed_variation, cone;
  float gravity, gravity_x, gravity_y;
  float friction;
  float base[4];
  float colour_variation, mono_variation;
  float size, size_variation;
  int growth, fade;
  int time_max_size;
  float swirl_density, swirl_amplitude, swirl_ramp;
  int preroll;
  int bursts;
  float burst_probability, burst_keep, burst_extent;
  int congregate, afterlife;
};

struct BubblesSystem {
  BubbleParameters params;
  ParticlePool<Bubble> pool;
  BubbleSprite* base[kBubbleSizes];
  BubbleSprite* scaled[kBubbleSizes];
  int table_seed;
};

// The light's spread wedge.
class BubblesOverlayQ7 : public EmitterOverlay {};

struct BubblesInfo {
  // 1 background, 2 birth matte, 3 congregation and burst matte, 4 reflected.
  ImageInput input[4];
  ImageOutput output;
  CrosshairOverlayQ7 birth_left_handle;
  CrosshairOverlayQ7 birth_right_handle;
  LineOverlayQ7 birth_line_handle;
  CrosshairOverlayQ7 light_source_handle;
  CrosshairOverlayQ7 light_target_handle;
  LineOverlayQ7 light_line_handle;
  BubblesOverlayQ7 light_spread_handle;

  ListControlQ7 demos;
  ButtonControlQ7 restart1, restart2, restart3, restart4;
  ButtonControlQ7 restart_preroll1, restart_preroll2, restart_preroll3, restart_preroll4;
  ButtonControlQ7 preroll1, preroll2, preroll3, preroll4;
  IntegerControlQ7 preroll;
  ButtonControlQ7 advance;
  IntegerControlQ7 seed;
  PositionControlQ7 left;
  PositionControlQ7 right;
  SizeControlQ7 position_var;
  FloatControlQ7 density;
  FloatControlQ7 lifetime;
  IntegerControlQ7 time_max_size;
  CheckboxControlQ7 use_birth_matte;
  FloatControlQ7 initial_velocity;
  FloatControlQ7 velocity_var;
  AngleControlQ7 velocity_dir;
  ListControlQ7 growth_mode;
  FloatControlQ7 bubble_size;
  FloatControlQ7 bubble_size_var;
  FloatControlQ7 colour_var;
  FloatControlQ7 mono_var;
  ColourControlQ7 bubble_colour;
  ListControlQ7 fade_mode;
  CheckboxControlQ7 gravity_on;
  FloatControlQ7 gravity;
  AngleControlQ7 gravity_angle;
  CheckboxControlQ7 friction_on;
  FloatControlQ7 friction;
  CheckboxControlQ7 turbulence;
  FloatControlQ7 swirl_density;
  FloatControlQ7 swirl_amplitude;
  FloatControlQ7 swirl_ramp;
  CheckboxControlQ7 bursts;
  FloatControlQ7 burst_probability;
  FloatControlQ7 burst_quantity;
  FloatControlQ7 burst_extent;
  IntegerControlQ7 afterlife;
  CheckboxControlQ7 congregate;
  CheckboxControlQ7 light;
  PositionControlQ7 light_source;
  PositionControlQ7 light_target;
  FloatControlQ7 light_z;
  FloatControlQ7 glisten;
  AngleControlQ7 light_spread;
  FloatControlQ7 light_intensity;
  FloatControlQ7 min_bright;
  FloatControlQ7 shine;
  FloatControlQ7 highlight;
  ColourControlQ7 light_colour;
  CheckboxControlQ7 reflections;
  FloatControlQ7 ref_intensity;
  CheckboxControlQ7 auto_light_update;
};

class Bubbles : public PluginQ7, public BubblesInfo, public OverlayQ7, public RestartPrerollRequests {
 public:
  Bubbles();
  ~Bubbles() override;
  Bubbles(const Bubbles&) = delete;
  Bubbles& operator=(const Bubbles&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void bind_overlay();

  // ---- requests from the panel (any thread; the next frame acts): restart
  // and pre-roll come with RestartPrerollRequests
  void load_demo(double time);

  // ---- enable rules
  void update_gravity_enables();
  void update_friction_enables();
  void update_turbulence_enables();
  void update_light_enables();
  void update_congregate_enables();
  void update_burst_enables();
  void update_growth_enables();

  // ---- the step
  void load_frame_parameters();
  // One step with the n birth points; 1 without doing anything when n < 1.
  int step_system(const float* xs, const float* ys, int n, int frame, int use_birth_matte, int congregate_on);
  void rescale_bubbles();
  long live_count() const { return system ? system->pool.live_count : 0; }

  BubblesSystem* system = nullptr;
  RandomTable random_table;
  GradientNoise noise;
  int width = 0, height = 0;
  float ax = 1, ay = 1, aspect_ratio = 1, scale720 = 1;
  float last_ratio = -400.0f;
  int first_frame = 1;
  int last_width = 0, last_height = 0;
  bool limit_warned = false;
  // Births of the last step (for tests).
  int births = 0;

 private:
  void free_system();
  bool rebuild_scaled_sprites();
  void births_phase(const float* xs, const float* ys, int n, int use_birth_matte);
  void decide_bursts();
  void draw_band(int band);
  void draw_one(Bubble* b, int first_row, int last_row, int* counter, const BubbleLight& light);
  void update_phase(int frame, int congregate_on);
  BubbleLight light_settings() const;
  float* line_x = nullptr;
  float* line_y = nullptr;
};
