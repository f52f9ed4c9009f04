/*
 * Builds each output frame from the input and the last output, so moving content leaves a fading
 * trail. process_frame turns the controls into factors and a mode, puts the last output, blurred
 * or plain, into working, and has merge_rows combine that with the input. The result goes back
 * into previous for the following call, so a frame depends on those made before it. A restart, a
 * new size or scale, missing buffers or the input's start frame begins the chain again from the
 * input.
 */
#include "Merge.h"

#include <algorithm>
#include <cstring>

#include "common/colour_samples.h"
#include "framework/enable_rules.h"
#include "imagelib/recursive_gaussian.h"

// Both buffers belong to this object; either may still be null here, which delete accepts.
Merge::~Merge() {
  delete previous;
  delete working;
}

void Merge::update_trail_enables() {
  const bool on = on_at(trail_box);
  trail.set_disabled(!on);
  rgb_split.set_disabled(!on);
  const bool split = on && on_at(rgb_split);
  for (ControlQ7* c : {static_cast<ControlQ7*>(&red_trail), static_cast<ControlQ7*>(&green_trail),
                       static_cast<ControlQ7*>(&blue_trail)})
    c->set_disabled(!split);
}

void Merge::update_split_enables() {
  enable_while_checked(rgb_split, {&red_trail, &green_trail, &blue_trail});
}

void Merge::prepare_frame() {
  update_trail_enables();
  update_split_enables();
}

namespace {
// The previous output's and the input's weights of a trail factor.
inline void trail_pair(float f, int* t, int* i) {
  *t = (int)(f * 32767.0f);
  *i = (int)((1.0 - (double)f) * 32767.0);
}
}  // namespace

// Handles rows first to last, both included. It reads members that process_frame set beforehand
// and writes just its own output rows, so bands of rows do not depend on each other.
void Merge::merge_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width;
  int tc[3], ic[3], ta = 0, ia = 0;
  if (split_) {
    trail_pair(red_, &tc[0], &ic[0]);
    trail_pair(green_, &tc[1], &ic[1]);
    trail_pair(blue_, &tc[2], &ic[2]);
    // Alpha gets the channel weights averaged as 5, 8 and 3 sixteenths of red, green and blue.
    // With trails of 70, 80 and 90 the weights 22936, 26213 and 29490 give 25803.
    ta = (3 * tc[2] + 8 * tc[1] + 5 * tc[0]) >> 4;
    ia = (3 * ic[2] + 8 * ic[1] + 5 * ic[0]) >> 4;
  } else {
    // Both weights are cut to whole numbers, so they can add up to 32766: a factor of 0.9 gives
    // 29490 and 3276. Full white in both pictures then leaves the >> 15 as 32765.
    trail_pair(T_, &tc[0], &ic[0]);
    tc[1] = tc[2] = ta = tc[0];
    ic[1] = ic[2] = ia = ic[0];
  }
  const float T = T_;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* ir = in->row(y);
    const RgbaPixel* pr = working->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      const uint16_t* i = &ir[x].r;
      const uint16_t* p = &pr[x].r;
      uint16_t* d = &o[x].r;
      // Brightness of the input pixel on the 0..32767 scale; the two Mix modes use it as the blend
      // weight.
      const int N = (5 * i[0] + 8 * i[1] + 3 * i[2]) >> 4;
      switch (mode) {
        case kMergeTrail:
          for (int c = 0; c < 3; ++c) d[c] = (uint16_t)clamp15((p[c] * tc[c] + i[c] * ic[c]) >> 15);
          d[3] = (uint16_t)clamp15((p[3] * ta + i[3] * ia) >> 15);
          break;
        case kMergeMerge: {
          // The brighter the trail, the less input is added to it. Over a black trail P is 32767,
          // so with T at 0.9 an input of 10000 gives 9999 x 0.9 + 10000, which is 18999.
          const int P = (int)(32767.0f - (0.3f * p[0] + 0.5f * p[1] + 0.2f * p[2]) * T);
          auto merge = [&](int c) { return (uint16_t)clamp15((long long)((float)(p[c] + ((i[c] * P) >> 15)) * T + (float)i[c])); };
          d[0] = merge(0);
          d[1] = merge(1);
          d[2] = merge(2);
          d[3] = alpha_flag ? merge(3) : p[3];
          break;
        }
        case kMergeAdd:
          for (int c = 0; c < 3; ++c) d[c] = (uint16_t)clamp15(p[c] + i[c]);
          d[3] = alpha_flag ? (uint16_t)clamp15(p[3] + i[3]) : p[3];
          break;
        case kMergeAverage:
          // No clamp is needed, since a mean cannot exceed the larger of its two values.
          for (int c = 0; c < 4; ++c) d[c] = (uint16_t)((p[c] + i[c]) / 2);
          break;
        case kMergeMixOver:
          for (int c = 0; c < 4; ++c) d[c] = (uint16_t)clamp15(((32767 - N) * p[c] + N * i[c]) >> 15);
          break;
        case kMergeMixUnder:
          for (int c = 0; c < 4; ++c) d[c] = (uint16_t)clamp15((N * p[c] + (32767 - N) * i[c]) >> 15);
          break;
        default:
          for (int c = 0; c < 4; ++c) d[c] = p[c];
          break;
      }
    }
  }
}

void Merge::process_frame() {
  RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  if (!in || !out) return;
  const int W = out->width, H = out->height, scale = (int)out->scale_720;
  if (W != width_ || H != height_ || scale != scale_) {
    width_ = W;
    height_ = H;
    scale_ = scale;
    restart_flag = true;
  }
  const int frame = (int)time;
  const CheckboxControlQ7* boxes[6] = {&trail_box, &merge_box, &add_box, &average_box, &mix_over_box, &mix_under_box};
  const int modes[6] = {kMergeTrail, kMergeMerge, kMergeAdd, kMergeAverage, kMergeMixOver, kMergeMixUnder};
  // The last ticked box in this order wins; with none ticked, mode keeps its value from the frame
  // before.
  for (int k = 0; k < 6; ++k)
    if (boxes[k]->value) mode = modes[k];
  T_ = (float)(clamp_to_range(trail, trail.value) * 0.01);
  red_ = (float)(clamp_to_range(red_trail, red_trail.value) * 0.01);
  green_ = (float)(clamp_to_range(green_trail, green_trail.value) * 0.01);
  blue_ = (float)(clamp_to_range(blue_trail, blue_trail.value) * 0.01);
  split_ = rgb_split.value;
  const float blur = (float)blurring.value;

  if (!previous || !working) restart_flag = true;
  if (restart_flag || frame == (int)input_start) {
    delete previous;
    delete working;
    previous = new_rgba_image(W, H);
    working = new_rgba_image(W, H);
    if (previous) previous->copy_from(*in);
    out->copy_from(*in);
    if (!previous || !working) {
      // No room for the trail: this frame passes, the next one tries again.
      delete previous;
      delete working;
      // Cleared so that neither the destructor nor the next reseeding deletes them twice, and so
      // that the null test above asks for new buffers.
      previous = working = nullptr;
      pass_input_through(input[0], out, "Merge: not enough memory for the trail; the input is passed through.");
      return;
    }
    restart_flag = false;
  } else {
    // The blur returns 0 unless memory ran out on the way; the trail then
    // goes on from the last frame made.
    if (blur > 0.001f && recursive_gaussian_blur(working, blur, previous, 2, 1) != 0) {
      pass_input_through(input[0], out, "Merge: not enough memory for the trail's blur; the input is passed through.");
      return;
    }
    // merge_rows reads working and not previous, so it has to be filled even without a blur.
    if (!(blur > 0.001f)) working->copy_from(*previous);
    run_rows(this, &Merge::merge_rows, H);
    // Feeding the result back is what makes the trail fade step by step: in Trail mode at 0.9, a
    // picture's share falls to about 35 percent after ten more frames.
    previous->copy_from(*out);
  }
  // Done after the copy to previous, so the trail keeps its own merged alpha while the output
  // shows the input's.
  if (!alpha_flag) out->copy_alpha_from(in);
}

static std::vector<ControlSpec> merge_controls() {
  using I = MergeInfo;
  const ReactionFn modes = run_rule<&Merge::update_trail_enables>;
  return {
      checkbox<&I::trail_box>("Trail", true, 0, 0).on_change(modes),
      checkbox<&I::merge_box>("Merge", false, 0, 1).on_change(modes),
      checkbox<&I::add_box>("Add", false, 0, 2).on_change(modes),
      checkbox<&I::average_box>("Average", false, 0, 3).on_change(modes),
      checkbox<&I::mix_over_box>("Mix Over", false, 0, 4).on_change(modes),
      checkbox<&I::mix_under_box>("Mix Under", false, 0, 5).on_change(modes),
      numeric<&I::blurring>("Blurring", 0, 0, 100, 0.01, 1, 0),
      numeric<&I::trail>("Trail", 90, 1, 100, 0.01, 1, 1),
      checkbox<&I::rgb_split>("RGB Split Tr", false, 2, 0).on_change(run_rule<&Merge::update_split_enables>),
      numeric<&I::red_trail>("Red Trail", 70, 1, 100, 0.01, 2, 1),
      numeric<&I::green_trail>("Green Trail", 80, 1, 100, 0.01, 2, 2),
      numeric<&I::blue_trail>("Blue Trail", 90, 1, 100, 0.01, 2, 3),
      button<&I::restart>("Restart", 0, 6).on_change(run_rule<&Merge::request_restart>).forward_never(),
      label("Merge", 4, 0),
  };
}

ZEPHRONS_EFFECT(Merge, MergeInfo, "015269a3-ee9c-4b7d-8324-ba8af7396d07", 1, merge_controls, nullptr)
