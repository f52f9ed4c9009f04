// TVSnow: the snow of a weak signal: bright speckle in colour or grey,
// optionally softened, added onto the picture. The speckle's positions are
// fixed; its values follow one draw of the effect's own stream per rendered
// frame, so a frame rendered twice snows differently.
#pragma once

#include <memory>

#include "framework/node.h"
#include "framework/random.h"

struct TVSnowInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 bw_input;
  FloatControlQ7 snow_brightness;
  FloatControlQ7 snow_density;
  FloatControlQ7 snow_styling;
  FloatControlQ7 fuzzy_snow;
};

class TVSnow : public PluginQ7, public TVSnowInfo, public OverlayQ7 {
 public:
  TVSnow();
  void process_frame() override;

  const float* noise;
  // Carries on from the noise table's fill.
  MinimalStandardRandom rng;
  int seed = -1;
  std::unique_ptr<RgbaImage> snow_image;
};
