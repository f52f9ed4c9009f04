// Parsing of the command-line host's arguments: frame lists, sizes, control
// names and values, mouse scripts. Errors are one line of text, no prefix.
#pragma once

#include <string>
#include <vector>

#include "fxnode.h"

// Frame specs as render farms write them: "5", "1-100", "1-100x2", joined by
// commas; frames in the order given. Frames are whole numbers 0..2147483647,
// at most ten million of them.
FXHOST_API bool parse_frame_spec(const std::string& spec, std::vector<long>* frames, std::string* error);

// "WxH": a frame size an input may have (each side 1..kMaxInputSide, at most
// kMaxInputPixels pixels).
FXHOST_API bool parse_size(const std::string& text, int* width, int* height, std::string* error);

// A whole text as a finite number / a whole number / a boolean
// (0, 1, true, false, on, off, yes, no; any case).
FXHOST_API bool parse_number_text(const std::string& text, double* out);
FXHOST_API bool parse_long_text(const std::string& text, long* out);
FXHOST_API bool parse_bool_text(const std::string& text, bool* out);

// Control label as the panel shows it: the full label cut at 12 characters.
FXHOST_API std::string panel_name(const CWidget* widget);
FXHOST_API const char* control_kind_name(ControlKind kind);

// Finds the control a command line names: "#N" is control N (1-based, as
// `fxhost controls` numbers them); otherwise, from strict to loose, the full
// label, the label the panel shows (cut at 12 characters), the bare "Name"
// of a list labelled "Name: %s", the given name cut at 12 characters, then
// the same ignoring case. The first reading any control answers decides.
// Null with a one-line error when no control matches or when several do
// (the error lists them).
FXHOST_API CWidget* find_control(FXNode* node, const std::string& name, std::string* error);

// Value text for a control: numbers within the control's range; booleans as
// above; options by choice text (any case) or 1-based index; colours as
// "r,g,b" or "r,g,b,a" in 0..1; texts as given.
FXHOST_API bool parse_control_value(const CWidget* widget, const std::string& text, ControlValue* out,
                                    std::string* error);

// Mouse script "press X Y; drag X Y; release X Y; hover X Y". X and Y are
// pixels of the picture as a viewer shows it: column X, row Y counted from
// the top, fractions allowed.
struct MouseStep {
  int event = 0;        // host event: 0 button down, 1 motion, 2 button up
  float pressure = 0;   // 1 for a drag, 0 otherwise
  float x = 0, y = 0;   // viewer pixels
};
FXHOST_API bool parse_mouse_script(const std::string& script, std::vector<MouseStep>* steps, std::string* error);

// Viewer pixel to the overlay's y-up output pixels: the centre of viewer
// pixel (X, Y) is the centre of overlay pixel (X, height - 1 - Y), so
// x = X + 0.5 and y = height - Y - 0.5.
FXHOST_API OverlayEvent viewer_to_overlay(const MouseStep& step, int height);

// "--press" argument: "BUTTON" (frame -1) or "BUTTON@FRAME", FRAME a whole
// number of 0 or more. A text after the last '@' that is no number belongs
// to the name. False for an empty name or a negative frame.
FXHOST_API bool split_press_spec(const std::string& text, std::string* name, long* frame);
