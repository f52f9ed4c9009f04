/*
 * Treats the complements of red, green and blue as cyan, magenta and yellow layers, weakens each
 * by its density and by a luminance factor, and shows one layer, the luminance, or the combined
 * result. Up to three row passes run in order over the same output: the dyeing, a blend back
 * towards the input, and a matte that brings the input back locally. The last two apply only to
 * the combined result. Alpha comes from input A.
 */
#include "Techno.h"

#include "common/colour_samples.h"

// Component counts from 1, with 5 as Result. A density control is enabled for its own component
// and for Result, since other views do not use it.
void Techno::update_component_enables(double time) {
  int v = 5;
  component.get_at(time, &v);
  cyan.set_disabled(!(v == 1 || v == 5));
  magenta.set_disabled(!(v == 2 || v == 5));
  yellow.set_disabled(!(v == 3 || v == 5));
  luminance.set_disabled(!(v == 4 || v == 5));
  use_matte.set_disabled(v != 5);
  invert_matte.set_disabled(v != 5);
  matte_density.set_disabled(v != 5);
}

void Techno::update_matte_enables(double time) {
  int v = 5, on = 0;
  component.get_at(time, &v);
  use_matte.get_at(time, &on);
  if (v == 5) {
    invert_matte.set_disabled(on != 1);
    matte_density.set_disabled(on != 1);
  } else {
    use_matte.set_disabled(true);
    invert_matte.set_disabled(true);
    matte_density.set_disabled(true);
  }
}

// The matte rule must come second: the component rule enables Invert Matte and the matte density
// for any Result view, and the matte rule disables them again when Use Matte is off.
void Techno::prepare_frame() {
  update_component_enables(0);
  update_matte_enables(0);
}

void Techno::process_frame() {
  for (FloatControlQ7* c : {&cyan, &magenta, &yellow, &luminance, &blend, &matte_density}) keep_in_range(*c);
  RgbaImage* out = output.image;
  out->copy_with_gains(input[0].image, 1, 1, 1, 1);
  component_ = component.value >= 1 && component.value <= 5 ? component.value : 5;
  dc_ = (float)(cyan.value * 0.01);
  dm_ = (float)(magenta.value * 0.01);
  dy_ = (float)(yellow.value * 0.01);
  kl_ = (float)(luminance.value * 0.01);
  km_ = (float)(matte_density.value * 0.01);
  kb_ = (float)(blend.value * 0.01);
  run_rows(this, &Techno::dye_rows, out->height);
  // Skipped at zero because even a zero blend would lower values slightly through the shift in
  // blend_rows.
  if (kb_ > 0 && component_ == 5) run_rows(this, &Techno::blend_rows, out->height);
  if (use_matte.value && component_ == 5) run_rows(this, &Techno::matte_rows, out->height);
  out->copy_alpha_from(input[0].image);
}

void Techno::dye_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int w = out->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = a->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      // L falls as the pixel's luma rises, so bright pixels receive less dye; a Luminance of 0
      // takes luma out of it.
      const int L = 32767 - trunc15((float)luma255(s[x]) * kl_);
      const int cr = 32767 - s[x].r, cg = 32767 - s[x].g, cb = 32767 - s[x].b;
      const int h = trunc15((float)cr * dc_), o = trunc15((float)cg * dm_), u = trunc15((float)cb * dy_);
      // Shifting by 15 divides by 32768, which brings the product of two 15-bit values back to 15
      // bits.
      const int ac = clamp15((h * L) >> 15), am = clamp15((o * L) >> 15), ay = clamp15((u * L) >> 15);
      // Per layer: the dye over its complement, and the dye plus the
      // undyed part at full scale.
      auto p = [](int amount, int complement) { return (amount * complement) >> 15; };
      // While L is at most 32767 the amount cannot exceed the density, so the sum stays within
      // 32767 * 32767 and fits an int.
      auto q = [](int amount, int complement, int density) {
        return (amount * complement + (32767 - density) * 32767) >> 15;
      };
      int rgb[3];
      // Example for red 16767 at density 1 and L = 16384: cr and h are 16000 and ac is 8000. The
      // Cyan view gives red 3906 and green and blue 20672, while Result gives red 32767 - 3906 =
      // 28861.
      switch (component_) {
        case 1: rgb[0] = p(ac, cr), rgb[1] = rgb[2] = q(ac, cr, h); break;
        case 2: rgb[1] = p(am, cg), rgb[0] = rgb[2] = q(am, cg, o); break;
        case 3: rgb[2] = p(ay, cb), rgb[0] = rgb[1] = q(ay, cb, u); break;
        case 4: rgb[0] = rgb[1] = rgb[2] = L; break;
        default: rgb[0] = 32767 - p(ac, cr), rgb[1] = 32767 - p(am, cg), rgb[2] = 32767 - p(ay, cb); break;
      }
      d[x].r = (uint16_t)clamp15(rgb[0]);
      d[x].g = (uint16_t)clamp15(rgb[1]);
      d[x].b = (uint16_t)clamp15(rgb[2]);
    }
  }
}

void Techno::blend_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int w = out->width;
  // b weights the input and j the dyed picture, together 32767. A blend of 0.25 gives 8191 and
  // 24576.
  const int b = (int)(kb_ * 32767), j = 32767 - b;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = a->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      d[x].r = (uint16_t)((b * s[x].r + j * d[x].r) >> 15);
      d[x].g = (uint16_t)((b * s[x].g + j * d[x].g) >> 15);
      d[x].b = (uint16_t)((b * s[x].b + j * d[x].b) >> 15);
    }
  }
}

void Techno::matte_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const RgbaImage* m = input[1].image;
  RgbaImage* out = output.image;
  const int w = out->width;
  const bool invert = invert_matte.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = a->row(y);
    const RgbaPixel* pm = m->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      // k is the matte's luma scaled by the density.
      const int k = trunc15((float)luma255(pm[x]) * km_);
      // Uninverted, a full matte gives b = 0 and keeps the dyed picture, while a black one
      // restores the input; inverting swaps them. The dyed side already includes the blend pass.
      const int b = invert ? k : 32767 - k, j = 32767 - b;
      d[x].r = (uint16_t)((b * s[x].r + j * d[x].r) >> 15);
      d[x].g = (uint16_t)((b * s[x].g + j * d[x].g) >> 15);
      d[x].b = (uint16_t)((b * s[x].b + j * d[x].b) >> 15);
    }
  }
}

static std::vector<ControlSpec> techno_controls() {
  using I = TechnoInfo;
  return {
      numeric<&I::cyan>("Cyan Density", 100, 0, 500, 0.01, 0, 0),
      numeric<&I::magenta>("Magenta Dens", 100, 0, 500, 0.01, 0, 1),
      numeric<&I::yellow>("Yellow Densi", 100, 0, 500, 0.01, 0, 2),
      numeric<&I::luminance>("Luminance", 100, 0, 200, 0.01, 0, 3),
      option<&I::component>("Component: %s", "Cyan,Magenta,Yellow,Luminance,Result", 4, 1, 0)
          .on_change(run_rule<&Techno::update_component_enables>),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 1, 1).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 2, 0).on_change(run_rule<&Techno::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 1),
      numeric<&I::matte_density>("Matte Densit", 100, 0, 200, 0.01, 2, 2),
      label("Techno", 4, 0),
  };
}

ZEPHRONS_EFFECT(Techno, TechnoInfo, "4811c051-1743-4b7c-bf1d-f567ca0ca19e", 2, techno_controls, nullptr)
