// The refractive water surface: the source seen straight down through a
// height field.
//
// An effect supplies the heights (one float per output pixel, 0.5 the rest
// level, in units of the normalised frame coordinates u = x / (W - 1),
// v = y / (H - 1)) through a WaterHeights object. For every pixel the
// renderer takes the surface normal from height differences, bends a
// vertical line of sight through it by Snell's law and follows it down to
// the bottom at the pixel's height: that gives the source position where
// the line of sight ends (the x and y planes). Each output pixel is the
// area mean of the source, through an image pyramid, over the box the
// positions of neighbouring pixels span. An optional point light adds a
// highlight; chromatic aberration refracts red, green and blue separately,
// each deeper.
//
// Two variants: the flat one treats the frame as the water; the perspective
// one places the unit square of the water plane in the frame by four
// corners, and then lights the water through the two corner maps (the
// effect computes its heights in water-plane coordinates through them).
//
// Use:
//   1. fill the fields (fill_fields() covers the controls every water
//      effect has; set perspective and the corners for the perspective
//      variant);
//   2. render(heights): pyramid, planes, corner maps, heights.prepare(),
//      height rows, the channel passes, heights.release(), the source's
//      alpha into the output.
// An effect's own steps go around render(): what comes before the pyramid
// (Pool's fill of the output, say) before it, what comes after (a blend)
// after it. Fields the controls do not give (a fixed index) are set after
// fill_fields(). Effects that need their own sequence call the row passes
// themselves, each over all H rows with run_rows, in the order render()
// does.
//
// ripple_waves.h holds the sine ripple's heights (RippleWaveTables) and its
// six-point wave handle; ripple_controls.h the control rows the ripple
// effects share.
#pragma once

#include <string>

#include "framework/enable_rules.h"
#include "framework/node.h"
#include "imagelib/image_pyramid.h"
#include "imagelib/projective_map.h"

struct WaterSurface;

// What a water effect's waves are, for one frame.
class WaterHeights {
 public:
  virtual ~WaterHeights() = default;
  // On the calling thread, after the planes and maps are ready and before
  // the height rows: the tables or planes the rows read. False ends the
  // frame (a buffer could not be made).
  virtual bool prepare(const WaterSurface& surface) { return true; }
  // The W heights of row y (0 .. H - 1); called from row workers, so it
  // only reads.
  virtual void height_row(int y, float* row, const WaterSurface& surface) const = 0;
  // Frees what prepare made; runs whenever prepare ran.
  virtual void release() {}
};

// The controls every water effect has, as its parameter block holds them.
struct WaterControls {
  ListControlQ7* fill_mode = nullptr;  // "FillMode: %s": EdgeDup, Black, Wrap
  FloatControlQ7* index = nullptr;     // "Refract Inde"
  CheckboxControlQ7* lighting = nullptr;
  PositionControlQ7* light = nullptr;  // "Light_X", "Light_Y"
  FloatControlQ7* light_z = nullptr;
  FloatControlQ7* light_bright = nullptr;
  ColourControlQ7* light_colour = nullptr;
  FloatControlQ7* gloss = nullptr;
  FloatControlQ7* contrast = nullptr;
  FloatControlQ7* chromatic = nullptr;  // "ChromaticAb"
  CheckboxControlQ7* use_matte = nullptr;
  CheckboxControlQ7* invert_matte = nullptr;
};

// The six controls of the light (not "Lighting" itself).
void set_light_group_disabled(const WaterControls& c, bool disabled);

// What WaterSurface::render allocates for a width x height frame: the
// height, x, y and specular planes (16 bytes a pixel) and the image pyramid
// (its base and the reduced levels, 8 + 8 / 3).
inline double water_surface_memory(int width, int height) { return (double)width * height * (16 + 8 + 8.0 / 3); }

// Panel rules, each reading its check box at time -1: the light's controls
// are unavailable unless "Lighting" is on; "Invert Matte" unless "Use Matte".
void update_water_light_enables(const WaterControls& c);
void update_water_matte_enables(const WaterControls& c);

struct WaterSurface {
  // Output size.
  int width = 0, height = 0;
  int use_matte = 0, invert_matte = 0;
  // 0 repeat the border, 1 the sampler's fill colour, 2 wrap around.
  int fill_mode = 0;
  float index = 1.45f;
  // The light over the water ((0.5, 0.5) the centre) and its height.
  float light_x = 0.5f, light_y = 0.5f, light_z = 0.5f;
  // "Light Bright" x 0.01 while "Lighting" is on, else 0: the light is on
  // when it is above 0.
  float brightness = 0;
  float light_red = 1, light_green = 1, light_blue = 1;  // 0..1
  float gloss = 45;
  float contrast = 1;
  float chromatic = 0;
  // 0 all channels, 1 red, 2 green, 3 blue.
  int pass = 0;

  const RgbaImage* source = nullptr;  // input A
  const ImageInput* input = nullptr;  // input A's slot (fill_fields): a frame passed through counts on its node
  const RgbaImage* matte = nullptr;   // input B
  RgbaImage* output = nullptr;

  // Perspective variant. Corners 1..4 (x, y), frame fractions, y up: the
  // water plane's (0, 0), (0, 1), (1, 1) and (1, 0). `use_perspective`
  // (the effect's "Use Perspect") lights the water through the maps.
  bool perspective_variant = false;
  bool use_perspective = false;
  float corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  ProjectiveMap* water_to_frame = nullptr;  // owned by the effect
  ProjectiveMap* frame_to_water = nullptr;  // owned by the effect

  // Per frame, owned by render().
  ImagePyramid* pyramid = nullptr;
  float* height_plane = nullptr;
  float* x_plane = nullptr;
  float* y_plane = nullptr;
  float* specular_plane = nullptr;
  const WaterHeights* heights = nullptr;

  // The fields of the common controls, the images, the output size.
  void fill_fields(const WaterControls& c, const ImageInput& source_input, const RgbaImage* matte_image,
                   RgbaImage* output_image);

  // Renders the frame. Frames under 3 pixels wide or high, a perspective
  // plane whose corners cannot be fitted, and a frame whose pyramid, planes
  // or waves cannot be had for want of memory pass the source through, each
  // with a warning, as a refused frame (of the node of `input`, which
  // fill_fields sets). False when the waves were not rendered.
  bool render(WaterHeights& wave_heights);

  // Row passes over rows first..last (run_rows over H rows each).
  void build_height_rows(int first, int last);
  void apply_height_matte(int y, float* row) const;
  void refract_rows(int first, int last);
  // Rows up to H - 2; the caller copies row H - 2 into row H - 1 after the
  // pass (copy_last_row), once every worker is done.
  void render_refracted_rows(int first, int last);
  void copy_last_row();
  // The chromatic or the single all-channel pass sequence.
  void run_channel_passes();

  bool light_on() const { return brightness > 0; }

 private:
  bool allocate_planes();
  void free_frame();
};

// The warning of a frame under 3 pixels wide or high, which the water's
// normals (steps over W - 1 and H - 1) and its render pass (an interior)
// cannot be worked out on: the source passes through.
std::string water_frame_too_small_line(int width, int height);
