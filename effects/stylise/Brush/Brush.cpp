/*
 * Paints brush strokes over a copy of input B, level by level, with sizes and angles taken from a
 * blurred luminance picture of input D. process_frame() copies the controls into `settings`, has
 * the masks built, blurs D into direction_ and measures its largest gradient; only then can
 * paint_rows() run. For each position paint_rows() asks stroke_size_and_angle() for two indices,
 * picks the mask they select and hands it to render_stroke(). The presets are tables of control
 * values, written a whole column at a time by the control reactions. The mask list is made once in
 * the constructor and kept until the destructor.
 */
#include "Brush.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "brush_mask_data.h"
#include "framework/enable_rules.h"
#include "imagelib/recursive_gaussian.h"
#include "imagelib/vector_helpers.h"

// ---------------------------------------------------------------- effect

Brush::Brush() {
  // Each table spreads its range over 2048 entries: one full turn for the sine, -4 to just under 4
  // for tanh and -1 to just under 1 for acos. Entry 1024 is the midpoint, so it holds sin(pi),
  // tanh(0) and acos(0).
  for (int i = 0; i < 2048; ++i) {
    sine_table[i] = (float)std::sin(i * 0.00048828125 * 6.283185308);
    tanh_table[i] = (float)std::tanh(i * 0.00048828125 * 8 - 4);
    acos_table[i] = (float)std::acos(2 * i * 0.00048828125 - 1);
  }
  // Every instance starts from the same seed, so the stroke positions do not depend on when the
  // effect was created.
  int seed = -1;
  for (float& v : stroke_random_table_) v = random_.uniform(&seed);

  BrushMaskList* list = BrushMaskList::create();
  if (!list) {
    std::fputs("pbs failed ooops!!!!!\n", stderr);
  } else {
    // `settings` takes the list only once every mask and the empty user brush are in it. After the
    // first failure the loop stops and the partial list is deleted, leaving list_ready unset.
    bool all = true;
    for (int k = 0; k < kBrushMaskCount && all; ++k) {
      const BrushMaskData& d = kBrushMaskData[k];
      std::vector<int> values(d.cells, d.cells + (size_t)d.width * d.height);
      all = list->add_values(d.name, d.width, d.height, values.data()) != nullptr;
    }
    all = all && list->add_empty("user_brush_1", 128, 128) != nullptr;
    if (all) {
      settings.list = list;
      list_ready = true;
    } else {
      delete list;
    }
  }
}

Brush::~Brush() {
  // The mask tables go before the list they were built from. water_ comes from calloc and the name
  // fields are released with free, so neither may be passed to delete.
  free_mask_tables(settings);
  delete settings.list;
  for (char* p : name_fields_) std::free(p);
  delete direction_;
  std::free(water_);
}

// ---------------------------------------------------------------- panel

void Brush::update_matte_enables(double time) { enable_while_checked(use_matte, {&invert_matte}, time); }

// The same rule runs as the reaction of Use Matte, there with the time of the change.
void Brush::prepare_frame() { update_matte_enables(0); }

namespace {

// One column of the Style table, in the order it is written.
struct BrushStylePreset {
  // Presets hold control units, not the scaled values in `settings`: an influence of 100 becomes
  // 1.0 in process_frame().
  double influence;
  int brush, min, max, sizes;
  double start, end;
  int angles;
  double steps, f1, f2, f3, detailing;
  int quantity;
};

// One column of the Demos and More Demos tables.
struct BrushDemoPreset {
  // The brush in here need not match the style below: Oil2 pairs brush 1 with style 9.
  BrushStylePreset s;
  int style, max_levels, start_level, end_level, skip_level;
  bool reverse;
  int box[3];  // More Demos only
};

// Felt tip, Splat, Water, Stipple, Pencil, Pastel, Chalk, Splodge, Oil, Cubic.
const BrushStylePreset kStylePresets[10] = {
    {0, 1, 3, 15, 21, 0, 0, 1, 100, 3, 1, 0, 20, 2},
    {0, 2, 5, 80, 21, -180, 180, 1, 100, 2.32, 3.25, 0, 10, 2},
    {0, 3, 14, 46, 21, -180, 180, 16, 100, 3.28, 0, 0, 20, 1},
    {0, 4, 4, 17, 21, -180, 180, 16, 100, 0.01, 0.17, 0.25, 20, 3},
    {100, 5, 1, 5, 21, 45, 45, 1, 100, 1.6, 0, 0.5, 10, 1},
    {0, 6, 4, 12, 21, -180, 180, 16, 100, 0.8, 0, 0, 40, 2},
    {0, 7, 4, 27, 21, -45, 45, 2, 100, 0.6, 0, 0, 8, 2},
    {0, 8, 8, 18, 21, -180, 180, 16, 80, 0.9, 0.2, 0, 20, 2},
    {0, 9, 16, 33, 21, -180, 180, 16, 100, 1.6, 2, 0, 20, 1},
    {0, 10, 8, 80, 21, -180, 180, 16, 100, 1, 0, 2, 20, 1},
};

// Water1..4, Oil1..4, Chalk1..4, FeltTip1, FeltTip2.
const BrushDemoPreset kDemoPresets[14] = {
    {{0, 3, 11, 18, 21, -180, 180, 16, 100, 4.34, 0.41, 0, 10, 2}, 3, 7, 1, 7, 1, true, {0, 0, 0}},
    {{0, 3, 14, 22, 21, -180, 180, 16, 100, 1.7, 0, 0, 20, 1}, 3, 7, 1, 10, 1, false, {0, 0, 0}},
    {{0, 3, 8, 11, 21, -180, 180, 16, 100, 2.132, 0.06, 0, 20, 2}, 3, 7, 1, 10, 1, false, {0, 0, 0}},
    {{0, 3, 11, 44, 21, -180, 180, 42, 100, 7.15, 0.07, 0, 15, 1}, 3, 7, 1, 10, 1, true, {0, 0, 0}},
    {{0, 9, 16, 33, 21, -180, 180, 16, 100, 1.6, 2, 0, 20, 1}, 9, 7, 1, 7, 1, true, {0, 0, 0}},
    {{0, 1, 16, 33, 21, -180, 180, 16, 100, 0.94, 0, 0, 20, 1}, 9, 7, 1, 7, 1, true, {0, 0, 0}},
    {{0, 9, 8, 67, 9, -180, 180, 16, 100, 1, 2, 0, 20, 1}, 9, 7, 1, 10, 1, true, {0, 0, 0}},
    {{0, 9, 8, 67, 9, -180, 180, 32, 100, 1.87, 2, 0, 100, 1}, 9, 7, 1, 10, 1, false, {0, 0, 0}},
    {{0, 7, 8, 36, 21, -45, 45, 2, 100, 1, 0, 0, 50, 2}, 7, 7, 1, 10, 1, false, {0, 0, 0}},
    {{0, 7, 15, 36, 21, -180, 180, 18, 100, 0.7, 0.5, 0, 166, 2}, 7, 7, 1, 7, 1, false, {0, 0, 0}},
    {{0, 5, 4, 24, 21, -180, 180, 21, 88, 0.45, 0.66, 0, 50, 2}, 7, 7, 1, 7, 1, false, {0, 0, 0}},
    {{50, 5, 4, 27, 21, -180, 180, 21, 100, 0.88, 0, 0.62, 50, 2}, 7, 7, 1, 7, 1, false, {0, 0, 0}},
    {{0, 1, 3, 48, 21, 0, 0, 1, 100, 0.5, 1, 0, 80, 2}, 1, 7, 1, 7, 1, true, {0, 0, 0}},
    {{0, 1, 12, 48, 21, 0, 0, 1, 100, 0.4, 2, 0, 0, 1}, 1, 7, 1, 7, 1, true, {0, 0, 0}},
};

// Pastel1, Pastel2, Pencil1..4, Splat1, Splat2, Stipple1, Stipple2,
// Splodge1, Splode2, Cubic1, Cubic2.
const BrushDemoPreset kMoreDemoPresets[14] = {
    {{0, 6, 8, 24, 21, -180, 180, 21, 100, 0.71, 0, 0, 40, 1}, 6, 7, 1, 7, 1, true, {25856, 5376, 5376}},
    {{0, 6, 8, 11, 21, 45, 180, 1, 100, 0.51, 0, 0, 40, 1}, 6, 7, 1, 7, 1, false, {25856, 5376, 5376}},
    {{100, 5, 2, 5, 21, -180, 180, 21, 100, 1.29, 0, 0.88, 16, 1}, 5, 7, 1, 7, 1, false, {32640, 32640, 32640}},
    {{100, 5, 2, 5, 21, -180, 180, 21, 100, 0, 0, 1.25, 46, 1}, 5, 7, 1, 7, 1, false, {32640, 18176, 18176}},
    {{100, 5, 2, 5, 21, -45, 180, 1, 100, 0, 0, 1, 46, 1}, 5, 7, 1, 7, 1, false, {32640, 18176, 18176}},
    {{0, 5, 2, 5, 21, -45, 180, 1, 100, 0.62, 0, 0.51, 46, 1}, 5, 7, 1, 7, 1, false, {32640, 32640, 32640}},
    {{0, 2, 5, 29, 21, -180, 180, 1, 100, 2.32, 3.25, 0, 10, 1}, 2, 7, 1, 7, 1, true, {32640, 32640, 32640}},
    {{0, 2, 8, 11, 21, -180, 180, 21, 100, 2.32, 3.44, 0, 100, 1}, 2, 7, 1, 7, 1, true, {32640, 32640, 32640}},
    {{0, 4, 4, 17, 21, -180, 180, 21, 100, 0.77, 0.5, 0.12, 20, 1}, 4, 7, 1, 7, 1, false, {32640, 32640, 32640}},
    {{0, 4, 3, 5, 21, -180, 180, 21, 100, 0.2, 0.2, 0.2, 0, 1}, 4, 7, 1, 7, 1, false, {32640, 32640, 32640}},
    {{0, 8, 8, 8, 21, -180, 180, 21, 100, 0.9, 0.2, 0, 20, 1}, 8, 7, 1, 7, 1, false, {25856, 5376, 5376}},
    {{0, 8, 8, 34, 21, -180, 180, 12, 100, 0.21, 0.56, 0.29, 20, 1}, 8, 7, 1, 7, 1, false, {32640, 32640, 32640}},
    {{0, 10, 17, 34, 21, -180, 180, 21, 100, 1, 0, 2, 0, 1}, 10, 7, 1, 7, 1, false, {32640, 32640, 32640}},
    {{0, 10, 11, 100, 21, -180, 180, 21, 100, 3.1, 0.6, 0, 200, 1}, 10, 7, 1, 7, 1, true, {32640, 32640, 32640}},
};

// Writes every control a style governs, but not the style control itself, so that the reaction of
// that control can call this.
void write_style_column(Brush* e, const BrushStylePreset& p, double t) {
  e->influence.set(t, p.influence);
  e->brush.set(t, p.brush);
  e->min_size.set(t, p.min);
  e->max_size.set(t, p.max);
  e->sizes.set(t, p.sizes);
  e->start_angle.set(t, p.start);
  e->end_angle.set(t, p.end);
  e->angles.set(t, p.angles);
  e->colour_steps.set(t, p.steps);
  e->f1.set(t, p.f1);
  e->f2.set(t, p.f2);
  e->f3.set(t, p.f3);
  e->detailing.set(t, p.detailing);
  e->quantity.set(t, p.quantity);
}

// Writes at time -1, unlike the style preset, which uses the time of the change. The box colour is
// written only for More Demos, as the first table has just zeros there.
void write_demo_column(Brush* e, const BrushDemoPreset& p, bool with_box) {
  const double t = -1.0;
  write_style_column(e, p.s, t);
  e->style.set(t, p.style);
  e->max_levels.set(t, p.max_levels);
  e->start_level.set(t, p.start_level);
  e->end_level.set(t, p.end_level);
  e->skip_level.set(t, p.skip_level);
  e->reverse_bias.set(t, p.reverse ? 1 : 0);
  if (with_box) e->box_colour.set(t, p.box[0], p.box[1], p.box[2], 0);
}

}  // namespace

// Runs when Style changes and when Reset Style is pressed, the latter putting back the values of
// the current style. Choices count from 1, so style 3 reads entry 2; a value outside 1..10 changes
// nothing.
void Brush::apply_style_preset(double time) {
  int v = 0;
  style.get_at(time, &v);
  if (v < 1 || v > 10) return;
  write_style_column(this, kStylePresets[v - 1], time);
}

void Brush::apply_demo_preset() {
  // Must come before the column is written: the column sets the style, whose own reaction is
  // apply_style_preset(), and that would replace the demo's stroke values with the plain style's.
  style.suppress_once = true;
  int v = 1;
  demos.get_at(-1.0, &v);
  // Choice 5 (Oil1) reads entry 4; a value outside 1..14 falls back to the first entry.
  write_demo_column(this, kDemoPresets[v >= 2 && v <= 14 ? v - 1 : 0], false);
}

void Brush::apply_more_demo_preset() {
  style.suppress_once = true;
  int v = 1;
  more_demos.get_at(-1.0, &v);
  write_demo_column(this, kMoreDemoPresets[v >= 2 && v <= 14 ? v - 1 : 0], true);
}

// ---------------------------------------------------------------- frame

void Brush::pass_through(const char* what) {
  pass_input_through(input[0], out_, warning_,
                     std::string("Brush: cannot allocate ") + what + "; input A is passed through.");
}

// Gives the size index z (0..n-1) and the angle index a for a stroke at (x, y). The caller must
// keep x + d_ and y + d_ inside the picture, as both neighbours are read. On false, z and a are
// left untouched.
bool Brush::stroke_size_and_angle(int x, int y, int* z, int* a) const {
  const BrushStrokeSettings& s = settings;
  const RgbaImage* T = direction_;
  const int t0 = T->at(x, y).r;
  Vec3 v = {(float)(t0 - T->at(x + d_, y).r), (float)(t0 - T->at(x, y + d_).r), 0.0f};
  const float L = vec3_normalize(&v);
  float m = 0;
  // Styles 1 and 8 take the size from the brightness itself, so they also work on a flat picture.
  // With n = 21, f1 = 1 and t0 = 10000, style 1 has t = 20000 and m = 12.2, cut to 12; reversed it
  // is 20 - 12 = 8.
  if (s.style == 1 || s.style == 8) {
    int t = t0;
    if (s.style == 1) t = std::min(32767, (int)((s.f1 + 1.0f) * (float)t));
    m = (float)(int)((double)(s.n - 1) * t * 3.0518509447574615e-05);
    if (reverse_) m = (float)(s.n - 1) - m;
  } else {
    // A flat direction picture has no largest gradient: no size.
    if (!gradient_valid_) return false;
    // The steepest gradient of the frame maps to n - 1. Here reversal comes before the cut to an
    // integer, so 12.2 of 20 turns into 7.8 and then 7, not 8.
    m = L * inverse_gradient_ * (float)(s.n - 1);
    m = std::max(0.0f, m);
    m = std::min((float)(s.n - 1), m);
    if (reverse_) m = (float)(s.n - 1) - m;
  }
  *z = (int)m;
  // Maps the x component from -1..1 to table entries 0..2047. The clamp keeps a component that
  // rounding pushed past 1 from indexing outside the table.
  float o = (v.x + 1.0f) * 0.5f;
  o = o < 0 ? 0 : o > 1 ? 1 : o;
  float theta = acos_table[(int)(o * 2047.0f)];
  // acos covers only half a turn; the sign of y picks the other half. The angle then goes from
  // -pi..pi to 0..angles-1: with 16 angles, a gradient of (0, -1) gives about 0.75 of a turn and
  // index 11.
  if (!(v.y < 0)) theta = -theta;
  *a = (int)((theta + 3.141592653589793) * 0.15915494307111402 * (s.angles - 1));
  return true;
}

// Walks the stroke positions of the whole frame whatever the band: first and last only travel in
// the worker passed to render_stroke(). The random counters start at 0 in each call, so all bands
// meet the same positions in the same order.
void Brush::paint_rows(int first, int last, int level) {
  const BrushStrokeSettings& s = settings;
  const int W = out_->width, H = out_->height, d = d_;
  BrushWorker w = {first, last, level, 0, 0, 16384, 1.0f};
  // Until a stroke is painted, the first mask supplies the width and height that the random mode
  // reads.
  const BrushMaskPlane* mask = &s.turned[0];
  const int limit = W - d - 1;
  if (limit < 1) return;  // no room for a stroke (tested before the column wraps)
  // quantity divides the advance below, so it may not be 0.
  const float q = (float)std::max(1, s.quantity);
  const float g = 4.0f / s_;
  const float G = (float)spacing_base_;
  const int A = s.angle_count;
  int c = 1;
  for (int r = 0; r < H - d - 1; ++r) {
    if (check_abort(this)) return;
    // The overshoot of one row carries into the next, which keeps strokes from lining up at the
    // left edge: with limit 100, a row that ends at column 130 starts the next one at 30.
    c = c % limit;
    while (c < limit) {
      // The random mode shifts the row by up to half the height of the mask painted last. Both
      // modes are then held to rows whose lower neighbour, d rows down, still lies in the picture.
      int y = s.use_random ? (int)((0.5f - next_random(w.j)) * (float)mask->height + (float)r) : r + 2;
      if (y < 1)
        y = 1;
      else if (y > H - d - 2)
        y = H - d - 2;
      bool paint = true;
      if (s.use_matte) {
        // Without inversion strokes land where the matte's red is not 0, with inversion where it
        // is exactly 0; there are no partial weights.
        const bool clear = c_->at(c, r).r == 0;
        paint = s.invert_matte ? clear : !clear;
      }
      int z = 0, a = 0;
      // Only sizes within this level's window are painted. Both ends count, so a size on the
      // border of two adjoining levels is painted in both.
      if (paint && stroke_size_and_angle(c, y, &z, &a) && z >= smallest_ && z <= largest_) {
        // The tables hold A masks for each size, one size after the other. The limits keep the
        // index inside even if the angle count of the tables is below the one the angle index was
        // scaled by.
        z = std::min(z, s.n - 1);
        a = std::min(a, A - 1);
        mask = &s.turned[(size_t)z * A + a];
        render_stroke(c, y, *mask, w);
      }
      int advance;
      // Both draws are made even where nothing was painted, so the random sequence depends only on
      // the walk. The random mode spaces strokes by the last mask's width, the other by the common
      // base and more densely at higher levels: base 15, g = 4, q = 1, draws 0.5 and 0.25 and
      // spacing 1 give 30 + 15 = 45 columns at level 1 and 15 + 7 = 22 at level 2.
      if (s.use_random) {
        const float r1 = next_random(w.j), r2 = next_random(w.j);
        const float mw = (float)mask->width;
        advance = (int)((float)(int)(mw * r1 * g / q) * w.spacing) + (int)(mw * r2 * g / q);
      } else {
        const float r1 = next_random(w.i), r2 = next_random(w.i);
        const float ql = q * (float)level;
        advance = (int)((float)(int)(G * r1 * g / ql) * w.spacing) + (int)(G * r2 * g / ql);
      }
      // A draw near 0 gives no advance at all; the minimum of 1 keeps the loop from standing
      // still.
      c += std::max(1, advance);
    }
  }
}

void Brush::process_frame() {
  (void)check_abort(this);
  // Ranges come first because later steps lean on them: max_levels is a divisor, and a skip_level
  // of 0 would never leave the level loop.
  keep_all_in_range({&influence, &start_angle, &end_angle, &colour_steps, &f1, &f2, &f3, &detailing, &blend},
                    {&quantity, &min_size, &max_size, &sizes, &angles, &max_levels, &start_level, &end_level,
                     &skip_level});
  a_ = input[0].image;
  b_ = input[1].image;
  c_ = input[2].image;
  const RgbaImage* D = input[3].image;
  out_ = output.image;
  const int W = out_->width, H = out_->height;

  const float b = (float)(blend.value * 0.01);
  // A full blend shows input A alone, so no masks or working pictures are made.
  if (b == 1.0f) {
    out_->copy_rgb_from(a_);
    if (!alpha_flag) out_->copy_alpha_from(a_);
    return;
  }

  delete direction_;
  direction_ = new_rgba_image(W, H);
  if (!direction_) {
    pass_through("the direction picture");
    return;
  }
  direction_->fill(0, 0, 0, 0);

  BrushStrokeSettings& s = settings;
  s_ = out_->scale_720;
  s.style = style.value;
  s.box[0] = box_colour.r;
  s.box[1] = box_colour.g;
  s.box[2] = box_colour.b;
  s.influence = (float)(influence.value * 0.01);
  s.use_matte = use_matte.value;
  s.invert_matte = invert_matte.value;
  // Sizes are divided by the frame scale, so strokes keep their proportion to the frame: at scale
  // 0.5 a minimum of 5 becomes 10. The lower limits 1 and 2 guard against sizes that shrink to
  // nothing.
  s.min = std::max(1, (int)((float)min_size.value / s_));
  s.max = std::max(2, (int)((float)max_size.value / s_));
  s.n = sizes.value;
  s.start_angle = (float)start_angle.value;
  s.end_angle = (float)end_angle.value;
  s.angles = angles.value;
  // Percent to 15-bit: 50 becomes 16383.
  s.colour_steps = (int)(colour_steps.value * 327.67);
  s.f1 = (float)f1.value;
  s.f2 = (float)f2.value;
  s.f3 = (float)f3.value;
  s.detailing = (int)detailing.value;
  s.quantity = quantity.value;
  s.max_levels = max_levels.value;
  s.start_level = start_level.value;
  s.end_level = end_level.value;
  s.skip_level = skip_level.value;
  s.use_random = use_random.value;
  s.frame_width = W;
  s.frame_height = H;
  reverse_ = reverse_bias.value;

  std::free(water_);
  water_ = nullptr;
  if (s.style == 3) {
    // Zeroed, so a pixel whose weight stays 0 ends up showing input B.
    water_ = (int*)std::calloc((size_t)W * H, sizeof(int));
    if (!water_) {
      pass_through("the water weights");
      return;
    }
  }
  for (int slot = 1; slot <= 3; ++slot) set_brush_names(slot, brush.value, s);

  // A frame with no room for a stroke (a row or a column within the
  // gradient step of both sides) needs no masks: it is the canvas.
  d_ = std::max(1, 2 * (H / 512));
  // d_ grows with the frame height: 1080 rows give 2 * 2 = 4, anything below 512 rows gives 1. The
  // order of the test below matters, as a frame without room must not build masks.
  const bool room = W - d_ - 1 >= 1 && H - d_ - 1 >= 1;
  if (!room || build_mask_tables(s) == 0) {
    warning_.clear();
    const RgbaImage* dsrc = D;
    // out_ serves as scratch space here: it holds D's luminance until the blur has read it into
    // direction_, and only afterwards receives the canvas. The two steps cannot be swapped.
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        const RgbaPixel* in = dsrc->row(y);
        RgbaPixel* o = out_->row(y);
        for (int x = 0; x < W; ++x) {
          const uint16_t L = (uint16_t)in[x].luma();
          o[x] = {L, L, L, in[x].a};
        }
      }
    });
    // The blur returns 0 unless memory ran out on the way.
    if (recursive_gaussian_blur_channel(direction_, (float)s.detailing / s_, out_, 2, 0, 0) != 0) {
      // This return skips the cleanup at the end of the function, so everything taken so far is
      // released here.
      free_mask_tables(s);
      pass_through("the blur of the direction picture");
      delete direction_;
      direction_ = nullptr;
      std::free(water_);
      water_ = nullptr;
      return;
    }
    out_->copy_with_gains(b_, 1, 1, 1, 1);

    // Size indices per level, rounded: 21 sizes over 7 levels give 3. At least 1, or each level
    // would cover a single index.
    int O = (int)((float)s.n / (float)s.max_levels + 0.5f);
    O = std::max(1, O);
    spacing_base_ = s.use_random ? 1 : s.min + s.max;

    // The largest gradient step of the direction picture.
    const int d = d_;
    // One slot per row lets the bands write without sharing a maximum. The start value lies below
    // any length, so rows that are not visited cannot win.
    std::vector<float> row_max((size_t)std::max(H, 1), -9999.9f);
    const RgbaImage* T = direction_;
    run_rows_fn(H - d - 1, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        float best = -9999.9f;
        for (int x = 0; x <= W - d - 2; ++x) {
          const int a = T->at(x, y).r;
          // The same differences as in stroke_size_and_angle(); dropping the signs leaves the
          // length unchanged.
          Vec3 v = {(float)std::abs(a - T->at(x + d, y).r), (float)std::abs(a - T->at(x, y + d).r), 0.0f};
          best = std::max(best, vec3_normalize(&v));
        }
        row_max[y] = best;
      }
    });
    float S = -9999.9f;
    for (float v : row_max) S = std::max(S, v);
    // A flat picture has a maximum of 0 and no usable inverse. Styles other than 1 and 8 then
    // paint no strokes, and the canvas stays as it is.
    gradient_valid_ = S > 0;
    inverse_gradient_ = gradient_valid_ ? 1.0f / S : 0.0f;

    // An end level below the start still paints the start level once.
    const int end = std::max(s.end_level, s.start_level);
    for (int level = s.start_level; room && level <= end; level += s.skip_level) {
      // Windows run from the highest indices down: with n = 21 and O = 3, level 1 takes 18..21,
      // level 2 takes 15..18 and level 7 takes 0..3. Levels past that shrink to index 0 alone.
      largest_ = std::max(0, s.n - (level - 1) * O);
      smallest_ = std::max(0, largest_ - O);
      // Every band walks every stroke: draws that depend on the rows a band
      // holds (cells stamped) give the same pixels on any machine.
      run_fixed_bands(H, [&](int first, int last) { paint_rows(first, last, level); });
    }

    if (water_) {
      const RgbaImage* B = b_;
      run_rows_fn(H, [&](int first, int last) {
        for (int y = first; y <= last; ++y) {
          RgbaPixel* o = out_->row(y);
          const RgbaPixel* bp = B->row(y);
          const int* X = water_ + (size_t)y * W;
          for (int x = 0; x < W; ++x) {
            // Weight k keeps the painted pixel and the rest comes from B. The weights add up to
            // 32767 while the shift divides by 32768, so a result can be one lower: k = 0 over a B
            // of 20000 gives 19999.
            const int k = X[x], u = 32767 - k;
            o[x].r = (uint16_t)((o[x].r * k + bp[x].r * u) >> 15);
            o[x].g = (uint16_t)((o[x].g * k + bp[x].g * u) >> 15);
            o[x].b = (uint16_t)((o[x].b * k + bp[x].b * u) >> 15);
          }
        }
      });
    }
    free_mask_tables(s);
    // b = 1 has already returned above, so this is a true mix with input A, laid over the finished
    // strokes and water.
    if (b > 0) out_->mix(b, a_);
  } else {
    // The masks cannot be had (the build said why).
    pass_input_through(input[0], out_, "");
  }
  delete direction_;
  direction_ = nullptr;
  std::free(water_);
  water_ = nullptr;
  // Unless alpha_flag is set, the alpha of the result is A's, whatever the canvas and strokes left
  // there.
  if (!alpha_flag) out_->copy_alpha_from(a_);
}

// ---------------------------------------------------------------- node

namespace {

// The cast holds because these reactions are attached only to the controls of Brush.
Brush* brush_of(PluginQ7* e) { return static_cast<Brush*>(e); }

// The time of the change is ignored, since demo presets write at time -1.
bool brush_demo(PluginQ7* e, NodeQ7*, int, double) {
  brush_of(e)->apply_demo_preset();
  return true;
}
bool brush_more_demo(PluginQ7* e, NodeQ7*, int, double) {
  brush_of(e)->apply_more_demo_preset();
  return true;
}

std::vector<ControlSpec> brush_controls() {
  using I = BrushInfo;
  // Shared by Style and Brush, so equal numbers mean equal names. The order is fixed by
  // kStylePresets and by the style numbers 1, 3 and 8 tested above; a new name can only go at the
  // end, together with a new table entry and a wider range in apply_style_preset().
  const char* styles = "Felt tip, Splat, Water, Stipple, Pencil, Pastel, Chalk, Splodge, Oil, Cubic";
  return {
      option<&I::demos>("Demos: %s",
                        "Water1,Water2,Water3,Water4,Oil1,Oil2,Oil3,Oil4,Chalk1,Chalk2,Chalk3,Chalk4,FeltTip1,"
                        "FeltTip2",
                        0, 3, 2)
          .on_change(brush_demo),
      option<&I::more_demos>("More Demos: %s",
                             "Pastel1,Pastel2,Pencil1,Pencil2,Pencil3,Pencil4,Splat1,Splat2,Stipple1,Stipple2,"
                             "Splodge1,Splode2,Cubic1,Cubic2",
                             0, 3, 3)
          .on_change(brush_more_demo),
      option<&I::style>("Style: %s", styles, 6, 0, 0).on_change(run_rule<&Brush::apply_style_preset>),
      colour<&I::box_colour>("BoxCol", 1, 1, 1, 2.00003, 0, 3),
      numeric<&I::influence>("Influence", 0, 0, 100, 0.01, 0, 2),
      checkbox<&I::reverse_bias>("Reverse Bias", false, 0, 7),
      option<&I::brush>("Brush: %s", styles, 6, 0, 1),
      numeric<&I::quantity>("Quantity", 1, 1, 20, 1, 2, 0),
      numeric<&I::min_size>("Min Brush Si", 5, 1, 100, 1, 1, 0),
      numeric<&I::max_size>("Max Brush Si", 10, 1, 100, 1, 1, 1),
      numeric<&I::sizes>("Brush Sizes", 21, 3, 100, 1, 1, 2),
      numeric<&I::start_angle>("Start Angle", -180, -360, 360, 0.01, 1, 3),
      numeric<&I::end_angle>("End Angle", 180, -360, 360, 0.01, 1, 4),
      numeric<&I::angles>("Angles", 16, 1, 90, 1, 1, 5),
      checkbox<&I::use_random>("Use Random", false, 1, 6),
      numeric<&I::colour_steps>("Colour steps", 100, 1, 100, 0.01, 2, 1),
      numeric<&I::f1>("Start Factor", 0.5, 0, 10, 0.01, 2, 7),
      numeric<&I::f2>("Start Factor", 0, 0, 10, 0.01, 2, 8),
      numeric<&I::f3>("Start Factor", 0, 0, 10, 0.01, 2, 9),
      numeric<&I::detailing>("Detailing", 4, 0, 200, 0.01, 2, 2),
      button<&I::reset_style>("Reset Style", 2, 6).on_change(run_rule<&Brush::apply_style_preset>).forward_never(),
      numeric<&I::max_levels>("Max Levels", 7, 1, 10, 1, 1, 7),
      numeric<&I::start_level>("Start Level", 1, 1, 10, 1, 1, 8),
      numeric<&I::end_level>("End Level", 7, 1, 10, 1, 1, 9),
      numeric<&I::skip_level>("Skip Level", 1, 1, 20, 1, 1, 10),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 7).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 2, 11).on_change(run_rule<&Brush::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 12),
      label("Brush", 4, 0),
      label("Tweaks", 4, 7),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Brush, BrushInfo, "7CEE77FD-3C3F-4a7d-AEF4-4B07BB05CA6E", 4, brush_controls, nullptr)
