// ZoneStreak: a star filter. The pixels of the source whose luminance lies
// in a band are veiled by a drifting haze, and every one that survives
// shines long, tapering, spectrally tinted streaks in a few fixed
// directions, added over the background or shown alone.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "framework/warn_once.h"
#include "glow/glow_kit.h"
#include "imagelib/colour_science.h"
#include "imagelib/diffraction_streaks.h"

struct ZoneStreakInfo {
  ImageInput input[3];
  ImageOutput output;
  ListControlQ7 display;
  TextControlQ7 intensity_caption;
  FloatControlQ7 level;
  FloatControlQ7 range;
  TextControlQ7 atmospheric_caption;
  TextControlQ7 movement_caption;
  IntegerControlQ7 atmosphere_seed;
  FloatControlQ7 atmosphere_detail;
  FloatControlQ7 atmosphere_density;
  FloatControlQ7 move_x;
  FloatControlQ7 move_y;
  FloatControlQ7 move_z;
  ListControlQ7 colour_source;
  ColourControlQ7 streak_colour;
  TextControlQ7 streaks_caption;
  IntegerControlQ7 streak_count;
  FloatControlQ7 streak_length;
  FloatControlQ7 streak_rotation;
  FloatControlQ7 streak_strength;
  FloatControlQ7 streak_contrast;
  FloatControlQ7 trim;
};

// The streak work of a frame, summed over the zone's pixels: eight units
// for every streak step (a square root and a ramp lookup) and 64 for every
// arm set up (again in every band it reaches); a unit is about a nanosecond
// of one core. Beyond the limit the effect warns and passes input A on.
constexpr double kZoneStreakMaxWork = 4.0e10;

class ZoneStreak : public PluginQ7, public ZoneStreakInfo, public OverlayQ7, public CLRQ7 {
 public:
  ZoneStreak();
  void process_frame() override;
  void prepare_frame() override;

  void update_display_enables();
  void update_colour_enables();
  void build_tone_table(float c);

  // Row workers of the streak stage.
  void draw_streak_rows(int first, int last);
  void tone_rows(int first, int last);

  GlowKit kit;
  StreakDef streak_table[1000];
  bool streak_table_filled = false;
  uint16_t tone[160000];
  float tone_contrast = -1;

 private:
  bool streak_stage();
  // Per frame.
  float* planes_[3] = {nullptr, nullptr, nullptr};
  StreakRamp* ramp_ = nullptr;
  int count_ = 0, length_ = 0;
  float rotation_ = 0;
  double aspect_ = 1;
  struct Light {
    int x, y, r, g, b;
  };
  std::vector<Light> lights_;
  WarnOnce warning_;
};
