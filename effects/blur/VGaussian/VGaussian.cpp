/*
 * Blurs colour and alpha with a recursive gaussian in two passes, first across and then down, with
 * sizes given in percent of the width. Three check boxes decide which channels are blurred and
 * whether alpha takes the colour sizes; update_radius_enables greys the size controls by the same
 * logic that process_frame follows. The first pass goes to work1 and the second reads it, so the
 * passes cannot change places. When memory runs out, the input is passed through.
 */
#include "VGaussian.h"

#include <cstring>
#include <new>

#include "imagelib/recursive_gaussian.h"

namespace {


// Size (percent of the width) times the width and an aspect factor.
float blur_amount(float aspect, double size, int width) {
  // A size of 60 on a 1920 wide frame with an aspect of 1 gives 1152. Vertical sizes are relative
  // to the width as well.
  return (float)((long double)aspect * (long double)size * (long double)width * (long double)0.01);
}

}  // namespace

void VGaussian::update_radius_enables(ControlQ7*, double) {
  int r = 0, a = 0, s = 0;
  blur_rgb.get_at(-1.0, &r);
  blur_alpha.get_at(-1.0, &a);
  sync_alpha.get_at(-1.0, &s);
  sync_alpha.set_disabled(!a);
  // With Sync Alpha on, a blur of alpha alone also takes the RGB sizes, so they stay enabled for
  // it.
  const bool rgb_sizes = r || (a && s);
  rgb_x.set_disabled(!rgb_sizes);
  rgb_y.set_disabled(!rgb_sizes);
  const bool alpha_sizes = a && !s;
  alpha_x.set_disabled(!alpha_sizes);
  alpha_y.set_disabled(!alpha_sizes);
}

void VGaussian::prepare_frame() {
  update_radius_enables(&sync_alpha, time);
  update_radius_enables(&blur_alpha, time);
  update_radius_enables(&blur_rgb, time);
}

void VGaussian::process_frame() {
  // Saved nodes may hold any finite size: the blur is bounded by the ranges.
  keep_in_range(rgb_x);
  keep_in_range(rgb_y);
  keep_in_range(alpha_x);
  keep_in_range(alpha_y);
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  aspect_horizontal = (float)out->pixel_aspect;
  aspect_vertical = (float)out->aspect_y;

  const bool r = blur_rgb.value, a = blur_alpha.value, s = sync_alpha.value;
  if (!r && !a) {
    out->copy_from(*in);  // nothing to blur: alpha included
    return;
  }
  work1 = new_rgba_image(W, H);
  work2 = new_rgba_image(W, H);
  // Either image may be the one that failed; the deletes at the end accept null.
  if (!work1 || !work2) {
    pass_input_through(input[0], out, "VGaussian: not enough memory for the work images.");
  } else {
    out->clear();
    work1->clear();
    // Each direction is scaled by the other one's aspect. With a pixel_aspect of 2 and an aspect_y
    // of 1, equal percentages give half as many pixels across as down.
    const float rgb_h = blur_amount(aspect_vertical, rgb_x.value, W);
    const float rgb_v = blur_amount(aspect_horizontal, rgb_y.value, W);
    const float alpha_h = blur_amount(aspect_vertical, alpha_x.value, W);
    const float alpha_v = blur_amount(aspect_horizontal, alpha_y.value, W);
    // Each blur returns 0 unless memory ran out on the way.
    bool blurred = true;
    if (r) {
      const int with_alpha = a && s;
      // Alpha goes along with the colours only when both use the same sizes. The && skips the
      // second pass when the first has failed.
      blurred = recursive_gaussian_blur(work1, rgb_h, in, 0, with_alpha) == 0 &&
                recursive_gaussian_blur(out, rgb_v, work1, 1, with_alpha) == 0;
      // Work1 can be used again, as the colour passes are finished. The alpha result ends in work2
      // because out already holds the blurred colours.
      if (blurred && a && !s) {
        blurred = recursive_gaussian_blur_channel(work1, alpha_h, in, 0, 3, 1) == 0 &&
                  recursive_gaussian_blur_channel(work2, alpha_v, work1, 1, 3, 1) == 0;
        out->copy_alpha_from(work2);
      } else if (!a) {
        out->copy_alpha_from(in);
      }
    } else {
      // Only alpha is blurred here, so the colours are copied from the input afterwards.
      blurred = recursive_gaussian_blur_channel(work1, s ? rgb_h : alpha_h, in, 0, 3, 1) == 0 &&
                recursive_gaussian_blur_channel(out, s ? rgb_v : alpha_v, work1, 1, 3, 1) == 0;
      out->copy_rgb_from(in);
    }
    if (!blurred)
      pass_input_through(input[0], out, "VGaussian: not enough memory for the blur; the input is passed through.");
  }
  if (!alpha_flag) out->copy_alpha_from(in);
  delete work1;
  delete work2;
  work1 = work2 = nullptr;
}

static bool radius_enables(PluginQ7* effect, NodeQ7*, int, double time) {
  // Adapter from the form of an on_change callback to the member function.
  VGaussian* v = static_cast<VGaussian*>(effect);
  v->update_radius_enables(nullptr, time);
  return true;
}

static std::vector<ControlSpec> vgaussian_controls() {
  return {
      checkbox<&VGaussianInfo::blur_rgb>("Blur RGB", true, 1, 0).disabled().on_change(radius_enables),
      checkbox<&VGaussianInfo::blur_alpha>("Blur Alpha", false, 1, 1).disabled().on_change(radius_enables),
      checkbox<&VGaussianInfo::sync_alpha>("Sync Alpha t", false, 1, 2).disabled().on_change(radius_enables),
      numeric<&VGaussianInfo::rgb_x>("RGB X", 4, 0, 200, 0.01, 0, 0),
      numeric<&VGaussianInfo::rgb_y>("RGB Y", 60, 0, 200, 0.01, 0, 1),
      numeric<&VGaussianInfo::alpha_x>("Alpha X", 5, 0, 200, 0.01, 0, 2).disabled(),
      numeric<&VGaussianInfo::alpha_y>("Alpha Y", 5, 0, 200, 0.01, 0, 3).disabled(),
      label("VGaussian", 4, 0),
  };
}

ZEPHRONS_EFFECT(VGaussian, VGaussianInfo, "B844DE14-0C6C-4dfa-AB60-35BE6DF7CBA8", 1, vgaussian_controls, nullptr)
