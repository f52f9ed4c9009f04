// FilmStyle: the picture shot on a camera negative stock, printed through
// cyan, magenta and yellow printer lights onto a print stock and shown
// through a display gamma, with the negative's grain, optional softening
// before and sharpening after. A shutter can blend up to six earlier frames
// in, and video made from film by 2:3 pulldown is rebuilt into whole film
// frames before the look and torn again after it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "effects/film/FilmStyle/film_stock.h"
#include "framework/node.h"
#include "framework/random.h"

struct FilmStyleInfo {
  ImageInput input[2];  // the picture; the reference of the split views
  ImageOutput output;
  ListControlQ7 input_gamma;
  FloatControlQ7 user_input_gamma;
  ButtonControlQ7 load_negative;
  FileControlQ7 negative_file;
  ButtonControlQ7 load_print;
  FileControlQ7 print_file;
  ListControlQ7 output_gamma;
  FloatControlQ7 user_output_gamma;
  CheckboxControlQ7 view_negative;
  FloatControlQ7 adjust_exposure;
  FloatControlQ7 printer_cyan;
  FloatControlQ7 printer_magenta;
  FloatControlQ7 printer_yellow;
  ListControlQ7 result;     // Full Result, Split with Original, Split with Reference, All Three
  ListControlQ7 direction;  // Left-Right, Right-Left, Up-Down, Down-Up
  CheckboxControlQ7 ignore_stock;
  ListControlQ7 display;
  ListControlQ7 video_system;  // NTSC T|C, PAL T|C, Frames, Fields
  IntegerControlQ7 first_torn;
  CheckboxControlQ7 blend_fields;
  ListControlQ7 field;  // 1 First, 2 First
  ButtonControlQ7 invalidate;
  ButtonControlQ7 find_first_torn;
  FloatControlQ7 red_pre_blur;
  FloatControlQ7 green_pre_blur;
  FloatControlQ7 blue_pre_blur;
  FloatControlQ7 red_grain;
  FloatControlQ7 green_grain;
  FloatControlQ7 blue_grain;
  FloatControlQ7 red_grain_blur;
  FloatControlQ7 green_grain_blur;
  FloatControlQ7 blue_grain_blur;
  FloatControlQ7 post_sharpen;
  ButtonControlQ7 funky1, funky2, funky3;
  ButtonControlQ7 short_evens, short_linear, short_biased, long_evens, long_linear, long_biased;
  FloatControlQ7 t1, t2, t3, t4, t5, t6, t7;  // shutter weights, current frame first
  ButtonControlQ7 reverse_weights;
  ButtonControlQ7 zero_weights;
  ButtonControlQ7 kodak_5386, kodak_5245, kodak_5246, kodak_5248, kodak_5274, kodak_5277, kodak_5279, kodak_5298,
      kodak_sfx200;
};

namespace filmstyle {

enum VideoSystem { kNtsc = 1, kPal = 2, kFrames = 3, kFields = 4 };

// Phase of video frame m in the 2:3 cycle whose first torn frame is at
// position t (1..5): frames with phase 2 and 3 are torn. Negative for a
// negative frame number whose remainder is negative.
int cadence_phase(int m, int first_torn);

// Each sample (R, G, B, A) of dst becomes the average of its row in src
// with the rows around it: interior rows (row >> 1) + ((above + below) >> 2),
// the first and last rows the mean of themselves and their one neighbour.
void blend_fields(const RgbaImage* src, RgbaImage* dst);
// Rows first, first + 2, ... of src over the same rows of dst.
void copy_field_rows(const RgbaImage* src, RgbaImage* dst, int first_row);
// The sum over row pairs (0, 1), (2, 3), ... and columns of the largest
// difference between the pair's samples.
float field_comb_measure(const RgbaImage* image);
// The first torn position (1..5) from the comb measures of frames 5 to 9;
// 0 when the measures show no 2:3 cadence.
int pulldown_from_measures(const float measures[5]);

}  // namespace filmstyle

class FilmStyle : public PluginQ7, public FilmStyleInfo, public OverlayQ7 {
 public:
  FilmStyle();
  ~FilmStyle() override;
  void prepare_frame() override;
  void process_frame() override;

  // Panel availability.
  void update_input_gamma_enables(double time);
  void update_output_gamma_enables(double time);
  void update_result_enables(double time);
  void update_video_enables(double time);
  // Panel buttons.
  void apply_funky_preset(int preset, double time);
  void apply_shutter_preset(int preset, double time);
  void reverse_shutter_weights(double time);
  void zero_shutter_weights(double time);
  void choose_stock(int button, double time);

  // 0 when both stocks were read; 2 without a print.
  int load_film_stocks();
  void update_film_stocks();

  std::string data_folder;
  std::unique_ptr<filmstock::NegativeStock> negative;
  std::unique_ptr<filmstock::PrintStock> print;
  bool load_request = true;
  bool find_torn_request = false;
  int error_code = 0;
  char message[filmstock::kMessageSize] = {0};
  int grain_seed = 0;
  int grain_offset = 0;
  // The last render and the frame it was, for tearing the next frame again.
  std::unique_ptr<RgbaImage> previous;
  bool previous_written = false;
  int last_assembled = -1;

  // The effect's own generators: the grain offset and the plain grain's
  // offset tables (uniform), the noise table and the plain grain's deviates
  // (gauss over lcg3).
  MinimalStandardRandom uniform;
  TripleLcgRandom lcg3;
  GaussRandom gauss{&lcg3};

 private:
  FloatControlQ7* weight(int k);
  filmstock::NegativeSettings negative_settings() const;
  filmstock::PrintSettings print_settings() const;

  // The frame's steps.
  void render_film_stock();
  void stock_grain();
  void blurred_grain();
  void plain_grain();
  void add_planes(const RgbaImage* grain);
  void split_view();
  void apply_shutter_and_video();
  // The film frame of video frame `frame` held in `picture`, whose next
  // frame follows `current`: the picture itself or the scratch image.
  const RgbaImage* video_pass(int frame, long current, const RgbaImage* picture);
  const RgbaImage* rebuild_ntsc_frame(int m, long current, const RgbaImage* picture);
  void retelecine_ntsc(int n);
  int find_pulldown_phase();
  // Frame `frame` of input A into dest; false when the host cannot give
  // it: the output is then input A, said and counted, and the frame is
  // kept in unfetched_.
  bool fetch_frame(int frame, RgbaImage* dest);
  int clamp_frame(long frame) const;
  void make_planes();

  // The settings the stock tables were made with.
  filmstock::NegativeSettings built_negative_;
  filmstock::PrintSettings built_print_;

  // Working state of a frame.
  std::unique_ptr<RgbaImage> work_a_, work_b_, fetched_, search_, next_, scratch_, grain_image_;
  RgbaImage* A = nullptr;
  RgbaImage* B = nullptr;
  // The frame of the input the host could not give this frame (-1: none):
  // the frame ends, input A passed through.
  int unfetched_ = -1;
  std::vector<float> planes_[4];  // red, green, blue grain; the convolution's temporary
  float pre_blur_[3] = {0, 0, 0};
  float sharpen_ = 0;
  int frame_ = 0, length_ = 1, video_ = filmstyle::kFrames, torn_ = 1, field_ = 1;
  bool blend_ = false;
  float weights_[7] = {0, 0, 0, 0, 0, 0, 0};
};
