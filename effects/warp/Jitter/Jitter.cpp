/*
 * Moves the red, green and blue values of the input by whole pixels and writes black where a
 * shifted read falls outside it. The frame step turns random draws and the centre controls into
 * offset_x and offset_y, then hands bands of rows to jitter_rows; the bands share those arrays and
 * only read them, so the offsets must be complete before the bands start. The enable rules grey
 * out the controls that the current switches leave without effect, and the overlay shows the
 * centres with frame-sized outlines around them.
 */
#include "Jitter.h"

#include "common/handle_values.h"
#include "common/value_limits.h"
#include "framework/random.h"

// ---------------------------------------------------------------- panel

void Jitter::set_global_disabled(bool d) {
  rand_all_x.set_disabled(d);
  rand_all_y.set_disabled(d);
  cent_all.set_disabled(d);
}

// Without split, process_frame reads only the global controls, so these are enabled whatever
// use_global says and the per-channel ones are greyed. Split with use_global on is left alone
// here; update_global_enables settles that case.
void Jitter::update_split_enables() {
  int split = 0, global = 0;
  split_rgb.get_at(-1.0, &split);
  use_global.get_at(-1.0, &global);
  const bool off = !split;
  ControlQ7* per_channel[] = {&rand_r_x, &rand_g_x, &rand_b_x, &rand_r_y, &rand_g_y,
                              &rand_b_y, &cent_r,   &cent_g,   &cent_b,   &use_global};
  for (ControlQ7* c : per_channel) c->set_disabled(off);
  if (!split)
    set_global_disabled(false);
  else if (!global)
    set_global_disabled(true);
}

// Does nothing while split is off, because update_split_enables has then already enabled the
// global controls.
void Jitter::update_global_enables() {
  int split = 0, global = 0;
  split_rgb.get_at(-1.0, &split);
  use_global.get_at(-1.0, &global);
  if (split && global)
    set_global_disabled(false);
  else if (split && !global)
    set_global_disabled(true);
}

// Runs both rules for each prepared frame, since together they cover the four states of the two
// switches.
void Jitter::prepare_frame() {
  update_split_enables();
  update_global_enables();
}

// ---------------------------------------------------------------- frame

void Jitter::process_frame() {
  if (check_abort()) return;
  const RgbaImage* in = input[0].image;
  const int W = in->width, H = in->height;
  // Eight draws in a fixed order on the shared generator, whatever the
  // settings: Seed only starts the state, so every render differs.
  int state = seed.value;
  float r[8];
  for (float& v : r) v = random_uniform(&state);
  // 2r - 1 spreads a draw from 0..1 over -1..1, and the control is a percentage of the frame size.
  // With a draw of 0.75, Rand All X 10 and W 1920 this gives 0.5 * 0.1 * 1920 = 96 pixels.
  const float gx = (float)((2.0 * r[0] - 1) * rand_all_x.value * 0.01 * W);
  const float gy = (float)((2.0 * r[1] - 1) * rand_all_y.value * 0.01 * H);
  const float rx = (float)((2.0 * r[2] - 1) * rand_r_x.value * 0.01 * W);
  const float ry = (float)((2.0 * r[3] - 1) * rand_r_y.value * 0.01 * H);
  const float grx = (float)((2.0 * r[4] - 1) * rand_g_x.value * 0.01 * W);
  const float gry = (float)((2.0 * r[5] - 1) * rand_g_y.value * 0.01 * H);
  const float bx = (float)((2.0 * r[6] - 1) * rand_b_x.value * 0.01 * W);
  const double by = (2.0 * r[7] - 1) * rand_b_y.value * 0.01 * H;
  const double chan_rx[3] = {rx, grx, bx}, chan_ry[3] = {ry, gry, by};
  const PositionControlQ7* centres[3] = {&cent_r, &cent_g, &cent_b};
  for (int c = 0; c < 3; ++c) {
    if (!split_rgb.value) {
      // A centre of 0.5 means no shift. With W 1000, cent_all.x 0.25 gives 0.25 * 1000 = 250
      // before the random part: output x reads x + 250, so the picture moves left.
      offset_x[c] = saturating_int((0.5 - cent_all.x) * W + gx);
      offset_y[c] = saturating_int((0.5 - cent_all.y) * H + gy);
    } else if (use_global.value) {
      const double i = 0.5 - cent_all.x, j = 0.5 - cent_all.y;
      // The channel's own shift and the global one add up, in the centres as well as in the random
      // parts. A red centre of 0.75 and a global centre of 0.25 cancel, which leaves just the
      // random parts.
      offset_x[c] = saturating_int(W * (0.5 - centres[c]->x + i) + (chan_rx[c] + gx));
      offset_y[c] = saturating_int(H * (0.5 - centres[c]->y + j) + (chan_ry[c] + gy));
    } else {
      // The global draws gx and gy have been taken but stay out of the result here.
      offset_x[c] = saturating_int(W * (0.5 - centres[c]->x) + chan_rx[c]);
      offset_y[c] = saturating_int(H * (0.5 - centres[c]->y) + chan_ry[c]);
    }
  }
  run_rows(this, &Jitter::jitter_rows, H);
  // jitter_rows writes only r, g and b, so alpha comes over from the input unshifted.
  output.image->copy_alpha_from(in);
}

// Handles rows first to last, both included. Width and height come from the input, so the output
// has to be at least that large.
void Jitter::jitter_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width, H = in->height;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    for (int c = 0; c < 3; ++c) {
      // Widened before the addition, because an offset near the limit of int plus y would
      // overflow.
      const long long sy = (long long)y + offset_y[c];
      const bool row_in = sy >= 0 && sy < H;
      // A source row outside the picture becomes a null pointer, and the loop below then writes 0
      // across the whole row for this channel.
      const RgbaPixel* src = row_in ? in->row((int)sy) : nullptr;
      for (int x = 0; x < W; ++x) {
        // The channel is picked by indexing from the address of r, which relies on r, g and b
        // lying next to each other in that order in RgbaPixel.
        const long long sx = (long long)x + offset_x[c];
        (&o[x].r)[c] = (src && sx >= 0 && sx < W) ? (&src[sx].r)[c] : 0;
      }
    }
  }
}

// ---------------------------------------------------------------- overlay

void Jitter::draw() {
  overlay_draw_hook();
  // The same condition under which process_frame uses cent_all.
  const bool split = split_rgb.value, global = !split || use_global.value;
  CrosshairOverlayQ7* channel_handles[3] = {&red_centre_handle, &green_centre_handle, &blue_centre_handle};
  const PositionControlQ7* centres[3] = {&cent_r, &cent_g, &cent_b};
  if (split)
    for (int c = 0; c < 3; ++c) {
      // Copied from the control on each draw, so the crosshair follows values changed in the panel
      // too.
      channel_handles[c]->x = (float)centres[c]->x;
      channel_handles[c]->y = (float)centres[c]->y;
      draw_crosshair(channel_handles[c]);
    }
  if (global) {
    global_centre_handle.x = (float)cent_all.x;
    global_centre_handle.y = (float)cent_all.y;
    draw_crosshair(&global_centre_handle);
  }
  // Outlines where a picture centred on c lands before any random shift. With width 1000 and c.x
  // 0.75 it runs from 250 to 1250. The holder supplies nothing but the colour.
  auto outline = [&](const RectangleOverlayQ7& holder, const PositionControlQ7& c) {
    set_colour(holder.colour[0], holder.colour[1], holder.colour[2], holder.colour[3]);
    const float x0 = (float)((c.x - 0.5) * width), x1 = (float)((c.x + 0.5) * width);
    const float y0 = (float)((c.y - 0.5) * height), y1 = (float)((c.y + 0.5) * height);
    draw_line(x0, y0, x1, y0);
    draw_line(x1, y0, x1, y1);
    draw_line(x1, y1, x0, y1);
    draw_line(x0, y1, x0, y0);
  };
  if (split) {
    outline(red_outline, cent_r);
    outline(green_outline, cent_g);
    outline(blue_outline, cent_b);
  }
  if (global) outline(global_outline, cent_all);
  overlay_draw_hook();
}

void Jitter::mouse(int action, float x, float y) {
  red_centre_handle.mouse(action, x, y);
  green_centre_handle.mouse(action, x, y);
  blue_centre_handle.mouse(action, x, y);
  global_centre_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> jitter_controls() {
  // The two checkboxes carry the enable rules, so the greying follows a click without waiting for
  // the next frame.
  return {
      checkbox<&JitterInfo::split_rgb>("Split RGB", false, 0, 2).on_change(run_rule<&Jitter::update_split_enables>),
      checkbox<&JitterInfo::use_global>("Use Global", true, 1, 2).on_change(run_rule<&Jitter::update_global_enables>),
      numeric<&JitterInfo::seed>("Seed", 1, 1, 999, 1, 2, 2),
      numeric<&JitterInfo::rand_all_x>("Rand All X", 10, 0, 100, 0.01, 1, 0),
      numeric<&JitterInfo::rand_all_y>("Rand All Y", 10, 0, 100, 0.01, 1, 1),
      position<&JitterInfo::cent_all>("Cent All_X", "Cent All_Y", 0.5, 0.5, -0.5, 1.5, 0.001, 0, 0),
      numeric<&JitterInfo::rand_r_x>("Rand R X", 10, 0, 100, 0.01, 0, 3),
      numeric<&JitterInfo::rand_r_y>("Rand R Y", 10, 0, 100, 0.01, 0, 4),
      numeric<&JitterInfo::rand_g_x>("Rand G X", 10, 0, 100, 0.01, 1, 3),
      numeric<&JitterInfo::rand_g_y>("Rand G Y", 10, 0, 100, 0.01, 1, 4),
      numeric<&JitterInfo::rand_b_x>("Rand B X", 10, 0, 100, 0.01, 2, 3),
      numeric<&JitterInfo::rand_b_y>("Rand B Y", 10, 0, 100, 0.01, 2, 4),
      position<&JitterInfo::cent_r>("Cent R_X", "Cent R_Y", 0.6, 0.5, -0.5, 1.5, 0.001, 0, 5),
      position<&JitterInfo::cent_g>("Cent G_X", "Cent G_Y", 0.4, 0.5, -0.5, 1.5, 0.001, 1, 5),
      position<&JitterInfo::cent_b>("Cent B_X", "Cent B_Y", 0.5, 0.6, -0.5, 1.5, 0.001, 2, 5),
      numeric<&JitterInfo::necessary_bu>("Necessary bu", 1, 0, 10, 0.001, 3, 3).disabled(),
      label("Jitter", 4, 0),
  };
}

static void jitter_bind(NodeQ7*, PluginQ7* effect) {
  Jitter* e = static_cast<Jitter*>(effect);
  // The handles are all given the same handle_grabbed, so they share one grab state.
  e->red_centre_handle.bind(e, &e->handle_grabbed, &e->cent_r);
  e->green_centre_handle.bind(e, &e->handle_grabbed, &e->cent_g);
  e->blue_centre_handle.bind(e, &e->handle_grabbed, &e->cent_b);
  e->global_centre_handle.bind(e, &e->handle_grabbed, &e->cent_all);
  set_handle_colour(e->red_centre_handle, 0xFFFF, 0, 0);
  set_handle_colour(e->green_centre_handle, 0, 0xFFFF, 0);
  set_handle_colour(e->blue_centre_handle, 0, 0, 0xFFFF);
  set_handle_colour(e->global_centre_handle, 0xFFFF, 0xFFFF, 0xFFFF);
  RectangleOverlayQ7* holders[4] = {&e->red_outline, &e->blue_outline, &e->green_outline, &e->global_outline};
  // The rectangles need size controls to bind to; necessary_bu fills both places, as they are used
  // only to hold colours.
  for (RectangleOverlayQ7* h : holders) h->bind(e, &e->handle_grabbed, &e->necessary_bu, &e->necessary_bu);
  // Each outline takes the colour of the crosshair that belongs to the same centre.
  set_handle_colour(e->red_outline, 0xFFFF, 0, 0);
  set_handle_colour(e->blue_outline, 0, 0, 0xFFFF);
  set_handle_colour(e->green_outline, 0, 0xFFFF, 0);
  set_handle_colour(e->global_outline, 0xFFFF, 0xFFFF, 0xFFFF);
}

ZEPHRONS_EFFECT(Jitter, JitterInfo, "8793da69-ca16-4865-abba-de3ade2fe5f1", 1, jitter_controls, jitter_bind)
