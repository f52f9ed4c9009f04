// RomanTile: input A as a mosaic of stone tiles. A grid of quads or
// hexagons with jittered shared corners is laid over the frame, tiles are
// cut in two along strong edges of the picture, each is painted in the mean
// colour beneath it, shrunk about its centre so that grout shows between
// them, and optionally lit as a dome whose radius a noise texture varies.
#pragma once

#include "framework/node.h"
#include "framework/random.h"
#include "framework/warn_once.h"
#include "imagelib/exact_poly.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/particle_pool.h"

struct RomanTileInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  ListControlQ7 grid;
  IntegerControlQ7 tiles;
  IntegerControlQ7 tiles_x;
  IntegerControlQ7 tiles_y;
  FloatControlQ7 wobble;
  FloatControlQ7 grout_size;
  ColourControlQ7 grout;
  FloatControlQ7 split_at;
  FloatControlQ7 ambient;
  CheckboxControlQ7 lighting;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 diffuse;
  FloatControlQ7 specular;
  FloatControlQ7 gloss;
  FloatControlQ7 roundness;
  ListControlQ7 stone_curve;
  IntegerControlQ7 seed;
  CheckboxControlQ7 texture;
  FloatControlQ7 detail;
  FloatControlQ7 density;
};

// Vertices a tile can hold: a hexagon clipped on all four sides has 10 and
// a cut adds one; clipping a cut half again may add more.
constexpr int kTileVertexRoom = 16;
// Tiles with more vertices than this are not scanned.
constexpr int kTileScanMax = 10;

struct TilePolygon {
  int count;
  float sum_r, sum_g, sum_b;  // colour sums, then means (0..32767)
  int pixels;
  int deleted;
  float centre_x, centre_y, radius;  // shading, set by the shrink
  float dome, curve;                 // dome factor, curve sign (-1 or +1)
  TilePolygon* next;
  float v[kTileVertexRoom][3];  // x, y, z
};

// The frame's settings and working data.
struct TileContext {
  int W = 0, H = 0;
  int* gx = nullptr;
  int* gy = nullptr;
  float* magnitude = nullptr;
  int scan_mode = 1;
  int nx = 16, ny = 16;
  double wobble = 0.5;
  double split_threshold = 1.0;
  double strongest = 0;
  float edge_x = 0, edge_y = 0, edge_dx = 0, edge_dy = 0;
  int gradient_mode = 2;
  int gaussian[7] = {0}, derivative[7] = {0};
  int gaussian_sum[8] = {0}, derivative_sum[8] = {0};
  TilePolygon* tiles = nullptr;
  float grout[3] = {0, 0, 0};
  float grout_size = 0.1f;
  float roundness = 1;
  int stone_curve = 1;
  float ambient = 1, diffuse = 1, specular = 1, gloss = 3;
  float light[3] = {0.5f, 0.5f, 1};
  int grid_kind = 2;
  bool lighting = false;
};

// 7-tap integer kernels of radius 3 (index 0 is tap -3) and their prefix
// sums P[i] = k[-3] + ... + k[i - 1].
void roman_gaussian_taps(int taps[7], int prefix[8], double sigma, int radius);
void roman_gaussian_derivative_taps(int taps[7], int prefix[8], double sigma, int radius);

// Keeps the part of `src` with sign x coordinate(axis) - bound <= 0 in `dst`
// (at most kTileVertexRoom vertices).
void clip_tile_half_plane(const TilePolygon* src, TilePolygon* dst, int axis, float sign, float bound);
// Clips in place; false (count 0) when nothing remains.
bool clip_tile_to_rect(TilePolygon* tile, float xmin, float xmax, float ymin, float ymax);
// Cuts the tile along the line through `point` with direction `dir`; false
// unless the line crosses two edges inside them. The new tiles come from
// the heap allocator.
bool split_tile_polygon(const TilePolygon* tile, TilePolygon** first, TilePolygon** second, const float point[2],
                        const float dir[2]);

class RomanTile : public PluginQ7, public RomanTileInfo, public OverlayQ7, public ExactPoly {
 public:
  RomanTile();
  ~RomanTile() override;
  RomanTile(const RomanTile&) = delete;
  RomanTile& operator=(const RomanTile&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void shade_pixel(PolyCanvas* canvas, PolyPixel* pixel) override;

  void update_grid_enables();
  void update_lighting_enables();
  void update_texture_enables();

  // Grids (roman_tiles.cpp): 0, or 1 when an allocation failed.
  int build_quad_tiles(TileContext& t);
  int build_hex_tiles(TileContext& t);
  float draw_table_random(int* cursor) const { return table_.part_rand_01(cursor); }
  void scan_tile(TileContext& t, TilePolygon* tile, int x0, int y0, int x1, int y1);
  void visit_span(TileContext& t, TilePolygon* tile, int row, float x_left, float x_right, int x0, int x1);

  // Edges (roman_edges.cpp).
  void make_edge_kernels(TileContext& t);
  // False when a pass's line buffer cannot be had.
  bool build_edge_maps(TileContext& t);
  void split_tiles(TileContext& t);

  // Paint (roman_paint.cpp).
  void average_tile_colours(TileContext& t);
  // False when the canvas cannot be had (the output is then not the frame).
  bool draw_tiles(TileContext& t);
  static void shrink_tile(TilePolygon* tile, float factor);

  static void free_tiles(TileContext& t);

  TileContext context;
  float aspect_x = 1, aspect_y = 1;
  bool texture_on = false;
  float detail_scale = 0, density_scale = 0;

 private:
  void add_tile_attributes(TileContext& t, TilePolygon* tile, int* cursor);
  // False when its line buffer cannot be had (its lines are left as they
  // were).
  bool filter_pass(TileContext& t, int direction, int first, int last);

  MinimalStandardRandom random_;
  RandomTable table_;
  GradientNoise noise_;
  RgbaImage* scratch_ = nullptr;
  int pass_direction_ = 2;
  float light_unit_[3] = {0, 0, 1};
  bool grid_refused_ = false;
  WarnOnce warning_;
};
