/*
 * Looks up each output frame in a table that names a clip and a frame, fetches that frame, and
 * grades or negates it. One of two builders fills the table, depending on the mode. The flag built
 * says whether the table matches the controls: the mode rule clears it, the rebuild reactions set
 * it, and process_frame builds when it is clear. Grading settings pass to the row workers through
 * gain_ and negate_, so they are set before run_rows.
 */
#include "Strobe.h"

#include <algorithm>
#include <cstdio>
#include <memory>

void Strobe::update_mode_enables(double t) {
  int m = 1;
  mode.get_at(t, &m);
  const bool intercut = m == 1;
  front_phase.set_disabled(!intercut);
  back_phase.set_disabled(!intercut);
  skip.set_disabled(intercut);
  repeat.set_disabled(intercut);
  flicker.set_disabled(intercut);
  // The table belongs to one mode, so it is marked stale here and process_frame builds it again.
  // prepare_frame comes through here too.
  built = false;
}

// A phase change matters only in Intercut; in the other mode the table is left alone, since it was
// built from other controls.
void Strobe::rebuild_intercut() {
  if (mode.value != 1) return;
  build_intercut();
  built = true;
}

void Strobe::rebuild_repeat_flicker() {
  if (mode.value == 1) return;
  build_repeat_flicker();
  built = true;
}

// Only the four gains return to 1, which leaves the picture unscaled; NegFront keeps its setting.
void Strobe::reset_front(double t) {
  for (FloatControlQ7* c : {&front_gain, &front_red, &front_green, &front_blue}) c->set(t, 1);
}

void Strobe::reset_back(double t) {
  for (FloatControlQ7* c : {&back_gain, &back_red, &back_green, &back_blue}) c->set(t, 1);
}

void Strobe::prepare_frame() { update_mode_enables(0); }

StrobeEntry Strobe::entry(long i) const {
  if (i < 0 || i >= (long)table.size()) return StrobeEntry();
  return table[(size_t)i];
}

// Both clips run in step with the output: entry e names frame e of whichever clip is showing. With
// phases 5 and 1, entries 0 to 4 are front, 5 is back, and 6 to 10 are front again. For a count of
// 10 the loop stops at s = 12, leaving 12 entries.
void Strobe::build_intercut() {
  const int count = saturate_int(input_length);
  const int pf = std::max(front_phase.value, 1), pb = std::max(back_phase.value, 1);
  table.clear();
  long s = 0;
  for (; s < count; s += pf + pb) {
    // The last period is written whole, even past the clip's length.
    for (long e = s; e < s + pf + pb; ++e) {
      // The clip not shown keeps frame 0 from the default entry.
      StrobeEntry en;
      en.clip = e < s + pf ? 0 : 1;
      (en.clip ? en.back : en.front) = (int)e;
      table.push_back(en);
    }
  }
  char text[96];
  if (count <= 0)
    std::snprintf(text, sizeof text, " %d from front clip  seq %d", count, count);
  else
    std::snprintf(text, sizeof text, " %d from back clip seq %d", (int)s, count);
  status.set(time, text);
}

// Writes alternating runs of Fl front and Fl back entries that hold source frame c, repeats the
// pair reps times, then steps c by S. With Skip 5, Repeat 1 and Flicker 1 the entries are front 0,
// back 0, front 5, back 5 and so on.
void Strobe::build_repeat_flicker() {
  const int count = saturate_int(input_length);
  const int S = std::max(skip.value, 1), R = std::max(repeat.value, 1), Fl = std::max(flicker.value, 1);
  // Integer division makes Repeat values share a result: 1 and 2 give one pair, 3 and 4 give two,
  // 5 gives three.
  const int reps = (R - 1) / 2 + 1;
  const long end = std::max(count - 1, 0);  // the entry the writes stop on
  // There is at least one entry even for an empty clip, so the first write at b = 0 has a place to
  // go.
  table.assign((size_t)end + 1, StrobeEntry());
  long b = 0;
  int last_clip = 0, last_source = 0;
  bool done = false;
  for (int c = 0; !done; c += S) {
    for (int rep = 0; rep < reps && !done; ++rep)
      for (int clip = 0; clip < 2 && !done; ++clip) {
        last_clip = clip;
        last_source = c;
        // One run: Fl entries of one clip. Once b is on the last entry it
        // stays there and the building stops after this run.
        for (int k = 0; k < Fl; ++k) {
          StrobeEntry& en = table[(size_t)b];
          en.clip = clip;
          (clip ? en.back : en.front) = c;
          // b never passes count - 1, which keeps the index inside the table. With count 4 and
          // Flicker 3 the front run fills 0 to 2, and the back run writes entry 3 three times with
          // the same values.
          if (b >= count - 1)
            done = true;
          else
            ++b;
        }
      }
  }
  char text[96];
  // The source frame is reported counting from 1, and it is the one used by the last run written.
  std::snprintf(text, sizeof text, " %d from %s clip - seq %d", last_source + 1, last_clip ? "back" : "front", count);
  status.set(time, text);
}

// Works in place on the output's red, green and blue, and leaves alpha alone. A value of 20000 at
// gain 1.5 becomes 30000, or 2767 when negated. The limit is applied before negation, so an
// overdriven channel negates to 0.
void Strobe::grade_rows(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* p = out->row(y);
    for (int x = 0; x < W; ++x) {
      // Indexing from r relies on g and b following it directly in RgbaPixel.
      uint16_t* s = &p[x].r;
      for (int c = 0; c < 3; ++c) {
        long double v = (long double)s[c] * gain_[c];
        long t = v >= 32767 ? 32767 : (long)v;
        if (t < 0) t = 0;
        s[c] = (uint16_t)(negate_ ? 32767 - t : t);
      }
    }
  }
}

void Strobe::render_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* front = input[0].image;
  if (!out || !front) return;
  // The pointer owns the buffer, so each return below releases it.
  std::unique_ptr<RgbaImage> buffer(new_rgba_image(front->width, front->height));
  if (!buffer) {
    pass_input_through(input[0], out, "Strobe: not enough memory for the frame buffer; the input is passed through.");
    return;
  }
  buffer->scale_720 = front->scale_720;
  buffer->clear();
  const StrobeEntry e = entry(saturate_int(time));
  RgbaImage* dest = buffer.get();
  // The fetch receives the address of dest, so the copy further down reads dest and not buffer.
  const bool fetched = e.clip == 1 ? input[1].get_frame_at(e.back, &dest) : input[0].get_frame_at(e.front, &dest);
  if (!fetched) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "Strobe: frame %d of the %s clip could not be fetched; the input is passed through.",
                  e.clip == 1 ? e.back : e.front, e.clip == 1 ? "back" : "front");
    pass_input_through(input[0], out, line);
    return;
  }
  out->copy_with_gains(dest, 1, 1, 1, 1);
  const bool back = e.clip == 1;
  const double gain = back ? clamp_to_range(back_gain, back_gain.value) : clamp_to_range(front_gain, front_gain.value);
  const double r = back ? clamp_to_range(back_red, back_red.value) : clamp_to_range(front_red, front_red.value);
  const double g = back ? clamp_to_range(back_green, back_green.value) : clamp_to_range(front_green, front_green.value);
  const double b = back ? clamp_to_range(back_blue, back_blue.value) : clamp_to_range(front_blue, front_blue.value);
  const bool neg = back ? neg_back.value : neg_front.value;
  // With unit gains and no negation the copied frame is already the result, so the row pass is
  // skipped.
  if (gain == 1 && r == 1 && g == 1 && b == 1 && !neg) return;
  // The overall gain multiplies each colour gain: a gain of 2 with red at 0.5 leaves red
  // unchanged.
  gain_[0] = (float)(r * gain);
  gain_[1] = (float)(g * gain);
  gain_[2] = (float)(b * gain);
  negate_ = neg;
  run_rows(this, &Strobe::grade_rows, out->height);
}

void Strobe::process_frame() {
  if (!built) {
    if (mode.value == 1)
      build_intercut();
    else
      build_repeat_flicker();
    built = true;
  }
  render_frame();
}

static std::vector<ControlSpec> strobe_controls() {
  using I = StrobeInfo;
  // Only the timing controls rebuild the table. Gains and negation are read at render time and
  // need no reaction.
  const ReactionFn intercut = run_rule<&Strobe::rebuild_intercut>;
  const ReactionFn repeat_flicker = run_rule<&Strobe::rebuild_repeat_flicker>;
  return {
      option<&I::mode>("Mode: %s", "Intercut,Repeat+Flicker", 0, 2, 0).on_change(run_rule<&Strobe::update_mode_enables>),
      numeric<&I::front_phase>("FrontPhase", 5, 1, 50, 1, 2, 1).on_change(intercut),
      numeric<&I::back_phase>("BackPhase", 1, 1, 50, 1, 2, 2).on_change(intercut),
      text<&I::status>("Status", "Status", 0, 6).forward_never(),
      numeric<&I::skip>("Skip", 5, 1, 50, 1, 2, 3).on_change(repeat_flicker),
      numeric<&I::repeat>("Repeat", 1, 1, 50, 1, 2, 4).on_change(repeat_flicker),
      numeric<&I::flicker>("Flicker", 1, 1, 50, 1, 2, 5).on_change(repeat_flicker),
      numeric<&I::front_gain>("Front Gain", 1, 0, 100, 0.01, 0, 0),
      numeric<&I::front_red>("Front Red Ga", 1, 0, 100, 0.01, 0, 1),
      numeric<&I::front_green>("Front Green ", 1, 0, 100, 0.01, 0, 2),
      numeric<&I::front_blue>("Front Blue G", 1, 0, 100, 0.01, 0, 3),
      button<&I::reset_front_button>("ResetFront", 0, 4).on_change(run_rule<&Strobe::reset_front>).forward_never(),
      checkbox<&I::neg_front>("NegFront", false, 0, 5),
      numeric<&I::back_gain>("Back Gain", 1, 0, 100, 0.01, 1, 0),
      numeric<&I::back_red>("Back Red Gai", 1, 0, 100, 0.01, 1, 1),
      numeric<&I::back_green>("Back Green G", 1, 0, 100, 0.01, 1, 2),
      numeric<&I::back_blue>("Back Blue Ga", 1, 0, 100, 0.01, 1, 3),
      button<&I::reset_back_button>("ResetBack", 1, 4).on_change(run_rule<&Strobe::reset_back>).forward_never(),
      checkbox<&I::neg_back>("NegBack", false, 1, 5),
      label("Strobe", 4, 0),
  };
}

ZEPHRONS_EFFECT(Strobe, StrobeInfo, "E0B85399-8CEE-4141-B181-9F87F0DF7B4F", 2, strobe_controls, nullptr)
