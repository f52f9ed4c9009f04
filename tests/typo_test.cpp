// Typo: the character count, the emboss weights and the layout program
// worked out by hand, then frames rendered by PsRasterService run in the
// test's own home: character sizes, message texts, the cap on the count,
// the emboss at depth 0, the picture's orientation, one golden image per
// drawing mode and the same pixels on any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/postscript/Typo/Typo.h"
#include "fxhost_run.h"
#include "host_pixels.h"
#include "image_io.h"
#include "psraster_service.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_Typo();

namespace {

// ---------------------------------------------------------------- by hand

TEST(TypoCount, EntriesFromSpacingAndSize) {
  struct Row {
    float spacing, size;
    int w, h;
    int entries;
    bool capped;
  };
  // N = trunc((trunc(spacing) + 1) x 6 x W x H / (spacing x size)^2), at
  // most W x H.
  for (const Row& r : {
           Row{1.5f, 20, 720, 576, 5529, false},     // 2 x 6 x 414720 / 900 = 5529.6
           Row{1.5f, 20, 1920, 1080, 27648, false},  // 2 x 6 x 2073600 / 900
           Row{2.0f, 10, 100, 100, 450, false},      // 3 x 6 x 10000 / 400
           Row{3.0f, 3, 64, 48, 910, false},         // 4 x 6 x 3072 / 81 = 910.2
           Row{1.0f, 3, 64, 48, 3072, true},         // 2 x 6 x 3072 / 9 = 4096
           Row{0.1f, 3, 64, 48, 3072, true},         // 6 x 3072 / 0.09 = 204800
           Row{0.1f, 3, 4096, 4096, 4096 * 4096, true},
       }) {
    bool capped = !r.capped;
    EXPECT_EQ(typo_entry_count(r.spacing, r.size, r.w, r.h, 1.0f, &capped), r.entries)
        << r.spacing << " " << r.size << " " << r.w << "x" << r.h;
    EXPECT_EQ(capped, r.capped) << r.spacing << " " << r.size;
  }
}

TEST(TypoEmboss, WeightsByAngle) {
  struct Row {
    double angle;
    double depth;
    int w[8];
  };
  // Up to 255 x depth toward the angle (g = angle / 45 directions), as much
  // below zero opposite, shared linearly by the neighbours of both.
  for (const Row& r : {
           Row{0, 1, {255, 0, 0, 0, -255, 0, 0, 0}},
           Row{22.5, 1, {127, 127, 0, 0, -127, -127, 0, 0}},  // 0.5 x 255 = 127.5
           Row{360, 1, {255, 0, 0, 0, -255, 0, 0, 0}},
           Row{90, 2, {0, 0, 510, 0, 0, 0, -510, 0}},
           Row{337.5, 1, {127, 0, 0, -127, -127, 0, 0, 127}},  // g = 7.5, across direction 0
           Row{45, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
       }) {
    const double g = r.angle * 0.022222222222222223;
    for (int a = 0; a < 8; ++a) EXPECT_EQ(typo_emboss_weight(a, g, r.depth), r.w[a]) << r.angle << " direction " << a;
  }
}

// The layout program for a job, as text.
std::string layout_text(const TypoJob& job) {
  FILE* f = tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(typo_write_layout_program(job, f));
  rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

int count_of(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(TypoPrograms, LayoutHoldsOneEntryPerCharacter) {
  TypoJob job;
  job.width = 720;
  job.height = 576;
  job.message = "hello";
  job.origins_path = "/tmp/engine/wsc0";
  job.entries = typo_entry_count(job.line_spacing, job.font_size, 720, 576, 1, nullptr);
  const std::string text = layout_text(job);
  EXPECT_EQ(count_of(text, ") OOC "), 5529);
  EXPECT_NE(text.find("/Arial findfont 20.000 scalefont setfont\n"), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("/ystep 30.000 def\n"), std::string::npos);
  EXPECT_NE(text.find("/outname (/tmp/engine/wsc0) def\n"), std::string::npos);
  // A message of one character repeats it; its text characters stay inside
  // their strings: '(' , ')' and '\' escaped, other bytes as octal.
  struct Row {
    const char* message;
    const char* entry;
  };
  for (const Row& r : {Row{"x", "(x) OOC "}, Row{"(", "(\\() OOC "}, Row{")", "(\\)) OOC "},
                       Row{"\\", "(\\\\) OOC "}, Row{"\n", "(\\012) OOC "}, Row{"\xe9", "(\\351) OOC "}}) {
    job.message = r.message;
    job.entries = 40;
    EXPECT_EQ(count_of(layout_text(job), r.entry), 40) << r.entry;
  }
  // Without characters, no entries: the program only opens and closes the
  // origins file.
  job.message = "";
  EXPECT_EQ(count_of(layout_text(job), " OOC "), 0);
  // A folder that would end the string is refused.
  job.message = "x";
  job.origins_path = "/tmp/a)b/wsc0";
  FILE* f = tmpfile();
  EXPECT_FALSE(typo_write_layout_program(job, f));
  fclose(f);
}

TEST(TypoPrograms, LeadingSpaceDropped) {
  EXPECT_EQ(typo_trim_leading_space(" \t\n hello there"), "hello there");
  EXPECT_EQ(typo_trim_leading_space("   "), "");
  EXPECT_EQ(typo_trim_leading_space("a b"), "a b");
}

// The service draws pages of 4 to 4096 pixels a side: a frame of any other
// size is refused before it is made, and input A passes through (halved to
// 15 bits and widened back) with one line; no job is sent.
TEST(TypoSizes, AFramePastThePageSizesPassesTheInputThrough) {
  const struct {
    int w, h;
  } sizes[] = {{3, 8}, {8, 3}, {4097, 4}};
  for (const auto& s : sizes) {
    const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
    EffectHarness h(zephrons_descriptor_Typo(), s.w, s.h);
    fill_noise(h.input(0), 5);
    WarningLines w;
    ASSERT_EQ(h.render(), 1) << size;
    ASSERT_EQ(w.lines.size(), 1u) << size;
    EXPECT_EQ(w.lines[0], "Typo: PsRasterService draws pages of 4 to 4096 pixels a side, not " + size +
                              "; the input passes through.");
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << size;
  }
}

// ---------------------------------------------------------------- frames

class TypoFrames : public PsRasterServiceSuite {
 protected:
  // True for the engine the golden images were made with.
  static bool golden_engine() { return home->log().find("GPL Ghostscript 10.0.0 ") != std::string::npos; }
};

void set_text(EffectHarness& h, const std::string& name, const std::string& text) {
  CWidget* w = h.control(name);
  ASSERT_NE(w, nullptr) << name;
  static_cast<CText*>(w)->set_text(text.c_str(), text.size());
  h.node()->notify_control_changed(w, 1, 0);
}

Typo* effect_of(EffectHarness& h) { return static_cast<Typo*>(h.node()->effect); }

// Samples over 16383 (of 32767) in channel 0 of host row y.
std::vector<bool> bright_row(EffectHarness& h, int y) {
  std::vector<bool> r(h.output().img->width);
  for (int x = 0; x < h.output().img->width; ++x) r[x] = out15(h, x, y) > 16383;
  return r;
}

// The tallest run of bright pixels in any column.
int tallest_bright_run(EffectHarness& h) {
  const int W = h.output().img->width, H = h.output().img->height;
  int best = 0;
  for (int x = 0; x < W; ++x) {
    int run = 0;
    for (int y = 0; y < H; ++y) {
      run = out15(h, x, y) > 16383 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

int bright_pixels(EffectHarness& h, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (bool b : bright_row(h, y)) n += b;
  return n;
}

TEST_F(TypoFrames, DefaultsOnMidGrey) {
  EffectHarness h(zephrons_descriptor_Typo(), 720, 576);
  h.input(0).fill(host16(16384), host16(16384), host16(16384));
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(effect_of(h)->job.entries, 5529);
  // Scale 0.01 + 2.99 x 0.5 = 1.505 of 20 pixels: "hello"'s ascenders
  // (0.72 of the size in the Helvetica faces) stand about 21.7 pixels tall,
  // on lines 30 pixels apart.
  const int tallest = tallest_bright_run(h);
  EXPECT_GE(tallest, 20);
  EXPECT_LE(tallest, 24);
  // White on black: both are there, and nothing coloured.
  int white = 0, black = 0, coloured = 0;
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 720; ++x) {
      const int r = out15(h, x, y, 0), g = out15(h, x, y, 1), b = out15(h, x, y, 2);
      white += r == 32767;
      black += r == 0;
      coloured += r != g || g != b;
    }
  EXPECT_GT(white, 720 * 576 / 20);
  EXPECT_GT(black, 720 * 576 / 3);
  EXPECT_EQ(coloured, 0);
}

TEST_F(TypoFrames, MessagesAsTyped) {
  struct Row {
    const char* label;
    std::string message;
    std::string same_as;  // renders the same pixels
  };
  // Parentheses and backslashes (unbalanced, at the ends, doubled) stay
  // text; leading blanks go; an empty or blank message draws no character.
  for (const Row& r : {Row{"parentheses", "((a)))\\", ""}, Row{"backslash at the end", "x\\", ""},
                       Row{"leading blanks", " \t  hi", "hi"}, Row{"blank", "   ", ""}}) {
    EffectHarness h(zephrons_descriptor_Typo(), 96, 64);
    h.input(0).fill(host16(16384), host16(16384), host16(16384));
    h.set_colour("Background C", 0, 0, 1, 1);
    set_text(h, "Message", r.message);
    ASSERT_EQ(h.render(), 1) << r.label;
    // The page came back: its blue background, and white characters unless
    // there are none.
    int blue = 0, white = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) {
        blue += out15(h, x, y, 2) == 32767 && out15(h, x, y, 0) == 0;
        white += out15(h, x, y, 0) == 32767;
      }
    EXPECT_GT(blue, 96 * 64 / 8) << r.label;
    const bool characters = r.label != std::string("blank");
    EXPECT_EQ(white > 0, characters) << r.label;
    if (!r.same_as.empty()) {
      EffectHarness other(zephrons_descriptor_Typo(), 96, 64);
      other.input(0).fill(host16(16384), host16(16384), host16(16384));
      other.set_colour("Background C", 0, 0, 1, 1);
      set_text(other, "Message", r.same_as);
      ASSERT_EQ(other.render(), 1);
      EXPECT_TRUE(same_pixels(h.output(), other.output())) << r.label;
    }
  }
}

TEST_F(TypoFrames, CountCutToOnePerPixelWarnsOnce) {
  WarningLines warnings;
  EffectHarness h(zephrons_descriptor_Typo(), 64, 48);
  h.input(0).fill(65535, 65535, 65535);
  h.set_number("Base Size", 3);
  h.set_number("Line Spacing", 0.1);
  ASSERT_EQ(h.render(0), 1);
  ASSERT_EQ(h.render(1), 1);
  EXPECT_EQ(effect_of(h)->job.entries, 64 * 48);
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_NE(warnings.lines[0].find("one character per pixel"), std::string::npos) << warnings.lines[0];
  // Characters were drawn.
  EXPECT_GT(bright_pixels(h, 0, 48), 64 * 48 / 4);
}

TEST_F(TypoFrames, EmbossAtDepthZero) {
  // E = 32768 everywhere: the input halved (Emboss) or mid grey (Emboss
  // Plain), inside the border the relief leaves alone.
  struct Row {
    int mode;  // 0-based list index
    int expected;
  };
  for (const Row& r : {Row{4, 10000}, Row{5, 16384}}) {
    EffectHarness h(zephrons_descriptor_Typo(), 48, 32);
    h.input(0).fill(host16(20000), host16(20000), host16(20000));
    h.set_option("DrawingMode: %s", r.mode);
    h.set_number("Emboss Depth", 0);
    ASSERT_EQ(h.render(), 1);
    int wrong = 0;
    for (int y = 1; y < 31; ++y)
      for (int x = 1; x < 47; ++x)
        for (int c = 0; c < 3; ++c) wrong += out15(h, x, y, c) != r.expected;
    EXPECT_EQ(wrong, 0) << "mode " << r.mode;
  }
}

TEST_F(TypoFrames, SamePixelsOnAnyThreadCount) {
  // The relief reads the rows above and below each row.
  auto render = [](int threads) {
    ThreadsGuard guard(threads);
    auto h = std::make_unique<EffectHarness>(zephrons_descriptor_Typo(), 80, 60);
    fill_noise(h->input(0), 7);
    h->set_option("DrawingMode: %s", 4);
    h->set_number("Emboss Angle", 67.5);
    h->set_number("Emboss Depth", 0.7);
    h->set_number("Base Size", 6);
    EXPECT_EQ(h->render(), 1);
    return h;
  };
  auto one = render(1), eight = render(8);
  EXPECT_TRUE(same_pixels(one->output(), eight->output()));
}

TEST_F(TypoFrames, BrightTopGivesLargeCharactersAtTheTop) {
  // Through fxhost: a PNG white in its top half, black below.
  fxhost_run::Scratch dir;
  const int W = 160, H = 120;
  HostImage in(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const unsigned short v = y >= H / 2 ? 65535 : 0;  // host rows: bottom first
      unsigned short* p = in.px(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 65535;
    }
  std::string error;
  ASSERT_TRUE(image_write(dir / "in.png", in.img, &error)) << error;
  const fxhost_run::Result r =
      fxhost_run::run(dir, {"render", "Zephrons.Typo", "-i", "in.png", "-o", "out.png", "--set", "Base Size=8"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::unique_ptr<_image_str, void (*)(_image_str*)> out(image_read(dir / "out.png", &error), img_delete);
  ASSERT_NE(out, nullptr) << error;
  // Host rows of the file read back: row H - 1 is the PNG's top.
  int top = 0, bottom = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) (y >= H / 2 ? top : bottom) += out->data[((size_t)y * W + x) * 4] > 32767;
  EXPECT_GT(top, 8 * bottom + W) << top << " " << bottom;
}

TEST_F(TypoFrames, GoldenPerDrawingMode) {
  std::string error;
  std::unique_ptr<_image_str, void (*)(_image_str*)> photo(
      image_read(std::string(ZEPHRONS_SOURCE_DIR) + "/tests/data/chelsea.png", &error), img_delete);
  ASSERT_NE(photo, nullptr) << error;
  const int W = 128, H = 85;
  const char* modes[6] = {"plain", "cols_on_plain", "plain_on_cols", "lift", "emboss", "emboss_plain"};
  const bool write = std::getenv("ZEPHRONS_WRITE_GOLDEN") != nullptr;
  if (!write && !golden_engine()) GTEST_SKIP() << "the golden images hold for Ghostscript 10.0.0 only: pixels not compared";
  for (int m = 0; m < 6; ++m) {
    EffectHarness h(zephrons_descriptor_Typo(), W, H);
    image_resize(photo.get(), h.input(0).img);
    h.set_option("DrawingMode: %s", m);
    h.set_number("Base Size", 4);
    h.set_number("Emboss Depth", 0.4);
    h.set_number("Emboss Angle", 135);
    set_text(h, "Message", "Chelsea ");
    ASSERT_EQ(h.render(), 1) << modes[m];
    const std::string path = std::string(ZEPHRONS_SOURCE_DIR) + "/tests/data/typo/" + modes[m] + ".png";
    if (write) {
      ASSERT_TRUE(image_write(path, h.output().img, &error)) << error;
      continue;
    }
    std::unique_ptr<_image_str, void (*)(_image_str*)> golden(image_read(path, &error), img_delete);
    ASSERT_NE(golden, nullptr) << error;
    ASSERT_EQ(golden->width, W);
    ASSERT_EQ(golden->height, H);
    size_t differ = 0;
    for (size_t i = 0; i < (size_t)W * H * 4; ++i) differ += golden->data[i] != h.output().img->data[i];
    EXPECT_EQ(differ, 0u) << modes[m];
  }
}

}  // namespace
