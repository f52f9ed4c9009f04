// Flock: boids steered by prioritised rules (flee a predator, keep out of a
// matte, keep a personal space, match the neighbours' velocity, gather,
// hunt a food point), drawn over input A as blobs, filled polygons or
// rectangles textured with frames of input B. Every rendered frame
// advances the flock one step; the panel's buttons and presets are
// requests the next frame carries out.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "framework/node.h"
#include "imagelib/particle_pool.h"
#include "imagelib/sprite.h"
#include "effects/simulation/simulation.h"

constexpr int kFlockBlock = 1024;
constexpr int kFlockSprites = 101;
constexpr int kFlockMaxBands = 4;
constexpr int kFlockMaxNeighbours = 10;

enum FlockShape {
  kShapeBlob = 0,
  kShapeRectangle,
  kShapeTriangle,
  kShapeDiamond,
  kShapeFourStar,
  kShapeFiveStar,
  kShapeColsWithMatte,
  kShapeMatteOverCols,
  kShapeColourInMatte
};
enum FlockRenderMode { kRenderModeRender = 1, kRenderModeWireframe };

struct Boid {
  float x, y;
  float vx, vy;
  float heading_x, heading_y;
  float prev_heading_x, prev_heading_y;
  float prev_x, prev_y;
  float steer_x, steer_y;
  float pixel_width, pixel_height;
  float width_720, height_720;
  int sprite_index;
  int sprite_size_720;
  float speed_factor, accel_factor, space_factor;
  float red, green, blue;
  Boid* next;
  int cycle_frame;
};

// What the overlay outlines of one boid: taken from the flock at the end of
// a frame.
struct BoidOutline {
  float prev_x, prev_y, prev_heading_x, prev_heading_y;
  float width_720, height_720;
  int sprite_size_720;
  float red, green, blue;
};

struct Neighbour {
  float x, y, distance, vx, vy;
};

// Everything the step reads of the controls, taken once per frame.
struct FlockParams {
  int flock_size;
  float matte_push_gain;
  float birth_x, birth_y, birth_radius;
  float food_x, food_y;
  float predator_x, predator_y;
  int avoid_others, match_velocity, gather;
  float max_speed, max_accel;
  float hunt_food;
  float personal_space;
  float fear_radius;
  float look_half_width, look_length;
  float gather_distance;
  int use_birth_matte, invert_birth_matte, use_avoid_matte, avoid_predator;
  float shape_width_720, shape_height_720;
  float shape_width_px, shape_height_px;
  int shape;
  int colour_from_b;
  float base_rotation;
  int living_rotation;
  int neighbours;
  float star_inner;
  float shape_red, shape_green, shape_blue;
  float density;
  float random_sizes, random_colour;
  int random_start, frames_in_cycle, texturing_cycle;
  int render;
};

struct FlockSystem {
  ParticlePool<Boid> pool = {};
  RgbaImage* output = nullptr;
  const RgbaImage* background = nullptr;
  const RgbaImage* colours = nullptr;  // input B, or the fetched frame of a textured boid
  const RgbaImage* birth_matte = nullptr;
  const RgbaImage* avoid_matte = nullptr;
  RgbaImage* layers[kFlockMaxBands] = {};
  Boid* band_start[kFlockMaxBands + 1] = {};
  int band_count = 1;
  Sprite* sprites[kFlockSprites] = {};
  int width = 0, height = 0;
  float frame_aspect = 1;
  int texturing = 0;
  FlockParams params = {};
};

struct FlockInfo {
  // A, B (colours and textures), C (unused), D (birth matte), A again (the
  // avoidance matte).
  ImageInput input[5];
  ImageOutput output;
  CrosshairOverlayQ7 birth_handle;
  CircleOverlayQ7 birth_radius_handle;
  CrosshairOverlayQ7 predator_handle;
  CrosshairOverlayQ7 food_handle;

  ButtonControlQ7 restart1, restart_preroll1, preroll_button1;
  ButtonControlQ7 restart2, restart_preroll2, preroll_button2;
  ButtonControlQ7 restart3, restart_preroll3, preroll_button3;
  ButtonControlQ7 restart4, restart_preroll4, preroll_button4;
  IntegerControlQ7 preroll;
  ButtonControlQ7 advance;
  IntegerControlQ7 seed;
  PositionControlQ7 birth;
  SizeControlQ7 birth_radius;
  CheckboxControlQ7 use_birth_matte;
  CheckboxControlQ7 invert_birth;
  IntegerControlQ7 flock_size;
  ListControlQ7 shape;
  FloatControlQ7 shape_width;
  FloatControlQ7 shape_height;
  FloatControlQ7 random_sizes;
  FloatControlQ7 star_sharpness;
  ListControlQ7 render_mode;
  ColourControlQ7 shape_colour;
  FloatControlQ7 random_colour;
  FloatControlQ7 shape_density;
  CheckboxControlQ7 use_shapes_colour;
  CheckboxControlQ7 living_rotation;
  AngleControlQ7 base_rotation;
  CheckboxControlQ7 texturing_cycle;
  CheckboxControlQ7 random_start;
  IntegerControlQ7 frames_in_cycle;
  CheckboxControlQ7 hunt_food;
  PositionControlQ7 food;
  CheckboxControlQ7 avoid_predator;
  PositionControlQ7 predator;
  FloatControlQ7 fear;
  CheckboxControlQ7 use_avoid_matte;
  FloatControlQ7 avoid_forward;
  FloatControlQ7 avoid_sides;
  CheckboxControlQ7 match_velocity;
  FloatControlQ7 speed;
  FloatControlQ7 acceleration;
  CheckboxControlQ7 avoid_others;
  FloatControlQ7 personal_space;
  CheckboxControlQ7 flock_gather;
  FloatControlQ7 flock_grouping;
  ButtonControlQ7 simple_food;
  CheckboxControlQ7 add_predator;
  CheckboxControlQ7 add_living_rotation;
  CheckboxControlQ7 add_personal;
  CheckboxControlQ7 add_centre;
  CheckboxControlQ7 add_match;
};

class Flock : public PluginQ7, public FlockInfo, public OverlayQ7, public RestartPrerollRequests {
 public:
  Flock();
  ~Flock() override;
  Flock(const Flock&) = delete;
  Flock& operator=(const Flock&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void bind_overlay();

  // ---- requests from the panel (any thread; the next frame acts): restart
  // and pre-roll come with RestartPrerollRequests
  // Writes the preset of the control that changed (or only restarts).
  void apply_preset(const ControlQ7* changed);

  // ---- enable rules
  void update_switch_enables(const ControlQ7* changed);
  void update_shape_enables();
  void update_birth_matte_enables();

  // ---- the simulation
  void load_flock_params();
  void step_flock(bool draw);
  void births();
  bool random_birth_point(float* x, float* y);
  bool steer_all();
  void steer_boid(const Neighbour* list, Boid& b) const;
  void avoid_matte_push(const Boid& b, float* px, float* py) const;
  // First blocked pixel of the avoidance matte in the strip ahead of b;
  // false when there is none.
  bool find_matte_obstacle(const Boid& b, int* hx, int* hy) const;
  bool first_blocked_on_line(int x0, int y0, int x1, int y1, int* hx, int* hy) const;
  void move_boids();

  // ---- drawing
  void render_flock();
  void render_band(int band);
  void render_boid(const Boid& b, int band);
  void stamp_boid_blob(const Boid& b, RgbaImage* layer, int px, int py) const;
  void fill_polygon_supersampled(const float (*v)[2], int n, const Boid& b, RgbaImage* layer) const;
  void draw_textured_boid(const Boid& b, RgbaImage* layer, int px, int py, int w, int h, float theta) const;
  void composite_bands(int first_row, int last_row);
  float shape_angle(float heading_x, float heading_y) const;

  void draw_flock_outlines(int shape_index);
  long live_count() const { return system ? system->pool.live_count : 0; }

  FlockSystem* system = nullptr;
  RandomTable random_table;
  int random_counter = 0;
  int sprites_needed = 1;
  float last_aspect_x = -1, last_aspect_y = -1;
  int last_width = 0, last_height = 0;
  float scale = 1;
  float aspect_x = 1, aspect_y = 1;
  RgbaImage* texture_frame = nullptr;
  // The cycle frame of input B the host could not give while the boids
  // were drawn (-1: none): the frame passes input A through.
  int unfetched_frame = -1;

  // The overlay's copy of the flock, taken under the lock at the end of
  // every frame.
  std::mutex outline_lock;
  std::vector<BoidOutline> outlines;
  float outline_scale = 1;
  float outline_star_inner = 0.5f;
  float outline_base_rotation = 0;
  int outline_living_rotation = 0;

 private:
  bool make_working_images(int w, int h, bool layers, bool texture);
  void free_working_images();
  void take_outlines();
};

// A blob weight sprite of radius r for the pixel-aspect factors ax, ay:
// (2m + 1) cells square, m = ceil(r), weights floor(257 sin(pi/2 t)) with
// t = (r - d) / r. Null when out of memory.
Sprite* make_blob_sprite(float r, float ax, float ay);

// The outline of a polygon shape around (cx, cy) with half sizes hw, hh and
// star inner radius k, pointing along +x; the rectangle for every shape
// that is not a triangle, diamond or star. Writes v, returns the count.
int boid_polygon(int shape, float cx, float cy, float hw, float hh, float k, float (*v)[2]);
// Turns the points about (cx, cy): x' = cx + c dx + s dy, y' = cy + c dy - s dx.
void rotate_points(float (*v)[2], int n, float cx, float cy, double radians);
// The angle of a unit heading in degrees, 0..360, turning clockwise from +x.
double heading_degrees(float heading_x, float heading_y);
