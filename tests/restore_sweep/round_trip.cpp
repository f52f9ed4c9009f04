// What presets, buttons and handles write comes back after a save and a
// load, every plug-in: each choice of each list, each button, and drags from
// every place in a small frame to points outside it, one after another as a
// user would try them, then from each place of a fresh node to points ten
// thousand frames away; after each the node is saved, restored through the
// plug-in's own load export and saved again, and the two saves must be the
// same. A table of handle drags worked out by hand checks the values of the
// handles that write past their panel range.
//
// Nothing is rendered, so Typo and Jaws need no PsRasterService here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fxnode.h"
#include "plugin_sweep.h"

namespace {

struct Totals {
  int cases = 0, failures = 0;
};

class Plugin {
 public:
  explicit Plugin(const std::string& file) : file_(file) {
    ok_ = open_plugin(std::string(ZEPHRONS_PLUGIN_DIR) + "/" + file, &create_, &load_);
  }
  bool ok() const { return ok_; }
  const std::string& file() const { return file_; }
  LoadFn load() const { return load_; }

  // A fresh node with a frame of w x h and the pattern on every input.
  std::unique_ptr<FXNode> node(int w, int h) {
    std::unique_ptr<FXNode> n(create_());
    if (!n) return n;
    int lo = 1, inputs = 1;
    n->get_num_inputs(lo, inputs);
    for (int i = 0; i < std::max(1, std::min(inputs, 4)); ++i) n->host_set_input(i, &pattern_);
    n->host_set_output(w, h, 4, 1.0);
    n->host_set_time(0);
    return n;
  }

 private:
  std::string file_;
  bool ok_ = false;
  CreateFn create_ = nullptr;
  LoadFn load_ = nullptr;
  Pattern pattern_;
};

// Saves `node`, loads the save into a new node and saves that; false (with
// a line naming the first line that changed) when the two saves differ.
bool comes_back(const Plugin& p, FXNode* node, const std::string& what) {
  RegV first, second;
  node->reg_save(first);
  std::unique_ptr<FXNode> back(p.load()(first));
  if (!back || !back->reg_error.empty()) {
    std::fprintf(stderr, "FAIL: %s: the save does not load: %s\n", what.c_str(),
                 back ? back->reg_error.c_str() : "no node");
    return false;
  }
  back->reg_save(second);
  for (size_t i = 0; i < first.lines.size() && i < second.lines.size(); ++i)
    if (first.lines[i] != second.lines[i]) {
      std::fprintf(stderr, "FAIL: %s: saved \"%s\", loaded back as \"%s\"\n", what.c_str(), first.lines[i].c_str(),
                   second.lines[i].c_str());
      return false;
    }
  if (first.lines.size() != second.lines.size()) {
    std::fprintf(stderr, "FAIL: %s: %zu lines saved, %zu after the load\n", what.c_str(), first.lines.size(),
                 second.lines.size());
    return false;
  }
  return true;
}

// A press at (x0, y0), a drag to (x1, y1) and the release there, in y-up
// output pixels, each after a draw that places the handles, as a viewer
// sends them.
void drag(FXNode* node, float x0, float y0, float x1, float y1) {
  node->evaluate_controls(0, false);
  const float at[3][2] = {{x0, y0}, {x1, y1}, {x1, y1}};
  for (int event = 0; event < 3; ++event) {
    node->draw_overlay(nullptr);
    OverlayEvent e;
    e.x = at[event][0];
    e.y = at[event][1];
    e.pressure = event == 1 ? 1.0f : 0.0f;
    node->overlay_mouse(nullptr, event, &e);  // press, move, release
  }
}

// The small frame of the drags: every place in it lies within a handle's
// reach (5 pixels) of a press on the 8-pixel grid.
constexpr int kGridSize = 16, kGridStep = 8;
// The drags' ends, as multiples of the frame: outside it, two ways.
const float kDragEnds[][2] = {{-5, -3}, {7, 4}};
// The far drags' ends: ten thousand frames away along each axis, each way.
const float kFarEnds[][2] = {{1e4f, 0}, {-1e4f, 0}, {0, 1e4f}, {0, -1e4f}};
// The most handles one press may find lying over each other.
constexpr int kMostStacked = 6;

// One user's session on a fresh node: each step changes it, then a save and
// a load must give the same save again.
class Session {
 public:
  Session(Plugin& p, Watchdog& dog, Totals& totals)
      : p_(p), dog_(dog), totals_(totals), node_(p.node(kGridSize, kGridSize)) {}
  FXNode* node() const { return node_.get(); }
  void step(const std::string& what, const std::function<void(FXNode*)>& act) {
    if (!node_) return;
    dog_.start(what);
    act(node_.get());
    check(what);
    dog_.stop();
  }
  // The same for a step that may change nothing: false, with no load, when
  // the save is as it was.
  bool step_if_it_changes(const std::string& what, const std::function<void(FXNode*)>& act) {
    if (!node_) return false;
    dog_.start(what);
    RegV before, after;
    node_->reg_save(before);
    act(node_.get());
    node_->reg_save(after);
    const bool changed = after.lines != before.lines;
    if (changed) check(what);
    dog_.stop();
    changed_ = changed_ || changed;
    return changed;
  }
  // Whether a step since the node was made changed its save.
  bool changed() const { return changed_; }

 private:
  void check(const std::string& what) {
    ++totals_.cases;
    if (!comes_back(p_, node_.get(), what)) ++totals_.failures;
  }

  Plugin& p_;
  Watchdog& dog_;
  Totals& totals_;
  std::unique_ptr<FXNode> node_;
  bool changed_ = false;
};

// The name of a drag in the failure lines.
std::string drag_name(const Plugin& p, int x, int y, float x1, float y1) {
  char what[160];
  std::snprintf(what, sizeof what, "%s drag (%d, %d) to (%g, %g)", p.file().c_str(), x, y, x1, y1);
  return what;
}

// Every choice of each list in turn (a session a list), every button in
// turn, from every grid place a drag to each end (a session an end), and
// the far drags (a session a place and an end).
void round_trips(Plugin& p, Watchdog& dog, Totals& totals) {
  std::vector<int> options, buttons;
  {
    Session scan(p, dog, totals);  // also the buttons' session
    if (!scan.node()) {
      std::fprintf(stderr, "FAIL: %s: no node\n", p.file().c_str());
      ++totals.failures;
      return;
    }
    for (int i = 0; i < scan.node()->num_controls(); ++i) {
      if (scan.node()->control(i)->kind() == CK_OPTION) options.push_back(i);
      if (scan.node()->control(i)->kind() == CK_ACTION) buttons.push_back(i);
    }
    for (int i : buttons)
      scan.step(p.file() + " button \"" + scan.node()->control(i)->name() + "\" (#" + std::to_string(i + 1) + ")",
                [&](FXNode* n) { static_cast<CAction*>(n->control(i))->press(); });
  }
  for (int i : options) {
    Session s(p, dog, totals);
    if (!s.node()) continue;
    COption* list = static_cast<COption*>(s.node()->control(i));
    for (size_t c = 0; c < list->choices.size(); ++c)
      s.step(p.file() + " \"" + list->name() + "\" (#" + std::to_string(i + 1) + ") choice " + std::to_string(c + 1),
             [&](FXNode* n) {
               ControlValue v = list->static_value();
               v.v[0] = (double)c;
               list->set_static(v);
               n->notify_control_changed(list, 1, 0);
             });
  }
  for (const auto& end : kDragEnds) {
    Session s(p, dog, totals);
    const float x1 = end[0] * kGridSize, y1 = end[1] * kGridSize;
    for (int y = 0; y <= kGridSize; y += kGridStep)
      for (int x = 0; x <= kGridSize; x += kGridStep) {
        s.step(drag_name(p, x, y, x1, y1), [&](FXNode* n) { drag(n, (float)x, (float)y, x1, y1); });
      }
  }
  // From each grid place on a node as it was made (a new one after a drag
  // that changed it) to each far end: the drag is made again while it
  // changes the save, so that each handle lying under another there is
  // taken in turn.
  for (const auto& end : kFarEnds) {
    const float x1 = end[0] * kGridSize, y1 = end[1] * kGridSize;
    std::unique_ptr<Session> s;
    for (int y = 0; y <= kGridSize; y += kGridStep)
      for (int x = 0; x <= kGridSize; x += kGridStep) {
        if (!s || s->changed()) s.reset(new Session(p, dog, totals));
        const std::string what = drag_name(p, x, y, x1, y1);
        for (int taken = 0; taken < kMostStacked; ++taken)
          if (!s->step_if_it_changes(what, [&](FXNode* n) { drag(n, (float)x, (float)y, x1, y1); })) break;
      }
  }
}

TEST(RestoreRoundTrip, EveryPresetButtonAndDragComesBack) {
  smp_set_threads(2);
  host_set_warning_sink([](const char*, void*) {}, nullptr);
  const std::vector<std::string> files = plugin_files(ZEPHRONS_PLUGIN_DIR);
  ASSERT_FALSE(files.empty()) << "no plug-ins in " << ZEPHRONS_PLUGIN_DIR;
  Watchdog dog(60);
  Totals totals;
  for (const std::string& file : files) {
    Plugin p(file);
    if (!p.ok()) {
      ++totals.failures;
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int before = totals.cases;
    round_trips(p, dog, totals);
    std::printf("%-28s %4d round trips %6.2f s\n", file.c_str(), totals.cases - before,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::fflush(stdout);
  }
  std::printf("%zu plug-ins, %d round trips, %d failures\n", files.size(), totals.cases, totals.failures);
  EXPECT_EQ(totals.failures, 0);
}

// Handles that write past their panel range, at 160x90: the value a drag
// writes, by hand from the handle's formula, and that value after a save
// and a load.
TEST(RestoreRoundTrip, HandlesWritePastTheRangeAndComeBack) {
  struct Case {
    const char* plugin;
    std::vector<std::pair<const char*, double>> settings;
    float x0, y0, x1, y1;
    const char* control;
    double value;
  } cases[] = {
      // "Turn" = x / width, from handle 1 at (Turn x W, 0) or 2 at (Turn x W, H).
      {"ShatterTurnSWQ7.so", {}, 0, 0, -320, 45, "Turn", -2.0},
      {"ShatterTurnSWQ7.so", {}, 0, 90, 1700, 45, "Turn", 10.625},
      {"SpiralTurnSWQ7.so", {}, 0, 0, -80, 45, "Turn", -0.5},
      {"TileTurnSWQ7.so", {}, 0, 90, 1200, 45, "Turn", 7.5},
      // "To Bottom": the line lies at y = Turn x H (Turn 1: the top edge).
      {"MeltSlideSWQ7.so", {}, 160, 90, 80, 270, "Turn", 3.0},
      // Handle 2 at (W/2 + 45 cos(pi Turn), 45 sin(pi Turn)); a drag sets
      // atan2(y, x - W/2) / pi: -1/4 at 45 degrees below the pivot.
      {"FanFoldSWQ7.so", {}, 35, 0, 120, -40, "Turn", -0.25},
      // Light (40, 45), target (120, 45), half spread 30, fall-off 30: end
      // point 3 at 60 degrees, (80, 45 - 80 sin 60). On the line to the
      // target the fall-off is 0 - 30.
      {"CloudsQ7.so",
       {{"Lit Clouds", 1},
        {"Light_X", 0.25},
        {"Light_Y", 0.5},
        {"Light Target_X", 0.75},
        {"Light Target_Y", 0.5},
        {"Light Spread", 60},
        {"Light Fall O", 30}},
       80, -24.28f, 140, 45, "Light Fall O", -30.0},
      // Stretch 1: the handle 0.05 W right of the centre; a drag sets
      // 20 x distance / W: 20 x 120 / 160, and 0 at the centre (the
      // renderer holds it to 1..10).
      {"BombardQ7.so", {}, 88, 45, 200, 45, "Stretch", 15.0},
      {"BombardQ7.so", {}, 88, 45, 80, 45, "Stretch", 0.0},
      // Handles dragged a hundred to ten thousand frames away write what a
      // reload holds them to: the end of the control's restore band. Plip's
      // ring (diameter 40, zone 0.3) ends at x = 80 - 23 and a drag sets
      // (80 - x - 20) x 4 / 40: 1606 at x = -16000 is held to 1000; 906 at
      // x = -9000 lies within the band and stays.
      {"PlipQ7.so", {{"Ripple Diame", 0.25}}, 57, 45, -16000, 45, "Ripple Zone", 1000.0},
      {"PlipQ7.so", {{"Ripple Diame", 0.25}}, 57, 45, -9000, 45, "Ripple Zone", 906.0},
      // "Drift" = x / W from its marker at (0.4 W, H / 2): -10000, held.
      {"ScratchQ7.so", {}, 64, 45, -1600000, 45, "Drift", -1000.0},
      // The draw guide at the bolt's end (128, 18), 110.1 from its start
      // (32, 72): 100 x distance / 110.1, about 1.45 million, held.
      {"PlasmaBoltQ7.so", {}, 128, 18, 1600000, 18, "Percent Draw", 200000.0},
      // "X Phase" = (x - W) / (W / 4) x 100 from (W, 0): 4 million, held.
      {"RippleQ7.so", {}, 160, 0, 1600160, 0, "X Phase", 400000.0},
      // Binocular border: the handle at the right eye's edge, 80 + 40 +
      // 0.35 W; a drag sets (x / W - 0.75) x 2: 19998.5, held.
      {"NightVisionQ7.so", {{"Do Border", 1}, {"Border Type: %s", 1}}, 176, 45, 1600000, 45, "Clear Radius", 4000.0},
  };
  host_set_warning_sink([](const char*, void*) {}, nullptr);
  for (const Case& c : cases) {
    const std::string what = std::string(c.plugin) + " \"" + c.control + "\" = " + std::to_string(c.value);
    Plugin p(c.plugin);
    ASSERT_TRUE(p.ok()) << what;
    std::unique_ptr<FXNode> n = p.node(160, 90);
    auto find = [&](FXNode* node, const char* name) -> CWidget* {
      for (int i = 0; i < node->num_controls(); ++i)
        if (node->control(i)->name() == name) return node->control(i);
      ADD_FAILURE() << what << ": no control " << name;
      return nullptr;
    };
    for (const auto& s : c.settings) {
      CWidget* w = find(n.get(), s.first);
      if (!w) return;
      ControlValue v = w->static_value();
      v.v[0] = s.second;
      w->set_static(v);
      n->notify_control_changed(w, 1, 0);
    }
    drag(n.get(), c.x0, c.y0, c.x1, c.y1);
    CWidget* dragged = find(n.get(), c.control);
    if (!dragged) return;
    EXPECT_NEAR(dragged->static_value().v[0], c.value, 1e-6) << what;
    EXPECT_TRUE(comes_back(p, n.get(), what)) << what;
  }
}

}  // namespace
