/*
 * Draws moving caustic light from gradient noise and adds it to input A. process_frame turns the
 * controls and the time into the members that the row methods read, then builds the light in
 * layer_ with crisp_layer or graphic_rows. Softening, a blurred copy for the atmosphere and glints
 * follow in that order; refract may then bend the input through the finished layer before
 * composite_rows joins them. The image and plane pointers are valid only while their stage runs
 * and are freed within the frame. The remaining code handles enabled controls, presets and the
 * perspective corners.
 */
#include "Watery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "framework/random.h"
#include "imagelib/recursive_gaussian.h"
#include "imagelib/vector_helpers.h"
#include "sky_guards.h"
#include "sky_handles.h"

namespace {

// These are the positions in the Style menu, counted from 1.
enum { kCrisp = 1, kGraphic = 2 };
// Each layer cuts the same noise at its own depth, far from the others, so the layers do not
// repeat one another. The row methods add z_shift_ to all of them, which moves the layers
// together.
constexpr float kLayerDepth[5] = {0, 151, 373, 509, 857};

// Takes a long long so that the caller can add a large streak value to a sample before the limit
// is applied.
inline int clamp15(long long v) { return v < 0 ? 0 : (v > 32767 ? 32767 : (int)v); }
// Truncation held to 0..32767 (no out-of-range casts; NaN gives 0).
inline int clamp15f(double v) { return saturate_int(v, 0, 32767); }

}  // namespace

// Ten steps of F multiply the result by 1.930782. F = 100 gives 1, the default 42 gives about
// 0.022 and F = 0 about 0.0014.
float watery_frequency(double F) { return (float)(1.0 / std::pow(1.930782, 10 - F / 10)); }

Watery::Watery() {
  noise.init_noise_gradients_direct(-665);
  // May stay null when memory is short; process_frame tests it before fitting and then draws the
  // layer flat.
  map = new (std::nothrow) ProjectiveMap();
}

Watery::~Watery() { delete map; }

// ---------------------------------------------------------------- panel

void Watery::update_glint_enables() {
  int s = kCrisp, soft = 0, on = 0;
  style.get_at(-1.0, &s);
  soften.get_at(-1.0, &soft);
  glints.get_at(-1.0, &on);
  // process_frame applies the same condition before it draws glints, so the two must change
  // together.
  const bool allowed = s != kCrisp || soft;
  glints.set_disabled(!allowed);
  glint_intensity.set_disabled(!allowed || !on);
  glint_size.set_disabled(!allowed || !on);
  glint_quantity.set_disabled(!allowed || !on);
}

void Watery::update_style_enables() {
  int s = kCrisp;
  style.get_at(-1.0, &s);
  swirl.set_disabled(s != kCrisp);
  swirl_mag.set_disabled(s != kCrisp);
  definition.set_disabled(s != kGraphic);
  drop_off.set_disabled(s != kGraphic);
  frequency1.set_disabled(s != kGraphic);
  frequency2.set_disabled(s != kGraphic);
  // Whether glints are allowed depends on the style, so their controls follow each change of it.
  update_glint_enables();
}

void Watery::update_soften_enables() {
  int on = 0;
  soften.get_at(-1.0, &on);
  soften_amount.set_disabled(!on);
  // In the Crisp style, Soften decides whether glints are allowed.
  update_glint_enables();
}

void Watery::update_matte_enables() {
  int on = 0;
  use_matte.get_at(-1.0, &on);
  invert_matte.set_disabled(!on);
}

void Watery::update_distort_enables() {
  int on = 0;
  distort.get_at(-1.0, &on);
  distortion.set_disabled(!on);
}

void Watery::update_atmospherics_enables() {
  int on = 0;
  atmospherics.get_at(-1.0, &on);
  brightness.set_disabled(!on);
  atmosphere_blur.set_disabled(!on);
  background.set_disabled(!on);
}

void Watery::update_perspective_enables() {
  int on = 0;
  perspective.get_at(-1.0, &on);
  for (PositionControlQ7* p : {&top_left, &bottom_left, &top_right, &bottom_right}) p->set_disabled(!on);
  fade_end.set_disabled(!on);
  fade_start.set_disabled(!on);
}

// Each rule only reads switches and sets disabled states, so the order is free and running the
// glint rule more than once does no harm.
void Watery::prepare_frame() {
  update_matte_enables();
  update_distort_enables();
  update_perspective_enables();
  update_style_enables();
  update_soften_enables();
  update_atmospherics_enables();
  update_glint_enables();
}

// ---------------------------------------------------------------- presets

namespace {

// A zero in `distort` or `soften` makes the amount beside it unused: apply_crisp then leaves that
// control as it was.
struct CrispPreset {
  double intensity, swirl, swirl_mag;
  int layers;
  int distort;
  double distortion;
  int soften;
  double soften_amount;
};
// f1 and f2 go to Frequency 1 and Frequency 2 in panel units, not as the frequencies
// watery_frequency makes of them.
struct GraphicPreset {
  double definition, drop_off, x_motion, z_motion, intensity, f1, f2;
  int layers;
  int distort;
  double distortion;
};

// The rows follow the menu, so "Soft" is the third: intensity 80, swirl 4.35 at magnitude 100, one
// layer, no distortion and softening of 6.8.
const CrispPreset kCrispDark[] = {{20, 5, 50, 3, 0, 0, 0, 0},
                                  {20, 3, 100, 3, 0, 0, 0, 0},
                                  {80, 4.35, 100, 1, 0, 0, 1, 6.8},
                                  {140, 5.98, 100, 1, 0, 0, 1, 6.8}};
const CrispPreset kCrispLight[] = {{50, 3.35, 150, 1, 1, 1.1, 1, 12},
                                   {73, 7.35, 100, 1, 1, 1.1, 1, 6},
                                   {73, 6.19, 100, 1, 1, 1.1, 1, 6},
                                   {70, 3.59, 200, 1, 1, 1.1, 1, 18}};
const GraphicPreset kGraphicDark[] = {{7.1, 1, 0.42, 2.2, 40, 22.75, 27.06, 5, 0, 0},
                                      {52.1, 0.52, 0, 0.8, 64, 39.75, 39.06, 3, 0, 0},
                                      {58.1, 0.14, 0, 2.8, 64, 28, 28.06, 3, 0, 0},
                                      {80, 0.19, 0.42, 5, 100, 58, 58.5, 3, 0, 0}};
const GraphicPreset kGraphicLight[] = {{7.1, 1, 0.42, 2.2, 20, 22.75, 27.06, 2, 1, 1.2},
                                       {52.1, 0.4, 0, 0.8, 32, 39.75, 39.06, 3, 1, 1.05},
                                       {58.1, 0.14, 0, 2.8, 32, 28, 28.06, 3, 1, 1.2},
                                       {33, 0.25, 0.42, 5, 16, 22, 22.5, 3, 1, 1.9}};

// The menu counts from 1; a value outside the table gives the first row, so the reference is
// always valid.
template <class T, size_t N>
const T& entry(const T (&table)[N], ListControlQ7& menu) {
  int i = 1;
  menu.get_at(-1.0, &i);
  return i >= 1 && i <= (int)N ? table[i - 1] : table[0];
}

// Definition, Drop Off and the two frequencies are not touched, because crisp_layer does not use
// them. Colour, seed, perspective and atmosphere also keep the user's settings.
void apply_crisp(Watery* w, const CrispPreset& p) {
  w->glints.set(-1, 0);
  w->style.set(-1, kCrisp);
  w->x_motion.set(-1, 0.42);
  w->y_motion.set(-1, 0);
  w->z_motion.set(-1, 2.2);
  w->intensity.set(-1, p.intensity);
  w->swirl.set(-1, p.swirl);
  w->swirl_mag.set(-1, p.swirl_mag);
  w->layers.set(-1, p.layers);
  w->distort.set(-1, p.distort);
  if (p.distort) w->distortion.set(-1, p.distortion);
  w->soften.set(-1, p.soften);
  if (p.soften) w->soften_amount.set(-1, p.soften_amount);
}

// The swirl controls are not touched, because graphic_rows does not use them. Softening is
// switched off, while glints need no softening in this style.
void apply_graphic(Watery* w, const GraphicPreset& p) {
  w->glints.set(-1, 0);
  w->style.set(-1, kGraphic);
  w->definition.set(-1, p.definition);
  w->drop_off.set(-1, p.drop_off);
  w->x_motion.set(-1, p.x_motion);
  w->y_motion.set(-1, 0);
  w->z_motion.set(-1, p.z_motion);
  w->intensity.set(-1, p.intensity);
  w->frequency1.set(-1, p.f1);
  w->frequency2.set(-1, p.f2);
  w->layers.set(-1, p.layers);
  w->distort.set(-1, p.distort);
  if (p.distort) w->distortion.set(-1, p.distortion);
  w->soften.set(-1, 0);
}

}  // namespace

void Watery::apply_crisp_dark_preset() { apply_crisp(this, entry(kCrispDark, crisp_dark)); }
void Watery::apply_crisp_light_preset() { apply_crisp(this, entry(kCrispLight, crisp_light)); }
void Watery::apply_graphic_dark_preset() { apply_graphic(this, entry(kGraphicDark, graphic_dark)); }
void Watery::apply_graphic_light_preset() { apply_graphic(this, entry(kGraphicLight, graphic_light)); }

// ---------------------------------------------------------------- layer

double Watery::map_point(double u, double v, double* x, double* y, double* fade) const {
  // w stays 1 unless a map was fitted, so with perspective on but no map the point is unmoved and
  // only the fade applies.
  double w = 1;
  *x = u;
  *y = v;
  if (!perspective_) {
    *fade = 1;
    return 1;
  }
  if (mapped_) {
    const double* k = map->coefficients;
    // w is the divisor of the projective map. It is also the return value, by which crisp_layer
    // scales its throw.
    w = k[6] * u + k[7] * v + 1;
    // Near w = 0 the mapped point runs off to infinity; a fixed far position replaces the quotient
    // and keeps the noise coordinates finite.
    if (std::fabs(w) < 0.00001) {
      *x = *y = 1000;
    } else {
      *x = (k[0] * u + k[1] * v + k[2]) / w;
      *y = (k[3] * u + k[4] * v + k[5]) / w;
    }
  }
  const double span = (double)fade_high_ - fade_low_;
  // Equal Fade End and Fade Start leave no span to divide by; the fade is then 0 and the layer
  // stays dark.
  if (span <= 0) {
    *fade = 0;
  } else {
    const double f = fade_low_ + (w - fade_low_) / span;
    *fade = f < 0 ? 0 : (f > 1 ? 1 : f);
  }
  return w;
}

void Watery::graphic_rows(int first, int last) {
  // The limit of 5 also keeps the index inside kLayerDepth.
  const int n = layers.value < 1 ? 1 : (layers.value > 5 ? 5 : layers.value);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* row = layer_->row(y);
    for (int x = 0; x < W_; ++x) {
      float X, Y;
      double fade = 1;
      if (perspective_) {
        double mx, my;
        map_point((double)x / W_, (double)y / H_, &mx, &my, &fade);
        // The map works in fractions of the frame, so its result goes back to pixels before the
        // motion shift and the scale are applied, as in the flat case.
        X = (float)((W_ * mx - x_shift_) * scale_);
        Y = (float)((H_ * my - y_shift_) * scale_);
      } else {
        X = ((float)x - x_shift_) * scale_;
        Y = ((float)y - y_shift_) * scale_;
      }
      X = lattice_bounded(X, f_high_);
      Y = lattice_bounded(Y, f_high_);
      float sum = 0;
      for (int i = 0; i < n; ++i) {
        const float t = noise.turbulence(X, Y, lattice_bounded(kLayerDepth[i] + z_shift_, f_high_), f_low_, f_high_);
        // Light is strongest where the noise is near zero, which draws bright lines along its zero
        // crossings. With definition 0.5 and drop-off 1, t = 0.4 gives v = 0.2 and the layer adds
        // 0.8; from t = 2 on it adds nothing.
        float v = std::pow(std::fabs(t), drop_off_) * definition_;
        if (v > 1) v = 1;
        sum += 1 - v;
      }
      // The sum is not divided by the number of layers, so more layers make a brighter picture.
      const float h = (float)fade * intensity_ * sum;
      row[x].r = (uint16_t)clamp15f(colour_[0] * h);
      row[x].g = (uint16_t)clamp15f(colour_[1] * h);
      row[x].b = (uint16_t)clamp15f(colour_[2] * h);
    }
  }
}

// Works by scattering: every pixel throws one point of light per layer to a place chosen by the
// noise, and light gathers where many points land. It adds to what layer_ holds, so the layer must
// be cleared first.
void Watery::crisp_layer() {
  const int n = layers.value < 1 ? 1 : (layers.value > 5 ? 5 : layers.value);
  // A one-pixel side has no step to divide.
  const double du = W_ > 1 ? 1.0 / (W_ - 1) : 0, dv = H_ > 1 ? 1.0 / (H_ - 1) : 0;
  const float lit[3] = {colour_[0] * intensity_, colour_[1] * intensity_, colour_[2] * intensity_};
  // The swirl of a block of rows is worked out over the processors: each
  // pixel's target per layer (column -1 off the layer) and its fade. The
  // targets are then lit in scan order, which is the order points landing
  // on one pixel must be added in; each processor lights the targets in its
  // own columns.
  const int block = std::max(1, std::min(H_, 128));
  // One block of 128 rows at a width of 1920 with one layer needs 245,760 targets. Working in
  // blocks keeps this independent of the frame's height.
  std::vector<int> target_x((size_t)block * W_ * n), target_y((size_t)block * W_ * n);
  std::vector<double> fades(perspective_ ? (size_t)block * W_ : 0);
  for (int y0 = 0; y0 < H_; y0 += block) {
    if (check_abort()) return;
    const int rows = std::min(block, H_ - y0);
    run_rows_fn(rows, [&](int first, int last) {
      for (int r = first; r <= last; ++r) {
        const int y = y0 + r;
        // Each row owns a fixed stretch of the target tables, so rows can be worked out in any
        // order without touching each other's entries.
        const size_t o = (size_t)r * W_ * n;
        int* tx_out = target_x.data() + o;
        int* ty_out = target_y.data() + o;
        for (int x = 0; x < W_; ++x) {
          const double u = x * du, v = y * dv;
          double mx = u, my = v, fade = 1, w = 1;
          if (perspective_) {
            w = map_point(u, v, &mx, &my, &fade);
            fades[(size_t)r * W_ + x] = fade;
          }
          const float X = (float)((mx - x_shift_ * du) * scale_), Y = (float)((my - y_shift_ * dv) * scale_);
          const float P = lattice_bounded(X * swirl_freq_ / scale_), Q = lattice_bounded(Y * swirl_freq_ / scale_);
          for (int i = 0; i < n; ++i, ++tx_out, ++ty_out) {
            // Z Motion counts a hundredth of what it does in graphic_rows.
            const float z = lattice_bounded(kLayerDepth[i] + 0.01f * z_shift_);
            const float dx = noise.gradient_noise(P, Q, z);
            // The shifted coordinates give a second value unlike dx; with the same ones each throw
            // would lie on one diagonal.
            const float dy = noise.gradient_noise(P + 3.14f, Q + 2.71f, z + 4.35f);
            // The targets stay doubles until they are known to be inside, so a huge value or NaN
            // is not cast to int. Truncation goes towards zero: -0.4 still lands in column 0,
            // while -1.2 is off the layer.
            const double tx = std::trunc(x + dx * swirl_amp_ * w), ty = std::trunc(y + dy * swirl_amp_ * w);
            const bool inside = tx >= 0 && tx < W_ && ty >= 0 && ty < H_;
            *tx_out = inside ? (int)tx : -1;
            *ty_out = inside ? (int)ty : 0;
          }
        }
      }
    });
    // Counts the rows of this block only; a shorter last block leaves old targets behind it in the
    // tables, which must not be lit again.
    const size_t points = (size_t)rows * W_ * n;
    // Here the ranges are columns, not rows. Each range goes through all the points but writes
    // only its own columns, so no pixel is written from two ranges and no lock is needed.
    run_rows_fn(W_, [&](int c0, int c1) {
      const int* tx = target_x.data();
      const int* ty = target_y.data();
      for (size_t k = 0; k < points; ++k) {
        // Column -1 lies below every c0, so points off the layer drop out here too.
        if (tx[k] < c0 || tx[k] > c1) continue;
        RgbaPixel& p = layer_->at(tx[k], ty[k]);
        if (perspective_) {
          // Each source pixel has n targets in a row, so k / n is the pixel that threw the point.
          const double fade = fades[k / n];
          // The fade also scales the light already gathered in the pixel, so the result depends on
          // the order in which points arrive.
          p.r = (uint16_t)clamp15f((lit[0] + p.r) * fade);
          p.g = (uint16_t)clamp15f((lit[1] + p.g) * fade);
          p.b = (uint16_t)clamp15f((lit[2] + p.b) * fade);
        } else {
          // With a colour of 32767 and Intensity 100, lit is 6553.4 after the cut to a fifth. One
          // hit stores 6553, five reach 32765 and a sixth is held at 32767.
          p.r = (uint16_t)clamp15f(lit[0] + p.r);
          p.g = (uint16_t)clamp15f(lit[1] + p.g);
          p.b = (uint16_t)clamp15f(lit[2] + p.b);
        }
      }
    });
  }
}

// ---------------------------------------------------------------- glints

bool Watery::glint_layer(RgbaImage* layer) {
  W_ = layer->width;
  H_ = layer->height;
  // Size 10 at a width of 1920 gives 19.2, a length of 19 pixels. Below one pixel there is nothing
  // to draw, which counts as success.
  const double len = glint_size.value * 0.001 * W_;
  glint_length_ = len >= 1 && len < 1e6 ? (int)len : 0;
  if (glint_length_ < 1) return true;
  ramp_ = make_streak_ramp(this, 1.0f, 1.2f, 2, 0.07f, 2 * glint_length_, (float)(glint_intensity.value / 100));
  if (!ramp_) return false;
  // add_glints and its row methods work on the layer_ member, so the given layer takes its place
  // for the call and the former one is put back.
  RgbaImage* kept = layer_;
  layer_ = layer;
  add_glints();
  layer_ = kept;
  free_streak_ramp(ramp_);
  ramp_ = nullptr;
  return true;
}

void Watery::add_glints() {
  const RgbaImage* L = layer_;
  // Held where the level quotients stay whole numbers in range.
  const float quantity = (float)std::fmin(std::fmax(glint_quantity.value, 0.01), 1e6);
  const int N = W_ * H_;
  int top = 0;
  for (int y = 0; y < H_; ++y)
    for (int x = 0; x < W_; ++x) top = std::max(top, L->at(x, y).luma());
  // The brightest luminance sets the first level, and two further levels lie below it. With top =
  // 30000 and quantity 30, they are 1000, 970 and 940, so sources have a luminance of 30000 to
  // 30029, 29100 to 29129 or 28200 to 28229.
  const int level = (int)(top / quantity);
  const int band1 = level - (int)quantity, band2 = level - (int)(2 * quantity);
  // The sources in scan order. Every source turns the next one's streaks
  // by a further step; sources of no colour add nothing, so they are
  // counted but not kept.
  sources_ = new (std::nothrow) GlintSource[N > 0 ? N : 1];
  if (!sources_) {
    msgwarn("Watery: not enough memory for the glints.");
    return;
  }
  source_count_ = 0;
  int counted = 0;
  for (int y = 0; y < H_; ++y)
    for (int x = 0; x < W_; ++x) {
      const RgbaPixel& p = L->at(x, y);
      const int q = (int)(p.luma() / quantity);
      // On a black layer the top level is 0 and every pixel passes this test; all are counted, and
      // none is kept because they have no colour.
      if (q != level && q != band1 && q != band2) continue;
      ++counted;
      if (p.r == 0 && p.g == 0 && p.b == 0) continue;
      sources_[source_count_++] = GlintSource{x, y, counted, (float)p.r, (float)p.g, (float)p.b};
    }
  glint_count = counted;
  // The angles are drawn once and kept until the flag is set again, so the streaks do not jump
  // between frames. Each draw advances angle_seed, so changing the order of the two draws changes
  // the look.
  if (angle_table_pending) {
    for (StreakDef& s : angle_table) {
      s.angle = 3.1415927f * random_uniform(&angle_seed);
      s.brightness = random_uniform(&angle_seed);
    }
    angle_table_pending = 0;
  }
  const size_t cells = (size_t)N;
  // The empty brackets set the planes to zero, which glint_add_rows relies on where no streak has
  // passed.
  streaks_.plane_r = new (std::nothrow) float[cells]();
  streaks_.plane_g = new (std::nothrow) float[cells]();
  streaks_.plane_b = new (std::nothrow) float[cells]();
  if (streaks_.plane_r && streaks_.plane_g && streaks_.plane_b) {
    run_rows(this, &Watery::glint_rows, H_);
    run_rows(this, &Watery::glint_add_rows, H_);
  } else {
    msgwarn("Watery: not enough memory for the glints.");
  }
  // Deleting a null pointer does nothing, so this also cleans up when only some of the planes were
  // allocated.
  delete[] streaks_.plane_r;
  delete[] streaks_.plane_g;
  delete[] streaks_.plane_b;
  streaks_.plane_r = streaks_.plane_g = streaks_.plane_b = nullptr;
  delete[] sources_;
  sources_ = nullptr;
  char line[64];
  std::snprintf(line, sizeof line, "drew %d glints", counted);
  msgwarn(line);
}

void Watery::glint_rows(int first, int last) {
  // Every range goes through all sources, since a streak can reach rows far from its source; the
  // row limits passed along confine the drawing. The upper limit there is exclusive, hence last +
  // 1.
  for (int i = 0; i < source_count_; ++i) {
    if (check_abort()) return;
    const GlintSource& s = sources_[i];
    // phase_index includes the colourless sources, so leaving them out of the list does not turn
    // the streaks of the others. The third source counted has phase 21.
    const float phase = (float)s.phase_index * 7.0f;
    for (int k = 0; k < 9; ++k)
      for (int arm = 0; arm < 2; ++arm)
        streaks_.draw_streak(W_, s.x, s.y, ramp_, angle_table, k, arm, s.r, s.g, s.b, phase, (float)glint_length_,
                             first, last + 1);
  }
}

void Watery::glint_add_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* row = layer_->row(y);
    const size_t o = (size_t)y * W_;
    for (int x = 0; x < W_; ++x) {
      // Adding 0.5 rounds the streak light to the nearest whole value before it joins the sample.
      row[x].r = (uint16_t)clamp15(row[x].r + (long long)(streaks_.plane_r[o + x] + 0.5f));
      row[x].g = (uint16_t)clamp15(row[x].g + (long long)(streaks_.plane_g[o + x] + 0.5f));
      row[x].b = (uint16_t)clamp15(row[x].b + (long long)(streaks_.plane_b[o + x] + 0.5f));
    }
  }
}

// ---------------------------------------------------------------- refraction

void Watery::height_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    // The last row has no row below it to average with; refract fills it from the one above.
    if (y >= H_ - 1) continue;
    const RgbaPixel* a = layer_->row(y);
    const RgbaPixel* b = layer_->row(y + 1);
    float* h = height_ + (size_t)y * W_;
    for (int x = 0; x + 1 < W_; ++x) {
      // The weights 3, 5 and 2 over four pixels add up to 40, so a white block gives 1,310,680,
      // which the factor below brings to 1. Heights thus run from 0.1 on black to 0.12 on white.
      const int s = 3 * (a[x].r + a[x + 1].r + b[x].r + b[x + 1].r) + 5 * (a[x].g + a[x + 1].g + b[x].g + b[x + 1].g) +
                    2 * (a[x].b + a[x + 1].b + b[x].b + b[x + 1].b);
      h[x] = 0.1f + 0.02f * (float)s * 7.629627e-7f;
    }
    h[W_ - 1] = W_ > 1 ? h[W_ - 2] : 0.1f;
  }
}

void Watery::refract_rows(int first, int last) {
  const float sx = W_ > 1 ? 1.0f / (W_ - 1) : 0, sy = H_ > 1 ? 1.0f / (H_ - 1) : 0;
  float e = (float)distortion.value;
  // Keeps the ratio away from 0; process_frame calls refract only for values above 1.
  if (std::fabs(e) < 0.01f) e = 0.01f;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    // At the borders a missing neighbour is replaced by the pixel itself, so no height outside the
    // plane is read.
    const int ym = std::max(y - 1, 0), yp = std::min(y + 1, H_ - 1);
    for (int x = 0; x < W_; ++x) {
      const int xm = std::max(x - 1, 0), xp = std::min(x + 1, W_ - 1);
      const float t = height_[(size_t)y * W_ + x];
      Vec3 p{sx, sy, height_[(size_t)yp * W_ + xp] - height_[(size_t)ym * W_ + xm]};
      Vec3 q{-sx, sy, height_[(size_t)yp * W_ + xm] - height_[(size_t)ym * W_ + xp]};
      Vec3 n;
      // The cross product of the two diagonals is the surface normal. On a flat surface n.x and
      // n.y are 0, so sample_x_ is simply x.
      vec3_cross(&n, p, q);
      vec3_normalize(&n);
      const float k = e * e - 1 + n.z * n.z;
      // A negative k has no square root, so A takes a fixed 1. With distortion 1.2 and n.z = 1, k
      // is 1.44, A is -0.2 and bend is a sixth of the height.
      const float A = k < 0 ? 1 : n.z - std::sqrt(k);
      const float bend = t * A / (A * n.z - 1);
      // The bend is a fraction of the frame; the factor W_ - 1 turns it back into pixels.
      sample_x_[(size_t)y * W_ + x] = (n.x * bend + x * sx) * (W_ - 1);
      sample_y_[(size_t)y * W_ + x] = (n.y * bend + y * sy) * (H_ - 1) - 1;
    }
  }
}

void Watery::sample_rows(int first, int last) {
  RgbaImage* out = output.image;
  auto at = [&](const float* plane, int x, int y) { return plane[(size_t)y * W_ + x]; };
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    if (y >= H_ - 1) continue;
    RgbaPixel* row = out->row(y);
    for (int x = 1; x + 1 < W_; ++x) {
      const float cx[4] = {at(sample_x_, x - 1, y), at(sample_x_, x, y), at(sample_x_, x - 1, y + 1),
                           at(sample_x_, x, y + 1)};
      const float cy[4] = {at(sample_y_, x, y), at(sample_y_, x + 1, y), at(sample_y_, x, y + 1),
                           at(sample_y_, x + 1, y + 1)};
      const float x0 = std::fmin(std::fmin(cx[0], cx[1]), std::fmin(cx[2], cx[3]));
      const float x1 = std::fmax(std::fmax(cx[0], cx[1]), std::fmax(cx[2], cx[3]));
      const float y0 = std::fmin(std::fmin(cy[0], cy[1]), std::fmin(cy[2], cy[3]));
      const float y1 = std::fmax(std::fmax(cy[0], cy[1]), std::fmax(cy[2], cy[3]));
      // The pixel takes the average of the input over the box that encloses its sample positions,
      // so where the surface spreads them apart detail is averaged and not skipped.
      sample_pyramid_area(&row[x], pyramid_, x0, y0, x1, y1, 0);
    }
    // The border columns have no box of their own and copy their neighbours, which needs at least
    // one inner column.
    if (W_ >= 3) {
      row[0] = row[1];
      row[W_ - 1] = row[W_ - 2];
    }
  }
}

void Watery::refract() {
  const size_t cells = (size_t)W_ * H_;
  height_ = new (std::nothrow) float[cells];
  sample_x_ = new (std::nothrow) float[cells];
  sample_y_ = new (std::nothrow) float[cells];
  pyramid_ = build_image_pyramid(input[0].image, W_, H_);
  RgbaImage* out = output.image;
  // Below two pixels a side there are no neighbours to form a slope. Such a frame keeps the plain
  // input but is not reported as refused.
  if (height_ && sample_x_ && sample_y_ && pyramid_ && W_ >= 2 && H_ >= 2) {
    run_rows(this, &Watery::height_rows, H_);
    // The order matters: refract_rows reads the last height row, so it must be filled first, and
    // sample_rows reads positions from the row below, so all positions must be ready before it
    // starts.
    std::copy(height_ + (size_t)(H_ - 2) * W_, height_ + (size_t)(H_ - 1) * W_, height_ + (size_t)(H_ - 1) * W_);
    run_rows(this, &Watery::refract_rows, H_);
    run_rows(this, &Watery::sample_rows, H_);
    std::copy(out->row(H_ - 2), out->row(H_ - 2) + W_, out->row(H_ - 1));
  } else {
    // The refraction is left out: the frame counts as refused.
    if (!pyramid_ || !height_ || !sample_x_ || !sample_y_)
      refuse_frame(input[0], "Watery: not enough memory for the refraction.");
    out->copy_with_gains(input[0].image, 1, 1, 1, 1);
  }
  delete[] height_;
  delete[] sample_x_;
  delete[] sample_y_;
  height_ = sample_x_ = sample_y_ = nullptr;
  free_image_pyramid(pyramid_);
  pyramid_ = nullptr;
}

// ---------------------------------------------------------------- frame

void Watery::composite_rows(int first, int last) {
  RgbaImage* out = output.image;
  const RgbaImage* matte = input[1].image;
  const bool atmos = atmospherics.value, by_matte = use_matte.value, inverted = invert_matte.value;
  const float bg = (float)(background.value / 100), br = (float)(brightness.value / 100);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    const RgbaPixel* l = layer_->row(y);
    const RgbaPixel* t = atmos ? atmosphere_->row(y) : nullptr;
    const RgbaPixel* m = matte->row(y);
    for (int x = 0; x < W_; ++x) {
      // Only the red channel of the matte counts.
      const int mv = inverted ? 32767 - m[x].r : m[x].r;
      for (int c = 0; c < 3; ++c) {
        long long L = (&l[x].r)[c];
        long long T = t ? (&t[x].r)[c] : 0;
        // The matte cuts the atmosphere as well as the light. Where it is black, T is 0 and an
        // atmospheric picture is left with the background share of the input alone.
        if (by_matte) {
          L = (mv * L) >> 15;
          T = (mv * T) >> 15;
        }
        const int O = (&o[x].r)[c];
        // With Background 20, Brightness 100 and T at half, the input is scaled by 0.2 + 0.8 x 0.5
        // = 0.6 before the light is added. At Background 100 the blurred layer has no effect.
        const double v = atmos ? O * (bg + (1 - bg) * br * (float)T / 32767) + L : (double)(O + L);
        (&o[x].r)[c] = (uint16_t)clamp15f(v);
      }
    }
  }
}

void Watery::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  W_ = out->width;
  H_ = out->height;
  streaks_.aspect = out->aspect_y != 0 ? out->pixel_aspect / out->aspect_y : 1;
  if (check_abort()) return;
  layer_ = new_rgba_image(W_, H_);
  if (!layer_) {
    pass_input_through(input[0], out, "Watery: not enough memory for the caustic layer.");
    return;
  }
  // crisp_layer adds to the pixels it finds, so they must start at zero.
  layer_->clear();
  const double t = time;
  scale_ = out->scale_720;
  float fa = watery_frequency(frequency1.value), fb = watery_frequency(frequency2.value);
  f_low_ = std::fmin(fa, fb);
  f_high_ = std::fmax(fa, fb);
  // Keeps a band of some width between the two frequencies when both controls are equal.
  if (f_high_ == f_low_) f_high_ = f_low_ + 0.001f;
  intensity_ = (float)(intensity.value / 100);
  definition_ = (float)(definition.value / 100);
  drop_off_ = (float)drop_off.value;
  // Each shift is speed times time, not a running sum, so any frame can be made without the ones
  // before it.
  z_shift_ = (float)(z_motion.value * t);
  x_shift_ = (float)(x_motion.value * t / scale_);
  y_shift_ = (float)(y_motion.value * t / scale_);
  // One step of Swirl doubles the frequency and halves the throw. At Swirl 5, magnitude 100 and
  // scale 1 they are 16 and 64 pixels.
  swirl_freq_ = (float)std::pow(2.0, swirl.value - 1);
  swirl_amp_ = (float)(std::pow(2.0, 11 - swirl.value) / scale_ * (swirl_mag.value / 100));
  colour_[0] = colour.r;
  colour_[1] = colour.g;
  colour_[2] = colour.b;
  perspective_ = perspective.value;
  mapped_ = false;
  if (perspective_) {
    const float e = (float)(fade_end.value / 100 * scale_), s = (float)(fade_start.value / 100 * scale_);
    // Sorting the two values lets the user enter them in either order without a negative span.
    fade_low_ = std::fmin(e, s);
    fade_high_ = std::fmax(e, s);
    // The corners go round the quadrilateral from bottom left; fit_quad_map depends on this order.
    const float corners[4][2] = {{(float)bottom_left.x, (float)bottom_left.y},
                                 {(float)top_left.x, (float)top_left.y},
                                 {(float)top_right.x, (float)top_right.y},
                                 {(float)bottom_right.x, (float)bottom_right.y}};
    mapped_ = map && fit_quad_map(*map, corners);
    // Corners that form no quadrilateral have no map: the identity for this
    // frame (w = 1, still faded).
    if (!mapped_) msgwarn("Watery: the perspective corners give no map; drawing the layer flat.");
  }
  // The noise table lives across frames and is rebuilt only on request.
  if (reseed) {
    // The one seed without a negation is taken as its neighbour.
    noise.init_noise_gradients_direct(-(seed.value < -2147483647 ? -2147483647 : seed.value));
    reseed = 0;
  }
  const bool crisp = style.value == kCrisp;
  if (crisp) {
    // Many points can pile up on one pixel, so each carries a fifth of the light. This must come
    // before crisp_layer, which reads intensity_ at its start.
    intensity_ *= 0.2f;
    crisp_layer();
  } else {
    run_rows(this, &Watery::graphic_rows, H_);
  }
  // A return inside this lambda leaves only the lambda, so every outcome still reaches the deletes
  // and the alpha copy below.
  [&] {
    // Each blur returns 0 unless memory ran out on the way.
    if (soften.value && soften_amount.value > 0) {
      std::unique_ptr<RgbaImage> soft(new_rgba_image(W_, H_));
      if (!soft ||
          recursive_gaussian_blur(soft.get(), blur_amount_bounded(soften_amount.value, W_, H_), layer_, 2, 0) != 0)
        return pass_input_through(input[0], out, "Watery: not enough memory for the softening; the input is passed "
                                                 "through.");
      layer_->copy_with_gains(soft.get(), 1, 1, 1, 1);
    }
    if (atmospherics.value) {
      // The atmosphere is blurred from the softened layer before the glints are drawn, so streaks
      // do not spread into it.
      atmosphere_ = new_rgba_image(W_, H_);
      if (atmosphere_) atmosphere_->clear();
      if (!atmosphere_ ||
          recursive_gaussian_blur(atmosphere_, blur_amount_bounded(atmosphere_blur.value, W_, H_), layer_, 2, 0) !=
              0)
        return pass_input_through(input[0], out, "Watery: not enough memory for the atmosphere; the input is passed "
                                                 "through.");
    }
    if ((!crisp || soften.value) && glints.value && glint_intensity.value > 0 && !glint_layer(layer_))
      return pass_input_through(input[0], out, "Watery: the glint colours cannot be made; the input is passed through.");
    // At a ratio of 1 the bend comes out as 0, so there is nothing to refract. Either branch fills
    // the output, which composite_rows needs because it adds the light to what is there.
    if (distort.value && distortion.value > 1)
      refract();
    else
      out->copy_with_gains(a, 1, 1, 1, 1);
    run_rows(this, &Watery::composite_rows, H_);
  }();
  delete layer_;
  layer_ = nullptr;
  delete atmosphere_;
  atmosphere_ = nullptr;
  out->copy_alpha_from(a);
}

// ---------------------------------------------------------------- overlay

void Watery::draw() {
  CrosshairOverlayQ7* all[4] = {&top_left_handle, &bottom_left_handle, &bottom_right_handle, &top_right_handle};
  // One hidden handle hides the whole outline.
  for (CrosshairOverlayQ7* h : all)
    if (!h->shown) return;
  if (!perspective.value) return;
  struct Corner {
    CrosshairOverlayQ7* h;
    PositionControlQ7* p;
  } order[4] = {{&bottom_left_handle, &bottom_left},
                {&bottom_right_handle, &bottom_right},
                {&top_left_handle, &top_left},
                {&top_right_handle, &top_right}};
  for (Corner& c : order) {
    // The handles take their places from the controls at each draw, so they follow values that
    // were typed in or animated.
    c.h->x = (float)c.p->x;
    c.h->y = (float)c.p->y;
    draw_crosshair(c.h);
  }
  set_colour(0xffff, 0xffff, 0, 0xffff);
  auto px = [&](const PositionControlQ7& p) { return (float)(p.x * width); };
  auto py = [&](const PositionControlQ7& p) { return (float)(p.y * height); };
  // The lines go once round the outline and end where they began; joining the corners in the order
  // of the array above would cross the shape.
  draw_line(px(bottom_left), py(bottom_left), px(bottom_right), py(bottom_right));
  draw_line(px(bottom_right), py(bottom_right), px(top_right), py(top_right));
  draw_line(px(top_right), py(top_right), px(top_left), py(top_left));
  draw_line(px(top_left), py(top_left), px(bottom_left), py(bottom_left));
}

void Watery::mouse(int action, float x, float y) {
  top_left_handle.mouse(action, x, y);
  top_right_handle.mouse(action, x, y);
  bottom_left_handle.mouse(action, x, y);
  bottom_right_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

// The entries of the preset menus must keep the order of the preset tables, as only the position
// is passed on.
std::vector<ControlSpec> watery_controls() {
  using I = WateryInfo;
  const double full = 1;
  return {
      option<&I::crisp_dark>("Crisp Dark B: %s", "Peaks,Broad,Soft,Fine", 0, 0, 7)
          .on_change(run_rule<&Watery::apply_crisp_dark_preset>),
      option<&I::crisp_light>("Crisp Light : %s", "Broad,Very Fine,Fine&Distort,Broad&Soft", 0, 1, 7)
          .on_change(run_rule<&Watery::apply_crisp_light_preset>),
      option<&I::graphic_dark>("Graphic Dark: %s", "Bold,Fine,soft,Very Fine", 0, 2, 7)
          .on_change(run_rule<&Watery::apply_graphic_dark_preset>),
      option<&I::graphic_light>("Graphic Ligh: %s", "Peaks,Broad,Soft,Fine", 0, 3, 7)
          .on_change(run_rule<&Watery::apply_graphic_light_preset>),
      colour<&I::colour>("Colour", full, full, full, full, 2, 0),
      option<&I::style>("Style: %s", "Crisp,Graphic", 0, 0, 0).on_change(run_rule<&Watery::update_style_enables>),
      numeric<&I::layers>("Layers", 1, 1, 5, 1, 0, 1),
      numeric<&I::seed>("Seed", 200, 1, 999, 1, 0, 2).on_change(run_rule<&Watery::request_reseed>),
      numeric<&I::intensity>("Intensity", 100, 0, 200, 0.01, 0, 3),
      numeric<&I::definition>("Definition", 50, 0, 100, 0.01, 0, 4),
      numeric<&I::drop_off>("Drop Off", 1, 0.01, 10, 0.01, 0, 5),
      numeric<&I::x_motion>("X Motion", 2, -10, 10, 0.01, 1, 0),
      numeric<&I::y_motion>("Y Motion", 2, -10, 10, 0.01, 1, 1),
      numeric<&I::z_motion>("Z Motion", 2, -20, 20, 0.01, 1, 2),
      numeric<&I::frequency1>("Frequency 1", 42, 0, 100, 0.01, 1, 3),
      numeric<&I::frequency2>("Frequency 2", 40, 0, 100, 0.01, 1, 4),
      numeric<&I::swirl>("Swirl", 5, 1, 10, 0.01, 1, 5),
      numeric<&I::swirl_mag>("SwirlMag", 100, 0, 200, 0.01, 1, 6),
      checkbox<&I::soften>("Soften", false, 2, 4).on_change(run_rule<&Watery::update_soften_enables>),
      numeric<&I::soften_amount>("Soften", 3, 1, 20, 0.01, 2, 5),
      checkbox<&I::use_matte>("Use Matte", false, 3, 2).on_change(run_rule<&Watery::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 3, 3),
      checkbox<&I::distort>("Distort", false, 0, 9).on_change(run_rule<&Watery::update_distort_enables>),
      numeric<&I::distortion>("Distortion", 1.2, 1, 10, 0.01, 0, 10),
      checkbox<&I::atmospherics>("Atmospherics", false, 1, 9)
          .on_change(run_rule<&Watery::update_atmospherics_enables>),
      numeric<&I::background>("Background I", 100, 0, 200, 0.01, 1, 10),
      numeric<&I::atmosphere_blur>("Soften", 3, 1, 200, 0.01, 1, 11),
      numeric<&I::brightness>("Brightness", 100, 1, 1000, 0.01, 1, 12),
      checkbox<&I::glints>("Glints", false, 2, 9).on_change(run_rule<&Watery::update_glint_enables>),
      numeric<&I::glint_intensity>("Glint Intens", 100, 0, 500, 0.01, 2, 10),
      numeric<&I::glint_size>("Size", 10, 0, 100, 0.01, 2, 11),
      numeric<&I::glint_quantity>("Quantity", 30, 1, 100, 0.01, 2, 12),
      checkbox<&I::perspective>("Perspective", false, 0, 14)
          .on_change(run_rule<&Watery::update_perspective_enables>),
      numeric<&I::fade_end>("Fade End", 20, 0, 100, 0.01, 1, 15),
      numeric<&I::fade_start>("Fade Start", 80, 0, 100, 0.01, 0, 15),
      position<&I::top_left>("Top Left_X", "Top Left_Y", 0, 1, -1, 2, 0.001, 0, 16),
      position<&I::bottom_left>("Bottom Left_X", "Bottom Left_Y", 0, 0, -1, 2, 0.001, 0, 18),
      position<&I::top_right>("Top Right_X", "Top Right_Y", 1, 1, -1, 2, 0.001, 1, 16),
      position<&I::bottom_right>("Bottom Right_X", "Bottom Right_Y", 1, 0, -1, 2, 0.001, 1, 18),
      label("Watery", 4, 0),
      label("Environment", 4, 7),
      label("Perspective", 4, 14),
  };
}

void watery_bind(NodeQ7*, PluginQ7* effect) {
  Watery* e = static_cast<Watery*>(effect);
  // All four corners share one handle_grabbed flag, and each moves its own position control.
  e->top_left_handle.bind(e, &e->handle_grabbed, &e->top_left);
  e->bottom_left_handle.bind(e, &e->handle_grabbed, &e->bottom_left);
  e->bottom_right_handle.bind(e, &e->handle_grabbed, &e->bottom_right);
  e->top_right_handle.bind(e, &e->handle_grabbed, &e->top_right);
  for (CrosshairOverlayQ7* h : {&e->top_left_handle, &e->bottom_left_handle, &e->bottom_right_handle, &e->top_right_handle})
    paint_handle(*h, 0xffff, 0, 0);
}

}  // namespace

ZEPHRONS_EFFECT(Watery, WateryInfo, "F40EE5EE-B07F-40a1-80F7-2A1F71F250F6", 2, watery_controls, watery_bind)
