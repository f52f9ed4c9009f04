// Jaws: an EPS or PostScript page rendered into the frame by the raster
// service. The file's header gives its bounding box, which is fitted into
// the frame; a small wrapper program places, zooms and spins the page. The
// page fitted as it is stays as a raster cache ("Show Origina"); instead of
// rendering, the preview an EPS file carries can be shown ("View Any Thu").
// A frame that fails shows a coloured cross.
//
// Rows are counted from the bottom, as PostScript's y is: the fit box is
// y-up, the page comes back bottom row first, and previews (stored top row
// first) are turned upright on reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "framework/node.h"

// Colours of the failure cross: 1 red, 2 green, 3 blue (render_eps codes),
// 4 yellow (no usable header), 5 magenta (no preview and no cached page).
enum JawsCross { JAWS_CROSS_RED = 1, JAWS_CROSS_GREEN = 2, JAWS_CROSS_BLUE = 3, JAWS_CROSS_YELLOW = 4,
                 JAWS_CROSS_MAGENTA = 5 };

// Largest preview or fit box side the 16.16 preview steps can take.
constexpr int kJawsMaxPreviewSide = 32767;

// One render's EPS job.
struct JawsJob {
  std::string eps_path;
  int width = 720, height = 576;
  int oversampling = 1;
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;          // fit box, frame pixels, y up
  float llx = 0, lly = 0, urx = 0, ury = 0;      // bounding box, PostScript units
  float cx = 0, cy = 0, sx = 1, sy = 1, rotation = 0;  // view centre (pixels), zoom, degrees
  float pixel_aspect = 1, aspect = 1;            // P and A of the output
  unsigned char head[32] = {0};
  bool dos_eps = false;
  uint32_t ps_offset = 0, ps_length = 0, tiff_offset = 0, tiff_length = 0;
  // The preview: width x height pixels of red, green, blue, alpha bytes,
  // bottom row first, in a buffer of W x H pixels; once fitted it covers
  // the frame (width W, height H).
  unsigned char* preview = nullptr;
  unsigned char* scratch = nullptr;
  int preview_width = 0, preview_height = 0;
  bool preview_found = false;
  bool mac_lines = false, view_any_thumbnail = false, try_non_eps = true, window_mode = true, match_xy = false;
  bool box_valid = false;
};

// Reads the header of job.eps_path: the bounding box, and the preview when
// job.view_any_thumbnail. 0 when the page has a usable box (the job is then
// fitted and a found preview scaled into the fit box); 1 otherwise.
int jaws_grok_bounding_box(JawsJob* job);
// The fit box: the bounding box scaled by min(W / bw, H / bh), centred.
void jaws_fit_bounding_box(JawsJob* job);
// The wrapper program around the file's PostScript; false when the file
// cannot be read or the program not written.
bool jaws_write_eps_job(const JawsJob& job, FILE* out);
// Every pixel 7680, then an X of two 20-pixel strokes in the code's colour.
void jaws_draw_failure_cross(RgbaImage* image, int code);

// The view box: drawn ROI Y / (A x P) high, the dragged height written back
// times A x P.
class JawsRoiOverlayQ7 : public RectangleOverlayQ7 {
 public:
  void apply(int action, float x, float y) override;
  float control_per_shown = 1;
};

struct JawsInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  AngleOverlayQ7 spin_handle;
  JawsRoiOverlayQ7 roi_handle;
  TextControlQ7 unused_path;
  ButtonControlQ7 load;
  FileControlQ7 file;
  PositionControlQ7 centre;
  CheckboxControlQ7 match_xy;
  SizeControlQ7 roi_x;
  SizeControlQ7 roi_y;
  CheckboxControlQ7 eps_boundary;
  AngleControlQ7 spin;
  FloatControlQ7 blend;
  ListControlQ7 oversampling;
  CheckboxControlQ7 view_any_thumbnail;
  CheckboxControlQ7 try_non_eps;
  CheckboxControlQ7 mac_lines;
  CheckboxControlQ7 show_original;
  IntegerControlQ7 maximum_time;
};

class Jaws : public PluginQ7, public JawsInfo, public OverlayQ7 {
 public:
  Jaws();
  ~Jaws() override;
  Jaws(const Jaws&) = delete;
  Jaws& operator=(const Jaws&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_match_xy_enables();

  // 0 rendered into the output; 1 no temporary name, 2 the wrapper program
  // was not written, 3 the service job failed.
  int render_eps();

  JawsJob job;
  // "<JAWSROOT or home>/JawsInput/", where bare file names are looked for.
  std::string jaws_input;

 private:
  void fill_job();
  // render_eps, warning and drawing the cross on failure; true when drawn.
  bool render_or_cross();
  void blend_rows(int first, int last);

  std::unique_ptr<RgbaImage> cache_;
  int cache_width_ = -1, cache_height_ = -1;
  std::string cache_path_;
};
