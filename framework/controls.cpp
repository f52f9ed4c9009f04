/*
 * Moves values between an effect's wrappers and the host widgets behind them, and keeps them
 * within a usable range. A get_at, the file one apart, evaluates the node at the asked time, reads
 * the widget into the wrapper's own field and copies that field out. A fetch reads without
 * evaluating, and a set writes both the field and the widget. With no widget bound, the field
 * alone carries the value. The wrappers' static casts are unchecked, so each must be bound to its
 * matching host class; the range helpers test kind() first.
 */
#include "controls.h"

#include <cstring>

#include "node.h"

static void set_widget_hidden(CWidget* w, bool h) {
  if (!w) return;
  if (h)
    w->hide();
  else
    w->show();
}

static void set_widget_disabled(CWidget* w, bool d) {
  if (!w) return;
  if (d)
    w->disable();
  else
    w->enable();
}

void ControlQ7::set_hidden(bool h) {
  hidden = h;
  set_widget_hidden(host_control, h);
}

void ControlQ7::set_disabled(bool d) {
  disabled = d;
  set_widget_disabled(host_control, d);
}

void ControlQ7::evaluate_at(double time) {
  // Without a node nothing is evaluated, and the calling get_at reads whatever the widget holds
  // now.
  if (node) node->evaluate_controls(time, false);
}

static CNumeric* num(CWidget* w) { return static_cast<CNumeric*>(w); }

unsigned short colour_to_15(double v) {
  // The negated test sends NaN to 0 along with the negatives; converting NaN to an integer would
  // be undefined.
  if (!(v > 0)) v = 0;
  if (v > 1) v = 1;
  // Scaled, then cut: 1.0 gives 32767 and 0.5 gives 16383 (from 16383.75). The extra half lets a
  // component survive a set and a fetch: 1 is written as 1/32767, comes back as about 1.000015 and
  // is cut to 1 again.
  return (unsigned short)(v * 32767.5);
}

double clamp_to_range(const ControlQ7& wrapper, double v, bool second) {
  const CWidget* w = second ? wrapper.host_control2 : wrapper.host_control;
  if (!w || w->kind() != CK_NUMERIC) return v;
  const CNumeric* c = static_cast<const CNumeric*>(w);
  // Equal or reversed limits count as no range, and the value passes unchanged. With limits 0 and
  // 100, 150 gives 100 and NaN gives 0.
  if (!(c->min < c->max)) return v;
  if (!(v >= c->min)) return c->min;  // NaN too
  return v > c->max ? c->max : v;
}

void write_in_range(CWidget* w, double v) {
  if (!w || w->kind() != CK_NUMERIC) return;
  CNumeric* c = num(w);
  // The rule of clamp_to_range for a bare widget: between 0 and 10, 12 is written as 10.
  if (c->min < c->max) v = !(v >= c->min) ? c->min : v > c->max ? c->max : v;
  *c = v;
}

void set_from_handle(FloatControlQ7& w, double v) {
  const double d = clamp_to_range(w, v);
  if (w.host_control && w.host_control->kind() == CK_NUMERIC) *num(w.host_control) = d;
  w.value = d;
}

void set_within_restore_bound(FloatControlQ7& w, double v) {
  const NodeQ7* node = dynamic_cast<const NodeQ7*>(w.node);
  // The panel range is the fallback when the node is not a NodeQ7, no widget is bound, or the node
  // reports that it did not hold the value.
  if (!node || !w.host_control || !node->hold_to_restore_bound(w.host_control, &v)) v = clamp_to_range(w, v);
  if (w.host_control && w.host_control->kind() == CK_NUMERIC) *num(w.host_control) = v;
  w.value = v;
}

void keep_in_range(FloatControlQ7& w) { w.value = clamp_to_range(w, w.value); }
// The host range may be missing or wider than an int, so the result is limited once more before it
// becomes one.
void keep_in_range(IntegerControlQ7& w) { w.value = saturate_int(clamp_to_range(w, w.value), -kWholeMax, kWholeMax); }
void keep_in_range(PositionControlQ7& w) {
  w.x = clamp_to_range(w, w.x);
  w.y = clamp_to_range(w, w.y, true);
}
void keep_all_in_range(std::initializer_list<FloatControlQ7*> floats, std::initializer_list<IntegerControlQ7*> integers,
                       std::initializer_list<PositionControlQ7*> positions) {
  for (FloatControlQ7* w : floats) keep_in_range(*w);
  for (IntegerControlQ7* w : integers) keep_in_range(*w);
  for (PositionControlQ7* w : positions) keep_in_range(*w);
}

// ---- Float
void FloatControlQ7::fetch() {
  if (host_control) value = num(host_control)->value();
}
void FloatControlQ7::set(double, double v) {
  value = v;
  if (host_control) *num(host_control) = v;
}
void FloatControlQ7::get_at(double time, double* out) {
  evaluate_at(time);
  // Must follow evaluate_at, which can change what the widget holds. `value` is overwritten as
  // well, so a read at another time replaces what was fetched before.
  if (host_control) value = num(host_control)->value();
  if (out) *out = value;
}

// ---- Integer
void IntegerControlQ7::fetch() {
  if (host_control) value = saturate_int(num(host_control)->value(), -kWholeMax, kWholeMax);
}
void IntegerControlQ7::set(double, long v) {
  value = saturate_int((double)v, -kWholeMax, kWholeMax);
  if (host_control) *num(host_control) = v;
}
void IntegerControlQ7::get_at(double time, int* out) {
  evaluate_at(time);
  if (host_control) value = saturate_int(num(host_control)->value(), -kWholeMax, kWholeMax);
  if (out) *out = value;
}

// ---- Checkbox
void CheckboxControlQ7::fetch() {
  if (host_control) value = static_cast<CBoolean*>(host_control)->value();
}
void CheckboxControlQ7::set(double, int v) {
  // Any non-zero number counts as checked: a set with 5 stores true, and get_at hands out 1.
  value = v != 0;
  if (host_control) *static_cast<CBoolean*>(host_control) = (v != 0);
}
void CheckboxControlQ7::get_at(double time, int* out) {
  evaluate_at(time);
  if (host_control) value = static_cast<CBoolean*>(host_control)->value();
  if (out) *out = value ? 1 : 0;
}

// ---- List
void ListControlQ7::fetch() {
  if (host_control) value = static_cast<COption*>(host_control)->index() + 1;
}
void ListControlQ7::set(double, long index) {
  value = (int)index;
  // The host counts from 0 and the wrapper from 1: a set with 3 writes 2 here, and fetch turns
  // that 2 back into 3.
  if (host_control) *static_cast<COption*>(host_control) = (int)(index - 1);
}
void ListControlQ7::get_at(double time, int* out) {
  evaluate_at(time);
  if (host_control) value = static_cast<COption*>(host_control)->index() + 1;
  if (out) *out = value;
}

// ---- Position
void PositionControlQ7::fetch() {
  if (host_control) x = num(host_control)->value();
  if (host_control2) y = num(host_control2)->value();
}
void PositionControlQ7::set_hidden(bool h) {
  ControlQ7::set_hidden(h);
  set_widget_hidden(host_control2, h);
}
void PositionControlQ7::set_disabled(bool d) {
  ControlQ7::set_disabled(d);
  set_widget_disabled(host_control2, d);
}
void PositionControlQ7::set(double, double nx, double ny) {
  x = nx;
  y = ny;
  if (host_control) *num(host_control) = nx;
  if (host_control2) *num(host_control2) = ny;
}
void PositionControlQ7::get_at(double time, double* ox, double* oy) {
  evaluate_at(time);
  // Reads both axes; one without a widget keeps its last value.
  fetch();
  if (ox) *ox = x;
  if (oy) *oy = y;
}

// ---- Colour
void ColourControlQ7::fetch() {
  if (!host_control) return;
  double cr, cg, cb, ca;
  static_cast<CColor*>(host_control)->get_value(cr, cg, cb, ca);
  r = colour_to_15(cr);
  g = colour_to_15(cg);
  b = colour_to_15(cb);
  a = colour_to_15(ca);
}
void ColourControlQ7::set(double, int nr, int ng, int nb, int na) {
  r = (unsigned short)nr;
  g = (unsigned short)ng;
  b = (unsigned short)nb;
  a = (unsigned short)na;
  if (!host_control) return;
  auto unit = [](int v) {
    float f = (float)v * (1.0f / 32767.0f);
    if (f < 0) f = 0;
    if (f > 1) f = 1;
    return (double)f;
  };
  static_cast<CColor*>(host_control)->set_value(unit(nr), unit(ng), unit(nb), unit(na));
}
void ColourControlQ7::get_at(double time, unsigned short* or_, unsigned short* og, unsigned short* ob,
                             unsigned short* oa) {
  evaluate_at(time);
  fetch();
  if (or_) *or_ = r;
  if (og) *og = g;
  if (ob) *ob = b;
  if (oa) *oa = a;
}

// ---- Text
void TextControlQ7::fetch() {
  if (host_control) text = static_cast<CText*>(host_control)->text();
}
void TextControlQ7::set(double, const char* t) {
  // Null becomes an empty string, so strlen has something to read. Without a host control `text`
  // stays the caller's pointer, and that buffer must then outlive its use here.
  text = t ? t : "";
  if (host_control) static_cast<CText*>(host_control)->set_text(text, std::strlen(text));
  // The host keeps its own copy; point at it so the caller's buffer may go.
  if (host_control) text = static_cast<CText*>(host_control)->text();
}
void TextControlQ7::get_at(double time, const char** out) {
  evaluate_at(time);
  fetch();
  if (out) *out = text;
}

// ---- File
void FileControlQ7::fetch() {
  if (host_control) path = static_cast<CText*>(host_control)->text();
}
void FileControlQ7::set_hidden(bool h) {
  // The base version is not called, because it would hide the text widget in host_control too.
  hidden = h;
  set_widget_hidden(host_control2, h);
}
void FileControlQ7::set_disabled(bool d) {
  ControlQ7::set_disabled(d);
  set_widget_disabled(host_control2, d);
}
void FileControlQ7::set(double, const char* p) {
  // A 300-character path keeps its first 259 characters; strncpy then adds no terminator, so the
  // next line writes one.
  std::strncpy(copy_, p ? p : "", sizeof copy_ - 1);
  copy_[sizeof copy_ - 1] = 0;
  path = copy_;
  if (host_control) static_cast<CText*>(host_control)->set_text(copy_, std::strlen(copy_));
}
void FileControlQ7::get_at(double, const char** out) {
  if (host_control) {
    // Hands out the host's own string and leaves `path` as it was.
    if (out) *out = static_cast<CText*>(host_control)->text();
  } else if (out) {
    *out = path;
  }
}
