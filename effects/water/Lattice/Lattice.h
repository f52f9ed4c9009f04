// Lattice: a sheet of glass made of regular cells (triangles, squares,
// pentagons, hexagons, octagons or dodecagons), each a rounded dome, laid
// over the input. The cells are drawn as a grey map that the glass surface
// takes as its heights; "ShowMap" shows the map itself.
#pragma once

#include "common/glass_surface.h"
#include "framework/node.h"
#include "imagelib/poly_render.h"

struct LatticeInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  CrosshairOverlayQ7 angle_centre_handle;
  CrosshairOverlayQ7 tweak_handle;
  AngleOverlayQ7 cell_angle_handle;
  GlassWrappers glass;
  FloatControlQ7 cell_curve;
  FloatControlQ7 cell_size;
  AngleControlQ7 cell_angle;
  PositionControlQ7 angle_centre;
  PositionControlQ7 tweak;
  CheckboxControlQ7 show_map;
  ListControlQ7 cell_shape;  // 1 Triangle .. 6 Dodecagon
  IntegerControlQ7 cell_count_x;
  IntegerControlQ7 cell_count_y;
};

class Lattice : public PluginQ7, public LatticeInfo, public OverlayQ7, public PolyRender {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void plot_pixel(int x, int y, ScanPolygon* polygon) override;


  // Cell builders: every cell, filled into rows first..last of the map.
  void build_triangle_cells(int first, int last);
  void build_square_cells(int first, int last);
  void build_pentagon_cells(int first, int last);
  void build_hexagon_cells(int first, int last);
  void build_octagon_cells(int first, int last);
  void build_dodecagon_cells(int first, int last);
  // Square, octagon, hexagon and dodecagon cells: column i at (i + 0.5) px,
  // row j at (j + y_half) py, odd columns raised by odd_shift.
  void build_grid_cells(const ScanPolygon& shape, float px, float py, float hx, float hy, float y_half,
                        float odd_shift, int first, int last);

  GlassSurface surface;
  float R = 0;  // cell radius in pixels
  RgbaImage* cell_map = nullptr;

 private:
  struct Cells;
  // Moves, turns, shifts, clips and fills one cell copied from `shape`.
  void fill_cell(const ScanPolygon& shape, float x, float y, const Cells& cells, int first, int last);
  Cells frame_cells() const;
};
