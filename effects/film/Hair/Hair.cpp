#include "Hair.h"

void Hair::prepare_frame() { grade.update_enables(0); }

void Hair::process_frame() {
  const RgbaImage* in = input[0].image;
  const int w = in->width, h = in->height;
  const float aspect = (float)in->aspect_y;
  if (w != last_width || h != last_height || aspect != last_aspect) new_strand = true;
  last_width = w;
  last_height = h;
  last_aspect = aspect;
  FilmFrame fr = start_film_frame(output, input[0], time, grade, &film_type);
  if (hair_visible.value != 0) {
    if (new_hair.value != 0 || new_strand) {
      new_strand = false;
      // A saved node may hold any size: the strand's bytes grow with it.
      const float size = (float)clamp_to_range(hair_size, hair_size.value);
      hair.new_strand(w, h, size, mode.value, rng, &fr.seed);
    }
    // No strand (too short for the frame, or out of memory): no hair.
    hair.show(fr.out, mode.value, fr.grade.film_type, rng, &fr.seed);
  }
  finish_film_frame(fr, alpha_flag);
}

namespace {

std::vector<ControlSpec> hair_controls() {
  using I = HairInfo;
  return film_effect_table<&I::grade>(
      {
          numeric<&I::hair_size>("Hair Size", 50, 5, 150, 0.01, 0, 1),
          option<&I::mode>("Mode: %s", "Hair on Left,Hair on Right", 0, 0, 0).forward_never(),
          numeric<&I::new_hair>("New Hair", 0, 0, 1, 1, 0, 2),
          numeric<&I::hair_visible>("Hair Visible", 1, 0, 1, 1, 0, 3),
      },
      "Hair");
}

}  // namespace

ZEPHRONS_EFFECT(Hair, HairInfo, "6E3FFD81-34E0-4e65-9D0C-30EB7E2C1720", 1, hair_controls, nullptr)
