/*
 * Converts the panel's percentages to rows of the input's height, asks tv_roll_bar for the bar at
 * the current frame, and lets tv_roll_bar_image draw it over the picture.
 */
#include "Record.h"

#include "tv_panel.h"
#include "tv_sync_stages.h"

void Record::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int H = in->height;
  // Speed, band and offset in whole rows; the band starts at frame x speed
  // + offset.
  const int speed = (int)(tv_value(roll_speed) * H * 0.01);
  // Each percentage is truncated to a row count: 10 on a 576-row picture is 57.6, so 57.
  const int band = (int)(tv_value(roll_width) * H * 0.01);
  const int offset = (int)(tv_value(roll_offset) * H * 0.01);
  // Speed is already whole rows, so the bar moves evenly: 57 rows a frame puts it at 171 on frame
  // 3 with no offset.
  const double position = (double)tv_frame_number(time) * speed + offset;
  const TvRollBar bar = tv_roll_bar(position, H, band, (float)(tv_value(roll_dim) * 0.01), speed < 0);
  tv_roll_bar_image(out, in, bar, monochrome.value, alpha_flag);
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> record_controls() {
  using I = RecordInfo;
  return {
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      numeric<&I::roll_speed>("Roll Speed", 10, -200, 200, 0.01, 0, 1),
      numeric<&I::roll_width>("Roll Width", 10, 0, 200, 0.01, 0, 2),
      numeric<&I::roll_offset>("Roll Offset", 0, -200, 200, 0.01, 0, 3),
      numeric<&I::roll_dim>("Roll Dim", 100, 0, 200, 0.01, 0, 4),
      label("TVRecord", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Record, RecordInfo, "fb1f22e7-ac13-4ef4-915b-36f0814664a1", 1, record_controls, nullptr)
