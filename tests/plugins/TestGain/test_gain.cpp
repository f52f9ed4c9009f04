// Test-only plug-in written straight on the host's FXNode: multiplies an
// input by "Gain" and "Tint", marks the row at "Line Y" in green, draws a red
// line over the right half of that row in its overlay (the host's overlay
// space is centred on the picture), moves it with the mouse, and logs the
// calls a host makes on stdout ("TestGain: ...").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "fxnode.h"
#include "gl.h"

namespace {

// Multiplies a chosen source picture by per-channel factors, then paints a green row on the output
// and draws a matching line in the overlay. The constructor makes the controls that the later
// calls read; process_image evaluates them for the frame time, picks the source, and hands
// gain_rows to the host's threads through one RowJob. The overlay and mouse callbacks share
// line_y_ with it, a fraction of the output height counted from the bottom, so a drag moves both
// marks. The C functions at the end give the host a node, either new or filled from saved state.
const char kGuid[] = "0f4c6a52-3b1d-4e8a-9c27-5d1e7b2a4f90";
constexpr unsigned kLines = 0x0001;

// Read by all threads at once and written by none. It lives on process_image's stack and borrows
// both images, so smp_exec has to finish before either goes away.
struct RowJob {
  const _image_str* src;
  _image_str* dst;
  double gain[3];
};

// Each thread takes its own band of output rows, and the bands meet without gap or overlap: with h
// = 10 and n = 4 they start at 0, 2, 5 and 7.
void gain_rows(void* a, void*, void*, void*) {
  const RowJob& j = *static_cast<RowJob*>(a);
  const int n = smp_numprocs(), id = smp_id();
  const int h = j.dst->height, w = j.dst->width;
  const int dc = j.dst->channels == 4 ? 4 : 3, sc = j.src->channels == 4 ? 4 : 3;
  for (int y = h * id / n; y < h * (id + 1) / n; ++y) {
    // Nearest source row, truncated. The product is formed in 64 bits, and y < h keeps sy below
    // the source height.
    const int sy = (int)((long long)y * j.src->height / h);
    unsigned short* d = j.dst->data + (size_t)y * w * dc;
    for (int x = 0; x < w; ++x, d += dc) {
      const int sx = (int)((long long)x * j.src->width / w);
      const unsigned short* s = j.src->data + ((size_t)sy * j.src->width + sx) * sc;
      // Rounds to the nearest integer and caps at white: 40000 with a gain of 2 gives 80000,
      // stored as 65535.
      for (int c = 0; c < 3; ++c) d[c] = (unsigned short)std::min(65535.0, std::floor(s[c] * j.gain[c] + 0.5));
      // Alpha is copied, not multiplied; a source without alpha gives an opaque pixel.
      if (dc == 4) d[3] = sc == 4 ? s[3] : 65535;
    }
  }
}

class TestGain : public FXNode {
 public:
  TestGain() {
    std::strncpy(node_id, kGuid, sizeof node_id);
    set_name("Zephrons.TestGain");
    double white[4] = {1, 1, 1, 1};
    gain_ = Numeric("Gain", 1, 0, 4, 0.01, true);
    // process_image tests these entries by index, 0 to 2, so their order must not change.
    source_ = Option("Source", "Input A,Input B,Previous A", 0);
    tint_ = Color("Tint", white, true);
    note_ = Text("Note", "");
    refuse_ = Boolean("Refuse", false, false);
    reset_ = Action("Reset");
    line_y_ = Numeric("Line Y", 0.9, 0, 1, 0.01, true);
    about_ = Label("A test plug-in");
    spare_ = Numeric("Spare", 0, 0, 1, 0.1, true);
    secret_ = Numeric("Secret", 0, 0, 1, 0.1, true);
    spare_->disable();
    secret_->hide();
    // layout_controls checks this flag, so the label stands in its table but is not placed.
    about_->hidden_from_layout = true;
  }

  const char* get_version_string() override { return "Zephrons TestGain, a test plug-in of the host, Version 5.0"; }
  // The second input is optional, which is why process_image checks inputs[1] before using it.
  void get_num_inputs(int& min, int& max) override {
    min = 1;
    max = 2;
  }
  bool has_overlay() override { return true; }

  bool layout_controls(Panel* panel) override {
    const struct {
      CWidget* w;
      int row, column;
    } cells[] = {{gain_, 0, 0},  {source_, 1, 0}, {tint_, 2, 0},  {note_, 3, 0},  {refuse_, 0, 1},
                 {reset_, 1, 1}, {line_y_, 2, 1}, {about_, 5, 0}, {spare_, 3, 1}, {secret_, 4, 1}};
    for (const auto& c : cells)
      if (!c.w->hidden_from_layout) panel->place(c.w, c.row, c.column, 0, 1);
    return true;
  }

  int process_image(double time, _image_str** inputs, _image_str* output) override {
    FXNode::evaluate_controls(time, false);
    int ow, oh;
    get_output_size(ow, oh);
    std::printf("TestGain: frame %g length %g gain %g threads %d aspect %g note '%s'\n", time, get_input_length(0),
                gain_->value(), smp_numprocs(), aspect_correction(get_aspect(), ow, oh), note_->text());
    // The frame line is printed before this test, so a refused call still shows in the log.
    if (!output || !inputs || !inputs[0] || *refuse_) return 0;
    const _image_str* src = inputs[0];
    _image_str* previous = nullptr;
    // With "Input B" chosen but no second input, src stays on input A.
    if (source_->index() == 1 && inputs[1]) src = inputs[1];
    if (source_->index() == 2) {
      int w, h, a, b;
      get_size(w, h);
      get_format(a, b);
      previous = img_create(w, h, a, 2, 1);
      // Frame times stop at 0, so at time 0 the "previous" picture is that of time 0 itself.
      if (!previous || !copy_input_image_at(0, std::max(0.0, time - 1), previous)) {
        img_delete(previous);
        return 0;
      }
      src = previous;
    }
    double r, g, b, a;
    tint_->get_value(r, g, b, a);
    RowJob job{src, output, {gain_->value() * r, gain_->value() * g, gain_->value() * b}};
    smp_exec(gain_rows, &job, nullptr, nullptr, nullptr, 0, 0);
    // Only after smp_exec, as job.src may point at this image. For the other two sources the
    // pointer is null here.
    img_delete(previous);
    // Marker row, y up: row 0 of the buffer is the bottom of the picture.
    const int ch = output->channels == 4 ? 4 : 3;
    // Line Y = 1 would give row = height, one past the end: with 100 rows, 1.0 gives 100 and is
    // cut to 99, while 0.9 gives row 90.
    const int row = std::min(output->height - 1, (int)(line_y_->value() * output->height));
    unsigned short* d = output->data + (size_t)row * output->width * ch;
    for (int x = 0; x < output->width; ++x, d += ch) {
      d[0] = 0;
      d[1] = 65535;
      d[2] = 0;
      if (ch == 4) d[3] = 65535;
    }
    std::fflush(stdout);
    return 1;
  }

  // Logs the call even without GL. The row's height is shifted down by half the picture: for h =
  // 576 and 0.9, 518.4 - 288 = 230.4.
  bool draw_overlay(void*) override {
    const HostGL* gl = host_gl();
    int w, h;
    get_output_size(w, h);
    std::printf("TestGain: draw %dx%d gl %s\n", w, h, gl ? "yes" : "no");
    if (!gl) return false;
    // The host's overlay space is centred on the picture.
    const float y = (float)(line_y_->value() * h) - h * 0.5f;
    gl_antialiasing(1);
    gl->Color4us(65535, 0, 0, 65535);
    gl->LineWidth(3);
    gl->Begin(kLines);
    gl->Vertex2f(0, y);  // from the middle of the picture to its right edge
    gl->Vertex2f(w * 0.5f, y);
    gl->End();
    gl_antialiasing(0);
    return false;
  }

  // Event 0 always moves the line, event 1 only under pressure. Here y counts from the bottom
  // edge, without the overlay's half-height shift: y = 144 of 576 stores 0.25.
  bool overlay_mouse(void*, int event, const OverlayEvent* e) override {
    std::printf("TestGain: mouse %d x %g y %g pressure %g\n", event, e->x, e->y, e->pressure);
    int w, h;
    get_output_size(w, h);
    if ((event == 0 || (event == 1 && e->pressure > 0)) && h > 0)
      *line_y_ = std::min(1.0, std::max(0.0, (double)e->y / h));
    return false;
  }

  bool notify_control_changed(CWidget* widget, int reason, double value) override {
    std::printf("TestGain: notify %s reason %d time %g\n", widget ? widget->name().c_str() : "?", reason, value);
    // Puts the gain back to its constructor default; the base class is still told of the change.
    if (widget == reset_) *gain_ = 1.0;
    return FXNode::notify_control_changed(widget, reason, value);
  }

 private:
  CNumeric *gain_, *line_y_, *spare_, *secret_;
  COption* source_;
  CColor* tint_;
  CText* note_;
  CBoolean* refuse_;
  CAction* reset_;
  CLabel* about_;
};

}  // namespace

extern "C" {

// Copies the terminating NUL too, so guid_out needs room for 37 bytes.
FXHOST_API const char* FXNode_info(char* guid_out) {
  std::memcpy(guid_out, kGuid, sizeof kGuid);
  return "Zephrons.TestGain";
}

FXHOST_API FXNode* FXNode_create() {
  FXNode* node = new (std::nothrow) TestGain;
  if (node) FXNode_register(node);
  return node;
}

// Unlike FXNode_create, this fills the node from the saved state and does not call
// FXNode_register. Both return null when the allocation fails.
FXHOST_API FXNode* FXNode_load(const RegV& saved) {
  FXNode* node = new (std::nothrow) TestGain;
  if (node) node->reg_load(saved);
  return node;
}
}
