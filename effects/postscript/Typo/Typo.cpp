/*
 * Draws brightness-scaled text for a frame by running two PostScript jobs in turn. process_frame
 * gathers the controls into `job`, makes a grey copy of the input and calls render_text, which
 * lets the first job write the character origins to a file, builds the second program from that
 * file and the grey copy, and then blends the resulting page with the input. The order is fixed:
 * the second program cannot be written before the first job has ended. `job` and `grey` are
 * members that carry the state between these steps, and `grey` lives just for the frame. The rest
 * sets up the panel, its enable rules and the overlay handles.
 */
#include "Typo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "common/page_jobs.h"
#include "common/region_handles.h"
#include "framework/enable_rules.h"
#include "postscript/client/job_file.h"
#include "postscript/client/raster_job.h"

namespace {

constexpr float kOneOver32767 = 3.0518509e-05f;
constexpr double kOneOver45 = 0.022222222222222223;
// Handed to each job separately, so a frame that runs both can wait longer than this.
constexpr int kTypoWaitMs = 60000;

// The files of one render: both programs in the user's private folder, the
// character origins in the engine's folder under a random name that the
// layout job creates. All are removed when the render ends, whatever its
// outcome.
struct TypoFiles {
  ProgramFolder folder;
  std::string drawing, layout, origins;
  FILE* drawing_file = nullptr;
  FILE* layout_file = nullptr;

  // Runs on every return from render_text. Names still empty belong to files that were not made
  // and are skipped, and the folder is closed last, after the files in it are gone.
  ~TypoFiles() {
    if (drawing_file) fclose(drawing_file);
    if (layout_file) fclose(layout_file);
    for (const std::string* p : {&drawing, &layout, &origins})
      if (!p->empty()) unlink(p->c_str());
    folder.close();
  }
  // Closes one program file; false when its last writes failed.
  static bool close(FILE** f) {
    // fclose writes out what is still buffered, so a full disk may show up just here. The pointer
    // is cleared even on failure, which keeps the destructor from closing the file twice.
    const bool ok = *f && fclose(*f) == 0;
    *f = nullptr;
    return ok;
  }
};

// "<engine folder>/wsc<16 random hex digits>". False when the folder cannot
// be had or would not stand in a PostScript string as it is.
bool make_origins_name(std::string* out) {
  // *out is set at the very end, so after a failure the name stays empty and ~TypoFiles has no
  // origins file to remove.
  char folder[RasterJob::kTextSize];
  int refused;
  {
    std::lock_guard<std::mutex> lock(job_settings_lock());
    refused = resolve_job_folder(kEngineFolderSetting, kEngineFolderFallback, folder);
  }
  if (refused) return false;
  // Trailing slashes go, so "/tmp//" becomes "/tmp"; the size test keeps a lone "/" from becoming
  // empty.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The layout program quotes this path between parentheses. The suffix added below is letters,
  // digits and one slash, so checking the folder is enough.
  if (!fits_postscript_string(path)) return false;
  unsigned char bytes[8];
  if (!fill_random(bytes, sizeof bytes)) return false;
  static const char kHex[] = "0123456789abcdef";
  path += "/wsc";
  // Two digits per byte, high half first: 0xa7 adds "a7", and 8 bytes give the 16 digits.
  for (unsigned char b : bytes) {
    path += kHex[b >> 4];
    path += kHex[b & 15];
  }
  *out = path;
  return true;
}

// The origins file as the engine left it: a regular file reached without
// following a link (a pipe or device there does not block the frame).
FILE* open_origins(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  FILE* f = nullptr;
  // The check is made on the opened descriptor, not on the path, so the file tested is the file
  // read. On success the FILE owns fd; otherwise it is closed here.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

}  // namespace

Typo::~Typo() { delete grey; }

// Reports whether the size fits, not an amount: the grey copy is not counted.
double Typo::frame_memory(int width, int height) {
  return RasterJob::size_fits(width, height) ? 0 : kFrameBeyondReach;
}

std::string Typo::beyond_reach_line(int width, int height) {
  char line[160];
  std::snprintf(line, sizeof line,
                "Typo: PsRasterService draws pages of %d to %d pixels a side, not %dx%d; the input passes through.",
                RasterJob::kMinSide, RasterJob::kMaxSide, width, height);
  return line;
}

void Typo::fill_job() {
  // Has to come before the values are read, as the code below uses them without further limits
  // apart from the two list choices.
  keep_all_in_range({&base_size, &black_scale, &white_scale, &line_spacing, &emboss_angle, &emboss_depth, &scale_x,
                     &scale_y, &fore_bright, &back_bright},
                    {&aa_samples}, {&centre});
  const RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  // An aspect of zero or less counts as 1, which keeps the later divisions by job.aspect defined.
  const double P = out->pixel_aspect > 0 ? out->pixel_aspect : 1.0;
  const double A = out->aspect_y > 0 ? out->aspect_y : 1.0;
  job.width = W;
  job.height = H;
  job.aspect = (float)A;
  job.font_size = (float)(base_size.value * P);
  job.black_scale = (float)black_scale.value;
  job.white_scale = (float)white_scale.value;
  job.line_spacing = (float)line_spacing.value;
  job.emboss_angle = (float)emboss_angle.value;
  job.emboss_depth = (float)emboss_depth.value;
  job.oversampling = aa_samples.value;
  const ColourControlQ7* colours[2] = {&foreground, &background};
  float* targets[2] = {job.foreground, job.background};
  for (int i = 0; i < 2; ++i) {
    // Channels run 0..32767 and PostScript colours 0..1, so 32767 becomes 1.
    targets[i][0] = colours[i]->r * kOneOver32767;
    targets[i][1] = colours[i]->g * kOneOver32767;
    targets[i][2] = colours[i]->b * kOneOver32767;
  }
  job.fore_bright = (float)fore_bright.value;
  job.back_bright = (float)back_bright.value;
  // The region, truncated toward zero.
  const double cx = centre.x, cy = centre.y, sx = scale_x.value;
  const double sy = match_scales.value ? scale_x.value : scale_y.value;
  // With centre 0.5, scale 0.5 and W = 720 the region runs from 180 to 540. A centre near an edge
  // gives coordinates outside the frame, such as -360 for centre 0 and scale 1.
  job.x0 = (int)((cx - sx / 2) * W);
  job.x1 = (int)((sx / 2 + cx) * W);
  job.y1 = (int)(sy / 2 * H + cy * H);
  job.y0 = (int)(cy * H - sy / 2 * H);
  // List values start at 1: value 1 gives TYPO_PLAIN, and a value of 0 or 9 is pulled to mode 0 or
  // 5.
  job.mode = std::min(5, std::max(0, drawing_mode.value - 1));
  job.invert = invert_image.value;
  job.font_name = kTypoFonts[std::min(kTypoFontCount - 1, std::max(0, font.value - 1))];
  job.message = message.text ? message.text : "";
  // Comes last because it needs the spacing, font size and aspect stored above.
  job.entries = typo_entry_count(job.line_spacing, job.font_size, W, H, job.aspect, &job.capped);
}

// Leaves `grey` null when the memory cannot be had; process_frame then skips the text. A copy of
// the wrong size is replaced, not resized.
void Typo::make_grey_copy() {
  const RgbaImage* in = input[0].image;
  if (grey && (grey->width != in->width || grey->height != in->height)) {
    delete grey;
    grey = nullptr;
  }
  if (!grey) grey = new (std::nothrow) RgbaImage(in->width, in->height);
  if (grey && !grey->valid()) {
    delete grey;
    grey = nullptr;
  }
  if (!grey) return;
  run_rows_fn(in->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* s = in->row(y);
      RgbaPixel* g = grey->row(y);
      for (int x = 0; x < in->width; ++x) {
        // The luma goes into all four channels; typo_char_scale_at reads the first.
        const uint16_t v = (uint16_t)s[x].luma();
        g[x] = RgbaPixel{v, v, v, v};
      }
    }
  });
}

void Typo::process_frame() {
  RgbaImage* out = output.image;
  fill_job();
  if (job.capped)
    cap_warning_.warn(
        "Typo: at this Base Size and Line Spacing the text would need more characters than the frame has "
        "pixels; it is cut to one character per pixel.");
  else
    cap_warning_.clear();
  make_grey_copy();
  if (grey) render_text();  // a failed step leaves the output as it stands
  // Freed after each frame, whether or not render_text succeeded.
  delete grey;
  grey = nullptr;
  if (!alpha_flag) out->copy_alpha_from(input[0].image);
}

// The program is passed by its path, so the caller must have closed the file first. The page lands
// in output.image.
int Typo::run_raster_job(const std::string& program, bool result_optional) {
  const PageJobResult r = run_page_job(program.c_str(), output.image, job.oversampling, kTypoWaitMs);
  if (r == PAGE_JOB_COPIED) return 0;
  return r == PAGE_JOB_NO_PAGE && result_optional ? 0 : 1;
}

int Typo::render_text() {
  // Trimmed before either program is written, so both use the same text. A message of nothing but
  // spaces becomes empty, and the programs then hold no characters.
  job.message = typo_trim_leading_space(job.message);
  if (job.mode == TYPO_EMBOSS || job.mode == TYPO_EMBOSS_PLAIN) {
    // Turns degrees into steps of 45: 90 gives 2, the direction straight up.
    const double g = job.emboss_angle * kOneOver45;
    for (int a = 0; a < 8; ++a) job.emboss_weights[a] = typo_emboss_weight(a, g, job.emboss_depth);
  }
  if (!RasterJob::size_fits(job.width, job.height)) return 1;
  // Must outlive both jobs, as its destructor removes the files they read and write.
  TypoFiles files;
  if (!files.folder.open() || !make_origins_name(&files.origins)) return 1;
  files.layout_file = files.folder.create("wsp", &files.layout);
  files.drawing_file = files.folder.create("wsd", &files.drawing);
  if (!files.layout_file || !files.drawing_file) return 1;
  job.layout_path = files.layout;
  job.drawing_path = files.drawing;
  job.origins_path = files.origins;

  const bool layout_written = typo_write_layout_program(job, files.layout_file);
  // close stands first so that it runs even when writing failed, and so that the whole program is
  // on disk before the job starts.
  if (!TypoFiles::close(&files.layout_file) || !layout_written) return 3;
  // The layout draws no page: what comes back is only a placeholder.
  if (run_raster_job(files.layout, true)) return 4;

  FILE* origins = open_origins(files.origins);
  // A missing origins file counts as a drawing program that was not written, hence 6.
  const bool drawing_written = origins && typo_write_drawing_program(job, *grey, origins, files.drawing_file);
  if (origins) fclose(origins);
  if (!TypoFiles::close(&files.drawing_file) || !drawing_written) return 6;
  if (run_raster_job(files.drawing, false)) return 7;

  // The output now holds the drawn page. The grey copy has done its work once the drawing program
  // is written, so the emboss may overwrite it as scratch.
  typo_apply_look(job, *input[0].image, output.image, grey);
  return 0;
}

// ---------------------------------------------------------------- panel

void Typo::update_match_scales_enables() { scale_y.set_disabled(on_at(match_scales)); }

// Follows what the modes read: Plain draws with both colours, Cols on Plain uses just the
// background, Plain on Cols just the foreground, Lift the two brights, and both emboss modes the
// angle and depth. A change in typo_apply_look needs the same change here.
void Typo::update_drawing_mode_enables() {
  const int mode = index_at(drawing_mode) - 1;
  const bool fg = mode == TYPO_PLAIN || mode == TYPO_PLAIN_ON_COLS;
  const bool bg = mode == TYPO_PLAIN || mode == TYPO_COLS_ON_PLAIN;
  const bool lift = mode == TYPO_LIFT;
  const bool relief = mode == TYPO_EMBOSS || mode == TYPO_EMBOSS_PLAIN;
  foreground.set_disabled(!fg);
  background.set_disabled(!bg);
  fore_bright.set_disabled(!lift);
  back_bright.set_disabled(!lift);
  emboss_angle.set_disabled(!relief);
  emboss_depth.set_disabled(!relief);
}

// Applies the same rules that the panel's on_change calls use.
void Typo::prepare_frame() {
  update_match_scales_enables();
  update_drawing_mode_enables();
}

// ---------------------------------------------------------------- overlay

void Typo::draw() {
  draw_centre_handle(this, centre_handle, centre.x, centre.y);
  draw_region_box(this, scale_handle, centre.x, centre.y, scale_x.value, scale_y.value, match_scales.value);
}

void Typo::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  scale_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

Typo* typo(PluginQ7* e) { return static_cast<Typo*>(e); }

bool typo_load_font(PluginQ7* e, NodeQ7*, int, double) {
  asFileBrowser("Load Font", static_cast<CText*>(typo(e)->font_file.host_control), true, nullptr);
  return false;
}

// Joins the names with commas in table order, so that list value - 1 indexes kTypoFonts. A name
// containing a comma would shift the ones behind it.
std::string typo_font_choices() {
  std::string s;
  for (const char* f : kTypoFonts) s += (s.empty() ? "" : ",") + std::string(f);
  return s;
}

std::vector<ControlSpec> typo_controls() {
  using I = TypoInfo;
  // Static, so the pointer handed to the Font option stays valid after this returns.
  static const std::string fonts = typo_font_choices();
  // The DrawingMode choices must keep the order of TypoMode, because fill_job turns the list value
  // into a mode by subtracting 1.
  return {
      numeric<&I::base_size>("Base Size", 20, 3, 50, 0.01, 0, 0),
      numeric<&I::black_scale>("Black Scale", 0.01, 0, 50, 0.01, 0, 1),
      numeric<&I::white_scale>("White Scale", 3, 0.01, 50, 0.01, 0, 2),
      numeric<&I::line_spacing>("Line Spacing", 1.5, 0.1, 10, 0.01, 0, 3),
      option<&I::font>("Font: %s", fonts.c_str(), 0, 0, 4).disabled(),
      button<&I::load>("Load", 0, 4).on_change(typo_load_font),
      text<&I::font_file>("Font", "", 1, 4).forward_never(),
      text<&I::message>("Message", "hello", 0, 5).forward_never(),
      option<&I::drawing_mode>("DrawingMode: %s", "Plain,Cols on Plain,Plain on Cols,Lift,Emboss,Emboss Plain", 0,
                               0, 7)
          .on_change(run_rule<&Typo::update_drawing_mode_enables>),
      numeric<&I::emboss_angle>("Emboss Angle", 0, 0, 360, 0.1, 0, 8),
      numeric<&I::emboss_depth>("Emboss Depth", 1, 0, 10, 0.01, 0, 9),
      checkbox<&I::match_scales>("Match Scales", true, 1, 14).on_change(run_rule<&Typo::update_match_scales_enables>),
      position<&I::centre>("Center_X", "Center_Y", 0.5, 0.5, -1, 1.5, 0.001, 0, 15),
      numeric<&I::scale_x>("Scale X", 1, 0.01, 2, 0.001, 1, 15),
      numeric<&I::scale_y>("Scale Y", 1, 0.01, 2, 0.001, 1, 16),
      checkbox<&I::invert_image>("Invert Image", false, 2, 7),
      colour<&I::foreground>("Foreground C", 1, 1, 1, 1, 2, 8),
      colour<&I::background>("Background C", 0, 0, 0, 2.00003, 1, 8),
      numeric<&I::fore_bright>("Fore Bright", 1, 0, 3, 0.01, 2, 12),
      numeric<&I::back_bright>("Back Bright", 0.3, 0, 1, 0.01, 1, 12),
      numeric<&I::aa_samples>("AASamples", 2, 1, 5, 1, 0, 12),
      label("Typo", 4, 0),
      label("Look", 4, 7),
      label("ROI", 4, 14),
  };
}

void typo_bind(NodeQ7*, PluginQ7* effect) {
  Typo* e = typo(effect);
  // The font path field and its button, for the file browser.
  e->font_file.host_control2 = e->load.host_control;
  // The handles get pointers to members of the effect, so they rely on it staying at its address.
  // Both share handle_grabbed.
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->scale_handle.bind(e, &e->handle_grabbed, &e->scale_x, &e->scale_y);
}

}  // namespace

ZEPHRONS_EFFECT(Typo, TypoInfo, "83f5a7f4-6b99-4af0-b39d-ee5aec338701", 1, typo_controls, typo_bind)
