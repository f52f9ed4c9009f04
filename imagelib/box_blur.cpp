/*
 * Blurs 16-bit images with three box averages in a row, which together come close to a bell-shaped
 * blur. The public calls fill a job and pass it with a row worker and a column worker to one
 * driver, which sets the source, splits the lines into ranges and runs the workers on them.
 * Workers read the job's source and write the image, each with its own line buffers. For both
 * directions the columns read a fresh copy that holds the finished rows. The passes can also be
 * called directly on plain int lines.
 */
#include "box_blur.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "framework/row_split.h"

namespace {

// One pass of radius k: out[i] = sum of in[i - k .. i + k] (end samples
// repeated) / (2k + 1), truncated.
void box_pass(int k, int length, const int* in, int* out) {
  if (length <= 0) return;
  // Keeps the first window, in[0..k], inside the line: a length of 5 allows k = 2 at most.
  if (k > length / 2) k = length / 2;
  if (k < 0) k = 0;
  const int64_t div = 2 * k + 1;
  // The sum is then updated by one sample in and one out per step, so the cost does not grow with
  // k. For k = 1 and 3, 6, 9 it starts at 3 + 3 + 6 = 12, and the outputs are 4, 6 and 8.
  int64_t sum = (int64_t)k * in[0];
  for (int i = 0; i <= k; ++i) sum += in[i];
  int i = 0;
  for (; i < k && i < length; ++i) {  // the window's left end is clamped
    out[i] = (int)(sum / div);
    // A wide window can touch both ends at once: with length 4 and k = 2, i = 1 would enter sample
    // 4, so sample 3 is repeated.
    int enter = i + k + 1 < length ? i + k + 1 : length - 1;
    sum += in[enter] - in[0];
  }
  for (; i + k + 1 < length; ++i) {
    out[i] = (int)(sum / div);
    sum += in[i + k + 1] - in[i - k];
  }
  for (; i < length; ++i) {  // the right end is clamped
    out[i] = (int)(sum / div);
    sum += in[length - 1] - in[i - k];
  }
}

// Passes swap the two buffers, so the input is overwritten from the second pass on. An odd count
// leaves the result in out, an even count in in.
void box_passes(int passes, int radius, int length, int** in, int** out, int channels) {
  for (int p = 0; p < passes; ++p) {
    for (int c = 0; c < channels; ++c) {
      if (p % 2 == 0)
        box_pass(radius, length, in[c], out[c]);
      else
        box_pass(radius, length, out[c], in[c]);
    }
  }
}

// Lines first..last, channels c0 .. c0 + NC - 1.
template <bool Columns>
void box_lines(RgbaImage* image, const BoxBlurJob* job, int first, int last, int c0, int nc) {
  if (check_abort()) return;
  const RgbaImage* src = job->source;
  const int length = Columns ? image->height : image->width;
  if (length <= 0 || !src) return;
  // One block holds three sets of nc lines: the input, the result for radius n and the result for
  // n + 1.
  int* block = (int*)std::malloc(sizeof(int) * (size_t)length * 3 * nc);
  if (!block) return;
  int* in[4];
  int* first_out[4];
  int* second_out[4];
  for (int c = 0; c < nc; ++c) {
    in[c] = block + (size_t)length * c;
    first_out[c] = block + (size_t)length * (nc + c);
    second_out[c] = block + (size_t)length * (2 * nc + c);
  }

  double r = job->radius;
  const double half = (double)(length / 2);
  if (r > half) r = half;
  // Also turns a NaN radius into 0, which copies the line unchanged.
  if (!(r > 0)) r = 0;
  int n = (int)std::floor(r);
  if (n > length - 1) n = length - 1;
  const double phi = r - std::floor(r);
  const bool blend = phi > 0.01;
  // A fractional radius mixes two blurs in 1024ths: 2.25 gives n = 2 and D = 256, a quarter of
  // radius 3 and three quarters of radius 2.
  const int D = (int)(phi * 1024 + 0.5);

  auto sample = [&](const RgbaImage* img, int line, int i, int c) -> int {
    return Columns ? img->rows[i][4 * line + c] : img->rows[line][4 * i + c];
  };
  auto load = [&](int line) {
    for (int c = 0; c < nc; ++c)
      for (int i = 0; i < length; ++i) in[c][i] = sample(src, line, i, c0 + c);
  };

  for (int line = first; line <= last; ++line) {
    // Leaves the loop rather than the function, so that the block is still freed.
    if (check_abort()) break;
    load(line);
    box_passes(3, n, length, in, first_out, nc);
    if (blend) {
      // The first three passes used the input as scratch, so it has to be read again.
      load(line);
      box_passes(3, n + 1, length, in, second_out, nc);
    }
    for (int c = 0; c < nc; ++c) {
      for (int i = 0; i < length; ++i) {
        // The weights add up to 1024, so the sum is at most 65535 * 1024, which fits an int, and
        // the shifted value fits 16 bits.
        int v = blend ? (D * second_out[c][i] + (1024 - D) * first_out[c][i]) >> 10 : first_out[c][i];
        unsigned short* d = Columns ? image->rows[i] + 4 * line + c0 + c : image->rows[line] + 4 * i + c0 + c;
        *d = (unsigned short)v;
      }
    }
  }
  std::free(block);
}

void channel_lines(RgbaImage* image, const BoxBlurJob* job, int first, int last, bool columns) {
  for (int c = job->channel_first; c < job->channel_end && c < 4; ++c) {
    if (c < 0) continue;
    if (columns)
      box_lines<true>(image, job, first, last, c, 1);
    else
      box_lines<false>(image, job, first, last, c, 1);
  }
}

typedef void (*BoxWorker)(RgbaImage*, const BoxBlurJob*, int, int);

// Direction 0 blurs along rows, 1 along columns, 2 along rows and then columns. Bad arguments
// return false with the image untouched.
bool run_box(RgbaImage* image, BoxBlurJob* job, const RgbaImage* source, int direction, BoxWorker rows,
             BoxWorker columns) {
  if (!image || !image->valid() || direction < 0 || direction > 2) return false;
  RgbaImage* copy = nullptr;
  if (!source) {
    copy = new (std::nothrow) RgbaImage(*image);
    if (!copy || !copy->valid()) {
      delete copy;
      return false;
    }
    source = copy;
  }
  job->source = source;
  // Column work is split over the width, since each x is one line. The copy is freed right after,
  // so run_rows_fn must have finished all ranges when it returns.
  if (direction == 1)
    run_rows_fn(image->width, [&](int a, int b) { columns(image, job, a, b); });
  else
    run_rows_fn(image->height, [&](int a, int b) { rows(image, job, a, b); });
  delete copy;
  if (direction == 2) {
    copy = new (std::nothrow) RgbaImage(*image);
    if (!copy || !copy->valid()) {
      delete copy;
      return false;
    }
    // A source given by the caller feeds only the row pass; the columns have to continue from its
    // result.
    job->source = copy;
    run_rows_fn(image->width, [&](int a, int b) { columns(image, job, a, b); });
    delete copy;
  }
  job->source = nullptr;
  return true;
}

}  // namespace

// The in buffers are working space too, and hold the result when passes is even.
void box_passes4(int passes, int radius, int length, int* in0, int* in1, int* in2, int* in3, int* out0, int* out1,
                 int* out2, int* out3) {
  int* in[4] = {in0, in1, in2, in3};
  int* out[4] = {out0, out1, out2, out3};
  box_passes(passes, radius, length, in, out, 4);
}

void box_passes3(int passes, int radius, int length, int* in0, int* in1, int* in2, int* out0, int* out1,
                 int* out2) {
  int* in[3] = {in0, in1, in2};
  int* out[3] = {out0, out1, out2};
  box_passes(passes, radius, length, in, out, 3);
}

void box_passes1(int passes, int radius, int length, int* in0, int* out0) {
  box_passes(passes, radius, length, &in0, &out0, 1);
}

void box_blur_rows_rgba(RgbaImage* image, const BoxBlurJob* job, int first, int last) {
  box_lines<false>(image, job, first, last, 0, 4);
}
void box_blur_rows_rgb(RgbaImage* image, const BoxBlurJob* job, int first, int last) {
  box_lines<false>(image, job, first, last, 0, 3);
}
void box_blur_rows_channel(RgbaImage* image, const BoxBlurJob* job, int first, int last) {
  channel_lines(image, job, first, last, false);
}
void box_blur_columns_rgba(RgbaImage* image, const BoxBlurJob* job, int first, int last) {
  box_lines<true>(image, job, first, last, 0, 4);
}
void box_blur_columns_rgb(RgbaImage* image, const BoxBlurJob* job, int first, int last) {
  box_lines<true>(image, job, first, last, 0, 3);
}
void box_blur_columns_channel(RgbaImage* image, const BoxBlurJob* job, int first, int last) {
  channel_lines(image, job, first, last, true);
}

// Without alpha only channels 0 to 2 are written, so the image keeps its own alpha even when the
// colours come from another source.
bool box_blur(RgbaImage* image, double radius, const RgbaImage* source, int direction, int with_alpha) {
  BoxBlurJob job;
  job.radius = radius;
  return with_alpha ? run_box(image, &job, source, direction, box_blur_rows_rgba, box_blur_columns_rgba)
                    : run_box(image, &job, source, direction, box_blur_rows_rgb, box_blur_columns_rgb);
}

bool box_blur_channel(RgbaImage* image, double radius, const RgbaImage* source, int direction, int channel) {
  if (channel < 0 || channel > 3) return false;
  BoxBlurJob job;
  job.radius = radius;
  job.channel_first = channel;
  // The end is exclusive: channel 2 gives the range 2 to 3, a single channel.
  job.channel_end = channel + 1;
  return run_box(image, &job, source, direction, box_blur_rows_channel, box_blur_columns_channel);
}
