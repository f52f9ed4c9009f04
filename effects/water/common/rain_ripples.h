// Rain on water: a list of circular ripples that raindrops start, each ring
// growing outwards and dying away, spawned every frame from the seed and
// the frame number and summed into a height plane.
//
// Flat: centres in frame widths (x 0..1, y 0..H/W from row 0), rings
// corrected for the pixel aspect. Mapped: centres on the water plane of the
// perspective renderer, optionally fading out towards one side.
//
// A ripple behind its front (centre distance d <= R = speed x age) has the
// height amplitude x sin(2 pi k (R - d)), k = impact x 10, in 1024 steps per
// wavelength; 0 at and beyond the front. Its amplitude exp(-decay x age)
// reaches 0.004 after 20 x endurance frames; the first height pass that
// finds it below marks it finished and the retiring frees it.
//
// The list keeps its documented quirks: a frame rendered again spawns its
// ripples again; an earlier frame drops the ripples born after it; the
// Output Map frames skip the retiring. So that a long render cannot run out
// of memory the list holds at most kMaxRainRipples, the oldest dropped
// first (with one warning).
#pragma once

#include <vector>

#include "imagelib/projective_map.h"
#include "water_surface.h"

constexpr size_t kMaxRainRipples = 100000;

struct RainRipple {
  float x = 0, y = 0;  // centre, plane units
  int birth_frame = 0;
  int finished = 0;
  float age = 0;    // (frame - birth_frame) x 0.05
  float decay = 0;  // ln 250 / endurance
  float speed = 0;  // ring radius per unit of age
  float amplitude = 0;
};

struct RainState {
  int width = 0, height = 0;
  int random_state = -1;
  const float* sine_table = nullptr;  // 0.5 sin(2 pi i / 1024)
  float rate = 0.5f;                  // "Rain Freq" x 0.1
  float impact = 1;                   // "Rain Impact"
  float radius = 0.1f;                // "Rain Radius" x 0.01
  float endurance = 1;                // "Rain Enduran"
  bool mapped = false;
  float spread_x = 1, spread_y = 1;  // mapped: "Extend in X/Y" x 0.01
  // Oldest first: the newest ripple is the back (the head of the list).
  std::vector<RainRipple> ripples;
  bool cap_warned = false;
};

// Which way the mapped ripples fade: 0 not at all, 1 Up, 2 Down, 3 Right,
// 4 Left. For Down and Left the bounds come mirrored (1 - value).
struct RainFade {
  int direction = 0;
  float low = 0, high = 1;
};

// The state for a frame time: trunc(-(seed + time)), held to the int range.
int rain_random_state(double seed, double time);

// One frame's ripples: drops those born after `frame`, spawns
// trunc(rate x 10 + jitter) new ones (jitter -2..2), ages all.
void spawn_rain_ripples(RainState& s, int frame);
// Rebuilds the list from empty over the frames first .. end - 1 (jitter
// -10..10, nothing below rate 0.1), retiring as it goes.
void preroll_rain_ripples(RainState& s, int first_frame, int end_frame);
// Clears the W x H plane and adds every live ripple; marks the faded ones
// finished. `pixel_aspect` is the output's numerator / denominator.
void add_ripple_heights(RainState& s, float* plane, float pixel_aspect);
// The same on the water plane: boxes through the water-to-frame map, pixels
// through the frame-to-water map; `aspect_den` the output's pixel-aspect
// denominator.
void add_ripple_heights_mapped(RainState& s, float* plane, const ProjectiveMap& water_to_frame,
                               const ProjectiveMap& frame_to_water, float aspect_den, const RainFade& fade);
// Frees the finished ripples.
void retire_rain_ripples(RainState& s);

// The fade factor of a ripple whose coordinate along the fade is c.
float rain_fade_factor(const RainFade& fade, float c);

// Grey map of the ripple heights: trunc((h + 0.5) x 32767), clamped, into
// all four channels.
void write_height_map(const float* plane, RgbaImage* output);

// The water's heights from the ripple plane: clamp(wave height x ripple
// height + 0.5, 0, 1).
class RainHeights : public WaterHeights {
 public:
  void height_row(int y, float* row, const WaterSurface& surface) const override;
  const float* ripple_plane = nullptr;
  float wave_height = 0.1f;
};
