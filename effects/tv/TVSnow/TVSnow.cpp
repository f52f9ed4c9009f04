/*
 * Turns the sliders into a TvSnowSettings and lets tv_snow add the speckle to input A, with a kept
 * work image for the snow itself. If that image or the fuzz cannot get memory, the input is passed
 * through.
 */
#include "TVSnow.h"

#include "imagelib/noise_table.h"
#include "tv_panel.h"
#include "tv_stages.h"

// The generator must be run forward here, before process_frame takes its first draw from rng and
// seed.
TVSnow::TVSnow() : noise(shared_noise_table()) { noise_table_generator(&rng, &seed); }

void TVSnow::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  TvSnowSettings s;
  // Full scale is 32767, so a slider of 100 gives 32767 and 500 gives 163835, which the float
  // holds without clipping.
  s.brightness = (float)(tv_value(snow_brightness) * 327.67);
  s.density = (float)(tv_value(snow_density) * 0.01);
  // The draw comes before the memory check, so a refused frame still moves the stream on by one.
  s.styling = tv_snow_styling(rng.uniform(&seed), tv_value(snow_styling));
  s.fuzz = (float)tv_value(fuzzy_snow);
  s.mono = bw_input.value;
  s.blur_always = false;
  s.aspect = out->pixel_aspect;
  s.aspect2 = out->aspect_y;
  RgbaImage* snow = tv_work_image(snow_image, out->width, out->height);
  if (!snow) {
    pass_input_through(input[0], out, "TVSnow: not enough memory for the snow image; input A is passed through.");
    return;
  }
  if (!tv_snow(out, snow, in, noise, s, alpha_flag)) {
    pass_input_through(input[0], out, "TVSnow: not enough memory for the fuzz; input A is passed through.");
    return;
  }
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> tvsnow_controls() {
  using I = TVSnowInfo;
  return {
      checkbox<&I::bw_input>("BW Input", false, 0, 0),
      numeric<&I::snow_brightness>("Snow Brightn", 100, 0, 500, 0.01, 0, 1),
      numeric<&I::snow_density>("Snow Density", 100, 0, 100, 0.01, 0, 2),
      numeric<&I::snow_styling>("Snow Styling", 1, 0, 10, 0.01, 0, 3),
      numeric<&I::fuzzy_snow>("Fuzzy Snow", 0, 0, 10, 0.01, 0, 4),
      label("TVSnow", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(TVSnow, TVSnowInfo, "A24DC49A-A3F3-42c4-89FE-797567808187", 1, tvsnow_controls, nullptr)
