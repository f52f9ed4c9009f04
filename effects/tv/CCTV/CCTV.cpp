/*
 * Turns up to four camera inputs into one surveillance monitor picture, and supplies the panel
 * table and the rules that grey or free its controls. For a frame, process_frame refreshes the
 * held buffer where a camera's hold allows it, copies that buffer into a work picture in blocks,
 * grades it, and lets process_cameras add each camera's levels, blur and snow and write the
 * output. Scan lines, roll bar, captions and border are then drawn over the output, in that order.
 * The region_ fields pass the current camera's rectangle between steps, so they must be set before
 * level_rows, blur_region or snow_region runs. Steps that run out of memory only raise
 * short_of_memory_, which process_frame tests once after the captions. Panel changes reach the
 * picture through the control values and through refresh_, which makes the next frame take its
 * cameras afresh.
 */
#include "CCTV.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "framework/enable_rules.h"
#include "imagelib/kernel_blur.h"
#include "imagelib/noise_table.h"
#include "tv_panel.h"
#include "tv_stages.h"
#include "tv_sync_stages.h"

namespace {

inline uint16_t clamp15(float v) {
  if (!(v > 0)) return 0;
  return v >= 32767.0f ? (uint16_t)32767 : (uint16_t)(int)v;
}

// A snow table start: trunc(|U x 32768|), kept inside the table (an entry
// of exactly -1 or 1 would give 32768).
inline int snow_start(const float* U, uint32_t k) {
  const int i = (int)std::fabs(noise_at(U, k) * 32768.0f);
  return i > kGrainTableSize - 1 ? kGrainTableSize - 1 : i;
}

// Rows [first, last] of a region (counted from its row y0, columns x0 to
// x1 exclusive) of the snow image: table positions start in the noise
// table at 4 x width x first and carry on from pixel to pixel; a position
// past the table's end restarts from the noise table. Colour (mode 1) lays
// the three tables, black and white the red one into R, G and B. Alpha is
// set to 0: the mix never reads it, but the softening blur does, and in
// 1-way nothing else has written the snow image's alpha.
void snow_rows(RgbaImage* S, const GrainTables& t, const float* U, int mode, int x0, int x1, int y0, int first,
               int last) {
  // The count uses the width of the whole image, not of the region: for an image 720 wide, a band
  // starting at row 10 begins at noise entry 28800. Red, green and blue take three entries in
  // turn, and c then points at the next unused one.
  uint32_t c = 4u * (uint32_t)S->width * (uint32_t)first;
  int f = snow_start(U, c), g = snow_start(U, c + 1), h = snow_start(U, c + 2);
  c += 4;
  // The three positions share the counter c, so whichever runs off its table first takes the next
  // noise entry. Changing the order of the f, g and h calls would change the snow.
  auto advance = [&](int& i) {
    if (++i > kGrainTableSize - 1) i = snow_start(U, c++);
  };
  for (int j = first; j <= last; ++j) {
    RgbaPixel* p = S->row(y0 + j);
    for (int x = x0; x < x1; ++x) {
      p[x].a = 0;
      if (mode == 1) {
        p[x].r = clamp15((float)t.red[f]);
        p[x].g = clamp15((float)t.green[g]);
        p[x].b = clamp15((float)t.blue[h]);
        advance(f);
        advance(g);
        advance(h);
      } else {
        p[x].r = p[x].g = p[x].b = clamp15((float)t.red[f]);
        advance(f);
      }
    }
  }
}

// The block size of a "Resolution: %s" value.
int block_size(int resolution) {
  // List values count from 1 and are clamped to 1 to 6 before the lookup, so 5 gives blocks of 6
  // pixels, and 0 or less gives 1, the full resolution.
  static const int kBlocks[6] = {1, 2, 3, 4, 6, 8};
  return kBlocks[std::max(1, std::min(resolution, 6)) - 1];
}

}  // namespace

// The tables are allocated without throwing: a failure leaves a null pointer, which snow_region
// tests before use. The noise table is shared and held by a plain pointer, so this class does not
// free it.
CCTV::CCTV() : snow_tables_(new (std::nothrow) GrainTables), noise_(shared_noise_table()) {}

// Any layout value other than 1 counts as 4-way, the same test the panel rules use.
bool CCTV::four_way() const { return layout.value != 1; }

// Both the copy into the held buffer and the camera steps ask here, so picture, levels and snow
// come from the same camera even if several switches, or none, are on.
int CCTV::held_camera() const {
  for (int n = 0; n < 3; ++n)
    if (camera[n].show.value) return n;
  return 3;
}

// ---------------------------------------------------------------- panel

namespace {

// A camera's controls free while it is shown: its snow pair also needs its
// snow switch, its caption "Add Text" and its timecode text "TimeCode (hh".
void enable_camera(CctvCameraControls& c, bool shown, bool snow, bool add, bool tc) {
  // The controls have different types, so each is cast to the common base to fit in one list.
  for (ControlQ7* w : {(ControlQ7*)&c.hold_frames, (ControlQ7*)&c.hold_offset, (ControlQ7*)&c.blur,
                       (ControlQ7*)&c.bright, (ControlQ7*)&c.lift, (ControlQ7*)&c.snow})
    w->set_disabled(!shown);
  c.snow_soft.set_disabled(!(shown && snow));
  c.snow_bright.set_disabled(!(shown && snow));
  c.caption.set_disabled(!(shown && add));
  c.timecode.set_disabled(!(shown && tc));
}

}  // namespace

// In 4-way every camera's controls are free and the Show switches are greyed, since all four
// cameras are on screen. In 1-way only a camera whose Show is on has free controls.
void CCTV::update_layout_enables(double time, bool refresh) {
  const bool four = index_at(layout) != 1;
  const bool add = on_at(add_text), tc = on_at(timecode_on);
  border_width.set_disabled(!four);
  for (CctvCameraControls& c : camera) {
    c.show.set_disabled(four);
    enable_camera(c, four || on_at(c.show, time), on_at(c.snow, time), add, tc);
  }
  text_position.set_disabled(!add);
  timecode_position.set_disabled(!tc);
  text_scale.set_disabled(!(add || tc));
  // The held buffer is laid out differently in the two modes, one full frame or four half-size
  // quadrants, so a change of layout must refill it. The flag is only ever raised here, so a
  // refresh already waiting is kept.
  if (refresh) refresh_ = true;
}

void CCTV::update_monitor_enables(double time) {
  // The colour controls are free only with colour on and black and white off, matching
  // process_frame, where black and white wins when both are on.
  const bool colour = on_at(colour_monitor), bw = on_at(bw_monitor, time);
  for (ControlQ7* w : {(ControlQ7*)&red, (ControlQ7*)&green, (ControlQ7*)&blue, (ControlQ7*)&saturation})
    w->set_disabled(!(colour && !bw));
}

void CCTV::update_roll_enables() { enable_while_checked(roll, {&roll_offset, &roll_speed, &roll_width, &roll_dim}); }

void CCTV::update_scan_enables() { enable_while_checked(scan_lines, {&scan_width, &scan_bright}); }

// In 4-way only camera k's snow pair is touched. In 1-way the pairs of all four cameras are set,
// because only the shown camera may have its pair free.
void CCTV::update_snow_enables(int k, double) {
  auto follow = [](CctvCameraControls& c, bool free) {
    c.snow_soft.set_disabled(!free);
    c.snow_bright.set_disabled(!free);
  };
  if (index_at(layout) != 1) {
    follow(camera[k], on_at(camera[k].snow));
    return;
  }
  bool shown[4];
  for (int n = 0; n < 4; ++n) shown[n] = on_at(camera[n].show);
  // Each pass rewrites all four cameras, so with several switches on the last shown one wins: with
  // 1 and 3 on, only camera 3 can end up free. With none on, nothing changes.
  for (int n = 0; n < 4; ++n) {
    if (!shown[n]) continue;
    for (int m = 0; m < 4; ++m) follow(camera[m], m == n && on_at(camera[m].snow));
  }
}

void CCTV::update_text_enables(double time) {
  const bool add = on_at(add_text), tc = on_at(timecode_on);
  // Starts as 1-way, the value that stands if get_at writes nothing.
  int mode = 1;
  layout.get_at(time, &mode);
  bool shown[4];
  for (int n = 0; n < 4; ++n) shown[n] = on_at(camera[n].show, time);
  text_position.set_disabled(!add);
  for (ControlQ7* w : {(ControlQ7*)&timecode_position, (ControlQ7*)&timecode_form, (ControlQ7*)&fps})
    w->set_disabled(!tc);
  // Scale and blend serve both captions and timecodes, so either switch frees them.
  text_scale.set_disabled(!(add || tc));
  text_blend.set_disabled(!(add || tc));
  auto follow = [&](CctvCameraControls& c, bool free) {
    c.caption.set_disabled(!(free && add));
    c.timecode.set_disabled(!(free && tc));
  };
  if (mode != 1) {
    for (CctvCameraControls& c : camera) follow(c, true);
    return;
  }
  // As with the snow pairs, the last shown camera decides which caption and timecode text are
  // free.
  for (int n = 0; n < 4; ++n) {
    if (!shown[n]) continue;
    for (int m = 0; m < 4; ++m) follow(camera[m], m == n);
  }
}

// Works in two halves. If camera n has just been switched on, the other three are switched off and
// their controls greyed. If it has been switched off, it is switched on again unless another
// camera is shown, so the screen always has a camera.
void CCTV::update_camera_enables(int n, double time, bool refresh) {
  if (refresh) refresh_ = true;
  if (on_at(camera[n].show)) {
    // The flags go up on all four switches before the first is written, so no switch is set while
    // its flag is still down.
    for (CctvCameraControls& c : camera) c.show.suppress_once = true;
    for (int m = 0; m < 4; ++m) camera[m].show.set(time, m == n);
    const bool add = on_at(add_text, time), tc = on_at(timecode_on, time);
    const bool snow = on_at(camera[n].snow, time);
    // Only camera n's snow switch is read, which is enough: for the other cameras shown is false,
    // and that greys their snow pair whatever their switch says.
    for (int m = 0; m < 4; ++m) enable_camera(camera[m], m == n, snow, add, tc);
    return;
  }
  // Another camera is still shown, so switching this one off is allowed to stand.
  for (int m = 0; m < 4; ++m)
    if (m != n && on_at(camera[m].show, time)) return;
  camera[n].show.suppress_once = true;
  camera[n].show.set(time, 1);
}

void CCTV::force_update() {
  refresh_ = true;
  hold_reference_ = tv_frame_number(time);
}

// The layout rule must come last. With camera 1's Show on, the camera rule greys cameras 2 to 4
// even in 4-way, and the snow rule looks only at camera 1 there; the layout rule then sets every
// camera for the layout in use.
void CCTV::prepare_frame() {
  update_monitor_enables(0);
  update_text_enables(0);
  update_roll_enables();
  update_scan_enables();
  update_snow_enables(0, 0);
  update_camera_enables(0, 0, false);
  update_layout_enables(0, false);
}

// ---------------------------------------------------------------- held frames

void CCTV::set_region(int n) {
  // Integer halves give the odd column or row to the right or top side: at width 721 the left
  // quadrants cover columns 0 to 359 and the right ones 360 to 720. The size comes from held_,
  // which must exist before this is called.
  const int W = held_->width, H = held_->height, hw = W / 2, hh = H / 2;
  region_x0_ = n == 0 || n == 3 ? 0 : hw;
  region_x1_ = n == 0 || n == 3 ? hw : W;
  region_y0_ = n < 2 ? hh : 0;
  region_y1_ = n < 2 ? H : hh;
}

// Camera n's quadrant of the held buffer takes its input decimated by 2.
void CCTV::copy_quadrant(int n, const RgbaImage* in) {
  // Leaves the region fields on camera n as a side effect; process_cameras sets them again for its
  // own loop.
  set_region(n);
  const int x0 = region_x0_, y0 = region_y0_, w = region_x1_ - x0;
  run_rows_fn(region_y1_ - y0, [&](int first, int last) {
    for (int j = first; j <= last; ++j) {
      // Every second row and column is taken with no averaging. The input must be at least as
      // large as the output, since in a 720-wide image the last of 360 pixels reads column 718.
      const RgbaPixel* s = in->row(2 * j);
      RgbaPixel* d = held_->row(y0 + j) + x0;
      for (int i = 0; i < w; ++i) d[i] = s[2 * i];
    }
  });
}

// Whether camera n takes the current frame: every frame for a hold of 1,
// else when (frame - reference + offset) mod hold is 0, the remainder
// signed as the dividend. A hold below 1 counts as 1.
bool CCTV::hold_passes(int n, int frame) const {
  // With hold 5, offset 2 and reference 100, frame 103 gives (103 - 100 + 2) % 5 = 0 and passes,
  // then 108, 113 and so on. The sum is done in 64 bits so that distant frame numbers cannot
  // overflow.
  const int64_t k = std::max(1, camera[n].hold_frames.value);
  if (k == 1) return true;
  return ((int64_t)frame - hold_reference_ + camera[n].hold_offset.value) % k == 0;
}

// ---------------------------------------------------------------- cameras

void CCTV::level_rows(RgbaImage* P, int n, int rows) {
  // Bright is a percentage turned into a factor, and lift a percentage of the full range of 32767.
  // With bright 150 and lift 10, a value of 10000 becomes 15000 + 3276.7, stored as 18276.
  const float gain = (float)(camera[n].bright.value * 0.01), lift_units = (float)(camera[n].lift.value * 327.67);
  // At 100 and 0 the picture would come out unchanged, so the pass is skipped.
  if (gain == 1.0f && lift_units == 0.0f) return;
  const int x0 = region_x0_, x1 = region_x1_, y0 = region_y0_;
  run_rows_fn(rows, [&](int first, int last) {
    for (int j = first; j <= last; ++j) {
      RgbaPixel* p = P->row(y0 + j);
      for (int x = x0; x < x1; ++x) {
        p[x].r = clamp15((float)p[x].r * gain + lift_units);
        p[x].g = clamp15((float)p[x].g * gain + lift_units);
        p[x].b = clamp15((float)p[x].b * gain + lift_units);
      }
    }
  });
}

// Blurs the current region in an image of its own, so that no colour bleeds between neighbouring
// quadrants, then copies the result back.
void CCTV::blur_region(RgbaImage* image, float sigma) {
  const int x0 = region_x0_, y0 = region_y0_, w = region_x1_ - x0, h = region_y1_ - y0;
  // An image one pixel wide or high has an empty quadrant, for which there is nothing to allocate
  // or blur.
  if (w < 1 || h < 1) return;
  std::unique_ptr<RgbaImage> part(new_rgba_image(w, h));
  if (!part) {
    short_of_memory_ = true;
    return;
  }
  for (int j = 0; j < h; ++j) std::copy(image->row(y0 + j) + x0, image->row(y0 + j) + x0 + w, part->row(j));
  // The blur returns 0 unless memory ran out on the way.
  if (kernel_gaussian_blur(part.get(), sigma, 1, nullptr, 2, 1) != 0) short_of_memory_ = true;
  // The copy back also happens after a failed blur, which does no harm to the output: the flag
  // makes process_frame replace the whole frame.
  for (int j = 0; j < h; ++j) std::copy(part->row(j), part->row(j) + w, image->row(y0 + j) + x0);
}

void CCTV::snow_region(RgbaImage* S, int rows, float level) {
  if (!snow_tables_) {
    short_of_memory_ = true;
    return;
  }
  // The level scales the three table strengths, so 30 gives about 3440.5, 3440.5 and 2949. One set
  // of tables serves all cameras and is refilled on each call, so a camera's snow must be laid
  // before the next camera's call.
  fill_grain_tables(snow_tables_.get(), level * 114.6845f, level * 114.6845f, level * 98.301f, gauss_, lcg3_,
                    &frame_seed_);
  const GrainTables& t = *snow_tables_;
  const int mode = monitor_mode_, x0 = region_x0_, x1 = region_x1_, y0 = region_y0_;
  // Each band restarts its table positions from its first row, so the snow pattern depends on
  // where the bands begin. Splitting the rows differently would change the picture.
  run_fixed_bands(rows, [&](int first, int last) { snow_rows(S, t, noise_, mode, x0, x1, y0, first, last); });
}

// Runs levels, then blur, then snow for the one shown camera or for each quadrant, and finally
// writes the output. P is changed in place.
void CCTV::process_cameras(RgbaImage* P, RgbaImage* S) {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  // The blur grows with the image width, so a setting looks alike at other sizes: a value of 0.5
  // gives 19.2 at width 1920.
  auto blur_of = [&](const SizeControlQ7& c) { return (float)((double)W * tv_value(c) * 0.02); };
  if (!four_way()) {
    const int n = held_camera();
    const CctvCameraControls& c = camera[n];
    region_x0_ = 0, region_x1_ = W, region_y0_ = 0, region_y1_ = H;
    level_rows(P, n, H);
    if (blur_of(c.blur) > 0) blur_region(P, blur_of(c.blur));
    // Without snow the picture goes straight to the output, and the snow image keeps whatever it
    // held before.
    if (!c.snow.value) {
      out->copy_from(*P);
      return;
    }
    snow_region(S, H, (float)c.snow_bright.value);
    // The snow fills the whole frame here, so it can be blurred in place without the region copy
    // that blur_region makes.
    if (blur_of(c.snow_soft) > 0 && kernel_gaussian_blur(S, blur_of(c.snow_soft), 1, nullptr, 2, 1) != 0)
      short_of_memory_ = true;
  } else {
    // A camera with snow off writes nothing to its quadrant, so without this the snow of an
    // earlier frame would stay there and be mixed in. The 1-way path needs no clear because its
    // snow covers every pixel.
    S->clear();
    for (int n = 0; n < 4; ++n) {
      const CctvCameraControls& c = camera[n];
      set_region(n);
      level_rows(P, n, H / 2);
      if (blur_of(c.blur) > 0) blur_region(P, blur_of(c.blur));
      if (c.snow.value) {
        snow_region(S, H / 2, (float)c.snow_bright.value);
        if (blur_of(c.snow_soft) > 0) blur_region(S, blur_of(c.snow_soft));
      }
    }
  }
  // The mix covers the whole frame and is what brings P to the output, so in 4-way it runs even if
  // no camera has snow.
  grain_mix(out, P, S, monitor_mode_, false);
}

// e is half the line thickness: at height 1080 and e = 6, rows 534 to 545 turn black. Alpha is
// left alone.
void CCTV::draw_border(int e) {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  auto black = [](RgbaPixel& p) { p.r = p.g = p.b = 0; };
  // Limiting e to half the height, and below to half the width, keeps both loops inside the image
  // however wide the border is set.
  e = std::min(e, H / 2);
  for (int y = H / 2 - e; y < H / 2 + e; ++y)
    for (int x = 0; x < W; ++x) black(out->at(x, y));
  e = std::min(e, W / 2);
  for (int y = 0; y < H; ++y)
    for (int x = W / 2 - e; x < W / 2 + e; ++x) black(out->at(x, y));
}

// ---------------------------------------------------------------- frame

void CCTV::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in1 = input[0].image;
  const int W = out->width, H = out->height;
  const int frame = tv_frame_number(time);
  // The seed is negative and differs from frame to frame: time 0 gives -1, time 24 gives -25. It
  // depends on time alone, so a frame rendered again starts from the same seed.
  frame_seed_ = saturate_int(-(time + 1));
  for (int n = 0; n < 4; ++n) {
    // A null text counts as empty. Longer texts are cut at kCctvCaptionLength characters, and the
    // array has one more place for the closing zero.
    const char* t = camera[n].caption.text ? camera[n].caption.text : "";
    int k = 0;
    for (; k < kCctvCaptionLength && t[k]; ++k) captions_[n][k] = t[k];
    captions_[n][k] = 0;
  }
  // Black and white is tested second, so it wins when both are on. With both off, the mode of the
  // previous frame stays.
  if (colour_monitor.value) monitor_mode_ = 1;
  if (bw_monitor.value) monitor_mode_ = 2;

  // Holds are counted from the first frame rendered, not from frame 0, until force_update moves
  // the reference.
  if (first_frame_) {
    first_frame_ = false;
    hold_reference_ = frame;
  }
  // Must be tested before tv_work_image is asked for the new size: a new or resized buffer holds
  // no camera picture yet, so holds cannot be honoured for it.
  if (!held_ || held_->width != W || held_->height != H) refresh_ = true;
  RgbaImage* held = tv_work_image(held_, W, H);
  RgbaImage* P = tv_work_image(picture_, W, H);
  RgbaImage* S = tv_work_image(snow_, W, H);
  // Returns before refresh_ is cleared, so the next frame that gets its memory still refills the
  // held buffer.
  if (!held || !P || !S) {
    pass_input_through(input[0], out, "CCTV: not enough memory for the monitor images; input A is passed through.");
    return;
  }
  short_of_memory_ = false;

  const bool four = four_way();
  // A refresh takes every camera in use whatever its hold says. Otherwise each quadrant follows
  // its own hold, and one may keep an old picture while the others move on.
  if (refresh_) {
    refresh_ = false;
    if (four)
      for (int n = 0; n < 4; ++n) copy_quadrant(n, input[n].image);
    else
      held->copy_from(*input[held_camera()].image);
  } else if (four) {
    for (int n = 0; n < 4; ++n)
      if (hold_passes(n, frame)) copy_quadrant(n, input[n].image);
  } else if (hold_passes(held_camera(), frame)) {
    held->copy_from(*input[held_camera()].image);
  }

  // The picture: the held buffer in blocks of b by b, each the colour of
  // its lowest-numbered pixel, blocks counted from row and column 0.
  const int b = block_size(resolution.value);
  // The work goes on in P so that the held buffer stays as it was taken. Grading or blurring the
  // buffer itself would apply the effect again on each frame of a hold.
  if (b == 1) {
    P->copy_from(*held);
  } else {
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        // Integer division finds the block's first row and column: with b = 4, pixel (7, 10) takes
        // the colour of pixel (4, 8).
        const RgbaPixel* s = held->row(y / b * b);
        RgbaPixel* d = P->row(y);
        for (int x = 0; x < W; ++x) d[x] = s[x / b * b];
      }
    });
  }
  // Made grey before the grade, so the camera levels and blur also work on a grey picture.
  if (monitor_mode_ != 1) {
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        RgbaPixel* p = P->row(y);
        for (int x = 0; x < W; ++x) p[x].set_grey((short)p[x].luma());
      }
    });
  }
  // Percentages become factors, so brightness 90 gives a gain of 0.9, while a lift of 100 gives
  // 32767. If every setting is neutral, the grade is skipped.
  TvColourSettings grade;
  grade.gain = (float)(brightness.value * 0.01);
  grade.lift = (float)(lift.value * 327.67);
  grade.saturation = (float)(saturation.value * 0.01);
  grade.red = (float)(red.value * 0.01);
  grade.green = (float)(green.value * 0.01);
  grade.blue = (float)(blue.value * 0.01);
  grade.mono = monitor_mode_ == 2;
  if (grade.gain != 1 || grade.lift != 0 || grade.saturation != 1 || grade.red != 1 || grade.green != 1 ||
      grade.blue != 1)
    tv_colour(P, P, grade);

  // The output is first written here; the steps below draw over it in place.
  process_cameras(P, S);

  const bool mono = monitor_mode_ != 1;
  if (scan_lines.value) {
    // Scan width is a percentage of the height: 50 at 1080 rows gives a period of 540. Small
    // settings are held at 2 rows; 0.1 at 540 rows would be only 0.54.
    const int period = std::max(2, saturate_int(scan_width.value * H * 0.01));
    tv_scan_lines(out, out, period, (float)(scan_bright.value * 0.01), mono, false);
  }
  if (roll.value) {
    // Speed is counted in rows per frame and does not scale with the image, while offset and width
    // are percentages of the height. At height 1000, speed 15 and offset 10 put the bar at 150 +
    // 100 = 250 on frame 10.
    const int speed = saturate_int(roll_speed.value);
    const int offset = saturate_int(H * roll_offset.value * 0.01);
    const int rows = std::max(0, saturate_int(roll_width.value * H * 0.01));
    const TvRollBar bar =
        tv_roll_bar(std::trunc((double)speed * time + offset), H, rows, (float)(roll_dim.value * 0.01), speed < 0);
    tv_roll_bar_image(out, out, bar, monitor_mode_ == 2, true);
  }
  // Drawn after the scan lines and the roll bar, so neither marks the text.
  draw_captions();
  // The blurs, the snow and the captions have all had their chance to raise the flag by now, so
  // one test covers them, and a half-finished frame is replaced whole.
  if (short_of_memory_) {
    pass_input_through(input[0], out,
                       "CCTV: not enough memory for a camera's blur, snow or caption; input A is passed through.");
    return;
  }
  const int e = saturate_int(H * border_width.value * 0.005);
  if (e > 0 && four) draw_border(e);
  // Unless alpha_flag is set, the output takes input A's alpha, in 4-way too, whatever the steps
  // above wrote.
  if (!alpha_flag) out->copy_alpha_from(in1);
}

// ---------------------------------------------------------------- table

namespace {

// A pointer to member cannot name a field inside one element of the camera array, so the camera
// number and the field are separate template arguments. info must point to a CCTVInfo.
template <int N, class W, W CctvCameraControls::*F>
ControlQ7* camera_wrapper(void* info) {
  return &(static_cast<CCTVInfo*>(info)->camera[N].*F);
}
// A row built for any member of the parameter block, bound instead to
// field F of camera N.
template <int N, class W, W CctvCameraControls::*F>
ControlSpec on_camera(ControlSpec s) {
  s.wrapper = &camera_wrapper<N, W, F>;
  return s;
}
template <int K>
ControlQ7* force_wrapper(void* info) {
  return &static_cast<CCTVInfo*>(info)->force_update[K];
}

// Called when the user changes a Show switch, so it asks for a refresh: the held buffer may
// contain another camera's picture.
template <int N>
bool show_changed(PluginQ7* effect, NodeQ7*, int, double time) {
  static_cast<CCTV*>(effect)->update_camera_enables(N, time, true);
  return true;
}
// Asks for no refresh, because snow is added after the held buffer is read and shows without
// taking the cameras again.
template <int N>
bool snow_changed(PluginQ7* effect, NodeQ7*, int, double time) {
  static_cast<CCTV*>(effect)->update_snow_enables(N, time);
  return true;
}
bool layout_changed(PluginQ7* effect, NodeQ7*, int, double time) {
  static_cast<CCTV*>(effect)->update_layout_enables(time, true);
  return true;
}

// The buttons share a label and a rule and differ only in the array element K they bind to, which
// must be 0 to 2.
template <int K>
ControlSpec force_button(int column, int row) {
  ControlSpec s = zq7::control_row(ControlType::Action, "Force Update", column, row);
  s.wrapper = &force_wrapper<K>;
  return s.on_change(run_rule<&CCTV::force_update>).forward_never();
}

// The panel rows of each camera: r1, r2, r3.
constexpr int kCameraRow[4] = {7, 11, 14, 18};

const char* const kShow[4] = {"Show C1", "Show C2", "Show C3", "Show C4"};
const char* const kHoldFrames[4] = {"C1 Hold Fram", "C2 Hold Fram", "C3 Hold Fram", "C4 Hold Fram"};
const char* const kHoldOffset[4] = {"C1 Hold Offs", "C2 Hold Offs", "C3 Hold Offs", "C4 Hold Offs"};
const char* const kBlur[4] = {"C1 Blur", "C2 Blur", "C3 Blur", "C4 Blur"};
const char* const kBright[4] = {"C1 Bright", "C2 Bright", "C3 Bright", "C4 Bright"};
const char* const kLift[4] = {"C1 Lift", "C2 Lift", "C3 Lift", "C4 Lift"};
const char* const kSnow[4] = {"C1 Snow", "C2 Snow", "C3 Snow", "C4 Snow"};
const char* const kSnowSoft[4] = {"C1 Snow Soft", "C2 Snow Soft", "C3 Snow Soft", "C4 Snow Soft"};
const char* const kSnowBright[4] = {"C1 Snow Brig", "C2 Snow Brig", "C3 Snow Brig", "C4 Snow Brig"};
const char* const kCaption[4] = {"Text for Camera 1", "Text for camera 2", "Text for camera 3", "Text for Camera 4"};
const char* const kTimecodeLabel[4] = {"TC Camera 1", "TC Camera 2", "TC Camera 3", "TC Camera 4"};
const char* const kTimecode[4] = {"11:11:11:11", "01:52:23:11", "1:22:45:20", "18:59:59:20"};

using C = CctvCameraControls;
using I = CCTVInfo;

// add_text only gives the row builder a member to start from; on_camera then binds the row to
// camera N. Camera 1 alone starts switched on.
template <int N>
ControlSpec show_row() {
  return on_camera<N, CheckboxControlQ7, &C::show>(
             checkbox<&I::add_text>(kShow[N], N == 0, 0, kCameraRow[N]).on_change(show_changed<N>))
      .disabled();
}
// The smallest hold is 1, which hold_passes treats as taking every frame.
template <int N>
ControlSpec hold_frames_row() {
  return on_camera<N, IntegerControlQ7, &C::hold_frames>(
      numeric<&I::fps>(kHoldFrames[N], 1, 1, 100, 1, 2, kCameraRow[N] + 1));
}
template <int N>
ControlSpec hold_offset_row() {
  return on_camera<N, IntegerControlQ7, &C::hold_offset>(
      numeric<&I::fps>(kHoldOffset[N], 0, 0, 100, 1, 1, kCameraRow[N] + 1));
}
template <int N>
void add_level_rows(std::vector<ControlSpec>& rows) {
  // Each camera fills a block of three panel rows. For camera 1, row 7 holds Show, Bright and
  // Lift, row 8 Blur, Hold Offset and Hold Frames, and row 9 the snow controls.
  const int r = kCameraRow[N];
  rows.push_back(on_camera<N, SizeControlQ7, &C::blur>(numeric<&I::lift>(kBlur[N], 0, 0, 2, 0.01, 0, r + 1)));
  rows.push_back(on_camera<N, FloatControlQ7, &C::bright>(numeric<&I::lift>(kBright[N], 100, 0, 500, 0.01, 1, r)));
  rows.push_back(on_camera<N, FloatControlQ7, &C::lift>(numeric<&I::lift>(kLift[N], 0, -100, 100, 0.01, 2, r)));
}
template <int N>
void add_snow_rows(std::vector<ControlSpec>& rows) {
  const int r = kCameraRow[N] + 2;
  rows.push_back(on_camera<N, CheckboxControlQ7, &C::snow>(
      checkbox<&I::add_text>(kSnow[N], false, 0, r).on_change(snow_changed<N>)));
  rows.push_back(
      on_camera<N, SizeControlQ7, &C::snow_soft>(numeric<&I::lift>(kSnowSoft[N], 0, 0, 2, 0.01, 1, r)));
  rows.push_back(
      on_camera<N, FloatControlQ7, &C::snow_bright>(numeric<&I::lift>(kSnowBright[N], 30, 0, 100, 0.01, 2, r)));
}
// The caption texts take rows 22 to 25 in column 0, beside the timecode texts in column 1.
template <int N>
ControlSpec caption_row() {
  return on_camera<N, TextControlQ7, &C::caption>(text<&I::layout>("Text Camera ", kCaption[N], 0, 22 + N))
      .forward_never();
}
template <int N>
ControlSpec timecode_row() {
  return on_camera<N, TextControlQ7, &C::timecode>(text<&I::layout>(kTimecodeLabel[N], kTimecode[N], 1, 22 + N))
      .forward_never();
}

// Builds the table in three parts: the monitor controls with each camera's Show and hold rows,
// then the level and snow rows, then the text controls. Each entry carries its own column and row,
// so a new control needs a free pair.
std::vector<ControlSpec> cctv_controls() {
  std::vector<ControlSpec> rows = {
      option<&I::layout>("DispMode: %s", "1-way,4-way", 1, 0, 0).on_change(layout_changed),
      numeric<&I::border_width>("Border Width", 1.2, 0, 100, 0.01, 2, 0),
      numeric<&I::lift>("Lift", 0, -100, 100, 0.01, 1, 1),
      numeric<&I::brightness>("Brightness", 90, 0, 500, 0.01, 0, 1),
      option<&I::resolution>("Resolution: %s", "Highest Res,High Res,Med High Res,Med Low Res,Low Res,Lowest Res", 2,
                             1, 0),
      checkbox<&I::colour_monitor>("Colour Monit", true, 2, 2).on_change(run_rule<&CCTV::update_monitor_enables>),
      checkbox<&I::bw_monitor>("BW Monitor", false, 2, 1).on_change(run_rule<&CCTV::update_monitor_enables>),
      numeric<&I::saturation>("Saturation", 60, 0, 200, 0.01, 2, 6),
      numeric<&I::red>("Red", 100, 0, 200, 0.01, 2, 3),
      numeric<&I::green>("Green", 100, 0, 200, 0.01, 2, 4),
      numeric<&I::blue>("Blue", 100, 0, 200, 0.01, 2, 5),
      checkbox<&I::roll>("Roll", false, 0, 2).on_change(run_rule<&CCTV::update_roll_enables>),
      numeric<&I::roll_offset>("Roll Offset", 10, -100, 100, 0.01, 0, 3),
      numeric<&I::roll_speed>("Roll Speed", 15, -100, 100, 0.01, 0, 4),
      numeric<&I::roll_width>("Roll Width", 15, 0, 100, 0.01, 0, 5),
      numeric<&I::roll_dim>("Roll Dim", 100, 0, 200, 0.01, 0, 6),
      checkbox<&I::scan_lines>("Scan Lines", true, 1, 2).on_change(run_rule<&CCTV::update_scan_enables>),
      numeric<&I::scan_width>("Scan Width", 0.7, 0.1, 50, 0.01, 1, 3),
      numeric<&I::scan_bright>("Scan Bright", 20, -100, 100, 0.01, 1, 4),
      force_button<0>(3, 0),
      show_row<0>(), show_row<1>(), show_row<2>(), show_row<3>(),
      hold_frames_row<0>(), hold_frames_row<1>(), hold_frames_row<2>(), hold_frames_row<3>(),
      hold_offset_row<0>(), hold_offset_row<1>(), hold_offset_row<2>(), hold_offset_row<3>(),
  };
  // The camera number is a template argument and must be known at compile time, so the calls are
  // written out instead of looped.
  add_level_rows<0>(rows);
  add_level_rows<1>(rows);
  add_level_rows<2>(rows);
  add_level_rows<3>(rows);
  add_snow_rows<0>(rows);
  add_snow_rows<1>(rows);
  add_snow_rows<2>(rows);
  add_snow_rows<3>(rows);
  const std::vector<ControlSpec> text_rows = {
      force_button<1>(3, 7),
      force_button<2>(3, 14),
      checkbox<&I::add_text>("Add Text", false, 0, 21).on_change(run_rule<&CCTV::update_text_enables>),
      numeric<&I::text_scale>("Text Scale", 1, 0.2, 5, 0.01, 2, 24),
      numeric<&I::text_blend>("Text Blend", 70, 0, 100, 0.01, 2, 25),
      position<&I::text_position>("Text Positio_X", "Text Positio_Y", 0.1, 0.02, 0, 1, 0.001, 0, 26),
      caption_row<0>(), caption_row<1>(), caption_row<2>(), caption_row<3>(),
      checkbox<&I::timecode_on>("TimeCode (hh", false, 1, 21).on_change(run_rule<&CCTV::update_text_enables>),
      option<&I::timecode_form>("TimeCode: %s", "hh:mm am/pm, hh:mm, hh:mm:ss, hh:mm:ss:fr", 0, 2, 22),
      numeric<&I::fps>("fps", 25, 1, 100, 1, 2, 23),
      position<&I::timecode_position>("TimeCode Pos_X", "TimeCode Pos_Y", 0.7, 0.9, 0, 1, 0.001, 1, 26),
      timecode_row<0>(), timecode_row<1>(), timecode_row<2>(), timecode_row<3>(),
      label("Monitor", 4, 0),
      label("Camera1&2", 4, 7),
      label("Camera3&4", 4, 14),
      label("Text", 4, 21),
  };
  rows.insert(rows.end(), text_rows.begin(), text_rows.end());
  return rows;
}

// Both handles get the same handle_grabbed but each its own position control. The timecode handle
// is painted red to tell it from the caption's.
void cctv_bind(NodeQ7*, PluginQ7* effect) {
  CCTV* e = static_cast<CCTV*>(effect);
  e->text_handle.bind(e, &e->handle_grabbed, &e->text_position);
  e->timecode_handle.bind(e, &e->handle_grabbed, &e->timecode_position);
  tv_paint_handle(e->timecode_handle, 65535, 0, 0);
}

}  // namespace

ZEPHRONS_EFFECT(CCTV, CCTVInfo, "134BF9CD-1165-422a-A902-8BDD4258FD87", 4, cctv_controls, cctv_bind)
