// RainDrops' drop simulation record: drops in bands, each band with its own
// record lists, blocks and random counter, so that band tasks run side by
// side without locks.
#pragma once

#include "imagelib/particle_pool.h"
#include "imagelib/sprite.h"

struct DropRecord {
  float previous_x, previous_y;
  float x, y;
  float vx, vy;  // pixels per sub-step
  float level[4];
  int dribble_wait;  // sub-steps of age before gravity and friction act
  float dribble_speed;
  int age;
  int stopped;
  int lifetime_a, lifetime_b;
  int size;  // stretched sprite index 0..40
  int birth_size;
  DropRecord* next;
};

constexpr int kDropBandTable = 32;
// Bands in use: fixed, so that every machine and thread count gives the
// same drops.
constexpr int kDropBands = 16;
constexpr int kDropSprites = 41;
constexpr int kDropRecordsPerBlock = 1024;

struct DropBand {
  ParticleBand<DropRecord> lists;  // free list, live list (newest first), blocks; tail = oldest live drop
  int random_counter;
  int quota;
  int birth_matte;
  int emitter_count;
  const float* emitter_x;
  const float* emitter_y;
};

struct DropSystem {
  int width, height;
  float count_variation;
  float spawn_radius;
  float speed_variation;
  float direction_spread;
  float level_variation;
  float dribble_fraction;
  float lifetime_variation_a, lifetime_variation_b;
  float gravity;
  float friction;
  float base_level[4];
  float drop_count;
  float lifetime_a, lifetime_b;
  int records_per_block;
  DropBand bands[kDropBandTable];
  int band_count;
  float gravity_cos, gravity_sin;
  float gravity_angle;
  float direction_cos, direction_sin;
  float initial_speed;
  float direction_angle;
  float lump_radius;
  float lump_radius_variation;
  int sprite_count;
  float speed_scale;
  float mono_variation;
  float swirl_density, swirl_amplitude, swirl_time;
  Sprite* base_sprites[kDropSprites];
  Sprite* stretched_sprites[kDropSprites];
  int frame_value;
  int generator_state;
};

// Zeroed, one block per band, the 41 gaussian sprites of radius 0..40;
// null when memory runs out. band_count is limited to 1..32.
DropSystem* create_drop_system(int records_per_block, int band_count);
void free_drop_system(DropSystem* system);
void free_stretched_sprites(DropSystem* system);
// Every band's live drops go to its free list.
void release_all_drops(DropSystem* system);

// Blends a weight sprite centred at (xi, yi) into rows first..last (and
// columns 0..image_width - 1) of an image whose pixels hold one level in
// all four samples: t = cell x weight >> 15, v = ((32767 - t) p >> 15) +
// (t level >> 15) with p the pixel's red sample.
void stamp_drop_sprite(RgbaImage* image, int image_width, int xi, int yi, int level, int weight, const Sprite* sprite,
                       int first_row, int last_row);
