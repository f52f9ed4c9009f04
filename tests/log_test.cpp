// Levelled log: line format, levels, continuation lines, clock, locking,
// redirection to a file and the start-up banner.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/home_directory.h"
#include "framework/log.h"

namespace {

// Reads the whole stream from its start, wherever writing left off. The flush comes first, as text
// still in the buffer would otherwise be missed. The stream stays open and the caller closes it.
std::string drain(FILE* f) {
  fflush(f);
  rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// A line feed ends a line rather than starting one: "a\nb\n" and "a\nb" both give two lines. Blank
// lines in between are kept, so the tests' line counts also catch a stray line feed.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Captures what is written to a file descriptor (1 or 2) while alive.
class FdCapture {
 public:
  // Flushing first sends text that was buffered earlier to the old target, not into the capture.
  // Working on the descriptor catches stdio output and plain write calls alike.
  explicit FdCapture(int fd) : fd_(fd) {
    fflush(nullptr);
    file_ = tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  // Call it exactly once: it gives the descriptor back and closes both the duplicate and the file.
  // The flush must come before dup2, or buffered text would go to the restored target and be
  // missing from the result.
  std::string finish() {
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::string s = drain(file_);
    fclose(file_);
    return s;
  }

 private:
  int fd_;
  // A duplicate of the descriptor's first target, held from the constructor until finish puts it
  // back.
  int saved_;
  FILE* file_;
};

const std::regex kStamped(R"(\(Q7 LIB\) \d\d:\d\d:\d\d\.\d\d (ERROR|WARN |INFO |DEBUG|TRACE): .*)");

TEST(Log, LineFormat) {
  FILE* f = tmpfile();
  Log log(f);
  // A new log lets levels 1 to 3 through. The last level of -1 says that no line has been written
  // yet, so there is nothing to continue.
  EXPECT_EQ(log.get_level(), 3);
  EXPECT_EQ(log.last_level, -1);
  EXPECT_STREQ(log.tag, "(Q7 LIB)");
  // Text without a line feed gets one from the log, and text that ends in one gets no second: the
  // four calls, one of them with empty text, give exactly four lines.
  EXPECT_EQ(log_write(&log, 3, "value %d", 42), 1);
  log_continue(&log, "more %s\n", "text");
  log_write(&log, 1, "%s", "");
  log_write(&log, 2, "done\n");
  const std::vector<std::string> lines = lines_of(drain(f));
  ASSERT_EQ(lines.size(), 4u);
  // The first stamped line shows whole seconds.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\(Q7 LIB\) \d\d:\d\d:\d\d\.00 INFO : value 42)")))
      << lines[0];
  EXPECT_EQ(lines[1], "(Q7 LIB)                  : more text");
  // Both prefixes put the colon at column 26: 8 for the tag, 1 space, 11 for the time, 1 space and
  // 5 for the level name, against the tag and 18 spaces.
  EXPECT_EQ(lines[0].find(": value"), lines[1].find(": more"));  // colons line up
  // Only the first stamped line is sure to end in ".00", so from here on any 11 characters pass as
  // the time.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\(Q7 LIB\) .{11} ERROR: )"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\(Q7 LIB\) .{11} WARN : done)"))) << lines[3];
  fclose(f);
}

TEST(Log, LevelThreshold) {
  struct Case {
    int threshold;
    int level;
    const char* name;  // null: dropped
  };
  // A level is written if it is at least 1 and not above the threshold. Levels past 5 count as 5,
  // so 9 passes threshold 5 as TRACE; levels 0 and -2 are dropped under threshold 3, and
  // thresholds 0 and -1 silence even errors.
  const Case cases[] = {
      {3, 1, "ERROR"}, {3, 2, "WARN "}, {3, 3, "INFO "}, {3, 4, nullptr}, {3, 5, nullptr},
      {3, 0, nullptr}, {3, -2, nullptr}, {5, 9, "TRACE"}, {5, 4, "DEBUG"}, {0, 1, nullptr},
      {-1, 1, nullptr},
  };
  for (const Case& c : cases) {
    FILE* f = tmpfile();
    Log log(f);
    log.set_level(c.threshold);
    log_write(&log, c.level, "x");
    // The continuation must share the fate of the line before it, so a dropped case has to leave
    // the file wholly empty.
    log_continue(&log, "y");
    const std::string got = drain(f);
    if (!c.name) {
      EXPECT_EQ(got, "") << c.threshold << " " << c.level;
    } else {
      const std::vector<std::string> lines = lines_of(got);
      ASSERT_EQ(lines.size(), 2u) << got;
      // The first 21 characters are the tag (8), a space, the time (11) and a space; the level
      // name starts right after them.
      EXPECT_EQ(lines[0].substr(21), std::string(c.name) + ": x");
      EXPECT_EQ(lines[1], "(Q7 LIB)                  : y");
    }
    fclose(f);
  }
}

// A continuation follows the line last asked for, not the line last written. "hidden too" must not
// attach itself to "shown", which is still the last line in the file.
TEST(Log, ContinuationOfADroppedLineIsDropped) {
  FILE* f = tmpfile();
  Log log(f);
  log_write(&log, 3, "shown");
  log_write(&log, 4, "hidden");
  log_continue(&log, "hidden too");
  log_write(&log, 0, "never");
  log_continue(&log, "nor this");
  const std::vector<std::string> lines = lines_of(drain(f));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO : shown"), std::string::npos);
  fclose(f);
}

TEST(Log, TextIsCutToFitTheNewline) {
  FILE* f = tmpfile();
  Log log(f);
  const std::string big(5000, 'k');
  log_continue(&log, "x");  // nothing written before: dropped
  log_write(&log, 3, "%s", big.c_str());
  log_continue(&log, "%s", big.c_str());
  const std::vector<std::string> lines = lines_of(drain(f));
  ASSERT_EQ(lines.size(), 2u);
  // The limit of 4094 is on the text alone; the prefix of 28 comes on top. Of the 5000 letters 906
  // are lost, but the line feed is still there, as the second line starts on its own.
  EXPECT_EQ(lines[0].size(), 28u + 4094u);  // "(Q7 LIB) hh:mm:ss.ss INFO : " + text
  EXPECT_EQ(lines[1].size(), 28u + 4094u);
  fclose(f);
}

TEST(Log, ClockFollowsTimeOfDayAndWrapsAtMidnight) {
  struct Case {
    double origin, time_of_day, now;
    int hours, minutes;
    double seconds;
  };
  // The clock is the time of day at the origin plus the time since, modulo 86400. First row: 86399
  // + 2.5 = 86401.5, which wraps to 1.5. Third row: 3600 + 259200 + 61.25 leaves 3661.25 after
  // three whole days, or 1:01:01.25, so taking off a single day would not do.
  const Case cases[] = {
      {1000.0, 86399.0, 1002.5, 0, 0, 1.5},        // 23:59:59 + 2.5 s
      {1000.0, 50709.0, 1000.37, 14, 5, 9.37},     // 14:05:09 + 0.37 s
      {1000.0, 3600.0, 1000.0 + 3 * 86400.0 + 61.25, 1, 1, 1.25},
  };
  for (const Case& c : cases) {
    // No stream is needed, since time_of_day only calculates and writes nothing.
    Log log(nullptr);
    log.origin = c.origin;
    log.origin_time_of_day = c.time_of_day;
    int h = -1, m = -1;
    double s = -1;
    log.time_of_day(c.now, &h, &m, &s);
    EXPECT_EQ(h, c.hours);
    EXPECT_EQ(m, c.minutes);
    EXPECT_NEAR(s, c.seconds, 1e-6);
    // Reading the clock forwards must not move the origin, or later times would be worked out from
    // a changed base.
    EXPECT_EQ(log.origin, c.origin);
  }
  // The counter going back sets the clock again.
  Log log(nullptr);
  log.origin = 5000.0;
  log.origin_time_of_day = 100.0;
  int h, m;
  double s;
  // 4000 lies before the origin of 5000, so the origin moves to 4000 and the time of day is taken
  // anew. No time has passed since then, which is why the seconds must equal those of the new
  // origin, whatever the hour of the test run.
  log.time_of_day(4000.0, &h, &m, &s);
  EXPECT_EQ(log.origin, 4000.0);
  EXPECT_EQ(s, static_cast<double>(static_cast<int>(log.origin_time_of_day) % 60));
}

TEST(Log, GlobalPrintfWritesTextUnchanged) {
  init_global_log();
  FILE* f = tmpfile();
  global_log()->out = f;
  // The percent signs arrive in an argument and must come out as they are: text that has been
  // formatted once may not be used as a format again.
  log_printf(3, "%s", "100%s %d");
  log_printf_continue("%d%%", 5);
  // Level 4 is above the starting threshold of 3, so this line and its continuation are missing
  // from the four lines counted below.
  log_printf(4, "debug");
  log_printf_continue("debug more");
  log_printf_locked(2, "locked %s", "line");
  log_printf_continue_locked("and more");
  const std::vector<std::string> lines = lines_of(drain(f));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(21), "INFO : 100%s %d");
  EXPECT_EQ(lines[1], "(Q7 LIB)                  : 5%");
  EXPECT_EQ(lines[2].substr(21), "WARN : locked line");
  EXPECT_EQ(lines[3], "(Q7 LIB)                  : and more");
  // The global log is set up afresh before the stream is closed, so that it is not left holding a
  // closed FILE. The other tests that lend it a stream keep the same order.
  init_global_log();
  fclose(f);
}

TEST(Log, TagAndLevelOfTheGlobalLog) {
  init_global_log();
  FILE* f = tmpfile();
  global_log()->out = f;
  set_log_tag("PsRasterServer");
  EXPECT_STREQ(global_log()->tag, "(PsRasterServer)");
  set_log_level(5);
  log_printf(5, "trace");
  // A level of -1 drops the log's stream without closing it: the test can still read f below and
  // closes it itself.
  set_log_level(-1);
  EXPECT_EQ(global_log()->out, nullptr);
  log_printf(1, "off");
  log_printf_continue("off too");
  const std::vector<std::string> lines = lines_of(drain(f));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\(PsRasterServer\) .{11} TRACE: trace)")))
      << lines[0];
  fclose(f);

  // A later level starts again on standard error.
  set_log_level(3);
  // Raising the level gave the log standard error in place of the dropped stream. The capture
  // works on descriptor 2, so it catches this although the log holds stderr itself.
  FdCapture err(2);
  log_printf(3, "back");
  const std::string got = err.finish();
  EXPECT_NE(got.find("(PsRasterServer) "), std::string::npos);
  EXPECT_NE(got.find(" INFO : back\n"), std::string::npos);
  EXPECT_EQ(global_log()->out, stderr);

  set_log_tag(std::string(200, 't').c_str());
  // The stored tag is cut to 79 characters, and the 200 letters must not run past its end.
  EXPECT_EQ(strlen(global_log()->tag), 79u);
  init_global_log();
}

// Four threads write 300 pairs, 2400 lines in all, and each line must match one of two patterns in
// full; two lines run together would match neither. Which continuation follows which line is left
// open, as another thread may write between the two calls.
TEST(Log, ServiceModeKeepsLinesWhole) {
  init_global_log();
  FILE* f = tmpfile();
  global_log()->out = f;
  set_log_service_mode(true);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        log_printf(3, "thread %d line %d", t, i);
        log_printf_continue("t%d", t);
      }
    });
  }
  for (auto& th : threads) th.join();
  set_log_service_mode(false);
  const std::vector<std::string> lines = lines_of(drain(f));
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kThreads * kLines));
  const std::regex stamped(R"(\(Q7 LIB\) \d\d:\d\d:\d\d\.\d\d INFO : thread [0-3] line \d+)");
  const std::regex continued(R"(\(Q7 LIB\)                  : t[0-3])");
  int stamped_count = 0;
  for (const std::string& l : lines) {
    if (std::regex_match(l, stamped))
      ++stamped_count;
    else
      EXPECT_TRUE(std::regex_match(l, continued)) << l;
  }
  EXPECT_EQ(stamped_count, kThreads * kLines);
  init_global_log();
  fclose(f);
}

TEST(Log, ServiceModeWritesEachLineAsOneLine) {
  // A name holding a line break and other control characters cannot start
  // a line of its own: only the text's final line feed ends the line.
  init_global_log();
  FILE* f = tmpfile();
  global_log()->out = f;
  set_log_service_mode(true);
  log_printf(3, "Job: %s\n", "a\n(Q7 LIB) 00:00:00.00 INFO : forged\x01\t\r\x7f\x1b");
  // Only the last of the three line feeds ends the line. The other two are part of the text and
  // come out as a backslash and an n, which gives "x\ny\n" on one line.
  log_printf_continue("%s", "x\ny\n\n");
  log_printf(3, "%s", "\n");
  // Four times as long once escaped, and still one whole line.
  log_printf(3, "%s", std::string(3000, '\x02').c_str());
  // C1 controls as UTF-8 and as lone bytes, beside characters of two and
  // three bytes (the euro sign's second byte is 0x82), which stay, a
  // three-byte sequence cut short after its second byte and a lead byte at
  // the end, which are written out.
  log_printf(3, "%s", "\xc2\x9b" "2J\x9b" "2J\xc2\x85" "x\xc3\xa9\xe2\x82\xac\xe9\x80" "e\xc2");
  set_log_service_mode(false);
  log_printf(3, "%s", "plug-in\ntext\n");
  const std::vector<std::string> lines = lines_of(drain(f));
  // Five calls in service mode give one line each, and the last call, made out of that mode, gives
  // two.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].substr(21), "INFO : Job: a\\n(Q7 LIB) 00:00:00.00 INFO : forged\\x01\\t\\r\\x7f\\x1b");
  EXPECT_EQ(lines[1], "(Q7 LIB)                  : x\\ny\\n");
  EXPECT_EQ(lines[2].substr(21), "INFO : ");
  std::string escaped;
  for (int i = 0; i < 3000; ++i) escaped += "\\x02";
  // 3000 bytes become 12000 characters, well past the 4094 at which TextIsCutToFitTheNewline sees
  // text cut, so the cut must not fall on the escaped text.
  EXPECT_EQ(lines[3].substr(21), "INFO : " + escaped);
  // The bytes e9 80 want a third byte, but an "e" follows: both are written out and the "e" stays.
  // The c2 at the end has nothing after it and is written out too.
  EXPECT_EQ(lines[4].substr(21), "INFO : \\xc2\\x9b2J\\x9b2J\\xc2\\x85x\xc3\xa9\xe2\x82\xac\\xe9\\x80" "e\\xc2");
  // Out of service mode the text stands as it is.
  EXPECT_EQ(lines[5].substr(21), "INFO : plug-in");
  EXPECT_EQ(lines[6], "text");
  init_global_log();
  fclose(f);
}

TEST(Log, EscapingWritesOutFormatCharactersAndBytesThatStartNoCharacter) {
  // The bytes of each character worked out from its code point: three bytes
  // 1110xxxx 10xxxxxx 10xxxxxx hold 4 + 6 + 6 bits, four bytes 3 + 6 + 6 + 6.
  struct Case {
    const char* label;
    std::string text, escaped;
  };
  // For example, U+202E is 0010 000000 101110 in bits, which gives e2 80 ae. Literals are split
  // where a hex digit follows an escape, as in "\xae" "b", because C++ would otherwise read the b
  // as part of the number.
  const Case cases[] = {
      // Format characters (Unicode's category Cf) and the line separators.
      {"right-to-left override U+202E", "a\xe2\x80\xae" "b", "a\\xe2\\x80\\xaeb"},
      {"left-to-right isolate U+2066 and its end U+2069", "\xe2\x81\xa6" "x\xe2\x81\xa9",
       "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
      {"zero-width space U+200B", "\xe2\x80\x8b", "\\xe2\\x80\\x8b"},
      {"byte order mark U+FEFF", "\xef\xbb\xbf" "job", "\\xef\\xbb\\xbfjob"},
      {"soft hyphen U+00AD", "\xc2\xad", "\\xc2\\xad"},
      {"Arabic letter mark U+061C", "\xd8\x9c", "\\xd8\\x9c"},
      {"tag letter A U+E0041", "\xf3\xa0\x81\x81", "\\xf3\\xa0\\x81\\x81"},
      {"musical begin beam U+1D173", "\xf0\x9d\x85\xb3", "\\xf0\\x9d\\x85\\xb3"},
      {"line separator U+2028", "1\xe2\x80\xa8" "2", "1\\xe2\\x80\\xa82"},
      // Their neighbours, and ordinary characters, stay.
      {"hyphenation point U+2027 and narrow no-break space U+202F", "\xe2\x80\xa7\xe2\x80\xaf",
       "\xe2\x80\xa7\xe2\x80\xaf"},
      {"no-break space U+00A0 and registered sign U+00AE", "\xc2\xa0\xc2\xae", "\xc2\xa0\xc2\xae"},
      {"e acute, euro, a CJK ideograph, an emoji", "\xc3\xa9\xe2\x82\xac\xe4\xb8\xad\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"U+FFFD and the last code point U+10FFFF", "\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
      // Bytes that start no character, each alone.
      {"a lone continuation byte", "\xbd", "\\xbd"},
      {"a Latin-1 letter", "caf\xe9", "caf\\xe9"},
      {"a sequence cut short by the end", "\xe2\x82", "\\xe2\\x82"},
      {"a sequence cut short by ASCII", "\xf0\x9f\x98" "x", "\\xf0\\x9f\\x98x"},
      {"a lead byte before a whole character", "\xe2\xe2\x82\xac", "\\xe2\xe2\x82\xac"},
      {"overlong slashes of two, three and four bytes", "\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf",
       "\\xc0\\xaf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf"},
      {"an overlong C1 BF", "\xc1\xbf", "\\xc1\\xbf"},
      {"a surrogate U+D800", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"U+110000, past the last code point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"lead bytes F5 and FF", "\xf5\x80\xff", "\\xf5\\x80\\xff"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_log_escaped(&out, c.text.data(), c.text.size());
    EXPECT_EQ(out, c.escaped) << c.label;
    // What it writes is left as it is by a second escaping.
    std::string again;
    // This holds only because a backslash is itself left alone. The price is that a name which
    // already contains the characters \x02 looks the same in the log as an escaped control byte.
    append_log_escaped(&again, out.data(), out.size());
    EXPECT_EQ(again, out) << c.label;
  }
  // Every line of the service's log, written through the same escaping.
  init_global_log();
  FILE* f = tmpfile();
  global_log()->out = f;
  set_log_service_mode(true);
  log_printf(3, "Job: %s\n", "evil\xe2\x80\xae" "fdp.ps\xbd");
  set_log_service_mode(false);
  const std::vector<std::string> lines = lines_of(drain(f));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(21), "INFO : Job: evil\\xe2\\x80\\xaefdp.ps\\xbd");
  init_global_log();
  fclose(f);
}

// Gives each test a home directory of its own through Q7_HOME_DIR, so that logs and settings never
// land in the user's real one.
class HomeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the directory's name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zephrons_log_XXXXXX";
    const char* d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    home_ = d;
    setenv("Q7_HOME_DIR", home_.c_str(), 1);
  }
  void TearDown() override {
    // The variable goes first, so nothing later in this process looks for a home that has been
    // deleted.
    unsetenv("Q7_HOME_DIR");
    std::filesystem::remove_all(home_);
  }
  std::string home_;
};

TEST_F(HomeLogTest, BannerGoesToStandardOutputAndTheLog) {
  init_global_log();
  FILE* f = tmpfile();
  global_log()->out = f;
  FdCapture out(1);
  print_banner("Abc", nullptr, nullptr);
  print_banner("Tool", "Jan  1 2024", "10:00:00");
  print_banner(nullptr, "x", "y");
  // The underline is as long as the name, the build line appears only when a date and time are
  // given, and a null name prints nothing. finish also gives standard output back before the
  // checks that follow can report to it.
  EXPECT_EQ(out.finish(), "\nAbc\n===\n\n\nTool\n====\n[Built on: Jan  1 2024 at 10:00:00]\n\n");
  const std::vector<std::string> lines = lines_of(drain(f));
  // The log gets the name as an INFO line and the rest as continuations, without the blank lines:
  // two lines for "Abc", three for "Tool".
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(21), "INFO : Abc");
  EXPECT_EQ(lines[1], "(Q7 LIB)                  : ===");
  EXPECT_EQ(lines[2].substr(21), "INFO : Tool");
  EXPECT_EQ(lines[3], "(Q7 LIB)                  : ====");
  EXPECT_EQ(lines[4], "(Q7 LIB)                  : [Built on: Jan  1 2024 at 10:00:00]");
  // The test does not make this directory itself, so it must have come from the calls above.
  EXPECT_TRUE(is_directory((home_ + "/Settings/Variables").c_str()));
  init_global_log();
  fclose(f);
}

TEST_F(HomeLogTest, RedirectToFileKeepsEarlierLogs) {
  // The Logs directory has to exist before the test can put an earlier log into it.
  ASSERT_EQ(make_standard_directories(), 1);
  const std::string logs = home_ + "/Logs/";
  FILE* old = fopen((logs + "PsRasterServer.log").c_str(), "w");
  ASSERT_NE(old, nullptr);
  fputs("earlier run\n", old);
  fclose(old);

  // Redirection takes over descriptor 2 of the whole process, so it happens in a child and the
  // test runner keeps its own standard error.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    init_global_log();
    // The exit codes tell the steps apart: 2 for the redirection, 3 for the plain write. _exit
    // also keeps the child from running the parent's exit handlers or writing out its buffered
    // output a second time.
    if (!redirect_log_to_file("PsRasterServer")) _exit(2);
    log_printf(3, "started %d", 7);
    // One line through the C stream and one straight to the descriptor: both must reach the file,
    // in this order.
    fputs("raw stderr\n", stderr);
    if (write(2, "fd2\n", 4) != 4) _exit(3);
    // _exit flushes no stdio buffers, so the log's line is found in the file only if it was
    // already passed on when written.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  FILE* f = fopen((logs + "PsRasterServer.log").c_str(), "r");
  ASSERT_NE(f, nullptr);
  const std::vector<std::string> lines = lines_of(drain(f));
  fclose(f);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex(R"(\(PsRasterServer\) \d\d:\d\d:\d\d\.00 INFO : started 7)")))
      << lines[0];
  EXPECT_EQ(lines[1], "raw stderr");
  EXPECT_EQ(lines[2], "fd2");
  // The earlier log has been moved aside whole under the number 1; the new file holds the three
  // new lines and nothing of the old.
  f = fopen((logs + "PsRasterServer.1.log").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(drain(f), "earlier run\n");
  fclose(f);
}

TEST_F(HomeLogTest, TheLogRollsAtItsSizeKeepingTenEarlierFiles) {
  // Entries of a 100-byte line and its 100-byte continuation, the roll at
  // 1000 bytes: each file takes five whole entries. 75 entries make 15
  // files; the newest 11 are kept, so entries 21..75 remain, 71..75 in
  // svc.log and 21..25 in svc.10.log.
  ASSERT_EQ(make_standard_directories(), 1);
  const std::string logs = home_ + "/Logs/";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    init_global_log();
    if (!redirect_log_to_file("svc")) _exit(2);
    // Set after the redirection and before the first entry, so the small limit holds for all 75.
    set_log_roll_size(1000);
    for (int k = 1; k <= 75; ++k) {
      // "(svc) hh:mm:ss.ss INFO : " and "(svc)" + 18 spaces + ": " are 25
      // characters; 74 more and the line feed make 100.
      log_printf(3, "entry %02d %s", k, std::string(65, 'e').c_str());
      log_printf_continue("entry %02d %s", k, std::string(65, 'c').c_str());
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (int j = 0; j <= 11; ++j) {
    const std::string name = logs + (j == 0 ? std::string("svc.log") : "svc." + std::to_string(j) + ".log");
    FILE* f = fopen(name.c_str(), "r");
    if (j == 11) {
      EXPECT_EQ(f, nullptr) << "only ten earlier files are kept";
      if (f) fclose(f);
      break;
    }
    ASSERT_NE(f, nullptr) << name;
    const std::string text = drain(f);
    fclose(f);
    // Ten lines of 100 bytes fill a file to exactly 1000. The next entry opens a new file, and a
    // continuation is never parted from its line.
    EXPECT_EQ(text.size(), 1000u) << name;
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 10u) << name;
    for (int i = 0; i < 5; ++i) {
      char entry[16];
      // File j ends with entry 75 - 5j, and its first is four lower: svc.log starts at 71,
      // svc.10.log at 75 - 50 - 4 = 21. Higher numbers are older files.
      snprintf(entry, sizeof entry, "entry %02d ", 75 - 5 * j - 4 + i);
      // The prefix is 25 characters here, not 28, as "(svc)" is three shorter than "(Q7 LIB)".
      EXPECT_EQ(lines[2 * i].substr(25), entry + std::string(65, 'e')) << name;
      EXPECT_EQ(lines[2 * i + 1], "(svc)                  : " + (entry + std::string(65, 'c'))) << name;
    }
  }
}

TEST(DebugConsole, WritesTheWholeText) {
  // Empty text counts as written, while null is refused.
  EXPECT_TRUE(debug_console_write(""));
  EXPECT_FALSE(debug_console_write(nullptr));
}

}  // namespace
