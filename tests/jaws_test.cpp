// Jaws: EPS pages fitted into the frame by PsRasterService run in the
// test's own home, previews read from EPSI and DOS EPS files (upright, not
// negated, hostile sizes refused), and the failure crosses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/postscript/Jaws/Jaws.h"
#include "fxhost_run.h"
#include "host_pixels.h"
#include "overlay_events.h"
#include "psraster_service.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_Jaws();

namespace {

// ---------------------------------------------------------------- files

// A small picture, top row first: 0 black, 1 white, 2 grey, 3 the third
// palette colour.
struct Picture {
  int w, h;
  std::vector<int> px;
  int at(int x, int y) const { return px[(size_t)y * w + x]; }
};

// 8 x 6, white, a 2 x 2 black block at the top left, one grey pixel at
// column 6 of row 4 (from the top): nothing about it is symmetric.
Picture asymmetric() {
  Picture p{8, 6, std::vector<int>(48, 1)};
  p.px[0] = p.px[1] = p.px[8] = p.px[9] = 0;
  p.px[4 * 8 + 6] = 2;
  return p;
}

std::string hex_byte(int v) {
  static const char kHex[] = "0123456789abcdef";
  return std::string(1, kHex[v >> 4 & 15]) + kHex[v & 15];
}

// EPSI preview lines: `depth` bits a pixel, high bits first, rows padded
// to whole bytes; 0 white at every depth, the largest value black, and the
// grey pixel of value `grey`.
std::string epsi_preview(const Picture& p, int depth, int grey = 0) {
  std::string s = "%%BeginPreview: " + std::to_string(p.w) + " " + std::to_string(p.h) + " " + std::to_string(depth) +
                  " " + std::to_string(p.h) + "\n";
  for (int y = 0; y < p.h; ++y) {
    s += "% ";
    int byte = 0, bits = 0;
    for (int x = 0; x < p.w; ++x) {
      const int v = p.at(x, y) == 0 ? (1 << depth) - 1 : p.at(x, y) == 2 ? grey : 0;
      byte = byte << depth | v;
      bits += depth;
      if (bits == 8) {
        s += hex_byte(byte);
        byte = bits = 0;
      }
    }
    if (bits) s += hex_byte(byte << (8 - bits));
    s += "\n";
  }
  return s + "%%EndPreview\n";
}

std::string eps_body(const std::string& box, const std::string& drawing) {
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + box + "\n%%EndComments\n" + drawing + "%%EOF\n";
}

void put16(std::string* s, int v) {
  s->push_back((char)(v & 255));
  s->push_back((char)(v >> 8 & 255));
}
void put32(std::string* s, uint32_t v) {
  put16(s, (int)(v & 0xffff));
  put16(s, (int)(v >> 16));
}

// Settings of a TIFF preview; zero fields take the picture's values.
struct TiffForm {
  int bits = 1;
  int photometric = 0;
  uint32_t width = 0, length = 0, strip_bytes = 0, rows_per_strip = 0;
  uint32_t map_count = 768;
  uint32_t strip_offset = 0;  // 0: where the strip is written
};

// A little-endian TIFF of the picture, one strip, rows top first; 8 bits
// are grey (0 black, 255 white, 128 the grey) or, with photometric 3,
// palette indices (white 0, black 1, grey 2) into a colour map whose entry
// 2 is (0x12, 0x34, 0x56).
std::string tiff_of(const Picture& p, const TiffForm& f) {
  std::string strip;
  for (int y = 0; y < p.h; ++y) {
    if (f.bits == 1) {
      for (int x0 = 0; x0 < p.w; x0 += 8) {
        int byte = 0;
        for (int b = 0; b < 8; ++b)
          if (x0 + b < p.w && p.at(x0 + b, y) == 0) byte |= 0x80 >> b;
        strip.push_back((char)byte);
      }
    } else {
      for (int x = 0; x < p.w; ++x) {
        const int v = p.at(x, y);
        strip.push_back((char)(f.photometric == 3 ? (v == 1 ? 0 : v == 0 ? 1 : 2) : (v == 0 ? 0 : v == 2 ? 128 : 255)));
      }
    }
  }
  const bool palette = f.photometric == 3;
  const int entries = palette ? 10 : 9;
  const uint32_t dir = 8, after_dir = dir + 2 + entries * 12 + 4;
  const uint32_t map_at = after_dir, strip_at = after_dir + (palette ? 768 * 2 : 0);
  std::string s = "II";
  put16(&s, 42);
  put32(&s, dir);
  put16(&s, entries);
  auto entry = [&](int tag, int type, uint32_t count, uint32_t value) {
    put16(&s, tag);
    put16(&s, type);
    put32(&s, count);
    put32(&s, value);
  };
  entry(256, 4, 1, f.width ? f.width : p.w);
  entry(257, 4, 1, f.length ? f.length : p.h);
  entry(258, 3, 1, f.bits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, f.photometric);
  entry(273, 4, 1, f.strip_offset ? f.strip_offset : strip_at);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, f.rows_per_strip ? f.rows_per_strip : (f.length ? f.length : p.h));
  entry(279, 4, 1, f.strip_bytes ? f.strip_bytes : (uint32_t)strip.size());
  if (palette) entry(320, 3, f.map_count, map_at);
  put32(&s, 0);
  if (palette) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) {
        const int third[3] = {0x12, 0x34, 0x56};
        put16(&s, i == 0 ? 0xffff : i == 2 ? third[c] << 8 : 0);
      }
  }
  return s + strip;
}

// A DOS EPS file: the 30-byte header, the PostScript section, then the
// preview section.
std::string dos_eps(const std::string& postscript, const std::string& preview) {
  std::string s;
  put32(&s, 0xC6D3D0C5u);
  put32(&s, 30);
  put32(&s, (uint32_t)postscript.size());
  put32(&s, 0);
  put32(&s, 0);
  put32(&s, preview.empty() ? 0 : 30 + (uint32_t)postscript.size());
  put32(&s, (uint32_t)preview.size());
  put16(&s, 0xffff);
  return s + postscript + preview;
}

// ---------------------------------------------------------------- frames

CWidget* file_control(EffectHarness& h) { return h.node()->control(2); }  // "#3"

void set_path(EffectHarness& h, const std::string& path) {
  CWidget* w = file_control(h);
  static_cast<CText*>(w)->set_text(path.c_str(), path.size());
  h.node()->notify_control_changed(w, 1, 0);
}

struct Rgb {
  int r, g, b;
};
Rgb px15(EffectHarness& h, int x, int y) { return {out15(h, x, y, 0), out15(h, x, y, 1), out15(h, x, y, 2)}; }
bool is(const Rgb& p, int r, int g, int b) { return p.r == r && p.g == g && p.b == b; }

// The failure cross of `code` on a W-wide frame: background 7680, and in
// row 0 columns 0..9 and W - 11..W - 1 in the code's colour.
::testing::AssertionResult shows_cross(EffectHarness& h, Rgb colour) {
  const int W = h.output().img->width;
  for (int x = 0; x < W; ++x) {
    const bool stroke = x <= 9 || x >= W - 11;
    const Rgb want = stroke ? colour : Rgb{7680, 7680, 7680};
    const Rgb got = px15(h, x, 0);
    if (!is(got, want.r, want.g, want.b))
      return ::testing::AssertionFailure() << "row 0 column " << x << ": " << got.r << "," << got.g << "," << got.b;
  }
  const Rgb mid = px15(h, W / 2, 3);
  if (!is(mid, 7680, 7680, 7680)) return ::testing::AssertionFailure() << "background " << mid.r;
  return ::testing::AssertionSuccess();
}

const Rgb kYellow{32767, 32767, 0}, kMagenta{32767, 0, 32767}, kBlue{0, 0, 32767};

// Files of a test in a scratch folder of its own.
class ScratchFiles {
 public:
  std::string file(const std::string& name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }

 private:
  fxhost_run::Scratch dir_;
};

class JawsPreviews : public ::testing::Test, public ScratchFiles {};

// A frame of Jaws showing the file's preview ("View Any Thu"): no job.
std::unique_ptr<EffectHarness> preview_frame(const std::string& path, int w = 80, int h = 60) {
  auto jaws = std::make_unique<EffectHarness>(zephrons_descriptor_Jaws(), w, h);
  jaws->set_bool("View Any Thu", true);
  set_path(*jaws, path);
  EXPECT_EQ(jaws->render(), 1);
  return jaws;
}

const std::string kEpsHeader = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 6\n%%EndComments\n";
const std::string kEpsRest = "0 0 8 6 rectfill\n%%EOF\n";

TEST_F(JawsPreviews, UprightAndNotNegated) {
  // The 8 x 6 picture fills the 80 x 60 frame; in our rows (bottom first)
  // its top left block lands at x < 10, y >= 50, its grey pixel (column 6,
  // row 4 from the top) at (65, 15). Samples are the preview's bytes << 7.
  const Picture p = asymmetric();
  TiffForm bilevel, grey, palette;
  grey.bits = palette.bits = 8;
  grey.photometric = 1;
  palette.photometric = 3;
  const std::string ps = kEpsHeader + kEpsRest;
  struct Row {
    const char* label;
    std::string bytes;
    Rgb grey;
  };
  const std::vector<Row> rows = {
      {"EPSI depth 1", kEpsHeader + epsi_preview(p, 1) + kEpsRest, {32640, 32640, 32640}},  // no grey: white
      // Grey = 255 - v x 255 / (2^depth - 1): 255 - 85, 255 - 136, 255 - 128.
      {"EPSI depth 2", kEpsHeader + epsi_preview(p, 2, 1) + kEpsRest, {170 << 7, 170 << 7, 170 << 7}},
      {"EPSI depth 4", kEpsHeader + epsi_preview(p, 4, 8) + kEpsRest, {119 << 7, 119 << 7, 119 << 7}},
      {"EPSI depth 8", kEpsHeader + epsi_preview(p, 8, 0x80) + kEpsRest, {127 << 7, 127 << 7, 127 << 7}},
      {"DOS EPS TIFF 1 bit", dos_eps(ps, tiff_of(p, bilevel)), {32640, 32640, 32640}},
      {"DOS EPS TIFF 8-bit grey", dos_eps(ps, tiff_of(p, grey)), {128 << 7, 128 << 7, 128 << 7}},
      {"DOS EPS TIFF palette", dos_eps(ps, tiff_of(p, palette)), {0x12 << 7, 0x34 << 7, 0x56 << 7}},
  };
  for (const Row& r : rows) {
    auto h = preview_frame(file("preview.eps", r.bytes));
    struct Spot {
      int x, y;
      Rgb want;
    };
    for (const Spot& s : {Spot{5, 55, {0, 0, 0}}, Spot{15, 45, {0, 0, 0}}, Spot{25, 55, {32640, 32640, 32640}},
                          Spot{5, 5, {32640, 32640, 32640}}, Spot{75, 55, {32640, 32640, 32640}},
                          Spot{65, 15, r.grey}}) {
      const Rgb got = px15(*h, s.x, s.y);
      EXPECT_TRUE(is(got, s.want.r, s.want.g, s.want.b))
          << r.label << " at " << s.x << "," << s.y << ": " << got.r << "," << got.g << "," << got.b;
    }
  }
}

TEST_F(JawsPreviews, HostileSizes) {
  // Each preview is shown (the spot holds its colour) or refused (the
  // magenta cross: no preview and no page in the cache); none reads or
  // writes outside its buffers.
  const Picture p = asymmetric();
  const std::string ps = kEpsHeader + kEpsRest;
  Picture tall{8, 100, std::vector<int>(800, 1)};
  for (int x = 0; x < 8; ++x) tall.px[x] = 0;  // its top row black
  Picture wide{200, 6, std::vector<int>(1200, 1)};
  for (int y = 0; y < 6; ++y) wide.px[(size_t)y * 200] = wide.px[(size_t)y * 200 + 1] = 0;
  Picture big{320, 240, std::vector<int>(320 * 240, 1)};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) big.px[(size_t)y * 320 + x] = 0;
  auto tiff = [&](void (*change)(TiffForm*), const Picture& pic) {
    TiffForm f;
    if (change) change(&f);
    return dos_eps(ps, tiff_of(pic, f));
  };
  auto epsi_with = [](const std::string& box, const std::string& preview) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + box + "\n%%EndComments\n" + preview + kEpsRest;
  };
  struct Row {
    const char* label;
    std::string bytes;
    bool shown;
    int x, y;  // a spot of the shown preview and its grey
    int value;
  };
  std::string cut = epsi_preview(p, 8);
  cut = cut.substr(0, cut.size() / 2);
  const std::vector<Row> rows = {
      // 8 x 100 into a 4.8-pixel-wide box: its first 60 rows, top row at the top.
      {"EPSI taller than the frame", epsi_with("0 0 8 100", epsi_preview(tall, 1)), true, 39, 59, 0},
      {"EPSI taller than the frame, below", epsi_with("0 0 8 100", epsi_preview(tall, 1)), true, 39, 1, 32640},
      {"EPSI wider than the frame", epsi_with("0 0 200 6", epsi_preview(wide, 1)), true, 0, 29, 0},
      {"EPSI 100000 wide", epsi_with("0 0 8 6", "%%BeginPreview: 100000 6 1 6\n% 00\n%%EndPreview\n"), false},
      {"EPSI no height", epsi_with("0 0 8 6", "%%BeginPreview: 8 0 1 0\n%%EndPreview\n"), false},
      {"EPSI negative width", epsi_with("0 0 8 6", "%%BeginPreview: -8 6 1 6\n% 00\n%%EndPreview\n"), false},
      {"EPSI 70000 rows", epsi_with("0 0 8 6", "%%BeginPreview: 8 70000 8 70000\n% 00\n%%EndPreview\n"), false},
      {"EPSI cut short", kEpsHeader + cut, false},
      {"TIFF larger than the frame, halved", tiff(nullptr, big), true, 0, 59, 0},
      {"TIFF larger than the frame, below", tiff(nullptr, big), true, 0, 0, 32640},
      {"TIFF strip shorter than its rows", tiff([](TiffForm* f) { f->strip_bytes = 3; }, p), false},
      {"TIFF strip past the file", tiff([](TiffForm* f) { f->strip_offset = 1u << 30; }, p), false},
      {"TIFF two strips", tiff([](TiffForm* f) { f->rows_per_strip = 3; }, p), false},
      {"TIFF 40000 wide", tiff([](TiffForm* f) { f->width = 40000; f->strip_bytes = 0xffffffffu; }, p), false},
      {"TIFF colour map of 3 entries",
       tiff([](TiffForm* f) { f->bits = 8; f->photometric = 3; f->map_count = 3; }, p), false},
      {"TIFF past the file's end", dos_eps(ps, "").replace(20, 4, std::string("\xff\xff\xff\x7f", 4)), false},
  };
  for (const Row& r : rows) {
    auto h = preview_frame(file("hostile.eps", r.bytes));
    if (r.shown) {
      const Rgb got = px15(*h, r.x, r.y);
      EXPECT_TRUE(is(got, r.value, r.value, r.value)) << r.label << ": " << got.r << "," << got.g << "," << got.b;
    } else {
      EXPECT_TRUE(shows_cross(*h, kMagenta)) << r.label;
    }
  }
}

TEST(JawsCross, CornersOfTheStrokes) {
  // y from the bottom: s = trunc(y W / H); the strokes cover s - 10..s + 9
  // and W - s - 11..W - s + 8.
  RgbaImage img(40, 20);
  jaws_draw_failure_cross(&img, 9);
  for (int x = 0; x < 40; ++x) {
    const bool row0 = x <= 9 || x >= 29;
    EXPECT_EQ(img.at(x, 0).r, row0 ? 9 : 7680) << x;
    EXPECT_EQ(img.at(x, 0).b, row0 ? 0 : 7680) << x;
    // Row 10: s = 20, strokes 10..29 and 9..28.
    const bool row10 = x >= 9 && x <= 29;
    EXPECT_EQ(img.at(x, 10).g, row10 ? 9 : 7680) << x;
    EXPECT_EQ(img.at(x, 10).a, row10 ? 32767 : 7680) << x;
  }
}

TEST(JawsHandles, ViewBoxHeightOverPixelAspect) {
  // Pixel aspect 2: ROI Y 0.5 is drawn 0.5 / 2 of the frame high, its
  // height handle at 50 - 6.25 x 2 = 37.5; dragged to 25 the box shows
  // 0.5 of the height, which is ROI Y 1.
  host_set_pixel_aspect(2);
  EffectHarness h(zephrons_descriptor_Jaws(), 200, 100);
  h.set_bool("Match XY", false);
  h.set_number("ROI Y", 0.5);
  drag_handle(h.node(), 100, 37.5f, 100, 25);
  host_set_pixel_aspect(1);
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("ROI Y"))->value(), 1.0, 1e-6);
}

// ---------------------------------------------------------------- pages

class JawsFrames : public PsRasterServiceSuite, public ScratchFiles {};

const std::string kRedBox = eps_body("0 0 100 50", "1 0 0 setrgbcolor 0 0 100 50 rectfill\n");

// The oversampling of the last job the service ran.
int last_oversampling(const PsRasterServiceHome& home) {
  const std::string log = home.log();
  const size_t at = log.rfind("Oversampled: ");
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 13);
}

TEST_F(JawsFrames, FitsTheBoxIntoTheFrame) {
  // 100 x 50 into 720 x 576: d = min(7.2, 11.52) = 7.2, 360 rows high,
  // (576 - 360) / 2 = 108 rows of white below and above.
  const std::string path = file("box.eps", kRedBox);
  EffectHarness h(zephrons_descriptor_Jaws(), 720, 576);
  set_path(h, path);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(last_oversampling(*home), 1);
  int wrong = 0;
  for (int y = 0; y < 576; ++y) {
    const bool red = y >= 108 && y <= 467;
    for (int x = 0; x < 720; ++x) {
      const bool bad = !is(px15(h, x, y), 32767, red ? 0 : 32767, red ? 0 : 32767);
      if (bad && wrong++ == 0) ADD_FAILURE() << "first at " << x << "," << y << ": green " << px15(h, x, y).g;
    }
  }
  EXPECT_EQ(wrong, 0);
  // "3 (9) samples": supersampling 3.
  EffectHarness three(zephrons_descriptor_Jaws(), 720, 576);
  three.set_option("Oversampling: %s", 2);
  set_path(three, path);
  ASSERT_EQ(three.render(), 1);
  EXPECT_EQ(last_oversampling(*home), 3);
  EXPECT_TRUE(is(px15(three, 360, 288), 32767, 0, 0));
  EXPECT_TRUE(is(px15(three, 360, 50), 32767, 32767, 32767));
}

TEST_F(JawsFrames, MarkAtTheTopLeftStaysThere) {
  const std::string path =
      file("mark.eps", eps_body("0 0 100 100", "1 0 0 setrgbcolor 0 0 100 100 rectfill 0 0 1 setrgbcolor 0 80 20 20 rectfill\n"));
  EffectHarness h(zephrons_descriptor_Jaws(), 100, 100);
  set_path(h, path);
  ASSERT_EQ(h.render(), 1);
  // Host rows count from the bottom: the picture's top is row 99.
  EXPECT_TRUE(is(px15(h, 5, 95), 0, 0, 32767));
  EXPECT_TRUE(is(px15(h, 5, 5), 32767, 0, 0));
  EXPECT_TRUE(is(px15(h, 95, 95), 32767, 0, 0));
}

TEST_F(JawsFrames, BareNameLooksInJawsInput) {
  // Without JAWSROOT, JawsInput is a folder of the home.
  unsetenv("JAWSROOT");
  std::filesystem::create_directories(home->home() + "/JawsInput");
  write_file(home->home() + "/JawsInput/bare.eps", kRedBox);
  EffectHarness h(zephrons_descriptor_Jaws(), 100, 50);
  set_path(h, "bare.eps");
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(std::string(static_cast<CText*>(file_control(h))->text()), home->home() + "/JawsInput/bare.eps");
  EXPECT_TRUE(is(px15(h, 50, 25), 32767, 0, 0));
}

TEST_F(JawsFrames, ShowOriginalKeepsThePlainFit) {
  // The 100 x 50 red box fills the 100 x 50 frame (d = 1). With "Show
  // Origina" on, the view centre moved to the left edge changes nothing;
  // off, the window runs from x = -50 to 50, so the page's left edge lands
  // at column 50: column 25 white, column 75 red.
  EffectHarness h(zephrons_descriptor_Jaws(), 100, 50);
  set_path(h, file("box.eps", kRedBox));
  h.set_number("Center_X", 0);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(is(px15(h, 75, 25), 32767, 0, 0));
  EXPECT_TRUE(is(px15(h, 25, 25), 32767, 0, 0));
  h.set_bool("Show Origina", false);
  ASSERT_EQ(h.render(1), 1);
  EXPECT_TRUE(is(px15(h, 25, 25), 32767, 32767, 32767));
  EXPECT_TRUE(is(px15(h, 75, 25), 32767, 0, 0));
}

TEST_F(JawsFrames, ThumbnailFallsBackToThisFilesPage) {
  // Neither file carries a preview. After the red file's page is cached,
  // "View Any Thu" shows that page for the red file, and the magenta cross
  // for the blue one rather than the red file's page.
  const std::string red = file("red.eps", kRedBox);
  const std::string blue = file("blue.eps", eps_body("0 0 100 50", "0 0 1 setrgbcolor 0 0 100 50 rectfill\n"));
  EffectHarness h(zephrons_descriptor_Jaws(), 100, 50);
  set_path(h, red);
  ASSERT_EQ(h.render(0), 1);
  h.set_bool("View Any Thu", true);
  ASSERT_EQ(h.render(1), 1);
  EXPECT_TRUE(is(px15(h, 50, 25), 32767, 0, 0));
  set_path(h, blue);
  ASSERT_EQ(h.render(2), 1);
  EXPECT_TRUE(shows_cross(h, kMagenta));
}

TEST_F(JawsFrames, BlendOneGivesInputA) {
  EffectHarness h(zephrons_descriptor_Jaws(), 100, 50);
  fill_noise(h.input(0), 3);
  set_path(h, file("box.eps", kRedBox));
  h.set_number("Blend", 1);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

TEST_F(JawsFrames, Failures) {
  struct Row {
    const char* label;
    std::string bytes;
    bool try_non_eps;
    bool yellow;  // else the red page
  };
  // Past a DOS EPS file's PostScript section lies its preview: here text
  // that would paint the page blue if it reached the engine.
  const std::string red = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n1 0 0 setrgbcolor 0 0 100 50 rectfill\n";
  const std::vector<Row> rows = {
      {"no %!PS-Adobe line", "%%BoundingBox: 0 0 100 50\n1 0 0 setrgbcolor 0 0 100 50 rectfill\n", true, true},
      {"plain PostScript, Try Non-EPS off", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 50\n", false, true},
      {"a box without height", eps_body("0 0 100 0", ""), false, true},
      {"a box at the end only", eps_body("(atend)", ""), false, true},
      {"DOS EPS without %%EOF", dos_eps(red, "0 0 1 setrgbcolor 0 0 100 50 rectfill\n"), false, false},
  };
  for (const Row& r : rows) {
    WarningLines warnings;
    EffectHarness h(zephrons_descriptor_Jaws(), 100, 50);
    h.set_bool("Try Non-EPS", r.try_non_eps);
    set_path(h, file("failing.eps", r.bytes));
    ASSERT_EQ(h.render(), 1) << r.label;
    if (r.yellow) {
      EXPECT_TRUE(shows_cross(h, kYellow)) << r.label;
      ASSERT_EQ(warnings.lines.size(), 1u) << r.label;
      EXPECT_EQ(warnings.lines[0], "grok_bounding_box() failed miserably.");
    } else {
      EXPECT_TRUE(is(px15(h, 50, 25), 32767, 0, 0)) << r.label << ": " << px15(h, 50, 25).b;
      EXPECT_TRUE(warnings.lines.empty()) << r.label;
    }
  }
}

TEST_F(JawsFrames, FailedPageIsNotKept) {
  // A page the engine cannot draw gives the blue cross; once the file is
  // mended the next frame draws it, instead of showing the cross again.
  const std::string path = file("mended.eps", eps_body("0 0 100 50", "no_such_operator\n"));
  WarningLines warnings;
  EffectHarness h(zephrons_descriptor_Jaws(), 100, 50);
  set_path(h, path);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(shows_cross(h, kBlue));
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(warnings.lines[0], "JAWS run failed (see log file messages).");
  write_file(path, kRedBox);
  ASSERT_EQ(h.render(1), 1);
  EXPECT_TRUE(is(px15(h, 50, 25), 32767, 0, 0));
}

}  // namespace
