// Brush: repaints input A as brush strokes over input B. Each stroke is a
// grey-level mask, scaled to one of a range of sizes and turned to one of a
// range of angles, stamped in the colour of A under its centre. Stroke size
// and angle follow the brightness gradient of input D (blurred by
// "Detailing"); the strokes are laid level by level, coarse to fine, in one
// of ten styles. Input C is an optional matte.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/node.h"
#include "framework/random.h"
#include "framework/warn_once.h"

struct BrushInfo {
  ImageInput input[4];  // A colour, B canvas, C matte, D direction
  ImageOutput output;
  ListControlQ7 demos;
  ListControlQ7 more_demos;
  ListControlQ7 style;
  ColourControlQ7 box_colour;
  FloatControlQ7 influence;
  CheckboxControlQ7 reverse_bias;
  ListControlQ7 brush;
  IntegerControlQ7 quantity;
  IntegerControlQ7 min_size;
  IntegerControlQ7 max_size;
  IntegerControlQ7 sizes;
  FloatControlQ7 start_angle;
  FloatControlQ7 end_angle;
  IntegerControlQ7 angles;
  CheckboxControlQ7 use_random;
  FloatControlQ7 colour_steps;
  FloatControlQ7 f1;
  FloatControlQ7 f2;
  FloatControlQ7 f3;
  FloatControlQ7 detailing;
  ButtonControlQ7 reset_style;
  IntegerControlQ7 max_levels;
  IntegerControlQ7 start_level;
  IntegerControlQ7 end_level;
  IntegerControlQ7 skip_level;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

// One named mask of the list: width x height cells, rows bottom first, each
// cell four 8-bit channels holding the same value.
struct BrushMaskEntry {
  char* name;
  int width, height;
  uint32_t* cells;
  BrushMaskEntry* next;
};

// The named masks, newest first; names are unique.
class BrushMaskList {
 public:
  // A new empty list, or null (with a message) when memory runs out.
  static BrushMaskList* create();
  ~BrushMaskList();

  // The first entry named exactly `name`, or null.
  BrushMaskEntry* find(const char* name) const;
  // Adds width x height values, each limited to 0..255 and written into all
  // four channels. Null when the name is taken or the values are missing.
  BrushMaskEntry* add_values(const char* name, int width, int height, const int* values);
  // Adds an entry of zero cells; null when the name is taken.
  BrushMaskEntry* add_empty(const char* name, int width, int height);
  // 1 when the entry is not in the list, else 0 (the entry is freed).
  int remove(BrushMaskEntry* entry);
  // Removes every entry; 0, or 1 when the snapshot cannot be had.
  int clear();

  BrushMaskEntry* head = nullptr;
  int count = 0;
};

// A mask of the frame's tables: one 8-bit plane (the channel the strokes
// read), rows bottom first.
struct BrushMaskPlane {
  int width = 0, height = 0;
  uint8_t* cells = nullptr;
  int at(int i, int j) const { return cells[(size_t)i * width + j]; }
};

// The frame's settings and mask tables.
struct BrushStrokeSettings {
  int style = 7;
  int box[3] = {0, 0, 0};
  float influence = 0;
  bool use_matte = false, invert_matte = false;
  const char* names[3] = {nullptr, nullptr, nullptr};
  int min = 1, max = 2, n = 21;
  float start_angle = 0, end_angle = 0;
  int angles = 1;
  int colour_steps = 32767;
  float f1 = 0, f2 = 0, f3 = 0;
  int detailing = 0;
  int quantity = 1;
  int max_levels = 7, start_level = 1, end_level = 7, skip_level = 1;
  bool use_random = false;
  int frame_width = 0, frame_height = 0;  // the output's size
  // size_masks[i]; turned[i * angle_count + j]. Empty when not built.
  std::vector<BrushMaskPlane> size_masks;
  std::vector<BrushMaskPlane> turned;
  int angle_count = 0;
  BrushMaskList* list = nullptr;
};

// What one stroke worker carries: its band, counters and spacing factor.
struct BrushWorker {
  int first, last;  // rows the worker paints
  int level;
  int i, j, k;  // counters into the stroke table
  float spacing;
};

class Brush : public PluginQ7, public BrushInfo, public OverlayQ7 {
 public:
  Brush();
  ~Brush() override;
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // The direction image and the blur's copy of it (8 bytes a pixel each)
  // and, for the water style, its weights (4).
  double frame_memory(int width, int height) override {
    return (double)width * height * (16 + (style.value == 3 ? 4 : 0));
  }

  // Panel.
  void update_matte_enables(double time);
  void apply_style_preset(double time);
  void apply_demo_preset();
  void apply_more_demo_preset();

  // Masks (brush_masks.cpp).
  void set_brush_names(int slot, int value, BrushStrokeSettings& s);
  // 0 when the tables are built, 1 when they cannot be (input A then passes through).
  int build_mask_tables(BrushStrokeSettings& s);
  static void free_mask_tables(BrushStrokeSettings& s);

  // Stroke placement.
  // The stroke table's entry at `counter`, which then steps (wrapping
  // after 32767).
  float next_random(int& counter) const {
    const float v = stroke_random_table_[counter];
    if (++counter > 32767) counter = 0;
    return v;
  }
  // Size index and angle index of a stroke at (x, y); false when the size
  // cannot be had (a flat direction picture).
  bool stroke_size_and_angle(int x, int y, int* z, int* a) const;
  void paint_rows(int first, int last, int level);

  // Renderers (brush_renderers.cpp).
  void render_stroke(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);

  BrushStrokeSettings settings;
  bool list_ready = false;
  float sine_table[2048];
  float tanh_table[2048];
  float acos_table[2048];

 private:
  template <class Cell>
  void stamp(int x0, int y0, const BrushMaskPlane& m, const BrushWorker& w, Cell&& cell);
  void jitter(int& x0, int& y0, const BrushMaskPlane& m, BrushWorker& w) const;
  // Jitter (when asked), the band test and the stroke colour; false when
  // the stroke misses the worker's band.
  bool begin_stroke(int& x0, int& y0, const BrushMaskPlane& m, BrushWorker& w, bool with_jitter, int lift, int c[3]);
  void stamp_faded(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w, const int c[3], float threshold);
  void stroke_colour(int x0, int y0, int lift, int c[3]) const;
  void render_splodge(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_felt_tip(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_splat(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_water(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_stipple(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_pencil(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_pastel(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_chalk(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_oil(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void render_cubic(int x0, int y0, const BrushMaskPlane& m, BrushWorker& w);
  void pass_through(const char* what);

  MinimalStandardRandom random_;
  float stroke_random_table_[32768];
  char* name_fields_[3] = {nullptr, nullptr, nullptr};

  // Frame values.
  const RgbaImage* a_ = nullptr;
  const RgbaImage* b_ = nullptr;
  const RgbaImage* c_ = nullptr;
  RgbaImage* out_ = nullptr;
  RgbaImage* direction_ = nullptr;
  int* water_ = nullptr;
  float inverse_gradient_ = 0;
  bool gradient_valid_ = false;
  int d_ = 1;
  int spacing_base_ = 1;
  int largest_ = 0, smallest_ = 0;
  float s_ = 1;
  bool reverse_ = false;
  WarnOnce warning_;
};
