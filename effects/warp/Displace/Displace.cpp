/*
 * Shifts the picture by amounts read from a second image, or shows the decoded amounts themselves.
 * process_frame turns the controls into per-frame members, then decode_displace_map fills two
 * float planes that the chosen row pass reads, so decoding has to finish first. The planes and the
 * image pyramid exist just for one frame and are released at its end. If memory runs out, the
 * source is passed through instead.
 */
#include "Displace.h"

#include <algorithm>
#include <cstdlib>

#include "common/capped_area_sample.h"

void Displace::process_frame() {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  if (check_abort()) return;
  out->fill(0, 0, 0, 0);
  const double s = out->scale_720;
  // The list value counts from 1, so Duplicate, Black and Wrap become 0, 1 and 2.
  edge_ = edge_mode.value - 1;
  dx_ = (float)(displace_x.value / s);
  dy_ = (float)(displace_y.value / s);
  // This is the side of the square footprint in pixels: Soften 5 with s = 1 gives 2.5. Wrap adds
  // 0.1, so its footprint keeps some width even at Soften 0.
  soft_ = (float)(soften.value / (2 * s));
  if (edge_ == 2) soft_ += 0.1f;
  offset_ = (float)(map_offset.value * 0.01);
  scale_ = (float)map_scale.value;
  const size_t n = (size_t)W * H;
  // Zeroed memory keeps the planes readable when decoding stops early on an abort.
  map_x_ = (float*)std::calloc(n, sizeof(float));
  map_y_ = (float*)std::calloc(n, sizeof(float));
  // View Map needs the pyramid to succeed as well, although show_displace_map reads just the
  // planes.
  pyramid_ = map_x_ && map_y_ ? build_image_pyramid(input[0].image, W, H) : nullptr;
  if (pyramid_) {
    run_rows(this, &Displace::decode_displace_map, H);
    if (view_map.value) {
      run_rows(this, &Displace::show_displace_map, H);
    } else {
      run_rows(this, &Displace::displace_rows, H);
      copy_last_footprint_row(out);
    }
    out->copy_alpha_from(input[0].image);
  } else if (!map_x_ || !map_y_) {
    pass_input_through(input[0], out,
                       "Displace: not enough memory for the displacement map; the source is passed through.");
  } else {
    pass_input_through(input[0], out,
                       "Displace: not enough memory for the source pyramid; the source is passed through.");
  }
  free_image_pyramid(pyramid_);
  pyramid_ = nullptr;
  std::free(map_x_);
  std::free(map_y_);
  map_x_ = map_y_ = nullptr;
}

// The row stride is the map's width here and the output's width in the later passes, so the two
// must match.
void Displace::decode_displace_map(int first, int last) {
  const RgbaImage* map = input[1].image;
  const int W = map->width;
  const bool inv = invert.value;
  auto decode = [&](float v) {
    v = std::min(std::max(v, 0.0f), 1.0f);
    return inv ? 1 - v : v;
  };
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* m = map->row(y);
    float* mx = map_x_ + (size_t)y * W;
    float* my = map_y_ + (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      // The offset is added before scaling. With MapOffset 25, MapScale 1 and red near 8192, 0.25
      // + 0.25 gives 0.5, which means no shift.
      mx[x] = decode(scale_ * (offset_ + (float)m[x].r / 32767.0f));
      my[x] = decode(((float)m[x].g / 32767.0f + offset_) * scale_);
    }
  }
}

void Displace::show_displace_map(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width;
  auto level = [](float v) { return (uint16_t)std::min(std::max((int)(v * 32767.0f), 0), 32767); };
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    const float* mx = map_x_ + (size_t)y * W;
    const float* my = map_y_ + (size_t)y * W;
    for (int x = 0; x < W; ++x) o[x] = RgbaPixel{level(mx[x]), level(my[x]), 0, 0};
  }
}

void Displace::displace_rows(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width;
  const SampledColumns columns = sampled_columns(W);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    const float* mx = map_x_ + (size_t)y * W;
    const float* my = map_y_ + (size_t)y * W;
    for (int x = columns.first; x <= columns.last; ++x) {
      // At dx_ = 100 a map value of 1 reads from x - 50.5 and a value of 0 from x + 49.5. The full
      // control value is thus the distance between the two extremes, not the shift to one side.
      const float x0 = (0.5f - mx[x]) * dx_ + (float)x - 0.5f;
      const float y0 = (0.5f - my[x]) * dy_ + (float)y - 0.5f;
      o[x] = capped_area_sample(pyramid_, x0, y0, x0 + soft_, y0 + soft_, edge_);
    }
    repeat_edge_columns(o, W);
  }
}

static std::vector<ControlSpec> displace_controls() {
  return {
      numeric<&DisplaceInfo::displace_x>("DisplaceX", 100, 0, 1000, 0.01, 0, 0),
      numeric<&DisplaceInfo::displace_y>("DisplaceY", 100, 0, 1000, 0.01, 0, 1),
      numeric<&DisplaceInfo::soften>("Soften", 5, 0, 100, 0.01, 0, 2),
      option<&DisplaceInfo::edge_mode>("Edge Mode: %s", "Duplicate,Black,Wrap", 0, 0, 3),
      numeric<&DisplaceInfo::map_offset>("MapOffset", 0, -100, 100, 0.01, 1, 0),
      numeric<&DisplaceInfo::map_scale>("MapScale", 1, 0, 5, 0.01, 1, 1),
      checkbox<&DisplaceInfo::invert>("Invert", false, 1, 2),
      checkbox<&DisplaceInfo::view_map>("View Map", false, 1, 3),
      label("Displace", 4, 0),
  };
}

ZEPHRONS_EFFECT(Displace, DisplaceInfo, "82A0F228-C2CB-4b0d-8908-C53D537EA0A2", 2, displace_controls, nullptr)
