/*
 * Cuts a count of rows or bands into calls of a worker function and runs them over the processors
 * through smp_exec. Each run function packs its arguments into a struct on its own stack, and the
 * matching slice function unpacks them on every processor, so smp_exec must not return before the
 * slices end. Small jobs and single-processor hosts skip smp_exec and call the worker directly.
 */
#include "row_split.h"

#include <atomic>

#include "fxnode.h"
#include "plugin.h"

// For 10 rows and n = 4 the chunk is 2: ids 0 to 2 take rows 0..1, 2..3 and 4..5, and id 3 takes
// 6..9.
void row_range(int id, int n, int rows, int* first_row, int* last_row) {
  if (n < 1) n = 1;
  if (rows < 0) rows = 0;
  int chunk = (int)((float)rows / (float)n);
  if (chunk == 0) {
    *first_row = id == 0 ? 0 : rows;
    *last_row = rows - 1;
    return;
  }
  int first = id * chunk;
  int end = first + chunk;
  if (end > rows) end = rows;
  if (id == n - 1) end = rows;
  *first_row = first;
  *last_row = end - 1;
}

namespace {

struct Split {
  RowRangeFn fn;
  void* context;
  int rows;
  int n;
};

void slice(void* a1, void*, void*, void*) {
  Split* s = static_cast<Split*>(a1);
  int first, last;
  row_range(smp_id(), s->n, s->rows, &first, &last);
  s->fn(s->context, first, last);
}

}  // namespace

void run_row_ranges(int rows, RowRangeFn fn, void* context) {
  if (rows < 0) rows = 0;
  int n = smp_numprocs();
  if (n < 2) {
    fn(context, 0, rows - 1);
    return;
  }
  Split s{fn, context, rows, n};
  smp_exec(slice, &s, nullptr, nullptr, nullptr, 0, 0);
}

namespace {

struct Chunks {
  RowRangeFn fn;
  void* context;
  int rows;
  int chunk;
  std::atomic<int> next;
};

void take_chunks(void* a1, void*, void*, void*) {
  Chunks* s = static_cast<Chunks*>(a1);
  for (;;) {
    // The atomic add gives each chunk to one processor. Relaxed order is enough because the
    // counter guards no other data.
    const int first = s->next.fetch_add(s->chunk, std::memory_order_relaxed);
    if (first >= s->rows) return;
    const int last = first + s->chunk - 1 < s->rows - 1 ? first + s->chunk - 1 : s->rows - 1;
    s->fn(s->context, first, last);
  }
}

}  // namespace

void run_row_chunks(int rows, int chunk, RowRangeFn fn, void* context) {
  if (rows < 0) rows = 0;
  if (chunk < 1) chunk = 1;
  const int n = smp_numprocs();
  if (n < 2 || rows <= chunk) {
    fn(context, 0, rows - 1);
    return;
  }
  Chunks s{fn, context, rows, chunk, {0}};
  smp_exec(take_chunks, &s, nullptr, nullptr, nullptr, 0, 0);
}

namespace {

struct Bands {
  BandFn fn;
  void* context;
  int bands;
};

void take_bands(void* a1, void*, void*, void*) {
  const Bands* s = static_cast<const Bands*>(a1);
  const int n = smp_numprocs();
  // With n = 4 and 16 bands, processor 1 runs bands 1, 5, 9 and 13.
  for (int b = smp_id(); b < s->bands; b += n) s->fn(s->context, b);
}

}  // namespace

void run_bands(int bands, BandFn fn, void* context) {
  const int n = smp_numprocs();
  if (n < 2 || bands < 2) {
    for (int b = 0; b < bands; ++b) fn(context, b);
    return;
  }
  Bands s{fn, context, bands};
  smp_exec(take_bands, &s, nullptr, nullptr, nullptr, 0, 0);
}

// The workers read the callback back from the object, so both fields must stay unchanged until the
// run returns.
void run_rows_with_callback(PluginQ7* object, RowCallback callback, int rows, void* user_data) {
  object->row_callback = callback;
  object->row_user_data = user_data;
  run_rows_fn(rows, [object](int a, int b) { object->row_callback(object->row_user_data, a, b); });
}

int check_abort() { return 0; }
int check_abort(const void*) { return 0; }
