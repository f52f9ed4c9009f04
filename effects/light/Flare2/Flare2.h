// Flare2: a diffraction flare (halo with fringes, streaks, glow) from one
// point light placed on the frame, with ghost reflections mirrored through
// a second point, added over input B.
#pragma once

#include "flare/flare_elements.h"
#include "framework/node.h"
#include "framework/warn_once.h"
#include "imagelib/colour_science.h"

struct Flare2Info {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 source_handle;
  CrosshairOverlayQ7 reflect_handle;
  ListControlQ7 halo_preset;
  FloatControlQ7 aperture;
  FloatControlQ7 halo_strength;
  IntegerControlQ7 halo_fringes;
  FloatControlQ7 fringe_strength;
  ListControlQ7 streak_preset;
  IntegerControlQ7 streak_count;
  FloatControlQ7 mono_streak;
  IntegerControlQ7 streak_length;
  AngleControlQ7 streak_rotation;
  FloatControlQ7 streak_strength;
  ListControlQ7 glow_preset;
  FloatControlQ7 glow_radius;
  FloatControlQ7 glow_strength;
  ListControlQ7 reflection_preset;
  IntegerControlQ7 reflections;
  FloatControlQ7 reflectivity;
  FloatControlQ7 reflect_scale;
  ListControlQ7 colour_from;
  ColourControlQ7 colour;
  PositionControlQ7 source;
  IntegerControlQ7 boost;
  FloatControlQ7 contrast;
  PositionControlQ7 reflect;
};

class Flare2 : public PluginQ7, public Flare2Info, public OverlayQ7, public CLRQ7 {
 public:
  void process_frame() override;
  // A frame it cannot render shows input B, which it lays itself over.
  int passed_input() const override { return 1; }
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_reflection_enables();
  void update_colour_from_enables();
  // Loads the entry chosen in one of the four preset lists.
  void load_halo_preset(double time);
  void load_streak_preset(double time);
  void load_glow_preset(double time);
  void load_reflection_preset(double time);

  // The light box (and its reflections) over black, from input A's size;
  // null when it cannot be made.
  RgbaImage* build_flare_source(const RgbaImage* a);

  FlareElements<float> elements;

 private:
  WarnOnce warning_;
};
