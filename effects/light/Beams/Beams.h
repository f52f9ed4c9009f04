// Beams: light streaming out of the edges of input A. The edges are found,
// shaped by a tone curve, optionally eaten by drifting noise (dusty air),
// and rays cast from a source point to every border pixel carry their
// brightness outward; the blurred result is added over the background,
// input B. Input C may colour the beams.
#pragma once

#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/gradient_noise.h"
#include "effects/light/rays/ray_walk.h"

struct BeamsInfo {
  ImageInput input[3];  // edges, background, colour source
  ImageOutput output;
  CrosshairOverlayQ7 source_handle;
  CircleOverlayQ7 dim_circle;
  ListControlQ7 display;
  TextControlQ7 edge_caption, atmosphere_caption, movement_caption;
  PositionControlQ7 source;
  SizeControlQ7 dim_distance;
  FloatControlQ7 edge_softness, edge_contrast, edge_brightness, trim;
  ListControlQ7 beam_type;
  IntegerControlQ7 atmosphere_seed;
  FloatControlQ7 atmosphere_frequency, atmosphere_amount;
  FloatControlQ7 move_x, move_y, move_z;
  FloatControlQ7 light_brightness;
  ListControlQ7 colour_source;
  ColourControlQ7 single_colour;
  FloatControlQ7 density;
  CheckboxControlQ7 split_blur;
  FloatControlQ7 r_blur, g_blur, b_blur, rgb_blur;
};

class Beams : public PluginQ7, public BeamsInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  // A frame it cannot render shows input B, which the beams are cast over
  // (input A when it shows the edges).
  int passed_input() const override;
  void prepare_frame() override;
  // The rays' sums (16 bytes a pixel) and the edge image (8), with the
  // edge map's luma image (8) and, softened, the blur's copy of it (8).
  double frame_memory(int width, int height) override {
    return (double)width * height * (16 + 8 + 8 + (edge_softness.value > 0 ? 8 : 0));
  }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_split_blur_enables();
  void update_colour_enables();
  void update_display_enables();

  GradientNoise noise;
  MinimalStandardRandom generator;
  bool first_frame = true;

 private:
  // The toned edge map of input A in edges_ (red, green and blue alike);
  // false when memory runs out for it (its work image, or its blur).
  bool make_edge_map(float softness, float contrast, float brightness);
  void cast_beam_rays();
  void composite_rows(int first, int last);

  // Per frame.
  int W_ = 0, H_ = 0, T_ = 0, beam_ = 2, colour_ = 1;
  float s_ = 1, c_ = 1, sx_ = 0, sy_ = 0, rd_ = 0, q_ = 0, gain_ = 0, decay_ = 0;
  float k_ = 0, amount_ = 0, ox_ = 0, oy_ = 0, oz_ = 0;
  float box_[3] = {32767, 32767, 32767};
  RgbaImage* edges_ = nullptr;
  RaySums* sums_ = nullptr;
};
