// The internal image: 15-bit RGBA samples (0..32767), row table, pixel
// aspect, and the whole-image operations effects combine.
#pragma once

#include <cstdint>

struct RgbaPixel {
  uint16_t r, g, b, a;

  // (5 R + 8 G + 3 B) >> 4
  void luma(short& out) const { out = (short)((5 * r + 8 * g + 3 * b) >> 4); }
  int luma() const { return (5 * r + 8 * g + 3 * b) >> 4; }
  void set_grey(short v) { r = g = b = (uint16_t)v; }
  // Hue (a full circle is 32768), saturation and value, 0..32766.
  void to_hsv(short& h, short& s, short& v) const;
  // Writes R, G, B (clamped to 0..32767); alpha unchanged.
  void from_hsv(int h, int s, int v);
};
static_assert(sizeof(RgbaPixel) == 8, "RgbaPixel is four 16-bit samples");

// x rounded to the nearest 1/65536, then down, for |x| < 2^15.
int fast_floor(double x);

class RgbaImage {
 public:
  // An image over `buffer` (not owned) or over its own uncleared pixels.
  // `ignored` is not used (callers pass 1.0). Check valid() after making
  // large images.
  RgbaImage(int width, int height, float ignored = 1.0f, unsigned short* buffer = nullptr, int flags = 0);
  RgbaImage(const RgbaImage& other);
  RgbaImage& operator=(const RgbaImage&) = delete;
  ~RgbaImage();

  bool valid() const { return pixels != nullptr && rows != nullptr; }
  RgbaPixel* row(int y) { return reinterpret_cast<RgbaPixel*>(rows[y]); }
  const RgbaPixel* row(int y) const { return reinterpret_cast<const RgbaPixel*>(rows[y]); }
  RgbaPixel& at(int x, int y) { return row(y)[x]; }
  const RgbaPixel& at(int x, int y) const { return row(y)[x]; }

  // Bilinear sample with 15-bit weights; neighbours outside add nothing.
  void sample_bilinear(float x, float y, RgbaPixel& out) const;
  void sample_bilinear2(float x, float y, RgbaPixel& out) const { sample_bilinear(x, y, out); }
  void sample_bilinear3(float x, float y, RgbaPixel& out) const { sample_bilinear(x, y, out); }
  void sample_box(float x0, float y0, float x1, float y1, RgbaPixel& out) const;
  void sample_box2(float x0, float y0, float x1, float y1, RgbaPixel& out) const { sample_box(x0, y0, x1, y1, out); }
  void sample_box3(float x0, float y0, float x1, float y1, RgbaPixel& out) const { sample_box(x0, y0, x1, y1, out); }

  // Parallel operations (rows split over all processors).
  void blend_by_matte(const RgbaImage* other, const RgbaImage* matte, bool matte_as_is, bool with_alpha);
  // False, with the image left as it was, when the gamma table cannot be
  // had.
  bool apply_gamma(const RgbaImage* src, float gamma);
  bool apply_alpha_gamma(const RgbaImage* src, float gamma);
  void copy_alpha_from(const RgbaImage* src);
  void copy_rgb_from(const RgbaImage* src);
  void copy_red_from(const RgbaImage* src);
  void copy_green_from(const RgbaImage* src);
  void copy_blue_from(const RgbaImage* src);
  void luma_to_channel(const RgbaImage* src, int channel);
  void rgb_to_hsv(const RgbaImage* src);
  void hsv_to_rgb(const RgbaImage* src);
  void mix(float amount, const RgbaImage* other);
  void mix_colour(float amount, int rg, int ba);
  void apply_matte(const RgbaImage* matte, int channel, bool invert, int alpha_mode);
  void invert(const RgbaImage* src);

  // Sequential operations.
  void copy_with_gains(const RgbaImage* src, float r, float g, float b, float a);
  void mix_float(float amount, const RgbaImage* other);
  void fill(int r, int g, int b, int a);
  void fill_channel(int value, int channel);
  void apply_luts(const unsigned short* r, const unsigned short* g, const unsigned short* b,
                  const unsigned short* a);
  // Plain copy of all pixels from an image of the same size, and clearing
  // to transparent black; rows split over the processors.
  void copy_from(const RgbaImage& src);
  void clear();

  unsigned short* pixels = nullptr;
  int owns_pixels = 0;
  unsigned short** rows = nullptr;
  int width = 0;
  int height = 0;
  double pixel_aspect = 1.0;
  double aspect_y = 1.0;
  float scale_720 = 1.0f;
  int flags = 0;
  // Operation arguments (kept in the destination while its rows run).
  const RgbaImage* op_source = nullptr;
  int* lut = nullptr;
  float mix_amount = 0;
  unsigned short mix_colour_value[4] = {0, 0, 0, 0};
  int matte_channel = 0, matte_invert = 0, matte_alpha_mode = 0;

 private:
  void build_gamma_lut(float gamma);
};

// A new w x h image with its own uncleared pixels, or null when memory runs
// short.
RgbaImage* new_rgba_image(int width, int height);
