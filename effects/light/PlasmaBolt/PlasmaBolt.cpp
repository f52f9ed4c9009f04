/*
 * Draws bolts that leave a start point, wander apart and aim for the same end point, with branches
 * only in a chosen stretch. fill_params measures the line between the points as a radius R and an
 * angle, stamp_bolts makes a polar record for each bolt, and grow_plasmabolt_bolts turns the
 * records into stamped stems, branches and twigs, held within R of the start. The overlay guide
 * links the same percentages to the mouse: draw places three marks on the line and stores their
 * positions, and a drag turns the pointer back into a percentage.
 */
#include "PlasmaBolt.h"

#include <cmath>
#include <new>

void PlasmaBolt::update_mode_enables() { enable_in_illuminate(mode, min_env_light, env_ill_scale); }

void PlasmaBolt::prepare_frame() { update_mode_enables(); }

// ---------------------------------------------------------------- growth

void PlasmaBolt::make_plasmabolt_record(PolarBolt& bolt, int a, int m, int c) {
  // Builds one bolt as radii and angles around the start. The streams m and c each describe a
  // whole shape and the phase blends them: at 0 only m counts, at 1 only c. The counters are
  // copies, so nothing moves on for the caller. Index 0 is left as PolarBolt() made it.
  bolt = PolarBolt();
  bolt.x = p.start_x;
  bolt.y = p.start_y;
  // With R = 300, window_start = 60 and draws of 0.5, L is 300 - 240 * 0.5 * 0.25 = 270, N is 4
  // and step is 90, so the inner points start out from radii 90 and 180. A draw of 0 still gives N
  // = 3, which keeps the divisor N - 1 above zero.
  const float L = p.R - (p.R - p.window_start) * tables.first_unit(a) * 0.25f;
  const int N = (int)((tables.first_unit(a) + 1) * 3);
  const float step = L / (float)(N - 1);
  const float phase = p.shape.phase[0];
  for (int j = 1; j <= N - 2; ++j) {
    // Each stream gives a point's radius first and its angle second; another order would change
    // the shape for the same seed.
    const float rm = (float)j * step + tables.first_unit(m) * step * 0.25f;
    const float rc = (float)j * step + tables.first_unit(c) * step * 0.25f;
    bolt.radius[j] = rm + (rc - rm) * phase;
    // In degrees: at a wobble scale of 1 the factor is 15 for j = 1 and 7.5 for j = 3, so the
    // swing narrows towards the end.
    const float spread = p.wobble_scale * 30 / (float)(j + 1);
    const float am = p.bolt_angle + (2 * tables.first_at(m) - 1) * spread;
    const float ac = p.bolt_angle + (2 * tables.first_at(c) - 1) * spread;
    bolt.angle[j] = am + (ac - am) * phase;
  }
  // The last point gets no jitter, so the bolts share one target whatever their course.
  bolt.radius[N - 1] = p.R;
  bolt.angle[N - 1] = p.bolt_angle;
  bolt.count = N;
  for (int k = 0; k < 3; ++k) bolt.tint[k] = p.colour[k];
}

int PlasmaBolt::pick_plasmabolt_branches(const float* X, const float* Y, int count, BranchRecord* records, int capacity,
                                         bool twigs, int& counter) {
  BranchPick k;
  // The spacing scales are drawn anew for each stem or branch: a draw of 0.5 gives 5 * 0.5 + 1 =
  // 3.5. Both draws use the caller's counter, ahead of those made by the picking itself.
  k.scale_a = 5 * tables.first_unit(counter) + 1;
  k.scale_b = 5 * tables.second_unit(counter) + 1;
  k.spacing_a = twigs ? p.twig_spacing[0] : p.branch_spacing[0];
  k.spacing_b = twigs ? p.twig_spacing[1] : p.branch_spacing[1];
  k.min_step = 1;
  k.min_angle = p.min_angle;
  k.max_angle = p.max_angle;
  // Branches leave only from the window along the start-end distance.
  auto window = [&](int i) {
    if (twigs) return (int)kPickHere;
    const float d = plasma_distance(X[i], Y[i], p.start_x, p.start_y);
    if (d < p.window_start) return (int)kPassBy;
    // The distance is measured straight from the start, not along the path, and the first point
    // tried beyond window_end ends the picking even if the path bends back later. A window that
    // ends before it starts gives no branches: with 150 and 60, a point is either passed by or
    // stops the search.
    return d > p.window_end ? (int)kStopPicking : (int)kPickHere;
  };
  return pick_branch_starts_by([&] { return tables.first_unit(counter); }, k, window, X, Y, count, records, capacity);
}

void PlasmaBolt::draw_plasmabolt_polyline(const float* X, const float* Y, int count, StampCanvas& canvas, int type,
                                          float F, const PolarBolt& bolt) {
  // Distances are taken from the bolt's start for branches and twigs too, so a limb stays inside
  // the circle of radius R wherever it grew from. Segment i reads point i + 1, so k must stay
  // below count.
  const int k = drawn_segments(count, type, p.drawn);
  const GlowStampTable* table = p.table[type];
  const float cx = p.start_x, cy = p.start_y, R = p.R;
  const float fade_from = 0.9f * p.drawn * R;
  int i0 = -1;
  for (int i = 0; i < k; ++i) {
    float px = X[i], py = Y[i], qx = X[i + 1], qy = Y[i + 1];
    const float dp = plasma_distance(px, py, cx, cy);
    if (dp > R) {
      px = cx + (px - cx) * (R / dp);
      py = cy + (py - cy) * (R / dp);
      // F itself is lowered, so the rest of the limb stays dim even if it comes back inside. A
      // point shared by two segments counts twice: with R = 300 and a distance of 400 it takes F
      // from 1 to 0.094 as an end, then to 0.018 as the next start.
      F = F * (R / dp) * 0.25f;
    }
    const float dq = plasma_distance(qx, qy, cx, cy);
    if (dq > R) {
      qx = cx + (qx - cx) * (R / dq);
      qy = cy + (qy - cy) * (R / dq);
      F = F * (R / dq) * 0.125f;
    }
    float f = F;
    if (dp > fade_from) {
      // The fade starts at the first segment that begins beyond 90% of the drawn radius. With i0 =
      // 6 and k = 10 the factors are 1, 0.75, 0.5 and 0.25. As i0 is at most i, and i is below k,
      // the divisor is at least 1.
      if (i0 < 0) i0 = i;
      f = F * (1 - (float)(i - i0) / (float)(k - i0));
    }
    // Both ends are cut to whole pixels in the same way, so neighbouring segments still meet.
    draw_stamped_line(table, canvas, std::trunc(px), std::trunc(py), std::trunc(qx), std::trunc(qy), f, bolt.tint[0],
                      bolt.tint[1], bolt.tint[2]);
  }
}

bool PlasmaBolt::grow_plasmabolt_bolts(const PolarBolt* records, StampCanvas& canvas) {
  // Every pick steps at least one point and stops past 85% of the path.
  LimbScratch work(6, 2, (int)(kBoltPathPoints * 0.85) + 1);
  if (!work.ok()) return false;
  // Passed to the picker as its limit, which ties the number of picks to the size of the record
  // lists.
  const int capacity = work.capacity();
  float *sx = work.path(0), *sy = work.path(1), *bx = work.path(2), *by = work.path(3), *tx = work.path(4),
        *ty = work.path(5), *scratch = work.subdivision();
  BranchRecord* branches = work.records(0);
  BranchRecord* twigs = work.records(1);
  PlasmaShape& shape = p.shape;
  for (int b = 0; b < p.bolts; ++b) {
    int stem_counter = 10 + 100 * b, branch_counter = 20 + 200 * b;
    float F = 1;
    if (p.intensity_var > 0) {
      // With variation on, the brightness is read at the index where the stem then starts, 211 for
      // bolt 2. With it off the stem starts one lower, so switching variation on changes the
      // stem's shape as well as its brightness.
      F = PlasmaTables::held(tables.first_peek(11 + 100 * b)) * p.intensity_var + 0.5f;
      if (F > 1) F = 1;
      stem_counter = 11 + 100 * b;
    }
    const PolarBolt& bolt = records[b];
    int count = polar_bolt_polyline(bolt, sx, sy);
    count = subdivide_plasma_path(sx, sy, count, 0, stem_counter, shape, tables, scratch);
    draw_plasmabolt_polyline(sx, sy, count, canvas, 0, F, bolt);
    int nb = pick_plasmabolt_branches(sx, sy, count, branches, capacity, false, branch_counter);
    // Must be set before the first branch is subdivided. A stem amplitude of 20 gives 6 for
    // branches and 2.4 for twigs.
    shape.branch_amplitude = 0.3f * shape.stem_amplitude;
    shape.twig_amplitude = 0.4f * shape.branch_amplitude;
    nb = (int)((float)nb * p.drawn);
    for (int j = 0; j < nb; ++j) {
      // branch_counter runs on through the subdivision and the twig pick, so a branch depends on
      // those before it. A smaller nb drops branches from the end of the list and leaves the
      // earlier ones as they were.
      const int u = limb_from(branches[j], bx, by, [&](float* X, float* Y) {
        return subdivide_plasma_path(X, Y, 2, 1, branch_counter, shape, tables, scratch);
      });
      draw_plasmabolt_polyline(bx, by, u, canvas, 1, F, bolt);
      const int nt = (int)((float)pick_plasmabolt_branches(bx, by, u, twigs, capacity, true, branch_counter) * p.drawn);
      const int after = branch_counter;
      for (int t = 0; t < nt; ++t) {
        // Twigs start 800 apart from where the counter stands after the pick, so a twig's shape
        // depends on its index and not on how many values the twig before it used.
        int twig_counter = plasma_offset(after, 800LL * t);
        const int c = limb_from(twigs[t], tx, ty, [&](float* X, float* Y) {
          return subdivide_plasma_path(X, Y, 2, 2, twig_counter, shape, tables, scratch);
        });
        draw_plasmabolt_polyline(tx, ty, c, canvas, 2, F, bolt);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- frame

void PlasmaBolt::fill_params(PlasmaFinish& finish) {
  const RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  const float s = (float)(W / 720.0);
  const float fv = (float)out->pixel_aspect, fh = (float)out->aspect_y;
  p = Params();
  p.frame = frame_number(time);
  fill_plasma_line(p, *this, W, H, p.frame);
  p.R = plasma_distance(p.end_x, p.end_y, p.start_x, p.start_y);
  // R is a divisor below, so it must not be zero. When the points coincide, the tiny value gives a
  // cosine of 0 and an angle of 90 degrees.
  if (p.R == 0) p.R = 0.0001f;
  // With R = 300, 20 and 50 percent give a window from 60 to 150.
  p.window_start = (float)(p.R * ranged(branch_start) * 0.01);
  p.window_end = (float)(p.R * ranged(branch_end) * 0.01);
  // A handle dragged past the end writes more than 100: drawn as 100.
  const float drawn = (float)(ranged(percent_draw) * 0.01);
  p.drawn = drawn > 1 ? 1 : drawn;
  // Rounding can carry the cosine just past 1.
  double cosine = (p.end_x - p.start_x) / p.R;
  cosine = cosine > 1 ? 1 : (cosine < -1 ? -1 : cosine);
  p.bolt_angle = (float)(std::acos(cosine) * 57.29577950560105);
  // acos returns only 0 to 180 degrees and cannot tell the sign of the y difference: a cosine of
  // 0.5 means 60, or 300 when the end has the smaller y.
  if (p.end_y < p.start_y) p.bolt_angle = 360 - p.bolt_angle;
  // Steps up once per life_wobble units of time: at 44 it is 1 at time 44 and 2 at time 88.
  // stamp_bolts picks new counters for the records at each step.
  p.life = saturate_int(time / ranged(life_wobble));
  PlasmaShape& shape = p.shape;
  shape.stem_amplitude = 20 * s;
  shape.level_scale = 1;
  // A jitter of 100 gives one third.
  shape.along = (float)(ranged(jitter) * 0.0033333333333333335);
  shape.levels = 7;
  shape.aspect_form = true;
  shape.fh = fh;
  shape.fv = fv;
  p.bolts = ranged(bolts);
  p.intensity_var = (float)(ranged(intensity_var) * 0.01);
  p.wobble_scale = (float)(ranged(wobble_scale) * 0.01);

  set_limb_radii(s, (float)ranged(thickness), p.radius);
  const double glow = ranged(air_glow_rad);
  finish.glow_across = (float)(fh * glow * W * 0.01);
  finish.glow_down = (float)(fv * glow * W * 0.01);
  fill_plasma_finish(finish, *this, p.colour, BoltLight::Mean);
}

bool PlasmaBolt::stamp_bolts(RgbaImage& layer) {
  // A failed allocation gives null, which ok picks up, and delete[] accepts null, so success and
  // failure share one exit.
  PolarBolt* records = new (std::nothrow) PolarBolt[p.bolts > 0 ? p.bolts : 1];
  LentStampTables<3> lent(p.radius, p.table);
  bool ok = records && lent.ok() && tables.fill(ranged(seed), rng);
  if (ok) {
    for (int b = 0; b < p.bolts; ++b) {
      // When life rises by one, a bolt takes over the counters its neighbour had: life 3 with b =
      // 1 and life 4 with b = 0 both give 5. The 64-bit sum and products do not overflow even if
      // life has saturated.
      const int64_t k = (int64_t)p.life + 1 + b;
      make_plasmabolt_record(records[b], plasma_offset(0, 145 * k), plasma_offset(0, 972 * k),
                             plasma_offset(0, 354 * k));
    }
    StampCanvas canvas(&layer);
    ok = grow_plasmabolt_bolts(records, canvas);
  }
  delete[] records;
  return ok;
}

void PlasmaBolt::process_frame() { run_plasma_frame(*this, "PlasmaBolt"); }

// ---------------------------------------------------------------- overlay

void PlasmaBoltOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* draw, FloatControlQ7* branch_start_w,
                               FloatControlQ7* branch_end_w) {
  attach(overlay, grabbed);
  // The slots follow the handle numbers less one: 1 is the branch start, 2 the branch end, 3 the
  // draw. The parameters come in another order, with the draw first.
  wrapper[0] = branch_start_w;
  wrapper[1] = branch_end_w;
  wrapper[2] = draw;
}

void PlasmaBoltOverlayQ7::mouse(int action, float x, float y) {
  // Hits are tested against the positions PlasmaBolt::draw stored last, so the guide must have
  // been drawn before a mark can be picked.
  if (!owner) return;
  switch (action) {
    case MOUSE_HOVER:
    case MOUSE_PRESS:
      // Hovering picks the part too: the guide shows it as taken.
      hover_handle = active_handle = part_for(action, x, y, part_x, part_y, 3);
      break;
    case MOUSE_DRAG: {
      const float span = std::hypot(ex - sx, ey - sy);
      // With the start on the end there is no distance to measure by.
      if (active_handle == 0 || !(span > 0)) break;
      // The pointer's distance from the start in percent of the line: 50 pixels on a line of 200
      // give 25. Direction does not count, so a pointer behind the start gives a positive value
      // too.
      float v = std::hypot(x - sx, y - sy) / span * 100;
      // The branch window stays within the line; the draw may run past it.
      if (active_handle != 3) v = v > 100 ? 100 : v;
      value = v;
      break;
    }
    default:
      break;
  }
  apply(action, x, y);
  if (action == MOUSE_RELEASE) active_handle = 0;
}

void PlasmaBoltOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || active_handle == 0) return;
  // Repeats the test from mouse, which leaves value untouched on a line of no length; without it
  // the result of an earlier drag would be written.
  if (!(std::hypot(ex - sx, ey - sy) > 0)) return;
  FloatControlQ7* w = wrapper[active_handle - 1];
  if (w) w->set(-1.0, value);
}

void PlasmaBolt::draw() {
  draw_crosshair_on(*this, start_handle, start);
  draw_crosshair_on(*this, end_handle, end);
  PlasmaBoltOverlayQ7& g = draw_guide;
  // A hidden guide keeps its old positions, as the updates below are skipped.
  if (!g.shown) return;
  const float w = (float)width, h = (float)height;
  g.sx = (float)start.x * w;
  g.sy = (float)start.y * h;
  g.ex = (float)end.x * w;
  g.ey = (float)end.y * h;
  g.percent_draw = (float)percent_draw.value;
  g.branch_start = (float)branch_start.value;
  g.branch_end = (float)branch_end.value;
  auto along = [&](float percent, float* x, float* y) {
    *x = g.sx + (g.ex - g.sx) * percent * 0.01f;
    *y = g.sy + (g.ey - g.sy) * percent * 0.01f;
  };
  float px, py, bxp, byp, txp, typ;
  along(g.percent_draw, &px, &py);
  along(g.branch_start, &bxp, &byp);
  along(g.branch_end > 0 ? g.branch_end : 0, &txp, &typ);
  // With the marks in the order branch start, branch end, draw, pale blue is the part left
  // undrawn, blue the drawn part outside the branch window and red the window itself.
  set_colour(32767, 32767, 65535, 65535);
  draw_line(px, py, g.ex, g.ey);
  set_colour(0, 0, 65535, 65535);
  draw_line(txp, typ, px, py);
  draw_line(g.sx, g.sy, bxp, byp);
  set_colour(65535, 0, 0, 65535);
  draw_line(bxp, byp, txp, typ);
  draw_handle(bxp, byp, g.active_handle == 1);
  draw_handle(txp, typ, g.active_handle == 2);
  set_colour(65535, 65535, 0, 65535);
  draw_handle(px, py, g.active_handle == 3);
  const float xs[3] = {bxp, txp, px}, ys[3] = {byp, typ, py};
  // Stored for the next mouse call in the order of the handle numbers, which must match the slots
  // set in bind.
  for (int i = 0; i < 3; ++i) {
    g.part_x[i] = xs[i];
    g.part_y[i] = ys[i];
  }
}

void PlasmaBolt::mouse(int action, float x, float y) {
  pass_mouse({&start_handle, &end_handle, &draw_guide}, action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> plasmabolt_controls() {
  using I = PlasmaBoltInfo;
  // Percent Draw alone has a wider restore range, as its handle can be dragged past 100 while the
  // branch handles are held to it.
  return {
      position<&I::start>("Start_X", "Start_Y", 0.2, 0.8, -1, 1.5, 0.001, 0, 0),
      position<&I::end>("End_X", "End_Y", 0.8, 0.2, -1, 1.5, 0.001, 1, 0),
      numeric<&I::percent_draw>("Percent Draw", 100, 0, 100, 0.01, 0, 6).restores_within(0, 200 * kPositionBand),
      numeric<&I::branch_start>("Branch Start", 20, 0, 100, 0.01, 0, 2),
      numeric<&I::branch_end>("Branch End", 50, 0, 100, 0.01, 1, 2),
      numeric<&I::bolts>("Bolts", 4, 1, 100, 1, 2, 0),
      numeric<&I::branch_density>("Branch Densi", 100, 0, 500, 0.01, 0, 3),
      numeric<&I::min_branch_angle>("Min Branch A", 20, 0, 180, 0.01, 0, 4),
      numeric<&I::max_branch_angle>("Max Branch A", 40, 0, 180, 0.01, 0, 5),
      numeric<&I::seed>("Seed", 1, 1, 999, 1, 1, 6),
      colour<&I::colour>("Colour", 1.0, 1.0, 0.0, 2.00003, 0, 7),
      numeric<&I::thickness>("Thickness", 70, 1, 500, 0.01, 0, 11),
      numeric<&I::brightness>("Brightness", 100, 0, 100, 0.01, 0, 12),
      numeric<&I::air_glow_rad>("Air Glow Rad", 10, 0, 100, 0.01, 1, 8),
      numeric<&I::air_glow_bri>("Air Glow Bri", 5, 0, 200, 0.01, 1, 9),
      numeric<&I::intensity_var>("Intensity Va", 100, 0, 100, 0.01, 1, 10),
      option<&I::mode>("Mode: %s", "Add, Illuminate", 0, 2, 7)
          .on_change(run_rule<&PlasmaBolt::update_mode_enables>),
      numeric<&I::min_env_light>("Min Environm", 50, 0, 100, 0.01, 2, 8),
      numeric<&I::env_ill_scale>("Environment ", 100, 0, 200, 0.01, 2, 9),
      numeric<&I::stem_wobble>("Stem Wobble", 12, 2, 100, 1, 2, 1),
      numeric<&I::branch_wobble>("Branch Wobbl", 6, 2, 100, 1, 2, 2),
      numeric<&I::twig_wobble>("Twig Wobble", 4, 2, 100, 1, 2, 3),
      numeric<&I::life_wobble>("Life Wobble", 44, 2, 100, 1, 2, 4),
      numeric<&I::jitter>("Jitter", 100, 0, 100, 0.01, 2, 5),
      numeric<&I::wobble_scale>("Wobble Scale", 100, 0, 1000, 0.01, 2, 6),
      label("Plasma", 4, 0),
      label("Environ", 4, 7),
  };
}

static void plasmabolt_bind(NodeQ7*, PluginQ7* effect) {
  PlasmaBolt* e = static_cast<PlasmaBolt*>(effect);
  e->start_handle.bind(e, &e->handle_grabbed, &e->start);
  e->end_handle.bind(e, &e->handle_grabbed, &e->end);
  e->draw_guide.bind(e, &e->handle_grabbed, &e->percent_draw, &e->branch_start, &e->branch_end);
  paint_handles({&e->start_handle, &e->end_handle}, 0, 0, 65535);
}

ZEPHRONS_EFFECT(PlasmaBolt, PlasmaBoltInfo, "35FD1E6E-290D-4b70-946E-8829589978AC", 2, plasmabolt_controls,
                plasmabolt_bind)
