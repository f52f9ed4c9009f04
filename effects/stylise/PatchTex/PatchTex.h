// PatchTex: a texture grown from a sample of the picture by image quilting.
// Blocks of the sample are laid in overlapping rows, each picked among the
// near-best matches of its neighbours and joined to them along the
// cheapest cut through the overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/node.h"
#include "framework/random.h"

struct PatchTexInfo {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 block_handle;
  RectangleOverlayQ7 search_handle;
  PositionControlQ7 roi_centre;
  SizeControlQ7 block_width;
  SizeControlQ7 block_height;
  SizeControlQ7 search_width;
  SizeControlQ7 search_height;
  CheckboxControlQ7 advanced;
  FloatControlQ7 overlap;
  FloatControlQ7 search_scale;  // read by no step
  IntegerControlQ7 blur_radius;
  ListControlQ7 orientation;
  FloatControlQ7 tolerance;
  CheckboxControlQ7 normalise;
  SizeControlQ7 detail;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

class PatchTex : public PluginQ7, public PatchTexInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  // The sample, the block and the canvas (8 bytes a pixel each), the
  // normalised sample's grey copy and its blur's, the candidates and the
  // cut costs: they grow with the square of the width.
  double frame_memory(int width, int height) override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_normalise_enables(double time);
  void update_advanced_enables(double time);
  void update_matte_enables(double time);

  // The generator's start for a frame time: trunc(time x -1234567), held
  // within the int range with the same sign.
  static int seed_for(double time);

  void copy_search_region();
  void normalise_sample();
  void quilt();
  void choose_block(int x, int y, int* bx, int* by);
  void find_cut_paths(int x, int y, int bx, int by);
  void extract_block(int bx, int by);
  void copy_to_output(int first, int last);
  void apply_matte(int first, int last);

 private:
  // Squared colour distance of canvas (cx, cy) and search (sx, sy).
  int64_t difference(int cx, int cy, int sx, int sy) const;
  // The block at canvas place (x, y), beyond the vertical cut and (with
  // `below_cut`) below the horizontal one.
  void paste(int x, int y, bool below_cut);
  void smooth_seams(int x, int y, int radius);

  // The block, search and overlap sizes for a frame `width` wide, from
  // the controls held to their ranges.
  struct Sizes {
    int bw, bh, sw, sh, ow, oh;
  };
  Sizes sizes_for(int width) const;

  MinimalStandardRandom random_;
  int seed_ = 0;
  int W_ = 0, H_ = 0, bw_ = 0, bh_ = 0, sw_ = 0, sh_ = 0, ow_ = 0, oh_ = 0, CW_ = 0, CH_ = 0;
  std::unique_ptr<RgbaImage> search_, block_, canvas_;
  std::vector<int> vertical_cut_, horizontal_cut_;
  struct Candidate {
    int x, y;
    double error;
  };
  std::vector<Candidate> candidates_;
  std::vector<double> total_;  // cumulative cut costs
};
