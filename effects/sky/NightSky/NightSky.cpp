/*
 * Draws the night sky for a place, date and viewing direction over the input picture.
 * project_stars turns the catalogue into a list of frame positions, which the drawing methods then
 * read as points, soft spots or spots with a white core. Twinkle makes a second pass: the brighter
 * stars are projected again, drawn into scratch as light sources, spread as streaks into three
 * float planes and added to the output. The members scratch, planes, ramp and projected carry data
 * between these steps, so their order matters. Panel rules and presets only change controls.
 */
#include "NightSky.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "framework/data_files.h"

namespace {

enum { kPoints = 1, kSoftStars = 2, kBrightPoint = 3 };

constexpr double kOneOver60 = 0.016666666666666666;
constexpr double kViewDegToRad = 0.017453292522222223;
constexpr double kStreakDegToRad = 0.017453292222222222;
constexpr float kInv32767 = 3.0518509447574615e-05f;
constexpr float kHalfTurn = 3.1415926f;

// Angles in radians, ordered so that a low Twinkles count keeps the upright cross, then the
// diagonals, then the directions between them. A direction is drawn both ways, so half a turn of
// angles is enough.
const float kDirectionAngles[8] = {0.0f, 1.5707963f, 0.7853981f, 2.3561945f,
                                   0.39269906f, 1.1780972f, 1.9634954f, 2.7488935f};
// One is added to a weight to give the length factor, so the first two directions reach 2 streak
// lengths and the last four 1.15.
const float kDirectionWeights[8] = {1.0f, 1.0f, 0.55f, 0.55f, 0.15f, 0.15f, 0.15f, 0.15f};

// The ranges of the place controls, which a place from the list is held to.
constexpr double kMaxLongitude = 180, kMaxLatitude = 90, kMaxUtOffset = 12;

inline int clamp15(int v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }
inline double bounded(double v, double limit) { return v < -limit ? -limit : (v > limit ? limit : v); }

}  // namespace

// The catalogue and the Earth body are set up once here, and the frames reuse them.
NightSky::NightSky() {
  astro::make_body(0, 3, "earth", &earth);
  data.load(StarData::data_folder(plugin_data_folder().c_str()));
}

NightSky::~NightSky() {
  delete scratch;
  // The planes and the ramp come from calloc and malloc and so need free, whereas scratch is
  // deleted. After a completed frame these pointers are already null, which both accept.
  for (float*& p : planes) {
    std::free(p);
    p = nullptr;
  }
  std::free(ramp);
}

// ------------------------------------------------------------------ panel

void NightSky::update_draw_style_enables() {
  int style = kSoftStars;
  draw_style.get_at(-1.0, &style);
  sharpen.set_disabled(style != kBrightPoint);
  scale.set_disabled(style == kPoints);
  ignore_mag.set_disabled(style != kPoints);
}

void NightSky::update_twinkle_enables() {
  int on = 0;
  add_twinkle.get_at(-1.0, &on);
  const bool off = !on;
  synchronise.set_disabled(off);
  twinkles.set_disabled(off);
  streak_length.set_disabled(off);
  streak_strength.set_disabled(off);
  streak_rotation.set_disabled(off);
  range.set_disabled(off);
}

void NightSky::prepare_frame() {
  update_draw_style_enables();
  update_twinkle_enables();
}

// Entries 1 to 8 set a complete view, including date and star look, so the result does not depend
// on earlier settings. Entries 9 to 12 set only twinkle controls and can therefore be put on top
// of a view. An entry outside 1..12 acts as the first.
void NightSky::apply_demo_preset(double time) {
  int entry = 1;
  demos.get_at(time, &entry);
  if (entry < 2 || entry > 12) entry = 1;
  if (entry <= 8) {
    struct View {
      double lon_m;
      long lat_d;
      double lat_m, alt, az, vfield, mag_scale, scale;
    };
    static const View kViews[8] = {
        {10.2, 51, 30, 32, 30, 80, 50, 40}, {10.2, 51, 30, 32, 30, 80, 36, 12},
        {10.2, 51, 30, 55, 0, 80, 50, 40},  {10.2, 51, 30, 55, 0, 80, 36, 12},
        {0, 0, 0, 0, 0, 179, 1.75, 2},      {0, 0, 0, 0, 0, 170, 6, 6},
        {0, 90, 0, 0, 0, 60, 20, 10},       {0, -90, 0, 0, 0, 60, 20, 10},
    };
    const View& v = kViews[entry - 1];
    longitude_d.set(time, 0L);
    longitude_m.set(time, v.lon_m);
    latitude_d.set(time, v.lat_d);
    latitude_m.set(time, v.lat_m);
    altitude.set(time, v.alt);
    azimuth.set(time, v.az);
    year.set(time, 2001L);
    month.set(time, 1L);
    day.set(time, 1L);
    hour.set(time, 0L);
    minute.set(time, 0L);
    ut_offset.set(time, 0.0);
    vfield.set(time, v.vfield);
    magnitude.set(time, 16L);
    mag_scale.set(time, v.mag_scale);
    ignore_mag.set(time, 0);
    ignore_spec.set(time, 0);
    draw_style.set(time, (long)kSoftStars);
    scale.set(time, v.scale);
    return;
  }
  struct Twinkle {
    long length;
    double strength;
    long range;
  };
  static const Twinkle kTwinkles[4] = {{28, 28, 4}, {20, 55, 4}, {38, 64, 4}, {55, 100, 6}};
  // The twinkle entries start at 9, so 9 maps to row 0.
  const Twinkle& t = kTwinkles[entry - 9];
  add_twinkle.set(time, 1);
  twinkles.set(time, 8L);
  streak_length.set(time, t.length);
  streak_strength.set(time, t.strength);
  range.set(time, t.range);
}

void NightSky::select_location(double time) {
  const char* text = "";
  location.get_at(time, &text);
  const int i = data.best_location(text);
  // No match for the text leaves the place controls as they were.
  if (i < 0) return;
  const LocationRecord& r = data.locations[i];
  int d = 0;
  double m = 0;
  // List values are held to the ranges of the panel controls before being split into degrees and
  // minutes.
  ut_offset.set(time, bounded(r.ut_offset, kMaxUtOffset));
  split_degrees(bounded(r.longitude, kMaxLongitude), &d, &m);
  longitude_d.set(time, (long)d);
  longitude_m.set(time, m);
  split_degrees(bounded(r.latitude, kMaxLatitude), &d, &m);
  latitude_d.set(time, (long)d);
  latitude_m.set(time, m);
}

// ------------------------------------------------------------------ stars

float NightSky::magnitude_brightness(float m) const {
  // Stars of magnitude 0 or brighter have full brightness, which also keeps the power below from
  // exceeding 1 for them.
  if (m <= 0) return 1.0f;
  // Brightness falls by a constant factor per magnitude. At MagScale 10 the factor is 1.1512, so
  // magnitude 5 has about 0.49 of full brightness; at MagScale 0 the stars are equally bright.
  const double b = 1.0 / std::pow(1.0 + magnitude_scale * 0.01512, (double)m);
  // A scale below the panel's range must not give spots of no defined size.
  return b >= 0 ? (float)std::min(b, 1e4) : 0.0f;
}

// The letter sets a starting temperature and the digit lowers it: G2 gives 6000 - 200 = 5800 K.
// The alpha is left at 0, and callers supply their own opacity.
RgbaPixel NightSky::spectral_colour(char letter, int d) const {
  double kelvin = 0;
  switch (letter) {
    case 'O': kelvin = 25000; break;
    case 'B': kelvin = 25000 - 1400 * d; break;
    case 'A': kelvin = 11000 - 350 * d; break;
    case 'F': kelvin = 7500 - 150 * d; break;
    case 'G': kelvin = 6000 - 100 * d; break;
    case 'K': kelvin = 5000 - 150 * d; break;
    case 'M': kelvin = 3500 - 350 * d; break;
    default: break;
  }
  RgbaPixel p{32767, 32767, 32767, 0};
  if (kelvin <= 0) return p;  // no colour temperature: white
  double X, Y, Z, R, G, B;
  black_body_to_xyz(kelvin, &X, &Y, &Z);
  xyz_to_rgb(0.64, 0.33, 0.03, 0.29, 0.60, 0.11, 0.15, 0.06, 0.79, X, Y, Z, &R, &G, &B);
  // A colour outside the display's range can give negative or too large values, so they are
  // clamped after scaling.
  p.r = (uint16_t)clamp15((int)(R * 32767));
  p.g = (uint16_t)clamp15((int)(G * 32767));
  p.b = (uint16_t)clamp15((int)(B * 32767));
  return p;
}

RgbaPixel NightSky::star_colour(const ProjectedStar& s) const {
  if (ignore_spec.value) return RgbaPixel{32767, 32767, 32767, 0};
  return spectral_colour(s.spectral_class, s.subclass);
}

// Appends to the projected list without emptying it, so the caller must set projected_count to 0
// first. It also reads magnitude_limit and the view members, which process_frame has to set
// beforehand. Returns false if a star's place could not be computed; such stars are left out and
// the rest are kept.
bool NightSky::project_stars() {
  const int S = std::max(frame_width, frame_height);
  // A star at half the field of view lands two thirds of the longer side from the centre, 480
  // pixels for a side of 720. The frame therefore shows less than the full VField.
  const double k = S * 0.6666666666666666;
  const double tf = std::tan(field_of_view * 0.5 * kViewDegToRad);
  const double half = field_of_view / 2;
  bool all_placed = true;
  for (int i = 0; i < data.star_count; ++i) {
    const StarRecord& star = data.stars[i];
    if (star.magnitude > (float)magnitude_limit) continue;
    double ra = 0, dec = 0;
    if (astrometry.topocentric_place_of_star(julian_day, earth, 0, star.entry, observer, &ra, &dec)) {
      all_placed = false;
      continue;
    }
    double zd = 0, az = 0, rra = 0, rdec = 0;
    astrometry.equatorial_to_horizon(julian_day, 0, 0, 0, observer, ra, dec, 0, &zd, &az, &rra, &rdec);
    const double dy = (90 - zd) - view_altitude;
    if (std::fabs(dy) > half) continue;
    // Takes the short way round the horizon: azimuth 350 seen from 10 gives 340, which becomes
    // -20.
    double dx = std::fmod(az - view_azimuth, 360.0);
    if (dx > 180) dx -= 360;
    if (dx <= -180) dx += 360;
    if (std::fabs(dx) > half) continue;
    const double x = std::tan(dx * kViewDegToRad) * (1 / tf) * k + frame_width / 2;
    const double y = std::tan(dy * kViewDegToRad) * (1 / tf) * k + frame_height / 2;
    // Written as a negated test so that NaN is dropped too. The bound also keeps later conversions
    // to int within range.
    if (!(std::fabs(x) < 1e7 && std::fabs(y) < 1e7)) continue;  // far outside any frame
    ProjectedStar* p = projected.at(projected_count);
    // Without room for another entry the loop ends, and the stars gathered so far are still drawn.
    if (!p) break;
    p->x = (float)x;
    p->y = (float)y;
    p->magnitude = star.magnitude;
    p->flag = star.flag;
    p->spectral_class = star.spectral_class;
    p->subclass = star.subclass;
    ++projected_count;
  }
  if (!all_placed) msgwarn("NightSky: the date lies outside the star ephemeris; stars left out.");
  return all_placed;
}

// ---------------------------------------------------------------- drawing

void NightSky::draw_points_layer(int first, int last) {
  // A worker goes through the whole list but writes only stars on its own rows, so no pixel is
  // written by two workers. Where stars share a pixel, the later one in the list stays.
  for (int i = 0; i < projected_count; ++i) {
    const ProjectedStar& s = projected[i];
    // Truncation puts a star just below row 0 (-1 < y < 0) on row 0.
    if (!(s.x >= 0 && s.x < frame_width) || !(s.y > -1)) continue;
    const int row = (int)s.y;
    if (row < first || row > last || row >= frame_height) continue;
    const float b = ignore_mag.value ? 1.0f : magnitude_brightness(s.magnitude);
    const RgbaPixel c = star_colour(s);
    RgbaPixel& px = scratch->at((int)s.x, row);
    px.r = c.r;
    px.g = c.g;
    px.b = c.b;
    // The alpha holds the brightness, which composite_points uses as the mixing weight; flag 1
    // forces it to full.
    px.a = (uint16_t)(s.flag == 1 ? 32767 : clamp15((int)(b * 32767)));
  }
}

void NightSky::composite_points(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = scratch->row(y);
    const RgbaPixel* i = in->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < frame_width; ++x) {
      // Where no star was drawn the layer's alpha is 0, so the input carries the whole weight.
      const int sa = s[x].a, ia = 32767 - sa;
      o[x].r = (uint16_t)((s[x].r * sa + i[x].r * ia) >> 15);
      o[x].g = (uint16_t)((s[x].g * sa + i[x].g * ia) >> 15);
      o[x].b = (uint16_t)((s[x].b * sa + i[x].b * ia) >> 15);
      o[x].a = (uint16_t)(((i[x].a * ia) >> 15) + sa);
    }
  }
}

namespace {

// The pixels of a tent spot of half-widths rx across and ry up, clipped to
// the frame's columns and to rows first .. last - 1, each with its weight k
// (0..32767): (1 - |dx| / rx) (1 - |dy| / ry), rounded.
template <class F>
void for_each_tent_pixel(float x, float y, float rx, float ry, RgbaImage* image, int width, int first, int last,
                         F&& f) {
  if (!(rx > 0) || !(ry > 0)) return;  // a spot of no size has no tent
  int x0 = (int)std::floor(x - rx), x1 = (int)std::ceil(x + rx);
  int y0 = (int)std::floor(y - ry), y1 = (int)std::ceil(y + ry);
  // Spots outside the band are rejected before clamping, which would otherwise pull their box onto
  // an edge row or column. Note that last is exclusive here.
  if (x1 < 0 || x0 >= width || y1 < first || y0 >= last) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width - 1);
  y0 = std::max(y0, first);
  y1 = std::min(y1, last - 1);
  const float inv_rx = 1 / rx;
  for (int j = y0; j <= y1; ++j) {
    const float wy = 1 - std::fabs(j - y) / ry;
    // The box is rounded outwards, so its border can hold pixels that the tent does not reach.
    if (wy <= 0) continue;
    RgbaPixel* row = image->row(j);
    for (int i = x0; i <= x1; ++i) {
      const float wx = 1 - std::fabs(i - x) * inv_rx;
      if (wx <= 0) continue;
      // With rx = 2 and a centre at x = 10.5, column 10 has wx = 0.75; on the star's own row that
      // gives a weight of 24575.
      f(row[i], (int)(wx * wy * 32767 + 0.5f));
    }
  }
}

}  // namespace

void NightSky::blend_aspect_spot(float x, float y, float r, RgbaImage* image, int R, int G, int B, int A,
                                 int first, int last) const {
  // The vertical radius is divided by the pixel aspect so that the spot looks round on pixels that
  // are not square. The weight mixes the existing picture towards the star's colour, so
  // overlapping spots build on one another.
  for_each_tent_pixel(x, y, r, r / asp, image, frame_width, first, last, [&](RgbaPixel& p, int k) {
    p.r = (uint16_t)clamp15((p.r * (32767 - k) + R * k) >> 15);
    p.g = (uint16_t)clamp15((p.g * (32767 - k) + G * k) >> 15);
    p.b = (uint16_t)clamp15((p.b * (32767 - k) + B * k) >> 15);
    p.a = (uint16_t)clamp15((p.a * (32767 - k) + A * k) >> 15);
  });
}

// Unlike blend_aspect_spot this replaces what was there. Only the colour fades towards the rim;
// the alpha stays at value over the entire spot, because draw_twinkle_streak reads it as the
// star's brightness.
void NightSky::draw_circular_spot(float x, float y, float r, RgbaImage* image, int R, int G, int B, int value,
                                  int first, int last) const {
  for_each_tent_pixel(x, y, r, r, image, frame_width, first, last, [&](RgbaPixel& p, int k) {
    p.r = (uint16_t)clamp15((R * k) >> 15);
    p.g = (uint16_t)clamp15((G * k) >> 15);
    p.b = (uint16_t)clamp15((B * k) >> 15);
    p.a = (uint16_t)clamp15(value);
  });
}

void NightSky::draw_soft_stars(int first, int last) {
  const float per_720 = output.image->scale_720;
  const float sharp = (float)(sharpen.value * 0.01);
  for (int i = 0; i < projected_count; ++i) {
    const ProjectedStar& s = projected[i];
    const float b = magnitude_brightness(s.magnitude);
    // The cap keeps the spot's box within int range when it is rounded.
    const float r = std::min(b * (float)scale.value / per_720, 1e6f);
    if (!(r > 0)) continue;  // Scale 0: no spot
    if (s.y < first - r || s.y > last + r || s.x >= frame_width + r || s.x < -r) continue;
    const RgbaPixel c = star_colour(s);
    // The spot's alpha is a luminance with weights 5, 8 and 3 out of 16, hence the shift by 4.
    blend_aspect_spot(s.x, s.y, r, output.image, c.r, c.g, c.b, (5 * c.r + 8 * c.g + 3 * c.b) >> 4, first, last);
    // The white core has radius r to the power of Sharpen / 100: for r = 32 and Sharpen 20 it is 2
    // pixels, while at 100 it covers the whole spot. It must come after the coloured spot so as to
    // lie on top.
    if (draw_style.value == kBrightPoint)
      blend_aspect_spot(s.x, s.y, std::pow(r, sharp), output.image, 32767, 32767, 32767, 32767, first, last);
  }
}

void NightSky::draw_twinkle_sources(int first, int last) {
  const float per_720 = output.image->scale_720;
  for (int i = 0; i < projected_count; ++i) {
    const ProjectedStar& s = projected[i];
    const float b = magnitude_brightness(s.magnitude);
    // The sources have their own size of at most 3 units before scaling, independent of the Scale
    // control.
    const float r = std::min(b * 3.0f / per_720, 1e6f);
    if (!(r > 0)) continue;
    if (s.y < first - r || s.y > last + r || s.x >= frame_width + r || s.x < -r) continue;
    const RgbaPixel c = star_colour(s);
    draw_circular_spot(s.x, s.y, r, scratch, c.r, c.g, c.b, clamp15((int)(b * 32767)), first, last);
  }
}

// Walks from the source pixel to the streak's end along the longer axis, sharing the light at each
// step between the two pixels nearest the line. Brightness along the way comes from the ramp,
// multiplied by the source colour and an end fade. Light is only added to planes, so crossing
// streaks accumulate. Needs whole to be at least 1 and a filled ramp, which process_frame checks
// before starting the workers.
void NightSky::draw_twinkle_streak(int x, int y, const RgbaPixel& colour, int direction, bool backward, int first,
                                   int last) {
  const int whole = (int)streak_pixels;
  const float a = colour.a;
  // Unless synchronised, brightness turns the streaks by up to 360 degrees, so stars of different
  // brightness point different ways.
  float angle = kDirectionAngles[direction] +
                (float)(((synchronise.value ? 0.0f : a * kInv32767 * 360.0f) + rotation) * kStreakDegToRad);
  if (backward) angle += kHalfTurn;
  // Length in pixels: with whole = 28 and full brightness, direction 0 reaches 56 and direction 4
  // about 32.
  const float t = (kDirectionWeights[direction] + 1) * whole * a * kInv32767;
  // Stands in for a length near zero, because the distance is divided by it below.
  const float tt = t < 0.00001f ? 1.0f : t;
  const int dx = (int)(std::cos(angle) * t + x) - x;
  const int dy = (int)(std::sin(angle) * t / asp + y) - y;
  const int ax = std::abs(dx), ay = std::abs(dy);
  const int E = std::max(ax, ay);
  // The fade covers the last 15 percent: for E = 40 it begins after step 34. Only E = 0 reaches
  // the next line, which moves the start beyond the walk and so avoids a division by zero.
  int f = (int)(E - 0.15f * E);
  if (f >= E) f = E + 2;
  const bool x_major = ax >= ay;
  const int minor = x_major ? ay : ax;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const float span = std::sqrt((float)(dx * dx + dy * dy));
  // M is 2 * E times the line's offset from the current pixel along the minor axis, so M / (2 *
  // span) is the distance at right angles to the line. The decision value turns positive once that
  // offset passes half a pixel.
  int decision = -E, M = 0;
  int cx = x, cy = y;  // current pixel
  const float asp2 = asp * asp;
  for (int i = 0; i <= E; ++i) {
    // Both end offsets 0 give a walk of one pixel with no offset.
    const float u = span > 0 ? M / (2 * span) : 0.0f;
    const float R0 = (float)(cx - x), S0 = (float)(cy - y);
    // Distance is measured with the pixel aspect taken into account, so streaks fade alike in both
    // directions.
    const float d = asp >= 1 ? std::sqrt(R0 * R0 + asp2 * S0 * S0) : std::sqrt(R0 * R0 / asp2 + S0 * S0);
    // Stretches the ramp over the streak's own length: with whole = 28, the halfway point reads
    // entry 28 of 56. The cap stays below ramp_count, which is at least 2 * whole.
    const int entry = std::min((int)(whole * (d / tt) * 2), 2 * whole - 1);
    float fade = 1;
    if (i > f) {
      const float ap = (float)(i - f) / (float)(E - f);
      // A smooth step from 1 down to 0 at the final pixel, without a visible edge where it begins.
      fade = 1 - ap * ap * (3 - 2 * ap);
    }
    const StreakRampEntryRGB& e = ramp[std::max(entry, 0)];
    const float lr = e.r * colour.r * fade, lg = e.g * colour.g * fade, lb = e.b * colour.b * fade;
    const float near_w = 1 - std::fabs(u), far_w = std::fabs(u);
    auto add = [&](int px, int py, float w) {
      // Clipping to the worker's own rows keeps two workers from adding to the same plane value.
      if (py < first || py > last || px < 0 || px >= frame_width) return;
      const size_t o = (size_t)py * frame_width + px;
      planes[0][o] += w * lr;
      planes[1][o] += w * lg;
      planes[2][o] += w * lb;
    };
    add(cx, cy, near_w);
    // The second pixel lies on the side towards which the line deviates; the two weights add up to
    // 1.
    const int step = u >= 0 ? 1 : -1;
    if (x_major)
      add(cx, cy + step * sy, far_w);
    else
      add(cx + step * sx, cy, far_w);
    // Advance along the major axis.
    if (x_major)
      cx += sx;
    else
      cy += sy;
    decision += 2 * minor;
    M += 2 * minor;
    if (decision >= 1) {
      if (x_major)
        cy += sy;
      else
        cx += sx;
      // After a minor step the line is one pixel nearer, which is 2 * E in these units, so both
      // counters drop together.
      decision -= 2 * E;
      M -= 2 * E;
    }
  }
}

// Scans the entire source layer in each band, since a streak may start far outside the rows it
// crosses. A lit pixel sends out its own streaks, so a larger spot gives thicker and stronger
// ones.
void NightSky::draw_streaks_band(int first, int last) {
  for (int y = 0; y < frame_height; ++y) {
    const RgbaPixel* row = scratch->row(y);
    for (int x = 0; x < frame_width; ++x) {
      const RgbaPixel& p = row[x];
      if (!(p.r | p.g | p.b)) continue;
      for (int k = 0; k < directions; ++k) {
        draw_twinkle_streak(x, y, p, k, false, first, last);
        draw_twinkle_streak(x, y, p, k, true, first, last);
      }
    }
  }
}

// Must run after the bands are finished, as a row here may hold light from sources anywhere in the
// frame. Sums beyond 15 bits are clamped to full.
void NightSky::add_streak_light(int first, int last) {
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* o = out->row(y);
    const size_t base = (size_t)y * frame_width;
    for (int x = 0; x < frame_width; ++x) {
      const int r = (int)planes[0][base + x], g = (int)planes[1][base + x], b = (int)planes[2][base + x];
      o[x].r = (uint16_t)clamp15(o[x].r + r);
      o[x].g = (uint16_t)clamp15(o[x].g + g);
      o[x].b = (uint16_t)clamp15(o[x].b + b);
      o[x].a = (uint16_t)clamp15(o[x].a + ((3 * b + 8 * g + 5 * r) >> 4));
    }
  }
}

// ------------------------------------------------------------------ frame

void NightSky::process_frame() {
  RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  if (!in || !out) return;
  frame_width = out->width;
  frame_height = out->height;
  // The ratio falls back to 1, meaning square pixels, when the image gives no usable aspect.
  asp = out->pixel_aspect > 0 ? (float)(out->aspect_y / out->pixel_aspect) : 1.0f;
  if (!(asp > 0)) asp = 1;

  projected_count = 0;
  observer.height = observer.temperature = observer.pressure = 0;
  // The sign comes from the degrees when they are negative: -5 and 30 give -5.5. With degrees of 0
  // or more the minutes keep their own sign, so 0 and -10 give -0.1667; longitude works the same
  // way.
  const double lat = std::abs(latitude_d.value) + latitude_m.value * kOneOver60;
  observer.latitude = latitude_d.value < 0 ? -lat : lat;
  const double lon = std::abs(longitude_d.value) + longitude_m.value * kOneOver60;
  observer.longitude = longitude_d.value < 0 ? -lon : lon;
  julian_day = astro::julian_day_from_clock((int)year.value, (int)month.value, (int)day.value, (int)hour.value,
                                            (int)minute.value, ut_offset.value);
  magnitude_scale = (float)mag_scale.value;
  view_altitude = altitude.value;
  view_azimuth = azimuth.value;
  field_of_view = vfield.value;
  magnitude_limit = (int)magnitude.value;

  const bool placed = project_stars();

  scratch = new_rgba_image(frame_width, frame_height);
  if (!scratch) {
    pass_input_through(input[0], out, "NightSky: not enough memory for the star layer.");
    return;
  }
  // Cleared so that pixels without a star have alpha 0 for the compositing and colour 0 for the
  // streak scan.
  scratch->fill(0, 0, 0, 0);

  if (draw_style.value == kPoints) {
    run_rows(this, &NightSky::draw_points_layer, frame_height);
    run_rows(this, &NightSky::composite_points, frame_height);
  } else {
    out->copy_from(*in);
    // One call over the whole frame, with the end row exclusive, unlike the row workers whose last
    // row is included.
    draw_soft_stars(0, frame_height);
  }

  // Skipped when stars could not be placed, since the second projection uses the same date.
  if (add_twinkle.value && placed) {
    // From here the members for limit, list and brightness scale are overwritten for the twinkle
    // pass, so the ordinary stars must already be drawn. The fixed scale makes streaks independent
    // of MagScale.
    magnitude_limit = (int)range.value;
    projected_count = 0;
    magnitude_scale = 10;
    project_stars();
    scratch->fill(0, 0, 0, 0);
    draw_twinkle_sources(0, frame_height);
    const size_t n = (size_t)frame_width * (size_t)frame_height;
    bool planes_ok = true;
    for (float*& p : planes) {
      // Zeroed memory is needed because streaks only add. The loop goes on after a failure,
      // leaving the three pointers either valid or null for the release below.
      p = static_cast<float*>(std::calloc(n, sizeof(float)));
      if (!p) planes_ok = false;
    }
    streak_pixels = (float)streak_length.value / out->scale_720;
    // The negated comparison catches NaN as well as lengths that are too large.
    if (!(streak_pixels < 1e5f)) {
      msgwarn("NightSky: the twinkle streaks are too long to draw.");
      streak_pixels = 0;
    }
    strength = (float)(streak_strength.value * 0.01);
    // Held to 8, the size of the direction tables.
    directions = std::max(0, std::min(8, (int)twinkles.value));
    rotation = (float)streak_rotation.value;
    const double twice = 2.0 * streak_pixels;
    ramp_count = twice > 0 && twice < 1e8 ? (int)twice : 0;
    ramp = ramp_count > 0 ? static_cast<StreakRampEntryRGB*>(std::malloc(sizeof(StreakRampEntryRGB) * ramp_count))
                          : nullptr;
    if (ramp) {
      for (int i = 0; i < ramp_count; ++i) {
        // Falls in a straight line from the full strength: with 28 entries and strength 0.25,
        // entry 14 holds 0.125.
        const float v = strength * std::min(1.0f, std::max(0.0f, 1.0f - (float)i / (float)ramp_count));
        ramp[i] = {v, v, v};
      }
    }
    if (!planes_ok) msgwarn("NightSky: not enough memory for the twinkle streaks.");
    // A length below one pixel makes whole 0 in draw_twinkle_streak, so nothing is drawn then.
    if (planes_ok && ramp && (int)streak_pixels > 0 && directions > 0) {
      run_rows(this, &NightSky::draw_streaks_band, frame_height);
      run_rows(this, &NightSky::add_streak_light, frame_height);
    }
    for (float*& p : planes) {
      std::free(p);
      p = nullptr;
    }
    std::free(ramp);
    ramp = nullptr;
  }
  delete scratch;
  scratch = nullptr;
  // Whatever the drawing steps wrote to the alpha, the output carries the input's alpha in the
  // end.
  out->copy_alpha_from(in);
}

// ------------------------------------------------------------------ node

static std::vector<ControlSpec> nightsky_controls() {
  using I = NightSkyInfo;
  // The order of the Demos choices must match the tables in apply_demo_preset: eight views, then
  // four twinkles. The place controls share their limits with select_location, so a listed place
  // fits the panel.
  return {
      option<&I::demos>("Demos: %s",
                        "Plough Bold,Plough Subtle,Pole Bold,Pole Subtle,Max Angle,Wide Angle,North Pole,South "
                        "Pole,Gentle,Bolder,Bright,Wild",
                        0, 3, 2)
          .on_change(run_rule<&NightSky::apply_demo_preset>)
          .forward_never(),
      numeric<&I::longitude_d>("Longitude D", 0, -kMaxLongitude, kMaxLongitude, 1, 0, 0),
      numeric<&I::longitude_m>("Longitude M", -10, -60, 60, 0.01, 0, 1),
      numeric<&I::latitude_d>("Latitude D", 51, -kMaxLatitude, kMaxLatitude, 1, 0, 2),
      numeric<&I::latitude_m>("Latitude M", 30, -60, 60, 0.01, 0, 3),
      numeric<&I::altitude>("Altitude", 0, -90, 90, 0.01, 0, 4),
      numeric<&I::azimuth>("Azimuth", 0, 0, 360, 0.01, 0, 5),
      numeric<&I::year>("Year", 2001, 1900, 2297, 1, 1, 0),
      numeric<&I::month>("Month", 1, 1, 12, 1, 1, 1),
      numeric<&I::day>("Day", 1, 1, 31, 1, 1, 2),
      numeric<&I::hour>("Hour", 0, 0, 23, 1, 1, 3),
      numeric<&I::minute>("Minute", 0, 0, 59, 1, 1, 4),
      numeric<&I::ut_offset>("UT Offset", 0, -kMaxUtOffset, kMaxUtOffset, 0.01, 1, 5),
      numeric<&I::vfield>("VField", 50, 0.5, 179, 0.01, 2, 2),
      numeric<&I::magnitude>("Magnitude", 16, 1, 16, 1, 2, 0),
      numeric<&I::mag_scale>("MagScale", 10, 0, 100, 0.01, 2, 1),
      checkbox<&I::ignore_mag>("IgnoreMag", false, 2, 3),
      checkbox<&I::ignore_spec>("IgnoreSpec", false, 2, 4),
      option<&I::draw_style>("DrawStyle: %s", "Points, Soft Stars, Bright Point", 1, 3, 3)
          .on_change(run_rule<&NightSky::update_draw_style_enables>)
          .forward_never(),
      numeric<&I::scale>("Scale", 10, 0, 100, 0.01, 2, 5),
      numeric<&I::sharpen>("Sharpen", 20, 1, 100, 0.01, 2, 6),
      text<&I::location>("Location", " UK:London", 0, 6).on_change(run_rule<&NightSky::select_location>).forward_never(),
      checkbox<&I::add_twinkle>("Add Twinkle", false, 0, 7).on_change(run_rule<&NightSky::update_twinkle_enables>),
      numeric<&I::twinkles>("Twinkles", 8, 0, 8, 1, 0, 8),
      numeric<&I::streak_length>("Streak Lengt", 14, 0, 1000, 1, 0, 9),
      numeric<&I::streak_strength>("Streak Str", 25, 0, 100, 0.01, 0, 10),
      checkbox<&I::synchronise>("Syncronise O", false, 1, 8),
      numeric<&I::streak_rotation>("Streak Rot", 3, 0, 360, 10, 1, 9),
      numeric<&I::range>("Range", 4, 1, 16, 1, 1, 10),
      label("NightSky", 4, 0),
      label("Twinkle", 4, 7),
  };
}

ZEPHRONS_EFFECT(NightSky, NightSkyInfo, "25B77063-B18A-4803-A531-B04959A839F3", 1, nightsky_controls, nullptr)
