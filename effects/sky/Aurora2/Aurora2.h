// Aurora2: aurora curtains painted as a soft stroke along a Catmull-Rom
// path (the key), swirled by two gradient-noise displacement fields and an
// optional suction vortex, smoothed and composited additively over the
// input or a sky colour, with an optional light and matte.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/node.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/sprite.h"

struct Aurora2Info {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  CircleOverlayQ7 bright_circle;
  CircleOverlayQ7 dim_circle;
  CrosshairOverlayQ7 point_handle[6];
  CrosshairOverlayQ7 suction_handle;
  CircleOverlayQ7 suction_circle;

  ListControlQ7 demos;
  ListControlQ7 drawing_mode;
  FloatControlQ7 softness;
  FloatControlQ7 stroke_width;
  CheckboxControlQ7 smoothing;
  FloatControlQ7 smooth_x;
  FloatControlQ7 smooth_y;
  FloatControlQ7 swirl_bright;
  IntegerControlQ7 swirl_repeat;
  FloatControlQ7 swirl_magnitude_x;
  FloatControlQ7 swirl_magnitude_y;
  FloatControlQ7 swirl_density_x;
  FloatControlQ7 swirl_density_y;
  FloatControlQ7 swirl_density_z;
  FloatControlQ7 swirl_speed_x;
  FloatControlQ7 swirl_speed_y;
  FloatControlQ7 swirl_speed_z;
  CheckboxControlQ7 use_sky_colour;
  ColourControlQ7 sky_colour;
  CheckboxControlQ7 suction;
  IntegerControlQ7 pre_suck;
  FloatControlQ7 suction_amount;
  FloatControlQ7 twirling;
  CheckboxControlQ7 freeze_suction;
  SizeControlQ7 suction_radius_control;
  PositionControlQ7 suction_position;
  IntegerControlQ7 smoothing_points;
  IntegerControlQ7 seed;
  ListControlQ7 display;
  FloatControlQ7 blend_control;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
  CheckboxControlQ7 use_light;
  PositionControlQ7 light;
  ColourControlQ7 light_colour_control;
  ListControlQ7 lighting;
  SizeControlQ7 bright_radius_control;
  SizeControlQ7 dim_radius_control;
  FloatControlQ7 light_bright;
  FloatControlQ7 minimum_light;
  CheckboxControlQ7 track_light;
  FloatControlQ7 track_percent;
  ColourControlQ7 start_colour_control;
  PositionControlQ7 point1, point2, point3, point4, point5, point6;
  ColourControlQ7 end_colour_control;
  IntegerControlQ7 points;
  FloatControlQ7 colour_cycle;
};

enum { AURORA2_KEY = 1, AURORA2_TURB = 2, AURORA2_FINAL = 3 };
enum { AURORA2_BR_HARD = 1, AURORA2_BR_SOFT = 2 };
enum { AURORA2_ILLUMINATE = 1, AURORA2_ADD = 2 };

class Aurora2 : public PluginQ7, public Aurora2Info, public OverlayQ7 {
 public:
  Aurora2() = default;
  ~Aurora2() override;
  Aurora2(const Aurora2&) = delete;
  Aurora2& operator=(const Aurora2&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // ---- frame pieces, in the order process_frame runs them
  // Reads the controls into the frame parameters, makes both buffers
  // (cleared) and both sprites; false (with a warning) when memory runs out.
  bool begin_frame();
  // The path samples of the current points (also what the overlay draws).
  void resample_path(std::vector<float>& px, std::vector<float>& py) const;
  // The stroke along the path into the key buffer; moves a tracking light.
  void draw_key();
  // Walks one segment, queueing a stamp of its colour at every step but
  // the last; lay_key_stamps() lays the queue into the key buffer.
  void draw_key_segment(float x0, float y0, float x1, float y1, float t);
  void lay_key_stamps();
  // Every swirl pass into the swirl buffer, then the smoothing.
  // False when a pass's deposits cannot be had.
  bool run_swirl();
  bool swirl_pass(float depth);
  void composite_rows(int first_row, int last_row);
  // Frees the sprites and buffers.
  void end_frame();

  // ---- panel
  PositionControlQ7* point_control(int k);
  const PositionControlQ7* point_control(int k) const;
  // Points the path runs through: 3 to 6.
  int path_point_count() const;
  void update_softness_enables();
  void update_smoothing_enables();
  void update_sky_enables();
  void update_suction_enables();
  void update_matte_enables();
  void update_track_enables();
  void update_lighting_enables();
  void update_light_enables();
  void update_points_enables();
  void update_display_enables();
  void load_demo(double time);

  // ---- frame parameters, rewritten by begin_frame
  int32_t frame_width = 0, frame_height = 0;
  float light_x = 0, light_y = 0;
  int32_t light_rgb[3] = {0, 0, 0};
  int32_t start_rgb[3] = {0, 0, 0};
  int32_t end_rgb[3] = {0, 0, 0};
  float light_brightness = 0;
  float background_gain = 1;
  float bright_radius = 0, dim_radius = 0;
  int32_t light_on = 0;
  float density_x = 0, density_y = 0, density_z = 0;
  float magnitude_x = 0, magnitude_y = 0;
  float swirl_brightness = 0;
  float suction_strength = 0;
  float twirl = 0;
  float suction_x = 0, suction_y = 0;
  int32_t suction_on = 0;
  float suction_radius = 0;
  int32_t sky_rgb[3] = {0, 0, 0};
  int32_t sky_on = 0;
  int32_t matte_on = 0, matte_inverted = 0;
  RgbaImage* key_buffer = nullptr;
  RgbaImage* swirl_buffer = nullptr;
  GradientNoise noise;
  float aspect_x = 1, aspect_y = 1;
  Sprite* stroke_sprite = nullptr;
  float stroke_radius = 0;
  Sprite* softness_sprite = nullptr;
  float softness_radius = 0;
  int32_t drawing_mode_value = AURORA2_BR_HARD;
  float drift_x = 0, drift_y = 0, drift_z = 0;
  int32_t lighting_mode = AURORA2_ADD;
  float frame_scale = 1;
  float suction_time = 0;
  float swirl_time = 0;
  float blend = 0;

  struct KeyStamp {
    int32_t x, y;
    int32_t c[3];
  };
  std::vector<KeyStamp> key_stamps;
  // A swirled key pixel: its target and its scaled channels.
  struct SwirlDeposit {
    int32_t x, y;
    uint16_t s[4];
  };
};
