// Beams' frame (edge map, rays, blur, composite), its node and its handles.
#include "Beams.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "effects/light/common/light_handles.h"
#include "effects/light/common/light_rules.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// Casts beams of light from a source point through the bright edges of input A and lays them over
// input B. process_frame first turns the controls into per-frame members, which the other methods
// read, so those must be set before any of them runs. make_edge_map fills edges_, cast_beam_rays
// gathers light along rays into sums_, and the normalised sums go back into edges_, which from
// then on holds the beams. These are blurred if asked and either shown alone or composited. edges_
// and sums_ are valid only within the frame.
enum { kResult = 1, kEdges = 2, kBeams = 3 };

inline int clamp15i(int v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }
// Written as !(v > 0) so that NaN also gives 0; the upper limit is tested before the cast, which
// would be undefined for a value too large for int.
inline int clamp15f(double v) { return !(v > 0) ? 0 : v >= 32767.0 ? 32767 : (int)v; }

}  // namespace

int Beams::passed_input() const { return display.value == kEdges ? 0 : 1; }

// Inputs A and B are required, and both are read at the output's width and height. The third input
// may be absent; cast_beam_rays then uses the fixed colour.
void Beams::process_frame() {
  RgbaImage* out = output.image;
  RgbaImage* a = input[0].image;
  RgbaImage* b = input[1].image;
  if (!out || !a || !b || check_abort(this)) return;
  if (first_frame) {
    noise.permutation = NOISE_PERMUTATION;
    first_frame = false;
  }
  W_ = out->width;
  H_ = out->height;
  // Ties strengths to a frame 720 pixels wide: at 1440 wide s_ is 0.5.
  s_ = 720.0f / (float)W_;
  c_ = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  keep_all_in_range({&dim_distance, &trim, &edge_softness, &edge_contrast, &edge_brightness, &atmosphere_frequency,
                     &atmosphere_amount, &move_x, &move_y, &move_z, &light_brightness, &density, &r_blur, &g_blur,
                     &b_blur, &rgb_blur},
                    {&atmosphere_seed}, {&source});
  sx_ = (float)a->width * (float)source.x;
  sy_ = (float)a->height * (float)source.y;
  // Trim is a percentage of the width, also for the top and bottom: 5 at 1920 wide leaves out 96
  // pixels.
  T_ = (int)((float)W_ * (float)trim.value * 0.01f);
  rd_ = (float)a->width * (float)dim_distance.value * 0.5f;
  q_ = 1.0f - (float)density.value * 0.01f;
  gain_ = (float)(s_ * light_brightness.value * 1e-6);
  beam_ = beam_type.value;
  colour_ = colour_source.value;
  ray_box_colour(colour_, single_colour.r, single_colour.g, single_colour.b, box_);
  float u = (float)W_ * (float)rgb_blur.value * 0.001f;
  const float ur = (float)W_ * (float)r_blur.value * 0.001f, ug = (float)W_ * (float)g_blur.value * 0.001f,
              ub = (float)W_ * (float)b_blur.value * 0.001f;
  // In split mode u only switches the blur stage on; the radii used there are ur, ug and ub.
  if (split_blur.value && (ur > 0 || ug > 0 || ub > 0)) u = 1;
  // The factor whose rd_-th power is 0.005: for rd_ = 288 it is about 0.982. The test avoids
  // dividing by a radius of 0.
  decay_ = rd_ > 1e-6f ? (float)std::exp(std::log(0.005) / rd_) : 0.0f;
  noise.init_noise_gradients_direct(-atmosphere_seed.value, generator);
  k_ = (float)atmosphere_frequency.value / (float)W_;
  amount_ = (float)atmosphere_amount.value * 0.01f;
  // Dividing by k_ cancels the multiplication in make_edge_map, so a move shifts the pattern by
  // the same noise distance at any frequency: Move X 10 is one unit. The frequency's minimum of
  // 0.01 keeps k_ off zero.
  ox_ = -0.1f * (float)move_x.value / k_;
  oy_ = -0.1f * (float)move_y.value / k_;
  oz_ = 0.1f * (float)move_z.value;

  RaySums sums(W_, H_);
  edges_ = new_rgba_image(W_, H_);
  // make_edge_map does not write gradients into the trimmed border but reads the whole image
  // afterwards, so the border must start at 0.
  if (edges_) edges_->clear();
  if (!sums.valid() || !edges_ ||
      !make_edge_map((float)W_ * (float)edge_softness.value * 0.001f, (float)edge_contrast.value,
                     (float)edge_brightness.value * 0.01f)) {
    // The input the beams are cast over passes (input A for the edges).
    pass_input_through(input[passed_input()], out,
                       "Beams: not enough memory for the beam images; the input is passed through.");
    delete edges_;
    edges_ = nullptr;
    return;
  }
  const int shown = display.value;
  if (shown == kEdges) {
    // The edge map is written with alpha 0, so A's alpha is put in before it is shown.
    edges_->copy_alpha_from(a);
    out->copy_with_gains(edges_, 1, 1, 1, 1);
  } else {
    // Points at a local object, so it is set just for the cast and cleared once the sums are
    // normalised.
    sums_ = &sums;
    cast_beam_rays();
    run_rows_fn(H_, [&](int first, int last) { normalise_ray_sums(sums, edges_, first, last); });
    sums_ = nullptr;
    if (u > 0) {
      // Each blur returns 0 unless memory ran out on the way.
      bool blurred = true;
      if (split_blur.value) {
        // Red, green and blue are blurred one after another, each with its own radius; the first
        // failure skips the rest.
        blurred = recursive_gaussian_blur_channel(edges_, ur, nullptr, 2, 0, 0) == 0 &&
                  recursive_gaussian_blur_channel(edges_, ug, nullptr, 2, 1, 0) == 0 &&
                  recursive_gaussian_blur_channel(edges_, ub, nullptr, 2, 2, 0) == 0;
      } else {
        blurred = recursive_gaussian_blur(edges_, u, nullptr, 2, 0) == 0;
        edges_->copy_alpha_from(a);
      }
      if (!blurred) {
        pass_input_through(input[passed_input()], out,
                           "Beams: not enough memory for the blur; the input is passed through.");
        delete edges_;
        edges_ = nullptr;
        return;
      }
    }
    if (shown == kBeams) {
      out->copy_with_gains(edges_, 1, 1, 1, 1);
    } else {
      run_rows(this, &Beams::composite_rows, H_);
      // Without alpha_flag the alpha that composite_rows made gives way to that of B.
      if (!alpha_flag) out->copy_alpha_from(b);
    }
  }
  delete edges_;
  edges_ = nullptr;
}

// Builds the edge map in steps: luma, optional softening, gradients, tone curve and noise. It
// returns false only when memory or the softening blur fails, and the caller then drops edges_.
bool Beams::make_edge_map(float softness, float contrast, float brightness) {
  const RgbaImage* a = input[0].image;
  RgbaImage* L = new_rgba_image(W_, H_);
  if (!L) return false;
  run_rows_fn(H_, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* p = a->row(y);
      RgbaPixel* q = L->row(y);
      for (int x = 0; x < W_; ++x) {
        q[x].r = q[x].g = q[x].b = (unsigned short)p[x].luma();
        q[x].a = 0;
      }
    }
  });
  if (softness > 0 && recursive_gaussian_blur_channel(L, softness, nullptr, 2, 0, 0) != 0) {
    delete L;
    return false;
  }

  // Prewitt gradients inside the trimmed region; samples outside count 0.
  const int x0 = T_ > 1 ? T_ : 1, x1 = W_ - 2 < W_ - T_ ? W_ - 2 : W_ - T_;
  const float s = s_;
  run_rows_fn(H_, [&](int first, int last) {
    auto red = [&](int x, int y) { return x < 0 || x >= W_ || y < 0 || y >= H_ ? 0 : (int)L->at(x, y).r; };
    for (int y = first; y <= last; ++y) {
      if (y < T_ || y >= H_ - T_) continue;
      RgbaPixel* e = edges_->row(y);
      for (int x = x0; x <= x1; ++x) {
        int gx = 0, gy = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            const int v = red(x + i, y + j);
            gx += v * i;
            gy += v * j;
          }
        // Dividing by s makes up for edges being spread over more pixels in a wider frame. A
        // vertical step from 0 to 1000 gives gx = 3000 and gy = 0, so 3000 at 720 wide and 6000 at
        // 1440.
        const int v = clamp15f(std::trunc((std::abs(gx) + std::abs(gy)) / s + 0.5f));
        e[x].r = e[x].g = e[x].b = (unsigned short)v;
        e[x].a = 0;
      }
    }
  });
  delete L;

  // Tone curve over 0 .. the largest edge.
  int m = 0;
  // The largest edge sets the top of the curve, so strength is relative to the frame: one very
  // strong edge makes the others weaker.
  for (int y = 0; y < H_; ++y) {
    const RgbaPixel* e = edges_->row(y);
    for (int x = 0; x < W_; ++x)
      if (e[x].r > m) m = e[x].r;
  }
  std::unique_ptr<unsigned short[]> curve(new (std::nothrow) unsigned short[m + 1]);
  if (!curve) return false;
  // Contrast 1 keeps the curve straight and higher values lift weak edges. With m = 8000, contrast
  // 2 and brightness 1, an edge of 2000 becomes the square root of 0.25, so 0.5, stored as 16384.
  const double power = 1.0 / (contrast > 0.01f ? contrast : 0.01f);
  curve[0] = 0;
  // The m > 0 test avoids 0 / 0 on a picture without edges, where curve[0] is the only entry.
  for (int i = 0; i <= m && m > 0; ++i) {
    double v = std::pow((double)i / m, power);
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    curve[i] = (unsigned short)clamp15f(std::trunc(brightness * v * 32767 + 0.5));
  }
  const bool atmosphere = amount_ > 0;
  run_rows_fn(H_, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* e = edges_->row(y);
      for (int x = 0; x < W_; ++x) {
        int v = curve[e[x].r];
        if (atmosphere && v > 0) {
          const float n = noise.turbulence(((float)x + ox_) * k_, ((float)y + oy_) * k_, oz_, 1, 1.8f);
          // Noise only takes light away, since negative amounts are held to 0. With n = 0 and
          // amount_ = 0.5, r is about 8192, which brings an edge of 16384 down to 8192.
          float r = (n + 0.5f) * amount_ * 32767.0f;
          if (r < 0) r = 0;
          v = clamp15f(std::trunc((float)v - r));
        }
        e[x].r = e[x].g = e[x].b = (unsigned short)v;
        e[x].a = 0;
      }
    }
  });
  return true;
}

void Beams::cast_beam_rays() {
  const RgbaImage* src[3] = {input[0].image, input[1].image, input[2].image};
  RayWalk how;
  // Entry 2, Segment, is the only beam type that uses the decay factor.
  how.decays = beam_ == 2;
  how.decay = decay_;
  auto sample = [&](int x, int y, float* rgb) {
    const float K = (float)edges_->at(x, y).r * gain_;
    // Choices 2 to 4 map to inputs 0 to 2, so 3, Background, takes its colours from B. Single
    // Colour, or a chosen input that is absent, uses box_.
    if (colour_ >= 2 && colour_ <= 4 && src[colour_ - 2]) {
      const RgbaPixel& p = src[colour_ - 2]->at(x, y);
      rgb[0] = K * p.r;
      rgb[1] = K * p.g;
      rgb[2] = K * p.b;
    } else {
      rgb[0] = K * box_[0];
      rgb[1] = K * box_[1];
      rgb[2] = K * box_[2];
    }
  };
  // Light Circle beams fade out at the dim radius; with no radius they
  // light nothing.
  auto fade = [&](int, int, float x, float y) -> float {
    if (beam_ != 3) return 1.0f;
    if (!(rd_ > 0)) return 0.0f;
    const float dy = y - sy_, dx = x - sx_;
    // Dividing the vertical distance by the pixel aspect keeps the circle round on screen. The
    // fade is linear: halfway to the radius it is 0.5.
    return 1.0f - std::sqrt(dy * dy / (c_ * c_) + dx * dx) / rd_;
  };
  // One ray runs from the source to each border pixel, so the rays fan out over the whole frame;
  // the reserve slightly exceeds the border's pixel count.
  std::vector<RaySpec> rays;
  rays.reserve(2 * (size_t)(W_ + H_));
  for_each_border_pixel(W_, H_, [&](int x, int y) { rays.push_back({sx_, sy_, (float)x, (float)y, 1.0f}); });
  cast_ray_list(*sums_, rays.data(), (int)rays.size(), how, sample, fade);
}

void Beams::composite_rows(int first, int last) {
  RgbaImage* out = output.image;
  const RgbaImage* bg = input[1].image;
  for (int y = first; y <= last; ++y) {
    check_abort(this);
    const RgbaPixel* e = edges_->row(y);
    const RgbaPixel* pb = bg->row(y);
    RgbaPixel* po = out->row(y);
    for (int x = 0; x < W_; ++x) {
      // The outermost pixels show B unchanged, without any beam light.
      if (x == 0 || x == W_ - 1 || y == 0 || y == H_ - 1) {
        po[x] = pb[x];
        continue;
      }
      const int Y = e[x].luma();
      // q_ sets how far a beam dims what lies behind it. At density 100 nothing is dimmed and the
      // light is simply added; at density 50 a beam of luma 16384 gives T = 24576, so a background
      // of 20000 adds 15000.
      const int T = 32768 - (int)((float)Y * q_);
      po[x].r = (unsigned short)clamp15i(e[x].r + ((pb[x].r * T) >> 15));
      po[x].g = (unsigned short)clamp15i(e[x].g + ((pb[x].g * T) >> 15));
      po[x].b = (unsigned short)clamp15i(e[x].b + ((pb[x].b * T) >> 15));
      po[x].a = (unsigned short)clamp15i(Y + ((pb[x].a * T) >> 15));
    }
  }
}

// ---------------------------------------------------------------- panel and handles

void Beams::update_split_blur_enables() { enable_split_blur(on_at(split_blur, -1.0), r_blur, g_blur, b_blur, rgb_blur); }

// The fixed colour is used only with the first entry, Single Colour.
void Beams::update_colour_enables() { enable_while_chosen(colour_source, 1, {&single_colour}); }

void Beams::update_display_enables() {
  int shown = kResult;
  display.get_at(-1.0, &shown);
  ControlQ7* beam_controls[] = {&split_blur, &single_colour, &colour_source, &light_brightness, &beam_type,
                                &dim_distance};
  if (shown == kEdges) {
    for (ControlQ7* c : {(ControlQ7*)&density, (ControlQ7*)&source, (ControlQ7*)&rgb_blur, (ControlQ7*)&r_blur,
                         (ControlQ7*)&g_blur, (ControlQ7*)&b_blur})
      c->set_disabled(true);
    for (ControlQ7* c : beam_controls) c->set_disabled(true);
  } else if (shown == kResult || shown == kBeams) {
    // Density acts in the composite alone, so it has no use when the beams are shown by
    // themselves.
    density.set_disabled(shown == kBeams);
    source.set_disabled(false);
    // The blur controls go through their own rule, so that the split choice still decides which of
    // them are enabled.
    update_split_blur_enables();
    for (ControlQ7* c : beam_controls) c->set_disabled(false);
  }
}

// The colour rule must follow the display rule, which enables Single Colour whatever the colour
// source is; the other way round it would stay enabled for sources that ignore it.
void Beams::prepare_frame() {
  update_split_blur_enables();
  update_display_enables();
  update_colour_enables();
}

// The ring is centred on the source and takes its size from the dim distance, so moving the source
// carries it along.
void Beams::draw() {
  draw_crosshair_on(*this, source_handle, source);
  draw_ring_on(*this, dim_circle, source, dim_distance.value, true);
}

void Beams::mouse(int action, float x, float y) { pass_mouse({&source_handle, &dim_circle}, action, x, y); }

namespace {

Beams* beams(PluginQ7* e) { return static_cast<Beams*>(e); }

std::vector<ControlSpec> beams_controls() {
  using I = BeamsInfo;
  using B = Beams;
  return {
      option<&I::display>("DispType: %s", "Result,Edges,Beams", 0, 0, 0).on_change(run_rule<&B::update_display_enables>),
      text<&I::edge_caption>("Edge Detaili", "Edge Detailing", 0, 0).disabled().forward_never(),
      text<&I::atmosphere_caption>("Atmospheric.", "Atmospheric...", 0, 0).disabled().forward_never(),
      text<&I::movement_caption>("...Movement", "...Movement", 0, 0).disabled().forward_never(),
      position<&I::source>("Source_X", "Source_Y", 0.5, 0.5, -1, 2, 0.001, 0, 1),
      numeric<&I::dim_distance>("Dim Distance", 0.3, 0, 10, 0.001, 0, 3),
      numeric<&I::edge_softness>("Edge Softnes", 8, 0, 100, 0.01, 0, 4),
      numeric<&I::edge_contrast>("Edge Contras", 1, 0.01, 100, 0.01, 0, 5),
      numeric<&I::edge_brightness>("Edge Brightn", 100, 0.01, 1000, 0.01, 0, 6),
      numeric<&I::trim>("Trim", 5, 0, 50, 0.01, 2, 6),
      option<&I::beam_type>("Beam Type: %s", "Flat,Segment,Light Circle", 1, 1, 0),
      numeric<&I::atmosphere_seed>("Atmosphere S", 797, 1, 999, 57, 0, 7),
      numeric<&I::atmosphere_frequency>("Atmosphere D", 40, 0.01, 1000, 0.01, 0, 8),
      numeric<&I::atmosphere_amount>("Atmosphere D", 0, 0, 500, 0.01, 0, 9),
      numeric<&I::move_x>("Move X", 0, -100, 100, 0.01, 0, 10),
      numeric<&I::move_y>("Move Y", 0, -100, 100, 0.01, 0, 11),
      numeric<&I::move_z>("Move Z", 0, -100, 100, 0.01, 0, 12),
      numeric<&I::light_brightness>("Light Bright", 5, 0, 100, 0.01, 1, 1),
      option<&I::colour_source>("Colour Sourc: %s", "Single Colour,Light Source,Background,Alternative Colours", 0, 1,
                                2)
          .on_change(run_rule<&B::update_colour_enables>),
      colour<&I::single_colour>("Single Colou", 1, 1, 1, 2.00003, 1, 3),
      numeric<&I::density>("Density", 100, 0, 100, 0.01, 2, 0),
      checkbox<&I::split_blur>("Split RGB Bl", false, 2, 1).on_change(run_rule<&B::update_split_blur_enables>),
      numeric<&I::r_blur>("R Blur", 5, 0, 100, 0.01, 2, 3).disabled(),
      numeric<&I::g_blur>("G Blur", 3, 0, 100, 0.01, 2, 4).disabled(),
      numeric<&I::b_blur>("B Blur", 1, 0, 100, 0.01, 2, 5).disabled(),
      numeric<&I::rgb_blur>("RGB Blur", 1, 0, 100, 0.01, 2, 2),
      label("Beams", 4, 0),
      label("Atmos", 4, 7),
  };
}

// The circle gets dim_distance for both of its control arguments, so one value drives its whole
// size. Both handles share the grabbed flag and are painted yellow.
void beams_bind(NodeQ7*, PluginQ7* effect) {
  Beams* e = beams(effect);
  e->source_handle.bind(e, &e->handle_grabbed, &e->source);
  e->dim_circle.bind(e, &e->handle_grabbed, &e->dim_distance, &e->dim_distance);
  paint_handles({&e->source_handle, &e->dim_circle}, 0xffff, 0xffff, 0);
}

}  // namespace

// The 3 agrees with the three inputs that cast_beam_rays can draw colours from.
ZEPHRONS_EFFECT(Beams, BeamsInfo, "ECEDAA58-2030-4d92-8DBD-C86958CFCA03", 3, beams_controls, beams_bind)
