// Box-filter approximation of the gaussian: three running-sum box passes
// along a line; a fractional radius blends the results of the two
// neighbouring whole radii. Integer arithmetic throughout.
//
// The image passed first is the destination; the source has its size and is
// only read. Channels: 0 R, 1 G, 2 B, 3 A. Samples 0..32767.
#pragma once

#include "framework/rgba_image.h"

// `passes` box passes of radius (limited to length / 2) over each channel,
// reading and writing the in and out arrays alternately; with an odd count
// the result ends in the out arrays (the in arrays are overwritten).
void box_passes4(int passes, int radius, int length, int* in0, int* in1, int* in2, int* in3, int* out0, int* out1,
                 int* out2, int* out3);
void box_passes3(int passes, int radius, int length, int* in0, int* in1, int* in2, int* out0, int* out1, int* out2);
void box_passes1(int passes, int radius, int length, int* in0, int* out0);

// What the line workers read.
struct BoxBlurJob {
  double radius = 0;                  // may be fractional
  const RgbaImage* source = nullptr;  // never the destination
  int channel_first = 0;              // one-channel workers: channels first .. end - 1
  int channel_end = 1;
};

// Line workers over rows (or columns) first..last, both included, as the
// row split hands them out. The rgb workers leave alpha untouched; the
// channel workers write only the job's channels.
void box_blur_rows_rgba(RgbaImage* image, const BoxBlurJob* job, int first, int last);
void box_blur_rows_rgb(RgbaImage* image, const BoxBlurJob* job, int first, int last);
void box_blur_rows_channel(RgbaImage* image, const BoxBlurJob* job, int first, int last);
void box_blur_columns_rgba(RgbaImage* image, const BoxBlurJob* job, int first, int last);
void box_blur_columns_rgb(RgbaImage* image, const BoxBlurJob* job, int first, int last);
void box_blur_columns_channel(RgbaImage* image, const BoxBlurJob* job, int first, int last);

// The workers run over the whole image: direction 0 rows, 1 columns, 2 rows
// then columns (from a copy of the row result). A null source blurs in place
// through a private copy. False when a copy cannot be made.
bool box_blur(RgbaImage* image, double radius, const RgbaImage* source, int direction, int with_alpha);
bool box_blur_channel(RgbaImage* image, double radius, const RgbaImage* source, int direction, int channel);
