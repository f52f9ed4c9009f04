// Match: recolours input A so that the red, green and blue histograms of
// the result follow those of input B, while A keeps its own luminance. A
// low and a high point per channel bend the darkest and brightest parts of
// each channel linearly towards black and full scale; Blend mixes back
// towards A. Six handles show and move the six points.
#pragma once

#include <vector>

#include "framework/node.h"

// Handles 1 Red Low, 2 Green Low, 3 Blue Low, 4 Red High, 5 Green High,
// 6 Blue High: a line up the frame at the point's level, a square at a
// quarter, half and three quarters of the height for red, green and blue.
// Each handle's value is its level as a fraction of the width; its control
// holds the value x 100.
class MatchOverlayQ7 : public ValueHandlesOverlayQ7 {
 public:
  float value_at(int part, float x, float y) const override;
};

struct MatchInfo {
  ImageInput input[2];  // picture, reference
  ImageOutput output;
  MatchOverlayQ7 points_handle;
  FloatControlQ7 blend;
  FloatControlQ7 red_low, green_low, blue_low, red_high, green_high, blue_high;
};

class Match : public PluginQ7, public MatchInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override { points_handle.mouse(action, x, y); }

  static constexpr int kLevels = 32768;
  // The uniform Catmull-Rom spline through the points (xs increasing),
  // segment by segment whatever their spacing, at x; n >= 1.
  static float catmull_rom_at(const float* xs, const float* ys, int n, float x);
  // The normalised cumulative histograms of one image: kLevels entries per
  // channel (R, G, B), 0..32767.
  static void cumulative_tables(const RgbaImage& img, std::vector<int>* tables);
  // The levels whose normalised cumulative value is each u = 0..32767, by
  // bisection of `cumulative`, and the spline through them: kLevels entries.
  // Entries below 0 are held at 0.
  static void inverse_table(const int* cumulative, int* inverse);

 private:
  void match_histograms();
  // Per frame.
  int wm_ = 32767, wa_ = 1;
  std::vector<int> ca_[3], inverse_[3];
};
