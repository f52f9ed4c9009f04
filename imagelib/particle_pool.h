// Particle support: record pools over blocks with a free list, the
// particle-system shapes that hold them, the row-band draw loop, polyline
// tracing, birth variations and the per-frame table of random floats.
//
// A record type R is the effect's own trivially copyable struct with a
// member `R* next`; records are zeroed when a block is made and each time
// one is taken.
#pragma once

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "framework/row_split.h"

class MinimalStandardRandom;

// ---------------------------------------------------------------- pools

template <class R>
struct ParticleBlock {
  R* records;  // `count` contiguous records
  int count;
  ParticleBlock* next;  // the next (older) block
};

template <class R>
struct ParticlePool {
  R* free_list;
  R* live_list;  // newest first
  ParticleBlock<R>* blocks;
  int records_per_block;
  int block_count;
  int live_count;
};

// A band of a banded system: its own lists and block count; `tail` is the
// band's extra word, cleared with its live list. The block size lives in the
// system.
template <class R>
struct ParticleBand {
  ParticlePool<R> pool;
  R* tail;
};

// `count` zeroed records chained in address order; null when out of memory.
template <class R>
ParticleBlock<R>* alloc_particle_block(int count) {
  static_assert(std::is_trivially_copyable<R>::value, "particle records are plain data");
  if (count < 1) return nullptr;
  ParticleBlock<R>* block = (ParticleBlock<R>*)std::malloc(sizeof(ParticleBlock<R>));
  if (!block) return nullptr;
  R* records = (R*)std::calloc((size_t)count, sizeof(R));
  if (!records) {
    std::free(block);
    return nullptr;
  }
  block->records = records;
  block->count = count;
  block->next = nullptr;
  for (int i = 0; i + 1 < count; ++i) records[i].next = &records[i + 1];
  records[count - 1].next = nullptr;
  return block;
}

// Moves `r` from the band's live list (`prev` before it, null at the head)
// to its free list, keeping the band's tail; returns the record after it.
template <class R>
R* retire_band_particle(ParticleBand<R>& band, R* prev, R* r) {
  ParticlePool<R>& pool = band.pool;
  R* next = r->next;
  if (prev)
    prev->next = next;
  else
    pool.live_list = next;
  if (band.tail == r) band.tail = prev;
  r->next = pool.free_list;
  pool.free_list = r;
  --pool.live_count;
  return next;
}

template <class R>
void free_particle_block(ParticleBlock<R>* block) {
  if (!block) return;
  std::free(block->records);
  std::free(block);
}

// A zeroed record on no list, or null when a needed block cannot be made.
// The caller fills it, links it at the head of live_list and counts it.
template <class R>
R* take_particle(ParticlePool<R>* pool, int records_per_block) {
  if (!pool->free_list) {
    ParticleBlock<R>* block = alloc_particle_block<R>(records_per_block);
    if (!block) return nullptr;
    block->next = pool->blocks;
    pool->blocks = block;
    ++pool->block_count;
    pool->free_list = block->records;
  }
  R* record = pool->free_list;
  pool->free_list = record->next;
  std::memset((void*)record, 0, sizeof(R));
  return record;
}

template <class R>
R* take_particle(ParticlePool<R>* pool) {
  return take_particle(pool, pool->records_per_block);
}

// Every live record goes in front of the free list (newest first); nothing
// is freed.
template <class R>
void release_all_particles(ParticlePool<R>* pool) {
  if (!pool->live_list) return;
  R* last = pool->live_list;
  while (last->next) last = last->next;
  last->next = pool->free_list;
  pool->free_list = pool->live_list;
  pool->live_list = nullptr;
  pool->live_count = 0;
}

template <class R>
void release_all_band_particles(ParticleBand<R>* bands, int band_count) {
  for (int b = 0; b < band_count; ++b) {
    if (!bands[b].pool.live_list) continue;
    release_all_particles(&bands[b].pool);
    bands[b].tail = nullptr;
  }
}

// Empties the live list and asks for a restart on the next frame.
template <class R>
void restart_particles(ParticlePool<R>* pool, int* restart_flag) {
  release_all_particles(pool);
  *restart_flag = 1;
}

template <class R>
void free_pool_blocks(ParticlePool<R>* pool) {
  ParticleBlock<R>* block = pool->blocks;
  while (block) {
    ParticleBlock<R>* older = block->next;
    free_particle_block(block);
    block = older;
  }
  pool->blocks = nullptr;
}

// ---------------------------------------------------------------- systems

// Plain shape: System is the effect's trivially copyable record with a
// member `ParticlePool<R> pool`. Zeroed, one first block; null on failure.
template <class System>
System* create_particle_system(int records_per_block) {
  static_assert(std::is_trivially_copyable<System>::value, "particle systems are plain data");
  System* system = (System*)std::calloc(1, sizeof(System));
  if (!system) return nullptr;
  auto* block = alloc_particle_block<typename std::remove_pointer<decltype(system->pool.free_list)>::type>(
      records_per_block);
  if (!block) {
    std::free(system);
    return nullptr;
  }
  system->pool.records_per_block = records_per_block;
  system->pool.blocks = block;
  system->pool.block_count = 1;
  system->pool.free_list = block->records;
  system->pool.live_count = 0;
  return system;
}

template <class System>
void free_particle_system(System* system) {
  if (!system) return;
  free_pool_blocks(&system->pool);
  std::free(system);
}

// Shape with a pointer table: System also has `T** table` and
// `int table_size`; the table gets 161 null entries for the effect's use.
constexpr int kParticleTableSize = 161;

template <class System>
System* create_particle_system_with_table(int records_per_block) {
  System* system = create_particle_system<System>(records_per_block);
  if (!system) return nullptr;
  system->table_size = kParticleTableSize;
  system->table = (decltype(system->table))std::calloc(kParticleTableSize, sizeof(*system->table));
  if (!system->table) {
    free_particle_system(system);
    return nullptr;
  }
  return system;
}

// Frees the blocks, the table array (not what its entries point to) and
// the system.
template <class System>
void free_particle_system_with_table(System* system) {
  if (!system) return;
  std::free(system->table);
  free_particle_system(system);
}

// Banded shape: one pool per horizontal band, one block size for all.
template <class R>
struct BandedParticleSystem {
  int records_per_block;
  int band_count;
  ParticleBand<R>* bands;
};

template <class R>
void free_banded_particle_system(BandedParticleSystem<R>* system) {
  if (!system) return;
  for (int b = 0; b < system->band_count; ++b) free_pool_blocks(&system->bands[b].pool);
  std::free(system->bands);
  std::free(system);
}

// Every band starts with one block; null on failure.
template <class R>
BandedParticleSystem<R>* create_banded_particle_system(int records_per_block, int band_count) {
  if (band_count < 1) return nullptr;
  auto* system = (BandedParticleSystem<R>*)std::calloc(1, sizeof(BandedParticleSystem<R>));
  if (!system) return nullptr;
  system->records_per_block = records_per_block;
  system->bands = (ParticleBand<R>*)std::calloc((size_t)band_count, sizeof(ParticleBand<R>));
  if (!system->bands) {
    std::free(system);
    return nullptr;
  }
  system->band_count = band_count;
  for (int b = 0; b < band_count; ++b) {
    ParticleBlock<R>* block = alloc_particle_block<R>(records_per_block);
    if (!block) {
      free_banded_particle_system(system);
      return nullptr;
    }
    ParticlePool<R>& pool = system->bands[b].pool;
    pool.records_per_block = records_per_block;
    pool.blocks = block;
    pool.block_count = 1;
    pool.free_list = block->records;
  }
  return system;
}

template <class R>
void release_all_band_particles(BandedParticleSystem<R>* system) {
  release_all_band_particles(system->bands, system->band_count);
}

// ---------------------------------------------------------------- per frame

// After a change of frame size: the six floats that open every live record
// (three x, y pairs) are divided by old / new size per axis in single
// precision; the emitter-point index (when given) likewise by the width
// ratio, truncated and limited to 0..point_count - 1. Nothing happens when
// the size is unchanged or the old size is unknown (0).
template <class R>
void rescale_particles(ParticlePool<R>* pool, int old_width, int old_height, int new_width, int new_height,
                       int R::*point_index = nullptr, int point_count = 0) {
  static_assert(std::is_standard_layout<R>::value, "particle records are plain data");
  if (old_width <= 0 || old_height <= 0 || new_width <= 0 || new_height <= 0) return;
  if (old_width == new_width && old_height == new_height) return;
  const float rx = (float)old_width / (float)new_width;
  const float ry = (float)old_height / (float)new_height;
  for (R* r = pool->live_list; r; r = r->next) {
    float v[6];
    std::memcpy(v, (const void*)r, sizeof(v));
    for (int i = 0; i < 6; i += 2) {
      v[i] /= rx;
      v[i + 1] /= ry;
    }
    std::memcpy((void*)r, v, sizeof(v));
    if (point_index) {
      int k = (int)((float)(r->*point_index) / rx);
      if (k > point_count - 1) k = point_count - 1;
      if (k < 0) k = 0;
      r->*point_index = k;
    }
  }
}

// Row worker body: every live particle, newest first, through
// draw(record, first_row, last_row); the callback clips to the band.
template <class R, class Draw>
void particle_band_loop(const ParticlePool<R>* pool, int first_row, int last_row, Draw&& draw) {
  for (R* r = pool->live_list; r; r = r->next) {
    if (check_abort()) return;
    draw(r, first_row, last_row);
  }
}

// Whole-number points along the polyline (Bresenham per segment, both ends
// of every segment, ends rounded by +0.5 and truncation). One point is
// written unrounded. At most `max` are stored (the walk ends there); returns
// how many. Ends that are not finite or lie beyond 2^30 are brought within
// 2^30 along their segment (NaN counts as 0, infinities as 2^30).
int trace_polyline_points(const float* xs, const float* ys, int n, float* out_x, float* out_y, int max);

// ---------------------------------------------------------------- random table

constexpr int kRandomTableSize = 0x40000;
constexpr int kRandomTableMask = 0x3ffff;

// 262144 floats in 0..1 from the framework's random_uniform. Filled before
// row workers start; read-only while they run. Readers keep their own
// counters.
class RandomTable {
 public:
  RandomTable();
  ~RandomTable();
  RandomTable(const RandomTable&) = delete;
  RandomTable& operator=(const RandomTable&) = delete;

  bool valid() const { return values != nullptr; }
  // 262144 draws of random_uniform from the generator state `seed`.
  void fill(int seed);
  // The same draws from an effect's own generator.
  void fill(int seed, MinimalStandardRandom& generator);
  // trunc(-10 x (seed + time + 1)) in double precision: the state of a
  // frame's fill.
  static int frame_seed(double seed_control, double time);

  // Warning forms: the counter steps first (to 0 past 1000000000), then the
  // entry is read; while in_parallel is set each draw also warns.
  float part_rand_01(int* counter) const;  // at most 0.999999
  float part_rand_11(int* counter) const;  // 2u - 1
  float part_var_1(float centre, float range, int* counter) const;  // centre + range (2u - 1)
  // Plain forms: the entry is read, then the counter steps (no wrap).
  float plain_rand_01(int* counter) const { return cap(next_plain(counter)); }
  float plain_rand_11(int* counter) const { return 2.0f * next_plain(counter) - 1.0f; }
  float part_rand_range(float low, float span, int* counter) const { return low + span * next_plain(counter); }
  float next_plain(int* counter) const { return values[(*counter)++ & kRandomTableMask]; }

  float* values = nullptr;
  // Set by the effect while its row workers run.
  int in_parallel = 0;

 private:
  float next_warned(int* counter, const char* warning) const;
  static float cap(float u) { return u > 0.999999f ? 0.999999f : u; }
};

// ---------------------------------------------------------------- birth variation

// Base colour (15-bit scale, R, G, B, alpha/density) and the variations.
struct ColourJitter {
  float base[4];
  float variation;       // per channel
  float mono_variation;  // common to all four
};

// Generator forms draw random_uniform on `seed`; table forms read the
// table's plain form through `counter`. `pixel_aspect` and `aspect_y` are
// those of the effect's output image.

// A random point within `radius` of (x, y) (x scaled by pixel_aspect). A
// radius of 0, or a negative one, leaves the point after two draws.
void random_in_ellipse(float* x, float* y, float radius, double pixel_aspect, int* seed);
void random_in_ellipse(float* x, float* y, float radius, double pixel_aspect, const RandomTable& table,
                       int* counter);

// Turns the velocity by up to spread half turns and scales its speed by
// (1 + speed_variation u) x scale.
void perturb_velocity(float* vx, float* vy, float speed_variation, float spread, float scale, double pixel_aspect,
                      double aspect_y, int* seed);
void perturb_velocity(float* vx, float* vy, float speed_variation, float spread, float scale, double pixel_aspect,
                      double aspect_y, const RandomTable& table, int* counter);

// Four channel draws then one common draw; not clamped.
void jitter_colour(const ColourJitter& settings, float* r, float* g, float* b, float* a, int* seed);
void jitter_colour(const ColourJitter& settings, float* r, float* g, float* b, float* a, const RandomTable& table,
                   int* counter);

// ---------------------------------------------------------------- system

// Processors the system reports, at least 1.
int get_processor_count();
