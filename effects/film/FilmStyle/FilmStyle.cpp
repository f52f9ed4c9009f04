/*
 * Gives a picture the grain and tone response of a film negative printed on print stock. Button
 * callbacks only write controls or raise flags; process_frame acts on the flags, loads the stocks,
 * copies the input into A and runs the shutter and video stage. render_film_stock then reads A,
 * writes B by one of three grain routes, and sharpens, retelecines and splits B before it is
 * copied to the output. The stock tables outlive a frame and are rebuilt only when the settings
 * they were made from change. A and B are shared by the stages, so their order matters.
 */
#include "FilmStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "effects/film/film_grade_group.h"
#include "effects/film/grain_stage.h"
#include "framework/data_files.h"
#include "framework/saturating.h"
#include "imagelib/kernel_blur.h"

using namespace filmstock;

namespace {

// Masking with this wraps an index only because kNoiseSize is a power of two; with another size
// some entries would be skipped.
constexpr int kNoiseMask = kNoiseSize - 1;
// The plain grain's offset tables: 2u - 1 per entry.
constexpr int kOffsetTableSize = 262144;

// Stock files of the stock buttons: the print first, then the negatives.
const char* const kStockFiles[9] = {
    "kodak_5386_print.dat", "kodak_5245_neg.dat", "kodak_5246_neg.dat", "kodak_5248_neg.dat",   "kodak_5274_neg.dat",
    "kodak_5277_neg.dat",   "kodak_5279_neg.dat", "kodak_5298_neg.dat", "kodak_sfx200t_neg.dat"};

// "Funky Preset" 1 to 3: "Red Pre Blur" .. "Post Sharpen".
const float kFunkyPresets[3][10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0.1f, 0.1f, 0.1f, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0.1f, 0, 0, 1.5f, 1}};

// Shutter presets: "Short Evens" .. "Long Biased", weights T-1 .. T-7.
const float kShutterPresets[6][7] = {
    {25, 25, 25, 25, 0, 0, 0},   {100, 75, 50, 25, 0, 0, 0},     {100, 50, 25, 12.5f, 0, 0, 0},
    {10, 10, 10, 10, 10, 10, 10}, {100, 85, 70, 55, 40, 25, 10}, {100, 80, 55, 35, 20, 10, 5}};

// Items count from 1 in the order of the gamma menu. Item 1 and any number outside the menu give
// 2.2, and the user's value counts for item 5 alone.
float gamma_of(int item, double user) {
  switch (item) {
    case 2: return 1.7f;
    case 3: return 1.8f;
    case 4: return 1.0f;
    case 5: return (float)user;
    default: return 2.2f;
  }
}

// trunc(x) limited to 0..32767, NaN as 0.
inline uint16_t sample_of(float x) {
  // The test is negated because every comparison with NaN is false: NaN leaves here and does not
  // reach the cast to int, which is undefined for it.
  if (!(x > 0)) return 0;
  if (x >= 32767.0f) return 32767;
  return (uint16_t)(int)x;
}

// Start of a band's noise index: the low 15 bits of B^3 + G^2 + offset + R of
// its first pixel, in 32-bit wrapping arithmetic.
inline uint32_t band_start(const RgbaPixel& p, int offset) {
  // Unsigned, so that the cube may overflow and wrap. With r 10, g 20, b 40 and offset 100 the sum
  // is 64000 + 400 + 100 + 10 = 64510, and its low 15 bits are 31742.
  const uint32_t r = p.r, g = p.g, b = p.b;
  return (b * b * b + g * g + (uint32_t)offset + r) & kNoiseMask;
}
// Where the index restarts once it has run off the table.
inline uint32_t restart(const RgbaPixel& p) {
  // The frame's offset is left out here, so a restart depends on the pixel alone: the same colour
  // restarts at the same entry in any frame.
  const uint32_t r = p.r, g = p.g, b = p.b;
  return (r + g * g + b * b * b) & kNoiseMask;
}

// A code value and its grain through the negative and the print: the
// output sample of channel c.
class StockLookup {
 public:
  // Keeps bare pointers into the stocks' tables and a reference to the print. Make it after
  // update_film_stocks, and don't let it outlive the stocks or a rebuild of their tables.
  StockLookup(const NegativeStock& n, const PrintStock& p) : print_(p) {
    for (int c = 0; c < 3; ++c) {
      density_[c] = n.density_table[c].data();
      output_[c] = p.output_table[c].data();
    }
  }
  // The grain is added to the negative's density, between the two tables, so the print's response
  // shapes it too. The code is used as an index without a check and must lie within the density
  // table.
  uint16_t sample(int c, int code, float grain) const {
    return (uint16_t)output_[c][print_entry(print_, c, density_[c][code] + grain)];
  }

 private:
  const PrintStock& print_;
  const float* density_[3];
  const int* output_[3];
};

}  // namespace

FilmStyle::FilmStyle() : data_folder(home_data_folder(kStockFiles[0], plugin_data_folder().c_str())) {}

FilmStyle::~FilmStyle() = default;

// k runs from 0 to 6 and is not checked; 0 is t1, the frame before this one, and 6 is t7.
FloatControlQ7* FilmStyle::weight(int k) {
  FloatControlQ7* w[7] = {&t1, &t2, &t3, &t4, &t5, &t6, &t7};
  return w[k];
}

// ---------------------------------------------------------------- panel

void FilmStyle::update_input_gamma_enables(double time) {
  // The starting value 1 stands if get_at writes nothing, and the user field is then disabled.
  int item = 1;
  input_gamma.get_at(time, &item);
  // Item 5 is the one case in which gamma_of reads the user value, so the two have to change
  // together.
  user_input_gamma.set_disabled(item != 5);
}

void FilmStyle::update_output_gamma_enables(double time) {
  int item = 1;
  output_gamma.get_at(time, &item);
  user_output_gamma.set_disabled(item != 5);
}

void FilmStyle::update_result_enables(double time) {
  int item = 1;
  result.get_at(time, &item);
  // With item 1 split_view does not run, so the direction would have no effect.
  direction.set_disabled(item == 1);
}

// The time argument goes unused: the menu is read at a fixed time of -1.
void FilmStyle::update_video_enables(double) {
  int item = filmstyle::kFrames;
  video_system.get_at(-1.0, &item);
  const bool ntsc = item == filmstyle::kNtsc;
  first_torn.set_disabled(!ntsc);
  field.set_disabled(!ntsc);
  find_first_torn.set_disabled(!ntsc);
  blend_fields.set_disabled(item == filmstyle::kFrames);
}

// The controls in look stand in the column order of kFunkyPresets; move one and the other must
// follow. The preset counts from 0, so 0 is the row that sets all ten controls to zero.
void FilmStyle::apply_funky_preset(int preset, double time) {
  FloatControlQ7* look[10] = {&red_pre_blur, &green_pre_blur, &blue_pre_blur,  &red_grain,        &green_grain,
                              &blue_grain,   &red_grain_blur, &green_grain_blur, &blue_grain_blur, &post_sharpen};
  for (int k = 0; k < 10; ++k) look[k]->set(time, kFunkyPresets[preset][k]);
}

// Column k of the preset goes to weight k, so the first column is T-1. The preset is a row number
// from 0 to 5, in the order of the six shutter buttons.
void FilmStyle::apply_shutter_preset(int preset, double time) {
  for (int k = 0; k < 7; ++k) weight(k)->set(time, kShutterPresets[preset][k]);
}

void FilmStyle::reverse_shutter_weights(double time) {
  // All seven are read before the first is written, or the second half would read back values just
  // replaced. 100, 75, 50, 25, 0, 0, 0 becomes 0, 0, 0, 25, 50, 75, 100.
  double w[7];
  for (int k = 0; k < 7; ++k) weight(k)->get_at(time, &w[k]);
  for (int k = 0; k < 7; ++k) weight(k)->set(time, w[6 - k]);
}

void FilmStyle::zero_shutter_weights(double time) {
  for (int k = 0; k < 7; ++k) weight(k)->set(time, 0);
}

void FilmStyle::choose_stock(int button, double time) {
  // No separator is put between folder and name, so a folder that is not empty has to end with
  // one. Button 0 is the print; 1 to 8 are negatives.
  const std::string path = data_folder + kStockFiles[button];
  (button == 0 ? print_file : negative_file).set(time, path.c_str());
  // Nothing is read here. The flag makes the next process_frame drop and reload both stocks,
  // including the one whose file did not change.
  load_request = true;
}

// Brings the enabled state of the controls in line with the menus, then completes the file names.
void FilmStyle::prepare_frame() {
  update_video_enables(0);
  update_input_gamma_enables(0);
  update_output_gamma_enables(0);
  update_result_enables(0);
  // Bare file names in both fields are completed with the data folder.
  const char* neg = nullptr;
  const char* prt = nullptr;
  negative_file.get_at(0, &neg);
  print_file.get_at(0, &prt);
  neg = neg ? neg : "";
  prt = prt ? prt : "";
  auto has_folder = [](const char* p) { return std::strchr(p, '/') || std::strchr(p, '\\'); };
  // One field with a slash or backslash leaves both as they are. This also keeps a folder that
  // contains a separator from being put in front again on the next call.
  if (has_folder(neg) || has_folder(prt)) return;
  // Both paths are built in buffers of their own before either field is set, so neg and prt are no
  // longer needed once the fields change. The extra 1 is for the closing null, without which
  // snprintf would cut the last character.
  std::vector<char> a(data_folder.size() + std::strlen(neg) + 1), b(data_folder.size() + std::strlen(prt) + 1);
  std::snprintf(a.data(), a.size(), "%s%s", data_folder.c_str(), neg);
  std::snprintf(b.data(), b.size(), "%s%s", data_folder.c_str(), prt);
  negative_file.set(0, a.data());
  print_file.set(0, b.data());
}

// ---------------------------------------------------------------- stocks

NegativeSettings FilmStyle::negative_settings() const {
  // A snapshot of the controls that the negative's tables depend on. A setting added here must
  // also be compared in same_settings, or changing it will not rebuild the tables.
  NegativeSettings s;
  s.input_gamma = gamma_of(input_gamma.value, user_input_gamma.value);
  s.exposure = (float)adjust_exposure.value;
  s.grain_amount[0] = (float)red_grain.value;
  s.grain_amount[1] = (float)green_grain.value;
  s.grain_amount[2] = (float)blue_grain.value;
  s.grain_blur[0] = (float)red_grain_blur.value;
  s.grain_blur[1] = (float)green_grain_blur.value;
  s.grain_blur[2] = (float)blue_grain_blur.value;
  return s;
}

// The same kind of snapshot for the print, with the same tie to its own same_settings.
PrintSettings FilmStyle::print_settings() const {
  PrintSettings s;
  s.output_gamma = gamma_of(output_gamma.value, user_output_gamma.value);
  s.light[0] = (float)printer_cyan.value;
  s.light[1] = (float)printer_magenta.value;
  s.light[2] = (float)printer_yellow.value;
  s.view_negative = view_negative.value;
  return s;
}

namespace {

// Exact comparison is enough: both sides come from the same conversion of control values, so an
// untouched control gives an equal number.
bool same_settings(const NegativeSettings& a, const NegativeSettings& b) {
  for (int c = 0; c < 3; ++c)
    if (a.grain_amount[c] != b.grain_amount[c] || a.grain_blur[c] != b.grain_blur[c]) return false;
  return a.input_gamma == b.input_gamma && a.exposure == b.exposure;
}
bool same_settings(const PrintSettings& a, const PrintSettings& b) {
  for (int c = 0; c < 3; ++c)
    if (a.light[c] != b.light[c]) return false;
  return a.output_gamma == b.output_gamma && a.view_negative == b.view_negative;
}

}  // namespace

int FilmStyle::load_film_stocks() {
  // The settings are noted as the tables are made from them, so update_film_stocks finds nothing
  // to redo later in the same frame.
  built_negative_ = negative_settings();
  built_print_ = print_settings();
  negative = read_negative_stock(negative_file.path, built_negative_, gauss, message);
  // The print is set up against the negative, so the negative is read first; the pointer passed is
  // null if that reading failed.
  print = setup_printfilm(print_file.path, built_print_, negative.get(), message);
  if (!negative) msgwarn("Failed to read or use film negative data.");
  if (!print) msgwarn("Failed to read or use film print film data.");
  // The print's failure takes precedence: 2 means no print, whether or not the negative loaded, 1
  // means only the negative is lacking, and 0 means both are ready.
  return !print ? 2 : !negative ? 1 : 0;
}

// The tables follow the controls; settings that have not changed since the
// tables were made leave them as they are.
void FilmStyle::update_film_stocks() {
  if (!negative || !print) return;
  const NegativeSettings n = negative_settings();
  const PrintSettings p = print_settings();
  const bool new_negative = !same_settings(n, built_negative_);
  if (new_negative) update_negative_tables(negative.get(), n);
  // The print tables are worked out from the negative as well, so a changed negative rebuilds them
  // even when no print setting moved. The negative has to be updated first.
  if (new_negative || !same_settings(p, built_print_)) update_print_tables(print.get(), p, *negative);
  built_negative_ = n;
  built_print_ = p;
}

// ---------------------------------------------------------------- frame

void FilmStyle::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width, H = in->height;
  error_code = 0;
  // Saved nodes and presets may hold values beyond the panel's ranges.
  keep_all_in_range({&user_input_gamma, &user_output_gamma, &adjust_exposure, &printer_cyan, &printer_magenta,
                     &printer_yellow, &red_pre_blur, &green_pre_blur, &blue_pre_blur, &red_grain, &green_grain,
                     &blue_grain, &red_grain_blur, &green_grain_blur, &blue_grain_blur, &post_sharpen, &t1, &t2, &t3,
                     &t4, &t5, &t6, &t7},
                    {&first_torn});
  if (load_request) {
    // The old stocks go before the reading, so a failed load cannot leave an earlier stock in use.
    negative.reset();
    print.reset();
    error_code = load_film_stocks();
    load_request = false;
    // State kept from earlier frames is marked as not usable, so that it is not taken for a result
    // of the new stocks.
    last_assembled = -1;
    previous_written = false;
  }
  if (error_code >= 1) {
    // Replaces any text the stock readers left in message; the same text is handed on with the
    // untouched input.
    std::snprintf(message, sizeof message, "Error in setup, errorCode = %d\n", error_code);
    pass_input_through(input[0], out, message);
    // The flag is raised again, so the load is retried on each following frame until both stocks
    // can be used.
    load_request = true;
    return;
  }
  pre_blur_[0] = (float)red_pre_blur.value;
  pre_blur_[1] = (float)green_pre_blur.value;
  pre_blur_[2] = (float)blue_pre_blur.value;
  sharpen_ = (float)post_sharpen.value;

  // The stages work on A and write to B, so the input image stays unchanged for split_view and for
  // the alpha copy at the end.
  A = work_image(work_a_, W, H);
  B = work_image(work_b_, W, H);
  if (!A || !B) throw std::bad_alloc();
  A->copy_from(*in);
  // The kept frame is replaced when the picture size changes, and it is cleared and marked as not
  // written, since its old pixels no longer fit.
  if (!previous || previous->width != W || previous->height != H) {
    if (!work_image(previous, W, H)) throw std::bad_alloc();
    previous->clear();
    previous_written = false;
  }

  frame_ = saturate_int(time);
  length_ = std::max(saturate_int(input_length), 1);
  video_ = video_system.value;
  // A frame of the input the host cannot give ends the frame (input A has
  // passed through).
  unfetched_ = -1;
  if (find_torn_request) {
    torn_ = find_pulldown_phase();
    // The request flag is still set on this way out, which is what repeats the search. Only a
    // completed search stores its answer in the control and clears the flag.
    if (unfetched_ >= 0) return;  // the search is made again next frame
    first_torn.set(time, torn_);
    find_torn_request = false;
  } else {
    torn_ = first_torn.value;
  }
  // Brings a negative position into the five-frame cycle: -1 becomes 4. One cycle is added once,
  // so this covers values down to -5.
  if (torn_ < 0) torn_ += 5;
  field_ = field.value;
  blend_ = blend_fields.value;
  for (int k = 0; k < 7; ++k) weights_[k] = (float)weight(k)->value;

  apply_shutter_and_video();
  if (unfetched_ >= 0) return;

  // The seed is set afresh from the time: frame 12 starts with -12. The offset is one draw scaled
  // by 4095 and truncated, so 0.5 gives 2047. plain_grain goes on drawing with the same seed
  // variable.
  grain_seed = saturate_int(-time);
  grain_offset = (int)(uniform.uniform(&grain_seed) * 4095.0f);
  render_film_stock();

  out->copy_from(*B);
  // Comes after the copy of B so that the input's alpha wins, also where split_view has put pixels
  // of the reference picture.
  out->copy_alpha_from(in);
}

void FilmStyle::make_planes() {
  // Planes are refilled only when the pixel count changes. Old contents do no harm, because
  // blurred_grain writes the three grain planes in full and writes the temporary plane before
  // reading it.
  const size_t n = (size_t)A->width * A->height;
  for (std::vector<float>& p : planes_)
    if (p.size() != n) p.assign(n, 0.0f);
}

void FilmStyle::render_film_stock() {
  // Has to come first: the grain blur read below belongs to the negative and follows the controls
  // only after this call.
  update_film_stocks();
  // A sigma of 0.01 or less blurs with the single tap 1: that channel stays
  // as it is.
  // The blurs return 0 (and the sharpening true) unless memory ran out.
  for (int c = 0; c < 3; ++c)
    if (pre_blur_[c] > 0.01f && kernel_gaussian_blur_channel(A, pre_blur_[c], 1, nullptr, 2, c, 0) != 0)
      throw std::bad_alloc();
  const float* sigma = negative->grain_blur;
  // One channel above 0.01 sends all three through blurred_grain, which skips the blur for the
  // others and looks at ignore_stock itself. With sigmas 0, 0 and 0.5, red and green keep sharp
  // grain.
  if (sigma[0] > 0.01f || sigma[1] > 0.01f || sigma[2] > 0.01f)
    blurred_grain();
  else if (ignore_stock.value)
    plain_grain();
  else
    stock_grain();
  // Sharpening works on B after the grain, so it sharpens the grain as well. The split comes last,
  // which leaves the original and the reference unsharpened.
  if (sharpen_ > 0.01f && !unsharp_mask(B, 2, sharpen_, nullptr, 0)) throw std::bad_alloc();
  if (video_ == filmstyle::kNtsc) retelecine_ntsc(frame_);
  if (result.value >= 2 && result.value <= 4) split_view();
}

void FilmStyle::stock_grain() {
  const NegativeStock& n = *negative;
  const StockLookup look(n, *print);
  const float* noise = n.noise.data();
  const float* grain[3] = {n.grain_table[0].data(), n.grain_table[1].data(), n.grain_table[2].data()};
  run_fixed_bands(A->height, [&](int first, int last) {
    const int W = A->width;
    // Each band starts its own walk through the noise from its first pixel, so moving the band
    // borders would change the grain.
    uint32_t d = band_start(A->row(first)[0], grain_offset);
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* s = A->row(y);
      RgbaPixel* o = B->row(y);
      for (int x = 0; x < W; ++x) {
        const RgbaPixel& q = s[x];
        // Only red uses d unmasked, so only d needs the check. At 32766 the channels take entries
        // 32766, 32767 and 0; d then becomes 32769 and the next pixel restarts the walk.
        if (d >= (uint32_t)kNoiseSize) d = restart(q);
        // The table entry for the pixel's code scales the noise, so the strength of the grain
        // follows the exposure of each channel.
        o[x].r = look.sample(0, q.r, noise[d] * grain[0][q.r]);
        o[x].g = look.sample(1, q.g, noise[(d + 1) & kNoiseMask] * grain[1][q.g]);
        o[x].b = look.sample(2, q.b, noise[(d + 2) & kNoiseMask] * grain[2][q.b]);
        o[x].a = q.a;
        d += 3;
      }
    }
  });
}

void FilmStyle::blurred_grain() {
  const NegativeStock& n = *negative;
  const float* noise = n.noise.data();
  const int W = A->width, H = A->height;
  // The planes must have their size before the pointers below are taken, since a resize would move
  // them.
  make_planes();
  float* plane[3] = {planes_[0].data(), planes_[1].data(), planes_[2].data()};
  float* temp = planes_[3].data();
  run_fixed_bands(H, [&](int first, int last) {
    // The walk matches the one in stock_grain step for step, so turning the blur on softens the
    // same grain and does not draw another pattern. Change both together.
    uint32_t d = band_start(A->row(first)[0], grain_offset);
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* s = A->row(y);
      const size_t row = (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        const RgbaPixel& q = s[x];
        if (d >= (uint32_t)kNoiseSize) d = restart(q);
        plane[0][row + x] = noise[d] * n.grain_table[0][q.r];
        plane[1][row + x] = noise[(d + 1) & kNoiseMask] * n.grain_table[1][q.g];
        plane[2][row + x] = noise[(d + 2) & kNoiseMask] * n.grain_table[2][q.b];
        d += 3;
      }
    }
  });
  for (int c = 0; c < 3; ++c) {
    // A sigma of 0.01 or less makes the single tap 1: the plane as it is.
    if (!(n.grain_blur[c] > 0.01f)) continue;
    // The kernel has m taps centred on tap h. With 5 taps h is 2, and at x = 0 the positions -2 to
    // 2 are clamped to samples 0, 0, 0, 1 and 2.
    int m = 0;
    float* k = make_gaussian_kernel(n.grain_blur[c], &m);
    if (!k) throw std::bad_alloc();
    const int h = m / 2;
    float* src = plane[c];
    // Along the rows into the temporary plane, edge samples repeated.
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        // The result can't go back into the same row, because later samples still need the
        // unblurred neighbours. The one temporary plane serves all channels, so they are blurred
        // in turn.
        const float* in = src + (size_t)y * W;
        float* o = temp + (size_t)y * W;
        for (int x = 0; x < W; ++x) {
          float sum = 0;
          for (int j = 0; j < m; ++j) sum += k[j] * in[std::min(std::max(x - h + j, 0), W - 1)];
          o[x] = sum;
        }
      }
    });
    // Along the columns back: each output row sums whole rows of taps, in
    // the taps' order, as a column walk would.
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        float* o = src + (size_t)y * W;
        // The row is summed up tap by tap, so it must start at zero; it still holds the unblurred
        // grain, which by now has been read into temp.
        std::fill(o, o + W, 0.0f);
        for (int j = 0; j < m; ++j) {
          const float* in = temp + (size_t)std::min(std::max(y - h + j, 0), H - 1) * W;
          const float kj = k[j];
          for (int x = 0; x < W; ++x) o[x] += kj * in[x];
        }
      }
    });
    // The caller owns the kernel. It is freed here because the workers of both passes read it.
    std::free(k);
  }
  // Without the stock the planes are added straight to the code values as fractions of full scale,
  // not as densities.
  if (ignore_stock.value) {
    add_planes(nullptr);
    return;
  }
  const StockLookup look(n, *print);
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* s = A->row(y);
      RgbaPixel* o = B->row(y);
      const size_t row = (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        const RgbaPixel& q = s[x];
        // Same lookup as in stock_grain, with the blurred grain in place of the noise product.
        o[x].r = look.sample(0, q.r, plane[0][row + x]);
        o[x].g = look.sample(1, q.g, plane[1][row + x]);
        o[x].b = look.sample(2, q.b, plane[2][row + x]);
        o[x].a = q.a;
      }
    }
  });
}

void FilmStyle::plain_grain() {
  // Every band lays its grain from tables of its own, drawn here band by
  // band from the effect's generators, then all bands are laid at once.
  const float amount[3] = {(float)(uint16_t)(int)(red_grain.value * 327.67),
                           (float)(uint16_t)(int)(green_grain.value * 327.67),
                           (float)(uint16_t)(int)(blue_grain.value * 327.67)};
  // The percentages were scaled to 0..32767 and truncated, 50 giving 16383, so a tiny value such
  // as 0.003 also counts as no grain here.
  if (amount[0] == 0 && amount[1] == 0 && amount[2] == 0) {
    // Tables of zeros whatever is drawn: no grain.
    B->copy_from(*A);
    return;
  }
  std::vector<GrainTables> tables((size_t)kFixedBands);
  // One table of 262144 floats for each band, which is 1 MiB per band.
  std::vector<float> offsets((size_t)kFixedBands * kOffsetTableSize);
  // Kept serial on purpose: the generators carry state from draw to draw, so bands drawn at once
  // would get grain that depends on thread timing.
  for (int band = 0; band < kFixedBands; ++band) {
    float* f = &offsets[(size_t)band * kOffsetTableSize];
    for (int i = 0; i < kOffsetTableSize; ++i) f[i] = 2.0f * uniform.uniform(&grain_seed) - 1.0f;
    // This seed starts at -1 again for every band, while grain_seed runs on from one band to the
    // next.
    int restart_seed = -1;
    fill_grain_tables(&tables[(size_t)band], amount[0], amount[1], amount[2], gauss, lcg3, &restart_seed);
  }
  RgbaImage* G = work_image(grain_image_, A->width, A->height);
  if (!G) throw std::bad_alloc();
  run_band_tasks(kFixedBands, [&](int band) {
    int first, last;
    // The rows are split into the same number of bands as there are tables, so each task has its
    // own table and writes only its own rows of G.
    row_range(band, kFixedBands, A->height, &first, &last);
    grain_rows(G, tables[(size_t)band], &offsets[(size_t)band * kOffsetTableSize], 1, first, last);
  });
  add_planes(G);
}

// B = A plus the grain, on the code values: the grain image's samples as
// fractions of full scale, or the grain planes.
void FilmStyle::add_planes(const RgbaImage* grain) {
  const int W = A->width;
  // Taken in either case. When a grain image is given the planes may be empty, but then the
  // pointers are not followed.
  const float* plane[3] = {planes_[0].data(), planes_[1].data(), planes_[2].data()};
  run_rows_fn(A->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* s = A->row(y);
      RgbaPixel* o = B->row(y);
      const RgbaPixel* g = grain ? grain->row(y) : nullptr;
      const size_t row = (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        float pr, pg, pb;
        if (g) {
          pr = (float)g[x].r / 32767.0f;
          pg = (float)g[x].g / 32767.0f;
          pb = (float)g[x].b / 32767.0f;
        } else {
          pr = plane[0][row + x];
          pg = plane[1][row + x];
          pb = plane[2][row + x];
        }
        // A plane value of 0.01 adds 327.67, so code 1000 becomes 1327. A value of -0.05 would
        // take it below zero, and sample_of stops it at 0.
        o[x].r = sample_of((float)s[x].r + pr * 32767.0f);
        o[x].g = sample_of((float)s[x].g + pg * 32767.0f);
        o[x].b = sample_of((float)s[x].b + pb * 32767.0f);
        o[x].a = s[x].a;
      }
    }
  });
}

void FilmStyle::split_view() {
  const RgbaImage* original = input[0].image;
  // Without a second input the original stands in, so the reference parts of the split still have
  // a picture.
  const RgbaImage* reference = input[1].image ? input[1].image : original;
  const int mode = result.value;
  const bool reversed = direction.value == 2 || direction.value == 4;
  const bool by_rows = direction.value == 3 || direction.value == 4;
  const int W = B->width, H = B->height;
  const int E = by_rows ? H : W;
  // The source at position p: 0 the result, 1 input 1, 2 the reference.
  auto source = [&](int p) {
    if (mode == 4) {
      // For a width of 1920 the outer parts are positions 0 to 639 and 1281 to 1919, and the
      // result keeps 640 to 1280. Reversing swaps the outer two; the middle stays.
      if (p < E / 3) return reversed ? 1 : 2;
      if (p > 2 * (E / 3)) return reversed ? 2 : 1;
      return 0;
    }
    const int other = mode == 2 ? 1 : 2;
    // The middle position belongs to the first half: of 1920 columns, 0 to 960. That half shows
    // the result, or the other picture when reversed.
    const bool first_half = p <= E / 2;
    return first_half != reversed ? 0 : other;
  };
  const RgbaImage* from[3] = {B, original, reference};
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* o = B->row(y);
      for (int x = 0; x < W; ++x) {
        const int s = source(by_rows ? y : x);
        // Source 0 is already in B and needs no copy. The others are read at the same x and y
        // without scaling, so they must cover B's size.
        if (s) o[x] = from[s]->row(y)[x];
      }
    }
  });
}

// ---------------------------------------------------------------- node

namespace {

// The cast is not checked, so these callbacks may be attached to FilmStyle nodes only.
FilmStyle* filmstyle_of(PluginQ7* e) { return static_cast<FilmStyle*>(e); }

// Asks for no reload itself: the text field handed to the browser has request_reload as its own
// change callback.
bool open_negative_browser(PluginQ7* e, NodeQ7*, int, double) {
  asFileBrowser("Load Negative", static_cast<CText*>(filmstyle_of(e)->negative_file.host_control), true, nullptr);
  return false;
}
bool open_print_browser(PluginQ7* e, NodeQ7*, int, double) {
  asFileBrowser("Load Print", static_cast<CText*>(filmstyle_of(e)->print_file.host_control), true, nullptr);
  return false;
}
bool request_reload(PluginQ7* e, NodeQ7*, int, double) {
  filmstyle_of(e)->load_request = true;
  return true;
}
// Only raises the flag; process_frame does the search, as it needs the frame's images and
// settings.
bool request_find_torn(PluginQ7* e, NodeQ7*, int, double) {
  filmstyle_of(e)->find_torn_request = true;
  return true;
}
// The preset number is a template argument, so each button gets a function of its own. P must be a
// valid row of kShutterPresets, 0 to 5.
template <int P>
bool shutter_preset(PluginQ7* e, NodeQ7*, int, double time) {
  filmstyle_of(e)->apply_shutter_preset(P, time);
  return true;
}
template <int S>
bool stock_button(PluginQ7* e, NodeQ7*, int, double time) {
  filmstyle_of(e)->choose_stock(S, time);
  return true;
}
template <int P>
bool funky_preset(PluginQ7* e, NodeQ7*, int, double time) {
  filmstyle_of(e)->apply_funky_preset(P, time);
  return true;
}

std::vector<ControlSpec> filmstyle_controls() {
  using I = FilmStyleInfo;
  using F = FilmStyle;
  // The order is bound to gamma_of, which counts from 1: the second entry is its case 2 with 1.7,
  // and "User G" must stay fifth for the enable rules as well.
  const char* gammas = "Video (G=2.2),CGI (G=1.7),CGI (G=1.8),Linear (G=1.0),User G";
  return {
      option<&I::input_gamma>("Input Gamma : %s", gammas, 0, 0, 0).on_change(run_rule<&F::update_input_gamma_enables>),
      numeric<&I::user_input_gamma>("User Input G", 2.05, 0.1, 10, 0.01, 1, 0),
      button<&I::load_negative>("Load", 1, 2).on_change(open_negative_browser),
      text<&I::negative_file>("File Path", "", 2, 2).on_change(request_reload).forward_never(),
      button<&I::load_print>("Load", 1, 3).on_change(open_print_browser),
      text<&I::print_file>("File Path", "", 2, 3).on_change(request_reload).forward_never(),
      option<&I::output_gamma>("Output Gamma: %s", gammas, 0, 0, 1).on_change(run_rule<&F::update_output_gamma_enables>),
      numeric<&I::user_output_gamma>("User Output ", 2.05, 0.1, 10, 0.01, 1, 1),
      checkbox<&I::view_negative>("View Negativ", false, 0, 6),
      numeric<&I::adjust_exposure>("Adjust Expos", 0, -11, 11, 0.01, 0, 2),
      numeric<&I::printer_cyan>("Printer Cyan", 25, 0, 100, 0.01, 0, 3),
      numeric<&I::printer_magenta>("Printer Mage", 25, 0, 100, 0.01, 0, 4),
      numeric<&I::printer_yellow>("Printer Yell", 25, 0, 100, 0.01, 0, 5),
      option<&I::result>("Result: %s", "Full Result, Split with Original, Split with Reference, All Three", 0, 2, 0)
          .on_change(run_rule<&F::update_result_enables>),
      option<&I::direction>("Dir: %s", "Left-Right,Right-Left,Up-Down,Down-Up", 0, 2, 1),
      checkbox<&I::ignore_stock>("Ignore Stock", false, 1, 6),
      option<&I::display>("Display: %s", "Graphs Off,Neg D-LogE,Neg D-Code,Print D-LogE,Code Print Thru", 0, 2, 6)
          .disabled(),
      option<&I::video_system>("Video System: %s", "NTSC T|C,PAL T|C,Frames,Fields", 2, 0, 7)
          .on_change(run_rule<&F::update_video_enables>),
      numeric<&I::first_torn>("First Torn N", 1, 1, 5, 1, 0, 10),
      checkbox<&I::blend_fields>("Blend Fields", false, 0, 8),
      option<&I::field>("Field: %s", "1 First, 2 First", 0, 0, 11),
      button<&I::invalidate>("Invalidate S", 0, 12).forward_never(),
      button<&I::find_first_torn>("Find First T", 0, 9).on_change(request_find_torn).forward_never(),
      numeric<&I::red_pre_blur>("Red Pre Blur", 0, 0, 10, 0.01, 1, 7),
      numeric<&I::green_pre_blur>("Green Pre Bl", 0, 0, 10, 0.01, 1, 8),
      numeric<&I::blue_pre_blur>("Blue Pre Blu", 0, 0, 10, 0.01, 1, 9),
      numeric<&I::red_grain>("Red Grain Sc", 0, 0, 100, 0.01, 2, 7),
      numeric<&I::green_grain>("Green Grain ", 0, 0, 100, 0.01, 2, 8),
      numeric<&I::blue_grain>("Blue Grain S", 0, 0, 100, 0.01, 2, 9),
      numeric<&I::red_grain_blur>("Red Grain Bl", 0, 0, 10, 0.01, 2, 11),
      numeric<&I::green_grain_blur>("Green Grain ", 0, 0, 10, 0.01, 2, 12),
      numeric<&I::blue_grain_blur>("Blue Grain B", 0, 0, 10, 0.01, 2, 13),
      numeric<&I::post_sharpen>("Post Sharpen", 0, 0, 3, 0.01, 1, 13),
      button<&I::funky1>("Funky Preset", 1, 10).on_change(funky_preset<0>).forward_never().disabled(),
      button<&I::funky2>("Funky Preset", 1, 11).on_change(funky_preset<1>).forward_never().disabled(),
      button<&I::funky3>("Funky Preset", 1, 12).on_change(funky_preset<2>).forward_never().disabled(),
      button<&I::short_evens>("Short Evens", 0, 14).on_change(shutter_preset<0>).forward_never(),
      button<&I::short_linear>("Short Linear", 0, 15).on_change(shutter_preset<1>).forward_never(),
      button<&I::short_biased>("Short Biased", 0, 16).on_change(shutter_preset<2>).forward_never(),
      button<&I::long_evens>("Long Evens", 0, 18).on_change(shutter_preset<3>).forward_never(),
      button<&I::long_linear>("Long Linear", 0, 19).on_change(shutter_preset<4>).forward_never(),
      button<&I::long_biased>("Long Biased", 0, 20).on_change(shutter_preset<5>).forward_never(),
      numeric<&I::t1>("T - 1 %", 0, 0, 100, 0.01, 1, 14),
      numeric<&I::t2>("T - 2 %", 0, 0, 100, 0.01, 1, 15),
      numeric<&I::t3>("T - 3 %", 0, 0, 100, 0.01, 1, 16),
      numeric<&I::t4>("T - 4 %", 0, 0, 100, 0.01, 1, 17),
      numeric<&I::t5>("T - 5 %", 0, 0, 100, 0.01, 1, 18),
      numeric<&I::t6>("T - 6 %", 0, 0, 100, 0.01, 1, 19),
      numeric<&I::t7>("T - 7 %", 0, 0, 100, 0.01, 1, 20),
      button<&I::reverse_weights>("Reverse Curr", 2, 14).on_change(run_rule<&F::reverse_shutter_weights>).forward_never(),
      button<&I::zero_weights>("Zero", 2, 15).on_change(run_rule<&F::zero_shutter_weights>).forward_never(),
      button<&I::kodak_5386>("Kodak 5386", 2, 21).on_change(stock_button<0>).forward_never(),
      button<&I::kodak_5245>("Kodak 5245", 0, 21).on_change(stock_button<1>).forward_never(),
      button<&I::kodak_5246>("Kodak 5246", 0, 22).on_change(stock_button<2>).forward_never(),
      button<&I::kodak_5248>("Kodak 5248", 0, 23).on_change(stock_button<3>).forward_never(),
      button<&I::kodak_5274>("Kodak 5274", 0, 24).on_change(stock_button<4>).forward_never(),
      button<&I::kodak_5277>("Kodak 5277", 1, 21).on_change(stock_button<5>).forward_never(),
      button<&I::kodak_5279>("Kodak 5279", 1, 22).on_change(stock_button<6>).forward_never(),
      button<&I::kodak_5298>("Kodak 5298", 1, 23).on_change(stock_button<7>).forward_never(),
      button<&I::kodak_sfx200>("Kodak sfx200", 1, 24).on_change(stock_button<8>).forward_never(),
      label("FilmStyle", 4, 0),
      label("Video", 4, 7),
      label("Shutter", 4, 14),
      label("Stock", 4, 21),
  };
}

// The "Load" buttons' host controls are copied into the file wrappers, so the controls must exist
// before this runs.
void filmstyle_bind(NodeQ7*, PluginQ7* effect) {
  FilmStyle* e = filmstyle_of(effect);
  // Each file wrapper holds its text field and its "Load" button.
  e->negative_file.host_control2 = e->load_negative.host_control;
  e->print_file.host_control2 = e->load_print.host_control;
  // The panel opens with the controls of the chosen options available only.
  e->update_video_enables(0);
  // prepare_frame repeats these four updates, so this call matters for the panel before the first
  // frame.
  e->update_input_gamma_enables(0);
  e->update_output_gamma_enables(0);
  e->update_result_enables(0);
}

}  // namespace

// Stands last because it takes filmstyle_controls and filmstyle_bind, which are in the unnamed
// namespace above and can't be named from elsewhere.
ZEPHRONS_EFFECT(FilmStyle, FilmStyleInfo, "baf47972-473d-4c8f-95e5-3bde0f2d6053", 2, filmstyle_controls,
                filmstyle_bind)
