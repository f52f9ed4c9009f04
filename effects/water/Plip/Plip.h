// Plip: the rings drops make on still water. Up to five pools, each with
// its colour-coded handles, place a ring of ripples: centre, ring
// diameter, width of the rippled zone, wave height and the number of
// ripples across the zone. Their heights add (rest level 0) and the flat
// water renderer refracts the source through them. No state from frame to
// frame: animate "Ripple Diame" to spread a ring.
#pragma once

#include "effects/water/common/water_surface.h"

constexpr int kPlipPools = 5;
constexpr int kPlipProfileSize = 1024;

// One pool as a frame sees it.
struct RipplePool {
  float cx = 0, cy = 0;  // fractions of W and H
  float height = 0;      // "Height" x 0.01
  float profile[kPlipProfileSize] = {};
  float radius = 0;  // "Ripple Diame" x 0.5
  float zone = 0;    // "Ripple Zone": the rippled width in radii
  float inner = 0, outer = 0;
  float ripples = 1;  // half-waves across the zone
  int active = 0;
};

// The zone [radius - zone radius / 2, radius + zone radius / 2] and its
// 1024-entry profile: (0.5 + 0.5 sin(f ripples pi)) x a raised-cosine
// window, f running 0..1 across the zone (0 at both edges).
void make_plip_profile(RipplePool& pool);

// The heights of the active pools for WaterSurface.
class PlipHeights : public WaterHeights {
 public:
  void height_row(int y, float* row, const WaterSurface& surface) const override;
  RipplePool pools[kPlipPools];
  float inv_aspect_sq = 1;   // 1 / (a a), a the pixel aspect
  float inv_aspect2_sq = 1;  // 1 / (a2 a2)
};

// The ripple-zone handle: a square at the left end of the zone's outer
// ring; dragging it sets "Ripple Zone".
class PlipOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* zone_wrapper, int pool_number);

  float cx = 0.5f, cy = 0.5f;  // pool centre, fractions
  float diameter = 0.3f;
  int pool = 0;
  float value = 0;  // the zone being dragged
  FloatControlQ7* wrapper = nullptr;
  float part_x[1] = {0}, part_y[1] = {0};
};

struct PlipPoolControls {
  CheckboxControlQ7 on;
  PositionControlQ7 position;
  SizeControlQ7 diameter;  // "Ripple Diame"
  FloatControlQ7 zone;     // "Ripple Zone"
  FloatControlQ7 wave_height;  // "Height"
  FloatControlQ7 ripples;
};

struct PlipInfo {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle[kPlipPools];
  CircleOverlayQ7 diameter_handle[kPlipPools];
  PlipOverlayQ7 zone_handle[kPlipPools];
  CrosshairOverlayQ7 light_handle;
  PlipPoolControls pools[kPlipPools];
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
  CheckboxControlQ7 lighting;
  FloatControlQ7 light_bright;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 gloss;
  FloatControlQ7 contrast;
  ColourControlQ7 light_colour;
  FloatControlQ7 chromatic;
  FloatControlQ7 index;  // "General Inde"
  FloatControlQ7 blend;
  ListControlQ7 fill_mode;
};

class Plip : public PluginQ7, public PlipInfo, public OverlayQ7 {
 public:
  Plip() = default;
  Plip(const Plip&) = delete;
  Plip& operator=(const Plip&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // The surface's buffers (the pools' heights are worked row by row).
  double frame_memory(int width, int height) override { return water_surface_memory(width, height); }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_pool_enables(int pool);
  void update_matte_enables();
  void update_light_enables();

  WaterSurface surface;
  PlipHeights heights;
};
