// Fireworks: rockets and invisible emitters launched from a point towards
// an apex; the emitters burst into sparks in up to three stages (Flower,
// Spray, Rosette, Sparkle), and chosen sparks can become the next stage's
// emitters. Sparks are additive streaks. Nothing shows until a launch; each
// rendered frame is one more step, and the buttons and presets are requests
// the next frame carries out.
#pragma once

#include "effects/simulation/simulation.h"
#include "framework/node.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"

constexpr int kFireworksBlock = 1024;

enum FireworkMode { kEmitter = 0, kSpark = 2, kMovingEmitter = 3 };
enum LaunchMode { kLaunchRocket = 1, kLaunchBlast, kLaunchArch, kLaunchBall };
enum StageStyle { kFlower = 1, kSpray, kRosette, kSparkle };

// The style of a style code (10 x stage + style).
inline int style_of(int code) { return code % 10; }

struct FireworksParticle {
  float prev_x, prev_y;
  float x, y;
  float vx, vy;
  float begin_r, begin_g, begin_b;
  float intensity;
  float end_r, end_g, end_b;
  float age;
  float clock;
  int life;
  int life2;
  int start;
  int mode;
  int generation;
  int kind;
  int style;
  int child_count;
  float gravity_scale;
  float burst_speed;
  float drag;
  float tail_scale;
  float ball_radius;
  float spin;
  float wobble_frequency, wobble_amplitude;
  int swirl;
  int emissions;
  int emitted;
  int follow;
  int child_life;
  int first_emission;
  FireworksParticle* next;
};

struct FireworksParameters {
  float condensation;
  float launch_x, launch_y;
  float position_radius;
  float dir_x, dir_y;
  float speed;  // V
  float gravity;
  float gravity_x, gravity_y;
  float speed_variation;
  float swirl_frequency, swirl_amplitude;
  int skip_draw;
};

struct FireworksSystem {
  FireworksParameters params;
  ParticlePool<FireworksParticle> pool;
};

struct FireworksInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CrosshairOverlayQ7 height_handle;
  LineOverlayQ7 launch_line;
  CircleOverlayQ7 position_circle;

  ListControlQ7 demos;
  ButtonControlQ7 make1, make_preroll1, preroll1;
  ButtonControlQ7 make2, make_preroll2, preroll2;
  ButtonControlQ7 make3, make_preroll3, preroll3;
  IntegerControlQ7 preroll;
  ListControlQ7 launch_mode;
  FloatControlQ7 lifetime;
  FloatControlQ7 quantity;
  FloatControlQ7 frames_to_apex;
  ColourControlQ7 begin1, end1;
  ListControlQ7 style1;
  FloatControlQ7 start1, bursts1, lifetime1;
  ColourControlQ7 begin2, end2;
  ListControlQ7 style2;
  FloatControlQ7 start2, bursts2, lifetime2;
  ColourControlQ7 begin3, end3;
  ListControlQ7 style3;
  FloatControlQ7 start3, bursts3, lifetime3;
  ColourControlQ7 launch_begin, launch_end;
  FloatControlQ7 launch_swirl, launch_swirl_amplitude, launch_velocity_var;
  FloatControlQ7 arch_extent;
  PositionControlQ7 centre;
  PositionControlQ7 apex;  // "Height"
  SizeControlQ7 position_var;
  IntegerControlQ7 seed;
  FloatControlQ7 quantity1, blast1, tail_scale1, ball_scale1;
  FloatControlQ7 quantity2, blast2, tail_scale2, ball_scale2;
  FloatControlQ7 quantity3, blast3, tail_scale3, ball_scale3;
  CheckboxControlQ7 follow1, follow2;
  CheckboxControlQ7 phase_birth, damp_squib;
  FloatControlQ7 intensity;
  FloatControlQ7 condensation;
};

// The controls of one stage, read once per use.
struct StageControls {
  int style;
  double start, bursts, lifetime, quantity, blast, tail_scale, ball_scale;
};

class Fireworks : public PluginQ7, public FireworksInfo, public OverlayQ7 {
 public:
  Fireworks();
  ~Fireworks() override;
  Fireworks(const Fireworks&) = delete;
  Fireworks& operator=(const Fireworks&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void bind_overlay();

  // ---- requests from the panel (any thread; the next frame acts)
  void request_make() { make_requested.set(); }
  void request_preroll() { preroll_requested.set(); }
  void request_make_preroll() {
    make_requested.set();
    preroll_requested.set();
  }
  void load_demo(double time);
  void update_launch_enables(double time);

  // ---- the step
  void load_frame_parameters();
  void step_system(int step_time);
  void launch_all();
  void birth_particles(int generation, int count);
  void emit_burst(FireworksParticle* emitter);
  void promote_to_stage(FireworksParticle* p, int stage);
  void random_in_ellipse(float* x, float* y, float radius);
  long live_count() const { return system ? system->pool.live_count : 0; }

  FireworksSystem* system = nullptr;
  RandomTable random_table;
  GradientNoise noise;
  int width = 0, height = 0;
  float a = 1, b = 1, scale = 1.0f;
  int last_width = 0, last_height = 0;
  int first_frame = 1;
  int table_counter = 0;
  SimulationRequest make_requested{0};
  SimulationRequest preroll_requested{0};
  bool limit_warned = false;

 private:
  StageControls stage(int n) const;
  FireworksParticle* take_record();
  void push_live(FireworksParticle* p);
  // The style fields of a stage's emitter; `promoted` picks the promotion
  // table's stage-2 Spray.
  void set_style_fields(FireworksParticle* p, const StageControls& st, int stage_number, bool promoted);
  void move_particle(FireworksParticle* p, int step_time);
  void draw_band(int first_row, int last_row);
  float r() { return random_table.next_plain(&table_counter); }
  float c() { return random_table.plain_rand_01(&table_counter); }
  float r11() { return random_table.plain_rand_11(&table_counter); }
  int varied(double n);  // round(n + 0.1 n (2r - 1))
};

// Paints one spark (mode 2) into rows first..last of the output.
void draw_firework_spark(RgbaImage* out, const FireworksParticle& p, float condensation, int first_row,
                         int last_row);
// The additive anti-aliased streak from the tail (x0, y0) to the head.
void draw_firework_streak(RgbaImage* out, int width, int x0, int y0, int x1, int y1, int r, int g, int b,
                          int intensity, int first_row, int last_row);
