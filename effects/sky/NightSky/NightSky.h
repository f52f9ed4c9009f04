// NightSky: the stars over a chosen place at a chosen date and time, as
// points, soft spots or spots with a white core, with optional twinkle
// streaks. Altitude grows toward higher rows (row 0 is the picture's bottom).
#pragma once

#include <cstdint>
#include <string>

#include "astrometry.h"
#include "catalogue.h"
#include "framework/node.h"
#include "imagelib/colour_science.h"

// The place is split over integer and float controls, so a method that needs one angle has to join
// the two. NightSky inherits this struct and reaches the controls by bare name.
struct NightSkyInfo {
  ImageInput input[1];
  ImageOutput output;
  ListControlQ7 demos;
  IntegerControlQ7 longitude_d;
  FloatControlQ7 longitude_m;
  IntegerControlQ7 latitude_d;
  FloatControlQ7 latitude_m;
  FloatControlQ7 altitude;
  FloatControlQ7 azimuth;
  IntegerControlQ7 year;
  IntegerControlQ7 month;
  IntegerControlQ7 day;
  IntegerControlQ7 hour;
  IntegerControlQ7 minute;
  FloatControlQ7 ut_offset;
  FloatControlQ7 vfield;
  IntegerControlQ7 magnitude;
  FloatControlQ7 mag_scale;
  CheckboxControlQ7 ignore_mag;
  CheckboxControlQ7 ignore_spec;
  ListControlQ7 draw_style;
  FloatControlQ7 scale;
  FloatControlQ7 sharpen;
  TextControlQ7 location;
  CheckboxControlQ7 add_twinkle;
  IntegerControlQ7 twinkles;
  IntegerControlQ7 streak_length;
  FloatControlQ7 streak_strength;
  CheckboxControlQ7 synchronise;
  AngleControlQ7 streak_rotation;
  IntegerControlQ7 range;
};

// One star after projection. The class letter and subclass travel with the position, so
// star_colour can take the row whole, while spectral_colour wants the two apart.
struct ProjectedStar {
  float x, y;
  float magnitude;
  int32_t flag;
  char spectral_class;
  int8_t subclass;
};

struct StreakRampEntryRGB {
  float r, g, b;
};

class NightSky : public PluginQ7, public NightSkyInfo, public OverlayQ7, public CLRQ7 {
 public:
  NightSky();
  ~NightSky() override;
  // A member-wise copy would leave two objects pointing at the same scratch, planes and ramp
  // buffers.
  NightSky(const NightSky&) = delete;
  NightSky& operator=(const NightSky&) = delete;

  void process_frame() override;
  void prepare_frame() override;

  // Panel rules (read at time -1).
  void update_draw_style_enables();
  void update_twinkle_enables();
  void apply_demo_preset(double time);
  void select_location(double time);

  // Fills the projected-star table for the current settings; false (with a
  // warning) when some star could not be placed.
  bool project_stars();
  float magnitude_brightness(float m) const;
  RgbaPixel spectral_colour(char letter, int subclass) const;
  RgbaPixel star_colour(const ProjectedStar& s) const;

  void draw_points_layer(int first, int last);
  void composite_points(int first, int last);
  void draw_soft_stars(int first, int last);
  void draw_twinkle_sources(int first, int last);
  // The const covers the members alone: the picture behind image is not const and can still be
  // drawn on.
  void blend_aspect_spot(float x, float y, float r, RgbaImage* image, int R, int G, int B, int A, int first,
                         int last) const;
  void draw_circular_spot(float x, float y, float r, RgbaImage* image, int R, int G, int B, int value, int first,
                          int last) const;
  void draw_streaks_band(int first, int last);
  void draw_twinkle_streak(int x, int y, const RgbaPixel& colour, int direction, bool backward, int first,
                           int last);
  void add_streak_light(int first, int last);

  StarData data;
  // Remembers values for the last instant and rewrites them inside its calls, so two threads must
  // not use this object at once.
  astro::Astrometry astrometry;
  // Must carry number 2 or 3 before a star is placed. With 0 or 1 the ephemeris reports no error
  // but returns the Sun's place instead of the Earth's.
  astro::SolarSystemBody earth{};
  astro::ObserverSite observer{};

  // Per frame.
  int frame_width = 0, frame_height = 0;
  float asp = 1;
  int magnitude_limit = 16;
  float magnitude_scale = 10;
  // Needs a double: near 2451545 a float moves in steps of 0.25, a quarter of a day.
  double julian_day = 0;
  double view_altitude = 0, view_azimuth = 0, field_of_view = 50;
  GrowableTable<ProjectedStar> projected{500, 100};
  int projected_count = 0;
  RgbaImage* scratch = nullptr;

  // Twinkle pass.
  float* planes[3] = {nullptr, nullptr, nullptr};
  // Raw pointer with its length beside it in ramp_count; both start empty, so a loop up to the
  // count touches nothing.
  StreakRampEntryRGB* ramp = nullptr;
  int ramp_count = 0;
  float streak_pixels = 0;
  float strength = 0;
  int directions = 0;
  float rotation = 0;
  // Fixed at eight slots, as is direction_weight, so an index into either must stay within 0 to 7.
  float direction_angle[8] = {};
  float direction_weight[8] = {};
};
