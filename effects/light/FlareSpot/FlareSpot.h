// FlareSpot: the ghost spots a lens throws when a bright light shines into
// it. A polygonal source at the start point sends rays toward the end point
// into a lens of spherical surfaces; the hits on every surface outline that
// surface's ghost, filled with a soft, coloured, partly whitened shade at
// 2 x 2 samples per pixel and added over the input.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/node.h"
#include "lens_tables.h"

struct FlareSpotInfo {
  ImageInput input[1];
  ImageOutput output;
  LineOverlayQ7 line_handle;
  CrosshairOverlayQ7 start_handle;
  CrosshairOverlayQ7 end_handle;
  PositionControlQ7 end;
  PositionControlQ7 start;
  FloatControlQ7 radius;
  FloatControlQ7 min_scale;
  FloatControlQ7 max_scale;
  FloatControlQ7 brightness;
  FloatControlQ7 saturation;
  FloatControlQ7 defocus;
  IntegerControlQ7 source_sides;
  ListControlQ7 lens;
  CheckboxControlQ7 edge_boost;
  IntegerControlQ7 more_elements;
  IntegerControlQ7 random;
  ButtonControlQ7 load;
  FileControlQ7 lens_file;
  CheckboxControlQ7 colour_override;
  ColourControlQ7 colour_start;
  ColourControlQ7 colour_end;
};

// Room for a ghost of 80 sides clipped by the four sides of the frame.
constexpr int kGhostPoints = 90;

// One surface's ghost, in sample coordinates (2 x 2 per pixel).
struct FlareSpotGhost {
  int count = 0;
  float points[kGhostPoints][2];
  float y_min = 0, y_max = 0;
  double cx = 0, cy = 0;        // where the central ray meets the surface
  double r_src = 0, r_ghost = 0;
  int colour[3] = {0, 0, 0};
  int white = 0;
};

// How far out a sample at distance D from the ghost's centre lies in the
// falloff from the source-sized core (0) to the rim (1), not yet clamped:
// (D delta - r_src) / (r_ghost - r_src); a ghost the size of the source
// takes the limit, a step at D delta = r_src.
double flarespot_falloff(double D, double delta, double r_src, double r_ghost);

// Hue (0..32767 around the circle) of surface i of n: a blend from `start`
// to `end` with the override, else a fixed sequence.
int flarespot_hue(int i, int n, bool override_colours, int start, int end);

class FlareSpot : public PluginQ7, public FlareSpotInfo, public OverlayQ7 {
 public:
  FlareSpot();
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_colour_override_enables();
  // The lens to draw for list entry `choice` (1..5) with `extra` inserted
  // surfaces per gap; reads the lens file for "User Defined", and on a
  // failure warns and turns the list back to its first entry.
  const LensTable* get_lens(int choice, int extra);

  // Where relative lens file names are looked for (ends with '/'); empty
  // when the home's path does not fit.
  char lens_directory[512] = {0};
  int generator_state = 0;

  // Per frame.
  std::vector<FlareSpotGhost> ghosts;
  double dir_x = 0, dir_y = 0;
  int W = 0, H = 0;
  double a1 = 1, a2 = 1;
  bool boost_edges = true;
  int64_t* planes[3] = {nullptr, nullptr, nullptr};

  void draw_ghost_rows(int first, int last);

 private:
  void build_ghosts(const LensTable& lens);
  LensTable user_lens_;
  LensTable expanded_lens_;
  int user_count_ = 0;
};
