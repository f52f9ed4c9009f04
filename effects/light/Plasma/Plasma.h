// Plasma: a bundle of wobbling electric arcs between a start and an end
// point, whose ends scatter in a circle around each point and whose stems
// are pushed aside where their course crosses light parts of a guide
// (input B's red); every random value morphs between two fixed shapes.
#pragma once

#include "effects/light/bolt/plasma_path.h"
#include "framework/node.h"

struct PlasmaInfo {
  ImageInput input[2];
  ImageOutput output;
  LineOverlayQ7 line_handle;
  CircleOverlayQ7 start_circle;
  CrosshairOverlayQ7 start_handle;
  CrosshairOverlayQ7 end_handle;
  CircleOverlayQ7 end_circle;
  PositionControlQ7 start;
  PositionControlQ7 end;
  SizeControlQ7 start_variance;
  SizeControlQ7 end_variance;
  FloatControlQ7 percent_draw;
  IntegerControlQ7 path_points;
  IntegerControlQ7 bolts;
  FloatControlQ7 branch_density;
  FloatControlQ7 min_branch_angle;
  FloatControlQ7 max_branch_angle;
  IntegerControlQ7 stem_wobble;
  IntegerControlQ7 branch_wobble;
  IntegerControlQ7 twig_wobble;
  IntegerControlQ7 seed;
  ColourControlQ7 colour;
  FloatControlQ7 thickness;
  FloatControlQ7 brightness;
  FloatControlQ7 air_glow_rad;
  FloatControlQ7 air_glow_bri;
  FloatControlQ7 intensity_var;
  ListControlQ7 mode;
  FloatControlQ7 min_env_light;
  FloatControlQ7 env_ill_scale;
};

class Plasma : public PluginQ7, public PlasmaInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_mode_enables();

  // The frame record.
  struct Params {
    float start_x = 0, start_y = 0, end_x = 0, end_y = 0;
    PlasmaShape shape;
    float min_angle = 0, max_angle = 0;
    float branch_spacing[2] = {0, 0}, twig_spacing[2] = {0, 0};
    float radius[3] = {0, 0, 0};  // stamp radii: stem, branch, twig
    GlowStampTable* table[3] = {nullptr, nullptr, nullptr};
    float drawn = 1;
    int width = 0, height = 0;
    int path_points = 0, bolts = 0;
    float start_variance = 0, end_variance = 0;
    float intensity_var = 0;
    int colour[3] = {0, 0, 0};
    float fh = 1, fv = 1;
  };

  // Stem of one bolt from its jittered end points, walking the guide;
  // returns its point count (path points + 2).
  int build_plasma_stem(int threshold, const RgbaImage& guide, int& counter, float* X, float* Y);
  // Branch or twig starts (at most kRecords kept).
  int pick_plasma_branches(const float* X, const float* Y, int count, BranchRecord* records, bool twigs, int& counter);
  void draw_plasma_polyline(const float* X, const float* Y, int count, StampCanvas& canvas, int type, float F);
  // All bolts into the canvas; false when memory runs out.
  bool grow_plasma_bolts(const RgbaImage& guide, StampCanvas& canvas);
  // The frame record and the glow and composite settings from the panel.
  void fill_params(PlasmaFinish& finish);
  // Stamp tables, random tables and every arc stamped into `layer`
  // (cleared); false when memory runs out.
  bool stamp_bolts(RgbaImage& layer);

  static constexpr int kRecords = 128;

  Params p;
  PlasmaTables tables;
  MinimalStandardRandom rng;
};
