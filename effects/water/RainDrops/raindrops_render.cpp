// RainDrops' pictures: drops stamped into the drop and wipe maps, the
// map's fade, and the steamed-up glass.
#include <cmath>

#include "RainDrops.h"

namespace {
// The limit of 1e9 leaves room in an int for the half sprite size that stamp_drop_sprite adds to a
// position.
int saturating_int(float v) { return saturate_int(v, -1000000000, 1000000000); }
}  // namespace

// Every row range walks all the live drops and lets the stamp clip to its rows. Stamps blend over
// one another, so the drops must come in the same order for each range, or seams would show
// between ranges.
void RainDrops::draw_drops(int first, int last) {
  const DropSystem* sys = system;
  for (int b = 0; b < sys->band_count; ++b) {
    if (check_abort()) return;
    for (const DropRecord* d = sys->bands[b].lists.pool.live_list; d; d = d->next) {
      if (wipe_pass && d->stopped) continue;
      draw_drop(sys, d, first, last);
    }
  }
}

void RainDrops::draw_drop(const DropSystem* sys, const DropRecord* d, int first, int last) {
  const int xi = saturating_int(d->x + 0.5f), yi = saturating_int(d->y + 0.5f);
  int level = saturating_int(d->level[0]);
  level = level < 0 ? 0 : (level > 32767 ? 32767 : level);
  // size indexes the table directly and must lie in 0..40. A null entry draws nothing, because the
  // stamp returns on it.
  const Sprite* sprite = sys->stretched_sprites[d->size];
  // A wipe stamp all but replaces the pixel: a cell of 32767 gives 32765. A drop stamp has half
  // that weight, so overlapping drops build up.
  if (wipe_pass)
    stamp_drop_sprite(wipe_map, W, xi, yi, 32767, 0x7fff, sprite, first, last);
  else
    stamp_drop_sprite(drop_map, W, xi, yi, level, 0x3fff, sprite, first, last);
}

void RainDrops::fade_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* p = drop_map->row(y);
    for (int x = 0; x < W; ++x) {
      // The cast drops the fraction, so with fade at 0.5 a level of 5 goes to 2, 1 and then 0.
      p[x].r = (uint16_t)(int)((float)p[x].r * fade);
      p[x].g = (uint16_t)(int)((float)p[x].g * fade);
      p[x].b = (uint16_t)(int)((float)p[x].b * fade);
      p[x].a = p[x].b;
    }
  }
}

void RainDrops::steam_mix_rows(int first, int last) {
  const RgbaImage* picture = input[0].image;
  const double gain = steam_brightness.value * 0.01, lifted = lift.value * 327.67;
  const long u = (long)(mix.value * 327.67);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* e = steam_image->row(y);
    const RgbaPixel* c = picture->row(y);
    for (int x = 0; x < W; ++x) {
      uint16_t* blur[3] = {&e[x].r, &e[x].g, &e[x].b};
      const long pic[3] = {c[x].r, c[x].g, c[x].b};
      for (int ch = 0; ch < 3; ++ch) {
        double m = std::trunc((double)*blur[ch] * gain + lifted);
        m = m < 0 ? 0 : (m > 32767 ? 32767 : m);
        // At mix 50, u is 16383; a picture sample of 20000 and a steam value of 10000 give 10000 +
        // 4999 = 14999.
        const long v = ((pic[ch] * (32768 - u)) >> 15) + ((u * (long)m) >> 15);
        *blur[ch] = (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v));
      }
      e[x].a = c[x].a;
    }
  }
}

// The output must already hold the clear picture, which is blended in place, so a row may be run
// only once a frame.
void RainDrops::steam_wipe_rows(int first, int last) {
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* e = steam_image->row(y);
    const RgbaPixel* w = wipe_map->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      const long k = w[x].r;
      o[x].r = (uint16_t)(((e[x].r * (32767 - k)) >> 15) + ((k * o[x].r) >> 15));
      o[x].g = (uint16_t)(((e[x].g * (32767 - k)) >> 15) + ((k * o[x].g) >> 15));
      o[x].b = (uint16_t)(((e[x].b * (32767 - k)) >> 15) + ((k * o[x].b) >> 15));
    }
  }
}
