// Jaws's wrapper program around the EPS file, and the failure cross.
#include <cstring>
#include <vector>

#include "Jaws.h"
#include "common/page_jobs.h"
#include "jaws_file.h"

namespace {

constexpr size_t kCopyChunk = 65536;

bool begins(const char* line, size_t n, const char* prefix) {
  const size_t k = std::strlen(prefix);
  return n >= k && std::memcmp(line, prefix, k) == 0;
}

// The file's PostScript from its "%!PS-Adobe" line on, up to the first line
// that begins "%%EOF" or the end of the section: a DOS EPS file's preview
// behind it never reaches the engine. Bytes go across as they are.
bool copy_postscript(const JawsJob& job, FILE* out) {
  JawsPostScriptReader in;
  unsigned char head[32];
  if (!in.open(job.eps_path.c_str(), head) || !in.start_postscript(head)) return false;
  std::vector<char> buf(kCopyChunk + 1);
  bool copying = false, line_start = true;
  size_t n;
  while ((n = in.line(buf.data(), buf.size(), job.mac_lines)) > 0) {
    if (line_start) {
      if (!copying && begins(buf.data(), n, "%!PS-Adobe")) copying = true;
      if (copying && begins(buf.data(), n, "%%EOF")) break;
    }
    const char last = buf[n - 1];
    // A line longer than the buffer arrives in pieces, and just the piece after a line end starts
    // a line, so "%%EOF" met in the middle of a long line does not stop the copy. With mac_lines a
    // lone CR ends a line too.
    line_start = last == '\n' || (job.mac_lines && last == '\r');
    if (copying && fwrite(buf.data(), 1, n, out) != n) return false;
  }
  // The document's last line may lack its end.
  if (!line_start) fputc('\n', out);
  return true;
}

}  // namespace

bool jaws_write_eps_job(const JawsJob& job, FILE* f) {
  if (!f || !job.box_valid) return false;
  // printf takes its decimal point from the locale while PostScript reads '.', so this scope has
  // to be live before the first %.4f.
  CNumbersScope c_numbers;
  const double W = job.width, H = job.height;
  std::fputs(
      "%!PS-Adobe-3.0\n%%Title: (Q7-Jaws Temporary PostScript File)\n%%Pages: 1\n%%EndComments\n%%BeginProlog\n",
      f);
  // The embedded file's own showpage becomes a no-op here, so it cannot end the page early.
  // op_count subtracts 1 because its own name already lies on the stack when count runs.
  std::fputs(
      "/BeginEPSF{\n"
      "  /b4_Inc_state save def\n"
      "  /dict_count countdictstack def\n"
      "  /op_count count 1 sub def\n"
      "  userdict begin\n"
      "  /showpage {} def\n"
      "  0 setgray 0 setlinecap\n"
      "  1 setlinewidth 0 setlinejoin\n"
      "  10 setmiterlimit [] 0 setdash newpath\n"
      "  /languagelevel where\n"
      "  { pop languagelevel\n"
      "  1 ne\n"
      "    { false setstrokeadjust false setoverprint\n"
      "    } if\n"
      "  } if\n"
      "} bind def\n",
      f);
  // Leftover operands and dictionaries go first, since restore fails while the stacks hold
  // composite objects newer than the save. The restore also brings back the real showpage for the
  // wrapper's last lines.
  std::fputs(
      "/EndEPSF{\n"
      "  count op_count sub { pop } repeat\n"
      "  countdictstack dict_count sub { end } repeat\n"
      "  b4_Inc_state restore\n"
      "} bind def\n"
      "%%EndProlog\n",
      f);
  // The view window in frame pixels, then in PostScript units through the fit.
  double left = 0, right = W, bottom = 0, top = H, rotation = 0;
  if (job.window_mode) {
    // The window is W / sx wide around cx: W = 720, sx = 2 and cx = 360 give 180 to 540.
    left = job.cx - W / (2.0 * job.sx);
    right = job.cx + W / (2.0 * job.sx);
    bottom = job.cy - H / (2.0 * job.sy);
    top = job.cy + H / (2.0 * job.sy);
    rotation = job.rotation;
  }
  // Linear fit of x0..x1 onto llx..urx: with 100..500 onto 0..200, x = 300 gives 100.
  auto u = [&](double x) { return (x - job.x0) * (job.urx - job.llx) / (job.x1 - job.x0) + job.llx; };
  auto v = [&](double y) { return (y - job.y0) * (job.ury - job.lly) / (job.y1 - job.y0) + job.lly; };
  std::fputs("BeginEPSF\n", f);
  std::fprintf(f, "0 0 %d %d rectclip\n", job.width, job.height);
  // PostScript applies the last of these to the file's coordinates first: window corner to 0,0,
  // window stretched to W x H, centre to 0,0, turn, aspect, move back. With W = 400 and u from 100
  // to 300 the scale is 2, so u = 200 lands on 200, the middle.
  std::fprintf(f, "%.4f %.4f translate\n", W / 2, H / 2);
  std::fprintf(f, "%.4f %.4f scale\n", (double)job.aspect * job.pixel_aspect, 1.0);
  std::fprintf(f, "%.4f rotate\n", rotation);
  std::fprintf(f, "%.4f %.4f translate\n", -W / 2, -H / 2);
  std::fprintf(f, "%.4f %.4f scale\n", W / (u(right) - u(left)), H / (v(top) - v(bottom)));
  std::fprintf(f, "%.4f %.4f translate\n", -u(left), -v(bottom));
  std::fputs("%%BeginDocument: epsffile\n", f);
  if (!copy_postscript(job, f)) return false;
  std::fputs("%%EndDocument\nEndEPSF\nshowpage\n%%EOF\n", f);
  // The writes above go unchecked; the stream remembers a failure, and this is where it shows.
  return std::fflush(f) == 0 && !std::ferror(f);
}

void jaws_draw_failure_cross(RgbaImage* image, int code) {
  const int W = image->width, H = image->height;
  image->fill(7680, 7680, 7680, 7680);
  // A code without a case below keeps this colour, its own value in red and green.
  RgbaPixel colour{(uint16_t)code, (uint16_t)code, 0, 32767};
  switch (code) {
    case JAWS_CROSS_RED: colour = {32767, 0, 0, 32767}; break;
    case JAWS_CROSS_GREEN: colour = {0, 32767, 0, 32767}; break;
    case JAWS_CROSS_BLUE: colour = {0, 0, 32767, 32767}; break;
    case JAWS_CROSS_YELLOW: colour = {32767, 32767, 0, 32767}; break;
    case JAWS_CROSS_MAGENTA: colour = {32767, 0, 32767, 32767}; break;
    default: break;
  }
  // Columns the bar moves per row, so it runs corner to corner. With W = 200 and H = 100, row 50
  // has s = 100 and the bars cover 90..109 and 89..108.
  const float step = (float)W / (float)H;
  float along = 0;
  for (int y = 0; y < H; ++y, along += step) {
    const int s = (int)along;
    RgbaPixel* row = image->row(y);
    for (int x = s - 10; x <= s + 9; ++x)
      if (x >= 0 && x < W) row[x] = colour;
    for (int x = W - s - 11; x <= W - s + 8; ++x)
      if (x >= 0 && x < W) row[x] = colour;
  }
}
