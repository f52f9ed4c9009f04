/*
 * Reads the controls into the engine and the tile counts, then draws the grid with one matrix and
 * one quad per tile. read_transition_controls has to run before draw_tiles, which uses the stored
 * counts together with the engine's seed, vary and direction.
 */
#include "TileTurnSW.h"

#include "../swengine/transition_controls.h"

void TileTurnSW::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<TransitionBlock*>(this));
  e.direction = direction.value;
  e.seed = seed.value;
  e.vary = (float)vary.value;
  tiles_x_ = (int)clamp_to_range(x_tiles, x_tiles.value);
  tiles_y_ = (int)clamp_to_range(y_tiles, y_tiles.value);
}

void TileTurnSW::draw_tiles(SWTransitionEngine& e, float aspect, float t) {
  const SWTransitionGL& g = *e.gl;
  const int nx = even_count(tiles_x_), ny = even_count(tiles_y_);
  const float tw = aspect / (float)nx, th = 1.0f / (float)ny;
  const float s_scale = ((float)e.output_width / (float)e.texture_width) / aspect;
  const float t_scale = (float)e.output_height / (float)e.texture_height;
  e.begin_lit_clip_texture();
  // Every sample and field draws the same tiles.
  random_.start(e.seed);
  g.Enable(GL_CULL_FACE);
  g.CullFace(GL_BACK);
  auto vertex = [&](float x, float y) { flat_vertex(g, x, y, x * s_scale, y * t_scale); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const float x0 = (float)i * tw, x1 = x0 + tw, y0 = (float)j * th, y1 = y0 + th;
      // Each tile takes three draws in a fixed order (x angle, coin, y angle) before any is
      // discarded, so changing the direction or dropping a tile does not shift the random values
      // of the others. With t 0.5 and vary 0.1, draws of 0 and 1 give 40.5 and 49.5 degrees.
      float ax = (t + t * (2 * random_.next() - 1) * e.vary) * 90;
      const bool coin = random_.next() > 0.5f;
      float ay = (t + t * (2 * random_.next() - 1) * e.vary) * 90;
      switch (e.direction) {
        case 1: ay = 0; break;
        case 2: ax = 0; break;
        case 3: (coin ? ay : ax) = 0; break;
        default: break;
      }
      // Culling cannot replace this test: a tile turned 100 degrees about both axes faces the
      // viewer again.
      if (ax < -90 || ax > 90 || ay < -90 || ay > 90) continue;
      const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
      g.PushMatrix();
      // Matrix calls apply in reverse, so the tile is centred on the origin, turned about x, then
      // about y, and moved back.
      g.Translatef(cx, cy, 0);
      g.Rotatef(ay, 0, 1, 0);
      g.Rotatef(ax, 1, 0, 0);
      g.Translatef(-cx, -cy, 0);
      g.Begin(GL_QUADS);
      vertex(x0, y0);
      vertex(x1, y0);
      vertex(x1, y1);
      vertex(x0, y1);
      g.End();
      g.PopMatrix();
    }
  g.Disable(GL_CULL_FACE);
  e.end_lit_clip_texture();
}

static std::vector<ControlSpec> tile_controls() {
  using Info = TileTurnSWInfo;
  // The order of the Direction choices must match the switch in draw_tiles, where Both is the
  // default case.
  std::vector<ControlSpec> rows = {
      option<&Info::direction>("Direction: %s", "X Only,Y Only,XY Random,Both", 0, 0, 0),
      background_mode_row<Info>(0, 1),
      background_colour_row<Info>(0, 2),
      numeric<&Info::progress>("Turn", 0, 0, 5, 0.005, 2, 0).restores_within(-kPositionBand, kPositionBand),
      numeric<&Info::vary>("Vary turn", 0.1, 0, 1, 0.01, 2, 1),
      numeric<&Info::x_tiles>("X tiles", 10, 2, 100, 2, 2, 2),
      numeric<&Info::y_tiles>("Y tiles", 10, 2, 100, 2, 2, 3),
      numeric<&Info::seed>("Seed", 1, 1, 999999, 1, 0, 3),
  };
  TransitionBlockChoices block;
  block.frame_modes = "Frame Mode,Fields PAL / NTSC rev.,Fields NTSC / Pal Rev.";
  append_transition_block<Info>(rows, block);
  return rows;
}

ZEPHRONS_EFFECT(TileTurnSW, TileTurnSWInfo, "a4eb1c05-5645-4331-8c0f-311721413989", 2, tile_controls,
                bind_line_transition_past_range<TileTurnSW>)
