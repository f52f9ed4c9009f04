// Passes that moved onto the processors (Watery's crisp swirl, Drops' runs
// and source positions, SpinBlur's polar rows, Plane's sampling straight
// from the input, PixFly's splat in bands) pinned by hash over a table of settings that reach them.
// The hashes were taken from the one-thread code these passes started
// with (Watery's after its gradients took the seeding every sky effect
// uses); every case must give them on 1, 4 and 15 threads. Set
// ZEPHRONS_PRINT_HASHES=1 to print the table's hashes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Watery();
const PluginDescriptor& zephrons_descriptor_Drops();
const PluginDescriptor& zephrons_descriptor_SpinBlur();
const PluginDescriptor& zephrons_descriptor_Plane();
const PluginDescriptor& zephrons_descriptor_PixFly();

namespace {

// Ramps, checks and noise, different in every channel.
void fill_picture(HostImage& img, uint32_t seed) {
  const int w = img.img->width, h = img.img->height;
  uint32_t s = seed * 2654435761u + 12345u;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      unsigned short* p = img.px(x, y);
      p[0] = (unsigned short)((x * 65535) / (w > 1 ? w - 1 : 1));
      p[1] = (unsigned short)(((x / 5 + y / 4) & 1) ? 60000 + ((s >> 16) & 4095) : ((s >> 16) & 1023));
      p[2] = (unsigned short)(s >> 16);
      p[3] = (unsigned short)((x * 613 + y * 7919) % 65536);
    }
}

// A drop matte: blobs of many widths and heights, with holes, so that runs
// start and end everywhere (a drop is any channel above 640 of 32767).
void fill_matte(HostImage& img, uint32_t seed) {
  const int w = img.img->width, h = img.img->height;
  uint32_t s = seed * 2654435761u + 777u;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const bool drop = ((x / 9 + y / 6) % 3 != 0 && ((s >> 16) & 15) != 0) || (x * x + y * y) % 97 < 20;
      unsigned short* p = img.px(x, y);
      p[0] = p[1] = p[2] = drop ? (unsigned short)(20000 + ((s >> 8) & 8191)) : (unsigned short)((s >> 20) & 1023);
      p[3] = 65535;
    }
}

struct Setting {
  const char* name;
  double value;
  enum Kind { Number, Bool, Option } kind;
};

struct Case {
  const PluginDescriptor& (*effect)();
  int width, height;
  std::vector<Setting> settings;
  double time;
  uint64_t hash;
  const char* note;
  int frames = 1;  // rendered in order on one node, from `time` on
};

uint64_t render_hash(const Case& c, int threads) {
  ThreadsGuard g(threads);
  EffectHarness h(c.effect(), c.width, c.height);
  fill_picture(h.input(0), 7);
  fill_picture(h.input(1), 11);
  if (c.effect == zephrons_descriptor_Drops) fill_matte(h.input(2), 5);
  for (const Setting& s : c.settings) {
    if (s.kind == Setting::Bool)
      h.set_bool(s.name, s.value != 0);
    else if (s.kind == Setting::Option)
      h.set_option(s.name, (int)s.value);
    else
      h.set_number(s.name, s.value);
  }
  for (int f = 0; f < c.frames; ++f)
    if (h.render(c.time + f) != 1) return 0;
  const _image_str* o = h.output().img;
  return fnv1a(o->data, (size_t)o->width * o->height * o->channels);
}

constexpr Setting::Kind N = Setting::Number, B = Setting::Bool, O = Setting::Option;

TEST(RowPasses, SameHashesOnEveryThreadCount) {
  const std::vector<Case> cases = {
      // Crisp swirl: 300 rows are three blocks of the swirl pass, and a
      // wide swirl lands points of many rows on one pixel.
      {zephrons_descriptor_Watery, 40, 300, {}, 2, 0xb56e1adcd1a01316ull, "Watery crisp defaults"},
      {zephrons_descriptor_Watery, 40, 300,
       {{"Layers", 5, N}, {"Swirl", 1, N}, {"SwirlMag", 200, N}, {"Intensity", 200, N}}, 1, 0xef5cb3179aa9aebeull,
       "Watery crisp, five layers, wide swirl"},
      {zephrons_descriptor_Watery, 64, 260,
       {{"Perspective", 1, B}, {"Top Left_X", 0.3, N}, {"Top Right_X", 0.7, N}, {"Fade End", 0, N},
        {"Fade Start", 100, N}, {"Layers", 3, N}, {"Swirl", 1, N}, {"SwirlMag", 200, N}},
       3, 0x4e9a9597f6820affull, "Watery crisp in perspective: points of other fades land on one pixel"},
      {zephrons_descriptor_Drops, 70, 50, {}, 0, 0x7fe848f521392dabull, "Drops defaults over a matte of blobs"},
      {zephrons_descriptor_Drops, 70, 50,
       {{"Chromatic", 1, B}, {"Reflection S", 35, N}, {"Composite", 0, B}, {"Drop Detail ", 60, N}}, 0, 0xb9179f971b2f298dull,
       "Drops with aberration, no composite"},
      {zephrons_descriptor_SpinBlur, 80, 60, {}, 0, 0x9e3f65b32229ad89ull, "SpinBlur defaults (polar sums)"},
      {zephrons_descriptor_SpinBlur, 80, 60, {{"Try Nicks", 0, B}, {"Speed", 40, N}, {"Centre_X", 0.3, N}}, 0,
       0x8a7a750ad4ba1496ull, "SpinBlur arcs straight from the picture"},
      {zephrons_descriptor_SpinBlur, 80, 60, {{"Blur Style: %s", 2, O}, {"Skippy", 2, N}}, 0, 0x3a9a8a8aadfb4e42ull,
       "SpinBlur twirl in, fine polar grid"},
      {zephrons_descriptor_Plane, 60, 40,
       {{"Filter: %s", 1, O}, {"Top Left_X", 0.05, N}, {"Top Left_Y", 0.95, N}, {"Bottom Left_X", 0.05, N},
        {"Bottom Left_Y", 0.05, N}, {"Top Right_X", 0.95, N}, {"Top Right_Y", 0.95, N},
        {"Bottom Right_X", 0.95, N}, {"Bottom Right_Y", 0.05, N}},
       0, 0x5658898eb935badbull, "Plane bilinear, x0.9"},
      {zephrons_descriptor_Plane, 60, 40,
       {{"Filter: %s", 5, O}, {"Top Left_X", -0.4, N}, {"Top Right_Y", 1.6, N}, {"Bottom Right_X", 0.3, N}}, 0,
       0x8dcf639f7236e5c1ull, "Plane mip-mapped, corners outside"},
      {zephrons_descriptor_Plane, 60, 40, {{"Top Left_X", 0, N}, {"Top Left_Y", 0, N}, {"Top Right_X", 0, N},
       {"Top Right_Y", 0, N}, {"Bottom Right_X", 0, N}, {"Bottom Right_Y", 0, N}}, 0, 0x0dae2ab360391ee0ull,
       "Plane with no quad: black"},
      // Evaporating particles blend in index order where they land together.
      {zephrons_descriptor_PixFly, 70, 50, {{"Particle: %s", 3, O}, {"Evap After", 40, N}, {"Vel Jitter", 100, N}, {"Swirl Amp", 100, N}},
       0, 0xef69a6bf61044452ull, "PixFly evaporating, particles crowding", 8},
      {zephrons_descriptor_PixFly, 70, 50, {{"Particle: %s", 1, O}, {"Vel Jitter", 100, N}}, 0, 0x784aad3f5aed9056ull,
       "PixFly smear", 6},
  };
  const bool print = std::getenv("ZEPHRONS_PRINT_HASHES") != nullptr;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const uint64_t first = render_hash(c, 1);
    if (print) std::printf("case %zu (%s): 0x%016llxull\n", i, c.note, (unsigned long long)first);
    EXPECT_EQ(first, c.hash) << "case " << i << " (" << c.note << ") on one thread";
    for (int threads : {4, 15}) EXPECT_EQ(render_hash(c, threads), first) << "case " << i << " on " << threads;
  }
}

}  // namespace
