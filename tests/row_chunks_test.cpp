// The small-chunk row runner: every row once, in chunks of at most the
// given size, on one thread or many.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "effect_harness.h"
#include "framework/row_split.h"

namespace {

TEST(RowChunks, EveryRowIsRunOnceInChunksOfAtMostTheSize) {
  struct Case {
    int threads, rows, chunk;
    // Expected calls are rows / chunk rounded up, so 1081 by 4 gives 271; one thread takes all
    // rows in a single call, and zero rows still make one call, whose range has to be empty
    // because seen has no elements.
    size_t calls;
  } cases[] = {{15, 1081, 4, 271}, {15, 3, 4, 1}, {15, 0, 4, 1}, {1, 1081, 4, 1}, {4, 10, 0, 10}, {4, 9, 3, 3}};
  for (const auto& c : cases) {
    ThreadsGuard g(c.threads);
    std::mutex m;
    std::vector<int> seen(c.rows, 0);
    size_t calls = 0;
    int widest = 0;
    run_row_chunks_fn(c.rows, c.chunk, [&](int first, int last) {
      // Chunks may run on several threads at once, and they share calls, widest and seen.
      std::lock_guard<std::mutex> lock(m);
      ++calls;
      if (last - first + 1 > widest) widest = last - first + 1;
      for (int r = first; r <= last; ++r) ++seen[r];
    });
    EXPECT_EQ(calls, c.calls) << c.rows << " rows by " << c.chunk << " on " << c.threads;
    if (c.threads > 1 && c.rows > c.chunk) {
      // A chunk size of 0 counts as 1, hence 10 calls for 10 rows.
      EXPECT_LE(widest, c.chunk < 1 ? 1 : c.chunk);
    }
    for (int r = 0; r < c.rows; ++r) ASSERT_EQ(seen[r], 1) << "row " << r << " of " << c.rows;
  }
}

}  // namespace
