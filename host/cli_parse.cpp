/*
 * Turns the text of command-line arguments into checked values: numbers, frame lists, frame sizes,
 * control settings, mouse steps and button presses. The small number parsers accept a text only
 * when all of it is used, and the larger parsers split their input and build on them. Failure is
 * reported by a false or null result, in most cases with a message in the caller's error string.
 * To set a control, find_control first picks the widget from its name or number, then
 * parse_control_value reads the text according to that widget's kind.
 */
#include "cli_parse.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <strings.h>

#include "image_io.h"

namespace {

// A run renders at most ten million frames, numbered within 32 bits.
constexpr long kMaxFrames = 10000000;
constexpr long kLastFrame = 2147483647;

// Strips blanks and tabs only; a text of nothing else becomes empty.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Folds ASCII letters only, so other bytes pass unchanged and the locale has no effect.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

// A label without its "%s" placeholder, surrounding blanks and trailing
// ':': "Wrap Back: %s" is "Wrap Back".
std::string bare_name(const std::string& label) {
  std::string s = label;
  size_t p;
  while ((p = s.find("%s")) != std::string::npos) s.erase(p, 2);
  // The blank left by removing the placeholder has to go first, or it would hide the colon from
  // the loop below.
  s = trim(s);
  while (!s.empty() && s.back() == ':') s.pop_back();
  return trim(s);
}

// Six significant digits at most, so use it for messages and not for values that are read back.
std::string fmt(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

// Leaves the output untouched on failure. The finite test refuses "inf" and "nan" as well as
// overflow such as "1e999", which strtod returns as infinity.
bool parse_number_text(const std::string& text, double* out) {
  std::string s = trim(text);
  // strtod stops at the end of an empty text too, so without this test it would pass as 0.
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  if (*end != 0 || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

bool parse_long_text(const std::string& text, long* out) {
  std::string s = trim(text);
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never resets it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != 0 || errno == ERANGE) return false;
  *out = v;
  return true;
}

bool parse_bool_text(const std::string& text, bool* out) {
  std::string s = lower(trim(text));
  if (s == "1" || s == "true" || s == "on" || s == "yes") {
    *out = true;
    return true;
  }
  if (s == "0" || s == "false" || s == "off" || s == "no") {
    *out = false;
    return true;
  }
  return false;
}

// Items are expanded in the order given, with duplicates kept: "1-10x3,20" gives 1, 4, 7, 10, 20.
// On failure the list is left empty, even if earlier items were good.
bool parse_frame_spec(const std::string& spec, std::vector<long>* frames, std::string* error) {
  frames->clear();
  auto bad = [&](const std::string& item, const std::string& why) {
    *error = "bad frame range '" + item + "': " + why;
    frames->clear();
    return false;
  };
  if (trim(spec).empty()) return bad(spec, "empty");
  std::stringstream ss(spec);
  std::string item;
  long total = 0;
  while (std::getline(ss, item, ',')) {
    std::string it = trim(item);
    if (it.empty()) return bad(spec, "empty item");
    long a, b, step = 1;
    std::string range = it;
    size_t x = it.find('x');
    if (x != std::string::npos) {
      range = it.substr(0, x);
      if (!parse_long_text(it.substr(x + 1), &step) || step < 1) return bad(it, "the step must be a whole number >= 1");
    }
    // The search starts at 1 so that a leading minus is read as a sign: "-5" is then refused as a
    // negative frame and not as a broken range.
    size_t dash = range.find('-', 1);
    if (dash == std::string::npos) {
      if (x != std::string::npos) return bad(it, "a step needs a range A-B");
      if (!parse_long_text(range, &a)) return bad(it, "not a whole number");
      b = a;
    } else if (!parse_long_text(range.substr(0, dash), &a) || !parse_long_text(range.substr(dash + 1), &b)) {
      return bad(it, "expected A-B with whole numbers");
    }
    if (a < 0 || b < 0) return bad(it, "frames must be 0 or more");
    if (a > kLastFrame || b > kLastFrame) return bad(it, "frames must be at most " + std::to_string(kLastFrame));
    if (b < a) return bad(it, "the range ends before it starts");
    // Counted, not stepped: a step past the span is one frame, and no sum
    // of a frame and a step is ever formed beyond the range.
    const int64_t count = ((int64_t)b - a) / step + 1;
    // The limit holds for all items together and is tested before any frame of this item is
    // stored, so a huge range takes no memory.
    if (count > kMaxFrames - total) return bad(it, "more than " + std::to_string(kMaxFrames) + " frames");
    for (int64_t i = 0; i < count; ++i) frames->push_back((long)(a + i * step));
    total += (long)count;
  }
  // getline yields no last item after a closing comma, so "1," would otherwise pass as "1".
  if (!spec.empty() && spec.back() == ',') return bad(spec, "empty item");
  return true;
}

// Blanks around either number are accepted, as in "1920 x 1080". The outputs are written only once
// every check has passed.
bool parse_size(const std::string& text, int* width, int* height, std::string* error) {
  size_t x = text.find_first_of("xX");
  long w, h;
  if (x == std::string::npos || !parse_long_text(text.substr(0, x), &w) || !parse_long_text(text.substr(x + 1), &h)) {
    *error = "bad size '" + text + "': expected WxH, such as 1920x1080";
    return false;
  }
  if (w < 1 || h < 1) {
    *error = "bad size '" + text + "': width and height must be at least 1";
    return false;
  }
  // The frame an input may have, no larger.
  if (w > kMaxInputSide || h > kMaxInputSide || (long long)w * h > kMaxInputPixels) {
    *error = "bad size '" + text + "': " + std::to_string(w) + "x" + std::to_string(h) + " is too large (at most " +
             std::to_string(kMaxInputSide) + " a side and " + std::to_string(kMaxInputPixels) + " pixels)";
    return false;
  }
  *width = (int)w;
  *height = (int)h;
  return true;
}

std::string panel_name(const CWidget* widget) { return widget->shown_name(); }

const char* control_kind_name(ControlKind kind) {
  switch (kind) {
    case CK_NUMERIC: return "numeric";
    case CK_BOOLEAN: return "boolean";
    case CK_OPTION: return "option";
    case CK_COLOR: return "colour";
    case CK_TEXT: return "text";
    case CK_ACTION: return "button";
    case CK_LABEL: return "label";
  }
  // Reached only by a value that the switch does not list.
  return "?";
}

// Numbers are 1-based, so "#3" is control(2). A lone "#" is too short to be a number and is looked
// up as a name. On null the error text is set.
CWidget* find_control(FXNode* node, const std::string& name, std::string* error) {
  const int n = node->num_controls();
  const std::string type = node->get_name();
  if (name.size() > 1 && name[0] == '#') {
    long i;
    if (!parse_long_text(name.substr(1), &i) || i < 1 || i > n) {
      *error = "no control " + name + " (" + type + " has " + std::to_string(n) + " controls)";
      return nullptr;
    }
    return node->control((int)i - 1);
  }
  if (trim(name).empty()) {
    *error = "empty control name (see fxhost controls " + type + ")";
    return nullptr;
  }
  // Readings of the name from strict to loose: the full label, the shown
  // label, the bare name of a "Name: %s" list, the name cut as the panel
  // cuts labels; then the same ignoring case. The first reading that any
  // control answers decides. Labels have no value and are only reached by
  // number.
  const std::string cut = name.substr(0, 12), bare = bare_name(name);
  // Passes 0 to 3 compare exactly and 4 to 7 repeat the same four readings ignoring case, so pass
  // 5 is the shown label in either case.
  for (int pass = 0; pass < 8; ++pass) {
    auto same = [&](const std::string& a, const std::string& b) { return pass < 4 ? a == b : lower(a) == lower(b); };
    std::vector<int> hits;
    for (int i = 0; i < n; ++i) {
      const CWidget* w = node->control(i);
      if (w->kind() == CK_LABEL) continue;
      bool hit = false;
      switch (pass % 4) {
        case 0: hit = same(w->name(), name); break;
        case 1: hit = same(w->shown_name(), name); break;
        // Without the empty test, a name such as "%s" would match every control whose label strips
        // down to nothing.
        case 2: hit = !bare.empty() && same(bare_name(w->name()), bare); break;
        case 3: hit = same(w->shown_name(), cut); break;
      }
      if (hit) hits.push_back(i);
    }
    if (hits.size() == 1) return node->control(hits[0]);
    if (hits.size() > 1) {
      // The list uses the same 1-based numbers that this function accepts, so an entry can be
      // given back as the name.
      std::string list;
      for (int i : hits) list += (list.empty() ? "" : ", ") + ("#" + std::to_string(i + 1)) + " '" + node->control(i)->name() + "'";
      *error = "control name '" + name + "' is ambiguous in " + type + ": " + list + "; give the full label or #index";
      return nullptr;
    }
  }
  *error = "no control named '" + name + "' in " + type + " (see fxhost controls " + type + ")";
  return nullptr;
}

// The output is reset first and filled while reading, so after a false result it may hold a
// refused or partial value. Use it only on true.
bool parse_control_value(const CWidget* w, const std::string& text, ControlValue* out, std::string* error) {
  const std::string who = "'" + w->name() + "'";
  *out = ControlValue();
  switch (w->kind()) {
    case CK_NUMERIC: {
      const auto* c = static_cast<const CNumeric*>(w);
      if (!parse_number_text(text, &out->v[0])) {
        *error = who + " needs a number, not '" + text + "'";
        return false;
      }
      // Both ends of the range are allowed. A control whose min is not below its max is taken to
      // have no range.
      if (c->min < c->max && (out->v[0] < c->min || out->v[0] > c->max)) {
        *error = who + " = " + trim(text) + " is outside its range " + fmt(c->min) + ".." + fmt(c->max);
        return false;
      }
      return true;
    }
    case CK_BOOLEAN: {
      bool b;
      if (!parse_bool_text(text, &b)) {
        *error = who + " needs 0/1, true/false or on/off, not '" + text + "'";
        return false;
      }
      out->v[0] = b ? 1 : 0;
      return true;
    }
    case CK_OPTION: {
      const auto* o = static_cast<const COption*>(w);
      const std::string t = lower(trim(text));
      // Choice names are tried before positions: with choices "2", "4" and "8", the text "2"
      // selects the first one, not the second.
      for (size_t i = 0; i < o->choices.size(); ++i)
        if (lower(trim(o->choices[i])) == t) {
          out->v[0] = (double)i;
          return true;
        }
      long idx;
      // Positions are typed from 1 but stored from 0, so "3" stores 2, the same index a match by
      // name gives.
      if (parse_long_text(text, &idx) && idx >= 1 && idx <= (long)o->choices.size()) {
        out->v[0] = (double)(idx - 1);
        return true;
      }
      std::string list;
      for (size_t i = 0; i < o->choices.size(); ++i) list += (i ? "," : "") + o->choices[i];
      *error = who + " has no choice '" + text + "' (choices: " + list + ", or 1.." +
               std::to_string(o->choices.size()) + ")";
      return false;
    }
    case CK_COLOR: {
      std::stringstream ss(text);
      std::string part;
      int n = 0;
      // Alpha is 1 unless a fourth part overwrites it.
      out->v[3] = 1;
      bool ok = true;
      while (std::getline(ss, part, ',')) {
        double d;
        // The count is tested first, so a fifth part is refused before it can be stored.
        if (n >= 4 || !parse_number_text(part, &d) || d < 0 || d > 1) {
          ok = false;
          break;
        }
        out->v[n++] = d;
      }
      // A closing comma gives no part of its own, so "1,0,0," has to be caught from the text
      // itself.
      if (!ok || n < 3 || (!text.empty() && text.back() == ',')) {
        *error = who + " needs a colour r,g,b or r,g,b,a with values in 0..1, not '" + text + "'";
        return false;
      }
      return true;
    }
    // Stored as given, with its blanks, unlike the other kinds.
    case CK_TEXT: out->text = text; return true;
    case CK_ACTION:
      *error = who + " is a button: use --press";
      return false;
    case CK_LABEL:
      *error = who + " is a label and has no value";
      return false;
  }
  *error = who + " cannot be set";
  return false;
}

// Steps are separated by semicolons, as in "press 10 20; drag 30 20; release 30 20". Blank items
// are skipped, so a closing semicolon does no harm, but a script without any step fails. An error
// in one step drops those already read.
bool parse_mouse_script(const std::string& script, std::vector<MouseStep>* steps, std::string* error) {
  steps->clear();
  std::stringstream ss(script);
  std::string item;
  while (std::getline(ss, item, ';')) {
    if (trim(item).empty()) continue;
    std::istringstream in(item);
    std::string verb, xs, ys, extra;
    in >> verb >> xs >> ys;
    MouseStep s;
    double x, y;
    // An empty third word means too few words, and a successful read of a fourth means too many.
    if (ys.empty() || (in >> extra) || !parse_number_text(xs, &x) || !parse_number_text(ys, &y)) {
      *error = "bad mouse step '" + trim(item) + "': expected press|drag|release|hover X Y";
      steps->clear();
      return false;
    }
    const std::string v = lower(verb);
    if (v == "press") {
      s.event = 0;
    } else if (v == "drag") {
      // Drag and hover share event 1; drag sets the pressure to 1, while hover leaves it at its
      // default.
      s.event = 1;
      s.pressure = 1;
    } else if (v == "hover") {
      s.event = 1;
    } else if (v == "release") {
      s.event = 2;
    } else {
      *error = "bad mouse step '" + trim(item) + "': expected press|drag|release|hover X Y";
      steps->clear();
      return false;
    }
    s.x = (float)x;
    s.y = (float)y;
    steps->push_back(s);
  }
  if (steps->empty()) {
    *error = "empty mouse script";
    return false;
  }
  return true;
}

// Moves to the pixel's centre and turns y upwards: at height 1080, row 0 becomes 1079.5 and row
// 1079 becomes 0.5.
OverlayEvent viewer_to_overlay(const MouseStep& step, int height) {
  OverlayEvent e;
  e.x = step.x + 0.5f;
  e.y = (float)height - step.y - 0.5f;
  e.pressure = step.pressure;
  return e;
}

// "Go@7" gives "Go" and frame 7. Without a whole number after the last '@' the entire text is the
// name and the frame stays -1. An empty name, as in "@5", fails.
bool split_press_spec(const std::string& text, std::string* name, long* frame) {
  *name = text;
  *frame = -1;
  // Searching from the end lets a name contain '@' itself: "A@B@7" is "A@B" at frame 7.
  const size_t at = text.rfind('@');
  long f = 0;
  if (at != std::string::npos && parse_long_text(text.substr(at + 1), &f)) {
    // A negative frame is refused because -1 already stands for no frame given.
    if (f < 0) return false;
    *name = text.substr(0, at);
    *frame = f;
  }
  return !name->empty();
}
