// ShatterTurnSW: clip A broken into flat shards cut from a jittered polar
// grid around the frame centre. As "Turn" grows every shard flies out along
// its own ray and toward the viewer, tumbling about its centre, and the
// background (a colour, transparency or clip B) shows through the gaps.
#pragma once

#include <memory>

#include "../swengine/transition_block.h"

using ShatterTurnSWOverlayQ7 = ProgressLineOverlayQ7;

struct ShatterTurnSWInfo : TransitionBlock {
  ImageInput input[2];  // the clip that shatters, the "Clip" background
  ImageOutput output;
  ShatterTurnSWOverlayQ7 progress_handle;
  IntegerControlQ7 angle_div;
  FloatControlQ7 angle_random;
  IntegerControlQ7 radius_div;
  FloatControlQ7 radius_random;
  FloatControlQ7 speed;
  FloatControlQ7 min_speed;
  FloatControlQ7 rot_speed;
  IntegerControlQ7 seed;
  CheckboxControlQ7 back_cull;
};

// A shard corner's rest place (scene units), where it samples the texture
// (the same place), its flight per unit of "Turn" and its tumble angles
// (degrees about x, y, z).
struct ShardRecord {
  float x, y;
  float tex_x, tex_y;
  float dx, dy, dz;
  float tumble_x, tumble_y, tumble_z;
};

class ShatterTurnSW : public ShatterTurnSWInfo, public BlockTransition {
 public:
  // Room for 100 sectors by 100 rings, and slack.
  static constexpr int kShardRecords = 10201;
  // "Angle Div" at most.
  static constexpr int kMaxSectors = 100;

  ShatterTurnSW();
  // Without its table (not had when the node was made) the frame is input A
  // passed through.
  void process_frame() override;
  void prepare_frame() override;
  void read_transition_controls(SWTransitionEngine& e) override;
  void draw_transition_geometry(SWTransitionEngine& e, float aspect, float progress, bool) override {
    draw_shards(e, aspect, progress);
  }
  void draw_shards(SWTransitionEngine& e, float aspect, float progress);
  // The shard corners from the controls and the seed.
  void build_shards(const SWTransitionEngine& e);
  void mark_shards_stale() { stale_ = true; }

  int rings() const { return rings_; }
  int sectors() const { return sectors_; }
  const ShardRecord* shards() const { return shards_.get(); }

 private:
  std::unique_ptr<ShardRecord[]> shards_;
  int rings_ = 0, sectors_ = 0;
  bool stale_ = true;
  TransitionRandom random_;
};

// A shard polygon's vertices: x, y, texture s, t.
struct ShardVertex {
  float x, y, u, v;
};
struct ShardRect {
  float x_min, x_max, y_min, y_max;
};
// 2 wholly inside the rectangle, 0 all vertices beyond one edge, 1 partly.
int classify_shard_in_frame(const ShardRect& r, const ShardVertex* poly, int n);
// Keeps the part where sign x coordinate - bound <= 0 (axis 0 x, 1 y);
// returns the new count.
int clip_shard_half_plane(const ShardVertex* src, int n, ShardVertex* dst, float sign, float bound, int axis);
// Clips to the rectangle in place (poly holds room for 3 n vertices);
// false, with n 0, when nothing remains.
bool clip_shard_to_frame(const ShardRect& r, ShardVertex* poly, int& n);
