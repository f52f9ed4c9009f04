// Node base, controls with keys, and saved nodes.
#include "fxnode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "file_output.h"

// ---------------------------------------------------------------- CWidget

CWidget::CWidget(FXNode* owner, ControlKind kind, const char* name)
    : owner_(owner),
      kind_(kind),
      name_(name ? name : ""),
      shown_(name_.substr(0, 12)),
      animatable_(kind != CK_ACTION && kind != CK_LABEL) {}

// The state behind these four setters is two plain flags; changing them does not touch the stored
// value or its keys, and the node is not notified.
CWidget::~CWidget() = default;
void CWidget::enable() { enabled_ = true; }
void CWidget::disable() { enabled_ = false; }
void CWidget::show() { visible_ = true; }
void CWidget::hide() { visible_ = false; }

// The static value is what the control holds while it has no keys. With keys present it is still
// stored, but current_ stays as the keys gave it until clear_keys() brings the static value back.
void CWidget::set_static(const ControlValue& v) {
  static_ = v;
  if (keys_.empty()) current_ = v;
}

// A key already at exactly this time is replaced. current_ is then worked out again for the
// owner's time, not for the new key's time, so adding a key elsewhere on the timeline shows only
// its effect on the present frame. Unlike plugin_write(), this does not notify the node.
void CWidget::set_key(double time, const ControlValue& v) {
  keys_[time] = v;
  current_ = value_at(owner_ ? owner_->current_time() : time);
}

void CWidget::clear_keys() {
  keys_.clear();
  current_ = static_;
}

// Looks up the value at a time without changing the control. Before the first key and after the
// last one the nearest key's value holds; there is no extrapolation.
ControlValue CWidget::value_at(double time) const {
  if (keys_.empty()) return static_;
  // lower_bound gives the first key at or after time. The begin and end tests must come before
  // std::prev(hi) is used as the left neighbour, and the exact match returns the stored key with
  // no rounding.
  auto hi = keys_.lower_bound(time);
  if (hi == keys_.begin()) return hi->second;
  if (hi == keys_.end()) return std::prev(hi)->second;
  if (hi->first == time) return hi->second;
  auto lo = std::prev(hi);
  // Kinds that do not interpolate keep the earlier key's value right up to the next key's time.
  if (!interpolates()) return lo->second;
  // With keys 10 at time 0 and 30 at time 4, time 1 gives f = 0.25 and the value 10 + 20 * 0.25 =
  // 15. Map keys are distinct, so the divisor is not zero. Copying the earlier key first also
  // carries over its text, which the loop does not blend.
  double f = (time - lo->first) / (hi->first - lo->first);
  ControlValue out = lo->second;
  for (int i = 0; i < 4; ++i) out.v[i] = lo->second.v[i] + (hi->second.v[i] - lo->second.v[i]) * f;
  return out;
}

// Without keys there is nothing to work out: set_static(), clear_keys() and plugin_write() already
// keep current_ equal to the static value.
void CWidget::evaluate(double time) {
  if (!keys_.empty()) current_ = value_at(time);
}

// The path taken by the assignment operators and setters of the controls below. On a control
// without keys it changes the static value; on one with keys it sets a key at the owner's current
// time and leaves the static value alone.
void CWidget::plugin_write(const ControlValue& v) {
  if (keys_.empty()) {
    static_ = v;
    current_ = v;
  } else {
    double t = owner_ ? owner_->current_time() : 0;
    keys_[t] = v;
    current_ = v;
  }
  // Echo the write back to the node, once: a write made while handling the
  // echo of the same control is not reported again.
  if (owner_ && !echoing_) {
    // The flag belongs to this one control. A nested write to the same control still stores its
    // value but sends no echo, which stops endless recursion, while a write to a different control
    // from the same handler does echo.
    echoing_ = true;
    owner_->notify_control_changed(this, 1, owner_->current_time());
    echoing_ = false;
  }
}

// ---------------------------------------------------------------- controls

CNumeric::CNumeric(FXNode* owner, const char* name, double d, double mn, double mx, double st)
    : CWidget(owner, CK_NUMERIC, name), def(d), min(mn), max(mx), step(st) {
  // The default goes in through set_static(), so building a control does not notify the node.
  // There are no keys yet, so current_ gets the default too.
  ControlValue v;
  v.v[0] = d;
  set_static(v);
}

// x is stored as given; min, max and step are not applied here. The long and float overloads
// forward to this one, so each assignment makes a single write and a single echo.
CNumeric& CNumeric::operator=(double x) {
  ControlValue v;
  v.v[0] = x;
  plugin_write(v);
  return *this;
}
CNumeric& CNumeric::operator=(long x) { return *this = (double)x; }
CNumeric& CNumeric::operator=(float x) { return *this = (double)x; }

CBoolean::CBoolean(FXNode* owner, const char* name, bool d) : CWidget(owner, CK_BOOLEAN, name), def(d) {
  ControlValue v;
  v.v[0] = d ? 1 : 0;
  set_static(v);
}

CBoolean& CBoolean::operator=(int x) {
  ControlValue v;
  // Any nonzero x becomes 1, which keeps the value within the 0 or 1 that parse_value() accepts on
  // loading.
  v.v[0] = x ? 1 : 0;
  plugin_write(v);
  return *this;
}

// Splits at each comma and keeps empty entries: "a,,b" gives three choices. A null or empty list
// still gives one empty choice, so the result has at least one entry, and the clamp in COption's
// assignment relies on that.
static std::vector<std::string> split_choices(const char* s) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = s ? s : ""; *p; ++p) {
    if (*p == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  out.push_back(cur);
  return out;
}

COption::COption(FXNode* owner, const char* name, const char* list, int d)
    : CWidget(owner, CK_OPTION, name), choices(split_choices(list)), def(d) {
  ControlValue v;
  v.v[0] = d;
  set_static(v);
}

COption& COption::operator=(int index) {
  ControlValue v;
  // Out-of-range indexes are clamped to the list: with three choices, -1 becomes 0 and 7 becomes
  // 2.
  if (index < 0) index = 0;
  if (index >= (int)choices.size()) index = (int)choices.size() - 1;
  v.v[0] = index;
  plugin_write(v);
  return *this;
}

CColor::CColor(FXNode* owner, const char* name, const double rgba[4]) : CWidget(owner, CK_COLOR, name) {
  ControlValue v;
  // One assignment fills both the remembered default and the starting value; a null rgba gives
  // four zeros.
  for (int i = 0; i < 4; ++i) v.v[i] = def[i] = rgba ? rgba[i] : 0;
  set_static(v);
}

// Reads the value left by the last evaluation or write; it does not look up the keys again.
void CColor::get_value(double& r, double& g, double& b, double& a) const {
  r = current_.v[0];
  g = current_.v[1];
  b = current_.v[2];
  a = current_.v[3];
}

void CColor::set_value(double r, double g, double b, double a) {
  ControlValue v;
  v.v[0] = r;
  v.v[1] = g;
  v.v[2] = b;
  v.v[3] = a;
  plugin_write(v);
}

CText::CText(FXNode* owner, const char* name, const char* t) : CWidget(owner, CK_TEXT, name), def(t ? t : "") {
  ControlValue v;
  v.text = def;
  set_static(v);
}

void CText::set_text(const char* t, size_t len) {
  ControlValue v;
  // strnlen stops at the first NUL or after len bytes, so t need not be terminated if len bytes
  // are readable. A null t stores an empty text.
  if (t) v.text.assign(t, strnlen(t, len));
  plugin_write(v);
}

CAction::CAction(FXNode* owner, const char* name) : CWidget(owner, CK_ACTION, name) {}

// A press carries no value, so it skips plugin_write() and its echo guard and notifies the node
// directly.
void CAction::press() {
  if (owner_) owner_->notify_control_changed(this, 1, owner_->current_time());
}

CLabel::CLabel(FXNode* owner, const char* text) : CWidget(owner, CK_LABEL, text) {}

Panel::~Panel() = default;
void Panel::place(CWidget*, int, int, int, int) {}

RegIO::~RegIO() = default;
MediaDescriptor::~MediaDescriptor() = default;
ClipSource::~ClipSource() = default;
// The default ignores the rescaler and hands the request to read_frame().
bool ClipSource::read_frame_rescaled(double time, _image_str* img, frame_rescaler) { return read_frame(time, img); }

// ---------------------------------------------------------------- FXNode

FXNode::FXNode() { std::memset(node_id, 0, sizeof node_id); }

// The node owns its controls, which the factory methods below create with new. The clips in
// inputs_ are not deleted here; they belong to whoever set them.
FXNode::~FXNode() {
  for (CWidget* w : controls_) delete w;
}

void FXNode::set_name(const char* name) { name_ = name ? name : ""; }
void FXNode::set_flags(int) {}
const char* FXNode::get_version_string() { return ""; }
const char* FXNode::get_name() const { return name_.c_str(); }
void FXNode::get_input_format(int, int& format) { format = 4; }
void FXNode::get_num_inputs(int& min, int& max) { min = max = 1; }
void FXNode::set_output_format(int) {}
void FXNode::notify_output_changed() {}
int FXNode::process(double) { return 0; }
int FXNode::process_image(double, _image_str**, _image_str*) { return 0; }
void FXNode::prefetch(double) {}
bool FXNode::layout_controls(Panel*) { return false; }
int FXNode::get_animation_mode() { return 0; }

bool FXNode::evaluate_controls(double time, bool) {
  // A negative time stands for the node's current time. Evaluating at another time refreshes each
  // control's current_ but does not move current_time_.
  if (time < 0) time = current_time_;
  for (CWidget* w : controls_) w->evaluate(time);
  return true;
}

// The base only counts the notifications sent by control writes and action presses.
bool FXNode::notify_control_changed(CWidget*, int, double) {
  ++forwarded_changes;
  return true;
}
bool FXNode::redraw_pending() { return false; }
bool FXNode::draw_overlay(void*) { return false; }
void FXNode::redraw_foreground() {}
bool FXNode::has_overlay() { return false; }
bool FXNode::overlay_mouse(void*, int, const OverlayEvent*) { return false; }
bool FXNode::overlay_process(void*) { return false; }

// Each factory appends to controls_, and that creation order is the index used by control(),
// reg_save() and reg_load(). Adding, removing or reordering controls therefore makes reg_load()
// refuse nodes saved earlier. The animatable argument replaces the value the CWidget constructor
// chose from the kind.
CNumeric* FXNode::Numeric(const char* name, double def, double min, double max, double step, bool animatable) {
  auto* c = new CNumeric(this, name, def, min, max, step);
  c->animatable_ = animatable;
  controls_.push_back(c);
  return c;
}
CBoolean* FXNode::Boolean(const char* name, bool def, bool animatable) {
  auto* c = new CBoolean(this, name, def);
  c->animatable_ = animatable;
  controls_.push_back(c);
  return c;
}
COption* FXNode::Option(const char* name, const char* choices, int index) {
  auto* c = new COption(this, name, choices, index);
  controls_.push_back(c);
  return c;
}
CColor* FXNode::Color(const char* name, double rgba[4], bool animatable) {
  auto* c = new CColor(this, name, rgba);
  c->animatable_ = animatable;
  controls_.push_back(c);
  return c;
}
CText* FXNode::Text(const char* name, const char* text) {
  auto* c = new CText(this, name, text);
  controls_.push_back(c);
  return c;
}
CAction* FXNode::Action(const char* name) {
  auto* c = new CAction(this, name);
  controls_.push_back(c);
  return c;
}
CLabel* FXNode::Label(const char* text) {
  auto* c = new CLabel(this, text);
  controls_.push_back(c);
  return c;
}

CWidget* FXNode::control(int i) const {
  return i >= 0 && i < (int)controls_.size() ? controls_[i] : nullptr;
}

double FXNode::get_input_length(int index) {
  // There are four input slots, 0 to 3. An index outside them, or an empty slot, reports a length
  // of 1.
  if (index < 0 || index > 3 || !inputs_[index]) return 1;
  return inputs_[index]->length();
}

void FXNode::get_output_size(int& width, int& height) {
  width = out_w_;
  height = out_h_;
}
double FXNode::get_aspect() { return pixel_aspect_; }
void FXNode::get_size(int& width, int& height) { get_output_size(width, height); }
void FXNode::get_format(int& a, int& b) {
  a = out_channels_;
  b = 2;
}

// Returns false and leaves the image alone when the index, the clip or the image is missing;
// otherwise the result is the clip's own.
bool FXNode::copy_input_image_at(int index, double time, _image_str* image) {
  if (index < 0 || index > 3 || !inputs_[index] || !image) return false;
  return inputs_[index]->read_frame_rescaled(time, image, input_rescaler());
}
frame_rescaler FXNode::input_rescaler() { return nullptr; }

void FXNode::invalidate_range(double, double) { ++invalidations; }
void FXNode::set_ovl_update_pending() { ++overlay_updates; }
void FXNode::note_frame_refused() { ++refused_frames; }
void FXNode::note_memory_to_spare(double bytes) { memory_to_spare = bytes; }

void FXNode::host_set_output(int width, int height, int channels, double pixel_aspect) {
  out_w_ = width;
  out_h_ = height;
  out_channels_ = channels;
  pixel_aspect_ = pixel_aspect;
}

// Keeps the bare pointer without taking ownership, so the clip must outlive its use here. Passing
// null empties the slot, and an index out of range is ignored.
void FXNode::host_set_input(int index, ClipSource* clip) {
  if (index >= 0 && index < 4) inputs_[index] = clip;
}

bool FXNode_register(FXNode* node) { return node != nullptr; }

// ---------------------------------------------------------------- saving
//
// One line per control: "<index> <kind> <escaped name> <value>" followed by
// " @<time>=<value>" per key. Values: numbers "%.17g"; colours four numbers
// joined by ','; texts escaped, an empty text (or name) as a lone '%',
// which no escaped text can be.

static std::string escape_token(const std::string& s) { return s.empty() ? "%" : host_escape(s); }

// The lone '%' is needed because reg_load() splits lines with >>, which cannot return an empty
// token.
static bool unescape_token(const std::string& s, std::string* out) {
  if (s == "%") {
    out->clear();
    return true;
  }
  return host_unescape(s, out);
}

// These words are part of the saved format: reg_load() compares them exactly, so changing one
// makes existing saved nodes fail to load.
static const char* kind_word(ControlKind k) {
  switch (k) {
    case CK_NUMERIC: return "numeric";
    case CK_BOOLEAN: return "boolean";
    case CK_OPTION: return "option";
    case CK_COLOR: return "colour";
    case CK_TEXT: return "text";
    case CK_ACTION: return "action";
    case CK_LABEL: return "label";
  }
  return "?";
}

static std::string format_value(ControlKind k, const ControlValue& v) {
  // Seventeen significant digits bring a double back exactly. A number takes at most 24
  // characters, so four with three commas and the terminator need 100 bytes.
  char buf[160];
  switch (k) {
    case CK_COLOR:
      std::snprintf(buf, sizeof buf, "%.17g,%.17g,%.17g,%.17g", v.v[0], v.v[1], v.v[2], v.v[3]);
      return buf;
    case CK_TEXT: return escape_token(v.text);
    case CK_ACTION:
    // The placeholder keeps four tokens on the line for kinds that have no value.
    case CK_LABEL: return "-";
    default: std::snprintf(buf, sizeof buf, "%.17g", v.v[0]); return buf;
  }
}

// The whole string must be one finite number: trailing characters, infinities, NaN and overflow
// are refused, and *out is written only on success.
static bool parse_number(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (*end != 0 || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

static bool parse_value(const CWidget* w, const std::string& s, ControlValue* out) {
  switch (w->kind()) {
    case CK_COLOR: {
      std::stringstream ss(s);
      std::string part;
      int n = 0;
      while (std::getline(ss, part, ',')) {
        // The n >= 4 test comes first, so a fifth part is refused before it could be written past
        // the four values. Fewer than four parts fail at the return.
        if (n >= 4 || !parse_number(part, &out->v[n])) return false;
        ++n;
      }
      return n == 4;
    }
    case CK_TEXT: return unescape_token(s, &out->text);
    case CK_ACTION:
    case CK_LABEL: return s == "-";
    case CK_BOOLEAN:
      if (!parse_number(s, &out->v[0])) return false;
      return out->v[0] == 0 || out->v[0] == 1;
    case CK_OPTION: {
      if (!parse_number(s, &out->v[0])) return false;
      const auto* o = static_cast<const COption*>(w);
      // The index must be whole and inside the control's present list: with three choices 0, 1 and
      // 2 pass, while 1.5 and 3 are refused.
      return out->v[0] == std::floor(out->v[0]) && out->v[0] >= 0 && out->v[0] < (double)o->choices.size();
    }
    case CK_NUMERIC: return parse_number(s, &out->v[0]);
  }
  return false;
}

// Writes the static value, not current_, so the result does not depend on the time at which the
// node is saved. A numeric control with two keys gives a line such as "0 numeric Size 5 @0=10
// @2.5=30", with keys in time order because the map is sorted.
bool FXNode::reg_save(RegV& out) const {
  out.lines.clear();
  for (size_t i = 0; i < controls_.size(); ++i) {
    const CWidget* w = controls_[i];
    std::string line = std::to_string(i) + " " + kind_word(w->kind()) + " " + escape_token(w->name()) + " " +
                       format_value(w->kind(), w->static_value());
    for (const auto& k : w->keys()) {
      char t[64];
      std::snprintf(t, sizeof t, " @%.17g=", k.first);
      line += t + format_value(w->kind(), k.second);
    }
    out.lines.push_back(line);
  }
  return true;
}

// Works in two passes: all lines are parsed and checked into a side table first, and the controls
// are changed only once nothing can be refused any more. A failed load thus leaves the node as it
// was, with the reason in reg_error.
bool FXNode::reg_load(const RegV& saved) {
  reg_error.clear();
  struct Parsed {
    ControlValue value;
    std::map<double, ControlValue> keys;
  };
  std::vector<Parsed> parsed(controls_.size());
  auto fail = [&](size_t line, const std::string& why) {
    // Lines are counted from 1 among the control lines; the comments and blank lines that
    // read_file() drops are not included.
    reg_error = "line " + std::to_string(line + 1) + ": " + why;
    return false;
  };
  if (saved.lines.size() != controls_.size())
    return fail(saved.lines.size() < controls_.size() ? saved.lines.size() : controls_.size(),
                "expected " + std::to_string(controls_.size()) + " control lines, found " +
                    std::to_string(saved.lines.size()));
  for (size_t i = 0; i < saved.lines.size(); ++i) {
    // A saved node escapes every byte below '!' in its texts and names, so
    // a raw NUL is damage (the number readers would stop at it unseen).
    if (saved.lines[i].find('\0') != std::string::npos) return fail(i, "a NUL byte (saved texts write it as %00)");
    std::istringstream ss(saved.lines[i]);
    std::string idx, kind, name, value;
    if (!(ss >> idx >> kind >> name >> value)) return fail(i, "malformed line");
    const CWidget* w = controls_[i];
    std::string uname;
    if (idx != std::to_string(i)) return fail(i, "control index " + excerpt(idx) + " out of order");
    if (kind != kind_word(w->kind())) return fail(i, "kind '" + excerpt(kind) + "' does not match " + kind_word(w->kind()));
    // A name is matched as the panel shows it, so a file saved before a
    // label was cut to its shown 12 characters (or lengthened beyond them)
    // still loads.
    if (!unescape_token(name, &uname) || (uname != w->name() && uname.substr(0, 12) != w->shown_name()))
      return fail(i, "control name does not match '" + w->name() + "'");
    if (!parse_value(w, value, &parsed[i].value)) return fail(i, "bad value '" + excerpt(value) + "'");
    std::string key;
    while (ss >> key) {
      // The first '=' ends the time, so any later one stays in the value. As key[0] is tested to
      // be '@' first, eq is at least 1 and eq - 1 cannot wrap; "@=5" gives an empty time, which
      // parse_number() refuses.
      size_t eq = key.find('=');
      double t;
      ControlValue kv;
      if (key[0] != '@' || eq == std::string::npos || !parse_number(key.substr(1, eq - 1), &t) ||
          !parse_value(w, key.substr(eq + 1), &kv))
        return fail(i, "bad key '" + excerpt(key) + "'");
      // If a time appears twice on a line, the later key wins.
      parsed[i].keys[t] = kv;
    }
  }
  for (size_t i = 0; i < controls_.size(); ++i) {
    CWidget* w = controls_[i];
    // Old keys must go first, or they would mix with the loaded ones. set_static() and set_key()
    // are used rather than plugin_write(), so loading sends no change notifications.
    w->clear_keys();
    w->set_static(parsed[i].value);
    for (const auto& k : parsed[i].keys) w->set_key(k.first, k.second);
    w->evaluate(current_time_);
  }
  return true;
}

bool RegV::read_file(const char* path, std::string* error) {
  struct stat st;
  const char* why = nullptr;
  // The type is checked before opening because a folder may open without an error as a stream, and
  // opening a pipe could block.
  if (::stat(path, &st) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = "it is a folder";
  else if (!S_ISREG(st.st_mode))
    why = "it is not a file";
  std::ifstream in;
  if (!why) {
    in.open(path);
    if (!in) why = std::strerror(errno);
  }
  if (why) {
    if (error) *error = std::string("cannot read ") + path + ": " + why;
    return false;
  }
  // Cleared only after the open succeeded, so a path that cannot be opened leaves the earlier
  // lines in place. A read error later on leaves the lines read up to then.
  lines.clear();
  std::string line;
  while (std::getline(in, line)) {
    // Dropping the '\r' lets files with Windows line ends load. Skipping '#' lines cannot lose a
    // control, since a control line starts with its index.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  // Reaching the end of the file also stops getline, but it does not set bad(), so this catches
  // real read errors only.
  if (in.bad()) {
    if (error) *error = std::string("cannot read ") + path + ": read error";
    return false;
  }
  return true;
}

bool RegV::write_file(const char* path, std::string* error) const {
  // The heading starts with '#', so read_file() skips it and gets back just the control lines.
  std::string text = "# Zephrons node\n";
  for (const auto& l : lines) text += l + '\n';
  return write_whole_file(path, text.data(), text.size(), error);
}
