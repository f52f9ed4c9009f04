// NightVision: a shot seen through night-vision goggles. The picture turns
// grey, goes through a contrast curve, gain and lift, is tinted (green by
// default), optionally defocused, blooms in its highlights, takes sensor
// grain (single pixels or soft blobs), and is framed by one or two soft
// eyepieces with an optional aiming reticle in one of five shapes. Eight
// "Demos" presets; handles place the centre and size the reticle and the
// eyepieces.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/exact_poly.h"

constexpr int kNightVisionTableSize = 32768;  // gaussian and bit tables
constexpr int kNightVisionUniformSize = 2048;

// The two eyes' clear radius, dragged at the right eye's right edge. A drag
// writes the radius as it lands, negative too.
class BinocularOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* clear_radius);
  // Both eyes, and the handle at the right eye's right edge.
  void draw();

  FloatControlQ7* wrapper = nullptr;
  float position_x = 0.5f, position_y = 0.5f;
  float clear_radius = 0, separation = 0;
  float handle_x = 0, handle_y = 0;
};

struct NightVisionInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 size_handle;
  CircleOverlayQ7 clear_radius_handle;
  BinocularOverlayQ7 binocular_handle;

  ListControlQ7 demos;
  ColourControlQ7 tint;
  FloatControlQ7 contrast;
  FloatControlQ7 brightness;
  FloatControlQ7 lift;
  CheckboxControlQ7 do_defocus;
  FloatControlQ7 defocus;
  CheckboxControlQ7 do_highlight;
  FloatControlQ7 range;
  FloatControlQ7 softness;
  FloatControlQ7 highlight_boost;
  CheckboxControlQ7 add_grain;
  FloatControlQ7 grain_amount;
  IntegerControlQ7 grain_size;
  CheckboxControlQ7 do_grain_defocus;
  FloatControlQ7 grain_defocus;
  CheckboxControlQ7 luminance_bias;
  ListControlQ7 reticle_type;
  SizeControlQ7 size;
  PositionControlQ7 position;
  CheckboxControlQ7 use_default;
  FloatControlQ7 thickness1;
  FloatControlQ7 thickness2;
  FloatControlQ7 thickness3;
  ColourControlQ7 colour;
  CheckboxControlQ7 do_border;
  ListControlQ7 border_type;
  SizeControlQ7 clear_radius;
  SizeControlQ7 separation;
  FloatControlQ7 edge_softness;
};

// What one frame's grain reads.
struct NightVisionTables {
  int gaussian[kNightVisionTableSize];
  int bits[kNightVisionTableSize];
  float uniform[kNightVisionUniformSize];
};

struct NightVisionGrain {
  int radius = 1;  // 1 or less: one value per pixel; else blobs
  bool luminance_bias = false;
};

// The grain of a frame into `grain` (filled with 16383 beforehand), read
// against the picture `picture` for the luminance bias, in the kFixedBands
// bands of framework/row_split.h, each starting its table indices from its
// first row. Blobs add band after band in ascending order, whatever the
// processor count. False, with the grain left as it was, when the blob
// kernel (or the bias of each pixel) cannot be made.
bool night_vision_grain(RgbaImage* grain, const RgbaImage* picture, const NightVisionTables& t,
                        const NightVisionGrain& s);

// The eyepiece geometry and reticle of one frame.
struct NightVisionDevice {
  float X = 0, Y = 0;    // centre in pixels (row 0 the bottom)
  float a0 = 1, a1 = 1;  // pixel aspect values
  float V = 0, U = 0;    // reticle radii, horizontal and vertical
  float w1 = 1, w2 = 1, w3 = 1;
};

class NightVision : public PluginQ7, public NightVisionInfo, public OverlayQ7, public ExactPoly {
 public:
  NightVision();
  ~NightVision() override;
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void load_demo(double time);
  void update_defocus_enables();
  void update_highlight_enables();
  void update_grain_enables();
  void update_grain_defocus_enables();
  void update_thickness_enables();
  void update_border_enables();
  void update_border_type_enables();
  void update_reticle_enables();

  // The frame's geometry from the controls and the output image.
  NightVisionDevice device(const RgbaImage* out) const;
  void apply_border(RgbaImage* out, const NightVisionDevice& d);
  void draw_reticle(RgbaImage* layer, const NightVisionDevice& d);
  void composite_reticle(RgbaImage* out, const RgbaImage* layer);

  NightVisionTables* tables;
  // The gaussian deviates run on from frame to frame.
  TripleLcgRandom lcg3;
  GaussRandom gauss{&lcg3};
  int gauss_seed = 1;

 private:
  void set_handle_visibility();
};
