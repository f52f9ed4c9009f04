// Recursive (IIR) gaussian blur of an RgbaImage: the third-order
// Young - van Vliet filter run forwards then backwards along rows, columns
// or both, at a cost per sample that does not depend on the size. Beside it
// a fourth-order Deriche filter with the same calling pattern.
//
// The image passed first is the destination; a given source has its size
// and is only read; a null source filters the destination in place through
// a private copy. Directions: 0 rows, 1 columns, 2 rows then columns.
// Channels: 0 R, 1 G, 2 B, 3 A. Samples 0..32767.
#pragma once

#include "framework/rgba_image.h"

// Caps the vector kernels chosen at run time (2 the widest the processor
// has, 1 at most 256-bit, 0 the baseline), so tests can check that every
// kernel gives the same bits. The results never depend on it.
void recursive_gaussian_limit_vectors(int level);

// sigma = amount * 0.25 + 0.05 (computed in long double).
double recursive_gaussian_sigma(float amount);

// Normalised feedback weights c1..c3 and input weight b for sigma.
void young_van_vliet_coefficients(double sigma, double* b, double* c1, double* c2, double* c3);

// What a blur returns when memory ran out (a private copy, or the buffers
// of some lines, which are then left as they were): the image is not the
// blur. Never a direction's value.
constexpr int kRecursiveGaussianShortOfMemory = -1;

// Blurs R, G, B (and A when with_alpha) by sigma(amount). Without alpha the
// destination's alpha is left as it was. Returns 0,
// kRecursiveGaussianShortOfMemory, or direction - 2 for a direction other
// than 0..2 (nothing changes then).
int recursive_gaussian_blur(RgbaImage* image, float amount, const RgbaImage* source, int direction,
                            int with_alpha);

// Blurs one channel. With a source, every pixel of the destination is first
// overwritten (all four samples) by the source when copy_source is nonzero,
// else by zeros; this happens for an invalid direction too. Returns as
// recursive_gaussian_blur does.
int recursive_gaussian_blur_channel(RgbaImage* image, float amount, const RgbaImage* source, int direction,
                                    int channel, int copy_source);

// Deriche's fourth-order coefficients (index 0..4); the two passes together
// have a gain of exactly 1. d_minus is a copy of d_plus.
void deriche_gaussian_coefficients(double sigma, double n_plus[5], double n_minus[5], double d_plus[5],
                                   double d_minus[5], double boundary_plus[5], double boundary_minus[5]);

// The same blurs with the Deriche filter of sigma(amount); lines are
// extended by their end samples in the steady state.
int deriche_gaussian_blur(RgbaImage* image, float amount, const RgbaImage* source, int direction,
                          int with_alpha);
int deriche_gaussian_blur_channel(RgbaImage* image, float amount, const RgbaImage* source, int direction,
                                  int channel, int copy_source);
