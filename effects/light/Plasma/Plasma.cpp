/*
 * Grows electric bolts from a start to an end point and stamps them into a layer, each as a stem
 * with branches and twigs. fill_params turns the controls into the frame record p, and stamp_bolts
 * then prepares the stamp and random tables that grow_plasma_bolts reads, so p has to be filled
 * first. Growth goes from the stem down: it is walked around light guide pixels, subdivided and
 * drawn, then searched for branches, which are searched in turn for twigs. Random values come from
 * tables through running counters, so the order of the draws is part of the picture.
 */
#include "Plasma.h"

#include <cmath>

// Runs from both prepare_frame and the mode control's on_change, so the environment controls
// follow the mode however it was set.
void Plasma::update_mode_enables() { enable_in_illuminate(mode, min_env_light, env_ill_scale); }

void Plasma::prepare_frame() { update_mode_enables(); }

// ---------------------------------------------------------------- growth

namespace {

// A float position's whole pixel, saturated.
inline int whole(float v) { return saturate_int(v); }

}  // namespace

// Steps path_points times along the straight line between the jittered ends and moves a point
// sideways where the guide is light. X and Y need room for both ends as well: 8 path points give
// 10. The caller's counter moves on and then feeds the subdivision.
int Plasma::build_plasma_stem(int threshold, const RgbaImage& guide, int& counter, float* X, float* Y) {
  // Drawn in the order end x, start x, end y, start y; reordering these lines would give the same
  // seed other end points.
  const float t1 = 2 * tables.first_at(counter) - 1;
  const float t2 = 2 * tables.first_at(counter) - 1;
  const float t3 = 2 * tables.first_at(counter) - 1;
  const float t4 = 2 * tables.first_at(counter) - 1;
  const float ex = p.end_x + t1 * p.end_variance * p.fh;
  const float sx = p.start_x + t2 * p.start_variance * p.fh;
  const float ey = p.end_y + t3 * p.end_variance * p.fv;
  const float sy = p.start_y + t4 * p.start_variance * p.fv;
  float dx = ex - sx, dy = ey - sy;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Ends that fall together have no direction, and dividing by a zero len would give NaN.
  if (len > 1e-6f) {
    dx /= len;
    dy /= len;
  }
  // An exact diagonal stays kNone, and such a stem ignores the guide.
  enum { kNone, kAcross, kDown } axis = kNone;  // main axis x or y
  if (std::fabs(dx) > std::fabs(dy)) axis = kAcross;
  if (std::fabs(dy) > std::fabs(dx)) axis = kDown;
  const int W = guide.width, H = guide.height;
  // Rows are searched along a mostly horizontal course, columns along a
  // mostly vertical one.
  const int size = axis == kAcross ? H : W;
  X[0] = sx;
  Y[0] = sy;
  const int N = p.path_points;
  // N inner points cut the line into N + 1 steps: 8 points over 900 pixels are 100 apart.
  const float step = len / (float)(N + 1);
  float wx = sx, wy = sy;
  int side = 0;  // 0 not chosen yet, +1 or -1 for the rest of the stem
  int selector = 0;
  for (int n = 1; n <= N; ++n) {
    const float qx = wx + step * dx, qy = wy + step * dy;
    const int i = whole(qx), k = whole(qy);
    float px = qx, py = qy;
    // The bounds come first because scattered ends may lie outside the frame, where the guide has
    // no pixel to read. Red above 2556 starts the search, while a landing place only needs red
    // below threshold. As m starts at 1, the point moves at least one pixel even if its own red
    // was below threshold.
    if (axis != kNone && i > 0 && i < W && k > 0 && k < H && guide.at(i, k).r > 2556) {
      const int at = axis == kAcross ? k : i;
      auto in_range = [&](int c) { return c >= 1 && c <= size - 2; };
      auto usable = [&](int c) { return (axis == kAcross ? guide.at(i, c).r : guide.at(c, k).r) < threshold; };
      int taken = at;
      // The loop has no limit of its own and ends because the searched side sooner or later leaves
      // the range. The range test has to stay ahead of usable, which reads the guide.
      for (int m = 1;; ++m) {
        const int plus = at + m, minus = at - m;
        // Both sides are tried at equal distance, plus first. The side that succeeds holds for the
        // rest of the stem, so the stem does not jump from one side of a light area to the other.
        // Running out of range places the point there but leaves the side open.
        if (side == 0) {
          if (!in_range(plus)) {
            taken = plus;
            break;
          }
          if (usable(plus)) {
            side = 1;
            taken = plus;
            break;
          }
          // On a mostly horizontal course a minus side that leaves the guide is skipped and the
          // search goes on towards plus; on a vertical one it ends the search at that edge.
          if (axis == kAcross) {
            if (minus > 0 && usable(minus)) {
              side = -1;
              taken = minus;
              break;
            }
          } else {
            if (!in_range(minus)) {
              taken = minus;
              break;
            }
            if (usable(minus)) {
              side = -1;
              taken = minus;
              break;
            }
          }
        } else if (side > 0) {
          if (!in_range(plus) || usable(plus)) {
            taken = plus;
            break;
          }
        } else if (!in_range(minus) || usable(minus)) {
          taken = minus;
          break;
        }
      }
      if (axis == kAcross)
        py = (float)taken;
      else
        px = (float)taken;
    }
    // Added after the search and not tested again, so the jitter may carry a point back over light
    // pixels.
    px += 4 * tables.mix(counter, selector, p.shape.phase[0]);
    py += 4 * tables.mix(counter, selector, p.shape.phase[0]);
    X[n] = px;
    Y[n] = py;
    // The walk goes on from the undisturbed course, not from px and py, so pushes and jitter do
    // not add up along the stem.
    wx = (float)i;
    wy = (float)k;
  }
  X[N + 1] = ex;
  Y[N + 1] = ey;
  return N + 2;
}

int Plasma::pick_plasma_branches(const float* X, const float* Y, int count, BranchRecord* records, bool twigs,
                                 int& counter) {
  // Branches and twigs differ only in spacing here. kRecords is also the size given to LimbScratch
  // in grow_plasma_bolts, so the limit and the lists must change together.
  BranchPick k;
  k.spacing_a = twigs ? p.twig_spacing[0] : p.branch_spacing[0];
  k.spacing_b = twigs ? p.twig_spacing[1] : p.branch_spacing[1];
  k.min_angle = p.min_angle;
  k.max_angle = p.max_angle;
  return pick_branch_starts_by([&] { return tables.first_unit(counter); }, k, pick_anywhere, X, Y, count, records,
                               kRecords);
}

void Plasma::draw_plasma_polyline(const float* X, const float* Y, int count, StampCanvas& canvas, int type, float F) {
  // The type selects the stamp table, 0 for stem, 1 for branch and 2 for twig, and with p.drawn it
  // decides how many segments are stroked.
  const GlowStampTable* table = p.table[type];
  stroke_faded_limb(X, Y, drawn_segments(count, type, p.drawn), F,
                    [&](float x0, float y0, float x1, float y1, float fade) {
                      draw_stamped_line(table, canvas, x0, y0, x1, y1, fade, p.colour[0], p.colour[1], p.colour[2]);
                    });
}

bool Plasma::grow_plasma_bolts(const RgbaImage& guide, StampCanvas& canvas) {
  // Stem, branch and twig have a path pair each, and the branch list must survive while the twig
  // list is refilled for each branch. One subdivision buffer is enough, as paths are subdivided
  // one at a time.
  LimbScratch work(6, 2, kRecords);
  if (!work.ok()) return false;
  float *sx = work.path(0), *sy = work.path(1), *bx = work.path(2), *by = work.path(3), *tx = work.path(4),
        *ty = work.path(5), *scratch = work.subdivision();
  BranchRecord* branches = work.records(0);
  BranchRecord* twigs = work.records(1);
  PlasmaShape& shape = p.shape;
  for (int b = 0; b < p.bolts; ++b) {
    // The starting values depend only on b, so adding bolts leaves the sequences of the earlier
    // ones alone. Bolt 2 starts at 166, 127 and 412.
    int stem_counter = 146 + 10 * b, branch_counter = 87 + 20 * b, twig_counter = 352 + 30 * b;
    const float e = PlasmaTables::held(tables.first_peek(stem_counter));
    // An e of 0.5 gives 0.5 * 4096 + 28671 = 30719. The peek does not move the counter.
    const int threshold = (int)(e * 4096 + 28671);
    float F = 1;
    // Variation works upwards from half brightness: at 0.1 a draw of 0.5 gives 0.55, at 1 a draw
    // of 0.8 gives 1.3, held to 1. The draw is made only here, so leaving 0 also shifts the stem's
    // later random values.
    if (p.intensity_var > 0) {
      F = tables.first_unit(stem_counter) * p.intensity_var + 0.5f;
      if (F > 1) F = 1;
    }
    int count = build_plasma_stem(threshold, guide, stem_counter, sx, sy);
    count = subdivide_plasma_path(sx, sy, count, 0, stem_counter, shape, tables, scratch);
    draw_plasma_polyline(sx, sy, count, canvas, 0, F);
    int nb = pick_plasma_branches(sx, sy, count, branches, false, branch_counter);
    // Truncated: 9 picks at a drawn share of 0.5 keep the first 4.
    nb = (int)((float)nb * p.drawn);
    // Twig size builds on branch size, so the order matters: a stem amplitude of 20 gives 6, then
    // 3.
    shape.branch_amplitude = 0.3f * shape.stem_amplitude;
    shape.twig_amplitude = 0.5f * shape.branch_amplitude;
    for (int j = 0; j < nb; ++j) {
      branch_counter += j + 17;
      const int u = limb_from(branches[j], bx, by, [&](float* X, float* Y) {
        return subdivide_plasma_path(X, Y, 2, 1, branch_counter, shape, tables, scratch);
      });
      draw_plasma_polyline(bx, by, u, canvas, 1, F);
      const int nt = (int)((float)pick_plasma_branches(bx, by, u, twigs, true, branch_counter) * p.drawn);
      for (int k = 0; k < nt; ++k) {
        // Declared per bolt, so it runs on from one branch's twigs to the next branch's.
        twig_counter += k + 57;
        const int c = limb_from(twigs[k], tx, ty, [&](float* X, float* Y) {
          return subdivide_plasma_path(X, Y, 2, 2, twig_counter, shape, tables, scratch);
        });
        draw_plasma_polyline(tx, ty, c, canvas, 2, F);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- frame

void Plasma::fill_params(PlasmaFinish& finish) {
  const RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  // Sizes are stated for a frame 720 wide: at 1440, s is 2 and the stem amplitude 40.
  const float s = (float)(W / 720.0);
  // This clears the table pointers too, so stamp_bolts has to come afterwards.
  p = Params();
  p.width = W;
  p.height = H;
  p.fv = (float)out->pixel_aspect;
  p.fh = (float)out->aspect_y;
  fill_plasma_line(p, *this, W, H, frame_number(time));
  PlasmaShape& shape = p.shape;
  shape.stem_amplitude = 20 * s;
  shape.level_scale = 1;
  shape.along = 0.3f;
  shape.levels = 7;
  const float drawn = (float)(ranged(percent_draw) * 0.01);
  p.drawn = drawn > 1 ? 1 : drawn;
  p.path_points = ranged(path_points);
  p.bolts = ranged(bolts);
  // In pixels, from the width for both axes: 1000 wide at 0.1 gives 50. The factors fh and fv come
  // in when build_plasma_stem scatters the ends.
  p.start_variance = (float)(W * ranged(start_variance) * 0.5);
  p.end_variance = (float)(W * ranged(end_variance) * 0.5);
  p.intensity_var = (float)(ranged(intensity_var) * 0.01);

  set_limb_radii(s, (float)ranged(thickness), p.radius);
  const double glow = ranged(air_glow_rad);
  finish.glow_across = (float)(p.fh * W * glow * 0.01);
  finish.glow_down = (float)(p.fv * W * glow * 0.01);
  fill_plasma_finish(finish, *this, p.colour, BoltLight::Luminance);
}

bool Plasma::stamp_bolts(RgbaImage& layer) {
  // Supplies p.table from the radii and has to stay in scope while the bolts are stamped through
  // it. The random tables are filled only if this worked, and nothing is drawn unless both
  // succeeded.
  LentStampTables<3> lent(p.radius, p.table);
  bool ok = lent.ok() && tables.fill(ranged(seed), rng);
  if (ok) {
    StampCanvas canvas(&layer);
    ok = grow_plasma_bolts(*input[1].image, canvas);
  }
  return ok;
}

void Plasma::process_frame() { run_plasma_frame(*this, "Plasma"); }

// ---------------------------------------------------------------- overlay

void Plasma::draw() {
  draw_arrowed_line(*this, line_handle, start, end);
  draw_ring_on(*this, start_circle, start, start_variance.value, false);
  draw_ring_on(*this, end_circle, end, end_variance.value, false);
  draw_crosshair_on(*this, start_handle, start);
  draw_crosshair_on(*this, end_handle, end);
}

void Plasma::mouse(int action, float x, float y) {
  pass_mouse({&line_handle, &start_circle, &end_circle, &start_handle, &end_handle}, action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> plasma_controls() {
  using I = PlasmaInfo;
  // The two variances are fractions of the frame width, while Percent Draw, the intensity
  // variation and the glow radius are percentages that fill_params multiplies by 0.01.
  return {
      position<&I::start>("Start_X", "Start_Y", 0.2, 0.8, -1, 1.5, 0.001, 0, 0),
      position<&I::end>("End_X", "End_Y", 0.8, 0.2, -1, 1.5, 0.001, 1, 0),
      numeric<&I::start_variance>("Start Varian", 0.1, 0, 2, 0.001, 0, 2),
      numeric<&I::end_variance>("End Variance", 0.1, 0, 2, 0.001, 1, 2),
      numeric<&I::percent_draw>("Percent Draw", 100, 1, 100, 0.01, 0, 6),
      numeric<&I::path_points>("Path Points", 8, 2, 500, 1, 2, 2),
      numeric<&I::bolts>("Bolts", 4, 1, 50, 1, 2, 0),
      numeric<&I::branch_density>("Branch Densi", 100, 0, 500, 0.01, 0, 3),
      numeric<&I::min_branch_angle>("Min Branch A", 20, 0, 180, 0.01, 0, 4),
      numeric<&I::max_branch_angle>("Max Branch A", 50, 0, 180, 0.01, 0, 5),
      numeric<&I::stem_wobble>("Stem Wobble", 12, 2, 100, 1, 2, 3),
      numeric<&I::branch_wobble>("Branch Wobbl", 6, 2, 100, 1, 2, 4),
      numeric<&I::twig_wobble>("Twig Wobble", 4, 2, 100, 1, 2, 5),
      numeric<&I::seed>("Seed", 1, 1, 999, 1, 1, 6),
      colour<&I::colour>("Colour", 1.0, 0.644541, 0.132815, 2.00003, 0, 7),
      numeric<&I::thickness>("Thickness", 70, 1, 500, 0.01, 0, 11),
      numeric<&I::brightness>("Brightness", 100, 0, 100, 0.01, 0, 12),
      numeric<&I::air_glow_rad>("Air Glow Rad", 10, 0, 100, 0.01, 1, 8),
      numeric<&I::air_glow_bri>("Air Glow Bri", 10, 0, 200, 0.01, 1, 9),
      numeric<&I::intensity_var>("Intensity Va", 10, 0, 100, 0.01, 1, 10),
      option<&I::mode>("Mode: %s", "Add, Illuminate", 0, 2, 7)
          .on_change(run_rule<&Plasma::update_mode_enables>),
      numeric<&I::min_env_light>("MinEnvLight", 50, 0, 100, 0.01, 2, 8),
      numeric<&I::env_ill_scale>("EnvIllScale", 100, 0, 200, 0.01, 2, 9),
      label("Plasma", 4, 0),
      label("Environ", 4, 7),
  };
}

static void plasma_bind(NodeQ7*, PluginQ7* effect) {
  Plasma* e = static_cast<Plasma*>(effect);
  // The handles share handle_grabbed, so a grab is tracked once for the whole overlay. Yellow
  // marks the start, red the end and blue the line between them.
  e->line_handle.bind(e, &e->handle_grabbed, &e->start, &e->end);
  e->start_circle.bind(e, &e->handle_grabbed, &e->start_variance, &e->start_variance);
  e->start_handle.bind(e, &e->handle_grabbed, &e->start);
  e->end_handle.bind(e, &e->handle_grabbed, &e->end);
  e->end_circle.bind(e, &e->handle_grabbed, &e->end_variance, &e->end_variance);
  paint_handles({&e->line_handle}, 0, 0, 65535);
  paint_handles({&e->start_circle, &e->start_handle}, 65535, 65535, 0);
  paint_handles({&e->end_handle, &e->end_circle}, 65535, 0, 0);
}

ZEPHRONS_EFFECT(Plasma, PlasmaInfo, "CFB5C6DD-20A8-48d8-B0E3-7843F98F476A", 2, plasma_controls, plasma_bind)
