// The two logic compositors' per-pixel kernels (LogiOps over two inputs,
// LogiComp over two pictures and their two mattes): Porter-Duff compositing
// by a chosen matte, per-sample arithmetic, transfer of one colour
// component, and permutations of hue, saturation and value.
#pragma once

#include "framework/rgba_image.h"

// The matte scale table: entry i is i x (1 + 2^-15) in single precision,
// truncated (i below 32736, i + 1 from 32736), so full scale maps to 32768
// and a product with a matte shifted right by 15 gives the other factor
// back.
constexpr int kLogicMatteEntries = 32768;
void logic_build_matte_table(int* table);

// What the row workers read for one frame.
struct LogicFrame {
  const RgbaImage* a = nullptr;
  const RgbaImage* b = nullptr;
  // LogiComp: the red samples of these are the mattes and alphas of A and
  // B in Composite. Null (LogiOps): the images' own alphas.
  const RgbaImage* matte_a = nullptr;
  const RgbaImage* matte_b = nullptr;
  RgbaImage* out = nullptr;
  const int* matte_table = nullptr;
  float dissolve = 1, boost = 1;  // the controls x 0.01
  int comp_mode = 1, comp_option = 1, math_option = 1, channel_option = 1, swap_option = 1;
  bool premultiply = false, source_premult = false;
  // LogiComp's "A+lumB" and "B+lumA": the clamped matte scales all four
  // samples of the receiving image.
  bool lum_scales_alpha = false;
};

void logic_composite_rows(const LogicFrame& f, int first, int last);
void logic_maths_rows(const LogicFrame& f, int first, int last);
void logic_channel_rows(const LogicFrame& f, int first, int last);
// The source of the permutation is f.a (Swap Target "ImageA") or f.b.
void logic_swap_rows(const LogicFrame& f, bool from_b, int first, int last);
