// AddGrain: gaussian film grain of a chosen size. Per-channel strengths in
// percent of full scale; grain of up to a pixel is added pixel by pixel,
// larger grain is stamped as soft round blobs whose cells are thinned out at
// random. One grain value for all three channels ("Monochrome G") or one
// each; "Luminance Bi" spares the highlights.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "framework/random.h"

constexpr int kAddGrainTableSize = 32768;  // gaussian and mask tables
constexpr int kAddGrainUniformSize = 2048;

// What one frame's grain reads: the three gaussian tables (deviates times
// the strengths), the thinning mask and the uniform table the bands start
// from.
struct AddGrainTables {
  int red[kAddGrainTableSize];
  int green[kAddGrainTableSize];
  int blue[kAddGrainTableSize];
  int mask[kAddGrainTableSize];
  double uniform[kAddGrainUniformSize];
};

// The grain radius in pixels: trunc(grain size / scale + 0.5), scale being
// the frame's 720 / width; 1 when the scale is not above 0.
int add_grain_radius(int grain_size, float scale_720);

struct AddGrainSettings {
  int radius = 1;
  bool monochrome = true;
  bool luminance_bias = false;
  bool with_alpha = true;  // false: alpha is left to the caller
};

// The grain of a frame into `out` (the size of `in`), in the kFixedBands
// bands of framework/row_split.h, each starting its table indices from the
// uniform table at 4 x its first row x (width - 2). Radius 1 or less adds
// one grain value per pixel; larger radii copy the frame and then stamp the
// bands' blobs in ascending band order, rows split over the processors so
// that any thread count gives that order's pixels. False, with `out` a copy
// of `in`, when the blob kernel cannot be made.
bool add_grain(RgbaImage* out, const RgbaImage* in, const AddGrainTables& tables, const AddGrainSettings& s);

struct AddGrainInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 red;
  FloatControlQ7 green;
  FloatControlQ7 blue;
  IntegerControlQ7 grain_size;
  CheckboxControlQ7 monochrome;
  CheckboxControlQ7 luminance_bias;
};

class AddGrain : public PluginQ7, public AddGrainInfo, public OverlayQ7 {
 public:
  AddGrain();
  ~AddGrain() override;
  void process_frame() override;

  AddGrainTables* tables;
  // The gaussian deviates: one stream for the node's life, running on from
  // frame to frame.
  TripleLcgRandom lcg3;
  GaussRandom gauss{&lcg3};
  int gauss_seed = 1;
};
