// CCTV: a surveillance monitor fed by up to four cameras, one full screen
// ("1-way") or all four two by two ("4-way"). Each camera can be held for
// several frames (a time-lapse recorder), blurred, levelled and snowed; the
// monitor lowers the resolution, shows colour or black and white, rolls a
// dark bar, draws scan lines, writes a caption and a running timecode over
// each camera in its bitmap font, and splits the quadrants with black
// lines.
//
// Rows are those of the framework image, row 0 at the bottom: camera 1 sits
// top left, 2 top right, 3 bottom right and 4 bottom left.
#pragma once

#include <memory>

#include "effects/film/grain_stage.h"
#include "framework/node.h"
#include "framework/random.h"

// The nine controls of one camera, with its caption and timecode texts.
struct CctvCameraControls {
  CheckboxControlQ7 show;
  IntegerControlQ7 hold_frames;
  IntegerControlQ7 hold_offset;
  SizeControlQ7 blur;
  FloatControlQ7 bright;
  FloatControlQ7 lift;
  CheckboxControlQ7 snow;
  SizeControlQ7 snow_soft;
  FloatControlQ7 snow_bright;
  TextControlQ7 caption;
  TextControlQ7 timecode;
};

struct CCTVInfo {
  ImageInput input[4];
  ImageOutput output;
  CrosshairOverlayQ7 text_handle;      // white: the caption place
  CrosshairOverlayQ7 timecode_handle;  // red: the timecode place

  ListControlQ7 layout;  // 1 "1-way", 2 "4-way"
  FloatControlQ7 border_width;
  FloatControlQ7 lift;
  FloatControlQ7 brightness;
  ListControlQ7 resolution;
  CheckboxControlQ7 colour_monitor;
  CheckboxControlQ7 bw_monitor;
  FloatControlQ7 saturation;
  FloatControlQ7 red;
  FloatControlQ7 green;
  FloatControlQ7 blue;
  CheckboxControlQ7 roll;
  FloatControlQ7 roll_offset;
  FloatControlQ7 roll_speed;
  FloatControlQ7 roll_width;
  FloatControlQ7 roll_dim;
  CheckboxControlQ7 scan_lines;
  FloatControlQ7 scan_width;
  FloatControlQ7 scan_bright;
  ButtonControlQ7 force_update[3];
  CctvCameraControls camera[4];
  CheckboxControlQ7 add_text;
  FloatControlQ7 text_scale;
  FloatControlQ7 text_blend;
  PositionControlQ7 text_position;
  CheckboxControlQ7 timecode_on;
  ListControlQ7 timecode_form;  // 1 "hh:mm am/pm" .. 4 "hh:mm:ss:fr"
  IntegerControlQ7 fps;
  PositionControlQ7 timecode_position;
};

// Caption copies hold at most this many characters.
constexpr int kCctvCaptionLength = 64;

// The timecode of a camera text "h:m:s:f" (fields it does not give count as
// 0; each field read saturating to the int range) at `time` frames on, at
// `fps` frames a second (below 1 taken as 1), in one of the four forms: 1
// "hh:mm am/pm", 2 "hh:mm", 3 "hh:mm:ss", any other "hh:mm:ss:fr". At most
// 11 characters and a terminating zero go into out.
void cctv_format_timecode(char out[12], const char* text, double time, int fps, int form);

// Area-weighted box resampling of one image into another of any size
// (R, G and B; the target's alpha is not written); a plain copy when the
// sizes are equal. False when its work image cannot be had.
bool cctv_box_resample(const RgbaImage* source, RgbaImage* target);

class CCTV : public PluginQ7, public CCTVInfo, public OverlayQ7 {
 public:
  CCTV();
  void prepare_frame() override;
  // The held, picture and snow images, and the copy a camera's blur works
  // on (up to the whole frame in 1-way): 8 bytes a pixel each.
  double frame_memory(int width, int height) override { return (double)width * height * 8 * 4; }
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // Panel rules: each greys or frees the controls it names from the values
  // it reads ("the change time" is `time`; -1 reads the current time). A
  // held-frame refresh is requested only when `refresh` says so (the user's
  // changes), never from prepare_frame.
  void update_layout_enables(double time, bool refresh);
  void update_monitor_enables(double time);
  void update_roll_enables();
  void update_scan_enables();
  void update_snow_enables(int camera_index, double time);
  void update_text_enables(double time);
  // The "Show" switches act as radio buttons: one camera is always shown.
  void update_camera_enables(int camera_index, double time, bool refresh);
  // Refreshes every held camera on the next frame and restarts the holds
  // from the last frame rendered.
  void force_update();

  // Timecode of one camera text at the frame time.
  void format_timecode(char out[12], const char* camera_text) const;
  // One line of text at output pixel (x, y), scaled, softened by "Text
  // Scale" and blended by "Text Blend".
  void draw_bitmap_text(float x, float y, const char* text, float scale_x, float scale_y);
  void draw_captions();

  // The snow image of the last frame (null before the first).
  const RgbaImage* snow_image() const { return snow_.get(); }

 private:
  bool four_way() const;
  // The camera shown in 1-way for the hold: the first of 1 to 3 whose
  // "Show" is on, else 4 (0-based).
  int held_camera() const;
  void copy_quadrant(int n, const RgbaImage* in);
  bool hold_passes(int n, int frame) const;
  void set_region(int n);
  void level_rows(RgbaImage* P, int n, int rows);
  void blur_region(RgbaImage* image, float sigma);
  void snow_region(RgbaImage* S, int rows, float level);
  void process_cameras(RgbaImage* P, RgbaImage* S);
  void draw_border(int e);

  // Snow: its tables, built for each camera with snow every frame, from
  // generators of the effect's own.
  std::unique_ptr<GrainTables> snow_tables_;
  TripleLcgRandom lcg3_;
  GaussRandom gauss_{&lcg3_};
  const float* noise_;
  int frame_seed_ = -1;

  std::unique_ptr<RgbaImage> held_, picture_, snow_;
  bool first_frame_ = true;
  bool refresh_ = true;
  // A blur, the snow or a caption that ran short of memory this frame: the
  // frame passes input A through.
  bool short_of_memory_ = false;
  int hold_reference_ = 0;
  int monitor_mode_ = 1;  // 1 colour, 2 black and white
  char captions_[4][kCctvCaptionLength + 1] = {};
  int region_x0_ = 0, region_x1_ = 0, region_y0_ = 0, region_y1_ = 0;
};
