// PlasmaDisk: a plasma ball. Bolts leave the centre of a disc, crawl out to
// its rim and branch on the way, in a coloured glow; two optional fingers
// attract thicker bolts and keep the others out of their sectors. Each life
// cycle of frames brings new bolts, which morph and turn within it.
#pragma once

#include "effects/light/bolt/plasma_path.h"
#include "framework/node.h"

struct PlasmaDiskInfo {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 finger_a_handle;
  CrosshairOverlayQ7 finger_b_handle;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 radius_circle;
  CircleOverlayQ7 branching_circle;
  PositionControlQ7 centre;
  SizeControlQ7 radius;
  SizeControlQ7 branching;
  FloatControlQ7 power;
  FloatControlQ7 strength;
  ColourControlQ7 colour;
  ListControlQ7 mode;
  FloatControlQ7 min_light;
  FloatControlQ7 illumination;
  IntegerControlQ7 seed;
  CheckboxControlQ7 user_bolts;
  IntegerControlQ7 bolts;
  FloatControlQ7 thick;
  FloatControlQ7 intensity_var;
  FloatControlQ7 brightness;
  CheckboxControlQ7 user_branch;
  FloatControlQ7 branch_density;
  FloatControlQ7 min_branch_angle;
  FloatControlQ7 max_branch_angle;
  CheckboxControlQ7 user_rotation;
  FloatControlQ7 rot_rate;
  CheckboxControlQ7 user_glow;
  FloatControlQ7 glow_radius;
  FloatControlQ7 glow_bright;
  CheckboxControlQ7 user_life;
  IntegerControlQ7 stem_cycle;
  IntegerControlQ7 branch_cycle;
  IntegerControlQ7 twig_cycle;
  IntegerControlQ7 life_cycle;
  CheckboxControlQ7 user_global;
  FloatControlQ7 jitter;
  FloatControlQ7 wobble_scale;
  CheckboxControlQ7 use_finger_a;
  FloatControlQ7 attract_a;
  PositionControlQ7 a_centre;
  CheckboxControlQ7 use_finger_b;
  FloatControlQ7 attract_b;
  PositionControlQ7 b_centre;
};

// One bolt: its polar points around the centre, end radius, base angle
// (degrees) and kind (0 disc bolt, 1 finger A, 2 finger B).
struct DiscBoltRecord {
  PolarBolt polar;
  float end_radius = 0;
  float base_angle = 0;
  int kind = 0;
};

class PlasmaDisk : public PluginQ7, public PlasmaDiskInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_mode_enables();
  void update_bolt_enables();
  void update_branch_enables();
  void update_rotation_enables();
  void update_life_cycle_enables();
  void update_global_enables();
  void update_glow_enables();
  void update_finger_a_enables();
  void update_finger_b_enables();

  // The frame record.
  struct Params {
    float cx = 0, cy = 0;  // centre, pixels
    float D = 0, Bq = 0;   // disc and branching ring radii
    PlasmaShape shape;
    float min_angle = 0, max_angle = 0;
    float branch_spacing[2] = {0, 0}, twig_spacing[2] = {0, 0};
    float a_spacing[4] = {0, 0, 0, 0}, b_spacing[4] = {0, 0, 0, 0};
    float radius[7] = {0, 0, 0, 0, 0, 0, 0};  // stamp radii by table
    int life = 0;
    float rotation = 0;
    bool use_a = false, use_b = false;
    GlowStampTable* table[7] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    int colour[3] = {0, 0, 0};
    int width = 0, height = 0;
    int bolt_count = 0;
    float intensity_var = 1;
    float sA = 0, sB = 0;
    float angle_a = 0, angle_b = 0;  // degrees, 0..360
    float dist_a = 0, dist_b = 0;
    float wobble_scale = 1;
    float fh = 1, fv = 1;
    int frame = 0;
  };

  // Keeps "Radius" above "Branching" in the panel.
  void order_radii();
  bool make_disc_bolt(DiscBoltRecord& rec, int c1, int c2, int c3, float rotation);
  bool make_finger_bolt(DiscBoltRecord& rec, int c1, int c2, int kind);
  int pick_disc_branches(const float* X, const float* Y, int count, BranchRecord* records, bool twigs, int& counter);
  int pick_finger_branches(const float* X, const float* Y, int count, BranchRecord* records, int level, int& counter,
                           int kind);
  void draw_disc_polyline(const float* X, const float* Y, int count, StampCanvas& canvas, int table, float I,
                          const DiscBoltRecord& rec);
  bool draw_disc_bolts(const DiscBoltRecord* records, int count, int p_counter, StampCanvas& canvas);
  // The frame record and the glow and composite settings from the panel
  // (after keeping "Radius" above "Branching").
  void fill_params(PlasmaFinish& finish);
  // Stamp tables, random tables, bolt records and every bolt stamped into
  // `layer` (cleared); false when memory runs out.
  bool stamp_bolts(RgbaImage& layer);

  // Redraws of a bolt's angle (and of a finger limb's target) stop here:
  // the table gives its draws two at a time, so more would only repeat.
  static constexpr int kMaxRedraws = kPlasmaTableSize / 2;

  Params p;
  PlasmaTables tables;
  MinimalStandardRandom rng;
};
