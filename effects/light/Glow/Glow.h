// Glow: the luminance of a glow source, blurred, becomes a two-coloured
// glow (outer colour where it is faint, core colour where it is strong)
// whose strength is also its alpha; shown alone, over the image or behind
// it through a matte, then optionally over or added to a background.
#pragma once

#include <cstdint>

#include "framework/node.h"

struct GlowInfo {
  ImageInput input[3];
  ImageOutput output;
  FloatControlQ7 radius;
  FloatControlQ7 brightness;
  ListControlQ7 type;
  ListControlQ7 style;
  CheckboxControlQ7 extract_matte;
  ColourControlQ7 outer_colour;
  ColourControlQ7 core_colour;
  FloatControlQ7 outer_bias;
  FloatControlQ7 core_bias;
};

class Glow : public PluginQ7, public GlowInfo, public OverlayQ7 {
 public:
  void process_frame() override;

  // Row workers; each writes `target_` from the glow image P and the
  // partner image `partner_`.
  void glow_source(int first, int last);
  void colour_glow(int first, int last);
  void glow_over(int first, int last);
  void glow_add(int first, int last);
  void glow_behind(int first, int last);
  void extract_matte_rows(int first, int last);

  // Bias entry per 15-bit level: up to 32768.
  uint16_t bias[32768];

 private:
  RgbaImage* glow_ = nullptr;
  RgbaImage* target_ = nullptr;
  const RgbaImage* partner_ = nullptr;
  int outer_[3] = {0, 0, 0}, core_[3] = {0, 0, 0};
  float brightness_ = 1;
};
