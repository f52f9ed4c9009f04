// Splitting an image's rows over the host's processors.
#pragma once

#include <type_traits>

class PluginQ7;

// Worker over an inclusive row range.
typedef void (*RowRangeFn)(void* context, int first_row, int last_row);

// The rows processor `id` of `n` takes: chunk = rows / n (truncated); with a
// chunk of 0 processor 0 takes every row and the others none; the last
// processor also takes the remainder. An empty range has last < first.
void row_range(int id, int n, int rows, int* first_row, int* last_row);

// Runs fn over rows 0..rows-1 split over smp_numprocs() processors, one
// call per processor (empty ranges included, as last < first); with fewer
// than two it runs once on the calling thread with (0, rows - 1).
void run_row_ranges(int rows, RowRangeFn fn, void* context);

// Any callable f(first_row, last_row).
template <class F>
void run_rows_fn(int rows, F&& f) {
  run_row_ranges(
      rows, [](void* c, int a, int b) { (*static_cast<typename std::remove_reference<F>::type*>(c))(a, b); },
      (void*)&f);
}

// Member-worker forms.
template <class T>
void run_rows(T* object, void (T::*worker)(int, int), int rows) {
  run_rows_fn(rows, [&](int a, int b) { (object->*worker)(a, b); });
}
template <class T>
void run_image_rows(T* object, int (T::*worker)(int, int), int rows) {
  run_rows_fn(rows, [&](int a, int b) { (void)(object->*worker)(a, b); });
}

// Small-chunk mode for passes whose rows cost unevenly (escape-time
// fractals, noise with per-pixel octave counts): the rows are handed out
// in chunks of `chunk` rows (at least 1), each processor taking the next
// free chunk until none is left, so a slow band does not hold the frame.
// fn is called once per chunk. Only for workers whose rows are independent
// and whose call does no per-call setup over the whole frame; the pixels are
// the same as with run_row_ranges.
void run_row_chunks(int rows, int chunk, RowRangeFn fn, void* context);

template <class F>
void run_row_chunks_fn(int rows, int chunk, F&& f) {
  run_row_chunks(
      rows, chunk,
      [](void* c, int a, int b) { (*static_cast<typename std::remove_reference<F>::type*>(c))(a, b); },
      (void*)&f);
}
template <class T>
void run_rows_interleaved(T* object, void (T::*worker)(int, int), int rows, int chunk = 4) {
  run_row_chunks_fn(rows, chunk, [&](int a, int b) { (object->*worker)(a, b); });
}

// Fixed bands: work whose result depends on where the rows are cut (a
// generator restarted per band, a draw that spills into neighbouring rows, a
// population split for births and motion) runs in this many bands whatever
// the processor count, so every machine and thread count gives the same
// pixels. Band b holds the rows row_range(b, kFixedBands, rows, ...) gives.
constexpr int kFixedBands = 16;

// Runs fn(context, band) for band = 0 .. bands - 1 over the processor pool
// (band b on processor b mod n) and returns when all are done. A task
// touches only its own band; the result depends on the band index alone.
typedef void (*BandFn)(void* context, int band);
void run_bands(int bands, BandFn fn, void* context);

template <class Task>
void run_band_tasks(int bands, Task&& task) {
  run_bands(
      bands, [](void* c, int b) { (*static_cast<typename std::remove_reference<Task>::type*>(c))(b); },
      (void*)&task);
}

// Runs fn(first_row, last_row) over the kFixedBands bands of `rows` rows.
template <class F>
void run_fixed_bands(int rows, F&& f) {
  run_band_tasks(kFixedBands, [&](int band) {
    int first, last;
    row_range(band, kFixedBands, rows, &first, &last);
    if (last >= first) f(first, last);
  });
}

typedef void (*RowCallback)(void* user_data, int first_row, int last_row);
// Stores the callback in the effect, then splits rows calling it.
void run_rows_with_callback(PluginQ7* object, RowCallback callback, int rows, void* user_data);

// Per-row stop test; always 0.
int check_abort();
int check_abort(const void* object);

