// The glass surface: a picture seen straight down through a sheet of glass
// whose thickness is the luminance of a height source.
//
// The height rows turn the 2 x 2 luminance (0.3, 0.5, 0.2) of the height
// source into heights between the black and white levels. The refraction
// rows take a normal from height differences d = smoothing + 1 pixels
// apart, bend a vertical line of sight through it by Snell's law and record
// where it meets the source (the x and y planes), plus a specular value
// when the light is on. The render rows area-sample the source's pyramid
// over the box the positions of neighbouring pixels span. At rest pixel
// (x, y) averages the unit box (x - 1, y - 1)..(x, y). Chromatic aberration
// refracts red, green and blue in three passes at growing depths.
//
// Use: fill the fields (fill_fields covers the fourteen controls Glass and
// Lattice share), copy the refracted source into the output, render(),
// then copy the refracted source's alpha into the output.
#pragma once

#include <vector>

#include "framework/node.h"
#include "imagelib/image_pyramid.h"

// The fourteen glass controls, a block inside the effect's parameter block
// (as its member `glass`), in control order.
struct GlassWrappers {
  FloatControlQ7 black_height;
  FloatControlQ7 white_height;
  FloatControlQ7 index;
  CheckboxControlQ7 invert_map;
  ListControlQ7 edge;  // 1 "Duplicate", 2 "Black", 3 "Wrap"
  IntegerControlQ7 smoothing;
  FloatControlQ7 chromatic;
  CheckboxControlQ7 light_active;
  FloatControlQ7 brightness;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 gloss;
  FloatControlQ7 back_bright;
  ColourControlQ7 light_colour;

  // Reads "Light Active" at time -1 and makes Brightness, Gloss, Back
  // Bright, the light colour, the light position and LightZ unavailable
  // while it is off.
  void update_light_enables();
  // The light handle is drawn and takes the mouse while Brightness is not 0
  // and "Light Active" is on.
  bool light_handle_live() const { return brightness.value != 0 && light_active.value; }
  // Draws the handle at the light position, or passes it a mouse event,
  // while it is live.
  void draw_light_handle(OverlayQ7* overlay, CrosshairOverlayQ7* handle);
  void light_handle_mouse(CrosshairOverlayQ7* handle, int action, float x, float y);
};

struct GlassSurface {
  int width = 0, height = 0;
  float black = 0.1f, white = 0.2f;
  float index = 1.4f;
  int edge = 1;       // 1-based: 1 duplicate the border, 2 transparent black, 3 wrap
  int smoothing = 0;  // pixels
  float light_x = 0, light_y = 0, light_z = 0;  // pixels
  float gloss = 45;
  float back = 1;
  float brightness = 1;
  float light_red = 32767, light_green = 32767, light_blue = 32767;  // 15-bit
  int light_active = 0;
  int invert = 0;
  float chromatic = 0;
  int pass = 0;  // 0 all four channels, 1 red, 2 green, 3 blue

  const RgbaImage* height_source = nullptr;
  const RgbaImage* refracted_source = nullptr;
  RgbaImage* output = nullptr;

  // Per frame, owned by render().
  ImagePyramid* pyramid = nullptr;
  float* height_plane = nullptr;
  float* x_plane = nullptr;
  float* y_plane = nullptr;
  float* specular_plane = nullptr;

  // The fields of the fourteen glass controls for a frame of width x height
  // whose 720/width factor is scale_720.
  void fill_fields(const GlassWrappers& c, int frame_width, int frame_height, float scale_720);
  // fill_fields for the height source's size and factor, the three images,
  // render().
  bool render_through(const GlassWrappers& c, const RgbaImage* heights, const RgbaImage* picture, RgbaImage* out,
                      const char* effect, const ImageInput& a);

  // Height, refraction and render passes (three channel passes when
  // chromatic is above 0.0001). Frames under 2 pixels wide or high, and
  // frames whose pyramid or planes cannot be made, leave the output as it
  // is (the picture it holds passes through), with a warning named after
  // `effect` and the frame counted as refused on input A's node; false then.
  bool render(const char* effect, const ImageInput& a);

  bool light_on() const { return brightness > 0 && light_active; }

  // Row passes (run_rows over H rows each). Rows H - 1 of the height plane
  // and of the output are copied from row H - 2 by render() once the pass
  // has joined.
  void height_rows(int first, int last);
  void refract_rows(int first, int last);
  void render_rows(int first, int last);

 private:
  void free_frame();
};

// The control rows of the fourteen glass parameters, for a parameter block
// Info with a GlassWrappers member `glass`. Labels and cells are the
// effect's.
struct GlassLayout {
  const char* black_name;
  const char* white_name;
  const char* edge_name;
  double light_x, light_y;  // the light's start
  int cells[14][2];         // column, row in control order
};

template <class Info, auto M>
ControlQ7* glass_wrapper(void* info) {
  return &(static_cast<Info*>(info)->glass.*M);
}

template <class Info>
bool glass_light_active_changed(PluginQ7* e, NodeQ7* node, int, double) {
  static_cast<Info*>(node->info)->glass.update_light_enables();
  return true;
}

template <class Info>
std::vector<ControlSpec> glass_control_rows(const GlassLayout& l) {
  using G = GlassWrappers;
  const auto& c = l.cells;
  std::vector<ControlSpec> rows = {
      numeric<&G::black_height>(l.black_name, 10, 0, 100, 0.01, c[0][0], c[0][1]),
      numeric<&G::white_height>(l.white_name, 20, 0, 100, 0.01, c[1][0], c[1][1]),
      numeric<&G::index>("Index", 1.4, 1, 10, 0.01, c[2][0], c[2][1]),
      checkbox<&G::invert_map>("Invert map", false, c[3][0], c[3][1]),
      option<&G::edge>(l.edge_name, "Duplicate,Black,Wrap", 0, c[4][0], c[4][1]),
      numeric<&G::smoothing>("Smoothing", 0, 0, 10, 1, c[5][0], c[5][1]),
      numeric<&G::chromatic>("ChromaticAb", 0, 0, 200, 0.01, c[6][0], c[6][1]),
      checkbox<&G::light_active>("Light Active", false, c[7][0], c[7][1]).on_change(glass_light_active_changed<Info>),
      numeric<&G::brightness>("Brightness", 100, 0, 200, 0.01, c[8][0], c[8][1]),
      position<&G::light>("Light_X", "Light_Y", l.light_x, l.light_y, -5, 5, 0.001, c[9][0], c[9][1]),
      numeric<&G::light_z>("LightZ", 0.5, 0.05, 5, 0.01, c[10][0], c[10][1]),
      numeric<&G::gloss>("Gloss", 45, 1, 1000, 0.01, c[11][0], c[11][1]),
      numeric<&G::back_bright>("Back Bright", 100, 0, 100, 0.01, c[12][0], c[12][1]),
      colour<&G::light_colour>("Light", 1, 1, 1, 1, c[13][0], c[13][1]),
  };
  // Bound to the block inside Info.
  ControlQ7* (*const in_info[14])(void*) = {
      &glass_wrapper<Info, &G::black_height>, &glass_wrapper<Info, &G::white_height>,
      &glass_wrapper<Info, &G::index>,        &glass_wrapper<Info, &G::invert_map>,
      &glass_wrapper<Info, &G::edge>,         &glass_wrapper<Info, &G::smoothing>,
      &glass_wrapper<Info, &G::chromatic>,    &glass_wrapper<Info, &G::light_active>,
      &glass_wrapper<Info, &G::brightness>,   &glass_wrapper<Info, &G::light>,
      &glass_wrapper<Info, &G::light_z>,      &glass_wrapper<Info, &G::gloss>,
      &glass_wrapper<Info, &G::back_bright>,  &glass_wrapper<Info, &G::light_colour>};
  for (int i = 0; i < 14; ++i) rows[i].wrapper = in_info[i];
  return rows;
}
