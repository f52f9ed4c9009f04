// fxhost: the command-line host. Lists plug-ins, prints a node's controls
// and renders frames through a node.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "destinations.h"
#include "file_output.h"
#include "fxnode.h"
#include "image_io.h"
#include "overlay_render.h"
#include "plugin_library.h"
#include "test_picture.h"

namespace {

const char* kUsage =
    "usage:\n"
    "  fxhost list [-v]\n"
    "  fxhost controls TYPE            (TYPE such as Zephrons.Sharpen, or Sharpen)\n"
    "  fxhost render TYPE -o OUT [-i IN]... [--frames A-B] [--set NAME=VALUE]...\n"
    "         [--key NAME@FRAME=VALUE]... [--press BUTTON[@FRAME]]... [--size WxH]\n"
    "         [--pixel-aspect A] [--threads N] [--time-origin F] [--load F]\n"
    "         [--save F] [--overlay OUT] [--mouse SCRIPT] [-v]\n"
    "\n"
    "Plug-ins are looked for in the folders of ZEPHRONS_PLUGIN_PATH (':'-separated),\n"
    "else in the plugins folder beside fxhost's own folder.\n"
    "\n"
    "render:\n"
    "  -i IN           inputs A, B, C, D in order: a still or a numbered sequence\n"
    "                  (shot.%04d.exr, shot.####.exr, '@' for one digit); with no\n"
    "                  input, the built-in test picture\n"
    "  -o OUT          output file; a sequence pattern writes one file per frame,\n"
    "                  a plain name receives the last frame rendered\n"
    "  --frames SPEC   frames to render in order: 5, 1-100, 1-100x2, joined by\n"
    "                  commas (default 0); the time of a frame is its number\n"
    "  --set N=V       set control N (its full or shown label, or #index):\n"
    "                  numbers, booleans 0/1/true/false/on/off, options by text or\n"
    "                  1-based index, colours r,g,b[,a] in 0..1, texts as given;\n"
    "                  a control with keys gets a key at the first frame\n"
    "  --key N@F=V     key control N at frame F\n"
    "  --press B       press button B before the first frame; B@F presses it\n"
    "                  just before frame F (one node renders all frames, each\n"
    "                  once, in the order given)\n"
    "  --size WxH      output size (default: input A's size, else 1920x1080)\n"
    "  --pixel-aspect A  pixel aspect of the output, 0.1 to 10 (default 1)\n"
    "  --time-origin F  frame F has time 0 (default 0): the plug-in sees time\n"
    "                  t = frame - F and reads its inputs at file number F + t\n"
    "                  (--frames, --key and --press keep frame numbers;\n"
    "                  --frames defaults to F)\n"
    "  --threads N     processors, also for the software GL and the EXR codec\n"
    "                  (default: CUE_THREADS, else all cores); where the system\n"
    "                  gives fewer threads, the work runs on those it gives\n"
    "  --load F        restore the node from a saved file\n"
    "  --save F        save the node after rendering\n"
    "  --overlay OUT   also write the output with the node's handles drawn over it\n"
    "  --mouse SCRIPT  'press X Y; drag X Y; release X Y; hover X Y' sent before\n"
    "                  rendering; X, Y are viewer pixels (origin top left), sent\n"
    "                  as the pixel centre in y-up output pixels: X+0.5, H-Y-0.5\n"
    "  -v              print each frame's time\n"
    "The first interrupt (Ctrl-C) or termination stops the run after the frame\n"
    "in hand, which is not written; a second one ends fxhost at once.\n"
    "Exit status: 0 done; 1 the plug-in refused a frame: one past its memory, its\n"
    "work or what it can render, whether the host's budget or the plug-in's own\n"
    "check finds it (a frame too small for what it draws among them), is written\n"
    "with input A passed through and the run goes on, one it gives nothing for\n"
    "ends the run; 2 bad input, stopped, or no memory for the host's own work\n"
    "(files already written are kept).\n";

bool g_progress_shown = false;

void clear_progress() {
  if (g_progress_shown) {
    std::fputs("\r\033[K", stderr);
    g_progress_shown = false;
  }
}

int fail(const std::string& message, int status = 2) {
  clear_progress();
  // Messages may quote file content: control characters never reach the terminal.
  std::fprintf(stderr, "fxhost: %s\n", printable(message).c_str());
  return status;
}

std::string fmt(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// ---------------------------------------------------------------- list

int cmd_list(int argc, char** argv) {
  bool verbose = false;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-v"))
      verbose = true;
    else
      return fail(std::string("list: unexpected argument '") + argv[i] + "'");
  }
  PluginLibrary lib;
  std::vector<std::string> problems;
  std::vector<const PluginModule*> mods = lib.scan(&problems);
  for (const std::string& p : problems) std::fprintf(stderr, "fxhost: skipped %s\n", printable(p).c_str());
  if (mods.empty()) {
    std::string where;
    for (const std::string& d : lib.folders()) where += (where.empty() ? "" : ":") + d;
    std::fprintf(stderr, "fxhost: no plug-ins in %s\n", printable(where).c_str());
    return 0;
  }
  size_t wname = 4;
  for (const PluginModule* m : mods) wname = std::max(wname, m->type_name.size());
  std::printf("%-*s  %-36s  %-6s  %s\n", (int)wname, "type", "guid", "inputs", "version");
  for (const PluginModule* m : mods) {
    PluginDescription d;
    std::string inputs = "?";
    if (PluginLibrary::describe(*m, &d))
      inputs = d.min_inputs == d.max_inputs ? std::to_string(d.max_inputs)
                                            : std::to_string(d.min_inputs) + "-" + std::to_string(d.max_inputs);
    std::printf("%-*s  %-36s  %-6s  %s\n", (int)wname, m->type_name.c_str(), m->guid.c_str(), inputs.c_str(),
                d.version.c_str());
    if (verbose) std::printf("%-*s  %s\n", (int)wname, "", m->path.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------- controls

struct Cell {
  int row = -1, column = -1;
};

class RecordingPanel : public Panel {
 public:
  void place(CWidget* widget, int row, int column, int, int) override { cells[widget] = Cell{row, column}; }
  std::map<const CWidget*, Cell> cells;
};

std::string value_text(const CWidget* w, const ControlValue& v) {
  switch (w->kind()) {
    case CK_NUMERIC: return fmt(v.v[0]);
    case CK_BOOLEAN: return v.v[0] != 0 ? "on" : "off";
    case CK_OPTION: {
      const auto* o = static_cast<const COption*>(w);
      int i = (int)v.v[0];
      std::string t = i >= 0 && i < (int)o->choices.size() ? o->choices[i] : "?";
      return std::to_string(i + 1) + " (" + t + ")";
    }
    case CK_COLOR: return fmt(v.v[0]) + "," + fmt(v.v[1]) + "," + fmt(v.v[2]) + "," + fmt(v.v[3]);
    case CK_TEXT: return "\"" + v.text + "\"";
    default: return "-";
  }
}

// One line of the control table, columns padded, no trailing blanks.
void print_row(const std::vector<std::string>& cols) {
  static const int widths[] = {3, 14, 7, 13, 18, 6, 13, 15, 0};
  std::string line;
  for (size_t i = 0; i < cols.size(); ++i) {
    line += cols[i];
    if (i + 1 < cols.size()) line += std::string(std::max<int>(2, widths[i] + 2 - (int)cols[i].size()), ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::printf("%s\n", line.c_str());
}

// A plug-in by type name; "Sharpen" is taken as "Zephrons.Sharpen" first.
const PluginModule* find_plugin(PluginLibrary& lib, const std::string& type, std::string* error) {
  std::string ignored;
  const PluginModule* mod = nullptr;
  if (type.find('.') == std::string::npos) mod = lib.find("Zephrons." + type, &ignored);
  return mod ? mod : lib.find(type, error);
}

int cmd_controls(int argc, char** argv) {
  if (argc != 1) return fail(argc == 0 ? "controls: which plug-in? (fxhost controls TYPE)" : "controls: one TYPE only");
  PluginLibrary lib;
  std::string err;
  const PluginModule* mod = find_plugin(lib, argv[0], &err);
  if (!mod) return fail(err);
  FXNode* node = PluginLibrary::create(*mod);
  if (!node) return fail(mod->type_name + " gave no node");
  RecordingPanel panel;
  node->layout_controls(&panel);
  std::printf("%s: %d controls\n", mod->type_name.c_str(), node->num_controls());
  print_row({"#", "name", "kind", "range", "default", "step", "cell", "state", "choices"});
  for (int i = 0; i < node->num_controls(); ++i) {
    const CWidget* w = node->control(i);
    std::string range = "-", def = value_text(w, w->static_value()), step = "-", choices = "-", cell = "-", state;
    if (w->kind() == CK_NUMERIC) {
      const auto* c = static_cast<const CNumeric*>(w);
      range = c->min < c->max ? fmt(c->min) + ".." + fmt(c->max) : "any";
      step = fmt(c->step);
    } else if (w->kind() == CK_OPTION) {
      const auto* o = static_cast<const COption*>(w);
      range = "1.." + std::to_string(o->choices.size());
      choices.clear();
      for (size_t k = 0; k < o->choices.size(); ++k) choices += (k ? "|" : "") + o->choices[k];
    } else if (w->kind() == CK_COLOR) {
      range = "0..1";
    } else if (w->kind() == CK_BOOLEAN) {
      range = "off/on";
    }
    auto it = panel.cells.find(w);
    if (it != panel.cells.end())
      cell = "row " + std::to_string(it->second.row) + " col " + std::to_string(it->second.column);
    if (!w->is_enabled()) state += "greyed";
    if (!w->is_visible()) state += std::string(state.empty() ? "" : ",") + "hidden";
    if (w->hidden_from_layout) state += std::string(state.empty() ? "" : ",") + "unplaced";
    if (state.empty()) state = "-";
    print_row({std::to_string(i + 1), w->name(), control_kind_name(w->kind()), range, def, step, cell, state,
               choices});
  }
  delete node;
  return 0;
}

// ---------------------------------------------------------------- render

// The built-in test picture as a clip of length 1. The host makes it once,
// at the output's size, and hands it to the plug-in as it hands over a
// still's decoded frame (never to be written), so a run of any length holds
// one picture; the plug-in's own reads copy it, or make it at another size.
class PictureClip : public ClipSource {
 public:
  int length() const override { return 1; }
  // The picture at width x height, made at the first call; null when there
  // is no memory for it.
  const _image_str* hand_over(int width, int height) {
    if (!picture_ || picture_->width != width || picture_->height != height) {
      picture_.reset(img_create(width, height, 4, 2, 1));
      if (picture_) make_test_picture(picture_.get());
    }
    return picture_.get();
  }
  bool read_frame(double, _image_str* img) override {
    if (!img || !img->data) return false;
    const _image_str* p = picture_.get();
    if (p && p->width == img->width && p->height == img->height && img->channels == 4)
      std::memcpy(img->data, p->data, (size_t)p->width * p->height * 4 * sizeof(unsigned short));
    else
      make_test_picture(img);
    img->flags = 0;
    return true;
  }

 private:
  std::unique_ptr<_image_str, void (*)(_image_str*)> picture_{nullptr, img_delete};
};

// An input as the plug-in reads it: time t is file number origin + t. A
// read past either end of a numbered sequence is clamped to it; the first
// such read of a run is noted on stderr.
class TimedClip : public ClipSource {
 public:
  TimedClip(ImageClip* clip, long origin, char letter, bool sequence)
      : clip_(clip), origin_(origin), letter_(letter), sequence_(sequence) {}
  int length() const override { return clip_->length(); }
  bool read_frame(double time, _image_str* img) override { return read_frame_rescaled(time, img, nullptr); }
  bool read_frame_rescaled(double time, _image_str* img, frame_rescaler rescale) override {
    const double at = (double)origin_ + time;
    if (sequence_ && std::isfinite(at)) {
      const long f = (long)std::llround(std::min(std::max(at, -1e15), 1e15));
      if ((f < clip_->first() || f > clip_->last()) && !noted) {
        noted = true;
        clear_progress();
        std::fprintf(stderr,
                     "fxhost: note: the plug-in read frame %ld of input %c, which holds frames %ld-%ld: the nearest "
                     "was used (a clip numbered from F wants --time-origin F)\n",
                     f, letter_, clip_->first(), clip_->last());
      }
    }
    return clip_->read_frame_rescaled(at, img, rescale);
  }
  static bool noted;

 private:
  ImageClip* clip_;
  long origin_;
  char letter_;
  bool sequence_;
};
bool TimedClip::noted = false;

struct Edit {
  enum Kind { Set, Key, Press } kind;
  std::string arg;
};

struct RenderArgs {
  std::string type, out, overlay, load, save, mouse, frames = "0";
  std::vector<std::string> inputs;
  std::vector<Edit> edits;
  bool has_size = false, has_threads = false, has_aspect = false, has_frames = false, verbose = false;
  bool has_origin = false;
  std::string size, threads, aspect, origin;
};

using ImagePtr = std::unique_ptr<_image_str, void (*)(_image_str*)>;
ImagePtr new_image(int w, int h) { return ImagePtr(img_create(w, h, 4, 2, 1), img_delete); }

// What writing an image from a copy holds while the next frame renders: the
// copy, and half as much again besides for its encoding (the encoded file,
// held until it is written whole, and the library's rows: measured 0.75 to
// 1.3 times the image for TIFF, PNG and EXR at 8192x8192 from a grainy
// photograph).
double writer_memory(const _image_str* img) {
  return 2.5 * img->width * img->height * (img->channels == 4 ? 4 : 3) * sizeof(unsigned short);
}

int parse_render_args(int argc, char** argv, RenderArgs* a) {
  for (int i = 0; i < argc; ++i) {
    std::string opt = argv[i], val;
    bool inline_val = false;
    if (opt.size() > 2 && opt[0] == '-' && opt[1] == '-' && opt.find('=') != std::string::npos) {
      val = opt.substr(opt.find('=') + 1);
      opt = opt.substr(0, opt.find('='));
      inline_val = true;
    }
    auto need = [&](std::string* dst) {
      if (inline_val) {
        *dst = val;
        return true;
      }
      if (i + 1 >= argc) return false;
      *dst = argv[++i];
      return true;
    };
    auto once = [&](bool* seen) {
      if (*seen) return false;
      *seen = true;
      return true;
    };
    std::string v;
    if (opt == "-v" || opt == "--verbose") {
      a->verbose = true;
      continue;
    }
    if (opt.size() > 1 && opt[0] == '-') {
      static const char* known[] = {"-o", "-i", "--frames", "--set", "--key", "--press", "--size", "--pixel-aspect",
                                    "--threads", "--load", "--save", "--overlay", "--mouse",
                                    "--time-origin"};
      bool ok = false;
      for (const char* k : known) ok = ok || opt == k;
      if (!ok) return fail("unknown option " + opt + " (see fxhost --help)");
      if (!need(&v)) return fail(opt + " needs a value");
      bool dup = false;
      if (opt == "-o") {
        dup = !a->out.empty();
        a->out = v;
      } else if (opt == "-i") {
        a->inputs.push_back(v);
      } else if (opt == "--frames") {
        dup = !once(&a->has_frames);
        a->frames = v;
      } else if (opt == "--set") {
        a->edits.push_back({Edit::Set, v});
      } else if (opt == "--key") {
        a->edits.push_back({Edit::Key, v});
      } else if (opt == "--press") {
        a->edits.push_back({Edit::Press, v});
      } else if (opt == "--size") {
        dup = !once(&a->has_size);
        a->size = v;
      } else if (opt == "--pixel-aspect") {
        dup = !once(&a->has_aspect);
        a->aspect = v;
      } else if (opt == "--threads") {
        dup = !once(&a->has_threads);
        a->threads = v;
      } else if (opt == "--time-origin") {
        dup = !once(&a->has_origin);
        a->origin = v;
      } else if (opt == "--load") {
        dup = !a->load.empty();
        a->load = v;
      } else if (opt == "--save") {
        dup = !a->save.empty();
        a->save = v;
      } else if (opt == "--overlay") {
        dup = !a->overlay.empty();
        a->overlay = v;
      } else if (opt == "--mouse") {
        dup = !a->mouse.empty();
        a->mouse = v;
      }
      if (dup) return fail(opt + " given twice");
      if (v.empty() && opt != "--set" && opt != "--key") return fail(opt + " needs a value");
      continue;
    }
    if (!a->type.empty()) return fail("unexpected argument '" + opt + "' (one TYPE only)");
    a->type = opt;
  }
  if (a->type.empty()) return fail("render: which plug-in? (fxhost render TYPE -o OUT ...)");
  if (a->out.empty() && a->overlay.empty() && a->save.empty()) return fail("render: no output (-o OUT)");
  if (a->inputs.size() > 4) return fail("at most 4 inputs (A, B, C, D)");
  return 0;
}

// A save refusal names the saved entry ("line N: ..."); entries skip the
// comment and blank lines of the file, so name the file's own line instead.
std::string file_line_error(const std::string& path, const std::string& reg_error) {
  long entry = 0;
  size_t colon = reg_error.find(':');
  if (reg_error.compare(0, 5, "line ") != 0 || colon == std::string::npos ||
      !parse_long_text(reg_error.substr(5, colon - 5), &entry) || entry < 1)
    return reg_error;
  // Lines as the saved node reads them: a NUL byte is part of its line.
  std::ifstream in(path);
  if (!in) return reg_error;
  long line = 0, seen = 0, found = 0;
  std::string cur;
  while (std::getline(in, cur)) {
    ++line;
    if (!cur.empty() && cur.back() == '\r') cur.pop_back();
    if (!cur.empty() && cur[0] != '#' && ++seen == entry) {
      found = line;
      break;
    }
  }
  if (!found && seen + 1 == entry) found = line + 1;  // a control line is missing at the end
  return found ? "line " + std::to_string(found) + reg_error.substr(colon) : reg_error;
}

// The first interrupt or termination asks the node to stop (long work such
// as a pre-roll polls the request) and the run to end after the frame, with
// nothing of it written; a second one ends the process as usual.
extern "C" void on_stop_signal(int) { host_request_abort(1); }

void catch_stop_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

int cmd_render(int argc, char** argv) {
  catch_stop_signals();
  RenderArgs a;
  if (int rc = parse_render_args(argc, argv, &a)) return rc;
  std::string err;

  // The plug-in first: it is tried in a child process, best made while
  // this one runs no other thread (the image library starts some).
  PluginLibrary lib;
  const PluginModule* mod = find_plugin(lib, a.type, &err);
  if (!mod) return fail(err);
  a.type = mod->type_name;

  // Everything is checked before the first file is written.
  long origin = 0;
  if (a.has_origin && (!parse_long_text(a.origin, &origin) || origin < 0 || origin > 2147483647L))
    return fail("bad --time-origin '" + a.origin + "': expected a frame number 0..2147483647");
  if (a.has_origin && !a.has_frames) a.frames = std::to_string(origin);
  std::vector<long> frames;
  if (!parse_frame_spec(a.frames, &frames, &err)) return fail(err);
  int threads = 0;
  {
    std::string t = a.has_threads ? a.threads : "";
    const char* cue = std::getenv("CUE_THREADS");
    std::string from = "--threads";
    if (!a.has_threads && cue && *cue) {
      t = cue;
      from = "CUE_THREADS";
    }
    long n;
    if (!t.empty()) {
      if (!parse_long_text(t, &n) || n < 1 || n > 1024)
        return fail("bad " + from + " '" + t + "': expected a whole number 1..1024");
      threads = (int)n;
    }
  }
  int out_w = 0, out_h = 0;
  if (a.has_size && !parse_size(a.size, &out_w, &out_h, &err)) return fail(err);
  double aspect = 1;
  // Film and video pixels lie within 0.5 to 2; far beyond, effects that
  // work in square pixels would need frames thousands of times larger.
  if (a.has_aspect && (!parse_number_text(a.aspect, &aspect) || !(aspect >= 0.1 && aspect <= 10)))
    return fail("bad --pixel-aspect '" + a.aspect + "': expected a number from 0.1 to 10");
  std::vector<MouseStep> mouse;
  if (!a.mouse.empty() && !parse_mouse_script(a.mouse, &mouse, &err)) return fail(err);
  const SequenceName out_seq = parse_sequence_name(a.out), ovl_seq = parse_sequence_name(a.overlay);
  std::vector<Destination> destinations;
  if (!a.out.empty()) destinations.push_back({"-o", a.out, true});
  if (!a.overlay.empty()) destinations.push_back({"--overlay", a.overlay, true});
  if (!a.save.empty()) destinations.push_back({"--save", a.save, false});
  if (!check_destinations(destinations, frames, &err)) return fail(err);

  smp_set_threads(threads);
  // The software GL reads its own thread count when its first context is
  // made: bound it the same way (its pixels do not depend on it).
  if (threads > 0) setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  // So does the image library's EXR codec, for a run that reads or writes
  // EXR files: its threads (no more than there are processors) are started
  // here, before any frame, one at a time.
  {
    auto exr = [](const std::string& name) {
      const size_t dot = name.rfind('.'), slash = name.rfind('/');
      return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
             strcasecmp(name.c_str() + dot + 1, "exr") == 0;
    };
    bool uses_exr = exr(a.out) || exr(a.overlay);
    for (const std::string& in : a.inputs) uses_exr = uses_exr || exr(in);
    if (uses_exr) image_codec_threads(threads > 0 ? threads : smp_numprocs());
  }
  host_set_pixel_aspect(aspect);

  // Inputs outlive the node that reads them.
  std::vector<std::unique_ptr<ImageClip>> clips;
  PictureClip picture;
  std::unique_ptr<FXNode> node;
  if (!a.load.empty()) {
    RegV saved;
    if (!saved.read_file(a.load.c_str(), &err)) return fail(err);
    node.reset(PluginLibrary::load(*mod, saved));
    if (!node) return fail(a.type + " gave no node");
    if (!node->reg_error.empty()) return fail("cannot load " + a.load + ": " + file_line_error(a.load, node->reg_error));
  } else {
    node.reset(PluginLibrary::create(*mod));
    if (!node) return fail(a.type + " gave no node");
  }

  int min_in = 1, max_in = 1;
  node->get_num_inputs(min_in, max_in);
  if ((int)a.inputs.size() > max_in)
    return fail(a.type + " takes at most " + std::to_string(max_in) + " input" + (max_in == 1 ? "" : "s") + ", " +
                std::to_string(a.inputs.size()) + " given");

  for (size_t i = 0; i < a.inputs.size(); ++i) {
    std::unique_ptr<ImageClip> c = ImageClip::open(a.inputs[i], &err);
    if (!c) return fail(err);
    clips.push_back(std::move(c));
  }
  {
    std::vector<SourceFiles> sources;
    for (size_t i = 0; i < clips.size(); ++i) {
      sources.push_back({"input " + std::string(1, (char)('A' + i)), {}});
      for (long f = clips[i]->first(); f <= clips[i]->last(); ++f)
        sources.back().paths.push_back(clips[i]->frame_path(f));
    }
    if (!check_overwrites(destinations, frames, sources, &err)) return fail(err);
    // A loaded node is an input to the images; a save may replace it (it is
    // written whole, under a temporary name, after the frames).
    if (!a.load.empty()) {
      std::vector<Destination> images;
      for (const Destination& d : destinations)
        if (d.image) images.push_back(d);
      if (!check_overwrites(images, frames, {{"the loaded node", {a.load}}}, &err)) return fail(err);
    }
  }
  if (!a.has_size) {
    out_w = clips.empty() ? 1920 : clips[0]->width();
    out_h = clips.empty() ? 1080 : clips[0]->height();
  }
  node->host_set_output(out_w, out_h, 4, aspect);
  node->host_set_time((double)(frames[0] - origin));
  std::vector<std::unique_ptr<TimedClip>> timed;
  if (clips.empty())
    node->host_set_input(0, &picture);
  else
    for (size_t i = 0; i < clips.size(); ++i) {
      struct stat st;
      const bool still = ::stat(a.inputs[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
      const bool sequence = !still && parse_sequence_name(a.inputs[i]).is_sequence;
      timed.emplace_back(new TimedClip(clips[i].get(), origin, (char)('A' + i), sequence));
      node->host_set_input((int)i, timed.back().get());
    }

  // Panel edits, in the order given, each reported as the panel would.
  // Presses tied to a frame wait for it (stateful effects act on them at
  // that frame).
  const double now = (double)(frames[0] - origin);
  std::multimap<long, CAction*> timed_presses;
  for (const Edit& e : a.edits) {
    std::string name = e.arg, value;
    long press_frame = -1;
    if (e.kind == Edit::Press && !split_press_spec(e.arg, &name, &press_frame))
      return fail("--press '" + e.arg + "': expected BUTTON or BUTTON@FRAME with a frame of 0 or more");
    if (e.kind != Edit::Press) {
      size_t eq = e.arg.find('=');
      if (eq == std::string::npos)
        return fail(std::string(e.kind == Edit::Set ? "--set" : "--key") + " '" + e.arg + "': expected " +
                    (e.kind == Edit::Set ? "NAME=VALUE" : "NAME@FRAME=VALUE"));
      name = e.arg.substr(0, eq);
      value = e.arg.substr(eq + 1);
    }
    double key_time = 0;
    if (e.kind == Edit::Key) {
      size_t at = name.rfind('@');
      if (at == std::string::npos || !parse_number_text(name.substr(at + 1), &key_time) || key_time < 0)
        return fail("--key '" + e.arg + "': expected NAME@FRAME=VALUE with a frame of 0 or more");
      name = name.substr(0, at);
    }
    CWidget* w = find_control(node.get(), name, &err);
    if (!w) return fail(err);
    if (e.kind == Edit::Press) {
      if (w->kind() != CK_ACTION) return fail("'" + panel_name(w) + "' is not a button (use --set)");
      if (press_frame >= 0) {
        if (std::find(frames.begin(), frames.end(), press_frame) == frames.end())
          return fail("--press '" + e.arg + "': frame " + std::to_string(press_frame) + " is not rendered");
        timed_presses.emplace(press_frame, static_cast<CAction*>(w));
        continue;
      }
      static_cast<CAction*>(w)->press();
      continue;
    }
    ControlValue v;
    if (!parse_control_value(w, value, &v, &err)) return fail(err);
    if (e.kind == Edit::Key && !w->animatable())
      return fail("--key '" + e.arg + "': '" + w->name() + "' cannot be animated (set it with --set)");
    if (e.kind == Edit::Key)
      w->set_key(key_time - (double)origin, v);
    else if (w->animated())
      w->set_key(now, v);
    else
      w->set_static(v);
    node->notify_control_changed(w, 1, now);
  }

  if (!mouse.empty()) {
    // A viewer shows the frame before the user reaches for a handle.
    node->evaluate_controls(now, false);
    for (const MouseStep& s : mouse) {
      // The viewer redraws the handles (without GL here) before each event,
      // so the hit tests see where they are.
      node->draw_overlay(nullptr);
      OverlayEvent e = viewer_to_overlay(s, out_h);
      node->overlay_mouse(nullptr, s.event, &e);
    }
  }

  const bool render = !a.out.empty() || !a.overlay.empty();
  // Frames the plug-in refused and passed input A through instead: each is
  // written, and the run ends with status 1.
  long refused = 0;
  if (render) {
    // The test picture is made once, a file's frame handed over as its clip
    // decoded it: no copy of either.
    std::vector<std::shared_ptr<const _image_str>> handed(clips.size());
    _image_str views[4];
    _image_str* inputs[4] = {nullptr, nullptr, nullptr, nullptr};
    if (clips.empty()) {
      const _image_str* p = picture.hand_over(out_w, out_h);
      if (!p) return fail("out of memory for a " + std::to_string(out_w) + "x" + std::to_string(out_h) + " input");
      views[0] = *p;
      inputs[0] = &views[0];
    }
    ImagePtr out = new_image(out_w, out_h);
    ImagePtr ovl(nullptr, img_delete);
    if (!a.overlay.empty()) ovl.reset(img_create(out_w, out_h, 3, 2, 1));
    if (!out || (!a.overlay.empty() && !ovl)) return fail("out of memory for the output");
    ImageWriter writer, overlay_writer;
    std::unique_ptr<OverlayRenderer> overlay;
    if (!a.overlay.empty()) overlay.reset(new OverlayRenderer);
    const bool progress = frames.size() > 1 && !a.verbose && ::isatty(2);
    const size_t out_bytes = (size_t)out_w * out_h * 4 * sizeof(unsigned short);

    for (size_t k = 0; k < frames.size(); ++k) {
      const long f = frames[k];
      const double t = (double)(f - origin);
      const bool last = k + 1 == frames.size();
      auto t0 = std::chrono::steady_clock::now();
      node->host_set_time(t);
      // Once, before the first time the frame is rendered.
      auto pressed = timed_presses.equal_range(f);
      for (auto it = pressed.first; it != pressed.second; ++it) it->second->press();
      timed_presses.erase(pressed.first, pressed.second);
      for (size_t i = 0; i < clips.size(); ++i) {
        // The frame's own file, number f, at its own size: the node brings
        // an input of another size to the output's. The frame before is let
        // go first, so a sequence holds one decoded frame, not two.
        handed[i].reset();
        handed[i] = clips[i]->hand_over((double)f);
        if (!handed[i]) return fail(clips[i]->error());
        views[i] = *handed[i];
        inputs[i] = &views[i];
      }
      for (auto& c : clips) c->clear_error();
      std::memset(out->data, 0, out_bytes);
      out->flags = 0;
      const int refused_before = node->refused_frames;
      const int ok = host_abort_requested() ? 0 : node->process_image(t, inputs, out.get());
      if (host_abort_requested())
        return fail("stopped at frame " + std::to_string(f) + " (interrupted): nothing of it was written");
      for (auto& c : clips)
        if (!c->error().empty()) return fail(c->error());
      if (!ok) return fail(a.type + " refused frame " + std::to_string(f), 1);
      if (node->refused_frames != refused_before) ++refused;
      // A frame is written from a copy while the next one renders where the
      // copy and its encoding fit in what the node's estimate of the frame
      // leaves of its budget; else, and the last frame, from the image
      // itself before the next frame.
      double spare = node->memory_to_spare;
      auto write = [&](ImageWriter& w, const std::string& path, const _image_str* img, int bits) {
        const double held = writer_memory(img);
        if (!last && held <= spare) {
          spare -= held;
          return w.submit(path, img, bits, &err);
        }
        return w.finish(&err) && image_write(path, img, &err, bits);
      };
      if (!a.out.empty() && (out_seq.is_sequence || last) &&
          !write(writer, sequence_frame_name(out_seq, a.out, f), out.get(), 0))
        return fail(err);
      if (overlay && (ovl_seq.is_sequence || last)) {
        if (!overlay->draw(node.get(), out.get(), ovl.get(), &err)) return fail(err);
        if (!write(overlay_writer, sequence_frame_name(ovl_seq, a.overlay, f), ovl.get(), 8)) return fail(err);
      }
      if (a.verbose) {
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("frame %ld: time %g, %.3f s\n", f, t, s);
        std::fflush(stdout);
      } else if (progress) {
        std::fprintf(stderr, "\rfxhost: frame %ld (%zu of %zu)\033[K", f, k + 1, frames.size());
        g_progress_shown = true;
      }
    }
    if (!writer.finish(&err) || !overlay_writer.finish(&err)) return fail(err);
    clear_progress();
  }

  if (!a.save.empty()) {
    RegV saved;
    node->reg_save(saved);
    if (!saved.write_file(a.save.c_str(), &err)) return fail(err);
  }
  return refused ? 1 : 0;
}

}  // namespace

static int run_command(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cmd == "list") return cmd_list(argc - 2, argv + 2);
  if (cmd == "controls") return cmd_controls(argc - 2, argv + 2);
  if (cmd == "render") return cmd_render(argc - 2, argv + 2);
  return fail("unknown command '" + cmd + "' (list, controls, render; see fxhost --help)");
}

int main(int argc, char** argv) {
  // Past a file-size limit a write fails (EFBIG) like one on a full disk,
  // instead of the signal killing the host before it removes its temporary.
  std::signal(SIGXFSZ, SIG_IGN);
  // Off a terminal, standard output is held whole until the end, so a
  // failed write is seen by the final flush with its own reason.
  static char out_buffer[1 << 20];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  int status;
  // What the host could not have on the way (a block of memory, a thread)
  // ends the run with one line; every file written before stays, and the
  // frame in hand leaves no temporary.
  try {
    status = run_command(argc, argv);
  } catch (const std::bad_alloc&) {
    status = fail("not enough memory to go on: the run ends here (files already written are kept)");
  } catch (const std::exception& e) {
    status = fail(std::string(e.what()) + ": the run ends here (files already written are kept)");
  }
  // A listing or a table that never reached standard output is a failure.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return fail(std::string("cannot write standard output: ") + std::strerror(errno ? errno : EIO));
  return status;
}
