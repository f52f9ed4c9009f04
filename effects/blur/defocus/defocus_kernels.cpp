// Aperture kernels: exact-coverage rasterisation of the aperture polygon,
// and apertures taken from an image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "defocus_engine.h"
#include "framework/saturating.h"
#include "imagelib/exact_poly.h"

namespace {

// Radians per degree, pi / 180.
constexpr float kDegrees = 0.017453292f;
// Pixel coverage clips in the exact rasteriser's polygons.
static_assert(kKernelPolygonMax <= kExactPolygonMax, "aperture polygons fit the exact rasteriser");

}  // namespace

// Covered fraction of pixel (x, y), 0 for none and 1 for the whole pixel. The count is checked
// first, so an empty or oversized polygon covers nothing.
float DefocusEngine::kernel_pixel_coverage(const PolygonRecord* poly, int x, int y) {
  if (!poly || poly->count < 1 || poly->count > kKernelPolygonMax) return 0.0f;
  return polygon_pixel_coverage(poly->points, poly->count, x, y);
}

// Works row by row: pixels crossed by the left or right edge get their exact coverage, those
// between the edges are set to 255. With a left edge spanning x 2.3..3.1 and a right edge
// 7.4..8.2, columns 2, 3, 7 and 8 are computed and 4..6 filled. Pixels outside the polygon are not
// written, so the record has to be zeroed beforehand, as use_kernel_record does.
void DefocusEngine::fill_polygon_coverage(ImageRecord* rec, const PolygonRecord* poly) {
  if (!rec || !rec->data || rec->channels != 1 || rec->sample_type != SAMPLE_U8) return;
  if (!poly || poly->count < 1 || poly->count > kKernelPolygonMax) return;
  const int W = rec->width, H = rec->height;
  unsigned char* data = static_cast<unsigned char*>(rec->data);
  walk_convex_rows(poly->points, poly->count, [&](int r, const float* lo, const float* hi) {
    // The two edges of a row come in either order; L becomes the one that starts further left.
    int L = 0, R = 1;
    if (lo[1] < lo[0]) {
      L = 1;
      R = 0;
    }
    const float l0 = lo[L], l1 = hi[L], r0 = lo[R], r1 = hi[R];
    int a = (int)std::floor(l0);
    int e = (int)std::floor(std::fmin(l1, r0));
    int f = (int)std::floor(r0);
    int g = (int)std::floor(r1);
    // A pixel touched by both edges is left to the right-hand loop, so it is computed once.
    if (e == f) e = f - 1;
    if (a < 0) a = 0;
    if (e > W - 1) e = W - 1;
    if (f < 0) f = 0;
    if (g > W - 1) g = W - 1;
    if (r < 0 || r > H - 1) return;
    unsigned char* row = data + (size_t)r * W;
    for (int x = a; x <= e; ++x) row[x] = (unsigned char)(int)(kernel_pixel_coverage(poly, x, r) * 255.0f + 0.5f);
    // An edge that lies outside the image moves the fill to column 0 or W - 1; the memset is
    // skipped when nothing lies between the edges.
    const int i0 = std::max(e, -1) + 1, i1 = std::min(f, W) - 1;
    if (i1 >= i0) std::memset(row + i0, 255, (size_t)(i1 - i0 + 1));
    for (int x = std::min(f, W); x <= g; ++x)
      row[x] = (unsigned char)(int)(kernel_pixel_coverage(poly, x, r) * 255.0f + 0.5f);
  });
}

// Hands out a zeroed w by h record, reusing the old one when the size matches. `kernel` may point
// at the record about to be destroyed, so it is cleared first and cannot dangle.
bool DefocusEngine::use_kernel_record(int w, int h) {
  if (kernel_record && (kernel_record->width != w || kernel_record->height != h)) {
    if (kernel == kernel_record) kernel = nullptr;
    destroy_image_record(kernel_record);
    kernel_record = nullptr;
  }
  if (!kernel_record) kernel_record = create_image_record(w, h, 1, SAMPLE_U8, 1);
  if (!kernel_record) {
    kernel = nullptr;
    error = DEFOCUS_NO_MEMORY;
    return false;
  }
  std::memset(kernel_record->data, 0, (size_t)w * (size_t)h);
  return true;
}

// Builds the aperture as a polygon around the image centre, fills it and hands it to
// prepare_kernel. The margin is the larger radius rounded up plus one, so radii 3.2 and 5 give 6;
// it is taken before the radii are raised to 1.
bool DefocusEngine::make_shape_kernel(int w, int h, int kind, float radius_x, float radius_y, float rotation,
                                      int sides) {
  // Margins past any grid the engine makes are refused with the grid.
  const int m = saturate_int(std::ceil(std::fmax(radius_x, radius_y)), -1, 1 << 24) + 1;
  if (!use_kernel_record(w, h)) return false;
  float cx = (float)w * 0.5f, cy = (float)h * 0.5f;
  if (radius_x < 1) radius_x = 1;
  if (radius_y < 1) radius_y = 1;
  PolygonRecord poly;
  poly.count = 0;
  // Does not check the capacity; the branches below stay within it with at most 50 points, or 4
  // for a bar.
  auto add = [&](float x, float y) {
    poly.points[poly.count][0] = x;
    poly.points[poly.count][1] = y;
    ++poly.count;
  };
  if (kind == DEFOCUS_KERNEL_ELLIPSE || kind == DEFOCUS_KERNEL_POLYGON) {
    const float theta = rotation * kDegrees;
    const float s = std::sin(theta), c = std::cos(theta);
    // An ellipse is drawn as a 50-sided polygon; the step is 2 pi / 50.
    int count = 50;
    float step = 0.12566371f;
    if (kind == DEFOCUS_KERNEL_POLYGON) {
      count = sides < 3 ? 3 : sides > kKernelPolygonMax ? kKernelPolygonMax : sides;
      step = 6.2831855f / (float)count;
    }
    for (int i = 0; i < count; ++i) {
      const float t = (float)i * step;
      const float px = std::cos(t) * radius_x, py = std::sin(t) * radius_y;
      // Scale by the radii, then rotate, then divide by the pixel aspect. Rotating after the
      // aspect division would skew the shape on non-square pixels.
      add((c * px - s * py) / aspect_x + cx, (s * px + c * py) / aspect_y + cy);
    }
  } else if (kind == DEFOCUS_KERNEL_BAR || kind == DEFOCUS_KERNEL_CENTRED_BAR) {
    // The negated angle makes bars turn the opposite way to ellipses and polygons. At 90 degrees a
    // bar points up (y runs down), while an ellipse's first point moves below the centre.
    const float theta = rotation * -kDegrees;
    const float s = std::sin(theta), c = std::cos(theta);
    const float hh = radius_y / 2;
    if (kind == DEFOCUS_KERNEL_CENTRED_BAR) {
      cx -= c * radius_x / 2;
      cy -= s * radius_x / 2;
    }
    // Corners in order around the bar, which the convex fill needs. Without rotation and with
    // square pixels, radius_x 10 and radius_y 4 give (cx, cy-2), (cx+10, cy-2), (cx+10, cy+2),
    // (cx, cy+2).
    add(cx + s * hh / aspect_x, cy - c * hh / aspect_y);
    add(cx + (c * radius_x + s * hh) / aspect_x, cy + (s * radius_x - c * hh) / aspect_y);
    add(cx + (c * radius_x - s * hh) / aspect_x, cy + (s * radius_x + c * hh) / aspect_y);
    add(cx - s * hh / aspect_x, cy + c * hh / aspect_y);
  }
  if (poly.count > 0) {
    fill_polygon_coverage(kernel_record, &poly);
  } else {
    // An unknown kind draws the one-pixel kernel, which leaves the image sharp.
    static_cast<unsigned char*>(kernel_record->data)[(size_t)(h / 2) * w + w / 2] = 255;
  }
  return prepare_kernel(kernel_record, m);
}

// Copies the first channel of `ap` into the kernel, moving (centre_x, centre_y) to the middle and
// fading it out with distance. `ap` must not be the engine's own kernel_record, which is cleared
// before the pixels are read.
bool DefocusEngine::make_image_kernel(const ImageRecord* ap, int centre_x, int centre_y, float inner_radius,
                                      float falloff) {
  if (!ap || !ap->data || ap->channels < 1) {
    kernel = nullptr;
    error = DEFOCUS_NOT_READY;
    return false;
  }
  // Keeps the division by falloff below away from zero.
  if (falloff < 1) falloff = 1;
  const int m = saturate_int(std::ceil(inner_radius + falloff), -1, 1 << 24) + 1;
  if (ap->sample_type == SAMPLE_F32) {
    kernel = nullptr;
    error = DEFOCUS_FLOAT_RECORD;
    return false;
  }
  const int W = ap->width, H = ap->height;
  if (!use_kernel_record(W, H)) return false;
  const int hw = W / 2, hh = H / 2;
  unsigned char* out = static_cast<unsigned char*>(kernel_record->data);
  // Only pixels within inner_radius + falloff of the centre have weight.
  const float reach = inner_radius + falloff + 1;
  const int i0 = std::max(0, (int)std::floor((float)centre_x - reach));
  const int i1 = std::min(W - 1, (int)std::ceil((float)centre_x + reach));
  const int j0 = std::max(0, (int)std::floor((float)centre_y - reach));
  const int j1 = std::min(H - 1, (int)std::ceil((float)centre_y + reach));
  const size_t ch = ap->channels;
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      const int dx = i - centre_x, dy = j - centre_y;
      const int tx = dx + hw, ty = dy + hh;
      if (tx < 0 || tx >= W || ty < 0 || ty >= H) continue;
      // The weight is 1 up to inner_radius and falls linearly to 0 over falloff. With 10 and 4, a
      // pixel at distance 12 has weight 0.5, so a sample of 200 becomes 100.
      float t = (std::sqrt((float)(dx * dx + dy * dy)) - inner_radius) / falloff;
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      const float weight = 1 - t;
      const size_t k = ((size_t)j * W + i) * ch;
      int value;
      switch (ap->sample_type) {
        case SAMPLE_U8: value = static_cast<const uint8_t*>(ap->data)[k]; break;
        case SAMPLE_U16: value = static_cast<const uint16_t*>(ap->data)[k] >> 8; break;
        // Float records were refused above, so this case reads 32-bit integers and keeps their top
        // byte.
        default: value = (int)(static_cast<const uint32_t*>(ap->data)[k] >> 24); break;
      }
      out[(size_t)ty * W + tx] = (unsigned char)(int)((float)value * weight);
    }
  }
  const size_t total = (size_t)W * H;
  // A kernel with the same value everywhere, all black included, has no shape to blur with; it is
  // replaced by the single centre pixel.
  bool uniform = true;
  for (size_t k = 1; k < total && uniform; ++k) uniform = out[k] == out[0];
  if (uniform) {
    std::memset(out, 0, total);
    out[(size_t)hh * W + hw] = 255;
  }
  return prepare_kernel(kernel_record, m);
}
