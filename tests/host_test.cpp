// The host stand-in: controls and keys, the processor pool, saved nodes,
// warnings, argument parsing, image files and plug-in loading.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_parse.h"
#include "effect_harness.h"
#include "fxnode.h"
#include "image_io.h"
#include "plugin_library.h"
#include "test_picture.h"
#include "fxhost_run.h"

const PluginDescriptor& zephrons_descriptor_DBlur();
const PluginDescriptor& zephrons_descriptor_AddGrain();

namespace {

// ---------------------------------------------------------------- helpers

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/host_test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs fn on a thread of its own; a hang fails the test and ends the run
// instead of blocking it forever.
void with_watchdog(int seconds, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  std::thread([fn, done] {
    fn();
    done->set_value();
  }).detach();
  if (f.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "no return within " << seconds << " s";
    std::fflush(stdout);
    std::_Exit(1);
  }
}

ControlValue num(double v) {
  ControlValue c;
  c.v[0] = v;
  return c;
}
ControlValue rgba(double r, double g, double b, double a) {
  ControlValue c;
  c.v[0] = r;
  c.v[1] = g;
  c.v[2] = b;
  c.v[3] = a;
  return c;
}
ControlValue txt(const std::string& s) {
  ControlValue c;
  c.text = s;
  return c;
}

struct Notice {
  CWidget* widget;
  int reason;
  double value;
};

// A node with one control of each kind, recording change reports.
class ProbeNode : public FXNode {
 public:
  ProbeNode() {
    double white[4] = {1, 1, 1, 1};
    amount = Numeric("Amount", 10, 0, 100, 1, true);
    on = Boolean("Enabled", true, false);
    mode = Option("Filter: %s", "Nearest,Bilinear,Bicubic", 1);
    colour = Color("Colour", white, true);
    name = Text("Title", "hello");
    press = Action("Apply");
    Label("Section");
    branch = Numeric("Branch Lengt", 5, 0, 10, 0.5, true);
    Text("Empty", "");
    Label("");
  }
  bool notify_control_changed(CWidget* w, int reason, double value) override {
    notices.push_back({w, reason, value});
    if (write_back && w == amount) *amount = 42.0;  // a write while handling the echo
    return FXNode::notify_control_changed(w, reason, value);
  }
  CNumeric *amount, *branch;
  CBoolean* on;
  COption* mode;
  CColor* colour;
  CText* name;
  CAction* press;
  std::vector<Notice> notices;
  bool write_back = false;
};

// Every control's saved form, to tell whether anything changed.
std::vector<std::string> snapshot(const FXNode& n) {
  RegV r;
  n.reg_save(r);
  return r.lines;
}

// ---------------------------------------------------------------- keys

TEST(Keys, NumbersAndColoursInterpolateOthersHold) {
  ProbeNode n;
  n.amount->set_key(0, num(0));
  n.amount->set_key(10, num(100));
  n.colour->set_key(0, rgba(0, 0, 0, 0));
  n.colour->set_key(4, rgba(1, 0.5, 0.25, 1));
  n.on->set_key(0, num(0));
  n.on->set_key(10, num(1));
  n.mode->set_key(0, num(2));
  n.mode->set_key(10, num(0));
  n.name->set_key(0, txt("first"));
  n.name->set_key(10, txt("second"));
  const struct {
    double t, amount;
    bool on;
    int mode;
    const char* text;
  } cases[] = {
      {-5, 0, false, 2, "first"},   {0, 0, false, 2, "first"},      {2.5, 25, false, 2, "first"},
      {9.9, 99, false, 2, "first"}, {10, 100, true, 0, "second"},   {20, 100, true, 0, "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(n.amount->value_at(c.t).v[0], c.amount, 1e-12);
    EXPECT_EQ(n.on->value_at(c.t).v[0], c.on ? 1 : 0);
    EXPECT_EQ(n.mode->value_at(c.t).v[0], c.mode);
    EXPECT_EQ(n.name->value_at(c.t).text, c.text);
  }
  ControlValue c1 = n.colour->value_at(1);
  EXPECT_DOUBLE_EQ(c1.v[0], 0.25);
  EXPECT_DOUBLE_EQ(c1.v[1], 0.125);
  EXPECT_DOUBLE_EQ(c1.v[2], 0.0625);
  EXPECT_DOUBLE_EQ(c1.v[3], 0.25);
  // A control without keys keeps its static value at every time.
  EXPECT_EQ(n.branch->value_at(-3).v[0], 5);
  EXPECT_EQ(n.branch->value_at(1e6).v[0], 5);
}

TEST(Keys, EvaluateAtTimeAndNegativeTimeMeansCurrentFrame) {
  ProbeNode n;
  n.amount->set_key(0, num(0));
  n.amount->set_key(10, num(100));
  n.host_set_time(3);
  n.evaluate_controls(7, false);
  EXPECT_DOUBLE_EQ(n.amount->value(), 70);
  n.evaluate_controls(-1, false);
  EXPECT_DOUBLE_EQ(n.amount->value(), 30);
  n.host_set_time(2.5);
  n.evaluate_controls(-1, false);
  EXPECT_DOUBLE_EQ(n.amount->value(), 25);
  // A key set later shows at the node's current time at once.
  n.amount->set_key(2.5, num(60));
  EXPECT_DOUBLE_EQ(n.amount->value(), 60);
}

TEST(Keys, PluginWriteKeysAnimatedControlAndEchoesOnce) {
  ProbeNode n;
  n.host_set_time(4);
  *n.branch = 7.0;  // not animated: the static value changes
  EXPECT_EQ(n.branch->static_value().v[0], 7);
  EXPECT_FALSE(n.branch->animated());
  n.amount->set_key(0, num(0));
  n.amount->set_key(10, num(100));
  n.notices.clear();
  n.write_back = true;
  *n.amount = 5.0;  // animated: a key at the current time
  EXPECT_EQ(n.amount->keys().count(4.0), 1u);
  EXPECT_DOUBLE_EQ(n.amount->value_at(4).v[0], 42);  // the handler's own write wins
  ASSERT_EQ(n.notices.size(), 1u);  // the write inside the echo is not echoed again
  EXPECT_EQ(n.notices[0].widget, n.amount);
  EXPECT_EQ(n.notices[0].reason, 1);
  EXPECT_EQ(n.notices[0].value, 4);
}

// ---------------------------------------------------------------- pool

TEST(Pool, EveryIdRunsOnceForOneAndManyThreads) {
  const int hw = (int)std::max(1u, std::thread::hardware_concurrency());
  for (int n : {1, 2, 4, hw, 3}) {
    SCOPED_TRACE(n);
    smp_set_threads(n);
    EXPECT_EQ(smp_numprocs(), n);
    std::vector<std::atomic<int>> runs(n);
    std::atomic<int> bad_id{0};
    struct Ctx {
      std::vector<std::atomic<int>>* runs;
      std::atomic<int>* bad;
      int n;
    } ctx{&runs, &bad_id, n};
    with_watchdog(30, [&] {
      for (int rep = 0; rep < 200; ++rep)
        smp_exec(
            [](void* a, void*, void*, void*) {
              auto* c = static_cast<Ctx*>(a);
              int id = smp_id();
              if (id < 0 || id >= c->n)
                ++*c->bad;
              else
                ++(*c->runs)[id];
            },
            &ctx, nullptr, nullptr, nullptr, 0, 0);
    });
    EXPECT_EQ(bad_id.load(), 0);
    for (int id = 0; id < n; ++id) EXPECT_EQ(runs[id].load(), 200) << "id " << id;
  }
  smp_set_threads(0);
}

TEST(Pool, AllIdsRunAtOnce) {
  // Each id waits until every id has arrived: only a pool that runs them all
  // at the same time gets through before the deadline.
  const int n = 6;
  smp_set_threads(n);
  struct Ctx {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> met{0};
    int n;
  } ctx;
  ctx.n = n;
  with_watchdog(60, [&] {
    smp_exec(
        [](void* a, void*, void*, void*) {
          auto* c = static_cast<Ctx*>(a);
          std::unique_lock<std::mutex> lk(c->mu);
          ++c->arrived;
          c->cv.notify_all();
          if (c->cv.wait_for(lk, std::chrono::seconds(20), [&] { return c->arrived == c->n; })) ++c->met;
        },
        &ctx, nullptr, nullptr, nullptr, 0, 0);
  });
  EXPECT_EQ(ctx.met.load(), n);
  smp_set_threads(0);
}

TEST(Pool, NestedCallRunsInlineOnTheCallingWorker) {
  const int n = 4;
  smp_set_threads(n);
  struct Ctx {
    std::mutex mu;
    std::vector<std::string> problems;
    std::atomic<int> inner{0};
  } ctx;
  with_watchdog(30, [&] {
    smp_exec(
        [](void* a, void*, void*, void*) {
          auto* c = static_cast<Ctx*>(a);
          const int outer = smp_id();
          struct Inner {
            std::thread::id thread;
            std::set<int> ids;
            bool other_thread = false;
          } in{std::this_thread::get_id(), {}, false};
          smp_exec(
              [](void* b, void*, void*, void*) {
                auto* i = static_cast<Inner*>(b);
                if (std::this_thread::get_id() != i->thread) i->other_thread = true;
                i->ids.insert(smp_id());
              },
              &in, nullptr, nullptr, nullptr, 0, 0);
          std::lock_guard<std::mutex> g(c->mu);
          if (in.other_thread) c->problems.push_back("inner call left its thread");
          if (in.ids != std::set<int>{0, 1, 2, 3}) c->problems.push_back("inner ids not 0..3");
          if (smp_id() != outer) c->problems.push_back("outer id not restored");
          c->inner += (int)in.ids.size();
        },
        &ctx, nullptr, nullptr, nullptr, 0, 0);
  });
  EXPECT_TRUE(ctx.problems.empty()) << ctx.problems.front();
  EXPECT_EQ(ctx.inner.load(), n * n);
  smp_set_threads(0);
}

// The pool of `threads` made again with at most `starts` threads started
// (negative: any number); the limit is lifted once it is made.
void remake_pool(int threads, int starts) {
  auto nothing = [](void*, void*, void*, void*) {};
  smp_set_threads(threads + 1);  // another size, so the next call makes the pool again
  smp_exec(nothing, nullptr, nullptr, nullptr, nullptr, 0, 0);
  host_limit_thread_starts(starts);
  smp_set_threads(threads);
  smp_exec(nothing, nullptr, nullptr, nullptr, nullptr, 0, 0);
  host_limit_thread_starts(-1);
}

// A thread the system cannot give means fewer threads, never the end: the
// pool keeps half of those it started before the refusal (so that the work
// has room), and the caller and those threads run every id exactly once.
TEST(Pool, ThreadsTheSystemCannotGiveLeaveFewerAndEveryIdRunsOnce) {
  const struct {
    int threads, starts, kept;
  } cases[] = {
      {8, 0, 0},   // the first start refused: the caller runs all 8 ids
      {9, 3, 1},   // the fourth refused: 3 started, 3 / 2 kept
      {10, 6, 3},  // the seventh refused: 6 started, 3 kept
      {7, -1, 6},  // no limit: a thread for every id but the caller's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.starts) + " starts");
    remake_pool(c.threads, c.starts);
    EXPECT_EQ(smp_threads_started(), c.kept);
    struct Ctx {
      std::mutex mu;
      std::vector<int> runs;
      std::set<std::thread::id> threads;
    } ctx;
    ctx.runs.assign(c.threads, 0);
    with_watchdog(30, [&] {
      for (int rep = 0; rep < 100; ++rep)
        smp_exec(
            [](void* a, void*, void*, void*) {
              auto* x = static_cast<Ctx*>(a);
              std::lock_guard<std::mutex> g(x->mu);
              ++x->runs.at(smp_id());
              x->threads.insert(std::this_thread::get_id());
            },
            &ctx, nullptr, nullptr, nullptr, 0, 0);
    });
    for (int id = 0; id < c.threads; ++id) EXPECT_EQ(ctx.runs[id], 100) << "id " << id;
    EXPECT_LE((int)ctx.threads.size(), c.kept + 1);
    EXPECT_EQ(smp_numprocs(), c.threads);
  }
  smp_set_threads(0);
}

// A slice that throws (a plug-in's worker short of memory) ends the call on
// the calling thread, with its exception, once every other id has run:
// nothing of the call is left running on its context.
TEST(Pool, ASliceThatThrowsEndsTheCallOnTheCallerOnceTheOthersAreDone) {
  ThreadsGuard g(6);
  struct Ctx {
    std::atomic<int> ran{0};
    int throwing = -1;
  } ctx;
  auto slice = [](void* a, void*, void*, void*) {
    auto* c = static_cast<Ctx*>(a);
    if (smp_id() == c->throwing) throw std::bad_alloc();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++c->ran;
  };
  for (int throwing : {0, 4}) {  // the caller's own first id, and one a worker may take
    SCOPED_TRACE(throwing);
    ctx.ran = 0;
    ctx.throwing = throwing;
    bool thrown = false;
    with_watchdog(30, [&] {
      try {
        smp_exec(slice, &ctx, nullptr, nullptr, nullptr, 0, 0);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
    });
    EXPECT_TRUE(thrown);
    EXPECT_EQ(ctx.ran.load(), 5);
  }
  // The pool goes on as before.
  ctx.ran = 0;
  ctx.throwing = -1;
  with_watchdog(30, [&] { smp_exec(slice, &ctx, nullptr, nullptr, nullptr, 0, 0); });
  EXPECT_EQ(ctx.ran.load(), 6);
}

// Plug-ins render the same pixels when the pool has fewer threads than ids:
// a slanted blur reaching across the row slices, and grain blobs of radius
// 7 laid in the fixed bands, spilling into the bands above and below.
TEST(Pool, FewerThreadsThanIdsGiveTheSamePixels) {
  std::string err;
  std::unique_ptr<_image_str, void (*)(_image_str*)> file(
      image_read(std::string(ZEPHRONS_SOURCE_DIR) + "/tests/data/chelsea.png", &err), img_delete);
  ASSERT_TRUE(file) << err;
  const int w = 150, h = 100;  // cut from the photograph's middle
  HostImage photo(w, h);
  const int x0 = (file->width - w) / 2, y0 = (file->height - h) / 2;
  for (int y = 0; y < h; ++y)
    std::memcpy(photo.px(0, y), file->data + ((size_t)(y0 + y) * file->width + x0) * 4, (size_t)w * 4 * 2);
  const struct {
    const char* label;
    const PluginDescriptor& (*descriptor)();
    std::vector<std::pair<const char*, double>> numbers;
  } effects[] = {
      {"DBlur", zephrons_descriptor_DBlur, {{"Size", 25}, {"Angle", 45}}},
      {"AddGrain", zephrons_descriptor_AddGrain, {{"GrainSize", 25}, {"Red", 100}, {"Luminance Bi", 1}, {"Monochrome G", 0}}},
  };
  for (const auto& e : effects) {
    SCOPED_TRACE(e.label);
    std::vector<std::vector<unsigned short>> frames;
    for (int starts : {-1, 0, 2}) {
      remake_pool(8, starts);
      EffectHarness fx(e.descriptor(), w, h);
      std::memcpy(fx.input(0).img->data, photo.img->data, (size_t)w * h * 4 * sizeof(unsigned short));
      for (const auto& n : e.numbers) fx.set_number(n.first, n.second);
      ASSERT_EQ(fx.render(0), 1);
      frames.emplace_back(fx.output().img->data, fx.output().img->data + (size_t)w * h * 4);
    }
    EXPECT_TRUE(frames[0] == frames[1]) << "no thread but the caller's";
    EXPECT_TRUE(frames[0] == frames[2]) << "one thread";
    EXPECT_FALSE(frames[0] == std::vector<unsigned short>(photo.img->data, photo.img->data + (size_t)w * h * 4));
  }
  smp_set_threads(0);
}

// ---------------------------------------------------------------- saving

TEST(Save, RoundTripKeepsValuesKeysAndOddTexts) {
  TempDir dir;
  ProbeNode a;
  a.amount->set_static(num(12.345678901234567));
  a.amount->set_key(1, num(-3.5));
  a.amount->set_key(20, num(1e-9));
  a.on->set_static(num(0));
  a.mode->set_static(num(2));
  a.colour->set_key(0.5, rgba(0.1, 0.2, 0.3, 0.4));
  a.name->set_static(txt("50% = a, b\tc\n d"));
  a.name->set_key(3, txt(""));
  RegV saved;
  ASSERT_TRUE(a.reg_save(saved));
  ASSERT_EQ(saved.lines.size(), (size_t)a.num_controls());
  std::string err;
  ASSERT_TRUE(saved.write_file((dir / "node.txt").c_str(), &err)) << err;
  RegV back;
  ASSERT_TRUE(back.read_file((dir / "node.txt").c_str(), &err)) << err;
  ProbeNode b;
  ASSERT_TRUE(b.reg_load(back)) << b.reg_error;
  EXPECT_EQ(snapshot(b), snapshot(a));
  EXPECT_EQ(b.amount->static_value().v[0], 12.345678901234567);
  EXPECT_EQ(b.amount->keys().at(20).v[0], 1e-9);
  EXPECT_EQ(b.mode->static_value().v[0], 2);
  EXPECT_EQ(b.name->static_value().text, "50% = a, b\tc\n d");
  EXPECT_EQ(b.name->keys().at(3).text, "");
  EXPECT_EQ(b.colour->keys().at(0.5).v[3], 0.4);
  EXPECT_FALSE(exists(dir / "node.txt.tmp"));
}

TEST(Save, BrokenFilesAreRefusedWholeNamingTheLine) {
  ProbeNode good;
  RegV saved;
  good.reg_save(saved);
  const std::vector<std::string> lines = saved.lines;
  // Each case breaks one line (index) of a good save.
  const struct {
    const char* what;
    int line;  // 0-based line to replace, -1 to drop the last line
    std::string text;
  } cases[] = {
      {"missing line", -1, ""},
      {"index out of order", 1, "7 boolean Enabled 1"},
      {"kind mismatch", 1, "1 numeric Enabled 1"},
      {"name mismatch", 1, "1 boolean Disabled 1"},
      {"not a number", 0, "0 numeric Amount ten"},
      {"boolean of 2", 1, "1 boolean Enabled 2"},
      {"option out of range", 2, "2 option Filter:%20%25s 3"},
      {"fractional option", 2, "2 option Filter:%20%25s 1.5"},
      {"colour of three", 3, "3 colour Colour 1,1,1"},
      {"bad key", 0, "0 numeric Amount 1 @x=2"},
      {"key without value", 0, "0 numeric Amount 1 @3"},
      {"bad escape", 4, "4 text Title %G1"},
      {"truncated line", 5, "5 action"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegV broken;
    broken.lines = lines;
    if (c.line < 0)
      broken.lines.pop_back();
    else
      broken.lines[c.line] = c.text;
    ProbeNode n;
    n.amount->set_static(num(77));
    n.name->set_key(2, txt("kept"));
    const std::vector<std::string> before = snapshot(n);
    EXPECT_FALSE(n.reg_load(broken));
    const int expect_line = c.line < 0 ? (int)lines.size() : c.line + 1;
    EXPECT_EQ(n.reg_error.rfind("line " + std::to_string(expect_line) + ":", 0), 0u) << n.reg_error;
    EXPECT_EQ(snapshot(n), before);  // nothing applied
  }
}

// A refused token is quoted short whatever its length; a raw NUL on a line
// is refused, naming the line (a saved text holds it escaped), and so is a
// '%' not followed by two hex digits.
TEST(Save, RefusedTokensAreQuotedShortAndRawNulsRefused) {
  ProbeNode good;
  RegV saved;
  good.reg_save(saved);
  const std::string huge(100000, '7'), nul(1, '\0');
  const std::string cut = std::string(39, '7') + "...";
  const struct {
    const char* what;
    int line;  // 0-based line replaced
    std::string text, error;
  } cases[] = {
      {"long value", 0, "0 numeric Amount 1" + huge + "x", "line 1: bad value '1" + cut + "'"},
      {"long key", 0, "0 numeric Amount 1 @" + huge, "line 1: bad key '@" + cut + "'"},
      {"long kind", 1, "1 k" + huge + " Enabled 1", "line 2: kind 'k" + cut + "' does not match boolean"},
      {"long index", 2, "9" + huge + " option Filter:%20%25s 1", "line 3: control index 9" + cut + " out of order"},
      {"forty bytes whole", 0, "0 numeric Amount x" + std::string(39, '7'),
       "line 1: bad value 'x" + std::string(39, '7') + "'"},
      {"NUL after a number", 0, "0 numeric Amount 8" + nul + "junk",
       "line 1: a NUL byte (saved texts write it as %00)"},
      {"NUL in a text key", 4, "4 text Title hello @3=ab" + nul + "c",
       "line 5: a NUL byte (saved texts write it as %00)"},
      {"NUL alone", 5, nul, "line 6: a NUL byte (saved texts write it as %00)"},
      // A '%' takes two hex digits and nothing else.
      {"minus sign in an escape", 4, "4 text Title A%-1B", "line 5: bad value 'A%-1B'"},
      {"plus sign in an escape", 4, "4 text Title A%+FC", "line 5: bad value 'A%+FC'"},
      {"0x in an escape", 4, "4 text Title %0x41", "line 5: bad value '%0x41'"},
      {"a sign in a key's text", 4, "4 text Title hello @3=%-1", "line 5: bad key '@3=%-1'"},
      {"'%' at the end", 4, "4 text Title AB%", "line 5: bad value 'AB%'"},
      {"one digit, then the end", 4, "4 text Title AB%4", "line 5: bad value 'AB%4'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegV broken;
    broken.lines = saved.lines;
    broken.lines[c.line] = c.text;
    ProbeNode n;
    n.amount->set_static(num(77));
    const std::vector<std::string> before = snapshot(n);
    EXPECT_FALSE(n.reg_load(broken));
    EXPECT_EQ(n.reg_error, c.error);
    EXPECT_EQ(snapshot(n), before);
  }
  // Escaped, a NUL is text like any other.
  RegV escaped;
  escaped.lines = saved.lines;
  escaped.lines[4] = "4 text Title hello @3=ab%00c";
  escaped.lines[4] += " @4=a%2fb%2F";
  ProbeNode n;
  ASSERT_TRUE(n.reg_load(escaped)) << n.reg_error;
  EXPECT_EQ(n.name->keys().at(3).text, "ab" + nul + "c");
  EXPECT_EQ(n.name->keys().at(4).text, "a/b/");
  // Tokens never hold a space, but the reader of escapes refuses one too.
  std::string text;
  EXPECT_FALSE(host_unescape("% F", &text));
  EXPECT_FALSE(host_unescape("%F ", &text));
  EXPECT_TRUE(host_unescape("%41%7e", &text));
  EXPECT_EQ(text, "A~");
}

// Lines ending in CR LF read as the same lines.
TEST(Save, CrLfLineEndsLoad) {
  TempDir dir;
  ProbeNode a;
  a.amount->set_static(num(61.5));
  a.name->set_key(2, txt("two words"));
  RegV saved;
  a.reg_save(saved);
  {
    std::ofstream f(dir / "crlf.txt", std::ios::binary);
    f << "# Zephrons node\r\n";
    for (const std::string& l : saved.lines) f << l << "\r\n";
  }
  RegV back;
  std::string err;
  ASSERT_TRUE(back.read_file((dir / "crlf.txt").c_str(), &err)) << err;
  EXPECT_EQ(back.lines, saved.lines);
  ProbeNode b;
  ASSERT_TRUE(b.reg_load(back)) << b.reg_error;
  EXPECT_EQ(snapshot(b), snapshot(a));
}

TEST(Save, ReadingAMissingFileFails) {
  RegV r;
  std::string err;
  EXPECT_FALSE(r.read_file("/nonexistent/node.txt", &err));
  EXPECT_NE(err.find("/nonexistent/node.txt"), std::string::npos);
}

// ---------------------------------------------------------------- warnings

TEST(Warnings, SinkCapturesAndDefaultIsOneStderrLine) {
  std::vector<std::string> got;
  host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                        &got);
  testing::internal::CaptureStderr();
  msgwarn("Cannot allocate memory for gaussian kernel :-( \n");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "Cannot allocate memory for gaussian kernel :-( \n");
  EXPECT_EQ(err, "");
  host_set_warning_sink(nullptr, nullptr);
  testing::internal::CaptureStderr();
  msgwarn("Cannot allocate memory for gaussian kernel :-( \n");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warning: Cannot allocate memory for gaussian kernel :-(\n");
}

// ---------------------------------------------------------------- arguments

TEST(Args, FrameSpecs) {
  const struct {
    const char* spec;
    std::vector<long> frames;
  } good[] = {
      {"5", {5}},
      {"1-4", {1, 2, 3, 4}},
      {"1-10x3", {1, 4, 7, 10}},
      {"0-5x2", {0, 2, 4}},
      {"3-3", {3}},
      {"7,1-2,7", {7, 1, 2, 7}},
      {"1-2x5", {1}},
  };
  for (const auto& c : good) {
    std::vector<long> f;
    std::string err;
    EXPECT_TRUE(parse_frame_spec(c.spec, &f, &err)) << c.spec << ": " << err;
    EXPECT_EQ(f, c.frames) << c.spec;
  }
  for (const char* bad : {"", "5-1", "a", "1-", "-3", "1-5x0", "1-5x", "5x2", "1,,2", "1,", "1.5", "1-3-5",
                          "0-10000000"}) {
    std::vector<long> f;
    std::string err;
    EXPECT_FALSE(parse_frame_spec(bad, &f, &err)) << bad;
    EXPECT_NE(err.find("bad frame range"), std::string::npos) << bad;
  }
}

TEST(Args, SizesAndBooleans) {
  int w = 0, h = 0;
  std::string err;
  EXPECT_TRUE(parse_size("64x36", &w, &h, &err));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 36);
  for (const char* bad : {"64", "0x10", "10x0", "x", "64x", "-4x4", "40000x10", "20000x20000", "1.5x2"})
    EXPECT_FALSE(parse_size(bad, &w, &h, &err)) << bad;
  // Frames follow the input limit: 32768 a side, 67108864 pixels.
  const struct {
    const char* text;
    bool ok;
  } limits[] = {{"8192x8192", true},    {"32768x2048", true},   {"2048x32768", true}, {"8192x8193", false},
                {"32768x2049", false},  {"16384x16384", false}, {"32769x1", false},   {"1x32769", false}};
  for (const auto& c : limits) {
    err.clear();
    EXPECT_EQ(parse_size(c.text, &w, &h, &err), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(err.find("is too large (at most 32768 a side and 67108864 pixels)"), std::string::npos) << err;
    }
  }
  EXPECT_TRUE(parse_size("32768x2048", &w, &h, &err));
  EXPECT_EQ(w, 32768);
  EXPECT_EQ(h, 2048);
  const struct {
    const char* text;
    bool ok, value;
  } bools[] = {{"1", true, true},   {"on", true, true},     {"TRUE", true, true}, {"0", true, false},
               {"Off", true, false}, {"false", true, false}, {"2", false, false}, {"", false, false}};
  for (const auto& b : bools) {
    bool v = !b.value;
    EXPECT_EQ(parse_bool_text(b.text, &v), b.ok) << b.text;
    if (b.ok) {
      EXPECT_EQ(v, b.value) << b.text;
    }
  }
}

TEST(Args, ControlNamesAsThePanelShowsThem) {
  ProbeNode n;
  std::string err;
  EXPECT_EQ(find_control(&n, "Amount", &err), n.amount);
  EXPECT_EQ(find_control(&n, "amount", &err), n.amount);
  EXPECT_EQ(find_control(&n, "Branch Length", &err), n.branch);  // cut at 12 characters
  EXPECT_EQ(find_control(&n, "Filter: %s", &err), n.mode);
  EXPECT_EQ(find_control(&n, "filter", &err), n.mode);
  EXPECT_EQ(find_control(&n, "#3", &err), n.mode);
  EXPECT_EQ(find_control(&n, "Nothing", &err), nullptr);
  EXPECT_NE(err.find("no control named 'Nothing'"), std::string::npos) << err;
  EXPECT_EQ(find_control(&n, "#99", &err), nullptr);
  ProbeNode twice;
  twice.Numeric("Amount", 0, 0, 1, 0.1, true);
  EXPECT_EQ(find_control(&twice, "Amount", &err), nullptr);
  EXPECT_NE(err.find("ambiguous"), std::string::npos) << err;
}

TEST(Args, ControlValues) {
  ProbeNode n;
  const struct {
    CWidget* w;
    const char* text;
    bool ok;
    double v0, v3;
  } cases[] = {
      {n.amount, "12.5", true, 12.5, 0}, {n.amount, "100", true, 100, 0},  {n.amount, "101", false, 0, 0},
      {n.amount, "-1", false, 0, 0},     {n.amount, "ten", false, 0, 0},   {n.amount, "1e", false, 0, 0},
      {n.on, "off", true, 0, 0},         {n.on, "yes", true, 1, 0},        {n.on, "maybe", false, 0, 0},
      {n.mode, "Bicubic", true, 2, 0},   {n.mode, "bilinear", true, 1, 0}, {n.mode, "1", true, 0, 0},
      {n.mode, "3", true, 2, 0},         {n.mode, "4", false, 0, 0},       {n.mode, "0", false, 0, 0},
      {n.mode, "Lanczos", false, 0, 0},  {n.colour, "1,0.5,0", true, 1, 1}, {n.colour, "0,0,0,0.25", true, 0, 0.25},
      {n.colour, "1,2,0", false, 0, 0},  {n.colour, "1,1", false, 0, 0},   {n.colour, "1,1,1,1,1", false, 0, 0},
      {n.press, "1", false, 0, 0},
  };
  for (const auto& c : cases) {
    ControlValue v;
    std::string err;
    EXPECT_EQ(parse_control_value(c.w, c.text, &v, &err), c.ok) << c.w->name() << " = " << c.text;
    if (c.ok) {
      EXPECT_EQ(v.v[0], c.v0) << c.text;
      EXPECT_EQ(v.v[3], c.v3) << c.text;
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
  ControlValue v;
  std::string err;
  EXPECT_TRUE(parse_control_value(n.name, "a = b", &v, &err));
  EXPECT_EQ(v.text, "a = b");
}

TEST(Args, MouseScriptAndViewerToOverlayPixels) {
  std::vector<MouseStep> steps;
  std::string err;
  ASSERT_TRUE(parse_mouse_script("press 10 0; drag 12.5 3;hover 1 2 ; release 0 99", &steps, &err)) << err;
  ASSERT_EQ(steps.size(), 4u);
  const int events[] = {0, 1, 1, 2};
  const float pressures[] = {0, 1, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[i].event, events[i]);
    EXPECT_EQ(steps[i].pressure, pressures[i]);
  }
  // Top-left viewer pixel (0, 0) of a 100-row picture is overlay pixel
  // (0, 99), whose centre is (0.5, 99.5); the bottom row 99 is overlay row 0.
  OverlayEvent e = viewer_to_overlay(steps[0], 100);
  EXPECT_FLOAT_EQ(e.x, 10.5f);
  EXPECT_FLOAT_EQ(e.y, 99.5f);
  e = viewer_to_overlay(steps[3], 100);
  EXPECT_FLOAT_EQ(e.y, 0.5f);
  EXPECT_FLOAT_EQ(viewer_to_overlay(steps[1], 100).pressure, 1.0f);
  for (const char* bad : {"", "press 1", "press a 2", "click 1 2", "press 1 2 3", "drag 1 2; nope"})
    EXPECT_FALSE(parse_mouse_script(bad, &steps, &err)) << bad;
}

// ---------------------------------------------------------------- images

struct Px {
  unsigned short r, g, b, a;
};

std::unique_ptr<_image_str, void (*)(_image_str*)> image(int w, int h, Px fill) {
  std::unique_ptr<_image_str, void (*)(_image_str*)> img(img_create(w, h, 4, 2, 1), img_delete);
  for (int i = 0; i < w * h; ++i) {
    img->data[i * 4 + 0] = fill.r;
    img->data[i * 4 + 1] = fill.g;
    img->data[i * 4 + 2] = fill.b;
    img->data[i * 4 + 3] = fill.a;
  }
  return img;
}

Px pixel(const _image_str* img, int x, int row) {
  const unsigned short* p = img->data + ((size_t)row * img->width + x) * img->channels;
  return {p[0], p[1], p[2], img->channels == 4 ? p[3] : (unsigned short)65535};
}

using fxhost_run::read_all;

TEST(Images, SequenceNames) {
  const struct {
    const char* name;
    bool seq;
    long frame;
    const char* frame_name;
  } cases[] = {
      {"shot.%04d.exr", true, 7, "shot.0007.exr"},   {"shot.%d.exr", true, 12, "shot.12.exr"},
      {"shot.####.exr", true, 7, "shot.0007.exr"},   {"a/b.@.png", true, 3, "a/b.3.png"},
      {"a/b.@@@.png", true, 12, "a/b.012.png"},      {"s.##.png", true, 123, "s.123.png"},
      {"dir#1/still.png", false, 5, "dir#1/still.png"}, {"still.png", false, 5, "still.png"},
  };
  for (const auto& c : cases) {
    SequenceName s = parse_sequence_name(c.name);
    EXPECT_EQ(s.is_sequence, c.seq) << c.name;
    EXPECT_EQ(sequence_frame_name(s, c.name, c.frame), c.frame_name) << c.name;
  }
}

TEST(Images, FilesAreTopRowFirstHostImagesBottomRowFirst) {
  TempDir dir;
  // Host image 2x3: row 0 (bottom) red, row 2 (top) blue.
  auto img = image(2, 3, {0, 0, 0, 65535});
  for (int x = 0; x < 2; ++x) {
    img->data[(0 * 2 + x) * 4 + 0] = 65535;
    img->data[(2 * 2 + x) * 4 + 2] = 65535;
  }
  std::string err;
  ASSERT_TRUE(image_write(dir / "o.ppm", img.get(), &err)) << err;
  // A binary PPM: the first pixel after the header is the top left.
  std::string ppm = read_all(dir / "o.ppm");
  std::istringstream hs(ppm);
  std::string magic;
  int w, h, maxval;
  hs >> magic >> w >> h >> maxval;
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(maxval, 255);
  ASSERT_EQ(ppm.size(), (size_t)hs.tellg() + 1 + 2 * 3 * 3);
  const unsigned char* first = (const unsigned char*)ppm.data() + (size_t)hs.tellg() + 1;
  EXPECT_EQ(first[0], 0);    // R of the top row
  EXPECT_EQ(first[2], 255);  // B of the top row
  EXPECT_EQ(first[2 * 2 * 3], 255);  // R of the bottom row

  // A file written by hand, top row white, reads with the white row last.
  std::ofstream(dir / "in.ppm", std::ios::binary) << "P6\n1 2\n255\n" << std::string("\xff\xff\xff\x00\x00\x00", 6);
  std::unique_ptr<_image_str, void (*)(_image_str*)> back(image_read(dir / "in.ppm", &err), img_delete);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(pixel(back.get(), 0, 1).r, 65535);
  EXPECT_EQ(pixel(back.get(), 0, 0).r, 0);
  EXPECT_EQ(pixel(back.get(), 0, 0).a, 65535);  // no alpha in the file: opaque
}

TEST(Images, SixteenBitRoundTripIsExact) {
  TempDir dir;
  auto img = image(5, 4, {0, 0, 0, 0});
  for (int i = 0; i < 5 * 4 * 4; ++i) img->data[i] = (unsigned short)(i * 809 + 1);
  for (const char* name : {"a.png", "a.tif", "a.dpx"}) {
    std::string err;
    ASSERT_TRUE(image_write(dir / name, img.get(), &err)) << err;
    std::unique_ptr<_image_str, void (*)(_image_str*)> back(image_read(dir / name, &err), img_delete);
    ASSERT_TRUE(back) << name << ": " << err;
    ASSERT_EQ(back->width, 5);
    ASSERT_EQ(back->height, 4);
    EXPECT_EQ(std::memcmp(back->data, img->data, 5 * 4 * 4 * 2), 0) << name;
  }
}

TEST(Images, FloatFilesAreClampedWithOneNotice) {
  TempDir dir;
  // PFM: little-endian floats (negative scale), rows bottom first.
  auto write_pfm = [&](const std::string& path) {
    const float px[3] = {2.0f, -1.0f, 0.5f};
    std::ofstream f(path, std::ios::binary);
    f << "PF\n1 1\n-1.0\n";
    f.write(reinterpret_cast<const char*>(px), sizeof px);
  };
  write_pfm(dir / "a.pfm");
  write_pfm(dir / "b.pfm");
  std::string err;
  testing::internal::CaptureStderr();
  std::unique_ptr<_image_str, void (*)(_image_str*)> a(image_read(dir / "a.pfm", &err), img_delete);
  std::unique_ptr<_image_str, void (*)(_image_str*)> b(image_read(dir / "b.pfm", &err), img_delete);
  std::string notes = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a && b) << err;
  Px p = pixel(a.get(), 0, 0);
  EXPECT_EQ(p.r, 65535);
  EXPECT_EQ(p.g, 0);
  EXPECT_EQ(p.b, 32768);  // 0.5 * 65535 rounded
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;
  EXPECT_NE(notes.find("clamped"), std::string::npos) << notes;
}

TEST(Images, FailedWritesLeaveNoFile) {
  TempDir dir;
  auto img = image(4, 4, {1, 2, 3, 4});
  std::string err;
  EXPECT_FALSE(image_can_write(dir / "nofolder/o.png", &err));
  EXPECT_FALSE(image_write(dir / "nofolder/o.png", img.get(), &err));
  EXPECT_FALSE(image_can_write(dir / "o.unknownext", &err));
  EXPECT_NE(err.find("unknown image format"), std::string::npos) << err;
  EXPECT_FALSE(image_write(dir / "o.unknownext", img.get(), &err));
  EXPECT_TRUE(image_can_write(dir / "o.png", &err)) << err;
  ASSERT_TRUE(image_write(dir / "o.png", img.get(), &err)) << err;
  // Only the finished file is left behind.
  std::string listing;
  FILE* ls = popen(("ls -A '" + dir.path() + "'").c_str(), "r");
  char buf[256];
  while (std::fgets(buf, sizeof buf, ls)) listing += buf;
  pclose(ls);
  EXPECT_EQ(listing, "o.png\n");
}

TEST(Images, SequenceClipsClampToTheirRange) {
  TempDir dir;
  std::string err;
  for (int f = 3; f <= 5; ++f) {
    auto img = image(8, 4, {(unsigned short)(f * 1000), 0, 0, 65535});
    ASSERT_TRUE(image_write(dir / ("s." + std::string("000") + std::to_string(f) + ".png"), img.get(), &err));
  }
  for (const std::string pattern : {"s.%04d.png", "s.####.png", "s.@@@@.png"}) {
    SCOPED_TRACE(pattern);
    auto clip = ImageClip::open(dir / pattern, &err);
    ASSERT_TRUE(clip) << err;
    EXPECT_EQ(clip->length(), 3);
    EXPECT_EQ(clip->first(), 3);
    EXPECT_EQ(clip->last(), 5);
    auto frame = image(8, 4, {0, 0, 0, 0});
    const struct {
      double t;
      unsigned short r;
    } reads[] = {{0, 3000}, {3, 3000}, {4, 4000}, {4.4, 4000}, {5, 5000}, {99, 5000}, {-1, 3000}};
    for (const auto& r : reads) {
      ASSERT_TRUE(clip->read_frame(r.t, frame.get())) << clip->error();
      EXPECT_EQ(pixel(frame.get(), 7, 3).r, r.r) << r.t;
    }
    // Another size: the frame comes rescaled (a flat picture stays flat).
    auto big = image(16, 10, {0, 0, 0, 0});
    ASSERT_TRUE(clip->read_frame(4, big.get()));
    EXPECT_NEAR(pixel(big.get(), 9, 5).r, 4000, 1);
  }
  // Pattern-looking name of a file that exists is a still of length 1.
  ASSERT_TRUE(image_write(dir / "odd@name.png", image(2, 2, {9, 9, 9, 9}).get(), &err));
  auto still = ImageClip::open(dir / "odd@name.png", &err);
  ASSERT_TRUE(still) << err;
  EXPECT_EQ(still->length(), 1);

  // A hole in the numbers, no match at all.
  std::remove((dir / "s.0004.png").c_str());
  EXPECT_FALSE(ImageClip::open(dir / "s.%04d.png", &err));
  EXPECT_NE(err.find("frame 4 is missing"), std::string::npos) << err;
  EXPECT_FALSE(ImageClip::open(dir / "t.%04d.png", &err));
  // A frame of another size than the first has its own size and is read
  // rescaled like any other.
  ASSERT_TRUE(image_write(dir / "s.0004.png", image(6, 4, {2000, 2000, 2000, 65535}).get(), &err));
  auto clip = ImageClip::open(dir / "s.%04d.png", &err);
  ASSERT_TRUE(clip) << err;
  EXPECT_EQ(clip->width(), 8);
  std::shared_ptr<const _image_str> own = clip->hand_over(4);
  ASSERT_TRUE(own) << clip->error();
  EXPECT_EQ(own->width, 6);
  EXPECT_EQ(own->height, 4);
  own = clip->hand_over(5);
  ASSERT_TRUE(own) << clip->error();
  EXPECT_EQ(own->width, 8);
  auto frame = image(8, 4, {0, 0, 0, 0});
  ASSERT_TRUE(clip->read_frame(4, frame.get())) << clip->error();
  EXPECT_NEAR(pixel(frame.get(), 7, 3).r, 2000, 1);
}

TEST(Images, AClipRescalesAFrameOnceForRepeatedReadsAtOneSize) {
  TempDir dir;
  std::string err;
  for (int f = 0; f < 2; ++f) {
    auto img = image(8, 4, {0, 0, 0, 65535});
    for (int x = 0; x < 8; ++x) img->data[(size_t)x * 4] = (unsigned short)(x * 8000 + f * 500);  // a ramp
    ASSERT_TRUE(image_write(dir / ("r.000" + std::to_string(f) + ".png"), img.get(), &err)) << err;
  }
  auto clip = ImageClip::open(dir / "r.%04d.png", &err);
  ASSERT_TRUE(clip) << err;
  auto first = image(16, 10, {0, 0, 0, 0});
  ASSERT_TRUE(clip->read_frame(1, first.get()));
  // A filter of the node's own, told apart by what it makes.
  const frame_rescaler sevens = [](const _image_str*, _image_str* img) {
    std::fill(img->data, img->data + (size_t)img->width * img->height * img->channels, (unsigned short)7);
    return true;
  };
  const struct {
    double t;
    int w, h, channels;
    long rescales;  // after the read
    frame_rescaler rescale;
  } reads[] = {
      {1, 16, 10, 4, 1, nullptr},  // the same frame at the same size: kept
      {1, 8, 4, 4, 1, nullptr},    // the clip's own size: a copy
      {0, 16, 10, 4, 2, nullptr},  // another frame
      {1, 16, 10, 4, 2, nullptr},  // each kept frame keeps its copy
      {1, 12, 6, 4, 3, nullptr},   // another size replaces it
      {1, 16, 10, 4, 4, nullptr},
      {1, 16, 10, 3, 5, nullptr},  // three channels are another copy
      {1, 16, 10, 3, 6, sevens},   // so is another filter's
      {1, 16, 10, 3, 6, sevens},
      {1, 8, 4, 3, 6, sevens},     // the frame's own size: a copy
      {1, 16, 10, 3, 7, nullptr},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(std::to_string(r.t) + " " + std::to_string(r.w) + " " + std::to_string(r.channels) +
                 (r.rescale ? " sevens" : ""));
    std::unique_ptr<_image_str, void (*)(_image_str*)> got(img_create(r.w, r.h, r.channels, 2, 1), img_delete);
    ASSERT_TRUE(clip->read_frame_rescaled(r.t, got.get(), r.rescale));
    EXPECT_EQ(clip->rescales(), r.rescales);
    if (r.rescale && r.w == 16) {
      EXPECT_EQ(pixel(got.get(), 9, 5).r, 7);
    }
    if (r.w == 8) {
      EXPECT_EQ(pixel(got.get(), 3, 0).r, 3 * 8000 + 500);  // the file's own pixels
    }
    if (!r.rescale && r.t == 1 && r.w == 16)
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x) {
          const unsigned short* a = first->data + ((size_t)y * 16 + x) * 4;
          const unsigned short* b = got->data + ((size_t)y * 16 + x) * r.channels;
          ASSERT_EQ(a[0], b[0]) << x << "," << y;
          ASSERT_EQ(a[2], b[2]) << x << "," << y;
        }
  }
}

// The host renders from the clip's own decoded frame, not a copy of it.
TEST(Images, AStillIsDecodedOnceAndAFrameOnlyHandedOverGoesWithTheNext) {
  TempDir dir;
  std::string err;
  // 4200 x 4200 with alpha: 141 MB decoded, past what a frame only handed
  // over was once kept to. Written at 8 bits (257 x n reads back exactly).
  {
    auto big = image(4200, 4200, {257 * 10, 257 * 20, 257 * 30, 65535});
    ASSERT_TRUE(image_write(dir / "big.png", big.get(), &err, 8)) << err;
  }
  auto still = ImageClip::open(dir / "big.png", &err);
  ASSERT_TRUE(still) << err;
  const unsigned short* pixels = nullptr;
  for (int f = 0; f < 4; ++f) {
    std::shared_ptr<const _image_str> frame = still->hand_over(f);
    ASSERT_TRUE(frame) << still->error();
    ASSERT_EQ(frame->width, 4200);
    ASSERT_EQ(frame->height, 4200);
    if (f == 0) pixels = frame->data;
    EXPECT_EQ(frame->data, pixels) << "frame " << f << " is another copy";
    EXPECT_EQ(pixel(frame.get(), 4199, 4199).b, 257 * 30);
  }
  EXPECT_EQ(still->decodes(), 0);  // decoded by open() only
  EXPECT_EQ(still->kept_bytes(), size_t(4200) * 4200 * 8);

  // A sequence: each hand-over lets go of the frames handed over before
  // (and of the one open() decoded) unless an effect has read them.
  for (int f = 0; f < 4; ++f)
    ASSERT_TRUE(image_write(dir / ("q.000" + std::to_string(f) + ".png"),
                            image(8, 4, {(unsigned short)(500 + f * 100), 0, 0, 65535}).get(), &err))
        << err;
  auto seq = ImageClip::open(dir / "q.%04d.png", &err);
  ASSERT_TRUE(seq) << err;
  std::shared_ptr<const _image_str> held = seq->hand_over(2);
  ASSERT_TRUE(held) << seq->error();
  EXPECT_EQ(pixel(held.get(), 0, 0).r, 700);
  EXPECT_EQ(seq->kept_frames(), 1u);  // frame 0 from open() is gone
  // An effect reads frame 3 while frame 2 renders: it stays, 2 goes.
  auto copy = image(8, 4, {0, 0, 0, 0});
  ASSERT_TRUE(seq->read_frame(3, copy.get()));
  held.reset();
  held = seq->hand_over(3);
  ASSERT_TRUE(held) << seq->error();
  EXPECT_EQ(pixel(held.get(), 0, 0).r, 800);
  EXPECT_EQ(seq->kept_frames(), 1u);
  held.reset();
  held = seq->hand_over(1);
  ASSERT_TRUE(held) << seq->error();
  EXPECT_EQ(seq->kept_frames(), 2u);  // 3, read, and 1 in hand
  held.reset();
  ASSERT_TRUE(seq->hand_over(3));
  EXPECT_EQ(seq->decodes(), 3);  // frames 2, 3 and 1 once each
  // A missing frame file is a null frame with the reason.
  ASSERT_EQ(std::remove((dir / "q.0001.png").c_str()), 0);
  EXPECT_FALSE(seq->hand_over(1));
  EXPECT_NE(seq->error().find("q.0001.png"), std::string::npos) << seq->error();
}

TEST(Images, AClipKeepsFramesWithinItsByteBounds) {
  TempDir dir;
  std::string err;
  for (int f = 0; f < 5; ++f)
    ASSERT_TRUE(image_write(dir / ("k.000" + std::to_string(f) + ".png"),
                            image(8, 4, {(unsigned short)(f * 1000), 0, 0, 65535}).get(), &err))
        << err;
  // 8 x 4 RGBA at 16 bits: 256 bytes a frame.
  const struct {
    size_t budget, most;
    size_t kept;
  } cases[] = {
      {2000, 2000, 5},  // all five fit the budget
      {300, 1000, 3},   // past the budget, the three most recent within `most`
      {300, 600, 2},    // three would pass `most`: two
      {0, 0, 1},        // the most recent stays whatever its size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.budget) + " " + std::to_string(c.most));
    auto clip = ImageClip::open(dir / "k.%04d.png", &err);
    ASSERT_TRUE(clip) << err;
    clip->set_cache_bounds(c.budget, c.most);
    auto frame = image(8, 4, {0, 0, 0, 0});
    for (int f = 0; f < 5; ++f) ASSERT_TRUE(clip->read_frame(f, frame.get()));
    EXPECT_EQ(clip->kept_frames(), c.kept);
    EXPECT_EQ(clip->kept_bytes(), c.kept * 256);
    const long decodes = clip->decodes();
    // The kept ones are the most recent: read again, none is decoded.
    for (int f = 4; f > 4 - (int)c.kept; --f) {
      ASSERT_TRUE(clip->read_frame(f, frame.get()));
      EXPECT_EQ(pixel(frame.get(), 2, 1).r, f * 1000);
    }
    EXPECT_EQ(clip->decodes(), decodes);
  }
  // A rescaled copy counts: frame 4 at 16 x 10 adds 1280 bytes, and the
  // frames behind it go.
  auto clip = ImageClip::open(dir / "k.%04d.png", &err);
  ASSERT_TRUE(clip) << err;
  clip->set_cache_bounds(1000, 1000);
  auto frame = image(8, 4, {0, 0, 0, 0});
  for (int f = 0; f < 5; ++f) ASSERT_TRUE(clip->read_frame(f, frame.get()));
  EXPECT_EQ(clip->kept_frames(), 3u);
  auto big = image(16, 10, {0, 0, 0, 0});
  ASSERT_TRUE(clip->read_frame(4, big.get()));
  EXPECT_EQ(clip->kept_frames(), 1u);
  EXPECT_EQ(clip->kept_bytes(), 256u + 1280u);
}

TEST(Images, WriterWritesQueuedFramesInTheBackground) {
  TempDir dir;
  ImageWriter writer;
  std::string err;
  for (int f = 0; f < 4; ++f) {
    auto img = image(16, 8, {(unsigned short)(f * 100), 0, 0, 65535});
    ASSERT_TRUE(writer.submit(dir / ("w" + std::to_string(f) + ".png"), img.get(), 0, &err)) << err;
  }  // each image is copied: the caller's buffer may go at once
  ASSERT_TRUE(writer.finish(&err)) << err;
  for (int f = 0; f < 4; ++f) {
    std::unique_ptr<_image_str, void (*)(_image_str*)> back(image_read(dir / ("w" + std::to_string(f) + ".png"), &err),
                                                            img_delete);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(pixel(back.get(), 3, 3).r, f * 100);
  }
  auto img = image(16, 8, {0, 0, 0, 0});
  ASSERT_TRUE(writer.submit(dir / "missing/x.png", img.get(), 0, &err));
  EXPECT_FALSE(writer.finish(&err));
  EXPECT_NE(err.find("missing/x.png"), std::string::npos) << err;
}

// Without a thread of its own the writer writes each image before submit
// returns, as the host writes a frame past its budget: every frame is
// there, and a write that fails says so at once.
TEST(Images, AWriterWithoutAThreadWritesEachImageBeforeSubmitReturns) {
  TempDir dir;
  host_limit_thread_starts(0);
  {
    ImageWriter writer;
    std::string err;
    for (int f = 0; f < 3; ++f) {
      auto img = image(16, 8, {(unsigned short)(f * 1000 + 7), 0, 0, 65535});
      const std::string path = dir / ("w" + std::to_string(f) + ".png");
      ASSERT_TRUE(writer.submit(path, img.get(), 0, &err)) << err;
      img.reset();  // written already: nothing of it is needed after submit
      std::unique_ptr<_image_str, void (*)(_image_str*)> back(image_read(path, &err), img_delete);
      ASSERT_TRUE(back) << "frame " << f << " not written when submit returned: " << err;
      EXPECT_EQ(pixel(back.get(), 3, 3).r, f * 1000 + 7);
    }
    auto img = image(16, 8, {0, 0, 0, 0});
    EXPECT_FALSE(writer.submit(dir / "missing/x.png", img.get(), 0, &err));
    EXPECT_NE(err.find("missing/x.png"), std::string::npos) << err;
  }
  host_limit_thread_starts(-1);
}

TEST(Images, TestPictureIsDeterministicAndOpaque) {
  auto a = image(192, 108, {0, 0, 0, 0});
  auto b = image(192, 108, {1, 1, 1, 1});
  smp_set_threads(1);
  make_test_picture(a.get());
  smp_set_threads(5);
  make_test_picture(b.get());
  smp_set_threads(0);
  EXPECT_EQ(std::memcmp(a->data, b->data, 192 * 108 * 4 * 2), 0);
  const int top = 107;
  EXPECT_EQ(pixel(a.get(), 2, top).r, 65535);  // white bar at the top left
  EXPECT_EQ(pixel(a.get(), 2, top).b, 65535);
  Px black = pixel(a.get(), 189, top);  // black bar at the top right
  EXPECT_EQ(black.r + black.g + black.b, 0);
  // Grey ramp at 45% from the top: value = (x + 0.5) / width.
  Px g = pixel(a.get(), 10, 108 - 1 - 48);
  EXPECT_EQ(g.r, (unsigned short)std::lround((10.5 / 192) * 65535));
  for (int i = 0; i < 192 * 108; ++i) ASSERT_EQ(a->data[i * 4 + 3], 65535);
}

// ---------------------------------------------------------------- plug-ins

TEST(Plugins, TestPluginLoadsListsCreatesAndRestores) {
  PluginLibrary lib({std::string(ZEPHRONS_BUILD_DIR) + "/test-plugins"});
  std::string err;
  const PluginModule* m = lib.find("Zephrons.TestGain", &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->guid.size(), 36u);
  PluginDescription d;
  ASSERT_TRUE(PluginLibrary::describe(*m, &d));
  EXPECT_EQ(d.min_inputs, 1);
  EXPECT_EQ(d.max_inputs, 2);
  EXPECT_NE(d.version.find("Version 5.0"), std::string::npos);
  std::unique_ptr<FXNode> node(PluginLibrary::create(*m));
  ASSERT_TRUE(node);
  EXPECT_STREQ(node->get_name(), "Zephrons.TestGain");
  CWidget* gain = find_control(node.get(), "Gain", &err);
  ASSERT_TRUE(gain);
  gain->set_static(num(2.5));
  RegV saved;
  node->reg_save(saved);
  std::unique_ptr<FXNode> back(PluginLibrary::load(*m, saved));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->reg_error.empty()) << back->reg_error;
  EXPECT_EQ(find_control(back.get(), "Gain", &err)->static_value().v[0], 2.5);
  saved.lines[0] = "0 numeric Gain lots";
  std::unique_ptr<FXNode> refused(PluginLibrary::load(*m, saved));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reg_error.rfind("line 1:", 0), 0u) << refused->reg_error;
  EXPECT_EQ(find_control(refused.get(), "Gain", &err)->static_value().v[0], 1);

  EXPECT_FALSE(lib.find("Zephrons.Nothing", &err));
  EXPECT_NE(err.find("no plug-in named Zephrons.Nothing"), std::string::npos) << err;
}

TEST(Plugins, ScanSkipsModulesThatAreNotPlugins) {
  TempDir dir;
  std::string lib = std::string(ZEPHRONS_BUILD_DIR) + "/lib/libfxhost.so";
  ASSERT_EQ(::symlink(lib.c_str(), (dir / "libfxhost.so").c_str()), 0);
  ASSERT_EQ(::symlink((std::string(ZEPHRONS_BUILD_DIR) + "/test-plugins/TestGain.so").c_str(),
                      (dir / "TestGain.so").c_str()),
            0);
  std::ofstream(dir / "broken.so") << "not a shared object";
  PluginLibrary plugins({dir.path()});
  std::vector<std::string> problems;
  std::vector<const PluginModule*> found = plugins.scan(&problems);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->type_name, "Zephrons.TestGain");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("broken.so"), std::string::npos);
  EXPECT_NE(problems[1].find("not a plug-in"), std::string::npos) << problems[1];
}

TEST(Plugins, DefaultFoldersFollowTheEnvironment) {
  const char* old = std::getenv("ZEPHRONS_PLUGIN_PATH");
  std::string saved = old ? old : "";
  ::setenv("ZEPHRONS_PLUGIN_PATH", "/a::/b/c:", 1);
  EXPECT_EQ(PluginLibrary::default_folders(), (std::vector<std::string>{"/a", "/b/c"}));
  ::unsetenv("ZEPHRONS_PLUGIN_PATH");
  std::vector<std::string> def = PluginLibrary::default_folders();
  ASSERT_EQ(def.size(), 1u);
  char a[PATH_MAX], b[PATH_MAX];  // beside the program's bin/
  std::string want = std::string(ZEPHRONS_BUILD_DIR) + "/plugins";
  EXPECT_EQ(std::string(::realpath(def[0].c_str(), a) ? a : def[0].c_str()),
            std::string(::realpath(want.c_str(), b) ? b : want.c_str()));
  if (old) ::setenv("ZEPHRONS_PLUGIN_PATH", saved.c_str(), 1);
}

}  // namespace
