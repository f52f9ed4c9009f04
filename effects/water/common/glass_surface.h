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

// The glass controls as an effect's parameter block holds them.
struct GlassControls {
  FloatControlQ7* black_height = nullptr;
  FloatControlQ7* white_height = nullptr;
  FloatControlQ7* index = nullptr;
  CheckboxControlQ7* invert_map = nullptr;
  ListControlQ7* edge = nullptr;  // 1 "Duplicate", 2 "Black", 3 "Wrap"
  IntegerControlQ7* smoothing = nullptr;
  FloatControlQ7* chromatic = nullptr;
  CheckboxControlQ7* light_active = nullptr;
  FloatControlQ7* brightness = nullptr;
  PositionControlQ7* light = nullptr;
  FloatControlQ7* light_z = nullptr;
  FloatControlQ7* gloss = nullptr;
  FloatControlQ7* back_bright = nullptr;
  ColourControlQ7* light_colour = nullptr;
};

// Reads "Light Active" at time -1 and makes Brightness, Gloss, Back Bright,
// the light colour, the light position and LightZ unavailable while it is
// off.
void update_glass_light_enables(const GlassControls& c);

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
  void fill_fields(const GlassControls& c, int frame_width, int frame_height, float scale_720);

  // Height, refraction and render passes (three channel passes when
  // chromatic is above 0.0001). Frames under 2 pixels wide or high, and
  // frames whose pyramid or planes cannot be made (with a warning named
  // after `effect`), leave the output as it is; false then.
  bool render(const char* effect);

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
// Info with the members named as in GlassControls and an effect E with
// update_light_enables(). Labels and cells are the effect's.
struct GlassLayout {
  const char* black_name;
  const char* white_name;
  const char* edge_name;
  double light_x, light_y;  // the light's start
  int cells[14][2];         // column, row in control order
};

template <class E>
bool glass_light_active_changed(PluginQ7* e, NodeQ7*, int, double) {
  static_cast<E*>(e)->update_light_enables();
  return true;
}

template <class Info, class E>
std::vector<ControlSpec> glass_control_rows(const GlassLayout& l) {
  const auto& c = l.cells;
  ControlSpec light = position<&Info::light>("Light_X", "Light_Y", l.light_x, l.light_y, -5, 5, 0.001, c[9][0],
                                             c[9][1]);
  return {
      numeric<&Info::black_height>(l.black_name, 10, 0, 100, 0.01, c[0][0], c[0][1]),
      numeric<&Info::white_height>(l.white_name, 20, 0, 100, 0.01, c[1][0], c[1][1]),
      numeric<&Info::index>("Index", 1.4, 1, 10, 0.01, c[2][0], c[2][1]),
      checkbox<&Info::invert_map>("Invert map", false, c[3][0], c[3][1]),
      option<&Info::edge>(l.edge_name, "Duplicate,Black,Wrap", 0, c[4][0], c[4][1]),
      numeric<&Info::smoothing>("Smoothing", 0, 0, 10, 1, c[5][0], c[5][1]),
      numeric<&Info::chromatic>("ChromaticAb", 0, 0, 200, 0.01, c[6][0], c[6][1]),
      checkbox<&Info::light_active>("Light Active", false, c[7][0], c[7][1]).on_change(glass_light_active_changed<E>),
      numeric<&Info::brightness>("Brightness", 100, 0, 200, 0.01, c[8][0], c[8][1]),
      light,
      numeric<&Info::light_z>("LightZ", 0.5, 0.05, 5, 0.01, c[10][0], c[10][1]),
      numeric<&Info::gloss>("Gloss", 45, 1, 1000, 0.01, c[11][0], c[11][1]),
      numeric<&Info::back_bright>("Back Bright", 100, 0, 100, 0.01, c[12][0], c[12][1]),
      colour<&Info::light_colour>("Light", 1, 1, 1, 1, c[13][0], c[13][1]),
  };
}

// The GlassControls of such a parameter block.
template <class Info>
GlassControls glass_controls_of(Info& i) {
  GlassControls c;
  c.black_height = &i.black_height;
  c.white_height = &i.white_height;
  c.index = &i.index;
  c.invert_map = &i.invert_map;
  c.edge = &i.edge;
  c.smoothing = &i.smoothing;
  c.chromatic = &i.chromatic;
  c.light_active = &i.light_active;
  c.brightness = &i.brightness;
  c.light = &i.light;
  c.light_z = &i.light_z;
  c.gloss = &i.gloss;
  c.back_bright = &i.back_bright;
  c.light_colour = &i.light_colour;
  return c;
}
