// The host's processor pool: every id of a call runs exactly once, on
// whichever thread claims it, and the call returns only when all are done,
// over many calls in a row (workers often still asleep from the last).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "effect_harness.h"

namespace {

struct Tally {
  std::atomic<int> runs[16];
  std::atomic<int> finished{0};
  int call = 0;
};

void count_id(void* a1, void*, void*, void*) {
  Tally* t = static_cast<Tally*>(a1);
  const int id = smp_id();
  if (id >= 0 && id < 16) t->runs[id].fetch_add(1);
  // In turn one id lingers, so that the others finish first.
  if (id == t->call % 15) std::this_thread::sleep_for(std::chrono::microseconds(200));
  t->finished.fetch_add(1);
}

struct NestCase {
  int threads, calls;
};

TEST(SmpPool, EveryIdRunsOncePerCall) {
  for (const NestCase c : {NestCase{15, 400}, NestCase{4, 400}, NestCase{2, 50}, NestCase{1, 10}}) {
    ThreadsGuard g(c.threads);
    Tally t;
    for (int call = 0; call < c.calls; ++call) {
      for (auto& r : t.runs) r.store(0);
      t.finished.store(0);
      t.call = call;
      smp_exec(count_id, &t, nullptr, nullptr, nullptr, 0, 0);
      // Everything done before the call returns.
      ASSERT_EQ(t.finished.load(), c.threads) << c.threads << " threads, call " << call;
      for (int id = 0; id < 16; ++id)
        ASSERT_EQ(t.runs[id].load(), id < c.threads ? 1 : 0) << "id " << id << ", call " << call;
    }
  }
}

void nested(void* a1, void*, void*, void*) {
  // A call from inside a slice runs every id inline on this thread.
  std::atomic<int>* inner = static_cast<std::atomic<int>*>(a1);
  const int outer_id = smp_id();
  std::vector<int> seen;
  smp_exec([](void* s, void*, void*, void*) { static_cast<std::vector<int>*>(s)->push_back(smp_id()); }, &seen,
           nullptr, nullptr, nullptr, 0, 0);
  bool in_order = (int)seen.size() == smp_numprocs();
  for (size_t i = 0; i < seen.size(); ++i) in_order = in_order && seen[i] == (int)i;
  if (in_order && smp_id() == outer_id) inner->fetch_add(1);
}

TEST(SmpPool, NestedCallsRunInlineAndKeepTheOuterId) {
  ThreadsGuard g(6);
  std::atomic<int> good{0};
  smp_exec(nested, &good, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(good.load(), 6);
}

}  // namespace
