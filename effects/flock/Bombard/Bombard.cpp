/*
 * Builds one small gaussian kernel image per size level and adds it into the output at many
 * pseudo-random places. process_frame fills the background, prepares the attractor when it is
 * switched on, then takes the levels in turn: make_blob_kernel builds the stamp, places are
 * queued, and a flush has the row workers call stamp_blob. The attractor is a member because the
 * row methods reach it that way, and process_frame frees it before it ends. The overlay methods
 * draw two handles from the angle and stretch controls that also shape the kernel, and a drag
 * writes the stretch back.
 */
#include "Bombard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "framework/random.h"

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kInv32767 = 3.051850947599719e-05;

// The sum is made in int so that two 16-bit values cannot wrap before the cap: 30000 + 5000 gives
// 32767.
inline uint16_t add15(uint16_t a, uint16_t b) {
  const int s = (int)a + (int)b;
  return (uint16_t)(s > 32767 ? 32767 : s);
}

}  // namespace

Bombard::~Bombard() { delete attractor; }

// ---------------------------------------------------------------- panel

void Bombard::update_attractor_enables(double time) {
  // Starts at 0, so a read that leaves it untouched counts as unchecked and greys the control out.
  int on = 0;
  use_attractor.get_at(time, &on);
  attraction.set_disabled(!on);
}

void Bombard::update_canvas_enables(double time) {
  int on = 0;
  use_canvas.get_at(time, &on);
  canvas_colour.set_disabled(!on);
}

void Bombard::prepare_frame() {
  update_attractor_enables(0.0);
  update_canvas_enables(0.0);
}

// ---------------------------------------------------------------- kernel

BlobKernel Bombard::make_blob_kernel(float amplitude, int level, double angle, double stretch, int size,
                                     double aspect, const int colour[3]) {
  // Returned as it is, with a null image, for each refused input. On success the caller owns
  // k.image and must delete it.
  BlobKernel k;
  // The negated comparisons also turn away NaN, which would pass a plain "<= 0" test.
  if (size < 0 || level < 1 || !(stretch > 0) || !(aspect > 0)) return k;
  const int h = size / 2;
  const double root_s = std::sqrt(stretch);
  const double alpha = angle * kRadPerDeg;
  const double w2 = (double)level * level;
  // Pixels farther out than this are below 1 (zero once truncated): the
  // ellipse p^2 + q^2 = w^2 ln A has its long half axis w sqrt(ln A) over
  // the smaller of sqrt(S) / aspect and 1 / sqrt(S).
  const double log_a = amplitude > 1 ? std::log((double)amplitude) : 0.0;
  const double shortest = std::min(root_s / aspect, 1.0 / root_s);
  const double reach = std::ceil(std::sqrt(w2 * log_a) / shortest) + 1.0;
  // The full square reaches h pixels from its centre, but only r of them are computed. At level 1,
  // stretch 1, square pixels, amplitude 20971 and size 21, h is 10, while ceil(3.15) + 1 gives r =
  // 5.
  const int r = (int)std::min((double)h, reach);
  const int side = 2 * r + 1;
  RgbaImage full(side, side);
  if (!full.valid()) return k;
  // (x, y) and (-x, -y) get the same pixel: each pair is computed once.
  for (int y = -r; y <= 0; ++y)
    for (int x = -r; x <= (y == 0 ? 0 : r); ++x) {
      const double rad = std::hypot((double)x, (double)y);
      const double theta = std::atan2((double)y, (double)x);
      // p is measured across the blob's angle and q along it. A stretch of 4 has root 2, so p
      // doubles and q halves, which makes the blob four times as long as it is wide without
      // changing its area.
      const double p = rad * std::sin(theta - alpha) * root_s / aspect;
      const double q = rad * std::cos(theta - alpha) / root_s;
      double value = amplitude * std::exp(-(p * p + q * q) / w2);
      if (value < 0) value = 0;
      // Large levels can come in with an amplitude above 32767. Capping here gives them a flat
      // bright core and keeps the casts to 16 bits in range.
      if (value > 32767) value = 32767;
      RgbaPixel px;
      px.r = (uint16_t)(int)(value * colour[0] * kInv32767);
      px.g = (uint16_t)(int)(value * colour[1] * kInv32767);
      px.b = (uint16_t)(int)(value * colour[2] * kInv32767);
      px.a = (uint16_t)(int)value;
      full.at(x + r, y + r) = px;
      // The mirrored write fills the rows below the centre and the other half of the centre row,
      // which is why the x loop stops at 0 when y is 0.
      full.at(r - x, r - y) = px;
    }
  // Alpha is the largest channel: a pixel is zero when its alpha is.
  int x0 = side, x1 = -1, y0 = side, y1 = -1;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      if (full.at(x, y).a) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) {
    x0 = x1 = y0 = y1 = r;  // nothing lit: one (zero) pixel keeps the stamps harmless
  }
  k.image = new_rgba_image(x1 - x0 + 1, y1 - y0 + 1);
  if (!k.image) {
    return k;
  }
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) k.image->at(x - x0, y - y0) = full.at(x, y);
  // Puts back the margin that was never computed. In the example of size 21 above, the lit pixels
  // span 3 either side of the centre, so x0 is 2 and left is 2 + (10 - 5) = 7; the centre then
  // lies at 7 + 3 = 10, which is h.
  k.left = x0 + (h - r);
  k.bottom = y0 + (h - r);
  return k;
}

int Bombard::wrap_position(double position, int size) {
  // NaN and values too large for int64_t fail this test and give 0, as the cast below would be
  // undefined for them. The size test keeps the remainder from dividing by zero.
  if (!(std::fabs(position) < 9.0e18) || size < 1) return 0;
  int64_t p = (int64_t)position % size;
  // The remainder keeps the sign of the position: -3 in a width of 1920 gives -3, which becomes
  // 1917.
  if (p < 0) p += size;
  return (int)p;
}

void Bombard::stamp_blob(const BlobKernel& kernel, int column, int row, int first_row, int last_row) {
  RgbaImage* out = output.image;
  const RgbaImage* k = kernel.image;
  const int W = out->width, H = out->height;
  for (int i = 0; i < k->height; ++i) {
    int y = row + kernel.bottom + i;
    if (y >= H) y %= H;
    // Each worker writes only its own rows, so the read-add-write on a pixel needs no lock even
    // where blobs overlap.
    if (y < first_row || y > last_row) continue;
    RgbaPixel* dst = out->row(y);
    const RgbaPixel* src = k->row(i);
    int x = column + kernel.left;
    // One reduction is enough for the start, and the loop then wraps by stepping. With W = 1920,
    // column 1915 and left 7, x starts at 1922 and becomes 2. A kernel wider than the frame simply
    // goes round again.
    if (x >= W) x %= W;
    for (int j = 0; j < k->width; ++j) {
      RgbaPixel& d = dst[x];
      d.r = add15(d.r, src[j].r);
      d.g = add15(d.g, src[j].g);
      d.b = add15(d.b, src[j].b);
      d.a = add15(d.a, src[j].a);
      if (++x == W) x = 0;
    }
  }
}

// ---------------------------------------------------------------- attractor

void Bombard::invert_attractor_rows(int first, int last) {
  const RgbaImage* b = input[1].image;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = b->row(y);
    RgbaPixel* d = attractor->row(y);
    for (int x = 0; x < attractor->width; ++x) {
      // The cap before the subtraction keeps the result from going negative, which would wrap to a
      // bright value in 16 bits.
      d[x].r = (uint16_t)(32767 - std::min<int>(s[x].r, 32767));
      d[x].g = (uint16_t)(32767 - std::min<int>(s[x].g, 32767));
      d[x].b = (uint16_t)(32767 - std::min<int>(s[x].b, 32767));
      d[x].a = s[x].a;
    }
  }
}

void Bombard::luma_attractor_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    RgbaPixel* d = attractor->row(y);
    // Works in place, so the attractor must already hold the copied or inverted input. The place
    // test later reads just the red channel of this grey.
    for (int x = 0; x < attractor->width; ++x) d[x].set_grey((short)d[x].luma());
  }
}

// ---------------------------------------------------------------- frame

void Bombard::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a_img = input[0].image;
  const RgbaImage* b_img = input[1].image;
  const int W = out->width, H = out->height;
  frame_width = W;
  frame_height = H;
  scale = out->scale_720;
  const double s = scale;
  const double asp = out->pixel_aspect > 0 ? out->pixel_aspect : 1.0;
  // The drift in frame sizes: time 5 at speed 10 gives m = 0.5, so at angle 0 the blobs have moved
  // half a frame width.
  const double m = time * speed.value * 0.01;
  const double a_rad = angle.value * kRadPerDeg;
  const double dx = std::cos(a_rad) * W * m, dy = std::sin(a_rad) * H * m;
  // Cleared ahead of the abort check, so an aborted frame reports no stamps instead of those of
  // the frame before.
  for (long& n : stamps) n = 0;
  if (check_abort()) return;

  // A stretch near 0 would divide by sqrt(0): hold it to the control's range.
  const double S = std::min(10.0, std::max(1.0, std::isfinite(stretch.value) ? stretch.value : 1.0));
  const float A0 = (float)(intensity.value * 327.67);
  // Holding density to 99 keeps 100 - d at 1 or more, as it divides the blob count below.
  const double d = std::min(density.value, 99.0);
  // Both states start afresh on each frame, so the same places are drawn again and motion comes
  // from dx and dy alone. The second state does not depend on the seed; it serves the attractor
  // test.
  random_state1 = -seed.value;
  random_uniform(&random_state1);
  random_state2 = -1;
  random_uniform(&random_state2);

  if (use_canvas.value)
    out->fill(canvas_colour.r, canvas_colour.g, canvas_colour.b, 0);
  else
    out->copy_with_gains(a_img, 1, 1, 1, 1);

  const double N = clamp_to_range(attraction, attraction.value);
  double threshold = N;
  bool attract = use_attractor.value;
  if (attract) {
    attractor = new_rgba_image(W, H);
    if (!attractor) {
      refuse_frame(input[0], "Bombard: not enough memory for the attractor.");  // then no blob is stamped
      delete attractor;
      attractor = nullptr;
      attract = false;
    } else {
      // A negative attraction favours dark areas by inverting the picture and then testing against
      // the positive threshold, so the test itself has one form.
      if (N < 0) {
        run_rows(this, &Bombard::invert_attractor_rows, H);
        threshold = -N;
      } else {
        attractor->copy_with_gains(b_img, 1, 1, 1, 1);
      }
      run_rows(this, &Bombard::luma_attractor_rows, H);
    }
  }

  const int colour[3] = {blob_colour.r, blob_colour.g, blob_colour.b};
  struct Place {
    int column, row;
  };
  // Saturating sums do not depend on their order: the places are drawn in
  // order, then stamped in batches with the rows split over the processors,
  // each worker adding every blob of the batch to its own rows.
  constexpr size_t kBatch = 1 << 16;
  std::unique_ptr<Place[]> batch(new (std::nothrow) Place[kBatch]);
  Place* places = batch.get();
  size_t placed = 0;
  const BlobKernel* current = nullptr;
  auto flush = [&] {
    const BlobKernel& kernel = *current;
    run_rows_fn(H, [&](int first, int last) {
      for (size_t i = 0; i < placed; ++i) stamp_blob(kernel, places[i].column, places[i].row, first, last);
    });
    // Reset after the workers are through with the batch, as they read placed by reference.
    placed = 0;
  };
  auto add_place = [&](int column, int row) {
    places[placed++] = {column, row};
    if (placed == kBatch) flush();
  };
  if (!places) refuse_frame(input[0], "Bombard: not enough memory for the blob places.");  // no blob either
  // attract is false both when the attractor is switched off and when its allocation failed. Only
  // the second case must stamp nothing, hence the look at the checkbox itself.
  const bool skip_stamps = (use_attractor.value && !attract) || !places;
  for (int w = 1; w <= 9 && !skip_stamps; ++w) {
    const int k = 5 * w;
    const double F = (double)k * (S * 0.05 + 1.0) / ((double)scale * scale);
    // A size too large for the cast becomes -1, which make_blob_kernel refuses with a null image.
    const int size = F < 1e9 ? (int)F : -1;
    BlobKernel kernel = make_blob_kernel((float)(std::sqrt((double)w) * A0), w, angle.value, S, size, asp, colour);
    if (!kernel.image) {
      msgwarn("Bombard: not enough memory for a blob.");
      break;
    }
    current = &kernel;
    const double side = std::min(W * s, H * s) / w;
    // Larger blobs get far fewer places. For 1280 x 720 at scale 1 and density 90, level 1 gets
    // 720 * 720 / 10 = 51840 and level 2 gets 360 * 360 / 20 = 6480.
    const double M_f = side * side / (std::ldexp(1.0, w - 1) * s * (100.0 - d));
    const long M = M_f < 2e9 ? (long)M_f : 2000000000L;
    if (attract) {
      // Candidates, not blobs: the test below rejects some. An attraction of 0.75 raises 51840 to
      // 71280.
      const double n_f = (N * 0.5 + 1.0) * (double)M;
      const long n = n_f > 0 ? (long)n_f : 0;
      for (long i = 0; i < n; ++i) {
        const int x = (int)(random_uniform(&random_state1) * W);
        const int y = (int)(random_uniform(&random_state1) * H);
        // Brightness is read at the place before the drift, so a still attractor keeps the same
        // blobs from frame to frame while they move.
        const double v = attractor->at(x, y).r * (1.0 / 32767);
        const double u3 = random_uniform(&random_state2);
        // With a threshold of 0.75, a grey of 0.5 is kept when u3 exceeds 0.25, and anything
        // brighter than 0.75 is kept whatever u3 is.
        if (u3 + v > threshold) {
          add_place(wrap_position(x + dx, W), wrap_position(y + dy, H));
          ++stamps[w];
        }
      }
    } else {
      for (long i = 0; i < M; ++i) {
        // The draws go into named variables because the evaluation order of function arguments is
        // not fixed, and swapping them would move the blobs.
        const float u = random_uniform(&random_state1);
        const float v = random_uniform(&random_state1);
        add_place(wrap_position(u * W + dx, W), wrap_position(v * H + dy, H));
      }
      stamps[w] = M;
    }
    // The queue must be empty before the next level, since a batch is stamped with one kernel, and
    // before this kernel's image is deleted.
    flush();
    delete kernel.image;
  }
  delete attractor;
  attractor = nullptr;
  // Comes last because the background fill and the stamps have written alpha too.
  out->copy_alpha_from(b_img);
}

// ---------------------------------------------------------------- overlay

void StretchOverlayQ7::bind(OverlayQ7* overlay, int* grabbed_flag, FloatControlQ7* stretch_wrapper) {
  attach(overlay, grabbed_flag);
  wrapper = stretch_wrapper;
}

void StretchOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  const float r = owner->handle_radius();
  // Tests against the handle as draw last placed it, in a square of side 2r around it.
  const bool inside = handle_x > x - r && handle_x < x + r && handle_y > y - r && handle_y < y + r;
  run_mouse(action, x, y, inside ? 1 : 0, [&] {
    // 20 x the distance from the frame centre over the width: the handle
    // follows the mouse.
    const float W = (float)owner->width, H = (float)owner->height;
    const float ry = 0.5f * H - y, rx = 0.5f * W - x;
    // The inverse of the placing in draw: 100 pixels from the centre of a 1000 wide frame gives 2,
    // and draw puts a stretch of 2 at 0.05 * 2 * 1000 = 100 pixels.
    value = W > 0 ? std::sqrt(ry * ry + rx * rx) * 20.0f / W : 0.0f;
  });
}

void StretchOverlayQ7::apply(int action, float, float) {
  if (!active_handle) return;
  if (action == MOUSE_PRESS) {
    // A press claims the flag that both handles share but leaves the stretch alone until a drag
    // arrives.
    if (grab_flag) *grab_flag = 1;
  } else if (action == MOUSE_DRAG && wrapper) {
    // As computed, also outside 1..10 (the renderer holds the stretch to
    // that range before the kernel divides by its root).
    set_within_restore_bound(*wrapper, value);
  }
}

void Bombard::draw() {
  overlay_draw_hook();
  const float a = (float)angle.value, S = (float)stretch.value;
  const float W = (float)width, H = (float)height;
  angle_handle.x = 0.5f;
  angle_handle.y = 0.5f;
  angle_handle.angle = a;
  angle_handle.length = (S + 1.0f) * 0.05f;
  draw_angle(&angle_handle);
  const int* c = stretch_handle.colour;
  set_colour(c[0], c[1], c[2], c[3]);
  draw_ellipse(0.5f * W, 0.5f * H, 0.1f * S * W, 0.1f * W, a, true, 5, 0, 360);
  const double a_rad = a * kRadPerDeg;
  const float e = 0.05f * S * W;
  stretch_handle.centre_x = 0.5f;
  stretch_handle.centre_y = 0.5f;
  stretch_handle.angle = a;
  // Stored as well as drawn, because the mouse test needs the position in pixels.
  stretch_handle.handle_x = 0.5f * W + (float)std::cos(a_rad) * e;
  stretch_handle.handle_y = 0.5f * H + (float)std::sin(a_rad) * e;
  draw_handle(stretch_handle.handle_x, stretch_handle.handle_y, stretch_handle.active_handle != 0);
}

void Bombard::mouse(int action, float x, float y) {
  angle_handle.mouse(action, x, y);
  stretch_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> bombard_controls() {
  // The two greyed controls start disabled to agree with their checkboxes, which start off; the
  // on_change rules keep each pair in step afterwards.
  return {
      numeric<&BombardInfo::stretch>("Stretch", 1, 1, 10, 0.01, 0, 0).restores_within(0, 40 * kPositionBand),
      numeric<&BombardInfo::angle>("Angle", 0, -360, 360, 0.5, 0, 1),
      numeric<&BombardInfo::density>("Density", 90, 1, 100, 0.01, 1, 0),
      numeric<&BombardInfo::intensity>("Intensity", 64, 1, 100, 0.01, 1, 1),
      numeric<&BombardInfo::speed>("Speed", 0, 0, 100, 0.01, 0, 2),
      numeric<&BombardInfo::seed>("Seed", 1, 1, 999, 1, 1, 6),
      checkbox<&BombardInfo::use_attractor>("Use Attracto", false, 2, 0)
          .on_change(run_rule<&Bombard::update_attractor_enables>),
      numeric<&BombardInfo::attraction>("Attraction S", 0.75, -1, 1, 0.01, 2, 1).disabled(),
      colour<&BombardInfo::blob_colour>("Blob Colour", 0.30518, 0.488289, 0.671397, 2.00003, 0, 3),
      checkbox<&BombardInfo::use_canvas>("Use Canvas", false, 2, 2)
          .on_change(run_rule<&Bombard::update_canvas_enables>),
      colour<&BombardInfo::canvas_colour>("Canvas Colou", 0, 0, 0, 2.00003, 2, 3).disabled(),
      label("Bombard", 4, 0),
  };
}

static void bind_handles(NodeQ7*, PluginQ7* effect) {
  Bombard* e = static_cast<Bombard*>(effect);
  // The conversion goes through Bombard because the plugin and overlay bases are separate parts of
  // the object at different addresses.
  OverlayQ7* ov = e;
  const int yellow[4] = {65535, 65535, 0, 65535};
  e->angle_handle.bind(ov, &e->handle_grabbed, &e->angle);
  e->stretch_handle.bind(ov, &e->handle_grabbed, &e->stretch);
  for (int i = 0; i < 4; ++i) {
    e->angle_handle.colour[i] = yellow[i];
    e->stretch_handle.colour[i] = yellow[i];
  }
}

ZEPHRONS_EFFECT(Bombard, BombardInfo, "21c51b5e-eefc-4f50-b942-1be3dd3ee6e7", 2, bombard_controls, bind_handles)
