// Numbers: a paint-by-numbers look. After a gamma and a soft blur,
// saturation and value fall to a few levels (hue is only shifted), and the
// borders of the flat regions are outlined with hard lines or brush marks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/node.h"

struct NumbersInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 sat_levels;
  FloatControlQ7 val_levels;
  FloatControlQ7 colour_shift;
  FloatControlQ7 soften;
  FloatControlQ7 boost_sat;
  FloatControlQ7 boost_val;
  FloatControlQ7 gamma;
  FloatControlQ7 blend;
  CheckboxControlQ7 softer_brush;
  ListControlQ7 outlines;
  ColourControlQ7 brush;
};

class Numbers : public PluginQ7, public NumbersInfo, public OverlayQ7 {
 public:
  void prepare_frame() override { update_outline_enables(); }
  void process_frame() override;

  void update_outline_enables();
  void quantise_rows(int first, int last);
  // Marks every pixel whose quantised saturation or value differs from one
  // of its four neighbours (the first pixel of a line has none before it).
  void mark_borders(int first, int last);
  void paint_hard_lines(int first, int last);
  void stamp_brushes(int first, int last);
  void blend_source(int first, int last);

  // A level step's snapping: s to the nearest multiple of `step` (the lower
  // on a tie) times `gain`, within 0..32767.
  static int snap_level(int s, int step, float gain);

 private:
  std::unique_ptr<RgbaImage> softened_;
  std::vector<uint32_t> levels_;  // quantised (saturation << 16 | value) per pixel
  std::vector<uint8_t> border_;
  std::vector<uint16_t> sat_table_, val_table_;
  int hue_shift_ = 0;
  float blend_ = 0;
};
