// Typo's two PostScript programs, the character sequence they share and the
// character scale the drawing program gives each character.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Typo.h"
#include "common/page_jobs.h"

// The order must match the list that typo_font_choices builds. Fewer names than kTypoFontCount
// would leave null pointers at the end; more would not compile.
const char* const kTypoFonts[kTypoFontCount] = {
    "Arial", "Arial-Bold", "Arial-BoldItalic", "Arial-Italic", "ArialNarrow", "ArialNarrow-Bold",
    "ArialNarrow-BoldItalic", "ArialNarrow-Italic", "AvantGarde-Book", "AvantGarde-BookOblique", "AvantGarde-Demi",
    "AvantGarde-DemiOblique", "BookAntiqua", "BookAntiqua-Bold", "BookAntiqua-BoldItalic", "BookAntiqua-Italic",
    "Bookman-Demi", "Bookman-DemiItalic", "Bookman-Light", "Bookman-LightItalic", "BookmanOldStyle",
    "BookmanOldStyle-Bold", "BookmanOldStyle-BoldItalic", "BookmanOldStyle-Italic", "CenturyGothic",
    "CenturyGothic-Bold", "CenturyGothic-BoldItalic", "CenturyGothic-Italic", "CenturySchoolbook",
    "CenturySchoolbook-Bold", "CenturySchoolbook-BoldItalic", "CenturySchoolbook-Italic", "Courier", "Courier-Bold",
    "Courier-BoldItalic", "Courier-BoldOblique", "Courier-Italic", "Courier-Oblique", "Helvetica", "Helvetica-Bold",
    "Helvetica-BoldOblique", "Helvetica-Narrow", "Helvetica-Narrow-Bold", "Helvetica-Narrow-BoldOblique",
    "Helvetica-Narrow-Oblique", "Helvetica-Oblique", "MonotypeCorsiva", "MonotypeSorts", "NewCenturySchlbk-Bold",
    "NewCenturySchlbk-BoldItalic", "NewCenturySchlbk-Italic", "NewCenturySchlbk-Roman", "Palatino-Bold",
    "Palatino-BoldItalic", "Palatino-Italic", "Palatino-Roman", "Symbol", "Times-Bold", "Times-BoldItalic",
    "Times-Italic", "Times-Roman", "TimesNewRoman", "TimesNewRoman-Bold", "TimesNewRoman-BoldItalic",
    "TimesNewRoman-Italic", "ZapfChancery-MediumItalic", "ZapfDingbats",
};

namespace {

constexpr float kOneOver32767 = 3.0518509e-05f;
// Just breaks the program into short lines; white space between entries means nothing to
// PostScript.
constexpr int kEntriesPerLine = 7;

}  // namespace

// Spacing 1.5, size 20 and a 720 x 486 frame with aspect 1 give 2 x 6 x 720 x 486 / 30^2 = 4665.6,
// so 4665 characters. The limit is tested before the cast to int, since a float too large for an
// int must not be converted.
int typo_entry_count(float line_spacing, float font_size, int width, int height, float aspect, bool* capped) {
  const float ystep = line_spacing * font_size;
  const float inverse = 1.0f / ystep;
  float n = (float)((int)line_spacing + 1);
  n *= 6.0f;
  n *= (float)width;
  n *= (float)height;
  n *= aspect;
  n *= inverse * inverse;
  const float most = (float)width * (float)height;
  const bool over = !(n <= most);  // NaN too
  if (capped) *capped = over;
  if (over) return width * height;
  return n > 0 ? (int)n : 0;
}

int typo_emboss_weight(int a, double g, double depth) {
  auto nearness = [a](double p) {
    double d = std::fmod(std::fabs((double)a - p), 8.0);
    // Distance goes the short way round the ring: 7 and 0 are 1 apart, not 7.
    if (d > 4.0) d = 8.0 - d;
    return 1.0 - std::fmin(1.0, d);
  };
  const double w = (nearness(g) - nearness(g + 4.0)) * depth * 255.0;
  return std::isfinite(w) && std::fabs(w) < 1e9 ? (int)w : 0;
}

// The seed is fixed, so both programs get the same characters, and the nth origin belongs to the
// nth character. Run length is drawn before offset; swapping the draws changes the text.
TypoCharSequence::TypoCharSequence(const std::string& message) : message_(message) {
  run_ = random_.int31(&seed_) & 511;
  offset_ = random_.int31(&seed_) & 255;
}

unsigned char TypoCharSequence::next() {
  // Tested below zero, so a drawn length of 3 gives 4 characters before the next draw.
  if (run_ < 0) {
    run_ = random_.int31(&seed_) & 511;
    offset_ = random_.int31(&seed_) & 255;
  }
  // index_ runs on across draws. For "hello", index 7 and offset 3 give 10 mod 5 = 0, the 'h'. An
  // empty message would divide by zero.
  const unsigned char c = (unsigned char)message_[(size_t)((index_ + offset_) % (long long)message_.size())];
  ++index_;
  --run_;
  return c;
}

std::string typo_trim_leading_space(const std::string& message) {
  size_t i = 0;
  while (i < message.size() && std::isspace((unsigned char)message[i])) ++i;
  // With nothing but white space i equals the size, and substr returns an empty string.
  return message.substr(i);
}

namespace {

// One character as a PostScript string: '(', ')' and '\' escaped, bytes
// outside printable ASCII written as octal escapes, so that no character of
// the message can end the string or change the program around it.
void put_char_string(FILE* f, unsigned char c) {
  // '(' becomes (\() and byte 233 becomes (\351).
  if (c == '(' || c == ')' || c == '\\')
    std::fprintf(f, "(\\%c)", c);
  else if (c < 32 || c > 126)
    std::fprintf(f, "(\\%03o)", c);
  else
    std::fprintf(f, "(%c)", c);
}

// Font, scale and the layout's variables: the same in both programs.
void put_layout_settings(const TypoJob& job, FILE* f) {
  std::fprintf(f, "/%s findfont %.3f scalefont setfont\n", job.font_name, job.font_size);
  // Shrinks y by the aspect, so heights and y origins are in rows x aspect: with aspect 2, row 150
  // lies at y = 300.
  std::fprintf(f, "%.4f %.4f scale\n", 1.0, 1.0 / job.aspect);
  std::fprintf(f, "/xstart %d def\n/ystart %d def\n", 0, 0);
  std::fputs("/xorg xstart def /yorg ystart def\n", f);
  std::fprintf(f, "/xlim %d def\n", job.width);
  std::fprintf(f, "/ylim %d def\n", (int)(job.height * job.aspect));
  std::fprintf(f, "/ystep %.3f def\n", job.line_spacing * job.font_size);
}

// No entries for an empty message, since TypoCharSequence::next needs at least one character.
int entries_of(const TypoJob& job) { return job.message.empty() ? 0 : job.entries; }

bool finished(FILE* f) { return std::fflush(f) == 0 && !std::ferror(f); }

}  // namespace

bool typo_write_layout_program(const TypoJob& job, FILE* f) {
  // The path goes into the program as a (string), so one that does not fit there is refused before
  // a byte is written.
  if (!f || !fits_postscript_string(job.origins_path)) return false;
  CNumbersScope c_numbers;
  std::fputs("%!PS-Adobe-3.0\n", f);
  std::fputs("/str 50 string def\n", f);
  // Writes "x y" and a newline for the current origin (32 is the space, 10 the newline), then
  // advances by the character's width. Past xlim it returns to xstart one ystep higher. The
  // variables are defined further down, which works because PostScript looks names up when the
  // procedure runs.
  std::fputs(
      "/OOC {\n"
      " xorg str cvs outfile exch writestring outfile 32 write\n"
      " yorg str cvs outfile exch writestring outfile 10 write\n"
      " stringwidth pop xorg add /xorg exch store\n"
      " xorg xlim gt\n"
      " { xstart /xorg exch store yorg ystep\n"
      "   add /yorg exch store } if\n"
      "} def\n",
      f);
  put_layout_settings(job, f);
  std::fprintf(f, "/outname (%s) def\n", job.origins_path.c_str());
  std::fputs("outname (w) file /outfile exch def\n", f);
  const int n = entries_of(job);
  if (n > 0) {
    TypoCharSequence chars(job.message);
    for (int i = 0; i < n; ++i) {
      put_char_string(f, chars.next());
      std::fputs(" OOC ", f);
      if ((i + 1) % kEntriesPerLine == 0) std::fputc('\n', f);
    }
    std::fputc('\n', f);
  }
  // Closing flushes the origins, which the drawing program is made from next.
  std::fputs("outfile closefile\n", f);
  return finished(f);
}

// Bilinear grey turned into a size: black scale 0.01, white scale 3 and a grey of half full scale
// give about 1.505. Outside the picture the grey is 0, which means the black scale, or the white
// one when inverted.
float typo_char_scale_at(const TypoJob& job, const RgbaImage& grey, float x, float y) {
  float v = 0;
  const int W = grey.width, H = grey.height;
  // trunc(x) in 0..W-2 and trunc(y) in 0..H-2.
  if (x > -1.0f && x < (float)(W - 1) && y > -1.0f && y < (float)(H - 1)) {
    const int e = (int)x, r = (int)y;
    const float fx = x - (float)e, fy = y - (float)r;
    const float g00 = grey.at(e, r).r, g10 = grey.at(e + 1, r).r;
    const float g01 = grey.at(e, r + 1).r, g11 = grey.at(e + 1, r + 1).r;
    const float low = g00 + (g10 - g00) * fx, high = g01 + (g11 - g01) * fx;
    v = low + (high - low) * fy;
  }
  v *= kOneOver32767;
  const float t = job.invert ? 1.0f - v : v;
  const float s = job.black_scale + (job.white_scale - job.black_scale) * t;
  // Between -1 and 0 the coordinate truncates to 0 and the fraction is negative, so the grey can
  // fall below 0 and pull the scale under zero.
  return s < 0 ? 0 : s;
}

namespace {

// The next "x y" line of the origins file; false at its end or at a line
// that holds no two numbers.
bool read_origin(FILE* origins, float* x, float* y) {
  char line[128];
  if (!std::fgets(line, sizeof line, origins)) return false;
  char* end = nullptr;
  // strtod follows the locale's decimal point too, so this relies on the caller's CNumbersScope.
  const double a = std::strtod(line, &end);
  if (end == line) return false;
  char* rest = end;
  const double b = std::strtod(rest, &end);
  if (end == rest || !std::isfinite(a) || !std::isfinite(b)) return false;
  *x = (float)a;
  *y = (float)b;
  return true;
}

}  // namespace

bool typo_write_drawing_program(const TypoJob& job, const RgbaImage& grey, FILE* origins, FILE* f) {
  if (!f) return false;
  CNumbersScope c_numbers;
  std::fputs("%!PS-Adobe-3.0\n", f);
  std::fputs("/DrawChar { newpath 0 0 moveto true charpath } def\n", f);
  // Moving before scaling lets the character grow from its own origin. The dup leaves the string
  // on the stack for DOC's stringwidth.
  std::fputs("/ScaleTransChar { translate dup scale dup DrawChar fill } def\n", f);
  // grestore undoes the scaling before stringwidth, so the advance and the line breaks equal those
  // of the layout's OOC. The two procedures have to change together.
  std::fputs(
      "/DOC {\n"
      " gsave xorg yorg ScaleTransChar grestore\n"
      " stringwidth pop xorg add /xorg exch store\n"
      " xorg xlim gt\n"
      " { xstart /xorg exch store yorg ystep add\n"
      "   /yorg exch store } if\n"
      "} def\n",
      f);
  put_layout_settings(job, f);
  const int page_height = (int)(job.height * job.aspect);
  // Outside Plain the page is a mask, white characters on black, which typo_apply_look blends with
  // the picture. Plain paints its final colours here.
  if (job.mode != TYPO_PLAIN) {
    std::fprintf(f, "0 setcolor 0 0 %d %d rectfill\n", job.width, page_height);
    std::fputs("1 setcolor\n", f);
  } else {
    std::fprintf(f, "%.3f %.3f %.3f setrgbcolor 0 0 %d %d rectfill\n", job.background[0], job.background[1],
                 job.background[2], job.width, page_height);
    std::fprintf(f, "%.3f %.3f %.3f setrgbcolor\n", job.foreground[0], job.foreground[1], job.foreground[2]);
  }
  // Set after the background fill, so just the characters are clipped. Both edges count: x0 = 180
  // and x1 = 540 give a width of 361.
  std::fprintf(f, "%d %d %d %d rectclip\n", job.x0, (int)(job.y0 * job.aspect), job.x1 - job.x0 + 1,
               (int)((job.y1 - job.y0 + 1) * job.aspect));
  const int n = entries_of(job);
  if (n > 0 && origins) {
    TypoCharSequence chars(job.message);
    float x = 0, y = 0;
    // read_origin is called once per character, which keeps the two in step.
    for (int i = 0; i < n && read_origin(origins, &x, &y); ++i) {
      put_char_string(f, chars.next());
      // The origin's y is divided by the aspect to get back to picture rows.
      std::fprintf(f, " %.3f DOC ", typo_char_scale_at(job, grey, x, y / job.aspect));
      if ((i + 1) % kEntriesPerLine == 0) std::fputc('\n', f);
    }
    std::fputc('\n', f);
  }
  // Written even without characters, because render_text treats a missing page from this job as a
  // failure.
  std::fputs("showpage\n", f);
  return finished(f);
}
