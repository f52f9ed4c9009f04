/*
 * Fills a frame with fractal noise coloured along a spline of key colours, then leaves it plain,
 * mixes it with input A through a matte, or lays it over input A. process_frame rebuilds the key
 * table and the contrast curve in `keys` first, because the row methods only read them.
 * render_texture_rows writes straight into the output, and the two mixing passes rework that same
 * image in place, so they must follow it. The rest keeps the panel's disabled controls in step
 * with its switches, copies presets into the controls and connects the two on-screen handles.
 */
#include "Texture.h"

#include <cmath>
#include <new>

#include "sky_guards.h"
#include "sky_handles.h"
#include "texture_presets.h"

// ---------------------------------------------------------------- keys

void TextureKeys::release_keys() {
  // Null pointers and n = 0 mark the empty state, so this can run twice or on half-filled keys, as
  // build_colour_keys does after a failed allocation.
  for (float*& k : key) {
    delete[] k;
    k = nullptr;
  }
  n = 0;
}

void TextureKeys::release_curve() {
  delete[] curve;
  curve = nullptr;
}

// Goes over `seq` twice: first to count the digits and size the tables, then to turn each digit
// into a colour index. The panel's default "3311133224434" gives 13 keys, the first with colour
// index 2. A null text counts as an empty one.
bool build_colour_keys(TextureKeys* k, const char* seq, const unsigned short colours[7][3]) {
  k->release_keys();
  int digits = 0;
  for (const char* c = seq ? seq : ""; *c; ++c)
    if (*c >= '0' && *c <= '9') ++digits;
  const int n = digits >= 4 ? digits : 7;
  for (float*& p : k->key) {
    p = new (std::nothrow) float[n];
    if (!p) {
      k->release_keys();
      return false;
    }
  }
  // Set only once all four channels have their memory, so a nonzero n means that every key pointer
  // is usable.
  k->n = n;
  const char* c = seq ? seq : "";
  for (int i = 0; i < n; ++i) {
    int which = i;
    if (digits >= 4) {
      while (!(*c >= '0' && *c <= '9')) ++c;
      // The skip above needs no test for the end of the text, because the count has shown that n
      // digits are there. '1' to '7' become 0 to 6.
      const int d = *c++ - '0';
      which = d == 0 ? 0 : (d > 7 ? 6 : d - 1);
    }
    const unsigned short* rgb = colours[which];
    // The weights 5, 8 and 3 add up to 16, which the shift by 4 divides out again, so three
    // samples of 32767 give 32767.
    const int l = (5 * rgb[0] + 8 * rgb[1] + 3 * rgb[2]) >> 4;
    k->key[0][i] = rgb[0] / 32767.0f;
    k->key[1][i] = rgb[1] / 32767.0f;
    k->key[2][i] = rgb[2] / 32767.0f;
    k->key[3][i] = l / 32767.0f;
  }
  // shape_channel needs the range and middle of each channel for every pixel, so they are worked
  // out once here.
  for (int ch = 0; ch < 4; ++ch) {
    float lo = k->key[ch][0], hi = k->key[ch][0];
    for (int i = 1; i < n; ++i) {
      lo = std::fmin(lo, k->key[ch][i]);
      hi = std::fmax(hi, k->key[ch][i]);
    }
    k->min[ch] = lo;
    k->max[ch] = hi;
    k->mid[ch] = (hi + lo) * 0.5f;
  }
  return true;
}

namespace {

// Keeping the gain away from 1 keeps the logarithm in profile_exponent finite. Profile 0.5 gives
// 0.74 and profile 1 gives 0.98.
float profile_gain(float profile) {
  float g = profile * 0.48f + 0.5f;
  if (!(g >= 0.02f)) g = 0.02f;  // NaN too
  if (g > 0.98f) g = 0.98f;
  return g;
}

}  // namespace

// Profile 0 means gain 0.5 and exponent 1, a straight line. Profile 0.5 gives ln(0.26) / ln(0.5),
// about 1.94, which steepens the middle of the curve; a negative profile gives an exponent below 1
// and flattens it.
float profile_exponent(float profile) { return (float)(std::log(1.0 - profile_gain(profile)) / std::log(0.5)); }

// curve_size must be at least 2, as the step divides by N - 1. After a failure `curve` is null,
// and shape_channel must not be called.
bool build_profile_curve(TextureKeys* k, float profile) {
  k->release_curve();
  const int N = k->curve_size;
  k->curve = new (std::nothrow) float[N];
  if (!k->curve) return false;
  const float e = profile_exponent(profile);
  const float step = 1.0f / (float)(N - 1);
  for (int i = 0; i < N; ++i) {
    const float x = (float)i * step;
    // The upper half is the lower one turned about the point (0.5, 0.5), so they meet there and
    // the ends stay at 0 and 1. With exponent 1.94, x = 0.25 gives 0.13 and x = 0.75 gives 0.87.
    k->curve[i] = x < 0.5f ? std::pow(2 * x, e) * 0.5f : 1 - std::pow(2 - 2 * x, e) * 0.5f;
  }
  return true;
}

// A stretch between two keys also needs the key on either side, so n keys make n - 3 stretches.
// With n = 7 and u = 0.5, f is 2, k is 2 and t is 0, and the result is P1, the middle key p[3].
float key_spline_value(float u, int n, const float* p) {
  if (n < 4) return 0;
  const float v = u < 0 ? 0.0f : (u >= 1 ? 0.99999f : u);
  const float f = (float)(n - 3) * v;
  int k = (int)f;
  // Rounding can lift f to n - 3 when there are very many keys; without this P3 would be read past
  // the last key.
  if (k > n - 4) k = n - 4;
  const float t = f - (float)k;
  const float P0 = p[k], P1 = p[k + 1], P2 = p[k + 2], P3 = p[k + 3];
  const float a = -0.5f * P0 + 1.5f * P1 - 1.5f * P2 + 0.5f * P3;
  const float b = P0 - 2.5f * P1 + 2 * P2 - 0.5f * P3;
  const float c = 0.5f * P2 - 0.5f * P0;
  return ((a * t + b) * t + c) * t + P1;
}

int shape_channel(const TextureKeys& k, int ch, float s) {
  const float lo = k.min[ch], hi = k.max[ch], mid = k.mid[ch];
  float v;
  // Equal keys would make the division below one by zero.
  if (hi == lo) {
    v = mid;
  } else {
    const int N = k.curve_size;
    float q = ((s - mid) / (hi - lo) + 0.5f) * (float)N;
    // The spline can swing beyond its keys, and even s equal to the largest key gives q = N, one
    // past the table. With keys from 0 to 1 and profile 0.5, s = 0.25 picks entry 4096 of 16384,
    // about 0.13, and returns about 4260.
    if (!(q >= 0)) q = 0;
    if (q > (float)(N - 1)) q = (float)(N - 1);
    v = mid + (hi - lo) * (k.curve[(int)q] - 0.5f);
  }
  const int out = (int)(v * 32767);
  return out < 0 ? 0 : (out > 32767 ? 32767 : out);
}

// ---------------------------------------------------------------- frame

ColourControlQ7* Texture::colour(int i) {
  ColourControlQ7* const all[7] = {&colour1, &colour2, &colour3, &colour4, &colour5, &colour6, &colour7};
  return all[i < 0 ? 0 : (i > 6 ? 6 : i)];
}

Texture::~Texture() {
  keys.release_keys();
  keys.release_curve();
}

void Texture::process_frame() {
  RgbaImage* out = output.image;
  frame_width = out->width;
  frame_height = out->height;
  if (check_abort()) return;
  keys.width = frame_width;
  keys.height = frame_height;
  // The argument is fixed and the frame time is not used, so the pattern moves only when a control
  // does.
  noise.init_noise_gradients_direct(-769);
  unsigned short colours[7][3];
  for (int i = 0; i < 7; ++i) {
    colours[i][0] = colour(i)->r;
    colours[i][1] = colour(i)->g;
    colours[i][2] = colour(i)->b;
  }
  // Without its tables the frame cannot be made.
  if (!build_colour_keys(&keys, seq.text, colours) || !build_profile_curve(&keys, (float)profile.value)) {
    pass_input_through(input[0], output.image,
                       "Texture: not enough memory for the colour keys; the input is passed through.");
    return;
  }
  // The mixing passes read the texture back from the output. Use Matte wins when both switches are
  // on.
  run_rows_interleaved(this, &Texture::render_texture_rows, frame_height);
  if (use_matte.value)
    run_rows(this, &Texture::matte_mix_rows, frame_height);
  else if (use_texture.value)
    run_rows(this, &Texture::texture_over_rows, frame_height);
  // Until now the fourth channel held the shaped luminance that texture_over_rows takes as
  // opacity, so input A's alpha can go in only at the end.
  out->copy_alpha_from(input[0].image);
}

void Texture::render_texture_rows(int first, int last) {
  RgbaImage* out = output.image;
  const int W = frame_width, H = frame_height;
  // Both steps divide by the width, not the height, so equal scales give a pattern that is not
  // stretched. At scale 1 the frame's width covers one unit of noise space.
  const float dx = 1.0f / ((float)x_scale.value * (float)W);
  const float dy = match_scales.value ? dx : 1.0f / ((float)y_scale.value * (float)W);
  const float f0 = (float)min_detail.value * 0.1f + 1;
  // At a width of 1920, Max Detail 100 gives an upper frequency of 960; Min Detail 10 gives a
  // lower one of 2.
  const float f1 = (float)W * (float)max_detail.value * 0.005f;
  const float z = lattice_bounded((float)offset_z.value * 0.1f, f1);
  const float ox = (float)W * (float)offset.x, oy = (float)H * (float)offset.y;
  const float g = (float)gain.value, sh = (float)shift.value;
  const int n = keys.n;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* row = out->row(y);
    const float Y = lattice_bounded(((float)y - oy) * dy, f1);
    for (int x = 0; x < W; ++x) {
      const float X = lattice_bounded(((float)x - ox) * dx, f1);
      const float t = noise.turbulence(X, Y, z, f0, f1);
      float v = t * g + sh;
      // The negated test also sends NaN to 0, which matters because key_spline_value would turn it
      // into a key index.
      if (!(v >= 0)) v = 0;
      if (v > 1) v = 1;
      int c[4];
      for (int ch = 0; ch < 4; ++ch) c[ch] = shape_channel(keys, ch, key_spline_value(v, n, keys.key[ch]));
      row[x] = RgbaPixel{(uint16_t)c[0], (uint16_t)c[1], (uint16_t)c[2], (uint16_t)c[3]};
    }
  }
}

void Texture::matte_mix_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const bool inverted = invert_matte.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* A = a->row(y);
    const RgbaPixel* M = matte->row(y);
    RgbaPixel* T = out->row(y);
    for (int x = 0; x < frame_width; ++x) {
      const int m = (5 * M[x].r + 8 * M[x].g + 3 * M[x].b) >> 4;
      // The two weights add up to 32768, which the shift by 15 divides out. A matte of 16384 takes
      // half of each picture, and with samples up to 32767 the sum still fits an int.
      const int tw = inverted ? 32768 - m : m, iw = inverted ? m : 32768 - m;
      for (int c = 0; c < 4; ++c) (&T[x].r)[c] = (uint16_t)((tw * (&T[x].r)[c] + iw * (&A[x].r)[c]) >> 15);
    }
  }
}

void Texture::texture_over_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const bool inverted = invert_texture.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* A = a->row(y);
    RgbaPixel* T = out->row(y);
    for (int x = 0; x < frame_width; ++x) {
      // The texture's own fourth channel is its weight: 32767 shows the texture alone and 0 the
      // input alone. Inverting swaps the two weights.
      const int c = T[x].a, d = 32767 - c;
      for (int ch = 0; ch < 3; ++ch) {
        const int t = (&T[x].r)[ch], s = (&A[x].r)[ch];
        (&T[x].r)[ch] = (uint16_t)(inverted ? (c * s + d * t) / 32767 : (c * t + d * s) / 32767);
      }
      T[x].a = (uint16_t)(inverted ? (c * A[x].a + 32767 * d) / 32767 : (d * A[x].a + 32767 * c) / 32767);
    }
  }
}

// ---------------------------------------------------------------- panel

void Texture::update_scale_enables() {
  int on = 1;
  match_scales.get_at(-1.0, &on);
  // render_texture_rows ignores Y Scale while the scales are matched.
  y_scale.set_disabled(on != 0);
}

void Texture::update_texture_enables() {
  int on = 0;
  use_texture.get_at(-1.0, &on);
  invert_texture.set_disabled(!on);
}

void Texture::update_matte_enables() {
  int on = 0;
  use_matte.get_at(-1.0, &on);
  invert_matte.set_disabled(!on);
}

void Texture::prepare_frame() {
  update_scale_enables();
  update_texture_enables();
  update_matte_enables();
}

namespace {

// Match Scales goes off so that the preset's own Y Scale counts. The matte and overlay switches
// are left as the user set them.
void apply_texture_preset(Texture* t, const TexturePreset& p) {
  t->match_scales.set(-1, 0);
  t->offset.set(-1, 0.5, 0.5);
  t->offset_z.set(-1, p.offset_z);
  t->x_scale.set(-1, p.x_scale);
  t->y_scale.set(-1, p.y_scale);
  t->max_detail.set(-1, p.max_detail);
  t->min_detail.set(-1, p.min_detail);
  t->gain.set(-1, p.gain);
  t->shift.set(-1, p.shift);
  t->profile.set(-1, p.profile);
  t->seq.set(-1, p.seq);
  for (int i = 0; i < 7; ++i) t->colour(i)->set(-1, p.colours[i][0], p.colours[i][1], p.colours[i][2], 0);
}

template <size_t N>
const TexturePreset& preset_at(const TexturePreset (&table)[N], int index) {
  // Menu values count from 1, so 3 picks table[2]; a value outside the table falls back to the
  // first preset.
  return index >= 1 && index <= (int)N ? table[index - 1] : table[0];
}

}  // namespace

void Texture::apply_demos1_preset() {
  int i = 1;
  demos1.get_at(-1.0, &i);
  apply_texture_preset(this, preset_at(kTextureDemos1, i));
}

void Texture::apply_demos2_preset() {
  int i = 1;
  demos2.get_at(-1.0, &i);
  apply_texture_preset(this, preset_at(kTextureDemos2, i));
}

// ---------------------------------------------------------------- overlay

void Texture::draw() {
  draw_crosshair_at(this, origin_handle, offset);
  // The box hangs on the same offset as the crosshair, so moving the origin carries it along.
  draw_scale_box(this, scale_handle, (float)offset.x, (float)offset.y, x_scale.value, y_scale.value,
                 match_scales.value != 0);
}

void Texture::mouse(int action, float x, float y) {
  origin_handle.mouse(action, x, y);
  scale_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

template <auto M>
ControlSpec texture_colour(const char* name, double v, double a, int column, int row) {
  return colour<M>(name, v, v, v, a, column, row);
}

// The preset names must stay in the order of their tables, since only the menu position reaches
// preset_at.
std::vector<ControlSpec> texture_controls() {
  using I = TextureInfo;
  const double full = 65535.0 / 32767.0;
  return {
      option<&I::demos1>("Demos1: %s",
                         "Soft Grey,Fine Grey,Swirling Grey,Melted Chrome,Brushed Steel,Brushed Gold,Crystal,Lava,"
                         "Granite 1,Granite 2",
                         0, 3, 2)
          .on_change(run_rule<&Texture::apply_demos1_preset>)
          .forward_never(),
      option<&I::demos2>("Demos2: %s",
                         "Grey Marble,Lilac Marble,Yellow Marble,Lurid,Red Wood,Blue Wood,Yellow Wood,Red Mist,"
                         "Purple Mist,Fine Blue,Ripples",
                         0, 3, 3)
          .on_change(run_rule<&Texture::apply_demos2_preset>)
          .forward_never(),
      position<&I::offset>("Offset_X", "Offset_Y", 0.5, 0.5, -10, 10, 0.001, 0, 0),
      numeric<&I::offset_z>("OffsetZ", 10, -10, 10, 0.001, 0, 2),
      checkbox<&I::match_scales>("Match Scales", true, 1, 0).on_change(run_rule<&Texture::update_scale_enables>),
      numeric<&I::x_scale>("X Scale", 1, 0.001, 10, 0.001, 1, 1).restores_within(0.001, 20),
      numeric<&I::y_scale>("Y Scale", 1, 0.01, 10, 0.001, 1, 2),
      numeric<&I::max_detail>("Max Detail", 100, 0, 100, 0.01, 0, 3),
      numeric<&I::min_detail>("Min Detail", 10, 0, 100, 0.01, 0, 4),
      numeric<&I::gain>("Gain", 3, 0, 100, 0.01, 1, 3),
      numeric<&I::shift>("Shift", 0.5, -1, 1, 0.001, 1, 4),
      text<&I::seq>("Seq", "3311133224434", 1, 6).forward_never(),
      numeric<&I::profile>("Profile", 0.5, -1, 1, 0.01, 1, 5),
      texture_colour<&I::colour1>("Colour 1", 0, 1.0, 0, 7),
      texture_colour<&I::colour2>("Colour 2", 6400 / 32767.0, full, 1, 7),
      texture_colour<&I::colour3>("Colour 3", 12800 / 32767.0, full, 2, 7),
      texture_colour<&I::colour4>("Colour 4", 19200 / 32767.0, full, 0, 14),
      texture_colour<&I::colour5>("Colour 5", 25600 / 32767.0, full, 1, 14),
      texture_colour<&I::colour6>("Colour 6", 32000 / 32767.0, full, 2, 14),
      texture_colour<&I::colour7>("Colour 7", 1.0, 1.0, 0, 21),
      checkbox<&I::use_texture>("Use Texture ", false, 2, 0).on_change(run_rule<&Texture::update_texture_enables>),
      checkbox<&I::invert_texture>("Invert Textu", false, 2, 1),
      checkbox<&I::use_matte>("Use Matte", false, 2, 3).on_change(run_rule<&Texture::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 4),
      label("Texture", 4, 0),
      label("Colours1", 4, 7),
      label("Colours2", 4, 14),
      label("Colours3", 4, 21),
  };
}

void texture_bind(NodeQ7*, PluginQ7* effect) {
  Texture* e = static_cast<Texture*>(effect);
  // Both handles get the same handle_grabbed flag and point straight at the controls they move.
  e->origin_handle.bind(e, &e->handle_grabbed, &e->offset);
  e->scale_handle.bind(e, &e->handle_grabbed, &e->x_scale, &e->y_scale);
  paint_handle(e->origin_handle, 0xffff, 0xffff, 0xffff);
  paint_handle(e->scale_handle, 0xffff, 0xffff, 0xffff);
}

}  // namespace

ZEPHRONS_EFFECT(Texture, TextureInfo, "8dd0ed96-4f94-4224-aba4-181dd3062e6e", 2, texture_controls, texture_bind)
