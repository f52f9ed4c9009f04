/*
 * Runs the tile mosaic for one frame and ties its controls, greying rules and light handle to the
 * node. process_frame turns the control values into plain fractions in `context`, fills the random
 * table and allocates the maps, then calls steps that pass their results on through `context`:
 * edge maps, tile grid, cutting along edges, mean colours, drawing. The order is fixed, because
 * each step reads what earlier ones left there. If the table, a map or the canvas cannot be
 * allocated, input A goes to the output instead.
 */
#include "RomanTile.h"

#include <cmath>
#include <cstdlib>

#include "framework/enable_rules.h"

RomanTile::RomanTile() { table_.fill(-1, random_); }

RomanTile::~RomanTile() {
  // The tiles are a linked list of calloc blocks and `context` has no destructor, so the list has
  // to be walked and freed here.
  free_tiles(context);
  delete scratch_;
}

// ---------------------------------------------------------------- panel

void RomanTile::update_grid_enables() {
  // Quads (1) are sized by two counts and hexagons (2) by one; a count that the chosen grid does
  // not read is disabled.
  const int g = index_at(grid);
  tiles_x.set_disabled(g != 1);
  tiles_y.set_disabled(g != 1);
  tiles.set_disabled(g != 2);
}

void RomanTile::update_lighting_enables() {
  const bool lit = enable_while_checked(
      lighting, {&roundness, &diffuse, &specular, &gloss, &light, &light_z, &texture, &stone_curve});
  // Detail and Density act only through the noise in shade_pixel, which needs both boxes on.
  // update_texture_enables applies the same test, so the two controls end in the same state
  // whichever box changed last.
  const bool textured = on_at(texture);
  detail.set_disabled(!(textured && lit));
  density.set_disabled(!(textured && lit));
}

void RomanTile::update_texture_enables() {
  const bool lit = on_at(lighting);
  const bool textured = on_at(texture);
  detail.set_disabled(!(lit && textured));
  density.set_disabled(!(lit && textured));
}

void RomanTile::prepare_frame() {
  update_lighting_enables();
  update_texture_enables();
  update_grid_enables();
}

// ---------------------------------------------------------------- frame

void RomanTile::process_frame() {
  (void)check_abort(this);
  keep_all_in_range({&wobble, &grout_size, &split_at, &ambient, &light_z, &diffuse, &specular, &gloss, &roundness,
                     &detail, &density},
                    {&tiles, &tiles_x, &tiles_y, &seed});
  TileContext& t = context;
  free_tiles(t);
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  // The frame takes the output's size; the edge filter and the colour scan read input A at these
  // same coordinates.
  t.W = out->width;
  t.H = out->height;
  aspect_x = (float)out->pixel_aspect;
  aspect_y = (float)out->aspect_y;

  // Both grids draw from this table, each from its own fixed cursor, so it must be filled before
  // either is built.
  table_.fill(-seed.value, random_);

  const size_t cells = (size_t)t.W * t.H;
  t.gx = (int*)std::malloc(cells * sizeof(int));
  t.gy = (int*)std::malloc(cells * sizeof(int));
  t.magnitude = (float*)std::malloc(cells * sizeof(float));
  delete scratch_;
  scratch_ = new_rgba_image(t.W, t.H);
  if (!table_.valid()) {
    pass_input_through(input[0], out, warning_,
                       "RomanTile: cannot allocate the random table; input A is passed through.");
  } else if (!t.gx || !t.gy || !t.magnitude || !scratch_) {
    pass_input_through(input[0], out, warning_,
                       "RomanTile: cannot allocate the edge maps for this frame; input A is passed through.");
  } else {
    t.grid_kind = grid.value;
    if (t.grid_kind == 1) {
      t.nx = tiles_x.value;
      t.ny = tiles_y.value;
    } else {
      t.nx = t.ny = tiles.value;
    }
    // Percentages become fractions: a Wobble of 50 gives 0.5, which moves a quad corner by up to a
    // quarter of a cell either way.
    t.wobble = wobble.value * 0.01;
    t.split_threshold = split_at.value * 0.01;
    t.grout[0] = grout.r * (1.0f / 32767);
    t.grout[1] = grout.g * (1.0f / 32767);
    t.grout[2] = grout.b * (1.0f / 32767);
    t.grout_size = (float)(grout_size.value * 0.01);
    t.roundness = (float)(roundness.value * 0.01);
    t.stone_curve = stone_curve.value;
    t.ambient = (float)(ambient.value * 0.01);
    t.diffuse = (float)(diffuse.value * 0.01);
    t.specular = (float)(specular.value * 0.01);
    t.gloss = (float)gloss.value;
    t.light[0] = (float)light.x;
    t.light[1] = (float)light.y;
    t.light[2] = (float)light_z.value;
    t.lighting = lighting.value;
    texture_on = texture.value;
    // Dividing by the width makes the noise span the same number of units across a frame of any
    // width: 500 on 1000 pixels is 0.5 per pixel.
    detail_scale = (float)(detail.value / t.W);
    density_scale = (float)(density.value * 0.01);
    // The light is used as a direction, the same for every pixel: (0.5, 0.5, 1) becomes about
    // (0.41, 0.41, 0.82).
    Vec3 L = {t.light[0], t.light[1], t.light[2]};
    vec3_normalize(&L);
    light_unit_[0] = L.x;
    light_unit_[1] = L.y;
    light_unit_[2] = L.z;

    noise_.init_noise_gradients_negated(seed.value, random_);
    if (!build_edge_maps(t)) {
      pass_input_through(input[0], out, warning_,
                         "RomanTile: cannot allocate the edge maps for this frame; input A is passed through.");
    } else {
      // Cleared before the build because only build_hex_tiles sets it; if it does, the warning it
      // has just raised must survive the clear() below.
      grid_refused_ = false;
      // A tile that cannot be had ends the grid: the frame goes on with the
      // tiles built so far.
      if (t.grid_kind == 1)
        build_quad_tiles(t);
      else if (t.grid_kind == 2)
        build_hex_tiles(t);
      if (!grid_refused_) warning_.clear();
      // Cutting comes before averaging so that each half gets its own mean colour, and drawing
      // comes last because it shrinks the tiles in place.
      split_tiles(t);
      average_tile_colours(t);
      if (!draw_tiles(t))
        pass_input_through(input[0], out, warning_,
                           "RomanTile: cannot allocate the tile canvas for this frame; input A is passed through.");
      else if (!alpha_flag)
        out->copy_alpha_from(a);
      free_tiles(t);
    }
  }
  // Every branch above ends here, so the maps and the scratch image live for one frame only. The
  // pointers are reset so that the next frame or the destructor cannot free them twice.
  delete scratch_;
  scratch_ = nullptr;
  std::free(t.gx);
  std::free(t.gy);
  std::free(t.magnitude);
  t.gx = t.gy = nullptr;
  t.magnitude = nullptr;
}

// ---------------------------------------------------------------- overlay

void RomanTile::draw() {
  if (!light_handle.shown || !lighting.value) return;
  light_handle.x = (float)light.x;
  light_handle.y = (float)light.y;
  draw_crosshair(&light_handle);
}

void RomanTile::mouse(int action, float x, float y) {
  if (lighting.value) light_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

std::vector<ControlSpec> roman_tile_controls() {
  using I = RomanTileInfo;
  // The limits matter to the geometry. Wobble stops at 95, so neighbouring quad corners, each
  // moved by at most 0.475 of a cell, cannot change places; Light Z starts above 0, so the light
  // vector has a length even at X = Y = 0.
  return {
      option<&I::grid>("Grid: %s", "Quads,Hexagons", 1, 0, 0).on_change(run_rule<&RomanTile::update_grid_enables>),
      numeric<&I::tiles>("Tiles", 16, 5, 500, 1, 0, 1),
      numeric<&I::tiles_x>("Tiles in X", 16, 5, 500, 1, 0, 2),
      numeric<&I::tiles_y>("Tiles in Y", 16, 5, 500, 1, 0, 3),
      numeric<&I::wobble>("Wobble", 50, 0, 95, 0.01, 1, 1),
      numeric<&I::grout_size>("Grout Size", 10, 0, 50, 0.01, 2, 0),
      colour<&I::grout>("Grout", 0.133974, 0.0174868, 0.611887, 2.00003, 2, 1),
      numeric<&I::split_at>("Split At", 100, 0.1, 100, 0.01, 1, 2),
      numeric<&I::ambient>("Ambient", 100, 0, 100, 0.01, 1, 7),
      checkbox<&I::lighting>("Lighting", false, 0, 7).on_change(run_rule<&RomanTile::update_lighting_enables>),
      position<&I::light>("Light Positi_X", "Light Positi_Y", 0.5, 0.5, -5, 5, 0.001, 0, 8),
      numeric<&I::light_z>("Light Z", 1, 0.001, 20, 0.01, 0, 10),
      numeric<&I::diffuse>("Diffuse", 100, 0, 100, 0.01, 1, 8),
      numeric<&I::specular>("Specular", 100, 0, 100, 0.01, 1, 9),
      numeric<&I::gloss>("Gloss", 3, 1, 50, 0.01, 1, 10),
      numeric<&I::roundness>("Tile Roundne", 100, 0, 100, 0.01, 2, 8),
      option<&I::stone_curve>("Stone Curve: %s", "Bow In,Bow Out,Bow Both", 0, 2, 7),
      numeric<&I::seed>("Seed", 348, 5, 999, 1, 1, 6),
      checkbox<&I::texture>("Texture", false, 2, 9).on_change(run_rule<&RomanTile::update_texture_enables>),
      numeric<&I::detail>("Detail", 500, 0.01, 1000, 0.01, 2, 10),
      numeric<&I::density>("Density", 200, 0, 500, 0.01, 2, 11),
      label("RomanTile", 4, 0),
      label("Lighting", 4, 7),
  };
}

void roman_tile_bind(NodeQ7*, PluginQ7* effect) {
  RomanTile* e = static_cast<RomanTile*>(effect);
  e->light_handle.bind(e, &e->handle_grabbed, &e->light);
  const int yellow[4] = {0xffff, 0xffff, 0, 0xffff};
  for (int k = 0; k < 4; ++k) e->light_handle.colour[k] = yellow[k];
}

}  // namespace

ZEPHRONS_EFFECT(RomanTile, RomanTileInfo, "76AA0416-0525-4d37-847B-36D88793FA22", 1, roman_tile_controls,
                roman_tile_bind)
