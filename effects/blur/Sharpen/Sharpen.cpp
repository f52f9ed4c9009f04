/*
 * Sharpens the input by repeated unsharp masking and writes the result to the output image.
 * process_frame bounds the controls, then runs the passes in sequence through sharpen_pass, which
 * turns to unsharp_mask when the vector routine declines. A pass that fails in both ends the run,
 * and the output is replaced by the input.
 */
#include "Sharpen.h"

#include "imagelib/kernel_blur.h"
#include "sharpen_kernel.h"

namespace {

// False when memory ran out for the pass.
bool sharpen_pass(RgbaImage* out, float radius, float amount, const RgbaImage* source, int with_alpha) {
  return unsharp_mask_vector(out, radius, amount, source, with_alpha) ||
         unsharp_mask(out, radius, amount, source, with_alpha);
}

}  // namespace

void Sharpen::process_frame() {
  // Saved nodes may hold any finite value: kernel and passes are bounded by the ranges.
  keep_in_range(radius);
  keep_in_range(strength);
  keep_in_range(iterations);
  if (check_abort()) return;
  const float amount = (float)(strength.value * 0.1);
  const float r = (float)radius.value;
  RgbaImage* out = output.image;
  bool sharpened = sharpen_pass(out, r, amount, input[0].image, alpha_flag);
  // Only the first pass reads the input; the null source makes each later one sharpen what the
  // pass before left in the output.
  for (int i = 1; i < iterations.value && sharpened; ++i) sharpened = sharpen_pass(out, r, amount, nullptr, alpha_flag);
  if (!sharpened)
    pass_input_through(input[0], out, "Sharpen: not enough memory for the sharpening; the input is passed through.");
}

static std::vector<ControlSpec> sharpen_controls() {
  return {
      numeric<&SharpenInfo::radius>("Radius", 3, 2, 10, 1, 0, 0),
      numeric<&SharpenInfo::strength>("Strength", 5, 0, 100, 0.01, 0, 1),
      numeric<&SharpenInfo::iterations>("Iterations", 1, 1, 10, 1, 0, 2),
      label("Sharpen", 4, 0),
  };
}

ZEPHRONS_EFFECT(Sharpen, SharpenInfo, "0ad2db41-416d-44a5-afc1-1029625b4fab", 1, sharpen_controls, nullptr)
