/*
 * Softens the frame with a gaussian along the rows, the columns or both. process_frame turns the
 * radius into one amount per direction, allocates work and runs the blur that Mode selects,
 * passing the input through if memory runs out. With both directions the first pass writes work
 * and the second reads it, so the two blur methods rely on process_frame having set work and the
 * amounts.
 */
#include "Defocus.h"

#include <new>

#include "imagelib/kernel_blur.h"
#include "imagelib/recursive_gaussian.h"

namespace {
// The numbers follow the order of the names in the Mode and Direction lists below, so reordering
// those names means renumbering here.
enum { kConstant = 1, kExact = 2 };
enum { kUni = 1, kHorizontal = 2, kVertical = 3 };
}  // namespace

void Defocus::update_mode_enables(double t) {
  int m = kConstant;
  mode.get_at(t, &m);
  dup_edges.set_disabled(m == kConstant);
}

void Defocus::prepare_frame() { update_mode_enables(0.0); }

bool Defocus::blur_constant() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  // Each blur returns 0 unless memory ran out on the way.
  switch (direction.value) {
    case kUni:
      // The && stops after a failed first pass, so the second does not read a half-made work
      // image.
      return recursive_gaussian_blur(work, amount_horizontal, in, 0, alpha_flag) == 0 &&
             recursive_gaussian_blur(out, amount_vertical, work, 1, alpha_flag) == 0;
    case kHorizontal: return recursive_gaussian_blur(out, amount_horizontal, in, 0, alpha_flag) == 0;
    case kVertical: return recursive_gaussian_blur(out, amount_vertical, in, 1, alpha_flag) == 0;
    default: return true;
  }
}

bool Defocus::blur_exact() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int dup = dup_edges.value ? 1 : 0;
  switch (direction.value) {
    case kUni:
      return kernel_gaussian_blur(work, amount_horizontal, dup, in, 0, alpha_flag) == 0 &&
             kernel_gaussian_blur(out, amount_vertical, dup, work, 1, alpha_flag) == 0;
    case kHorizontal: return kernel_gaussian_blur(out, amount_horizontal, dup, in, 0, alpha_flag) == 0;
    case kVertical: return kernel_gaussian_blur(out, amount_vertical, dup, in, 1, alpha_flag) == 0;
    default: return true;
  }
}

void Defocus::process_frame() {
  // Saved nodes may hold any finite radius: the kernel is bounded by the range.
  keep_in_range(radius);
  if (check_abort()) return;
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width;
  // Both amounts are a percentage of the width, each scaled by its own aspect factor. Width 1920,
  // radius 3 and a factor of 1 give 57.6.
  amount_horizontal = (float)(W * out->aspect_y * radius.value * 0.01);
  amount_vertical = (float)(W * out->pixel_aspect * radius.value * 0.01);
  work = new_rgba_image(W, out->height);
  if (!work) {
    pass_input_through(input[0], out, "Defocus: not enough memory for the work image.");
  } else if (!(mode.value == kExact ? blur_exact() : blur_constant())) {
    pass_input_through(input[0], out, "Defocus: not enough memory for the blur; the input is passed through.");
  }
  // Also runs after a pass-through, so with alpha_flag off the alpha is the input's on either
  // path.
  if (!alpha_flag) out->copy_alpha_from(in);
  delete work;
  work = nullptr;
}

static std::vector<ControlSpec> defocus_controls() {
  return {
      numeric<&DefocusInfo::radius>("Radius", 3, 0, 200, 0.01, 0, 0),
      checkbox<&DefocusInfo::dup_edges>("Dup Edges", false, 0, 1),
      option<&DefocusInfo::mode>("Mode: %s", "Constant,Exact", 0, 0, 2)
          .on_change(run_rule<&Defocus::update_mode_enables>),
      option<&DefocusInfo::direction>("Direction: %s", "Uni,Horizontal,Vertical", 0, 1, 1),
      label("Defocus", 4, 0),
  };
}

ZEPHRONS_EFFECT(Defocus, DefocusInfo, "024cf1ca-77c8-40ff-b09e-3a95d8132d3f", 1, defocus_controls, nullptr)
