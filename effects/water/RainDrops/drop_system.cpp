/*
 * Owns the memory of a drop simulation and blends single drops into an image. Creation gives each
 * band in use a first block of records and builds the base sprites; a failure part-way hands the
 * half-built system to the same teardown that callers use. Releasing drops keeps the blocks for
 * reuse, while teardown gives them back. Stamping uses none of this state, only an image, a sprite
 * and a row range.
 */
#include "drop_system.h"

#include <cstdlib>

#include "fxnode.h"

DropSystem* create_drop_system(int records_per_block, int band_count) {
  if (band_count < 1) band_count = 1;
  if (band_count > kDropBandTable) band_count = kDropBandTable;
  if (records_per_block < 1) return nullptr;
  // The zero fill matters: free_drop_system walks the whole band table and both sprite tables, so
  // slots not yet reached when a step fails must read as null.
  DropSystem* s = (DropSystem*)std::calloc(1, sizeof(DropSystem));
  if (!s) return nullptr;
  s->records_per_block = records_per_block;
  s->band_count = band_count;
  s->sprite_count = kDropSprites;
  for (int b = 0; b < band_count; ++b) {
    ParticleBlock<DropRecord>* block = alloc_particle_block<DropRecord>(records_per_block);
    if (!block) {
      free_drop_system(s);
      return nullptr;
    }
    ParticlePool<DropRecord>& pool = s->bands[b].lists.pool;
    pool.records_per_block = records_per_block;
    pool.blocks = block;
    pool.block_count = 1;
    pool.free_list = block->records;
  }
  for (int i = 0; i < kDropSprites; ++i) {
    // The step is 40 / (41 - 1) = 1, so sprite 10 gets radius 10.
    s->base_sprites[i] = make_gaussian_sprite(40.0f / (kDropSprites - 1) * (float)i);
    if (!s->base_sprites[i]) {
      free_drop_system(s);
      return nullptr;
    }
  }
  return s;
}

void free_stretched_sprites(DropSystem* s) {
  for (Sprite*& sp : s->stretched_sprites) {
    free_sprite(sp);
    sp = nullptr;
  }
}

void free_drop_system(DropSystem* s) {
  if (!s) return;
  for (DropBand& b : s->bands) free_pool_blocks(&b.lists.pool);
  free_stretched_sprites(s);
  for (Sprite*& sp : s->base_sprites) {
    free_sprite(sp);
    sp = nullptr;
  }
  std::free(s);
}

void release_all_drops(DropSystem* s) {
  for (int b = 0; b < s->band_count; ++b) {
    if (!s->bands[b].lists.pool.live_list) continue;
    release_all_particles(&s->bands[b].lists.pool);
    // The old tail is now a free record, so it must not stay on as the oldest live drop.
    s->bands[b].lists.tail = nullptr;
  }
}

void stamp_drop_sprite(RgbaImage* image, int image_width, int xi, int yi, int level, int weight, const Sprite* sprite,
                       int first_row, int last_row) {
  if (!image || !sprite || !sprite->cells) return;
  const int w = sprite->width, h = sprite->height;
  const int x0 = xi - w / 2, y0 = yi - h / 2;
  if (xi + w / 2 < 0 || x0 >= image_width || yi + h / 2 < first_row || y0 > last_row) return;
  if (first_row < 0) first_row = 0;
  if (last_row > image->height - 1) last_row = image->height - 1;
  const int width = image_width < image->width ? image_width : image->width;
  for (int j = 0; j < h; ++j) {
    const int y = y0 + j;
    if (y < first_row) continue;
    if (y > last_row) break;
    RgbaPixel* row = image->row(y);
    const uint32_t* cells = sprite->cells + (size_t)j * w;
    for (int i = 0; i < w; ++i) {
      const int x = x0 + i;
      if (x < 0) continue;
      if (x >= width) break;
      // With a cell of 32767 and weight 16383, t is 16382. Level 20000 then turns a black pixel
      // into 9998, and a second such stamp raises it to 14997.
      const long long t = ((long long)cells[i] * weight) >> 15;
      const long long p = row[x].r;
      long long v = (((32767 - t) * p) >> 15) + ((t * level) >> 15);
      if (v < 0) v = 0;
      if (v > 32767) v = 32767;
      row[x].r = row[x].g = row[x].b = row[x].a = (uint16_t)v;
    }
  }
}
