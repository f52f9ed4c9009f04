// Host SDK stand-in: the node base class, its controls, host images, the
// processor pool and the small services a plug-in calls. Built as
// libfxhost.so; every plug-in and the command-line host link it.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

#define FXHOST_API __attribute__((visibility("default")))

// ---------------------------------------------------------------- images

// Host image: 16-bit interleaved samples, rows packed. The host keeps its
// images bottom row first (row 0 of the buffer is the bottom of the picture)
// without setting the bottom-up flag; a producer that stores rows the other
// way round sets IMG_BOTTOM_UP.
struct _image_str {
  int width = 0;
  int height = 0;
  int channels = 4;         // 4 RGBA, anything else RGB
  unsigned char flags = 0;  // IMG_BOTTOM_UP
  unsigned short* data = nullptr;
};
typedef _image_str IBuffer;

enum { IMG_BOTTOM_UP = 8 };

// format: the channel count (3 or 4); bytes_per_sample must be 2.
FXHOST_API _image_str* img_create(int width, int height, int format, int bytes_per_sample, int planes);
FXHOST_API void img_delete(_image_str* image);

// ---------------------------------------------------------------- services

FXHOST_API void msgwarn(const char* text);
// A line on the host's console that tells how far long work has come (not
// a warning).
FXHOST_API void msgprogress(const char* text);
// Non-zero once the user has asked the host to stop rendering (in fxhost,
// an interrupt or termination signal). Long work polls it and stops early;
// the host then writes nothing of the frame.
FXHOST_API int host_abort_requested();
FXHOST_API double aspect_correction(double aspect, int width, int height);
FXHOST_API void gl_antialiasing(int on);

// Processor pool: smp_exec runs fn once for each id 0..smp_numprocs()-1 and
// returns when all are done. A call from inside a worker runs inline.
typedef void (*smp_callback)(void*, void*, void*, void*);
FXHOST_API int smp_numprocs();
FXHOST_API void smp_exec(smp_callback fn, void* a1, void* a2, void* a3, void* a4, int, int);
FXHOST_API int smp_id();

class CText;
// Lets the user pick a file into the text control; true when one was picked.
FXHOST_API bool asFileBrowser(const char* title, CText* text, bool must_exist, void* reserved);

// ---------------------------------------------------------------- controls

class FXNode;

enum ControlKind { CK_NUMERIC, CK_BOOLEAN, CK_OPTION, CK_COLOR, CK_TEXT, CK_ACTION, CK_LABEL };

// One animatable value: numbers (1 for numeric/boolean/option, 4 for a
// colour) or a text. Keys interpolate linearly for numerics and colours and
// hold for the others.
struct ControlValue {
  double v[4] = {0, 0, 0, 0};
  std::string text;
};

class FXHOST_API CWidget {
 public:
  CWidget(FXNode* owner, ControlKind kind, const char* name);
  virtual ~CWidget();
  // Availability, then visibility, in the host's table order.
  virtual void enable();
  virtual void disable();
  virtual void show();
  virtual void hide();

  bool is_enabled() const { return enabled_; }
  bool is_visible() const { return visible_; }
  bool hidden_from_layout = false;

  ControlKind kind() const { return kind_; }
  // The full label the control was created with, and the label the panel
  // shows: the first 12 characters of it.
  const std::string& name() const { return name_; }
  const std::string& shown_name() const { return shown_; }
  FXNode* owner() const { return owner_; }
  // Whether the host lets the user key the control: numerics, check boxes
  // and colours as their factory's flag says, lists and texts always,
  // buttons and labels never.
  bool animatable() const { return animatable_; }

  // Host side: static value, keys and evaluation.
  const ControlValue& current() const { return current_; }
  const ControlValue& static_value() const { return static_; }
  const std::map<double, ControlValue>& keys() const { return keys_; }
  bool animated() const { return !keys_.empty(); }
  void set_static(const ControlValue& v);
  void set_key(double time, const ControlValue& v);
  void clear_keys();
  ControlValue value_at(double time) const;
  void evaluate(double time);
  bool interpolates() const { return kind_ == CK_NUMERIC || kind_ == CK_COLOR; }

 protected:
  // A write from the plug-in: stores the value (as a key at the node's
  // current time when the control is animated) and echoes the change back
  // through notify_control_changed, as a host does.
  void plugin_write(const ControlValue& v);

  friend class FXNode;  // the factories set the animatable flag

  FXNode* owner_;
  ControlKind kind_;
  std::string name_;
  std::string shown_;
  bool animatable_;
  bool enabled_ = true;
  bool visible_ = true;
  ControlValue current_;
  ControlValue static_;
  std::map<double, ControlValue> keys_;
  bool echoing_ = false;
};

class FXHOST_API CNumeric : public CWidget {
 public:
  CNumeric(FXNode* owner, const char* name, double def, double min, double max, double step);
  CNumeric& operator=(long v);
  CNumeric& operator=(double v);
  CNumeric& operator=(float v);
  double value() const { return current_.v[0]; }
  operator double() const { return current_.v[0]; }
  double def, min, max, step;
};

class FXHOST_API CBoolean : public CWidget {
 public:
  CBoolean(FXNode* owner, const char* name, bool def);
  CBoolean& operator=(int v);
  bool value() const { return current_.v[0] != 0; }
  operator bool() const { return value(); }
  bool def;
};

class FXHOST_API COption : public CWidget {
 public:
  COption(FXNode* owner, const char* name, const char* choices, int def);
  COption& operator=(int index);  // 0-based
  int index() const { return (int)current_.v[0]; }
  operator int() const { return index(); }
  std::vector<std::string> choices;
  int def;
};

class FXHOST_API CColor : public CWidget {
 public:
  CColor(FXNode* owner, const char* name, const double rgba[4]);
  void get_value(double& r, double& g, double& b, double& a) const;
  void set_value(double r, double g, double b, double a);
  double def[4];
};

class FXHOST_API CText : public CWidget {
 public:
  CText(FXNode* owner, const char* name, const char* text);
  // Stores at most len characters of text (stops at a terminating zero).
  void set_text(const char* text, size_t len);
  const char* text() const { return current_.text.c_str(); }
  std::string def;
};

class FXHOST_API CAction : public CWidget {
 public:
  CAction(FXNode* owner, const char* name);
  // Host side: a press reported to the node.
  void press();
};

class FXHOST_API CLabel : public CWidget {
 public:
  CLabel(FXNode* owner, const char* text);
};

// Panel that places widgets on a grid.
class FXHOST_API Panel {
 public:
  virtual ~Panel();
  virtual void place(CWidget* widget, int row, int column, int, int);
};

// ---------------------------------------------------------------- node

struct OverlayEvent {
  float x = 0, y = 0;
  int reserved = 0;
  float pressure = 0;
};

// Saved node: one text line per control, in creation order.
class FXHOST_API RegV {
 public:
  std::vector<std::string> lines;
  bool read_file(const char* path, std::string* error);
  bool write_file(const char* path, std::string* error) const;
};

class FXHOST_API RegIO {
 public:
  virtual ~RegIO();
  virtual bool reg_save(RegV& out) const = 0;
  // Refuses a malformed or mismatched save whole; the message names the line.
  virtual bool reg_load(const RegV& saved) = 0;
  std::string reg_error;
};

class FXHOST_API MediaDescriptor {
 public:
  virtual ~MediaDescriptor();
};

// Brings a frame to the size of an image of another size (both host
// images); false when it cannot.
typedef bool (*frame_rescaler)(const _image_str* frame, _image_str* image);

// Source of frames for one input of a node (a still or a clip).
class FXHOST_API ClipSource {
 public:
  virtual ~ClipSource();
  virtual int length() const = 0;
  // Fills img (at img's size, rescaled by the caller if needed) with frame t.
  virtual bool read_frame(double time, _image_str* img) = 0;
  // The same with a frame of another size than img brought to img's size by
  // `rescale` (null: the source's own way). A source that makes its frames
  // at the size asked only reads them.
  virtual bool read_frame_rescaled(double time, _image_str* img, frame_rescaler rescale);
};

class FXHOST_API FXNode : public MediaDescriptor, public RegIO {
 public:
  FXNode();
  ~FXNode() override;

  void set_name(const char* name);
  virtual void set_flags(int flags);
  virtual const char* get_version_string();
  virtual const char* get_name() const;
  virtual void get_input_format(int index, int& format);
  virtual void get_num_inputs(int& min, int& max);
  virtual void set_output_format(int format);
  virtual void notify_output_changed();
  virtual int process(double time);
  virtual int process_image(double time, _image_str** inputs, _image_str* output);
  virtual void prefetch(double time);
  virtual bool layout_controls(Panel* panel);
  virtual int get_animation_mode();
  virtual bool evaluate_controls(double time, bool flag);
  virtual bool notify_control_changed(CWidget* widget, int reason, double value);
  virtual bool redraw_pending();
  virtual bool draw_overlay(void* context);
  virtual void redraw_foreground();
  virtual bool has_overlay();
  virtual bool overlay_mouse(void* context, int event, const OverlayEvent* e);
  virtual bool overlay_process(void* context);
  // How copy_input_image_at brings a frame of another size to the size
  // asked: null for the host's own resize; a node may give the filter its
  // frame road applies to inputs of another size.
  virtual frame_rescaler input_rescaler();

  // Control factories: each control lives as long as the node.
  CNumeric* Numeric(const char* name, double def, double min, double max, double step, bool animatable);
  CBoolean* Boolean(const char* name, bool def, bool animatable);
  COption* Option(const char* name, const char* choices, int index);
  CColor* Color(const char* name, double rgba[4], bool animatable);
  CText* Text(const char* name, const char* text);
  CAction* Action(const char* name);
  CLabel* Label(const char* text);
  int num_controls() const { return (int)controls_.size(); }
  CWidget* control(int i) const;

  double get_input_length(int index);
  void get_output_size(int& width, int& height);
  double get_aspect();
  void get_size(int& width, int& height);
  void get_format(int& a, int& b);
  bool copy_input_image_at(int index, double time, _image_str* image);
  void invalidate_range(double from, double to);
  void set_ovl_update_pending();
  // Said during process_image by a node that passes input A through into
  // the output instead of rendering the frame (one past its memory budget
  // or past what it can render, or one it ran out of memory for): the host
  // writes the frame all the same and tells its user the effect was not
  // applied.
  void note_frame_refused();
  // Said during process_image: how much of the node's memory budget its
  // estimate of the frame leaves unused, the host's images counted
  // (negative past it). A host may hold that much more beside a frame of
  // this size, such as an earlier frame still being written.
  void note_memory_to_spare(double bytes);

  bool reg_save(RegV& out) const override;
  bool reg_load(const RegV& saved) override;

  char node_id[48];

  // ---- host side (the command-line host and tests drive these)
  void host_set_output(int width, int height, int channels, double pixel_aspect);
  void host_set_input(int index, ClipSource* clip);  // not owned
  void host_set_time(double time) { current_time_ = time; }
  double current_time() const { return current_time_; }
  // Records of calls that a viewer would act on.
  int invalidations = 0;
  int overlay_updates = 0;
  int forwarded_changes = 0;  // calls that reached FXNode::notify_control_changed
  int refused_frames = 0;      // note_frame_refused calls
  // What the last note_memory_to_spare said; no bound until one is said.
  double memory_to_spare = std::numeric_limits<double>::infinity();

 private:
  std::string name_;
  std::vector<CWidget*> controls_;
  double current_time_ = 0;
  int out_w_ = 0, out_h_ = 0, out_channels_ = 4;
  double pixel_aspect_ = 1;
  ClipSource* inputs_[4] = {nullptr, nullptr, nullptr, nullptr};
};

FXHOST_API bool FXNode_register(FXNode* node);

// ---------------------------------------------------------------- host side

// Pool size (0 = all cores). Takes effect for the next smp_exec. The pool
// starts a thread for each id but the first; where the system gives fewer,
// the threads it has (and the caller) run every id, so the work and its
// pixels are the same.
FXHOST_API void smp_set_threads(int n);
// The threads the pool has started for its present size.
FXHOST_API int smp_threads_started();
// For tests: the next n threads the host starts for itself (the pool's,
// the image writer's) start, and each one after fails as when the system
// has no more to give; a negative n (the default) lifts the limit.
FXHOST_API void host_limit_thread_starts(int n);
// Sets or clears the request that host_abort_requested reports; safe in a
// signal handler.
FXHOST_API void host_request_abort(int on);
// Pixel aspect that aspect_correction reports (default 1).
FXHOST_API void host_set_pixel_aspect(double aspect);
// Warning sink: by default one line on stderr, "warning: " and the text.
typedef void (*warning_sink)(const char* text, void* user);
FXHOST_API void host_set_warning_sink(warning_sink sink, void* user);
// Scripted file browser picks (consumed in order); empty list = no pick.
FXHOST_API void host_script_file_pick(const char* path);
// Recorded gl_antialiasing calls.
FXHOST_API int host_gl_antialiasing_state();
FXHOST_API int host_gl_antialiasing_calls();

// Text escaping used by saved nodes.
FXHOST_API std::string host_escape(const std::string& s);
FXHOST_API bool host_unescape(const std::string& s, std::string* out);
