/*
 * Draws a disc of plasma bolts that run from a common centre towards a rim, with up to two fingers
 * that each attract a bolt of their own and steer the disc bolts out of their sector. fill_params
 * turns the panel into the frame record p and has to run before stamp_bolts, which fills the
 * random tables, makes a polar record for each bolt and has draw_disc_bolts grow stems, branches
 * and twigs from them. Random choices are read from the tables through counters built from life,
 * bolt index and frame, so the order of the reads is part of the picture. Drawing also rewrites
 * the branch and twig amplitudes in p.shape as it goes from bolt to bolt.
 */
#include "PlasmaDisk.h"

#include <cmath>
#include <new>

#include "framework/enable_rules.h"

namespace {

// This is 3.141592654 / 180, so it differs from the exact ratio after about ten digits.
constexpr double kRadPerDeg = 0.017453292522222223;

// An angle in degrees brought into 0..360.
float wrap_degrees(double a) {
  // fmod keeps the sign of its argument, hence the correction below: 750 gives 30, while -30 stays
  // -30 and becomes 330.
  double w = std::fmod(a, 360.0);
  if (w < 0) w += 360.0;
  return (float)w;
}

// Strictly within angle +- 45 s degrees.
bool in_sector(float theta, float angle, float s) { return theta > angle - 45 * s && theta < angle + 45 * s; }

}  // namespace

// ---------------------------------------------------------------- panel

void PlasmaDisk::update_mode_enables() { enable_in_illuminate(mode, min_light, illumination); }
void PlasmaDisk::update_bolt_enables() {
  enable_while_checked(user_bolts, {&bolts, &thick, &intensity_var, &brightness});
}
void PlasmaDisk::update_branch_enables() {
  enable_while_checked(user_branch, {&branch_density, &min_branch_angle, &max_branch_angle});
}
void PlasmaDisk::update_rotation_enables() { enable_while_checked(user_rotation, {&rot_rate}); }
void PlasmaDisk::update_life_cycle_enables() {
  enable_while_checked(user_life, {&stem_cycle, &branch_cycle, &twig_cycle, &life_cycle});
}
void PlasmaDisk::update_global_enables() { enable_while_checked(user_global, {&jitter, &wobble_scale}); }
void PlasmaDisk::update_glow_enables() { enable_while_checked(user_glow, {&glow_radius, &glow_bright}); }
void PlasmaDisk::update_finger_a_enables() { enable_while_checked(use_finger_a, {&attract_a, &a_centre}); }
void PlasmaDisk::update_finger_b_enables() { enable_while_checked(use_finger_b, {&attract_b, &b_centre}); }

// Applies at once the same nine rules that the controls run singly through on_change, so the
// enabled state also follows values that changed without a click.
void PlasmaDisk::prepare_frame() {
  update_mode_enables();
  update_bolt_enables();
  update_branch_enables();
  update_rotation_enables();
  update_life_cycle_enables();
  update_global_enables();
  update_glow_enables();
  update_finger_a_enables();
  update_finger_b_enables();
}

// ---------------------------------------------------------------- bolts

bool PlasmaDisk::make_disc_bolt(DiscBoltRecord& rec, int c1, int c2, int c3, float rotation) {
  // The reset matters because the loop below starts at 1: entry 0 of radius and angle keeps its
  // default.
  rec = DiscBoltRecord();
  PolarBolt& b = rec.polar;
  b.x = p.cx;
  b.y = p.cy;
  const float u1 = tables.first_unit(c1);
  // The tip falls in the outer quarter of the band between Bq and D: with D = 480, Bq = 400 and u1
  // = 0.5 it lies at 480 - 80 * 0.5 * 0.25 = 470.
  rec.end_radius = p.D - (p.D - p.Bq) * u1 * 0.25f;
  // u2 places the bolt anywhere on the circle and u3 sets how fast and which way it drifts as
  // rotation grows with the frame. For u2 = 0.25, u3 = 0.75 and rotation = 100 the angle is 90 +
  // 0.5 * 100 = 140. The counter comes by reference so that a redraw can carry on from the
  // previous one.
  auto base_angle = [&](int& c) {
    const float u2 = tables.first_unit(c);
    const float u3 = tables.first_at(c);
    return wrap_degrees(u2 * 360.0f + (2 * u3 - 1) * rotation);
  };
  // The first angle comes from c1, the redraws from c3, so avoiding a finger leaves the later
  // reads from c1 where they were.
  float theta = base_angle(c1);
  // Sector avoidance: at most kMaxRedraws redraws, the last angle kept.
  auto avoid = [&](auto excluded) {
    for (int tries = 0; tries < kMaxRedraws && excluded(theta); ++tries) theta = base_angle(c3);
  };
  // A finger of zero strength has an empty sector and needs no test.
  const bool a = p.sA > 0, bb = p.sB > 0;
  if (a && bb) {
    // Both sectors are tested in one loop; two loops in turn could leave the first sector only to
    // land in it again while escaping the second.
    avoid([&](float t) { return in_sector(t, p.angle_a, p.sA) || in_sector(t, p.angle_b, p.sB); });
  } else {
    if (a) avoid([&](float t) { return in_sector(t, p.angle_a, p.sA); });
    if (bb) avoid([&](float t) { return in_sector(t, p.angle_b, p.sB); });
  }
  rec.base_angle = theta;
  // Gives three to five points: a draw of 0 gives 3 and 0.99 gives (int)5.97 = 5. With at least
  // three, the divisor m - 1 below cannot be zero.
  const int m = (int)((tables.first_unit(c1) + 1) * 3);
  const float C = rec.end_radius / (float)(m - 1);
  for (int k = 1; k <= m - 1; ++k) {
    const float z = tables.first_unit(c2);
    const float y = 2 * tables.first_at(c2) - 1;
    // Each point moves outwards by at most a quarter of the step C, so the radii keep rising with
    // k. The last point may pass end_radius this way, and draw_disc_polyline pulls back what
    // leaves the disc.
    b.radius[k] = z * C * 0.25f + (float)k * C;
    // The last point ignores the wobble scale. The swing narrows outwards: at scale 1 it is 15
    // degrees either way for k = 1 and 7.5 for k = 3.
    const float f = k == m - 1 ? 1.0f : p.wobble_scale;
    b.angle[k] = theta + y * f * 30 / (float)(k + 1);
  }
  b.count = m;
  for (int k = 0; k < 3; ++k) b.tint[k] = p.colour[k];
  rec.kind = 0;
  return true;
}

// Makes the bolt from the centre to finger A (kind 1) or finger B (kind 2). It draws each inner
// point twice, from c2 and from c1, and blends the two by the branch phase, so the bolt sways
// between two shapes within a cycle. Distance, angle and phase must already be in p.
bool PlasmaDisk::make_finger_bolt(DiscBoltRecord& rec, int c1, int c2, int kind) {
  rec = DiscBoltRecord();
  PolarBolt& b = rec.polar;
  b.x = p.cx;
  b.y = p.cy;
  rec.kind = kind;
  rec.end_radius = kind == 1 ? p.dist_a : p.dist_b;
  rec.base_angle = wrap_degrees(kind == 1 ? p.angle_a : p.angle_b);
  const float theta = rec.base_angle;
  const int m = (int)((tables.first_unit(c1) + 1) * 3);
  const float C = rec.end_radius / (float)(m - 1);
  const float phase = p.shape.phase[1];
  // Stops one short of the last point, which is set exactly below so that the bolt ends on the
  // finger whatever the wobble.
  for (int k = 1; k < m - 1; ++k) {
    const float z1 = tables.first_unit(c2);
    const float z2 = tables.first_unit(c1);
    const float ra = (float)k * C + z1 * C * 0.25f;
    const float rb = (float)k * C + z2 * C * 0.25f;
    // Phase 0 takes the c2 draw and phase 1 the c1 draw: ra = 100, rb = 120 and phase 0.25 give
    // 105.
    b.radius[k] = (rb - ra) * phase + ra;
    const float w1 = tables.first_at(c2);
    const float w2 = tables.first_at(c1);
    // In degrees either way, narrowing towards the finger: at scale 1 it is 40 for k = 1 and about
    // 26.7 for k = 2.
    const float swing = p.wobble_scale * 80 / (float)(k + 1);
    const float aa = (2 * w1 - 1) * swing + theta;
    const float ab = (2 * w2 - 1) * swing + theta;
    b.angle[k] = (ab - aa) * phase + aa;
  }
  b.radius[m - 1] = rec.end_radius;
  b.angle[m - 1] = theta;
  b.count = m;
  for (int k = 0; k < 3; ++k) b.tint[k] = p.colour[k];
  return true;
}

// Walks along a finished path in random strides and writes a start and end point for each limb
// that leaves it, returning how many were written. The caller's counter moves on with the reads,
// so whatever is drawn next depends on how many picks were tried. The records array must have room
// for one limb per point up to the limit.
int PlasmaDisk::pick_disc_branches(const float* X, const float* Y, int count, BranchRecord* records, bool twigs,
                                   int& counter) {
  // One random factor from 1 to 6 for each spacing, drawn once per path, so some paths branch
  // densely and others hardly at all.
  const float e = tables.first_unit(counter) * 5 + 1;
  const float h = tables.second_unit(counter) * 5 + 1;
  const float sp1 = (twigs ? p.twig_spacing[0] : p.branch_spacing[0]) * e;
  const float sp2 = (twigs ? p.twig_spacing[1] : p.branch_spacing[1]) * h;
  // Keeps the last 15% of the path free of limbs: 100 points give a limit of 85.
  const int limit = (int)(count * 0.85);
  // Half the band between Bq and D; it widens the random threshold for branches below. D = 480 and
  // Bq = 400 give 40, so a stem point needs a distance of 360 to 400 from the centre, redrawn for
  // each point.
  const float ring = (p.D - p.Bq) * 0.5f;
  // Leaves before X[count - 1] is read, which an empty path does not have.
  if (limit < 1) return 0;
  const float ex = X[count - 1], ey = Y[count - 1];
  int kept = 0;
  long long idx = 0;
  for (;;) {
    // The spacings are fractions of the path: sp1 = 0.1, sp2 = 0.2, a draw of 0.5 and 100 points
    // give a stride of 20.
    long long step = (long long)((tables.first_unit(counter) * sp2 + sp1) * (float)count);
    idx += step < 1 ? 1 : step;
    if (idx > limit) break;
    const float px = X[idx], py = Y[idx];
    const float c = plasma_distance(px, py, p.cx, p.cy);
    // A limb is as long as the distance left to the rim, so limbs shorten on the way out.
    const float rest = p.D - c;
    // No branch from deep inside the branching ring.
    if (!twigs && c < ring * tables.first_unit(counter) + p.Bq * 0.9f) continue;
    const float u5 = tables.first_unit(counter);
    const float u6 = tables.first_unit(counter);
    // The limb heads for the path's own end, turned to either side with even odds: limits of 20
    // and 34 degrees and u5 = 0.5 turn it by 27.
    const double angle = (p.min_angle + (p.max_angle - p.min_angle) * u5) * kRadPerDeg;
    const double toward = std::atan2(ey - py, ex - px);
    const double dir = u6 < 0.5f ? toward - angle : toward + angle;
    records[kept].x0 = px;
    records[kept].y0 = py;
    records[kept].x1 = px + rest * (float)std::cos(dir);
    records[kept].y1 = py + rest * (float)std::sin(dir);
    ++kept;
  }
  return kept;
}

// The finger's counterpart of pick_disc_branches: the same walk, but spacing and length follow the
// finger's strength instead of the distance to the rim. Level 1 picks from a finger limb, level 2
// from one of its branches. The path needs at least one point, as its end is read before the loop.
int PlasmaDisk::pick_finger_branches(const float* X, const float* Y, int count, BranchRecord* records, int level,
                                     int& counter, int kind) {
  const float gA = tables.first_unit(counter) * 5 + 1;
  const float gB = tables.second_unit(counter) * 5 + 1;
  const float* sp = kind == 1 ? p.a_spacing : p.b_spacing;
  const float c = (level == 1 ? sp[0] : sp[2]) * gA;
  const float d = (level == 1 ? sp[1] : sp[3]) * gB;
  const float factor = level == 1 ? 1.0f : 0.5f;
  const float s = kind == 1 ? p.sA : p.sB;
  // A stronger finger branches more densely: strength 1 halves both parts of the stride.
  const float k = 1 - s * 0.5f;
  const int limit = (int)(count * 0.85);
  const float ex = X[count - 1], ey = Y[count - 1];
  int kept = 0;
  long long idx = 0;
  while (idx < limit) {
    // Held in 64 bits because fill_params multiplies the spacing of a weak finger by up to 1000,
    // and times the point count that can exceed an int.
    long long step = (long long)((tables.first_unit(counter) * k * d + k * c) * (float)count);
    idx += step < 1 ? 1 : step;
    if (idx > limit) break;
    const float px = X[idx], py = Y[idx];
    const float D1 = tables.first_at(counter);
    const float F = tables.first_at(counter);
    const float H = tables.first_unit(counter);
    const float J = tables.first_unit(counter);
    // In pixels, before the halving for level 2: strength 1, F = 1 and D1 = 0.75 give 20 + 7.5 + 5
    // = 32.5. The sum can be negative, and the limb then points the opposite way.
    const float length = (s * (2 * F - 1) * 20 + (2 * D1 - 1) * 15 + 5) * factor;
    double angle = (p.min_angle + (p.max_angle - p.min_angle) * H) * kRadPerDeg;
    if (J < 0.5f) angle = -angle;
    const double dir = angle + std::atan2(ey - py, ex - px);
    records[kept].x0 = px;
    records[kept].y0 = py;
    records[kept].x1 = px + length * (float)std::cos(dir);
    records[kept].y1 = py + length * (float)std::sin(dir);
    ++kept;
  }
  return kept;
}

void PlasmaDisk::draw_disc_polyline(const float* X, const float* Y, int count, StampCanvas& canvas, int table, float I,
                                    const DiscBoltRecord& rec) {
  const float cx = p.cx, cy = p.cy, D = p.D;
  const float fade_from = p.Bq + (D - p.Bq) * 0.5f;
  const GlowStampTable* t = p.table[table];
  const int* tint = rec.polar.tint;
  // The first segment that starts beyond the middle of the band, or -1 until there is one; the
  // fade counts from it.
  int j0 = -1;
  for (int j = 0; j + 1 < count; ++j) {
    float px = X[j], py = Y[j], qx = X[j + 1], qy = Y[j + 1];
    const float dP = plasma_distance(px, py, cx, cy);
    if (dP > D) {
      px = cx + (px - cx) * (D / dP);
      py = cy + (py - cy) * (D / dP);
      // For D = 480 and a point at 600 the ratio is 0.8, which leaves 0.2 of the intensity. The
      // end point below costs twice as much, leaving 0.1, and it is charged again as the start of
      // the next segment.
      I = I * (D / dP * 0.25f);
    }
    const float dQ = plasma_distance(qx, qy, cx, cy);
    if (dQ > D) {
      qx = cx + (qx - cx) * (D / dQ);
      qy = cy + (qy - cy) * (D / dQ);
      I = I * (D / dQ * 0.125f);
    }
    if (j0 < 0 && dP > fade_from) j0 = j;
    const float weight = j0 < 0 ? I : I * (1 - (float)(j - j0) / (float)(count - 1 - j0));
    // The stroke is drawn about the centre with the pixel aspect.
    auto aspect_x = [&](float x) { return (std::trunc(x) - cx) * p.fh + cx; };
    // Cuts to whole pixels before stretching: y = 250.7, cy = 200 and fv = 1.1 give 50 * 1.1 + 200
    // = 255.
    auto aspect_y = [&](float y) { return (std::trunc(y) - cy) * p.fv + cy; };
    draw_stamped_line(t, canvas, aspect_x(px), aspect_y(py), aspect_x(qx), aspect_y(qy), weight, tint[0], tint[1],
                      tint[2]);
  }
}

// Draws each record's stem and then its limbs depth first, which lets one set of scratch paths and
// two record lists serve every bolt. Returns false only when that scratch memory is not available.
bool PlasmaDisk::draw_disc_bolts(const DiscBoltRecord* records, int count, int p_counter, StampCanvas& canvas) {
  // Every pick steps at least one point and stops past 85% of the path.
  LimbScratch work(6, 2, (int)(kBoltPathPoints * 0.85) + 1);
  if (!work.ok()) return false;
  float *sx = work.path(0), *sy = work.path(1), *bx = work.path(2), *by = work.path(3), *tx = work.path(4),
        *ty = work.path(5), *scratch = work.subdivision();
  BranchRecord* outer = work.records(0);
  BranchRecord* inner = work.records(1);
  PlasmaShape& shape = p.shape;
  for (int i = 0; i < count; ++i) {
    const DiscBoltRecord& rec = records[i];
    // Each record index starts its counters at its own places: index 2 gives 211, 420 and 630. The
    // index therefore shapes the limbs as much as the record does.
    const int s = 11 + 100 * i;
    int b = 20 + 200 * i, f = 30 + 300 * i;
    // Disc bolts use stamp tables 0 to 2 for stem, branch and twig; finger bolts use 3 to 6,
    // having one level more.
    const int t = rec.kind == 0 ? 0 : 3;
    float I = 1;
    int stream = s - 1;
    if (p.intensity_var > 0) {
      // A held value of 0.3 with full variation gives 0.8, and 0.7 gives 1.2, cut to 1. The stem's
      // stream also starts one place later than without variation.
      I = PlasmaTables::held(tables.first_peek(s)) * p.intensity_var + 0.5f;
      if (I > 1) I = 1;
      stream = s;
    }
    int n = polar_bolt_polyline(rec.polar, sx, sy);
    n = subdivide_plasma_path(sx, sy, n, 0, stream, shape, tables, scratch);
    draw_disc_polyline(sx, sy, n, canvas, t, I, rec);
    if (rec.kind == 0) {
      // Set anew for every bolt because finger bolts use other ratios in the same shared shape. A
      // stem amplitude of 20 gives 6 for branches and 2.4 for twigs.
      shape.branch_amplitude = shape.stem_amplitude * 0.3f;
      shape.twig_amplitude = shape.branch_amplitude * 0.4f;
      const int nb = pick_disc_branches(sx, sy, n, outer, false, b);
      for (int j = 0; j < nb; ++j) {
        const int cb = limb_from(outer[j], bx, by, [&](float* X, float* Y) {
          return subdivide_plasma_path(X, Y, 2, 1, b, shape, tables, scratch);
        });
        draw_disc_polyline(bx, by, cb, canvas, t + 1, 1, rec);
        const int nt = pick_disc_branches(bx, by, cb, inner, true, b);
        // Each twig starts from a copy of this counter, 800 places apart, so drawing twigs does
        // not move b; only picking them does.
        const int after = b;
        for (int k = 0; k < nt; ++k) {
          int twig = plasma_offset(after, 800LL * k);
          const int ct = limb_from(inner[k], tx, ty, [&](float* X, float* Y) {
            return subdivide_plasma_path(X, Y, 2, 2, twig, shape, tables, scratch);
          });
          draw_disc_polyline(tx, ty, ct, canvas, t + 2, 1, rec);
        }
      }
      continue;
    }
    const float st = rec.kind == 1 ? p.sA : p.sB;
    // A strength of 1 gives 20 to 40 limbs: a draw of 0.5 gives 30. The counter is shared, so a
    // second finger bolt reads on from the first.
    const int W = (int)((tables.first_unit(p_counter) * st + 1) * 20);
    shape.branch_amplitude = shape.stem_amplitude * 0.2f;
    shape.twig_amplitude = shape.branch_amplitude * 0.4f;
    const float Px = sx[n - 1], Py = sy[n - 1];
    for (int w = 0; w < W; ++w) {
      // Shifts the target stream by the frame number for each limb, so the targets change from
      // frame to frame.
      f = plasma_offset(f, p.frame);
      float gx = 0, gy = 0;
      // A target within the disc, drawn in pairs; at most kMaxRedraws
      // redraws, the last pair kept.
      for (int tries = 0; tries <= kMaxRedraws; ++tries) {
        // Targets lie in a square around the bolt's tip, up to 100 pixels each way at strength 1
        // and 50 at strength 0.5.
        gx = Px + (2 * tables.first_at(f) - 1) * st * 100;
        gy = Py + (2 * tables.first_at(f) - 1) * st * 100;
        if (!(plasma_distance(gx, gy, p.cx, p.cy) > p.D + 1)) break;
      }
      bx[0] = Px;
      by[0] = Py;
      bx[1] = gx;
      by[1] = gy;
      const int cl = subdivide_plasma_path(bx, by, 2, 1, b, shape, tables, scratch);
      draw_disc_polyline(bx, by, cl, canvas, 4, 1, rec);
      const int n1 = pick_finger_branches(bx, by, cl, outer, 1, b, rec.kind);
      for (int j = 0; j < n1; ++j) {
        int c2 = plasma_offset(b, 800LL * j);
        const int ct = limb_from(outer[j], tx, ty, [&](float* X, float* Y) {
          return subdivide_plasma_path(X, Y, 2, 2, c2, shape, tables, scratch);
        });
        // Weight halves with each level, from 1 for the finger limb to 0.5 here and 0.25 for the
        // twigs.
        draw_disc_polyline(tx, ty, ct, canvas, 5, 0.5f, rec);
        const int n2 = pick_finger_branches(tx, ty, ct, inner, 2, b, rec.kind);
        const int after = b;
        // The finger limb is picked already: its arrays take the twigs.
        for (int k = 0; k < n2; ++k) {
          // Type 3 draws nothing from the tables: its counter only follows along.
          int c3 = plasma_offset(after, 800LL * k);
          const int c = limb_from(inner[k], bx, by, [&](float* X, float* Y) {
            return subdivide_plasma_path(X, Y, 2, 3, c3, shape, tables, scratch);
          });
          draw_disc_polyline(bx, by, c, canvas, 6, 0.25f, rec);
        }
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- frame

void PlasmaDisk::order_radii() {
  // Swaps the two controls themselves, not just this frame's copies, so the panel shows the
  // ordered pair. Both values are saved first, since the first set would otherwise overwrite one
  // of them.
  if (branching.value > radius.value) {
    radius.fetch();
    branching.fetch();
    const double r = radius.value, b = branching.value;
    radius.set(time, b);
    branching.set(time, r);
    radius.fetch();
    branching.fetch();
  } else if (branching.value == radius.value) {
    // Equal radii would leave no band between them; at a width of 1920 this opens one of about 0.1
    // pixel.
    radius.set(time, radius.value + 0.0001);
    radius.fetch();
  }
}

void PlasmaDisk::fill_params(PlasmaFinish& finish) {
  const RgbaImage* out = output.image;
  const int w = out->width, h = out->height;
  const float s720 = out->scale_720;
  // Must come before D and Bq are read below, which rely on branching being the smaller. The
  // record is then reset so that nothing from the previous frame remains.
  order_radii();
  p = Params();
  p.width = w;
  p.height = h;
  p.fv = (float)out->pixel_aspect;
  p.fh = (float)out->aspect_y;
  // These stand in for groups whose box is unchecked: g for thickness, branch spacing and glow, q
  // for bolt count and rotation. The default of 100 makes each 0.1.
  const float g = (float)(ranged(strength) * 0.001), q = (float)(ranged(power) * 0.001);
  const bool own_bolts = user_bolts.value, own_branch = user_branch.value, own_glow = user_glow.value,
             own_global = user_global.value;
  p.cx = (float)(w * ranged_x(centre));
  p.cy = (float)(h * ranged_y(centre));
  // The control is the diameter as a fraction of the width: 0.48 at 1920 pixels gives a radius of
  // 460.8.
  p.D = (float)(w * ranged(radius) * 0.5);
  p.Bq = (float)(w * ranged(branching) * 0.5);
  PlasmaShape& shape = p.shape;
  shape.stem_amplitude = 20 / s720;
  shape.level_scale = 1;
  shape.along = own_global ? (float)(ranged(jitter) * 0.0033333333333333335) : 0.3f;
  shape.levels = 7;
  p.min_angle = own_branch ? (float)ranged(min_branch_angle) : 0.0f;
  p.max_angle = own_branch ? (float)ranged(max_branch_angle) : 34.0f;
  // The small constant keeps the divisor from zero at density 0 or strength 1000. A density of 50
  // gives k = 2, so a branch spacing of 0.2 and a twig spacing of 0.3 of the path.
  const float k = own_branch ? (float)(1 / (ranged(branch_density) * 0.01 + 0.00001)) : 1 / (10 - 10 * g + 0.00001f);
  p.branch_spacing[0] = p.branch_spacing[1] = 0.1f * k;
  p.twig_spacing[0] = p.twig_spacing[1] = 1.5f * p.branch_spacing[0];
  const float a1 = (float)(1.5 / (ranged(attract_a) * 0.01 + 0.00001));
  const float b1 = (float)(1.5 / (ranged(attract_b) * 0.01 + 0.00001));
  p.a_spacing[0] = p.a_spacing[1] = a1;
  p.a_spacing[2] = p.a_spacing[3] = 2 * a1;
  p.b_spacing[0] = p.b_spacing[1] = b1;
  p.b_spacing[2] = p.b_spacing[3] = 2 * b1;
  const float th = (float)ranged(thick);
  // In the order of the stamp tables: stem, branch and twig of a disc bolt, then bolt, limb,
  // branch and twig of a finger. A thickness of 70 makes the first 4.2 before scaling.
  const float radii[7] = {own_bolts ? th * 0.06f : g * 24,    own_bolts ? th * 0.025f : g * 7.5f,
                          own_bolts ? th * 0.001f : g * 0.2f, own_bolts ? th * 0.12f : g * 48,
                          own_bolts ? th * 0.03f : g * 9,     own_bolts ? th * 0.012f : g * 2.4f,
                          own_bolts ? th * 0.002f : g * 0.4f};
  for (int t = 0; t < 7; ++t) p.radius[t] = radii[t] / s720;
  if (own_glow) {
    const double gr = ranged(glow_radius);
    finish.glow_across = (float)(w * p.fh * gr * 0.01);
    // Uses the width here as well, so the glow differs between the two directions only by the
    // pixel aspect.
    finish.glow_down = (float)(w * p.fv * gr * 0.01);
    finish.glow_strength = (float)ranged(glow_bright);
  } else {
    finish.glow_across = (float)(w * p.fh * 0.03);
    finish.glow_down = (float)(w * p.fv * 0.03);
    finish.glow_strength = g * 15;
  }
  p.colour[0] = colour.r;
  p.colour[1] = colour.g;
  p.colour[2] = colour.b;
  for (int c = 0; c < 3; ++c) finish.colour[c] = p.colour[c];
  p.bolt_count = own_bolts ? ranged(bolts) : (int)(q * 100);
  p.intensity_var = own_bolts ? (float)(ranged(intensity_var) * 0.01) : 1.0f;
  finish.brightness = own_bolts ? (float)(ranged(brightness) * 0.01) : 1.0f;
  finish.mode = mode.value;
  finish.min_light = (float)(ranged(min_light) * 0.01);
  finish.illumination = (float)(ranged(illumination) * 0.01);
  finish.light = BoltLight::Mean;
  p.wobble_scale = own_global ? (float)(ranged(wobble_scale) * 0.01) : 1.0f;

  // Life and cycles.
  int& life = p.life;
  int cs = 12, cb = 6, ct = 4;
  if (user_life.value) {
    life = saturate_int(time / ranged(life_cycle));
    cs = ranged(stem_cycle);
    cb = ranged(branch_cycle);
    ct = ranged(twig_cycle);
  } else {
    life = saturate_int(time * 0.125);
  }
  const int n = frame_number(time);
  p.frame = n;
  shape.phase[0] = cycle_phase(n, cs);
  shape.phase[1] = cycle_phase(n, cb);
  shape.phase[2] = cycle_phase(n, ct);
  // In degrees, and only the reach of the drift, as make_disc_bolt scales it by -1 to 1 per bolt.
  // A checked rate of 100 adds 1 degree a frame; unchecked with power 100 it adds 11.
  p.rotation = user_rotation.value ? (float)(n * ranged(rot_rate) * 0.01) : (float)((q + 1) * 10 * (double)n);

  // Fingers: a finger outside the disc is weakened and held to its rim.
  const float e = p.D * 0.05f;
  float div[2] = {1, 1};
  p.use_a = use_finger_a.value;
  p.use_b = use_finger_b.value;
  const bool use[2] = {p.use_a, p.use_b};
  const FloatControlQ7* attract[2] = {&attract_a, &attract_b};
  const PositionControlQ7* where[2] = {&a_centre, &b_centre};
  float* strength_of[2] = {&p.sA, &p.sB};
  float* dist_of[2] = {&p.dist_a, &p.dist_b};
  float* angle_of[2] = {&p.angle_a, &p.angle_b};
  float* spacing_of[2] = {p.a_spacing, p.b_spacing};
  for (int f = 0; f < 2; ++f) {
    float& sf = *strength_of[f];
    sf = use[f] ? (float)(ranged(*attract[f]) * 0.01 / s720) : 0.0f;
    const float fx = (float)(w * ranged_x(*where[f])), fy = (float)(h * ranged_y(*where[f]));
    float d = plasma_distance(fx, fy, p.cx, p.cy);
    // With D = 480 the margin e is 24, so a finger counts as inside up to 456. Inside, it takes
    // bolts from the disc: strength 1 gives a divisor of 2.
    if (p.D - e >= d) {
      div[f] = sf + 1;
    } else {
      // A finger at distance 888 gives 456 / 912 = 0.5, so a quarter of its strength remains, and
      // its bolt ends at 456. The disc keeps all its bolts.
      const float k2 = (p.D - e) / (e + d);
      sf = sf * k2 * k2;
      d = p.D - e;
      div[f] = 1;
    }
    *dist_of[f] = d;
    // Stretches only the fixed part of the stride for each level; the random part in sp[1] and
    // sp[3] stays. A strength of 0.5 multiplies by 20, and 1 or more changes nothing.
    float* sp = spacing_of[f];
    if (sf > 0.01f && sf < 1) {
      sp[0] *= 10 / sf;
      sp[2] *= 10 / sf;
    } else if (sf <= 0.01f) {
      sp[0] *= 1000;
      sp[2] *= 1000;
    }
    // atan2 gives -180 to 180; the angle is moved to 0..360 because in_sector compares it directly
    // with wrapped bolt angles.
    float angle = (float)(std::atan2(fy - p.cy, fx - p.cx) * 57.29577950560105);
    if (angle < 0) angle += 360;
    *angle_of[f] = angle;
  }
  // The cuts follow one another and each truncates: 10 bolts and two divisors of 2 give 5, then 2.
  if (use[0]) p.bolt_count = (int)((float)p.bolt_count / div[0]);
  if (use[1]) p.bolt_count = (int)((float)p.bolt_count / div[1]);
}

// Needs p from fill_params. The random tables must be filled before any record is made, since the
// make methods read them; a failed allocation skips all of that and returns false. The two extra
// records are for the fingers.
bool PlasmaDisk::stamp_bolts(RgbaImage& layer) {
  DiscBoltRecord* records = new (std::nothrow) DiscBoltRecord[p.bolt_count + 2];
  LentStampTables<7> lent(p.radius, p.table);
  bool ok = records && lent.ok() && tables.fill(ranged(seed), rng);
  if (ok) {
    const int life = p.life;
    int count = 0;
    for (int i = 0; i < p.bolt_count; ++i) {
      // Bolts are numbered on from life, so a new life shifts the row by one: with four bolts,
      // life 3 uses 4 to 7 and life 4 uses 5 to 8, keeping three records and bringing in one.
      // Widening comes first so that the sum cannot overflow an int.
      const int64_t c = (int64_t)life + 1 + i;
      make_disc_bolt(records[count++], plasma_offset(0, 145 * c), plasma_offset(0, 972 * c), plasma_offset(0, 354 * c),
                     p.rotation);
    }
    // Fingers follow the disc bolts, so switching one on does not by itself renumber the disc
    // bolts.
    if (p.use_a && p.sA > 0)
      make_finger_bolt(records[count++], plasma_offset(0, 235LL * life), plasma_offset(0, 772LL * life), 1);
    if (p.use_b && p.sB > 0)
      make_finger_bolt(records[count++], plasma_offset(0, 85LL * life), plasma_offset(0, 181LL * life), 2);
    // Holds for a whole branch cycle, and with it the number of finger limbs: frame 20 with a
    // cycle of 6 gives 3.
    const int p_counter = (int)((float)p.frame / (float)ranged(branch_cycle));
    StampCanvas canvas(&layer);
    ok = draw_disc_bolts(records, count, p_counter, canvas);
  }
  // Reached on every path; deleting null does nothing, so a failed allocation needs no case of its
  // own.
  delete[] records;
  return ok;
}

void PlasmaDisk::process_frame() { run_plasma_frame(*this, "PlasmaDisk"); }

// ---------------------------------------------------------------- overlay

void PlasmaDisk::draw() {
  if (use_finger_a.value) draw_crosshair_on(*this, finger_a_handle, a_centre);
  if (use_finger_b.value) draw_crosshair_on(*this, finger_b_handle, b_centre);
  draw_crosshair_on(*this, centre_handle, centre);
  draw_ring_on(*this, radius_circle, centre, radius.value, false);
  draw_ring_on(*this, branching_circle, centre, branching.value, false);
}

void PlasmaDisk::mouse(int action, float x, float y) {
  pass_mouse({&finger_a_handle, &finger_b_handle, &radius_circle, &branching_circle, &centre_handle}, action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

std::vector<ControlSpec> plasmadisk_controls() {
  using I = PlasmaDiskInfo;
  using E = PlasmaDisk;
  // The lower limit of 2 on the cycle controls matters to the frame code, which divides by
  // life_cycle and branch_cycle.
  return {
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -1, 1.5, 0.001, 1, 0),
      numeric<&I::radius>("Radius", 0.48, 0.01, 5, 0.01, 2, 0),
      numeric<&I::branching>("Branching", 0.4, 0.005, 5, 0.01, 2, 1),
      numeric<&I::power>("Power", 100, 0, 1000, 0.01, 0, 0),
      numeric<&I::strength>("Strength", 100, 0, 1000, 0.01, 0, 1),
      colour<&I::colour>("Colour", 1.0, 1.0, 0.133333, 2.00003, 0, 14),
      option<&I::mode>("Mode: %s", "Add, Illuminate", 0, 2, 27).on_change(run_rule<&E::update_mode_enables>),
      numeric<&I::min_light>("Minimum Ligh", 50, 0, 100, 0.01, 2, 15),
      numeric<&I::illumination>("Illumination", 100, 0, 200, 0.01, 2, 16),
      numeric<&I::seed>("Seed", 1, 1, 999, 1, 1, 6),
      checkbox<&I::user_bolts>("User Bolts", false, 0, 2).on_change(run_rule<&E::update_bolt_enables>),
      numeric<&I::bolts>("Bolts", 4, 1, 100, 1, 0, 3),
      numeric<&I::thick>("Thick", 70, 1, 500, 0.01, 0, 4),
      numeric<&I::intensity_var>("Intensity Va", 100, 0, 100, 0.01, 0, 5),
      numeric<&I::brightness>("Brightness", 100, 0, 100, 0.01, 0, 6),
      checkbox<&I::user_branch>("User Branch", false, 1, 2).on_change(run_rule<&E::update_branch_enables>),
      numeric<&I::branch_density>("Branch Densi", 50, 0, 1000, 0.01, 1, 3),
      numeric<&I::min_branch_angle>("Min Branch A", 20, 0, 180, 0.01, 1, 4),
      numeric<&I::max_branch_angle>("Max Branch A", 34, 0, 180, 0.01, 1, 5),
      checkbox<&I::user_rotation>("UserRotation", false, 2, 2)
          .on_change(run_rule<&E::update_rotation_enables>),
      numeric<&I::rot_rate>("RotRate", 100, -5000, 5000, 0.01, 2, 3),
      checkbox<&I::user_glow>("User Glow", false, 1, 14).on_change(run_rule<&E::update_glow_enables>),
      numeric<&I::glow_radius>("Glow Radius", 10, 0, 100, 0.01, 1, 15),
      numeric<&I::glow_bright>("Glow Bright", 5, 0, 200, 0.01, 1, 16),
      checkbox<&I::user_life>("User Life Cy", false, 0, 7).on_change(run_rule<&E::update_life_cycle_enables>),
      numeric<&I::stem_cycle>("Stem Cycle", 12, 2, 100, 1, 0, 8),
      numeric<&I::branch_cycle>("Branch Cycle", 6, 2, 100, 1, 0, 9),
      numeric<&I::twig_cycle>("Twig Cycle", 4, 2, 100, 1, 0, 10),
      numeric<&I::life_cycle>("Life Cycle", 44, 2, 10000, 1, 0, 11),
      checkbox<&I::user_global>("User Global ", false, 2, 4).on_change(run_rule<&E::update_global_enables>),
      numeric<&I::jitter>("Jitter", 100, 0, 100, 0.01, 2, 5),
      numeric<&I::wobble_scale>("Wobble Scale", 100, 0, 1000, 0.01, 2, 6),
      checkbox<&I::use_finger_a>("Use Finger A", false, 1, 7)
          .on_change(run_rule<&E::update_finger_a_enables>),
      numeric<&I::attract_a>("Attract A", 100, 0, 100, 0.01, 1, 8),
      position<&I::a_centre>("A Centre_X", "A Centre_Y", 0, 0.5, -1, 1.5, 0.001, 1, 9),
      checkbox<&I::use_finger_b>("Use Finger B", false, 2, 7)
          .on_change(run_rule<&E::update_finger_b_enables>),
      numeric<&I::attract_b>("Attract B", 50, 0, 100, 0.01, 2, 8),
      position<&I::b_centre>("B Centre_X", "B Centre_Y", 1, 0.5, -1, 1.5, 0.001, 2, 9),
      label("PlasmaDisk", 4, 0),
      label("Wobbles", 4, 7),
      label("Environ", 4, 14),
  };
}

// The handles keep pointers into the effect and share one handle_grabbed, which ties their drags
// together. The cast relies on being called only for a PlasmaDisk.
void plasmadisk_bind(NodeQ7*, PluginQ7* effect) {
  PlasmaDisk* e = static_cast<PlasmaDisk*>(effect);
  e->finger_a_handle.bind(e, &e->handle_grabbed, &e->a_centre);
  e->finger_b_handle.bind(e, &e->handle_grabbed, &e->b_centre);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->radius_circle.bind(e, &e->handle_grabbed, &e->radius, &e->radius);
  e->branching_circle.bind(e, &e->handle_grabbed, &e->branching, &e->branching);
  // Channels run to 65535: finger A is yellow, finger B red, the centre and radius ring blue, the
  // branching ring cyan.
  paint_handles({&e->finger_a_handle}, 65535, 65535, 0);
  paint_handles({&e->finger_b_handle}, 65535, 0, 0);
  paint_handles({&e->centre_handle, &e->radius_circle}, 0, 0, 65535);
  paint_handles({&e->branching_circle}, 0, 65535, 65535);
}

}  // namespace

ZEPHRONS_EFFECT(PlasmaDisk, PlasmaDiskInfo, "C9559767-3E8F-47b2-B63A-F831DE211DD5", 2, plasmadisk_controls,
                plasmadisk_bind)
