// BitsFly: the picture cut into a grid of flat tiles that fly apart in
// depth, each turning about its own axes, pushed by wind, repulsion,
// gravity, attraction and a swirling noise field, drawn by the effect's own
// rasteriser over a background (input B), optionally lit and matted (input C
// over the whole layer, input D on the tiles).
//
// The tiles are state: every rendered frame advances them one step, so one
// node renders a shot's frames in order. The panel never touches them; a
// restart is a request the next frame carries out. A frame and an overlay
// draw (which projects the tiles for the wireframe) hold one lock.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"
#include "effects/simulation/handle_helpers.h"
#include "effects/simulation/simulation.h"

enum BitsQuality { kBitsHigh = 0, kBitsMedium = 1, kBitsLow = 2, kBitsWireframe = 3 };

// Records the tile array starts with; it grows (zeroed) when a grid needs
// more.
constexpr int kBitsInitialTiles = 14400;

struct BitsPoint {
  float x, y, z;
};
struct BitsEdge {
  float slope, intercept;
};

// One grid cell's tile. Zeroed records are invisible.
struct BitsTile {
  BitsPoint corner[4];  // projected: screen x, y and remapped depth z'
  BitsEdge edge[4];     // corner k to corner k + 1 (4 to 1)
  int x0, x1, y1, y0;   // home cell: left, right, bottom (y0 + th), top
  float cx, cy;         // centre, pixels
  float z;              // depth
  float angle_x, angle_y, angle_z;  // degrees
  float vx, vy, vz;
  float speed_var_x, speed_var_y, speed_var_z;
  float rot_speed_x, rot_speed_y, rot_speed_z;  // degrees per frame
  float rot_var_x, rot_var_y, rot_var_z;
  float drift_x, drift_y;  // gravity velocity of the next step
  float sort_key;
  float depth_max, depth_min;
  int visible;
  int stuck;
};

// What a frame reads of the controls and its working images, rebuilt at the
// start of each frame (the grid and the stuck counter serve the overlay and
// the next frame too).
struct BitsFrame {
  const RgbaImage* a = nullptr;
  const RgbaImage* b = nullptr;
  const RgbaImage* c = nullptr;
  const RgbaImage* d = nullptr;
  RgbaImage* out = nullptr;
  RgbaImage* layer = nullptr;
  float* u = nullptr;
  float* v = nullptr;
  float* coverage = nullptr;

  int W = 0, H = 0;
  float s = 1;  // W / 720
  int first_x = 0, first_y = 0;
  int columns = 0, rows = 0;
  int tw = 1, th = 1;
  int stored_cell_w = -10, stored_cell_h = -10;
  float foreground_depth = 0, maximum_depth = 0;
  float speed_x = 0, speed_y = 0, speed_z = 0;
  float speed_var_x = 0, speed_var_y = 0, speed_var_z = 0;
  float rot_speed_x = 0, rot_speed_y = 0, rot_speed_z = 0;
  float rot_var_x = 0, rot_var_y = 0, rot_var_z = 0;
  float repulsion_x = 0, repulsion_y = 0, repulsion_strength = 0;
  float attraction_x = 0, attraction_y = 0, attraction_strength = 0;
  float gravity = 0, gravity_cos = 0, gravity_sin = 0;
  float swirl_density = 0, swirl_magnitude = 0;
  bool use_light = false;
  float light_x = 0, light_y = 0, light_z = 0;
  float light_bright = 0, gloss = 1;
  int light_r = 0, light_g = 0, light_b = 0;
  bool use_2d = false, invert_2d = false, use_3d = false, invert_3d = false;
  bool use_gravity = false, use_wind = false, use_repulsion = false, use_attraction = false, use_swirl = false;
  int omni = 0;
  bool depth_sort = false, pop_off = false, order_stuck = false;
  int stuck_counter = 0;
  float wind_x = 0, wind_y = 0, wind_dir_x = 0, wind_dir_y = 0, wind_cone_cos = 1, wind_speed = 0;
  int frame = 0;
  int quality = kBitsMedium;
  bool lit_background = false;
  float background_depth = 0;

  int tile_count() const { return columns * rows; }
};

// The span lo..hi of a tile's box, its ends truncated toward zero, clipped
// to first..last; false when it lies wholly outside or is not a number. The
// test is made in floating point: a tile may fly beyond the int range.
bool bits_clip_span(float lo, float hi, int first, int last, int* a, int* b);
// The box of a tile's projected corners; false when a corner is not a
// number.
bool bits_corner_box(const BitsTile& t, float* x0, float* x1, float* y0, float* y1);

struct BitsTrig {
  float c, s;
};
// Cosine and sine of an angle in degrees.
BitsTrig bits_trig(float degrees);

// The inverse of a tile's projection, worked out once per tile: where a
// pixel of the projected tile lies in its home cell of input A. Where the
// mapping has no answer (the depth remap's denominator is 0, or the result
// is not a number) the pixel's own position serves, as in low quality.
// It also gives the light's cosine on the tile.
struct BitsTileMapping {
  BitsTileMapping(const BitsFrame& f, const BitsTile& t);
  void map(int x, int y, float* u, float* v) const;
  // The cosine between the tile's normal (turned to the viewer) and the
  // direction from the tile's point under (x, y) to the light, 0 or more.
  float light_factor(const BitsFrame& f, float x, float y) const;

  // The plane through the first three corners: its normal (nz_safe kept
  // away from 0), the unit normal facing the viewer, and the first corner.
  float nx, ny, nz, nz_safe, w;
  float unit_normal[3];
  BitsPoint p1;
  float a, b, k, d;     // depth extent, its product, the foreground depth
  float cx, cy, z;      // the tile's centre and depth
  BitsTrig rx, ry, rz;
  float home_x, home_y;
};

// The wind-spread wedge: its two ends set "Wind Spread", held to the
// control's range.
class BitsFlyOverlayQ7 : public EmitterOverlay {
 public:
  void apply(int action, float x, float y) override;
};

struct BitsFlyInfo {
  ImageInput input[4];  // A (tiles), B (background), C (2D matte), D (3D matte)
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  CrosshairOverlayQ7 repulsion_handle;
  CrosshairOverlayQ7 attraction_handle;
  CrosshairOverlayQ7 wind_source_handle;
  CrosshairOverlayQ7 wind_target_handle;
  LineOverlayQ7 wind_line;
  BitsFlyOverlayQ7 spread_handle;

  ListControlQ7 demos;
  ButtonControlQ7 restart1, restart2, restart3, restart4;
  IntegerControlQ7 x_elements, y_elements;
  FloatControlQ7 foreground_z, maximum_z;
  CheckboxControlQ7 z_pop_off, omni_z;
  ListControlQ7 render_quality;
  CheckboxControlQ7 restart_on_p;
  CheckboxControlQ7 z_sort;
  IntegerControlQ7 seed;
  FloatControlQ7 x_speed, y_speed, z_speed;
  FloatControlQ7 x_speed_var, y_speed_var, z_speed_var;
  FloatControlQ7 x_rot_speed, y_rot_speed, z_rot_speed;
  FloatControlQ7 x_rot_var, y_rot_var, z_rot_var;
  CheckboxControlQ7 use_light;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 light_bright;
  FloatControlQ7 gloss;
  ColourControlQ7 light_colour;
  CheckboxControlQ7 lit_background;
  FloatControlQ7 background_z;
  CheckboxControlQ7 use_2d_matte, invert_2d_matte, use_3d_matte, invert_3d_matte;
  CheckboxControlQ7 use_wind;
  PositionControlQ7 wind_source, wind_target;
  FloatControlQ7 wind_speed;
  AngleControlQ7 wind_spread;
  CheckboxControlQ7 use_repulsion;
  PositionControlQ7 repulsion;
  FloatControlQ7 rep_strength;
  CheckboxControlQ7 use_gravity;
  FloatControlQ7 gravity;
  AngleControlQ7 gravity_angle;
  CheckboxControlQ7 use_attraction;
  PositionControlQ7 attraction;
  FloatControlQ7 attr_strength;
  CheckboxControlQ7 use_swirl;
  FloatControlQ7 swirl_density, swirl_magnitude;
};

class BitsFly : public PluginQ7, public BitsFlyInfo, public OverlayQ7 {
 public:
  BitsFly();
  ~BitsFly() override = default;
  BitsFly(const BitsFly&) = delete;
  BitsFly& operator=(const BitsFly&) = delete;

  void process_frame() override;
  // A frame it cannot render shows input B, which it lays itself over.
  int passed_input() const override { return 1; }
  void prepare_frame() override;
  // The frame's tile layer (8 bytes a pixel) and its texture-position and
  // coverage buffers (3 floats).
  double frame_memory(int width, int height) override { return (double)width * height * (8 + 12); }
  void draw() override;
  void mouse(int action, float x, float y) override;
  void bind_overlay();

  // ---- the panel (any thread): requests for the next frame
  void restart_bits() { restart_request.set(); }
  void load_demo();

  // ---- enable rules
  void update_group_enables(const CheckboxControlQ7& changed);
  void update_attraction_enables();
  void update_2d_matte_enables();
  void update_3d_matte_enables();

  // ---- tiles (calling thread)
  void birth_tiles();
  void advance_tiles();
  float swirl_noise(float x, float y, float z) const;
  void update_tiles();
  void render_tiles();
  void project_tile(BitsTile& t, float* depth_max, float* depth_min);
  void draw_tile_wireframe(BitsTile& t, float scale_x, float scale_y);

  // ---- row passes over (first row, last row), run in fixed bands
  void light_background_rows(int first_row, int last_row);
  void render_home_tiles(int first_row, int last_row);
  void render_home_tiles_lit(int first_row, int last_row);
  void rasterise_tile_rows(int first_row, int last_row);
  void composite_tile_layer(int first_row, int last_row);

  // The tile records in use (frame.tile_count() of them).
  BitsTile* tile_array() { return tiles.get(); }
  int tile_capacity() const { return capacity; }

  BitsFrame frame;
  SimulationRequest restart_request{1};
  int multi_processor = 0;

 private:
  bool reserve_tiles(int count);
  void fill_frame();
  void seed_tables(int seed_value);
  void shade_tile_pixel(const BitsTileMapping& tile, int x, int y, RgbaPixel colour, float m, float c);
  void rasterise_tile(const BitsTile& t, int left, int top, int right, int bottom, int band_last);
  void run_banded(void (BitsFly::*pass)(int, int));
  void pass_through_b(const char* what);

  std::unique_ptr<BitsTile[]> tiles;
  int capacity = 0;
  MinimalStandardRandom generator;  // this effect's own stream
  int seed_state = -567;
  RandomTable table;
  GradientNoise noise;
  bool warned_memory = false;
  std::mutex tiles_lock;  // a frame, or an overlay draw
};
