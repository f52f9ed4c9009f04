// Cumulo: clouds of soft, lit puffs. The puffs are a particle system that
// lives in the effect and steps once per rendered frame: born around a
// birth point, moved by wind, gravity, friction, swirling noise and a cone
// constraint, aged and removed. Each frame they are drawn deepest first as
// pre-built sprites (a density plane and a light plane), optionally in
// perspective, faded, grown and broken up by noise.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/node.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"

struct Puff {
  float x, y, z;     // previous position (the outlines use it)
  float nx, ny, nz;  // current position
  float vx, vy, vz;
  int32_t age;
  float phase;
  int32_t lifetime;
  int32_t max_age;
  int32_t start_size;
  int32_t size;  // 1..160
  Puff* next;
};

// One pre-built puff: density 0..257 and light 0..1 per cell.
struct PuffSprite {
  int32_t width, height;
  int32_t* density;
  float* light;
};

constexpr int kPuffSizes = 161;
// Live puffs at most; births beyond it wait until puffs die.
constexpr int kMaxPuffs = 200000;

struct PuffSystem {
  float birth_spread;
  float lifetime_spread;
  float max_age_spread;
  float births;
  float lifetime;
  float max_age;
  ParticlePool<Puff> pool;
  int32_t table_size;  // 161
  float swirl_density;
  float swirl_magnitude;
  float swirl_build_up;
  int32_t width, height;
  float wind_x, wind_y;  // unit direction, source to target
  float z_drift;
  float birth_x, birth_y, birth_z;
  float birth_radius;
  float gravity;
  float gravity_x, gravity_y;
  float wind_speed;
  float friction;
  PuffSprite** table;
  float cloud_size;
  float size_variation;
  float lit_colour[3];
  float cloud_colour[3];
  float density;
  float fluffiness;
  float light_dir[3];
  float wind_normal_x, wind_normal_y;
  float birth_probability;
  float frame;
  int32_t textured;
  float texture_magnitude;
  int32_t constrain;
  float constraint_angle;
  float fade_in_end;
  float fade_out_start;
  int32_t use_birth_matte;
  int32_t invert_birth_matte;
  float texture_scale_x, texture_scale_y;
  int32_t grow_shrink;
  float grow_end;
  float shrink_start;
  float minimum_size;
  int32_t perspective;
  float camera_distance;
  float vanish_x, vanish_y;
  float brightness_offset;
  float contrast;
  float depth_range;
};

void free_puff_system(PuffSystem* system);
void free_puff_sprite(PuffSprite* sprite);
// The radius of the sprite of size index k (0..160) for a frame `width`
// wide, and the side of a sprite of that radius (2 ceil(r) + 1 cells, r at
// least 0.01).
float puff_sprite_radius(int k, int width);
int puff_sprite_side(float radius);
// The sprite moved by (fx, fy), each limited to +-0.999, into a sprite two
// cells wider and taller, whose centre cell then lies at the sub-pixel
// position; only rows row_lo..row_hi of it are filled, the rest is 0. Null
// when out of memory.
PuffSprite* shift_puff_sprite(const PuffSprite* sprite, float fx, float fy, int row_lo, int row_hi);
// Hoare quicksort by ascending current depth.
void quicksort_puffs(Puff** a, int lo, int hi);

// What the overlay draws of one puff, copied after every step.
struct PuffOutline {
  float x, y, z;
  int32_t size;  // grown size index
};

struct CumuloInfo {
  ImageInput input[2];  // the background, the birth matte
  ImageOutput output;
  CrosshairOverlayQ7 birth_handle;
  CircleOverlayQ7 birth_radius_handle;
  CrosshairOverlayQ7 wind_source_handle;
  CrosshairOverlayQ7 wind_target_handle;
  LineOverlayQ7 wind_line;
  CrosshairOverlayQ7 light_source_handle;
  CrosshairOverlayQ7 light_target_handle;
  LineOverlayQ7 light_line;
  CrosshairOverlayQ7 vanish_handle;

  ListControlQ7 demos;
  ButtonControlQ7 restart1, restart_preroll1, preroll1;
  IntegerControlQ7 preroll_count;
  ListControlQ7 mode1;
  ButtonControlQ7 restart2, restart_preroll2, preroll2;
  ListControlQ7 mode2;
  ButtonControlQ7 restart3, restart_preroll3, preroll3;
  ListControlQ7 mode3;
  ButtonControlQ7 restart4, restart_preroll4, preroll4;
  ListControlQ7 mode4;
  FloatControlQ7 quantity;
  FloatControlQ7 continuity;
  FloatControlQ7 lifetime;
  PositionControlQ7 birth;
  FloatControlQ7 cloud_size;
  FloatControlQ7 cloud_size_variation;
  CheckboxControlQ7 grow_shrink;
  FloatControlQ7 grow_life;
  FloatControlQ7 shrink_life;
  FloatControlQ7 min_size;
  CheckboxControlQ7 use_birth_matte;
  CheckboxControlQ7 invert_birth;
  SizeControlQ7 birth_radius;
  ColourControlQ7 cloud_colour;
  IntegerControlQ7 seed;
  CheckboxControlQ7 perspective;
  FloatControlQ7 camera_distance;
  PositionControlQ7 vanish;
  FloatControlQ7 z_speed;
  FloatControlQ7 z_range;
  CheckboxControlQ7 use_gravity;
  FloatControlQ7 gravity;
  AngleControlQ7 gravity_angle;
  CheckboxControlQ7 gravity_90;
  CheckboxControlQ7 use_friction;
  FloatControlQ7 friction;
  CheckboxControlQ7 use_swirling;
  FloatControlQ7 swirl_density;
  FloatControlQ7 swirl_magnitude;
  FloatControlQ7 swirl_to_max;
  CheckboxControlQ7 use_constraint;
  AngleControlQ7 constraint_angle;
  CheckboxControlQ7 use_wind;
  PositionControlQ7 wind_source;
  PositionControlQ7 wind_target;
  FloatControlQ7 wind_speed;
  CheckboxControlQ7 use_light;
  ColourControlQ7 light_colour;
  PositionControlQ7 light_source;
  FloatControlQ7 z_light_source;
  PositionControlQ7 light_target;
  FloatControlQ7 density;
  FloatControlQ7 fluffiness;
  FloatControlQ7 contrast;
  FloatControlQ7 brightness;
  CheckboxControlQ7 use_textured;
  FloatControlQ7 texture_mag;
  FloatControlQ7 texture_x;
  FloatControlQ7 texture_y;
  FloatControlQ7 seethe;
  CheckboxControlQ7 use_fading;
  FloatControlQ7 in_life;
  FloatControlQ7 out_life;
};

enum { CUMULO_RENDER = 1, CUMULO_WIREFRAME = 2 };

class Cumulo : public PluginQ7, public CumuloInfo, public OverlayQ7 {
 public:
  Cumulo();
  ~Cumulo() override;
  Cumulo(const Cumulo&) = delete;
  Cumulo& operator=(const Cumulo&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // The sprites of every size (grown with the square of the width) and,
  // rendered, each band's shifted copy of the largest.
  double frame_memory(int width, int height) override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // ---- simulation
  void set_system_params(PuffSystem* s);
  int step_puffs(PuffSystem* s, int frame);
  void random_birth_position(float* x, float* y, float* z, float aspect, int* counter);
  Puff* sort_puffs_by_depth(Puff* first, int lo, int hi);
  float part_var_1(float centre, float range) { return table.part_var_1(centre, range, &draw_counter); }
  float part_rand_01() { return table.part_rand_01(&draw_counter); }
  float part_rand_11() { return table.part_rand_11(&draw_counter); }

  // Cumulo's noise at a point whose coordinates are kept within +-1e5.
  float noise_at(float x, float y, float z) const;

  // ---- drawing
  PuffSprite* build_puff_sprite(float radius, float ax, float ay);
  void shade_puff_sprite(PuffSprite* sprite, int cx, int cy, int w, int h);
  void draw_puff_rows(int first_row, int last_row);
  void draw_puff(const PuffSystem* s, const Puff* p, int first_row, int last_row);
  void stamp_puff(RgbaImage* out, int W, int H, int ix, int iy, int g, const PuffSprite* sp, int first_row,
                  int last_row, const Puff* p);
  float fade_envelope(const Puff* p) const;
  float growth_envelope(const Puff* p) const;
  // The size index a puff is drawn at before perspective.
  int grown_size(const Puff* p) const;

  // ---- panel
  void update_birth_matte_enables();
  void update_grow_enables();
  void update_perspective_enables();
  void update_gravity_enables();
  void update_friction_enables();
  void update_swirl_enables();
  void update_constraint_enables();
  void update_wind_enables();
  void update_texture_enables();
  void update_fading_enables();
  void update_light_enables();
  void sync_mode(ListControlQ7* option);
  void apply_demo(double time);
  void draw_wireframe(const std::vector<PuffOutline>& puffs);
  void draw_depth_view(const std::vector<PuffOutline>& puffs);
  // A copy of the outlines, taken under the lock.
  std::vector<PuffOutline> outline_snapshot();
  // Copies the live puffs for the overlay, under the lock.
  void refresh_outlines();

  RandomTable table;
  int draw_counter = 0;
  GradientNoise noise;
  PuffSystem* system = nullptr;
  int restart_requested = 0;
  int preroll_requested = 0;
  int sprites_dirty = 0;
  int first_frame = 1;
  float previous_scale = 999.9f;
  float previous_aspect_x = -1, previous_aspect_y = -1;
  float aspect_x = 1, aspect_y = 1;
  int mode_value = CUMULO_WIREFRAME;
  bool cap_warned = false;

 private:
  std::mutex outline_lock_;
  std::vector<PuffOutline> outlines_;
};
