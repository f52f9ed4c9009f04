/*
 * Passes the picture to tv_gun with one scale factor for each colour.
 */
#include "Gun.h"

#include "tv_panel.h"
#include "tv_stages.h"

void Gun::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  // The controls are percentages: the defaults 110, 105 and 100 become 1.1, 1.05 and 1, so red and
  // green differ in size from blue from the start.
  tv_gun(out, in, (float)(tv_value(red_gun) * 0.01), (float)(tv_value(green_gun) * 0.01),
         (float)(tv_value(blue_gun) * 0.01), monochrome.value);
}

namespace {

std::vector<ControlSpec> gun_controls() {
  using I = GunInfo;
  return {
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      numeric<&I::red_gun>("Red Gun", 110, 5, 200, 0.01, 0, 1),
      numeric<&I::green_gun>("Green Gun", 105, 5, 200, 0.01, 0, 2),
      numeric<&I::blue_gun>("Blue Gun", 100, 5, 200, 0.01, 0, 3),
      label("TVGun", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Gun, GunInfo, "c1c60ad8-1d23-4d8e-bdf4-dee96ce9893d", 1, gun_controls, nullptr)
