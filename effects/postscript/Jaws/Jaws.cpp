/*
 * Draws an EPS page into the output through a page job, or shows a cached render, the file's
 * preview or a coloured cross in its place. process_frame copies the controls into job, then reads
 * the file's header into it; the fit, the wrapper program and the render all work from that job,
 * so this order matters. cache_, with its path and size, carries the page fitted without zoom or
 * spin from one frame to the next. The handles and panel code at the end work on the controls that
 * fill_job reads.
 */
#include "Jaws.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/page_jobs.h"
#include "common/region_handles.h"
#include "framework/enable_rules.h"
#include "framework/home_directory.h"
#include "postscript/client/raster_job.h"

namespace {

// Longest joined path, without its terminator, that prepare_frame writes into the control.
constexpr size_t kPathMax = 259;

const char* render_warning(int code) {
  switch (code) {
    case 1: return "JAWS run failed (temp file setup).";
    case 2: return "JAWS run failed (PS file write).";
    default: return "JAWS run failed (see log file messages).";
  }
}

// A backslash counts as well, so a path in either style is taken as it stands and not joined to
// jaws_input.
bool has_separator(const char* path) { return std::strchr(path, '/') || std::strchr(path, '\\'); }

}  // namespace

// An empty JAWSROOT counts as unset. With no home directory either, the folder starts out as
// "/JawsInput/".
Jaws::Jaws() {
  const char* root = getenv("JAWSROOT");
  {
    std::lock_guard<std::mutex> lock(job_settings_lock());
    if (!root || !*root) root = get_home_directory();
    std::string folder = std::string(root ? root : "") + "/JawsInput/";
    // sanitize_path takes a writable C string, so the text goes through a NUL-terminated copy
    // rather than the std::string itself.
    std::vector<char> buf(folder.begin(), folder.end());
    buf.push_back('\0');
    sanitize_path(buf.data(), 0, 0);
    jaws_input = buf.data();
  }
}

Jaws::~Jaws() = default;

// ---------------------------------------------------------------- frame

void Jaws::fill_job() {
  // This comes before the controls are read below: roi_x and roi_y become divisors, and their
  // panel range starts at 0.01, clear of zero.
  keep_all_in_range({&roi_x, &roi_y, &spin, &blend}, {&maximum_time}, {&centre});
  const RgbaImage* out = output.image;
  job.width = out->width;
  job.height = out->height;
  job.pixel_aspect = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  job.aspect = (float)(out->aspect_y > 0 ? out->aspect_y : 1.0);
  job.rotation = (float)spin.value;
  job.try_non_eps = try_non_eps.value;
  job.match_xy = match_xy.value;
  job.view_any_thumbnail = view_any_thumbnail.value;
  job.mac_lines = mac_lines.value;
  job.window_mode = true;
  job.oversampling = std::min(5, std::max(1, oversampling.value));
  // A bare name that could not be joined to the JawsInput folder is not
  // looked for anywhere else.
  const char* path = file.path ? file.path : "";
  // An empty eps_path makes the header reading fail, which ends in the yellow cross.
  job.eps_path = has_separator(path) ? path : "";
  job.cx = (float)(job.width * centre.x);
  job.cy = (float)(job.height * centre.y);
  // The ROI is normally the part of the page to show, so 0.5 gives zoom 2; with eps_boundary set
  // it is the zoom itself, and 0.5 halves the page. With match_xy the X zoom serves both axes and
  // roi_y has no effect.
  const double zx = eps_boundary.value ? roi_x.value : 1.0 / roi_x.value;
  const double zy = eps_boundary.value ? roi_y.value : 1.0 / roi_y.value;
  job.sx = (float)zx;
  job.sy = (float)(match_xy.value ? zx : zy);
}

int Jaws::render_eps() {
  ProgramFolder folder;
  std::string program;
  FILE* f = folder.open() ? folder.create("jwd", &program) : nullptr;
  if (!f) return 1;
  const bool written = jaws_write_eps_job(job, f);
  // Buffered output can still fail at the close, so its result counts as part of the write. The
  // close also has to come before the page job opens the program by name.
  const bool closed = fclose(f) == 0;
  int code = 0;
  if (!written || !closed)
    code = 2;
  else if (run_page_job(program.c_str(), output.image, job.oversampling, maximum_time.value * 1000) !=
           PAGE_JOB_COPIED)
    code = 3;
  // Reached on success and on failure alike once the program file exists, so none is left behind.
  unlink(program.c_str());
  return code;
}

bool Jaws::render_or_cross() {
  jaws_fit_bounding_box(&job);
  const int code = render_eps();
  if (code == 0) return true;
  msgwarn(render_warning(code));
  jaws_draw_failure_cross(output.image, code);
  return false;
}

void Jaws::process_frame() {
  RgbaImage* out = output.image;
  fill_job();
  const int W = job.width, H = job.height;
  const size_t bytes = (size_t)W * H * 4;
  std::unique_ptr<unsigned char[]> preview(new (std::nothrow) unsigned char[bytes]);
  std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[bytes]);
  job.preview = preview.get();
  job.scratch = scratch.get();
  // The header reader tests only preview before loading one, yet the fitting step writes through
  // scratch, so losing either buffer must clear both pointers.
  if (!preview || !scratch) job.preview = job.scratch = nullptr;  // no preview then

  const bool header_usable = jaws_grok_bounding_box(&job) == 0;
  scratch.reset();
  job.scratch = nullptr;
  if (!header_usable) {
    // Without a usable box there is nothing to fit the page into.
    msgwarn("grok_bounding_box() failed miserably.");
    jaws_draw_failure_cross(out, JAWS_CROSS_YELLOW);
  } else if (job.view_any_thumbnail) {
    // A found preview has already been fitted to W x H, bottom row first, so rows match one to
    // one. The shift by 7 takes a byte of 255 to 32640.
    if (job.preview_found) {
      for (int y = 0; y < H; ++y) {
        const unsigned char* p = job.preview + (size_t)y * W * 4;
        RgbaPixel* o = out->row(y);
        for (int x = 0; x < W; ++x, p += 4) o[x] = RgbaPixel{(uint16_t)(p[0] << 7), (uint16_t)(p[1] << 7),
                                                          (uint16_t)(p[2] << 7), (uint16_t)(p[3] << 7)};
      }
    } else if (cache_ && cache_width_ == W && cache_height_ == H && cache_path_ == job.eps_path) {
      // The cached page, when it is this file's.
      out->copy_from(*cache_);
    } else {
      jaws_draw_failure_cross(out, JAWS_CROSS_MAGENTA);
    }
  } else {
    // Path and frame size are the whole key. Zoom, centre and spin need no check because the
    // cached render replaces them with neutral values.
    if (cache_ && (cache_path_ != job.eps_path || cache_width_ != W || cache_height_ != H)) cache_.reset();
    bool cached_now = false;
    if (!cache_) {
      // The page fitted as it is, kept until the file or the frame size
      // changes. A failed render is shown but not kept: the next frame
      // tries again.
      const JawsJob user = job;
      // The neutral view: a 720 x 576 frame is centred on (360, 288) at zoom 1. The header's fit
      // box stays as it is.
      job.sx = job.sy = 1;
      job.cx = W / 2.0f;
      job.cy = H / 2.0f;
      job.rotation = 0;
      if (render_or_cross()) {
        cache_.reset(new (std::nothrow) RgbaImage(W, H));
        if (cache_ && cache_->valid()) {
          cache_->copy_from(*out);
          cache_width_ = W;
          cache_height_ = H;
          cache_path_ = job.eps_path;
          // The output already holds this page, so the copy from the cache below can be skipped.
          cached_now = true;
        } else {
          cache_.reset();
        }
      }
      // The user's view must be back before the second render below reads job.
      job.sx = user.sx;
      job.sy = user.sy;
      job.cx = user.cx;
      job.cy = user.cy;
      job.rotation = user.rotation;
    }
    // With show_original off, a frame that has just filled the cache renders a second time, now
    // with the user's view. With it on, a failed first render leaves cache_ empty and its cross
    // stays in the output.
    if (!show_original.value)
      render_or_cross();
    else if (cache_ && !cached_now)
      out->copy_from(*cache_);
  }
  preview.reset();
  // job outlives this call while the buffer does not, so the pointer must not stay set.
  job.preview = nullptr;

  if (blend.value > 0) run_rows(this, &Jaws::blend_rows, H);
  if (!alpha_flag) out->copy_alpha_from(input[0].image);
}

void Jaws::blend_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  // A 15-bit weight: blend 0.25 gives 8192, so input 32640 over output 0 yields 8160. At blend 1
  // the weight is 32768 and the input comes through exactly. Even two 16-bit values of 65535 sum
  // to 2147450880, which still fits an int.
  const int b = (int)(blend.value * 32768);
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* a = in->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < out->width; ++x) {
      for (int c = 0; c < 3; ++c) (&o[x].r)[c] = (uint16_t)((b * (&a[x].r)[c] + (32768 - b) * (&o[x].r)[c]) >> 15);
      o[x].a = a[x].a;
    }
  }
}

// ---------------------------------------------------------------- panel

void Jaws::update_match_xy_enables() { roi_y.set_disabled(on_at(match_xy)); }

void Jaws::prepare_frame() {
  const char* path = "";
  file.get_at(-1.0, &path);
  if (!path || !*path || has_separator(path)) return;
  const std::string joined = jaws_input + path;
  // A name that would not fit the control is left as it is (and not read).
  if (joined.size() > kPathMax) return;
  // The full path goes back into the control, so once it holds a separator later calls return
  // early and the folder is not added twice.
  file.set(-1.0, joined.c_str());
  update_match_xy_enables();
}

// ---------------------------------------------------------------- overlay

void JawsRoiOverlayQ7::apply(int action, float x, float y) {
  // Only drag and release need the height in ROI Y units. At a factor of 2, ROI Y 1 is drawn 0.5
  // high, and the base class is handed 1 while it handles the move.
  if (action != MOUSE_DRAG && action != MOUSE_RELEASE) {
    RectangleOverlayQ7::apply(action, x, y);
    return;
  }
  const float shown = box_height;
  box_height = shown * control_per_shown;
  RectangleOverlayQ7::apply(action, x, y);
  // Putting the drawn height back keeps the factor from being applied twice on the next drag.
  box_height = shown;
}

void Jaws::draw() {
  if (spin_handle.shown) {
    spin_handle.x = 0.5f;
    spin_handle.y = 0.5f;
    spin_handle.length = 0.1f;
    spin_handle.angle = (float)spin.value;
    draw_angle(&spin_handle);
  }
  draw_centre_handle(this, centre_handle, centre.x, centre.y);
  // The frame's second pixel-aspect value is 1 on this road.
  const float a_times_p = overlay_aspect();
  // Stored at drawing time so that a drag multiplies by the same factor the box height is divided
  // by here.
  roi_handle.control_per_shown = a_times_p;
  draw_region_box(this, roi_handle, centre.x, centre.y, roi_x.value, roi_y.value / a_times_p, match_xy.value);
}

void Jaws::mouse(int action, float x, float y) {
  spin_handle.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
  roi_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

// Valid only for effects that really are Jaws objects; the cast is unchecked.
Jaws* jaws(PluginQ7* e) { return static_cast<Jaws*>(e); }

bool jaws_load_file(PluginQ7* e, NodeQ7*, int, double) {
  asFileBrowser("Load Path to File", static_cast<CText*>(jaws(e)->file.host_control), true, nullptr);
  return false;
}

// Two fields share the label "Path to File"; the page is read from the second. Match XY starts on,
// so ROI X drives both axes until it is cleared.
std::vector<ControlSpec> jaws_controls() {
  using I = JawsInfo;
  return {
      text<&I::unused_path>("Path to File", "rhino.eps", 0, 6).disabled().forward_never(),
      button<&I::load>("Load", 0, 0).on_change(jaws_load_file),
      text<&I::file>("Path to File", "", 1, 0).forward_never(),
      position<&I::centre>("Center_X", "Center_Y", 0.5, 0.5, -2, 2, 0.001, 0, 1),
      checkbox<&I::match_xy>("Match XY", true, 1, 1).on_change(run_rule<&Jaws::update_match_xy_enables>),
      numeric<&I::roi_x>("ROI X", 1, 0.01, 2, 0.005, 1, 2),
      numeric<&I::roi_y>("ROI Y", 1, 0.01, 2, 0.005, 1, 3),
      checkbox<&I::eps_boundary>("EPS Boundary", false, 0, 5),
      numeric<&I::spin>("Spin", 0, -360, 360, 0.5, 2, 1),
      numeric<&I::blend>("Blend", 0, 0, 1, 0.005, 2, 2).disabled(),
      option<&I::oversampling>("Oversampling: %s",
                               "1 sample,2 (4) samples,3 (9) samples,4 (16) samples,5 (25) samples", 0, 0, 7),
      checkbox<&I::view_any_thumbnail>("View Any Thu", false, 0, 8),
      checkbox<&I::try_non_eps>("Try Non-EPS", true, 0, 9),
      checkbox<&I::mac_lines>("From Macinto", false, 0, 10),
      checkbox<&I::show_original>("Show Origina", true, 0, 4),
      numeric<&I::maximum_time>("Maximum Time", 60, 60, 600, 1, 0, 12),
      label("Jaws", 4, 0),
      label("Special", 4, 7),
  };
}

void jaws_bind(NodeQ7*, PluginQ7* effect) {
  Jaws* e = jaws(effect);
  // The path field and its button, for the file browser.
  e->file.host_control2 = e->load.host_control;
  // The three handles are given the same handle_grabbed, and each gets the control it edits.
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->spin_handle.bind(e, &e->handle_grabbed, &e->spin);
  e->roi_handle.bind(e, &e->handle_grabbed, &e->roi_x, &e->roi_y);
}

}  // namespace

ZEPHRONS_EFFECT(Jaws, JawsInfo, "bfe965c4-0516-4197-9b1b-12569c5d07e5", 1, jaws_controls, jaws_bind)
