// Control names on the command line: full labels beside the 12-character
// ones the panel shows, bare names of "Name: %s" lists, numbers, ambiguous
// names, and keys refused on controls that cannot be animated.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "effect_harness.h"
#include "fxnode.h"
#include "fxhost_run.h"

// Checks how a control name typed by the user is matched to a control. The first tests call
// find_control directly, on a node built here with clashing labels and on the nodes of two blur
// effects; the last one runs the fxhost program in a shell and reads back its exit status, error
// text and saved node. Expected controls are given by position, so the tables depend on the order
// in which the NamesNode constructor makes its controls.
const PluginDescriptor& zephrons_descriptor_SpinBlur();
const PluginDescriptor& zephrons_descriptor_Defocus();

namespace {

// The order of the calls below fixes the numbers: #n is control(n - 1). A control inserted in the
// middle shifts the later ones and breaks both tables of expectations.
class NamesNode : public FXNode {
 public:
  NamesNode() {
    double white[4] = {1, 1, 1, 1};
    set_name("Zephrons.Names");
    // The two labels differ only in their 13th character, so the 12-character cut fits both and
    // has to be reported as ambiguous.
    Numeric("Bottom Left_X", 0, 0, 1, 0.1, true);      // #1
    Numeric("Bottom Left_Y", 0, 0, 1, 0.1, true);      // #2
    Option("Wrap Back: %s", "Wrap Back, Wrap Check", 0);  // #3
    Option("Direction: %s", "Uni,Horizontal", 0);      // #4
    // Equals the bare name of the list in #6, to show that an exact label wins over a bare name.
    Numeric("Mode", 0, 0, 1, 0.1, true);               // #5
    Option("Mode: %s", "Constant,Exact", 0);           // #6
    Numeric("Branch Lengt", 5, 0, 10, 0.5, true);      // #7
    // The last argument is the animatable flag: this check box refuses keys, while Keyed Box below
    // takes them.
    Boolean("Edge Duplica", true, false);              // #8
    Boolean("Keyed Box", false, true);                 // #9
    Color("Tint", white, false);                       // #10
    Color("Glow", white, true);                        // #11
    Text("Title", "hello");                            // #12
    Action("Apply");                                   // #13
    Label("Section");                                  // #14
  }
};

TEST(ControlNames, EachReadingOfANameFindsItsControl) {
  NamesNode node;
  const struct {
    const char* name;
    int want;  // 1-based; 0 when refused
    const char* error;
  } cases[] = {
      {"Bottom Left_X", 1, ""},           // full label beyond the 12 shown
      {"Bottom Left_Y", 2, ""},
      {"bottom left_y", 2, ""},           // ignoring case
      {"Wrap Back: %s", 3, ""},           // full label
      {"Wrap Back: %", 3, ""},            // as the panel shows it
      {"Wrap Back", 3, ""},               // bare name of the list
      {"wrap back:", 3, ""},
      {"Direction", 4, ""},
      {"Mode", 5, ""},                    // a full label beats a list's bare name
      {"Mode: %s", 6, ""},
      {"mode: %S", 6, ""},
      {"Branch Length", 7, ""},           // cut as the panel cuts
      {"#3", 3, ""},
      {"#14", 14, ""},                    // a label only by number
      {"Section", 0, "no control named 'Section' in Zephrons.Names"},
      {"Left_X", 0, "no control named 'Left_X'"},
      {"#15", 0, "no control #15 (Zephrons.Names has 14 controls)"},
      {"#0", 0, "no control #0"},
      {"", 0, "empty control name"},
      {"Bottom Left_", 0,
       "control name 'Bottom Left_' is ambiguous in Zephrons.Names: #1 'Bottom Left_X', #2 'Bottom Left_Y'"},
      {"Bottom Left_Z", 0, "#1 'Bottom Left_X', #2 'Bottom Left_Y'"},  // cut to the shared 12
  };
  for (const auto& c : cases) {
    std::string err;
    CWidget* w = find_control(&node, c.name, &err);
    if (c.want) {
      EXPECT_EQ(w, node.control(c.want - 1)) << c.name << ": " << err;
    } else {
      EXPECT_EQ(w, nullptr) << c.name;
      EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
      // Holds for the ambiguous names too, whose candidates are listed in the same line.
      EXPECT_EQ(err.find('\n'), std::string::npos) << c.name << ": one line";
    }
  }
}

TEST(ControlNames, ShownLabelIsTheFullLabelCutAt12AndTheFlagsFollowTheFactories) {
  NamesNode node;
  const struct {
    int index;
    const char* shown;
    bool animatable;
  } cases[] = {{1, "Bottom Left_", true}, {3, "Wrap Back: %", true}, {5, "Mode", true},
               {8, "Edge Duplica", false}, {9, "Keyed Box", true}, {10, "Tint", false},
               {11, "Glow", true},        {12, "Title", true},        {13, "Apply", false},
               {14, "Section", false}};
  for (const auto& c : cases) {
    const CWidget* w = node.control(c.index - 1);
    EXPECT_EQ(w->shown_name(), c.shown) << c.index;
    EXPECT_EQ(panel_name(w), c.shown) << c.index;
    EXPECT_EQ(w->animatable(), c.animatable) << c.index;
  }
  EXPECT_EQ(node.control(0)->name(), "Bottom Left_X");
}

TEST(ControlNames, BlurListsAnswerToTheirBareNames) {
  EffectHarness spin(zephrons_descriptor_SpinBlur(), 8, 8);
  EffectHarness defocus(zephrons_descriptor_Defocus(), 8, 8);
  std::string err;
  CWidget* wrap = find_control(spin.node(), "Wrap Back", &err);
  ASSERT_NE(wrap, nullptr) << err;
  EXPECT_EQ(wrap->name(), "Wrap Back: %s");
  CWidget* direction = find_control(defocus.node(), "Direction", &err);
  ASSERT_NE(direction, nullptr) << err;
  EXPECT_EQ(direction->name(), "Direction: %s");
  // Check boxes are made not animatable, numbers animatable.
  EXPECT_FALSE(find_control(spin.node(), "Edge Duplica", &err)->animatable());
  EXPECT_TRUE(find_control(spin.node(), "Speed", &err)->animatable());
}

// ---------------------------------------------------------------- fxhost

struct HostRun {
  // -1 marks a shell that did not exit normally; a real exit status lies in 0..255.
  int status = -1;
  std::string err, saved;
};

using fxhost_run::read_all;

// fxhost render Zephrons.SpinBlur on a small test picture with `args`,
// saving the node.
HostRun render_spinblur(const std::string& args) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/control_names.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // Everything runs inside the new directory, so the relative file names land there. An
  // LSAN_OPTIONS already set is kept and joined with a colon: a=1 becomes a=1:suppressions=...,
  // while an unset one adds nothing in front. args is pasted in as it is, so callers put shell
  // quotes around names with spaces.
  const std::string cmd = "cd " + dir + " && env -u CUE_THREADS LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}" +
                          "suppressions=" + ZEPHRONS_SOURCE_DIR + "/tests/lsan.supp\" " + ZEPHRONS_BUILD_DIR +
                          "/bin/fxhost render Zephrons.SpinBlur --size 16x8 -o out.png --save node.txt " + args +
                          " 2>err.txt >/dev/null </dev/null";
  HostRun r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.err = read_all(dir + "/err.txt");
  r.saved = read_all(dir + "/node.txt");
  std::system(("rm -rf " + dir).c_str());
  return r;
}

TEST(ControlNames, FxhostSetsListsByBareNameAndRefusesKeysOnCheckBoxes) {
  // Wrap Back is control #16: saved as line "15 option ... <0-based index>".
  for (const char* set : {"'Wrap Back=Wrap Check'", "'Wrap Back=2'", "'Wrap Back: %s=2'"}) {
    const HostRun r = render_spinblur(std::string("--set ") + set);
    EXPECT_EQ(r.status, 0) << set << ": " << r.err;
    // All three spellings give index 1: numbers on the command line count from 1, the saved ones
    // from 0. The label is saved with %20 for a space and %25 for a percent sign.
    EXPECT_NE(r.saved.find("\n15 option Wrap%20Back:%20%25s 1\n"), std::string::npos) << set << "\n" << r.saved;
  }
  const HostRun keyed = render_spinblur("--key 'Edge Duplica@3=0'");
  EXPECT_EQ(keyed.status, 2);
  EXPECT_EQ(keyed.err, "fxhost: --key 'Edge Duplica@3=0': 'Edge Duplica' cannot be animated (set it with --set)\n");
  EXPECT_EQ(keyed.saved, "") << "nothing is written after a refusal";
  // The counterpart of the refusal: a number and a list both accept keys, and the number's key
  // turns up in the saved node.
  const HostRun speed = render_spinblur("--key 'Speed@3=20' --key 'Blur Style@4=Fade'");
  EXPECT_EQ(speed.status, 0) << speed.err;
  EXPECT_NE(speed.saved.find(" @3=20"), std::string::npos) << speed.saved;
}

}  // namespace
