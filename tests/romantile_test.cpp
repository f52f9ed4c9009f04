// RomanTile: the exact grid, flat cells painted in their colour, the edge
// filter's taps and step response, the cut at the edge threshold, frames
// alike by seed and thread count, and the frames that used to build no end
// of hexagons or overrun a tile's vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "stylise/RomanTile/RomanTile.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_RomanTile();

namespace {

RomanTile* tiles_of(EffectHarness& h) { return static_cast<RomanTile*>(h.node()->effect); }

int tile_count(const TileContext& t) {
  int n = 0;
  for (const TilePolygon* p = t.tiles; p; p = p->next) ++n;
  return n;
}

// A RomanTile driven step by step over images of its own.
struct Workbench {
  RomanTile tile;
  TileContext& t = tile.context;
  RgbaImage a, out;
  std::vector<int> gx, gy;
  std::vector<float> magnitude;
  Workbench(int W, int H) : a(W, H), out(W, H), gx((size_t)W * H), gy((size_t)W * H), magnitude((size_t)W * H) {
    tile.input[0].image = &a;
    tile.output.image = &out;
    t.W = W;
    t.H = H;
    t.gx = gx.data();
    t.gy = gy.data();
    t.magnitude = magnitude.data();
  }
  ~Workbench() {
    RomanTile::free_tiles(t);
    t.gx = t.gy = nullptr;
    t.magnitude = nullptr;
    tile.input[0].image = nullptr;
    tile.output.image = nullptr;
  }
};

TEST(RomanTileGrid, NoWobbleLaysAnExactGridWithARingAround) {
  Workbench w(100, 60);
  w.t.nx = w.t.ny = 5;
  w.t.wobble = 0;
  ASSERT_EQ(w.tile.build_quad_tiles(w.t), 0);
  ASSERT_EQ(tile_count(w.t), 49);  // (5 + 2) x (5 + 2)
  std::set<std::pair<int, int>> cells;
  for (const TilePolygon* p = w.t.tiles; p; p = p->next) {
    ASSERT_EQ(p->count, 4);
    // Cells of 20 x 12: corners (i, o), (i + 1, o), (i + 1, o + 1), (i, o + 1).
    const float x0 = p->v[0][0], y0 = p->v[0][1];
    const int i = (int)std::lround(x0 / 20), o = (int)std::lround(y0 / 12);
    EXPECT_FLOAT_EQ(x0, 20.0f * i);
    EXPECT_FLOAT_EQ(y0, 12.0f * o);
    EXPECT_FLOAT_EQ(p->v[1][0], 20.0f * (i + 1));
    EXPECT_FLOAT_EQ(p->v[1][1], y0);
    EXPECT_FLOAT_EQ(p->v[2][0], 20.0f * (i + 1));
    EXPECT_FLOAT_EQ(p->v[2][1], 12.0f * (o + 1));
    EXPECT_FLOAT_EQ(p->v[3][0], x0);
    EXPECT_FLOAT_EQ(p->v[3][1], 12.0f * (o + 1));
    cells.insert({i, o});
  }
  EXPECT_EQ(cells.size(), 49u);
  EXPECT_EQ(*cells.begin(), std::make_pair(-1, -1));
  EXPECT_EQ(*cells.rbegin(), std::make_pair(5, 5));
}

TEST(RomanTileEdges, KernelTaps) {
  int taps[7], prefix[8];
  roman_gaussian_taps(taps, prefix, 1.0, 3);
  EXPECT_EQ(std::vector<int>(taps, taps + 7), (std::vector<int>{2, 34, 154, 255, 154, 34, 2}));
  EXPECT_EQ(prefix[7], 635);
  roman_gaussian_derivative_taps(taps, prefix, 1.0, 3);
  EXPECT_EQ(std::vector<int>(taps, taps + 7), (std::vector<int>{-8, -69, -154, 0, 154, 69, 8}));
}

// Black left of x = 50, white from it: the horizontal derivative there is
// (154 + 69 + 8) 32767 / 462 = 16383 above 16384, stored >> 3 as 2047, a
// magnitude of 2047 / 8192 = 0.24988. Split At 24.9 cuts the five tiles of
// the grid column that holds the edge; 25 and 100 cut none.
TEST(RomanTileEdges, AStraightFullContrastEdgeCutsTilesAbove24Point9) {
  const struct {
    double split_at;
    int tiles;
  } cases[] = {{24.9, 41}, {25, 36}, {100, 36}};
  for (const auto& c : cases) {
    Workbench w(100, 100);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) w.a.at(x, y) = {(uint16_t)(x < 50 ? 0 : 32767), (uint16_t)(x < 50 ? 0 : 32767),
                                                     (uint16_t)(x < 50 ? 0 : 32767), 32767};
    w.tile.build_edge_maps(w.t);
    EXPECT_EQ(w.gx[(size_t)30 * 100 + 49], 2047);
    EXPECT_EQ(w.gx[(size_t)30 * 100 + 50], 2047);
    EXPECT_EQ(w.gy[(size_t)30 * 100 + 50], 0);
    EXPECT_FLOAT_EQ(w.magnitude[(size_t)30 * 100 + 50], 2047.0f / 8192.0f);
    w.t.nx = w.t.ny = 5;
    w.t.wobble = 0;
    w.t.split_threshold = c.split_at * 0.01;
    ASSERT_EQ(w.tile.build_quad_tiles(w.t), 0);
    // Of the 49, the ring beyond the right and top edges goes (13 tiles);
    // each cut tile becomes two.
    w.tile.split_tiles(w.t);
    EXPECT_EQ(tile_count(w.t), c.tiles) << "Split At " << c.split_at;
  }
}

// Flat cells of 20 x 20 matching a 5 x 5 grid without wobble: each tile is
// its cell's colour (times Ambient), away from its anti-aliased border.
TEST(RomanTilePaint, FlatCellsPaintTheirTiles) {
  for (double ambient : {100.0, 0.0}) {
    EffectHarness h(zephrons_descriptor_RomanTile(), 100, 100);
    auto cell = [](int x, int y, int c) { return 3000 + 5000 * ((x / 20 + 2 * (y / 20) + c) % 6); };
    fill_with(h.input(0), [&](int x, int y, int c) { return c == 3 ? 32767 : cell(x, y, c); });
    h.set_option("Grid: %s", 0);
    h.set_number("Tiles in X", 5);
    h.set_number("Tiles in Y", 5);
    h.set_number("Wobble", 0);
    h.set_number("Ambient", ambient);
    ASSERT_EQ(h.render(0), 1);
    const double k = ambient / 100;
    for (int o = 0; o < 5; ++o)
      for (int i = 0; i < 5; ++i) {
        // Grout 10 %: the tile keeps [i 20 + 1, i 20 + 19]; test 2 in from that.
        const int x0 = i * 20 + 3, y0 = o * 20 + 3, x1 = std::min(i * 20 + 16, 98), y1 = std::min(o * 20 + 16, 98);
        EXPECT_TRUE(region_is(h.output(), x0, y0, x1, y1, [&](int x, int y, int c) { return (int)(k * cell(x, y, c)); }, 2))
            << "tile " << i << "," << o << " ambient " << ambient;
      }
    // The last column and row never get tile colour: they are grout.
    const RomanTile* e = tiles_of(h);
    const int grout[3] = {e->grout.r, e->grout.g, e->grout.b};
    EXPECT_TRUE(region_is(h.output(), 99, 0, 99, 99, [&](int, int, int c) { return grout[c]; }, 1));
    EXPECT_TRUE(region_is(h.output(), 0, 99, 99, 99, [&](int, int, int c) { return grout[c]; }, 1));
  }
}

// A hexagon turned by 15 degrees (radius 10) has one vertex beyond each side
// of the box |x|, |y| <= 9: clipping gives 10 vertices, and a line that cuts
// off one corner leaves a half of 11.
TEST(RomanTileGrid, AHexagonClippedOnFourSidesAndCutKeepsEveryVertex) {
  TilePolygon tile = {};
  tile.count = 6;
  for (int k = 0; k < 6; ++k) {
    const double a = (15 + 60 * k) * 3.141592653589793 / 180;
    tile.v[k][0] = (float)(10 * std::cos(a));
    tile.v[k][1] = (float)(10 * std::sin(a));
  }
  ASSERT_TRUE(clip_tile_to_rect(&tile, -9, 9, -9, 9));
  ASSERT_EQ(tile.count, 10);
  for (int k = 0; k < 10; ++k) {
    EXPECT_LE(std::fabs(tile.v[k][0]), 9.0f);
    EXPECT_LE(std::fabs(tile.v[k][1]), 9.0f);
  }
  // Vertex 1 of the clipped tile is the cut made by x = 9 on the edge toward
  // the vertex at 75 degrees; a line across the corner at vertex 2 crosses
  // edges 1 and 2 only.
  const float* corner = tile.v[2];
  const float point[2] = {corner[0] * 0.97f, corner[1] * 0.97f};
  const float dir[2] = {-corner[1], corner[0]};
  TilePolygon *big = nullptr, *small = nullptr;
  ASSERT_TRUE(split_tile_polygon(&tile, &big, &small, point, dir));
  EXPECT_EQ(big->count, 11);
  EXPECT_EQ(small->count, 3);
  EXPECT_FLOAT_EQ(big->v[10][0], tile.v[1][0]);
  EXPECT_FLOAT_EQ(small->v[1][0], corner[0]);
  std::free(big);
  std::free(small);
}

std::vector<unsigned short> frame_of(EffectHarness& h) {
  const _image_str* o = h.output().img;
  return std::vector<unsigned short>(o->data, o->data + (size_t)o->width * o->height * o->channels);
}

TEST(RomanTileFrames, SameSeedSameFrameOnAnyThreadCount) {
  std::vector<unsigned short> frames[4];
  const int threads[4] = {1, 15, 15, 15};
  const int seeds[4] = {348, 348, 348, 349};
  for (int k = 0; k < 4; ++k) {
    ThreadsGuard g(threads[k]);
    EffectHarness h(zephrons_descriptor_RomanTile(), 96, 64);
    fill_noise(h.input(0), 12);
    fill_with(h.input(0), [](int x, int y, int c) { return c == 3 ? 30000 : (x * x + y * 300 + c * 7000) % 32768; });
    h.set_bool("Lighting", true);
    h.set_bool("Texture", true);
    h.set_number("Split At", 5);
    h.set_option("Stone Curve: %s", 2);
    h.set_number("Seed", seeds[k]);
    ASSERT_EQ(h.render(k == 2 ? 50 : 0), 1);
    frames[k] = frame_of(h);
  }
  EXPECT_EQ(frames[1], frames[0]) << "15 threads";
  EXPECT_EQ(frames[2], frames[0]) << "another time";
  EXPECT_NE(frames[3], frames[0]) << "another seed";
}

// Tiny and flat frames, a frame one row high, a grid of hexagons finer than
// the pixels (refused with one warning: the frame is grout), and hexagons
// at pixel aspect 10 on a narrow frame, clipped on all four sides and cut.
TEST(RomanTileFrames, TinyFlatAndStretchedFrames) {
  struct Case {
    int W, H;
    int tiles;
    double aspect;
    bool grout_only;
    int warnings;
  };
  const Case cases[] = {
      {1, 1, 16, 1, true, 0},    {2, 200, 16, 1, false, 0}, {7, 3, 16, 1, true, 1},  {7, 3, 5, 1, false, 0},
      {40, 1, 16, 1, true, 0},   {720, 2, 500, 1, true, 1}, {4, 60, 5, 10, false, 0},
      {3, 40, 9, 10, false, 0},
  };
  for (const Case& c : cases) {
    host_set_pixel_aspect(c.aspect);
    {
      EffectHarness h(zephrons_descriptor_RomanTile(), c.W, c.H);
      fill_with(h.input(0), [&](int x, int y, int ch) { return ch == 3 ? 32767 : (y > c.H / 2 ? 32767 : 0) ^ (x & 1); });
      h.set_number("Tiles", c.tiles);
      h.set_number("Split At", 1);
      h.set_number("Grout Size", 0);
      WarningLines warnings;
      for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(h.render(frame), 1) << c.W << " x " << c.H;
      EXPECT_EQ((int)warnings.lines.size(), c.warnings) << c.W << " x " << c.H;
      if (c.grout_only) {
        const RomanTile* e = tiles_of(h);
        const int grout[3] = {e->grout.r, e->grout.g, e->grout.b};
        EXPECT_TRUE(region_is(h.output(), 0, 0, c.W - 1, c.H - 1, [&](int, int, int k) { return grout[k]; }, 1))
            << c.W << " x " << c.H;
      }
    }
    host_set_pixel_aspect(1.0);
  }
}

}  // namespace
