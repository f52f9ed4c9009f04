// RomanTile's tile colours, grout and dome lighting.
#include <algorithm>
#include <cmath>

#include "RomanTile.h"

void RomanTile::average_tile_colours(TileContext& t) {
  t.scan_mode = 2;
  const float xmax = (float)(t.W - 1), ymax = (float)(t.H - 1);
  for (TilePolygon* tile = t.tiles; tile; tile = tile->next) {
    if (!clip_tile_to_rect(tile, 0, xmax, 0, ymax)) continue;
    // The sums must start at 0, since visit_span only adds to them.
    tile->sum_r = tile->sum_g = tile->sum_b = 0;
    tile->pixels = 0;
    scan_tile(t, tile, 0, 0, t.W - 1, t.H - 1);
    // A tile that covers no pixel centre has nothing to average, and its sums stay 0.
    if (tile->pixels > 0) {
      const float k = 1.0f / (float)tile->pixels;
      tile->sum_r *= k;
      tile->sum_g *= k;
      tile->sum_b *= k;
    }
  }
}

void RomanTile::shrink_tile(TilePolygon* tile, float factor) {
  const int n = tile->count;
  if (n < 1) return;
  float cx = 0, cy = 0;
  for (int k = 0; k < n; ++k) {
    cx += tile->v[k][0];
    cy += tile->v[k][1];
  }
  cx /= (float)n;
  cy /= (float)n;
  float radius = 0;
  for (int k = 0; k < n; ++k) {
    // The mean is fixed before any vertex moves. With a factor of 0.9, a corner 20 pixels from it
    // ends 18 away, and the radius is measured on the moved corners.
    tile->v[k][0] = cx + (tile->v[k][0] - cx) * factor;
    tile->v[k][1] = cy + (tile->v[k][1] - cy) * factor;
    radius = std::max(radius, std::hypot(tile->v[k][0] - cx, tile->v[k][1] - cy));
  }
  tile->radius = radius;
  const int second = n > 1 ? 1 : 0;
  tile->centre_x = tile->v[second][0];
  tile->centre_y = tile->v[second][1];
}

bool RomanTile::draw_tiles(TileContext& t) {
  // Painting goes to the scratch image, which replaces the output only once all tiles are drawn;
  // until then the output still holds the last edge filter result.
  PolyCanvas* canvas = create_poly_canvas(scratch_, t.W, t.H, 1);
  if (!canvas) return false;
  set_poly_colour(canvas, t.grout[0], t.grout[1], t.grout[2], 0);
  clear_poly_canvas(canvas);
  begin_poly_layer(canvas);
  const float xmax = (float)(t.W - 1), ymax = (float)(t.H - 1);
  for (TilePolygon* tile = t.tiles; tile; tile = tile->next) {
    // This changes the tile itself and sets the radius and centre that shade_pixel reads, so it
    // has to precede fill_polygon.
    shrink_tile(tile, 1.0f - t.grout_size);
    if (!clip_tile_to_rect(tile, 0, xmax, 0, ymax)) continue;
    set_poly_colour(canvas, tile->sum_r / 32767.0f, tile->sum_g / 32767.0f, tile->sum_b / 32767.0f, 1);
    ExactPolygon polygon;
    polygon.count = tile->count;
    // shade_pixel gets its tile back through this pointer.
    polygon.user = tile;
    for (int k = 0; k < tile->count; ++k) {
      polygon.points[k][0] = tile->v[k][0];
      polygon.points[k][1] = tile->v[k][1];
    }
    fill_polygon(canvas, &polygon);
  }
  end_poly_layer(canvas);
  output.image->copy_from(*scratch_);
  free_poly_canvas(canvas);
  return true;
}

void RomanTile::shade_pixel(PolyCanvas* canvas, PolyPixel* px) {
  const TileContext& t = context;
  float c[3] = {px->red, px->green, px->blue};
  if (!t.lighting) {
    for (float& v : c) v *= t.ambient;
  } else {
    const TilePolygon* tile = static_cast<const TilePolygon*>(px->polygon->user);
    const float* L = light_unit_;
    const float x = (float)px->x, y = (float)px->y;
    const float W = (float)canvas->width, H = (float)canvas->height;
    Vec3 V = {W / 2 - x, H / 2 - y, W};
    vec3_normalize(&V);
    // The half vector is not brought back to unit length, so highlights weaken as view and light
    // part: at a right angle its length is about 0.71.
    const float hv[3] = {(V.x + L[0]) / 2, (V.y + L[1]) / 2, (V.z + L[2]) / 2};
    float T = 1;
    if (texture_on) {
      const float n = noise_.turbulence(x * detail_scale, y * detail_scale, 0, 1.0f, 1.8f);
      // With Density at 200 the scale is 2, so noise of 0 gives T = 1 and leaves the radius alone;
      // strongly negative noise stops at 0.
      T = std::max(0.0f, (n + 0.5f) * density_scale);
    }
    const float R = tile->dome * tile->radius * T;
    float dx = x - tile->centre_x, dy = y - tile->centre_y;
    const float q = std::max(0.0f, R * R - dx * dx - dy * dy);
    // Beyond R the height is 0 and the normal lies flat. With R = 10, dx = 6 and dy = 0, q is 64
    // and nz is 2.4, which normalises to about (0.93, 0, 0.37).
    float nz = 0.3f * std::sqrt(q);
    const float len = std::sqrt(nz * nz + dx * dx + dy * dy);
    // When offset and height are all 0 there is no direction to normalise, and the normal stays
    // zero.
    if (len > 1e-10f) {
      dx /= len;
      dy /= len;
      nz /= len;
    }
    const float N[3] = {tile->curve * dx, tile->curve * dy, nz};
    const float diffuse = std::max(0.0f, N[0] * L[0] + N[1] * L[1] + N[2] * L[2]);
    const float specular = std::pow(std::max(0.0f, N[0] * hv[0] + N[1] * hv[1] + N[2] * hv[2]), t.gloss);
    // The highlight is added equally to all three channels, and the total can pass 1, hence the
    // clamp below.
    const float F = diffuse * t.diffuse + t.ambient, S = specular * t.specular;
    for (float& v : c) v = F * v + S;
  }
  px->red = std::min(1.0f, std::max(0.0f, c[0]));
  px->green = std::min(1.0f, std::max(0.0f, c[1]));
  px->blue = std::min(1.0f, std::max(0.0f, c[2]));
  px->alpha = 1.0f;
}
