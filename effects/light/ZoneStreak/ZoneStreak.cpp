/*
 * Turns each lit pixel of a zone image into a light that throws streaks, and shows the result over
 * the input, alone, or not at all. The kit first leaves the hazed zone in its work image; the
 * streak stage lists the lit pixels, sums their streaks into three float planes, and tone maps
 * those planes back into the same work image. The lights must therefore be collected before the
 * tone pass overwrites them. The planes, ramp and light list live for one frame, while the tone
 * table and the streak directions persist between frames.
 */
#include "ZoneStreak.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/light/common/light_rules.h"
#include "glow/glow_panel.h"

namespace {

// These match the entries of the display list in order, counted from 1.
enum { kResult = 1, kZone = 2, kStreaks = 3 };

// A plane value to its tone table index: rounded, held to 0..159999 before
// it becomes an integer (NaN reads 0).
inline int tone_index(float v) {
  const float t = v + 0.5f;
  // The upper test comes before the cast because converting a float beyond the int range is
  // undefined. A value of 12.6 gives 13 and -3 gives 0.
  if (t >= 159999.0f) return 159999;
  return t > 0 ? (int)t : 0;
}

}  // namespace

ZoneStreak::ZoneStreak() {
  std::memset(streak_table, 0, sizeof streak_table);
  std::memset(tone, 0, sizeof tone);
}

// ---------------------------------------------------------------- panel

void ZoneStreak::update_display_enables() {
  const int d = index_at(display);
  if (d != kResult && d != kZone && d != kStreaks) return;
  // Showing the zone alone skips the streak stage, so its five controls have no effect then. Trim
  // stays enabled because it shapes the zone.
  for (ControlQ7* c : std::initializer_list<ControlQ7*>{&streak_count, &streak_length, &streak_rotation,
                                                        &streak_strength, &streak_contrast})
    c->set_disabled(d == kZone);
}

void ZoneStreak::update_colour_enables() { enable_while_chosen(colour_source, 1, {&streak_colour}); }

void ZoneStreak::prepare_frame() {
  update_colour_enables();
  update_display_enables();
}

// ---------------------------------------------------------------- frame

void ZoneStreak::build_tone_table(float c) {
  // A contrast of 200 arrives as 2 and gives a square root curve: entry 40000 is about 0.25 of
  // full scale and maps to 16384. A contrast of 0 makes the exponent infinite, which sends every
  // input below 1 to black.
  const float exponent = 1.0f / c;
  for (int i = 0; i < 160000; ++i) {
    const float v = std::pow((float)i * 6.250039e-6f, exponent) * 32767.0f + 0.5f;
    tone[i] = (uint16_t)(v < 32767.0f ? (v > 0 ? (int)v : 0) : 32767);
  }
  tone_contrast = c;
}

// Every band walks the whole light list and draws only its own rows, so threads share the planes
// without locks. The row range is inclusive here, hence the last + 1 handed on.
void ZoneStreak::draw_streak_rows(int first, int last) {
  DiffractionStreaks s;
  s.plane_r = planes_[0];
  s.plane_g = planes_[1];
  s.plane_b = planes_[2];
  s.aspect = aspect_;
  const int w = kit.work->width;
  for (const Light& l : lights_)
    for (int k = 0; k < count_; ++k)
      for (int arm = 0; arm < 2; ++arm)
        s.draw_streak(w, l.x, l.y, ramp_, streak_table, k, arm, (float)l.r, (float)l.g, (float)l.b, rotation_,
                      (float)length_, first, last + 1);
}

void ZoneStreak::tone_rows(int first, int last) {
  const int w = kit.work->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* p = kit.work->row(y);
    // Widened before multiplying so the offset is computed in size_t, not int.
    const size_t at = (size_t)y * w;
    for (int x = 0; x < w; ++x) {
      const int r = tone[tone_index(planes_[0][at + x])];
      const int g = tone[tone_index(planes_[1][at + x])];
      const int b = tone[tone_index(planes_[2][at + x])];
      // The weights 5, 8 and 3 add up to 16, so a grey streak gets its own level as alpha.
      p[x] = RgbaPixel{(uint16_t)r, (uint16_t)g, (uint16_t)b,
                       (uint16_t)(alpha_flag ? std::min(32767, (5 * r + 8 * g + 3 * b) >> 4) : 0)};
    }
  }
}

// The streak stage; false when memory runs out for it (the output is not
// written).
bool ZoneStreak::streak_stage() {
  const int w = kit.work->width, h = kit.work->height;
  // The streak table has 1000 entries: that many streaks at the most.
  count_ = std::min(streak_count.value + 1, 1000);
  // One unit is half a percent of the width: 20 on a 1920 pixel frame gives 192 pixels and a ramp
  // of 384 entries.
  length_ = (int)((float)streak_length.value * (float)w * 0.005f);
  rotation_ = (float)streak_rotation.value;
  const float strength = (float)streak_strength.value;
  const float c = (float)(streak_contrast.value * 0.01);
  // Filling the table takes 160000 power calls, so it is kept until the contrast changes. It
  // starts at -1, which no contrast in range equals, so the first frame always builds it.
  if (c != tone_contrast) build_tone_table(c);
  // No entries (a length under half a pixel): no streaks, the rest renders.
  if (2 * length_ >= 1) {
    ramp_ = make_streak_ramp(this, 1.0f, 1.2f, 2, 0.07f, 2 * length_, strength);
    // Early returns free nothing; process_frame releases the ramp, planes and lights on either
    // outcome.
    if (!ramp_) return false;
  }
  // All 1000 entries are drawn once and kept, so streaks hold their directions from frame to frame
  // and a higher count adds streaks without turning the earlier ones.
  if (!streak_table_filled) {
    for (StreakDef& e : streak_table) {
      e.angle = kit.generator.uniform(&kit.seed_state) * 3.1415927f;
      e.brightness = kit.generator.uniform(&kit.seed_state);
    }
    streak_table_filled = true;
  }
  lights_.clear();
  if (ramp_ && length_ > 0) {
    // Cost of one light. With 5 streaks, length 192 and square pixels it is 10 x (386 x 8 + 64) =
    // 31520, so the limit allows about 1.27 million lit pixels.
    const double steps = 2.0 * count_ * ((2.0 * length_ * std::max(aspect_, 1.0 / aspect_) + 2.0) * 8 + 64);
    // The cost is summed in a pass of its own, so a frame over the limit never builds the light
    // list.
    double total = 0;
    for (int y = 0; y < h; ++y) {
      const RgbaPixel* p = kit.work->row(y);
      for (int x = 0; x < w; ++x)
        if (p[x].r | p[x].g | p[x].b) total += steps;
    }
    if (total > kZoneStreakMaxWork) {
      pass_input_through(input[0], kit.out, warning_,
                         "ZoneStreak: too many zone pixels for the streak count and length (the work would pass its "
                         "limit); input A is passed through.");
      // The output is already written, so this counts as success; false would make process_frame
      // pass the input through a second time with another message.
      return true;
    }
    for (int y = 0; y < h; ++y) {
      const RgbaPixel* p = kit.work->row(y);
      for (int x = 0; x < w; ++x)
        if (p[x].r | p[x].g | p[x].b) lights_.push_back(Light{x, y, p[x].r, p[x].g, p[x].b});
    }
  }
  warning_.clear();
  const size_t n = (size_t)w * h;
  // Zeroed memory is required: streaks are added into the planes, and with no lights the tone pass
  // reads them untouched and produces black.
  for (float*& p : planes_) p = (float*)std::calloc(n, sizeof(float));
  if (!planes_[0] || !planes_[1] || !planes_[2]) return false;
  if (!lights_.empty()) run_fixed_bands(h, [&](int first, int last) { draw_streak_rows(first, last); });
  run_rows(this, &ZoneStreak::tone_rows, h);
  if (display.value == kResult) {
    // The streaks over input A, which keeps its alpha unless the alpha is made.
    run_rows(&kit, &GlowKit::add_glow, h);
    if (!alpha_flag) kit.out->copy_alpha_from(kit.a);
  } else {
    kit.out->copy_from(*kit.work);
  }
  return true;
}

void ZoneStreak::process_frame() {
  keep_all_in_range({&level, &range, &atmosphere_detail, &atmosphere_density, &move_x, &move_y, &move_z,
                     &streak_length, &streak_rotation, &streak_strength, &streak_contrast, &trim},
                    {&atmosphere_seed, &streak_count});
  RgbaImage* out = output.image;
  const int w = out->width, h = out->height;
  aspect_ = out->pixel_aspect > 0 ? out->aspect_y / out->pixel_aspect : 1.0;
  kit.set_zone(level.value, range.value, trim.value, w, colour_source.value, streak_colour.r, streak_colour.g,
               streak_colour.b);
  kit.set_haze(atmosphere_detail.value, atmosphere_density.value, move_x.value, move_y.value, move_z.value,
               atmosphere_seed.value, w);
  if (!kit.begin_frame(input[0].image, input[1].image, input[2].image, out, w, h, alpha_flag))
    return kit.pass_through(input[0], out, "ZoneStreak", "the zone image");
  kit.zone_and_haze(true);
  if (display.value == kZone) {
    out->copy_from(*kit.work);
  } else if ((display.value == kResult || display.value == kStreaks) && !streak_stage()) {
    kit.pass_through(input[0], out, "ZoneStreak", "the streaks");
  }
  // Runs for each display choice and after a failed stage. The pointers are reset because the next
  // frame may stop before allocating and would otherwise free them twice.
  for (float*& p : planes_) {
    std::free(p);
    p = nullptr;
  }
  free_streak_ramp(ramp_);
  ramp_ = nullptr;
  lights_.clear();
  // clear() alone keeps the capacity, and at five ints a light a million lights hold about 20 MB.
  lights_.shrink_to_fit();
  kit.end_frame();
}

// ---------------------------------------------------------------- node

namespace {

std::vector<ControlSpec> zone_streak_controls() {
  using I = ZoneStreakInfo;
  std::vector<ControlSpec> rows = {
      option<&I::display>("Display: %s", "Result,Zone,Streaks", 0, 0, 6).on_change(run_rule<&ZoneStreak::update_display_enables>),
      text<&I::intensity_caption>("Intensity", "Intensity", 0, 0).disabled().forward_never(),
      numeric<&I::level>("Level", 85, 1, 100, 0.01, 0, 0),
      numeric<&I::range>("Range", 0.5, 0, 100, 0.01, 0, 1),
  };
  add_glow_haze_rows<&I::atmospheric_caption, &I::movement_caption, &I::atmosphere_seed, &I::atmosphere_detail,
                     &I::atmosphere_density, &I::move_x, &I::move_y, &I::move_z>(rows, "Atmosphere D", 400, 400);
  const std::vector<ControlSpec> rest = {
      option<&I::colour_source>("Colour Sourc: %s", "Single Colour,Streak Source,Background,Alternative Colour", 0, 1,
                                0)
          .on_change(run_rule<&ZoneStreak::update_colour_enables>),
      colour<&I::streak_colour>("Streak Colou", 1.0, 1.0, 1.0, 2.00003, 1, 1),
      text<&I::streaks_caption>("Streaks", "Streaks", 0, 0).disabled().forward_never(),
      numeric<&I::streak_count>("Number of St", 4, 0, 1000, 1, 0, 7),
      numeric<&I::streak_length>("Streak Lengt", 20, 0, 500, 0.01, 0, 8),
      numeric<&I::streak_rotation>("Streak Rotat", 30, 0, 360, 0.01, 0, 9),
      numeric<&I::streak_strength>("Streak Stren", 10, 0, 100, 0.01, 0, 10),
      numeric<&I::streak_contrast>("Streak Contr", 200, 0, 400, 0.01, 0, 11),
      numeric<&I::trim>("Trim", 5, 0, 50, 0.01, 2, 7),
      label("Zone&Atm", 4, 0),
      label("Strk&Trim", 4, 7),
  };
  // The haze helper appends its rows directly, so the remaining ones are built as a second list
  // and joined behind them to keep the panel order.
  rows.insert(rows.end(), rest.begin(), rest.end());
  return rows;
}

}  // namespace

ZEPHRONS_EFFECT(ZoneStreak, ZoneStreakInfo, "C825F791-8673-4bb8-81FB-D9FD85A8ADC5", 3, zone_streak_controls, nullptr)
