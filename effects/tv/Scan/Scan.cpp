/*
 * Scales the scan width to the input's height and has tv_scan_lines shade the picture in bands of
 * that many rows.
 */
#include "Scan.h"

#include <cstdint>

#include "tv_panel.h"
#include "tv_stages.h"

// Multiplying before dividing keeps the fraction until the end: width 2 on 1080 rows is 2160 /
// 576, so 3, while width 1 on 480 rows gives 0.
int scan_band_rows(int width, int H) { return (int)((int64_t)width * H / 576); }

void Scan::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  // A band under one row has no lines to draw: tv_scan_lines makes it black.
  tv_scan_lines(out, in, scan_band_rows(tv_value(scan_width), in->height), (float)(tv_value(brightness) * 0.01),
                monochrome.value, alpha_flag);
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> scan_controls() {
  using I = ScanInfo;
  return {
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      numeric<&I::scan_width>("Scan Width", 2, 1, 800, 1, 0, 1),
      numeric<&I::brightness>("Brightness", 0, -100, 100, 0.01, 0, 2),
      label("TVScan", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Scan, ScanInfo, "6621f3d3-8dd8-48a0-b332-3ece0709718a", 1, scan_controls, nullptr)
