/*
 * Defocuses input A with an aperture that is a circle, an ellipse, a polygon or cut from input B.
 * process_frame copies A into a 16-bit record, has the DefocusEngine make or reuse a kernel,
 * renders into a second record and copies that to the output; on failure A passes through with a
 * message. The engine, both records and the kernel's key outlive the frame, so each must be
 * checked against the current settings before reuse. frame_memory repeats the radius arithmetic of
 * process_frame, and the two have to change together.
 */
#include "RackDefocus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "defocus/defocus_engine.h"

namespace {

// Stages of the engine over the framework's row split.
void engine_runner(void* context, DefocusWorker worker, int count, void* engine) {
  run_rows_with_callback(static_cast<PluginQ7*>(context), worker, count, engine);
}

int engine_abort(void* context) { return check_abort(context); }

}  // namespace

// The samples of image, doubled, into a 4-channel 16-bit record of its size.
static void fill_record(const RgbaImage* image, ImageRecord* rec) {
  // The copy treats the image as packed, width x 4 samples a row with no gap between rows, and
  // uses the same index for both sides.
  const size_t row = (size_t)image->width * 4;
  uint16_t* d = static_cast<uint16_t*>(rec->data);
  const unsigned short* s = image->pixels;
  run_rows_fn(image->height, [&](int first, int last) {
    // last is inclusive, hence last + 1. Row ranges do not overlap, so they can be filled in
    // parallel without a lock.
    for (size_t k = (size_t)first * row; k < (size_t)(last + 1) * row; ++k) d[k] = (uint16_t)(s[k] << 1);
  });
}

// The caller owns the record returned and must destroy it. Null means either that there was no
// image or that memory ran out.
ImageRecord* rgba_image_to_record(const RgbaImage* image) {
  if (!image || !image->pixels) return nullptr;
  ImageRecord* rec = create_image_record(image->width, image->height, 4, SAMPLE_U16, 1);
  if (!rec) return nullptr;
  fill_record(image, rec);
  return rec;
}

RackDefocus::~RackDefocus() {
  delete engine_;
  destroy_image_record(source_record_);
  destroy_image_record(output_record_);
}

// Both parameters are ignored. Each case lists which controls the shape uses, and an unknown shape
// leaves them all as they were.
void RackDefocus::update_shape_enables(ControlQ7*, double) {
  int s = 1, match = 0;
  shape.get_at(-1.0, &s);
  match_radii.get_at(-1.0, &match);
  bool rx, ry, mr, sd, rot, ctr, psf;
  switch (s) {
    case RACK_CIRCLE: rx = true, ry = false, mr = false, sd = false, rot = false, ctr = false, psf = false; break;
    case RACK_ELLIPSE: rx = true, ry = true, mr = false, sd = false, rot = true, ctr = false, psf = false; break;
    // Radius Y counts for a polygon only while Match Radii is off, the same condition as stretch
    // in process_frame.
    case RACK_POLYGON: rx = true, ry = !match, mr = true, sd = true, rot = true, ctr = false, psf = false; break;
    case RACK_IMAGE: rx = false, ry = false, mr = false, sd = false, rot = false, ctr = true, psf = true; break;
    default: return;
  }
  radius_x.set_disabled(!rx);
  radius_y.set_disabled(!ry);
  match_radii.set_disabled(!mr);
  sides.set_disabled(!sd);
  rotation.set_disabled(!rot);
  centre.set_disabled(!ctr);
  radius_psf1.set_disabled(!psf);
  radius_psf2.set_disabled(!psf);
}

// Sets Radius Y alone and reaches the same answer as update_shape_enables for every shape, so the
// order of the two calls in prepare_frame does not matter.
void RackDefocus::update_radius_enables(ControlQ7*, double) {
  int s = 1, match = 0;
  shape.get_at(-1.0, &s);
  match_radii.get_at(-1.0, &match);
  switch (s) {
    case RACK_CIRCLE:
    case RACK_IMAGE: radius_y.set_disabled(true); break;
    case RACK_ELLIPSE: radius_y.set_disabled(false); break;
    case RACK_POLYGON: radius_y.set_disabled(match != 0); break;
    default: break;
  }
}

void RackDefocus::prepare_frame() {
  update_shape_enables(nullptr, 0.0);
  update_radius_enables(nullptr, 0.0);
}

double RackDefocus::frame_memory(int w, int h) {
  const double pixels = (double)w * (double)h;
  // A pixel of four 16-bit channels takes 8 bytes, counted once for the source record and once for
  // the output record.
  double bytes = pixels * (8 + 8 + 1);
  // The margin around the frame, as process_frame and the engine take it.
  const int kind = shape.value;
  // Returns the clamped value and leaves the control alone, so the estimate is right for
  // out-of-range saved values before process_frame has corrected them.
  auto in_range = [](const FloatControlQ7& c) { return clamp_to_range(c, c.value); };
  double margin;
  if (kind == RACK_IMAGE) {
    // The aperture record made from input B, counted as if it had the frame's size.
    bytes += pixels * 8;
    const float r1 = (float)in_range(radius_psf1) * (float)w * 0.5f;
    const float r2 = (float)in_range(radius_psf2) * (float)w * 0.5f;
    const float inner = r1 < r2 ? r1 : r2, outer = r1 < r2 ? r2 : r1;
    // The ring between the radii counts as at least one pixel wide. At width 2000, radii 0.1 and
    // 0.15 give 100 and 150 pixels and a margin of 151.
    margin = std::ceil(inner + std::max(outer - inner, 1.0f)) + 1;
  } else {
    const bool stretch = kind == RACK_ELLIPSE || (kind == RACK_POLYGON && !match_radii.value);
    float rx = (float)in_range(radius_x) * (float)w * 0.5f;
    float ry = stretch ? (float)in_range(radius_y) * (float)w * 0.5f : rx;
    if (rx < 0.5f) rx = 0.5f;
    if (ry < 0.5f) ry = 0.5f;
    // At width 1920 a radius of 0.03 is 28.8 pixels, so the margin is 29 + 1 = 30.
    margin = std::ceil(std::fmax(rx, ry)) + 1;
  }
  // The engine takes grids of at most 8192 a side: a larger frame cannot
  // render at any memory.
  const double pw = w + 2 * margin, ph = h + 2 * margin;
  if (pw > 8192 || ph > 8192) return kFrameBeyondReach;
  const double gw = DefocusEngine::next_power_of_two((int)pw), gh = DefocusEngine::next_power_of_two((int)ph);
  // The grids dominate the total. A 1920 x 1080 frame with a margin of 30 needs 1980 x 1140, which
  // rounds up to 2048 x 2048; five such grids at 8 bytes a cell come to about 168 million bytes,
  // and twice that in extreme precision.
  bytes += 5 * gw * gh * (extreme_precision.value ? 16 : 8);
  return bytes;
}

void RackDefocus::process_frame() {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  if (!a || !out) return;
  // Saved values beyond the ranges read as the nearest ends.
  for (FloatControlQ7* c : std::initializer_list<FloatControlQ7*>{&radius_x, &radius_y, &rotation, &bright_emphasis,
                                                                   &radius_psf1, &radius_psf2})
    keep_in_range(*c);
  keep_in_range(sides);
  keep_in_range(centre);
  // The engine (with its grids and the transformed kernel) and the 16-bit
  // records stay from frame to frame; the kernel is made again only when
  // what shapes it changes.
  const int precision = extreme_precision.value ? 2 : 1;
  // The precision is handed over when the engine is constructed, so a change calls for a new
  // engine. The old kernel goes with it, which is why kernel_made_ is cleared below.
  if (engine_ && engine_->precision != precision) {
    delete engine_;
    engine_ = nullptr;
  }
  if (!engine_) {
    engine_ = new (std::nothrow) DefocusEngine(precision);
    kernel_made_ = false;
  }
  if (!engine_) {
    pass_input_through(input[0], out, "RackDefocus: not enough memory for the defocus; the input is passed through.");
    return;
  }
  DefocusEngine* engine = engine_;
  // The output record is created to match the source record, so a new frame size replaces both.
  if (source_record_ && (source_record_->width != a->width || source_record_->height != a->height)) {
    destroy_image_record(source_record_);
    destroy_image_record(output_record_);
    source_record_ = output_record_ = nullptr;
  }
  if (!source_record_) source_record_ = create_image_record(a->width, a->height, 4, SAMPLE_U16, 1);
  // Tested apart from the source record: if only this allocation failed on an earlier frame, it is
  // tried again here.
  if (source_record_ && !output_record_) output_record_ = create_image_record_like(source_record_);
  ImageRecord* s = source_record_;
  ImageRecord* o = output_record_;
  if (!s || !o || !a->pixels) {
    pass_input_through(input[0], out, "RackDefocus: not enough memory for the defocus; the input is passed through.");
    return;
  }
  fill_record(a, s);
  // The cast to PluginQ7* matters: engine_runner turns the void* back into exactly that type, and
  // a pointer to another base or to the whole object could hold a different address.
  engine->set_row_runner(static_cast<PluginQ7*>(this), &engine_runner);
  engine->set_abort_check(static_cast<PluginQ7*>(this), &engine_abort);

  const int w = a->width, h = a->height;
  const int kind = shape.value;
  const bool stretch = kind == RACK_ELLIPSE || (kind == RACK_POLYGON && !match_radii.value);
  // Radii are fractions of half the width: 0.03 at width 1920 is 28.8 pixels. Radius Y is scaled
  // by the width too, so equal values give a round shape before pixel aspect. Any change here
  // belongs in frame_memory as well.
  float rx = (float)radius_x.value * (float)w * 0.5f;
  float ry = stretch ? (float)radius_y.value * (float)w * 0.5f : rx;
  if (rx < 0.5f) rx = 0.5f;
  if (ry < 0.5f) ry = 0.5f;
  // The output carries the host's pixel aspect; the inputs are always square.
  engine->set_pixel_aspect((float)out->pixel_aspect, (float)out->aspect_y);

  ImageRecord* b = nullptr;
  const float angle = (float)rotation.value;
  // Everything that shapes a circle, ellipse or polygon kernel has to be in the key; a value left
  // out would keep the old kernel in use after it changed.
  const KernelKey key = {s->width, s->height, kind, rx, ry, angle, sides.value, (float)out->pixel_aspect,
                         (float)out->aspect_y};
  // The comparison is by bytes, so 0.0 and -0.0 differ, which costs no more than making the kernel
  // again.
  const bool same_kernel = kernel_made_ && engine->kernel && std::memcmp(&key, &kernel_key_, sizeof key) == 0;
  // Cleared before the attempt, so a kernel that fails to build is not taken for a good one on the
  // next frame.
  if (!same_kernel) kernel_made_ = false;
  if (same_kernel) {
    // The kernel of the last frame still holds.
  } else if (kind == RACK_CIRCLE || kind == RACK_ELLIPSE) {
    kernel_made_ = engine->make_shape_kernel(s->width, s->height, DEFOCUS_KERNEL_ELLIPSE, rx, ry, angle, 6);
  } else if (kind == RACK_POLYGON) {
    kernel_made_ = engine->make_shape_kernel(s->width, s->height, DEFOCUS_KERNEL_POLYGON, rx, ry, angle, sides.value);
  } else if (kind == RACK_IMAGE) {
    // kernel_made_ stays false on this path, so the aperture kernel is made afresh on every frame
    // and changes in input B are picked up without being part of the key.
    float r1 = (float)radius_psf1.value * (float)w * 0.5f;
    float r2 = (float)radius_psf2.value * (float)w * 0.5f;
    // Sorting lets the two radii be set in either order. At width 1920, 0.15 and 0.1 become inner
    // 96 and a ring 48 pixels wide.
    const float inner = r1 < r2 ? r1 : r2, outer = r1 < r2 ? r2 : r1;
    // Adding 0.5 rounds to the nearest pixel: a centre of 0.5 at width 1921 is 960.5 and becomes
    // 961. The value was clamped to its range above.
    const int cx = (int)(centre.x * w + 0.5), cy = (int)(centre.y * h + 0.5);
    b = rgba_image_to_record(input[1].image);
    if (b) engine->make_image_kernel(b, cx, cy, inner, outer - inner);
  }
  // Stored only after success, so the key always describes the kernel the engine holds.
  if (kernel_made_) kernel_key_ = key;
  // The engine keeps the error of its last call: the first step that
  // failed is the cause told.
  int error = same_kernel ? DEFOCUS_OK : engine->get_error();
  engine->set_source(s);
  // Read only while no error is held, so a later call cannot replace the first cause. With a
  // reused kernel the check starts at DEFOCUS_OK, since no kernel call was made this frame whose
  // result could be read.
  if (error == DEFOCUS_OK) error = engine->get_error();
  engine->set_highlight_emphasis((float)bright_emphasis.value);
  if (alpha_flag) engine->set_emphasise_alpha(emphasise_alpha.value);
  // A kernel, source or render that fails leaves the render failing: the
  // frame is not the defocus, and input A passes through with the reason.
  const bool no_aperture = kind == RACK_IMAGE && !same_kernel && !b;
  // Without an aperture record no kernel was made this frame, so render is skipped rather than run
  // with whatever the engine still holds.
  const bool rendered = !no_aperture && engine->render(o, alpha_flag ? 15 : 7);
  // Released ahead of the failure branch, so both ways out free it.
  destroy_image_record(b);
  if (!rendered) {
    // No earlier step reported a fault, so the cause is the render's own.
    if (error == DEFOCUS_OK) error = engine->get_error();
    char line[160];
    if (no_aperture)
      std::snprintf(line, sizeof line, "RackDefocus: not enough memory for the aperture image; the input is passed "
                                       "through.");
    else if (error == DEFOCUS_NO_MEMORY)
      std::snprintf(line, sizeof line, "RackDefocus: not enough memory for the defocus; the input is passed through.");
    else
      std::snprintf(line, sizeof line,
                    "RackDefocus: the defocus cannot be rendered (engine error %d); the input is passed through.",
                    error);
    pass_input_through(input[0], out, line);
    return;
  }
  image_record_to_image(o, out);
  if (!alpha_flag) out->copy_alpha_from(a);
}

void RackDefocus::draw() {
  const bool show = shape.value == RACK_IMAGE;
  // Set before the early return, so that handles shown for Image are hidden once another shape is
  // chosen.
  centre_handle.shown = inner_handle.shown = outer_handle.shown = show;
  if (!show) return;
  centre_handle.x = (float)centre.x;
  centre_handle.y = (float)centre.y;
  draw_crosshair(&centre_handle);
  CircleOverlayQ7* circles[2] = {&inner_handle, &outer_handle};
  const double sizes[2] = {radius_psf1.value, radius_psf2.value};
  for (int i = 0; i < 2; ++i) {
    CircleOverlayQ7* c = circles[i];
    c->x = (float)centre.x;
    c->y = (float)centre.y;
    // The aperture is cut from input B as a circle of pixels, whatever the
    // pixel aspect: so is the ring.
    c->size_x = (float)sizes[i];
    c->size_y = (float)sizes[i];
    c->angle = 0;
    c->circle = 1;
    // The PSF1 ring is solid and the PSF2 ring dashed. They go by control and not by size, so the
    // ring called inner can be the larger one.
    c->dashed = i;
    draw_circle(c);
  }
}

// Every event goes to all three handles, which were bound to the same handle_grabbed and so share
// the record of what is being dragged.
void RackDefocus::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  inner_handle.mouse(action, x, y);
  outer_handle.mouse(action, x, y);
}

static bool shape_changed(PluginQ7* effect, NodeQ7*, int, double time) {
  static_cast<RackDefocus*>(effect)->update_shape_enables(nullptr, time);
  return true;
}

// Match Radii affects only whether Radius Y is live, so the narrower rule is enough.
static bool match_changed(PluginQ7* effect, NodeQ7*, int, double time) {
  static_cast<RackDefocus*>(effect)->update_radius_enables(nullptr, time);
  return true;
}

static std::vector<ControlSpec> rackdefocus_controls() {
  using I = RackDefocusInfo;
  // The upper limits bound the kernel: Radius X at 0.3 is 288 pixels on a 1920-wide frame, and a
  // PSF radius at 1 is 960.
  return {
      option<&I::shape>("Shape: %s", "Circle,Ellipse,Polygon,Image", 0, 0, 0).on_change(shape_changed),
      checkbox<&I::match_radii>("Match Radii", true, 1, 0).on_change(match_changed),
      numeric<&I::radius_x>("Radius X", 0.03, 0, 0.3, 0.01, 1, 1),
      numeric<&I::radius_y>("Radius Y", 0.03, 0, 0.3, 0.01, 1, 2),
      numeric<&I::sides>("Sides", 6, 3, 20, 1, 2, 3),
      numeric<&I::rotation>("Rotation", 0, -1000, 1000, 0.01, 2, 2),
      numeric<&I::bright_emphasis>("Bright Empha", 50, 1, 100, 0.01, 2, 1),
      checkbox<&I::emphasise_alpha>("Emphasise Al", false, 2, 0).disabled(),
      checkbox<&I::extreme_precision>("Extreme Prec", false, 0, 3).disabled(),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, 0, 1, 0.001, 1, 3),
      numeric<&I::radius_psf1>("Radius PSF1", 0.1, 0.001, 1, 0.001, 1, 5),
      numeric<&I::radius_psf2>("Radius PSF2", 0.15, 0.001, 1, 0.001, 1, 6),
      label("RackDefocus", 4, 0),
  };
}

static void rackdefocus_bind(NodeQ7*, PluginQ7* effect) {
  RackDefocus* e = static_cast<RackDefocus*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->centre_handle.diagonals = 0;
  // The same control is bound to both axes, so dragging a ring keeps it a circle. Its position is
  // not bound here; draw copies it from the centre each time.
  e->inner_handle.bind(e, &e->handle_grabbed, &e->radius_psf1, &e->radius_psf1);
  e->outer_handle.bind(e, &e->handle_grabbed, &e->radius_psf2, &e->radius_psf2);
  const int yellow[4] = {65535, 65535, 0, 65535};
  for (int i = 0; i < 4; ++i) {
    e->centre_handle.colour[i] = 65535;
    e->inner_handle.colour[i] = yellow[i];
    e->outer_handle.colour[i] = yellow[i];
  }
}

ZEPHRONS_EFFECT(RackDefocus, RackDefocusInfo, "2FD3AFEC-CDAB-453d-9E3A-F3E6DDA03F08", 2, rackdefocus_controls,
                rackdefocus_bind)
