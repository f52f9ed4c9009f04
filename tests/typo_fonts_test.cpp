// Typo's 67 font names against the engine's Fontmap: each names the URW
// face of its style, none is substituted; and frames drawn in the fonts that
// the interpreter's own map would replace badly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/postscript/Typo/Typo.h"
#include "effect_harness.h"
#include "psraster_service.h"

// Checks that each font name Typo offers leads to the intended URW face, using a running
// PsRasterService and its text log as the evidence. One table pairs names with faces and serves
// both tests, so its order has to match kTypoFonts. The first test sends a handwritten PostScript
// job that compares fonts inside the interpreter; the second renders real frames through the
// effect and looks for the engine's font messages. Both note the log's length before the work and
// read only what was added after it.
const PluginDescriptor& zephrons_descriptor_Typo();

namespace {

struct Face {
  // As spelled in kTypoFonts and passed to findfont.
  const char* name;
  // PostScript name of the URW font; several names may share one, as Arial and Helvetica both do
  // with NimbusSans-Regular.
  const char* face;
};

// Every name of the font list, in its order, with the face it must load.
const std::vector<Face>& faces() {
  // Built on the first call and kept until the program ends, so references to its rows stay valid.
  static const std::vector<Face> table = {
      {"Arial", "NimbusSans-Regular"},
      {"Arial-Bold", "NimbusSans-Bold"},
      {"Arial-BoldItalic", "NimbusSans-BoldItalic"},
      {"Arial-Italic", "NimbusSans-Italic"},
      {"ArialNarrow", "NimbusSansNarrow-Regular"},
      {"ArialNarrow-Bold", "NimbusSansNarrow-Bold"},
      {"ArialNarrow-BoldItalic", "NimbusSansNarrow-BoldOblique"},
      {"ArialNarrow-Italic", "NimbusSansNarrow-Oblique"},
      {"AvantGarde-Book", "URWGothic-Book"},
      {"AvantGarde-BookOblique", "URWGothic-BookOblique"},
      {"AvantGarde-Demi", "URWGothic-Demi"},
      {"AvantGarde-DemiOblique", "URWGothic-DemiOblique"},
      {"BookAntiqua", "P052-Roman"},
      {"BookAntiqua-Bold", "P052-Bold"},
      {"BookAntiqua-BoldItalic", "P052-BoldItalic"},
      {"BookAntiqua-Italic", "P052-Italic"},
      {"Bookman-Demi", "URWBookman-Demi"},
      {"Bookman-DemiItalic", "URWBookman-DemiItalic"},
      {"Bookman-Light", "URWBookman-Light"},
      {"Bookman-LightItalic", "URWBookman-LightItalic"},
      {"BookmanOldStyle", "URWBookman-Light"},
      {"BookmanOldStyle-Bold", "URWBookman-Demi"},
      {"BookmanOldStyle-BoldItalic", "URWBookman-DemiItalic"},
      {"BookmanOldStyle-Italic", "URWBookman-LightItalic"},
      {"CenturyGothic", "URWGothic-Book"},
      {"CenturyGothic-Bold", "URWGothic-Demi"},
      {"CenturyGothic-BoldItalic", "URWGothic-DemiOblique"},
      {"CenturyGothic-Italic", "URWGothic-BookOblique"},
      {"CenturySchoolbook", "C059-Roman"},
      {"CenturySchoolbook-Bold", "C059-Bold"},
      {"CenturySchoolbook-BoldItalic", "C059-BdIta"},
      {"CenturySchoolbook-Italic", "C059-Italic"},
      {"Courier", "NimbusMonoPS-Regular"},
      {"Courier-Bold", "NimbusMonoPS-Bold"},
      {"Courier-BoldItalic", "NimbusMonoPS-BoldItalic"},
      {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
      {"Courier-Italic", "NimbusMonoPS-Italic"},
      {"Courier-Oblique", "NimbusMonoPS-Italic"},
      {"Helvetica", "NimbusSans-Regular"},
      {"Helvetica-Bold", "NimbusSans-Bold"},
      {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
      {"Helvetica-Narrow", "NimbusSansNarrow-Regular"},
      {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold"},
      {"Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique"},
      {"Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique"},
      {"Helvetica-Oblique", "NimbusSans-Italic"},
      {"MonotypeCorsiva", "Z003-MediumItalic"},
      {"MonotypeSorts", "D050000L"},
      {"NewCenturySchlbk-Bold", "C059-Bold"},
      {"NewCenturySchlbk-BoldItalic", "C059-BdIta"},
      {"NewCenturySchlbk-Italic", "C059-Italic"},
      {"NewCenturySchlbk-Roman", "C059-Roman"},
      {"Palatino-Bold", "P052-Bold"},
      {"Palatino-BoldItalic", "P052-BoldItalic"},
      {"Palatino-Italic", "P052-Italic"},
      {"Palatino-Roman", "P052-Roman"},
      {"Symbol", "StandardSymbolsPS"},
      {"Times-Bold", "NimbusRoman-Bold"},
      {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
      {"Times-Italic", "NimbusRoman-Italic"},
      {"Times-Roman", "NimbusRoman-Regular"},
      {"TimesNewRoman", "NimbusRoman-Regular"},
      {"TimesNewRoman-Bold", "NimbusRoman-Bold"},
      {"TimesNewRoman-BoldItalic", "NimbusRoman-BoldItalic"},
      {"TimesNewRoman-Italic", "NimbusRoman-Italic"},
      {"ZapfChancery-MediumItalic", "Z003-MediumItalic"},
      {"ZapfDingbats", "D050000L"},
  };
  return table;
}

TEST(TypoFonts, EveryNameLoadsItsFace) {
  // Must hold before the loop below, which indexes the table up to kTypoFontCount.
  ASSERT_EQ(faces().size(), (size_t)kTypoFontCount);
  PsRasterServiceHome home;
  ASSERT_TRUE(home.start()) << home.log();
  // One job finds every font as the programs do and prints whether it got
  // the glyphs of the face it names.
  std::string program;
  for (int i = 0; i < kTypoFontCount; ++i) {
    // Compares position by position, since the frame test uses a row's position as the option's
    // value.
    ASSERT_STREQ(kTypoFonts[i], faces()[i].name) << i;
    // On the stack: the named font is duplicated and its CharStrings fetched, then those of the
    // face; eq on two dictionaries is true only when they are the same object, not merely equal in
    // content. The result is printed as <Arial=true>, and the font left underneath is scaled and
    // used to show one letter.
    program += "/" + std::string(kTypoFonts[i]) + " findfont dup /CharStrings get /" + faces()[i].face +
               " findfont /CharStrings get eq (<" + kTypoFonts[i] + "=) print =print (>) = flush" +
               " 10 scalefont setfont 2 2 moveto (a) show\n";
  }
  program += "showpage\n";
  // Start-up text lies before this mark and cannot satisfy or spoil the searches.
  const size_t before = home.log().size();
  home.submit(program, home.result("fonts.tif"), 32, 24, 1, "fonts");
  ASSERT_TRUE(home.wait_consumed("fonts"));
  const std::string log = home.log().substr(before);
  EXPECT_EQ(log.find("Substituting"), std::string::npos) << log;
  // The opening bracket and the "=true>" tie the match to one whole name: <Arial-Bold=true> does
  // not count for Arial.
  for (const Face& f : faces())
    EXPECT_NE(log.find("<" + std::string(f.name) + "=true>"), std::string::npos) << f.name;
  EXPECT_EQ(home.stop(), 0);
}

TEST(TypoFonts, FramesInTheMappedFonts) {
  PsRasterServiceHome home;
  ASSERT_TRUE(home.start()) << home.log();
  // Without the map these fell back to Courier, Bookman Light and New
  // Century Schoolbook; Symbol comes from the interpreter's own map.
  for (int index : {47, 22, 13, 57}) {
    // The indices count from 1, while the table and the option count from 0: 47 is row 46,
    // MonotypeCorsiva, expected in Z003-MediumItalic.
    const Face& f = faces()[index - 1];
    // Taken anew for each font, so a message from an earlier pass cannot count for this one.
    const size_t before = home.log().size();
    EffectHarness h(zephrons_descriptor_Typo(), 32, 24);
    h.input(0).fill(65535, 65535, 65535);
    h.set_option("Font: %s", index - 1);
    ASSERT_EQ(h.render(), 1) << f.name;
    const std::string log = home.log().substr(before);
    EXPECT_EQ(log.find("Substituting"), std::string::npos) << f.name << "\n" << log;
    // Having no substitution is not enough: the log must also name the expected face as loaded,
    // such as "Loading P052-Roman font" for BookAntiqua.
    EXPECT_NE(log.find("Loading " + std::string(f.face) + " font"), std::string::npos) << f.name << "\n" << log;
    int white = 0;
    // Each comparison adds 0 or 1, counting pixels whose first channel is at full scale.
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) white += h.output().px(x, y)[0] == 65535;
    EXPECT_GT(white, 0) << f.name;
  }
  EXPECT_EQ(home.stop(), 0);
}

}  // namespace
