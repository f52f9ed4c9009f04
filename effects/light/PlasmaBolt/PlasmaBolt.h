// PlasmaBolt: a bundle of plasma bolts from a start point to an end point,
// each a coarse fan of three to five points roughened into a stem, with
// branches from a window along the line and twigs off them; limbs leaving
// the circle of the start-end distance are pulled back onto it and dimmed.
#pragma once

#include "effects/light/bolt/plasma_path.h"
#include "framework/node.h"

class FloatControlQ7;

// The draw guide: handle 1 sets "Branch Start", 2 "Branch End" and 3
// "Percent Draw", each the mouse's distance from the start in percent of
// the start-end distance.
class PlasmaBoltOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* draw, FloatControlQ7* branch_start,
            FloatControlQ7* branch_end);

  FloatControlQ7* wrapper[3] = {nullptr, nullptr, nullptr};  // handles 1, 2, 3
  // Copies taken when drawn: start and end in output pixels, the three
  // percentages (draw, branch start, branch end) and the handle positions.
  float sx = 0, sy = 0, ex = 0, ey = 0;
  float percent_draw = 100, branch_start = 0, branch_end = 0;
  float part_x[3] = {0, 0, 0}, part_y[3] = {0, 0, 0};
  float value = 0;  // the dragged value
};

struct PlasmaBoltInfo {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 start_handle;
  CrosshairOverlayQ7 end_handle;
  PlasmaBoltOverlayQ7 draw_guide;
  PositionControlQ7 start;
  PositionControlQ7 end;
  FloatControlQ7 percent_draw;
  FloatControlQ7 branch_start;
  FloatControlQ7 branch_end;
  IntegerControlQ7 bolts;
  FloatControlQ7 branch_density;
  FloatControlQ7 min_branch_angle;
  FloatControlQ7 max_branch_angle;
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
  IntegerControlQ7 stem_wobble;
  IntegerControlQ7 branch_wobble;
  IntegerControlQ7 twig_wobble;
  IntegerControlQ7 life_wobble;
  FloatControlQ7 jitter;
  FloatControlQ7 wobble_scale;
};

class PlasmaBolt : public PluginQ7, public PlasmaBoltInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_mode_enables();

  struct Params {
    float start_x = 0, start_y = 0, end_x = 0, end_y = 0;
    float R = 0.0001f;  // start-end distance
    float window_start = 0, window_end = 0;
    float drawn = 1;
    PlasmaShape shape;
    float min_angle = 0, max_angle = 0;
    float branch_spacing[2] = {0, 0}, twig_spacing[2] = {0, 0};
    float radius[3] = {0, 0, 0};  // stamp radii: stem, branch, twig
    GlowStampTable* table[3] = {nullptr, nullptr, nullptr};
    int life = 0;
    int colour[3] = {0, 0, 0};
    int bolts = 0;
    float intensity_var = 0;
    float bolt_angle = 0;  // degrees
    float wobble_scale = 1;
    int frame = 0;
  };

  // The coarse fan of bolt record b from its three counters.
  void make_plasmabolt_record(PolarBolt& bolt, int a, int m, int c);
  int pick_plasmabolt_branches(const float* X, const float* Y, int count, BranchRecord* records, int capacity,
                               bool twigs, int& counter);
  void draw_plasmabolt_polyline(const float* X, const float* Y, int count, StampCanvas& canvas, int type, float F,
                                const PolarBolt& bolt);
  bool grow_plasmabolt_bolts(const PolarBolt* records, StampCanvas& canvas);
  // The frame record and the glow and composite settings from the panel.
  void fill_params(PlasmaFinish& finish);
  // Stamp tables, random tables, bolt records and every bolt stamped into
  // `layer` (cleared); false when memory runs out.
  bool stamp_bolts(RgbaImage& layer);

  Params p;
  PlasmaTables tables;
  MinimalStandardRandom rng;
};
