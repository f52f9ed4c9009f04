/*
 * Moves a stored picture along a vector field, a little further with each call of process_frame,
 * and draws the result. state_ keeps picture, weights and field between calls, so a frame depends
 * on the frames rendered before it. A restart or a new frame size reloads the picture from the
 * first input and builds the field from the second. advect then moves the picture, render_flow
 * draws it without changing state_, and Flow Each rebuilds the field last. The accumulators in
 * FlowFrame serve both advection and smoothing, so no field may be built between a step and the
 * storing of its sums.
 */
#include "PixFlow.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "effects/simulation/layer_composite.h"
#include "flow_splat.h"
#include "framework/enable_rules.h"

namespace {

// These values count from 1 in the order of the names listed in pixflow_controls: in
// "Thin,Stretch", Thin is 1 and Stretch 2. Reordering a list there means renumbering here.
enum { kBlack = 1, kReveal = 2 };
enum { kThin = 1, kStretch = 2 };
enum { kOpaque = 1, kLuminous = 2 };
enum { kWrap = 1 };
enum { kGradients = 1, kTangents = 2 };
enum { kMagnitudeAndDirection = 1, kDirectionOnly = 2 };
enum { kFlowOnce = 1, kFlowEach = 2 };
enum { kForward = 1, kReverse = 2 };

// 3 dR + 5 dG + 2 dB.
inline int edge_difference(const RgbaPixel& p, const RgbaPixel& q) {
  // The sign is kept, as it tells which way the field points. The weights add up to 10, so samples
  // of up to 32767 give at most 327670, well inside an int.
  return 3 * ((int)p.r - q.r) + 5 * ((int)p.g - q.g) + 2 * ((int)p.b - q.b);
}

// Piled-up weight can push a colour past 32767, so the value is held to the range before it is
// narrowed.
inline uint16_t sample15(float v) { return (uint16_t)saturate_int(v, 0, 32767); }

}  // namespace

// Every node draws the same swirls.
PixFlow::PixFlow() { noise_.init_noise_gradients_direct(-665, random_); }

void PixFlow::update_turbulence_enables() { enable_while_checked(turbulence, {&swirl_density, &swirl_amplitude}); }
// Look matters under Thin only: Stretch stores weights of 32767 or 0, and for these Opaque and
// Luminous give the same factor in render_flow.
void PixFlow::update_density_enables() { look.set_disabled(index_at(density) != kThin); }

void PixFlow::prepare_frame() {
  update_turbulence_enables();
  update_density_enables();
}

// Starts the flow afresh from the first input. A weight of 32767 stands for one whole pixel, the
// unit in which store_advected_rows and render_flow read it. The input's alpha is not taken in.
void PixFlow::load_state_from_input() {
  const RgbaImage* a = input[0].image;
  const int W = state_.width;
  for (int y = 0; y < state_.height; ++y) {
    const RgbaPixel* p = a->row(y);
    for (int x = 0; x < W; ++x) {
      const size_t i = (size_t)y * W + x;
      state_.red[i] = p[x].r;
      state_.green[i] = p[x].g;
      state_.blue[i] = p[x].b;
      state_.weight[i] = 32767;
    }
  }
}

// Adds to vx and vy, so build_flow_field must zero them first. Rows first to last, both included,
// are written by this call alone, while the second input is only read, so bands can run side by
// side.
void PixFlow::add_image_gradient(FlowFrame& f, int first, int last) {
  const RgbaImage* b = input[1].image;
  const int W = f.W, H = f.H, r = f.distance;
  const float k = f.strength * 1.52587890625e-6f;
  const bool tangents = f.gradient == kTangents;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    // Rows beyond the frame are replaced by the edge row, so the vertical span shrinks near the
    // top and bottom.
    const RgbaPixel* top = b->row(std::max(y - r, 0));
    const RgbaPixel* mid = b->row(y);
    const RgbaPixel* bottom = b->row(std::min(y + r, H - 1));
    float* vx = &state_.vx[(size_t)y * W];
    float* vy = &state_.vy[(size_t)y * W];
    for (int x = 0; x < W; ++x) {
      // One column further on the left than on the right.
      const int l = std::max(x - r - 1, 0), g = std::min(x + r, W - 1);
      // Differences along the row, the column and both diagonals are blended into one slope. With
      // r = 5 and x = 10 the columns are 4 and 15; if green alone rises by 100 a column, across
      // and falling are 5500 and rising is -5500, which gives gx = 5500k and gy = 0.
      const float across = (float)edge_difference(mid[g], mid[l]);
      const float falling = (float)edge_difference(bottom[g], top[l]);
      const float rising = (float)edge_difference(bottom[l], top[g]);
      const float down = (float)edge_difference(bottom[x], top[x]);
      const float gx = k * (0.5f * across + 0.25f * falling - 0.25f * rising);
      const float gy = k * (0.5f * down + 0.25f * rising + 0.25f * falling);
      // Tangents turn the slope by a quarter, (gx, gy) to (-gy, gx), so the picture runs along the
      // edges instead of across them.
      if (tangents) {
        vx[x] -= gy;
        vy[x] += gx;
      } else {
        vx[x] += gx;
        vy[x] += gy;
      }
    }
  }
}

// Sums (not means) of each 3 x 3 neighbourhood: the field is normalised
// next. The red and green accumulators are the work planes.
void PixFlow::smooth_flow(FlowFrame& f, int passes) {
  const int W = f.W, H = f.H;
  for (int pass = 0; pass < passes; ++pass) {
    if (check_abort()) return;
    // Only inner rows have a full neighbourhood, hence the shift by one: with H = 5 the bands
    // cover 0 to 2 and the rows written are 1 to 3.
    run_rows_fn(H - 2, [&](int first, int last) {
      for (int y = first + 1; y <= last + 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
          // An even field grows ninefold with each pass. Ten passes, the control's maximum, make
          // about 3.5 billion, which a float holds easily.
          float sx = 0, sy = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const size_t j = (size_t)(y + dy) * W + (x + dx);
              sx += state_.vx[j];
              sy += state_.vy[j];
            }
          f.acc_red[(size_t)y * W + x] = sx;
          f.acc_green[(size_t)y * W + x] = sy;
        }
    });
    // The loop above leaves the border unwritten, so it is copied from the nearest inner pixels.
    // Rows go first and columns second: the copied rows still carry stale end pixels, which the
    // column loop then replaces, corners included.
    for (std::vector<float>* p : {&f.acc_red, &f.acc_green}) {
      std::vector<float>& v = *p;
      std::copy(v.begin() + W, v.begin() + 2 * W, v.begin());
      std::copy(v.begin() + (size_t)(H - 2) * W, v.begin() + (size_t)(H - 1) * W, v.begin() + (size_t)(H - 1) * W);
      for (int y = 0; y < H; ++y) {
        v[(size_t)y * W] = v[(size_t)y * W + 1];
        v[(size_t)y * W + W - 1] = v[(size_t)y * W + W - 2];
      }
    }
    // The sums become the field, and the old field becomes the work plane that the next pass
    // overwrites.
    std::swap(state_.vx, f.acc_red);
    std::swap(state_.vy, f.acc_green);
  }
}

// Brings vectors to a length of about 1 at most, which is what lets advect treat a step of 1 as a
// move of no more than one pixel.
void PixFlow::normalise_flow(FlowFrame& f) {
  std::vector<float>& vx = state_.vx;
  std::vector<float>& vy = state_.vy;
  const size_t n = vx.size();
  // One divisor for the whole field keeps the relative speeds: lengths 4 and 2 become 1 and 0.5. A
  // field that is almost zero throughout is left as it is.
  if (f.normalise == kMagnitudeAndDirection) {
    float m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::sqrt(vx[i] * vx[i] + vy[i] * vy[i]));
    if (m > 0.00001f)
      for (size_t i = 0; i < n; ++i) {
        vx[i] /= m;
        vy[i] /= m;
      }
    return;
  }
  // Each vector is stretched or shrunk to length 1 by itself, so weak edges move the picture as
  // fast as strong ones. Vectors near zero stay, which avoids dividing by zero in flat areas.
  for (size_t i = 0; i < n; ++i) {
    const float length = std::sqrt(vx[i] * vx[i] + vy[i] * vy[i]);
    if (length > 1e-10f) {
      vx[i] /= length;
      vy[i] /= length;
    }
  }
}

// Note the axes: rows step by the width, columns by the height.
void PixFlow::add_turbulence(FlowFrame& f, int first, int last) {
  const int W = f.W, H = f.H;
  const float d = f.swirl_density, a = f.swirl_amplitude;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const float v = ((float)y / (float)W) * d;
    for (int x = 0; x < W; ++x) {
      const float u = ((float)x / (float)H) * d;
      const size_t i = (size_t)y * W + x;
      // The shifted coordinates of the second call keep the two components from being the same
      // noise. No time enters, so the swirls stand still from frame to frame.
      state_.vx[i] += a * noise_.gradient_noise(u, v, 0.37f);
      state_.vy[i] += a * noise_.gradient_noise(u + 3.14f, v + 2.71f, 4.72f);
    }
  }
}

void PixFlow::build_flow_field(FlowFrame& f) {
  std::fill(state_.vx.begin(), state_.vx.end(), 0.0f);
  std::fill(state_.vy.begin(), state_.vy.end(), 0.0f);
  run_rows_fn(f.H, [&](int first, int last) { add_image_gradient(f, first, last); });
  // A frame under 3 pixels has no inner pixels to smooth.
  if (f.passes > 0 && f.W >= 3 && f.H >= 3) smooth_flow(f, f.passes);
  // Normalising before the swirls are added makes the swirl amplitude relative to vectors of
  // length 1 at most, whatever the contrast of the second input. The sum can be longer than 1,
  // hence the second call below.
  normalise_flow(f);
  // process_frame passes a density of 0 while Turbulence is unchecked, which skips the swirls
  // here.
  if (f.swirl_density > 0.1f) {
    run_rows_fn(f.H, [&](int first, int last) { add_turbulence(f, first, last); });
    normalise_flow(f);
  }
  // Reversal comes last, so it turns the swirls round as well.
  if (f.direction == kReverse) {
    for (float& v : state_.vx) v = -v;
    for (float& v : state_.vy) v = -v;
  }
}

void PixFlow::clear_accumulators(FlowFrame& f, int first, int last) {
  // Row last is included, so the end is one row further: with W = 100, rows 2 to 3 clear elements
  // 200 to 399.
  const size_t a = (size_t)first * f.W, b = (size_t)(last + 1) * f.W;
  for (std::vector<float>* p : {&f.acc_red, &f.acc_green, &f.acc_blue, &f.acc_weight})
    std::fill(p->begin() + a, p->begin() + b, 0.0f);
}

// Forward bilinear splatting in row order (flow_splat.h); frames of 3 rows
// or more gather the same sums row by row, split over the processors.
void PixFlow::advect_step(FlowFrame& f, bool wrap, int density, float step) {
  // The step reads the picture and field from state_ and puts its sums in the accumulators. state_
  // shows the move only after store_advected_rows has run.
  const PixFlowPlanes p = {f.W,
                           f.H,
                           state_.red.data(),
                           state_.green.data(),
                           state_.blue.data(),
                           state_.weight.data(),
                           state_.vx.data(),
                           state_.vy.data(),
                           f.acc_red.data(),
                           f.acc_green.data(),
                           f.acc_blue.data(),
                           f.acc_weight.data()};
  const bool stretch = density == kStretch;
  if (f.H >= 3) {
    run_rows_fn(f.H, [&](int first, int last) { pixflow_gather_rows(p, wrap, stretch, step, first, last); });
  } else {
    // The accumulators still hold the sums of the step before, so they are zeroed before
    // splatting.
    run_fixed_bands(f.H, [&](int first, int last) { clear_accumulators(f, first, last); });
    pixflow_splat(p, wrap, stretch, step);
  }
}

// Stretch holds the colour of the last filled pixel over the gaps after it,
// within the band: a gap at the top of a band starts from 0.
void PixFlow::store_advected_rows(FlowFrame& f, int density, int first, int last) {
  const size_t a = (size_t)first * f.W, b = (size_t)(last + 1) * f.W;
  if (density != kStretch) {
    for (size_t i = a; i < b; ++i) {
      const float w = f.acc_weight[i];
      const bool filled = w > 0;
      state_.red[i] = filled ? f.acc_red[i] : 0;
      state_.green[i] = filled ? f.acc_green[i] : 0;
      state_.blue[i] = filled ? f.acc_blue[i] : 0;
      state_.weight[i] = filled ? w : 0;
    }
    return;
  }
  // The held colour also runs on from the end of one row into the next. As it starts afresh in
  // each band, the way the rows are split shows in the picture.
  float held[4] = {0, 0, 0, 0};
  for (size_t i = a; i < b; ++i) {
    const float w = f.acc_weight[i];
    if (w > 0.0001f) {
      // Dividing by the weight gives the mean colour at full weight: a red sum of 5000 with weight
      // 16383.5 becomes 10000 with weight 32767.
      const float k = 32767.0f / w;
      held[0] = f.acc_red[i] * k;
      held[1] = f.acc_green[i] * k;
      held[2] = f.acc_blue[i] * k;
      held[3] = 32767;
    }
    state_.red[i] = held[0];
    state_.green[i] = held[1];
    state_.blue[i] = held[2];
    state_.weight[i] = held[3];
  }
}

// Splits the rate into steps, storing after each one so that the next starts from the moved
// picture. A rate of 2.5 runs as 1, 1 and 0.5; a rate under 0.01 leaves the picture standing.
void PixFlow::advect(FlowFrame& f, bool wrap, int density, float rate) {
  float q = rate;
  if (q < 0.01f) return;
  auto step = [&](float length) {
    advect_step(f, wrap, density, length);
    run_fixed_bands(f.H, [&](int first, int last) { store_advected_rows(f, density, first, last); });
  };
  // Steps of at most one pixel; a remainder of 0.01 or less is dropped.
  while (q > 1) {
    if (check_abort()) return;
    step(1);
    q -= 1;
  }
  if (q > 0.01f) step(q);
}

void PixFlow::render_flow(FlowFrame& f) {
  const int W = f.W;
  // Front Thin fades only what is drawn: 25 keeps 0.75 of colour and alpha. state_ is not faded,
  // so the effect does not build up over frames.
  const float keep = 1 - f.front_thin;
  const bool luminous = f.look == kLuminous;
  run_rows_fn(f.H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* o = f.scratch->row(y);
      for (int x = 0; x < W; ++x) {
        const size_t i = (size_t)y * W + x;
        const float w = state_.weight[i];
        if (w <= 0.01f) {
          o[x] = {0, 0, 0, 0};
          continue;
        }
        // Opaque keeps the mean colour where weight has piled up; Luminous
        // lets it grow brighter.
        float k, alpha;
        if (luminous) {
          // Capping the weight stops the factor at keep: a weight of 65534 leaves the colour sum
          // whole here, while Opaque halves it.
          const float held = std::min(w, 32767.0f);
          k = held * keep / 32767;
          alpha = held * keep;
        } else if (w > 32767) {
          k = 32767 / w * keep;
          alpha = 32767 * keep;
        } else {
          k = w * keep / 32767;
          alpha = w * keep;
        }
        o[x] = {sample15(state_.red[i] * k), sample15(state_.green[i] * k), sample15(state_.blue[i] * k),
                sample15(alpha)};
      }
    }
  });
  if (f.mode == kReveal)
    composite_layer_over(output.image, f.scratch.get(), input[2].image, W, f.H);
  else
    output.image->copy_from(*f.scratch);
}

void PixFlow::process_frame() {
  if (check_abort()) return;
  keep_all_in_range({&front_thin, &flow_rate, &swirl_density, &swirl_amplitude}, {&img_smooth, &average_pass});
  RgbaImage* out = output.image;
  FlowFrame f;
  f.W = out->width;
  f.H = out->height;
  const size_t n = (size_t)f.W * f.H;
  // Pixels are found by y * W + x, so planes of another size cannot be reused. Setting restart
  // makes the block below refill them; the first frame also comes this way, as the stored size
  // starts at 0.
  if (f.W != state_.width || f.H != state_.height) {
    for (std::vector<float>* p : {&state_.red, &state_.green, &state_.blue, &state_.weight, &state_.vx, &state_.vy})
      p->assign(n, 0.0f);
    state_.width = f.W;
    state_.height = f.H;
    state_.restart = true;
  }
  f.scratch.reset(new_rgba_image(f.W, f.H));
  if (!f.scratch) throw std::bad_alloc();
  for (std::vector<float>* p : {&f.acc_red, &f.acc_green, &f.acc_blue, &f.acc_weight}) p->assign(n, 0.0f);
  // Rate and distance are divided by the image's scale, and the distance is then cut to whole
  // pixels: 5 at a scale of 2 gives 2.
  const float s = out->scale_720;
  f.front_thin = (float)front_thin.value * 0.01f;
  f.rate = (float)flow_rate.value / s;
  f.density = density.value;
  f.look = look.value;
  f.edge = edge.value;
  f.passes = average_pass.value;
  f.mode = mode.value;
  f.normalise = normalize.value;
  f.direction = flow_dir.value;
  f.gradient = image_grad.value;
  f.swirl_density = turbulence.value ? (float)swirl_density.value : 0.0f;
  f.swirl_amplitude = turbulence.value ? (float)swirl_amplitude.value : 0.0f;
  f.strength = 1;
  f.distance = (int)((float)img_smooth.value / s);
  // Under Flow Once the field is built only here, so changes to the smoothing, gradient,
  // normalising, direction or turbulence controls show after the next restart. Under Flow Each
  // they show one frame later.
  if (state_.restart) {
    load_state_from_input();
    build_flow_field(f);
    state_.restart = false;
  }
  advect(f, f.edge == kWrap, f.density, f.rate);
  render_flow(f);
  // The field of this frame's input B steers the next frame.
  if (flow_mode.value == kFlowEach) build_flow_field(f);
  if (!alpha_flag) out->copy_alpha_from(input[0].image);
}

static std::vector<ControlSpec> pixflow_controls() {
  using I = PixFlowInfo;
  // The restart button only sets a flag; the reload happens in the next process_frame.
  return {
      numeric<&I::front_thin>("Front Thin", 0, 0, 100, 0.01, 0, 1),
      numeric<&I::flow_rate>("Flow Rate", 1, 0, 5, 0.01, 0, 2),
      button<&I::restart>("RestartFlow", 0, 0).on_change(run_rule<&PixFlow::request_restart>),
      option<&I::mode>("Mode: %s", "Black,Reveal", 0, 0, 3).forward_always(),
      option<&I::density>("Density: %s", "Thin,Stretch", 1, 0, 4)
          .on_change(run_rule<&PixFlow::update_density_enables>)
          .forward_always(),
      option<&I::look>("Look: %s", "Opaque,Luminous", 0, 0, 5).forward_always(),
      option<&I::edge>("Edge: %s", "Wrap,Black", 0, 0, 6).forward_always(),
      numeric<&I::img_smooth>("Img Smooth", 5, 1, 50, 1, 1, 1),
      numeric<&I::average_pass>("Average Pass", 1, 0, 10, 1, 1, 2),
      option<&I::image_grad>("ImageGrad: %s", "Gradients,Tangents", 0, 1, 3).forward_always(),
      option<&I::normalize>("Normalize: %s", "Mag+Dir,Dir Only", 1, 1, 4).forward_always(),
      option<&I::flow_mode>("Flow Mode: %s", "Flow Once,Flow Each", 0, 1, 0).forward_always(),
      option<&I::flow_dir>("Flow Dir: %s", "Forward,Reverse", 0, 2, 0).forward_always(),
      checkbox<&I::turbulence>("Turbulence", false, 2, 1).on_change(run_rule<&PixFlow::update_turbulence_enables>),
      numeric<&I::swirl_density>("Swirl Dens", 20, 0, 100, 0.01, 2, 2),
      numeric<&I::swirl_amplitude>("Swirl Amp", 1, 0, 100, 0.01, 2, 3),
      label("PixFlow", 4, 0),
  };
}

ZEPHRONS_EFFECT(PixFlow, PixFlowInfo, "f33e9ae2-551f-4314-a831-7402661dc0f2", 3, pixflow_controls, nullptr)
