// Particle pools, systems, polyline tracing, birth variations and the random
// table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/random.h"
#include "fxnode.h"
#include "imagelib/particle_pool.h"

namespace {

// Checks block-based record pools, a polyline tracer, a random table and the birth variation
// helpers against values worked out by hand. The pool tests use Dot as their record; its own next
// pointer links it into either the free or the live list, so it can be on only one at a time.
// Taking a record unlinks and clears it, the test then puts it on the live list, and releasing
// splices that list back onto the free one. The table tests plant chosen numbers and follow an int
// counter, which fixes both the result and the number of draws spent.
struct Dot {
  float x, y, prev_x, prev_y, vx, vy;
  int point;
  int id;
  Dot* next;
};

// The pool sits between two other members, so the tests also see whether creation and release work
// with a pool that is not the first member.
struct DotSystem {
  float gravity;
  ParticlePool<Dot> pool;
  int restart;
};

struct TableSystem {
  ParticlePool<Dot> pool;
  void** table;
  int table_size;
};

// Walks the links to a null next, so it gives 0 for an empty list and would not return on a list
// that loops back on itself.
int count_list(const Dot* d) {
  int n = 0;
  for (; d; d = d->next) ++n;
  return n;
}

// take_particle leaves linking and counting to its caller, so both are done here. Inserting at the
// head keeps the live list newest first, the order the release and loop tests rely on. On a null
// record the list and the count stay as they were.
Dot* take_live(ParticlePool<Dot>* pool, int id) {
  Dot* d = take_particle(pool);
  if (!d) return nullptr;
  d->id = id;
  d->next = pool->live_list;
  pool->live_list = d;
  ++pool->live_count;
  return d;
}

// ---------------------------------------------------------------- pools

TEST(ParticlePool, NewSystemHasOneBlockOfFreeRecordsAndGrowsByBlocks) {
  DotSystem* s = create_particle_system<DotSystem>(100);
  ASSERT_NE(s, nullptr);
  // The system's own members start at zero as well, not only the pool's.
  EXPECT_EQ(s->gravity, 0.0f);
  EXPECT_EQ(s->pool.block_count, 1);
  EXPECT_EQ(s->pool.records_per_block, 100);
  EXPECT_EQ(s->pool.live_count, 0);
  EXPECT_EQ(s->pool.live_list, nullptr);
  EXPECT_EQ(count_list(s->pool.free_list), 100);
  // Records come out in address order.
  Dot* first = take_live(&s->pool, 1);
  Dot* second = take_live(&s->pool, 2);
  EXPECT_EQ(first, s->pool.blocks->records);
  EXPECT_EQ(second, s->pool.blocks->records + 1);
  // Two records are already out, so this takes 99 more. The first 100 use up the only block and
  // number 101 forces a second one, which leaves 200 - 101 = 99 free.
  for (int i = 3; i <= 101; ++i) ASSERT_NE(take_live(&s->pool, i), nullptr);
  EXPECT_EQ(s->pool.block_count, 2);
  EXPECT_EQ(s->pool.live_count, 101);
  EXPECT_EQ(count_list(s->pool.free_list), 99);
  // The new block is at the head of the block list.
  EXPECT_EQ(s->pool.blocks->next->records, first);
  free_particle_system(s);
}

TEST(ParticlePool, ReleaseAllPutsTheLiveRecordsFirstNewestFirst) {
  DotSystem* s = create_particle_system<DotSystem>(10);
  ASSERT_NE(s, nullptr);
  // With no live records a release has nothing to splice, so the free list must keep both its head
  // and its length.
  Dot* before = s->pool.free_list;
  release_all_particles(&s->pool);
  EXPECT_EQ(s->pool.free_list, before);
  EXPECT_EQ(count_list(s->pool.free_list), 10);

  Dot* a = take_live(&s->pool, 1);
  Dot* b = take_live(&s->pool, 2);
  Dot* c = take_live(&s->pool, 3);
  // Dirties the record so that the zero read after it is taken again proves that taking clears it.
  c->x = 5.0f;
  // The head of the untouched free records. After the release the oldest live record must point
  // here, or the seven records that were never taken would be lost.
  Dot* old_free = s->pool.free_list;
  release_all_particles(&s->pool);
  EXPECT_EQ(s->pool.live_list, nullptr);
  EXPECT_EQ(s->pool.live_count, 0);
  EXPECT_EQ(s->pool.free_list, c);
  EXPECT_EQ(c->next, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->next, old_free);
  // The next record taken is the newest released one, zeroed.
  Dot* again = take_particle(&s->pool);
  EXPECT_EQ(again, c);
  EXPECT_EQ(again->x, 0.0f);
  EXPECT_EQ(again->next, nullptr);

  // Cleared first, so that the 1 read below can only come from restart_particles, which sets the
  // flag as well as emptying the live list.
  s->restart = 0;
  take_live(&s->pool, 4);
  restart_particles(&s->pool, &s->restart);
  EXPECT_EQ(s->restart, 1);
  EXPECT_EQ(s->pool.live_list, nullptr);
  free_particle_system(s);
}

TEST(ParticlePool, TableShapeHasA161EntryTable) {
  TableSystem* s = create_particle_system_with_table<TableSystem>(16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->table_size, 161);
  for (int i = 0; i < 161; ++i) EXPECT_EQ(s->table[i], nullptr);
  EXPECT_EQ(count_list(s->pool.free_list), 16);
  free_particle_system_with_table(s);
}

// In the banded form the block size is kept once on the system, so each take has to pass
// records_per_block along with the band's pool.
TEST(ParticlePool, BandedPoolsShareTheBlockSize) {
  BandedParticleSystem<Dot>* s = create_banded_particle_system<Dot>(4, 3);
  ASSERT_NE(s, nullptr);
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(s->bands[b].pool.block_count, 1);
    EXPECT_EQ(count_list(s->bands[b].pool.free_list), 4);
  }
  ParticlePool<Dot>& band1 = s->bands[1].pool;
  // Five takes from a block of four make this band grow to two blocks, while its neighbour must
  // stay at one.
  for (int i = 0; i < 5; ++i) {
    Dot* d = take_particle(&band1, s->records_per_block);
    ASSERT_NE(d, nullptr);
    // Records go in at the head, so the one that enters an empty list stays last. The tail has to
    // be noted at that moment, before the list gets its head.
    if (!band1.live_list) s->bands[1].tail = d;
    d->next = band1.live_list;
    band1.live_list = d;
    ++band1.live_count;
  }
  EXPECT_EQ(band1.block_count, 2);
  EXPECT_EQ(s->bands[0].pool.block_count, 1);
  Dot marker{};
  s->bands[2].tail = &marker;  // no live records: left alone
  release_all_band_particles(s);
  EXPECT_EQ(band1.live_list, nullptr);
  EXPECT_EQ(band1.live_count, 0);
  EXPECT_EQ(s->bands[1].tail, nullptr);
  EXPECT_EQ(s->bands[2].tail, &marker);
  // Two blocks of four: the three records never taken plus the five released ones.
  EXPECT_EQ(count_list(band1.free_list), 8);
  free_banded_particle_system(s);
}

TEST(ParticlePool, RescaleFollowsTheFrameSize) {
  DotSystem* s = create_particle_system<DotSystem>(8);
  Dot* d = take_live(&s->pool, 1);
  d->x = 100, d->y = 50, d->prev_x = 90, d->prev_y = 40, d->vx = 10, d->vy = -6;
  d->point = 7;
  // With equal old and new sizes the factors are 1 and nothing may change. The point index 7 is
  // also below the limit of 20.
  rescale_particles(&s->pool, 720, 576, 720, 576, &Dot::point, 20);
  EXPECT_EQ(d->x, 100.0f);
  EXPECT_EQ(d->point, 7);
  // The width halves and the height is quartered, so a mixed-up axis shows at once: x, prev_x and
  // vx take 0.5, while y, prev_y and vy take 0.25. The point index follows the width.
  rescale_particles(&s->pool, 720, 576, 360, 144, &Dot::point, 20);
  EXPECT_FLOAT_EQ(d->x, 50.0f);
  EXPECT_FLOAT_EQ(d->y, 12.5f);
  EXPECT_FLOAT_EQ(d->prev_x, 45.0f);
  EXPECT_FLOAT_EQ(d->prev_y, 10.0f);
  EXPECT_FLOAT_EQ(d->vx, 5.0f);
  EXPECT_FLOAT_EQ(d->vy, -1.5f);
  EXPECT_EQ(d->point, 3);  // 7 / 2 truncated
  d->point = 9;
  // Going back doubles the width, so the index 9 becomes 18. The last argument is a count, here
  // 12, and the highest index it allows is 11.
  rescale_particles(&s->pool, 360, 144, 720, 576, &Dot::point, 12);
  EXPECT_EQ(d->point, 11);  // 18 limited to 11
  free_particle_system(s);
}

TEST(ParticlePool, BandLoopVisitsEveryLiveRecordNewestFirst) {
  DotSystem* s = create_particle_system<DotSystem>(8);
  for (int i = 1; i <= 4; ++i) take_live(&s->pool, i);
  std::vector<int> seen;
  // The two row numbers are handed to the callback unchanged; the loop does not use them to choose
  // records.
  particle_band_loop(&s->pool, 3, 9, [&](Dot* d, int first, int last) {
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 9);
    seen.push_back(d->id);
  });
  EXPECT_EQ(seen, (std::vector<int>{4, 3, 2, 1}));
  free_particle_system(s);
}

// ---------------------------------------------------------------- polyline

TEST(TracePolyline, WorkedCases) {
  // A segment gives one point per step along its longer axis, both ends included. Ends are rounded
  // by adding 0.5 and truncating, so 1.5 becomes 2 but -1.7 becomes -1. A joint between two
  // segments appears twice, a segment within one pixel still gives two points, and a single input
  // point comes back unrounded.
  struct Case {
    std::vector<float> xs, ys;
    int max;
    std::vector<std::pair<float, float>> points;
  } cases[] = {
      {{0, 3}, {0, 1}, 10, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{0, 3}, {0, 1}, 2, {{0, 0}, {1, 0}}},
      {{4, 4.2f}, {7, 6.9f}, 10, {{4, 7}, {4, 7}}},
      {{1.5f, -1.7f}, {0, 0}, 10, {{2, 0}, {1, 0}, {0, 0}, {-1, 0}}},
      {{0, 1}, {0, 3}, 10, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {{0, 2, 2}, {0, 0, 2}, 10, {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 1}, {2, 2}}},
      {{1.5f}, {2.25f}, 10, {{1.5f, 2.25f}}},
      // Far ends: the segment is cut at 2^30 along its own direction, the
      // walk stops at `max`; NaN counts as 0, infinity as 2^30.
      {{0, 3e30f}, {0, 1e30f}, 4, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{0, 0}, {0, 3e9f}, 3, {{0, 0}, {0, 1}, {0, 2}}},
      {{7, 7}, {4, -INFINITY}, 3, {{7, 4}, {7, 3}, {7, 2}}},
      {{NAN, 3}, {2, 3}, 10, {{0, 2}, {1, 2}, {2, 3}, {3, 3}}},
      {{-1e30f, 1e30f}, {-2e30f, -2e30f}, 2, {{-1073741824.0f, -1073741824.0f}, {-1073741824.0f, -1073741824.0f}}},
  };
  for (const auto& c : cases) {
    // Both buffers are longer than the longest result and filled with a value no case produces, so
    // the check on entry n shows that nothing was written past the returned count.
    std::vector<float> ox(16, -99), oy(16, -99);
    const int n = trace_polyline_points(c.xs.data(), c.ys.data(), (int)c.xs.size(), ox.data(), oy.data(), c.max);
    ASSERT_EQ(n, (int)c.points.size()) << c.xs[0] << "," << c.ys[0];
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(ox[i], c.points[i].first) << i;
      EXPECT_EQ(oy[i], c.points[i].second) << i;
    }
    EXPECT_EQ(ox[n], -99.0f);
  }
}

// ---------------------------------------------------------------- random table

TEST(RandomTable, FillsFromTheFrameworkGenerator) {
  RandomTable t;
  ASSERT_TRUE(t.valid());
  t.fill(-7);
  // A separate copy of the seed, since random_uniform changes it. The draws must match the table
  // from its first entry, so the negative seed has to begin the sequence anew even though fill has
  // just run.
  int seed = -7;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.values[i], random_uniform(&seed)) << i;
  for (int i = 0; i < kRandomTableSize; i += 997) {
    EXPECT_GT(t.values[i], 0.0f);
    EXPECT_LT(t.values[i], 1.0f);
  }
  const float first = t.values[100];
  t.fill(-8);
  EXPECT_NE(t.values[100], first);
  // Filling with the first seed again must bring back the same entry, so the contents depend on
  // the seed alone and not on the fills before.
  t.fill(-7);
  EXPECT_EQ(t.values[100], first);
}

TEST(RandomTable, FrameSeedIsMinusTenTimesSeedPlusTimePlusOne) {
  // The result is truncated towards zero: seed 0.25 at time 0 gives -12.5 and so -12. A seed of -3
  // gives -10 x -2 = 20, so the sign is not always negative.
  struct Case {
    double seed, time;
    int expected;
  } cases[] = {{3, 4, -80}, {0, 0, -10}, {0.25, 0, -12}, {1, 2.5, -45}, {-3, 0, 20}};
  for (const auto& c : cases) EXPECT_EQ(RandomTable::frame_seed(c.seed, c.time), c.expected);
}

TEST(RandomTable, DrawForms) {
  RandomTable t;
  // Only the first four entries differ from 0.5, so reading the wrong one of them changes the
  // result. Worked examples: part_var_1 steps from 2 to entry 3 and gives 10 + 2 x (2 x 0.125 - 1)
  // = 8.5; part_rand_range gives 2 + 8 x 0.125 = 3, so its second argument is a width and not an
  // upper end.
  for (int i = 0; i < kRandomTableSize; ++i) t.values[i] = 0.5f;
  t.values[0] = 0.25f;
  t.values[1] = 1.0f;
  t.values[2] = 0.75f;
  t.values[3] = 0.125f;

  struct Case {
    const char* what;
    int counter;
    std::function<float(int*)> draw;
    float value;
    int counter_after;
  } cases[] = {
      // Warning forms step first: a fresh counter reads entry 1.
      {"part_rand_01 caps at 0.999999", 0, [&](int* c) { return t.part_rand_01(c); }, 0.999999f, 1},
      {"part_rand_11", 1, [&](int* c) { return t.part_rand_11(c); }, 0.5f, 2},
      {"part_var_1", 2, [&](int* c) { return t.part_var_1(10.0f, 2.0f, c); }, 8.5f, 3},
      {"counter wraps past 1e9", 1000000000, [&](int* c) { return t.part_rand_11(c); }, -0.5f, 0},
      // Plain forms read first: a fresh counter reads entry 0.
      {"plain_rand_01", 0, [&](int* c) { return t.plain_rand_01(c); }, 0.25f, 1},
      {"plain_rand_01 caps", 1, [&](int* c) { return t.plain_rand_01(c); }, 0.999999f, 2},
      {"plain_rand_11", 2, [&](int* c) { return t.plain_rand_11(c); }, 0.5f, 3},
      {"part_rand_range", 3, [&](int* c) { return t.part_rand_range(2.0f, 8.0f, c); }, 3.0f, 4},
      {"index wraps every 262144", 262144 + 2, [&](int* c) { return t.plain_rand_11(c); }, 0.5f, 262147},
      {"plain counter does not wrap", 1000000000, [&](int* c) { return t.part_rand_range(0, 1, c); }, 0.5f,
       1000000001},
  };
  for (const auto& c : cases) {
    // The draw steps the counter through its pointer, so it works on a copy and the case keeps its
    // start value for the table.
    int counter = c.counter;
    EXPECT_FLOAT_EQ(c.draw(&counter), c.value) << c.what;
    EXPECT_EQ(counter, c.counter_after) << c.what;
  }
}

TEST(RandomTable, WarningFormsReportDrawsWhileRowsRun) {
  RandomTable t;
  t.fill(-3);
  std::vector<std::string> warnings;
  // The lambda captures nothing and reaches the vector through the user pointer.
  host_set_warning_sink([](const char* text, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(text); },
                        &warnings);
  int counter = 0;
  t.part_rand_01(&counter);
  EXPECT_TRUE(warnings.empty());
  // The same call was silent a moment ago, so the message depends on this flag alone.
  t.in_parallel = 1;
  const float v = t.part_rand_01(&counter);
  t.part_rand_11(&counter);
  t.part_var_1(0, 1, &counter);
  t.plain_rand_01(&counter);
  // The sink holds a pointer to the local vector, so it has to be removed before the vector goes
  // out of scope.
  host_set_warning_sink(nullptr, nullptr);
  // The warning does not stop the draw: the second call still steps the counter from 1 to 2 and
  // returns that entry.
  EXPECT_EQ(v, t.values[2]);
  EXPECT_EQ(warnings, (std::vector<std::string>{"part_rand_01() called with MP region!\n",
                                                "part_rand_11() called with MP region!\n",
                                                "part_var_1() called with MP region!\n"}));
}

// ---------------------------------------------------------------- birth variation

TEST(BirthVariation, RandomInEllipseTableForm) {
  // A candidate is the centre plus radius x (2u - 1) on each axis, with two draws per try. It is
  // kept when the x offset times the aspect, together with the y offset, lies within the radius.
  // For radius 4, draws 0.75 and 0.5 give offsets 2 and 0, hence (12, 10).
  RandomTable t;
  struct Case {
    float radius;
    double aspect;
    std::vector<float> draws;
    float x, y;
    int counter_after;
  } cases[] = {
      {0.0f, 1.0, {0.9f, 0.1f}, 10, 10, 2},
      {-3.0f, 1.0, {0.9f, 0.1f}, 10, 10, 2},  // a negative radius is taken as 0
      {4.0f, 1.0, {0.75f, 0.5f}, 12, 10, 2},
      {4.0f, 1.0, {0.95f, 0.95f, 0.75f, 0.5f}, 12, 10, 4},  // (13.6, 13.6) rejected
      {4.0f, 2.0, {0.75f, 0.5f}, 12, 10, 2},                  // 2 x 2 = 4: on the edge
      {4.0f, 2.0, {0.8f, 0.5f, 0.5f, 0.0f}, 10, 6, 4},        // 2 x 2.4 > 4 rejected
  };
  for (const auto& c : cases) {
    // Only as many entries are set as the case should use, and the counter check confirms that no
    // draw went beyond them.
    for (size_t i = 0; i < c.draws.size(); ++i) t.values[i] = c.draws[i];
    float x = 10, y = 10;
    int counter = 0;
    random_in_ellipse(&x, &y, c.radius, c.aspect, t, &counter);
    EXPECT_FLOAT_EQ(x, c.x) << c.radius << " " << c.aspect;
    EXPECT_FLOAT_EQ(y, c.y) << c.radius << " " << c.aspect;
    EXPECT_EQ(counter, c.counter_after);
  }
}

// Even when the radius leaves no room to move, two draws are spent, so later draws in the sequence
// do not shift with the radius. The final seed is compared with that of four plain draws made from
// the same reset state.
TEST(BirthVariation, RandomInEllipseGeneratorFormSpendsTwoDrawsAtRadiusZero) {
  reset_default_random();
  int seed = -11;
  float x = 3, y = 4;
  random_in_ellipse(&x, &y, 0.0f, 1.0, &seed);
  random_in_ellipse(&x, &y, -1.0f, 1.0, &seed);
  EXPECT_EQ(x, 3.0f);
  EXPECT_EQ(y, 4.0f);
  const int after = seed;
  reset_default_random();
  seed = -11;
  for (int i = 0; i < 4; ++i) random_uniform(&seed);
  EXPECT_EQ(seed, after);
  // Candidates stay within the radius.
  for (int i = 0; i < 200; ++i) {
    float px = 50, py = 50;
    random_in_ellipse(&px, &py, 5.0f, 1.5, &seed);
    EXPECT_LE(std::hypot(1.5 * (px - 50), py - 50), 5.0 + 1e-4);
  }
}

// u1 = 0.5 means no turn and u2 scales the speed by 1 + variation x u2. In the first case the
// speed 5 grows by 1.5 and then by the scale 2, so (3, 4) becomes (9, 12).
TEST(BirthVariation, PerturbVelocityTableForm) {
  RandomTable t;
  struct Case {
    float u1, u2, variation, spread, scale;
    float vx, vy;
  } cases[] = {
      {0.5f, 0.5f, 1.0f, 1.0f, 2.0f, 9.0f, 12.0f},           // speed 5 x 1.5 x 2, no turn
      {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, -3.0f, -4.0f},          // a half turn
      {0.75f, 0.0f, 0.0f, 1.0f, 1.0f, -4.0f, 3.0f},          // a quarter turn
      {0.5f, 1.0f, 1.0f, 0.0f, 1.0f, 3 * 1.999999f, 4 * 1.999999f},  // u2 capped
  };
  for (const auto& c : cases) {
    t.values[0] = c.u1;
    t.values[1] = c.u2;
    float vx = 3, vy = 4;
    int counter = 0;
    perturb_velocity(&vx, &vy, c.variation, c.spread, c.scale, 1.0, 1.0, t, &counter);
    EXPECT_NEAR(vx, c.vx, 2e-5) << c.u1 << " " << c.u2;
    EXPECT_NEAR(vy, c.vy, 2e-5) << c.u1 << " " << c.u2;
    EXPECT_EQ(counter, 2);
  }
  // Pixel aspect 2: speed sqrt(3^2 / 4 + 4^2) = 4.2720, angle atan2(2 x 4, 3).
  t.values[0] = 0.5f;
  t.values[1] = 0.0f;
  float vx = 3, vy = 4;
  int counter = 0;
  // The speed 4.2720 is half of sqrt(73), so the expected velocity is (1.5, 8): the y part is
  // multiplied by the aspect again after the angle is applied.
  perturb_velocity(&vx, &vy, 0, 1, 1, 2.0, 1.0, t, &counter);
  EXPECT_NEAR(vx, 4.2720019 * 3 / std::sqrt(73.0), 1e-5);
  EXPECT_NEAR(vy, 4.2720019 * 8 / std::sqrt(73.0) * 2, 1e-5);
}

// Zero variation and zero spread cancel whatever is drawn, so only the trip through speed and
// angle remains, hence the small tolerance. The negative vy checks that the quadrant survives.
TEST(BirthVariation, PerturbVelocityGeneratorFormWithoutVariationKeepsTheVelocity) {
  int seed = -5;
  float vx = 3, vy = -4;
  perturb_velocity(&vx, &vy, 0.0f, 0.0f, 1.0f, 1.0, 1.0, &seed);
  EXPECT_NEAR(vx, 3.0f, 1e-5);
  EXPECT_NEAR(vy, -4.0f, 1e-5);
}

TEST(BirthVariation, JitterColourDrawsFourChannelsThenOneCommonValue) {
  RandomTable t;
  const float draws[5] = {0.5f, 1.0f, 0.0f, 0.75f, 1.0f};
  for (int i = 0; i < 5; ++i) t.values[i] = draws[i];
  // The first amount, 0.1, scales a separate draw for each channel and the second, 0.2, scales the
  // draw they share. Draws map through 2u - 1, so 0.75 moves alpha by half of 3276.7, and the
  // shared draw of 1 adds 6553.4 to all four.
  ColourJitter s{{1000, 2000, 3000, 4000}, 0.1f, 0.2f};
  float r, g, b, a;
  int counter = 0;
  jitter_colour(s, &r, &g, &b, &a, t, &counter);
  EXPECT_EQ(counter, 5);
  const float m = 0.2f * 32767;
  EXPECT_NEAR(r, 1000 + m, 0.01);
  EXPECT_NEAR(g, 2000 + 3276.7f + m, 0.01);
  EXPECT_NEAR(b, 3000 - 3276.7f + m, 0.01);
  EXPECT_NEAR(a, 4000 + 1638.35f + m, 0.01);
}

// The real count depends on the machine, so only the lower bound can be tested.
TEST(ParticleSupport, ProcessorCountIsAtLeastOne) { EXPECT_GE(get_processor_count(), 1); }

}  // namespace
