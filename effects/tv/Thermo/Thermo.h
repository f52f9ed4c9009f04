// Thermo: the look of a thermal camera. The picture's brightness, softened,
// gained and lifted, becomes a hue through the temperature curve and a
// value through the intensity curve, both six-point curves dragged on
// screen. Four presets and buttons that invert or flip either curve.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "effects/tv/six_point_curve.h"

constexpr int kThermoLiftSize = 16384;
constexpr int kThermoTemperatureSize = 3200;
constexpr int kThermoIntensitySize = 4096;

struct ThermoInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 handles[12];  // Temperature1..6, Intensity1..6

  CheckboxControlQ7 soften;
  FloatControlQ7 softening;
  FloatControlQ7 luminance_boost;
  FloatControlQ7 gamma;
  FloatControlQ7 blend;  // greyed; no part of the picture
  PositionControlQ7 points[12];
  ButtonControlQ7 basic, ripple, cold, hot;
  ButtonControlQ7 invert_temperature, invert_intensity, flip_temperature, flip_intensity;
};

// The blur amount of "Softening" on a frame whose 720-pixel scale is
// 720 / width: softening x width / 720.
inline float thermo_blur_amount(double softening, float scale_720) { return (float)(softening / scale_720); }

class Thermo : public PluginQ7, public ThermoInfo, public OverlayQ7 {
 public:
  Thermo();
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  SixPointCurve temperature_curve();
  SixPointCurve intensity_curve();
  void update_soften_enables();
  // Preset 0 Basic, 1 Ripple, 2 Cold, 3 Hot.
  void load_preset(int preset, double time);

  int frame_width = 0, frame_height = 0;
  // The lift table lasts while "Gamma" holds the value it was built for.
  uint16_t lift[kThermoLiftSize];
  float lift_gamma = -1;
  uint16_t temperature[kThermoTemperatureSize];
  uint16_t intensity[kThermoIntensitySize];
  float gain = 0;
};
