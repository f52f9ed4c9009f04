// Typo: running text over a region of the frame whose characters grow and
// shrink with the brightness of the picture beneath them. Every frame sends
// two PostScript programs to the raster service: the layout program makes
// the engine write the origin of every character into a file, the drawing
// program draws each character there, scaled by the picture's brightness at
// its origin; six drawing modes then combine the page with the picture.
//
// Rows are counted from the bottom, as PostScript's y is: the layout's
// origins sample the picture at their own y, and the page comes back
// bottom row first.
#pragma once

#include <cstdio>
#include <string>

#include "framework/node.h"
#include "framework/random.h"
#include "framework/warn_once.h"

// The fonts of the "Font" list, in order.
constexpr int kTypoFontCount = 67;
extern const char* const kTypoFonts[kTypoFontCount];

// Drawing modes (the list value - 1).
enum TypoMode {
  TYPO_PLAIN = 0,
  TYPO_COLS_ON_PLAIN = 1,
  TYPO_PLAIN_ON_COLS = 2,
  TYPO_LIFT = 3,
  TYPO_EMBOSS = 4,
  TYPO_EMBOSS_PLAIN = 5,
};

// One frame's text job: what both programs and the looks are made from.
struct TypoJob {
  const char* font_name = kTypoFonts[0];
  float font_size = 20;
  float black_scale = 0.01f, white_scale = 3;
  int mode = TYPO_PLAIN;
  float fore_bright = 1, back_bright = 0.3f;
  float emboss_angle = 0, emboss_depth = 1;
  int emboss_weights[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int oversampling = 2;
  float foreground[3] = {1, 1, 1};
  float background[3] = {0, 0, 0};
  float line_spacing = 1.5f;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // region, pixels
  bool invert = false;
  int width = 0, height = 0;
  float aspect = 1;   // A, the frame's second pixel-aspect value
  int entries = 0;    // N, characters in each program
  bool capped = false;  // N was cut to one character per pixel
  std::string message;
  std::string drawing_path, layout_path, origins_path;
};

// The number of characters N each program holds: trunc((trunc(spacing) + 1)
// x 6 x W x H x A / (spacing x size)^2) in single precision, at most W x H
// (*capped then set).
int typo_entry_count(float line_spacing, float font_size, int width, int height, float aspect, bool* capped);

// Weight of emboss direction a (0..7) for g = angle / 45 and the depth:
// trunc((t(a, g) - t(a, g + 4)) x depth x 255) with t(a, p) = 1 - min(1,
// ring distance of a and p over eight directions).
int typo_emboss_weight(int a, double g, double depth);

// The message's characters in the order both programs place them: a
// minimal-standard generator from -119 picks a run length n (value & 511)
// and an offset o (value & 255); entry i is message[(i + o) mod L], and a
// run that is used up draws a fresh n and o.
class TypoCharSequence {
 public:
  explicit TypoCharSequence(const std::string& message);
  unsigned char next();  // the message must not be empty

 private:
  std::string message_;
  MinimalStandardRandom random_;
  int seed_ = -119;
  int run_ = 0, offset_ = 0;
  long long index_ = 0;
};

// The message without its leading white space.
std::string typo_trim_leading_space(const std::string& message);

// The layout program (no page: it only writes the origins file named in
// the job). False when writing failed.
bool typo_write_layout_program(const TypoJob& job, FILE* out);
// The drawing program, placing each character at the next origin read from
// `origins` and scaling it by the grey picture there; stops early when the
// origins run out. False when writing failed.
bool typo_write_drawing_program(const TypoJob& job, const RgbaImage& grey, FILE* origins, FILE* out);

// The character scale at (x, y): the bilinear grey of `grey`'s first
// channel there (0 outside), mapped from black to white scale.
float typo_char_scale_at(const TypoJob& job, const RgbaImage& grey, float x, float y);

// The looks over a drawn mask page `out` (its first channel the mask) with
// the picture `in`; `scratch` (same size) is used by the emboss.
void typo_apply_look(const TypoJob& job, const RgbaImage& in, RgbaImage* out, RgbaImage* scratch);

struct TypoInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 scale_handle;
  FloatControlQ7 base_size;
  FloatControlQ7 black_scale;
  FloatControlQ7 white_scale;
  FloatControlQ7 line_spacing;
  ListControlQ7 font;
  ButtonControlQ7 load;
  FileControlQ7 font_file;
  TextControlQ7 message;
  ListControlQ7 drawing_mode;
  AngleControlQ7 emboss_angle;
  FloatControlQ7 emboss_depth;
  CheckboxControlQ7 match_scales;
  PositionControlQ7 centre;
  SizeControlQ7 scale_x;
  SizeControlQ7 scale_y;
  CheckboxControlQ7 invert_image;
  ColourControlQ7 foreground;
  ColourControlQ7 background;
  FloatControlQ7 fore_bright;
  FloatControlQ7 back_bright;
  IntegerControlQ7 aa_samples;
};

class Typo : public PluginQ7, public TypoInfo, public OverlayQ7 {
 public:
  Typo() = default;
  ~Typo() override;
  Typo(const Typo&) = delete;
  Typo& operator=(const Typo&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  // The service draws pages of 4 to 4096 pixels a side: a frame of any
  // other size is beyond reach, and the node passes input A through with
  // the line below.
  double frame_memory(int width, int height) override;
  std::string beyond_reach_line(int width, int height) override;

  void update_match_scales_enables();
  void update_drawing_mode_enables();

  // 0 when the page was drawn; 1 no program files or no usable frame size,
  // 3 the layout program was not written, 4 the layout job failed, 6 the
  // drawing program was not written, 7 the drawing job failed.
  int render_text();

  TypoJob job;
  RgbaImage* grey = nullptr;  // G, for the frame's duration

 private:
  void fill_job();
  void make_grey_copy();
  // 0 or 1; a missing page is no failure when result_optional.
  int run_raster_job(const std::string& program, bool result_optional);

  WarnOnce cap_warning_;
};
