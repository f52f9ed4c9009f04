// Platform layer and program support: registry mapping, folders, clock,
// sleep, locks, exit handlers and the console-event thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/program_support.h"
#include "platform/platform.h"

namespace {

using platform::RegistryRoot;

// The caller gets an empty string when mkdtemp fails and has to check for it. The template must be
// a writable local array, since mkdtemp puts the chosen name over the X characters, and the name
// is copied into the string before that array goes out of scope.
std::string temp_dir() {
  char tmpl[] = "/tmp/zephrons_platform_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

std::string query(RegistryRoot root, const char* key, const char* value, uint32_t* type) {
  std::string data;
  if (!platform::registry_query(root, key, value, type, &data)) return "<none>";
  return data;
}

TEST(PlatformRegistry, EnvironmentKeysMapToProcessEnvironment) {
  setenv("ZQ7_TEST_VALUE", "abc", 1);
  uint32_t type = 0;
  // Key names ignore case; string data carries its NUL.
  EXPECT_EQ(query(RegistryRoot::LocalMachine,
                  "system\\currentcontrolset\\control\\session manager\\environment",
                  "ZQ7_TEST_VALUE", &type),
            std::string("abc\0", 4));
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(query(RegistryRoot::CurrentUser, "Environment", "ZQ7_TEST_VALUE", &type),
            std::string("abc\0", 4));
  // Once the variable is gone the same lookup must miss, so an answer remembered from the queries
  // above would fail here.
  unsetenv("ZQ7_TEST_VALUE");
  EXPECT_EQ(query(RegistryRoot::LocalMachine, platform::kEnvironmentKeySystem, "ZQ7_TEST_VALUE",
                  &type),
            "<none>");
  EXPECT_TRUE(platform::registry_key_exists(RegistryRoot::LocalMachine,
                                            platform::kEnvironmentKeySystem));
  EXPECT_FALSE(platform::registry_key_exists(RegistryRoot::LocalMachine, "SOFTWARE\\Nothing"));
  EXPECT_FALSE(platform::registry_key_exists(RegistryRoot::CurrentUser,
                                             platform::kCurrentVersionKey));
}

TEST(PlatformRegistry, ProgramFilesDirSetting) {
  struct Case {
    const char* env;  // null: unset
    const char* expected;
  };
  // An unset variable and an empty one both give the default folder; only non-empty text replaces
  // it.
  const Case cases[] = {{nullptr, "/opt"}, {"", "/opt"}, {"/srv/apps", "/srv/apps"}};
  for (const Case& c : cases) {
    if (c.env)
      setenv("ProgramFilesDir", c.env, 1);
    else
      unsetenv("ProgramFilesDir");
    uint32_t type = 0;
    // The expected string is built with strlen + 1 so that the terminating NUL counts: "/opt" has
    // to come back as 5 bytes.
    EXPECT_EQ(query(RegistryRoot::LocalMachine, platform::kCurrentVersionKey, "ProgramFilesDir",
                    &type),
              std::string(c.expected, strlen(c.expected) + 1))
        << (c.env ? c.env : "(unset)");
    EXPECT_EQ(type, platform::kRegSz);
  }
  unsetenv("ProgramFilesDir");
}

TEST(ProgramSupport, ReadRegistryString) {
  setenv("ProgramFilesDir", "/srv/apps", 1);
  // The string is handed over to the caller, who releases it with free.
  char* s = read_registry_string(platform::kCurrentVersionKey, "ProgramFilesDir");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "/srv/apps");
  free(s);
  unsetenv("ProgramFilesDir");

  // A missing value under a known key and a known value name under a missing key both give null.
  EXPECT_EQ(read_registry_string(platform::kCurrentVersionKey, "NoSuchValue"), nullptr);
  EXPECT_EQ(read_registry_string("SOFTWARE\\Nothing", "ProgramFilesDir"), nullptr);

  // Three stored values probe the type and size rules: a number and a zero-length string must both
  // read as null, while the expandable string is accepted. Its size of 6 is the five characters of
  // the path plus the NUL.
  const uint32_t dword = 7;
  platform::registry_set_value(RegistryRoot::LocalMachine, "SOFTWARE\\Zq7", "Number",
                               platform::kRegDword, &dword, sizeof dword);
  platform::registry_set_value(RegistryRoot::LocalMachine, "SOFTWARE\\Zq7", "Empty",
                               platform::kRegSz, "", 0);
  platform::registry_set_value(RegistryRoot::LocalMachine, "SOFTWARE\\Zq7", "Path",
                               platform::kRegExpandSz, "%X%\\y", 6);
  EXPECT_EQ(read_registry_string("SOFTWARE\\Zq7", "Number"), nullptr);
  EXPECT_EQ(read_registry_string("SOFTWARE\\Zq7", "Empty"), nullptr);
  s = read_registry_string("SOFTWARE\\Zq7", "Path");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "%X%\\y");  // not expanded
  free(s);
  // Drops the values stored above so that they do not outlast this test.
  platform::registry_clear_values();
}

TEST(PlatformFiles, FoldersArePrivateAndStatReportsType) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  // The mask is fixed so that the mode check means something: a plain 0777 request would give 0755
  // under 022, so the 0700 expected below has to come from make_directory itself.
  const mode_t old_mask = umask(022);
  const std::string sub = dir + "/sub";
  EXPECT_TRUE(platform::make_directory(sub.c_str()));
  EXPECT_FALSE(platform::make_directory(sub.c_str()));  // exists
  unsigned mode = 0;
  int64_t size = -1;
  ASSERT_TRUE(platform::stat_path(sub.c_str(), &mode, &size));
  // The bits under 0xF000 hold the file type: 0x4000 is a directory and 0x8000, further down, a
  // regular file.
  EXPECT_EQ(mode & 0xF000u, 0x4000u);
  EXPECT_EQ(mode & 0777u, 0700u);

  const std::string file = sub + "/f.txt";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite("12345", 1, 5, f);
  fclose(f);
  ASSERT_TRUE(platform::stat_path(file.c_str(), &mode, &size));
  EXPECT_EQ(mode & 0xF000u, 0x8000u);
  EXPECT_EQ(size, 5);
  EXPECT_TRUE(platform::set_mode(file.c_str(), 0400));
  // The size pointer may be null when only the mode is wanted.
  ASSERT_TRUE(platform::stat_path(file.c_str(), &mode, nullptr));
  EXPECT_EQ(mode & 0777u, 0400u);

  const std::string moved = sub + "/g.txt";
  EXPECT_TRUE(platform::rename_path(file.c_str(), moved.c_str()));
  EXPECT_FALSE(platform::stat_path(file.c_str(), &mode, nullptr));
  EXPECT_TRUE(platform::remove_file(moved.c_str()));
  EXPECT_FALSE(platform::remove_file(moved.c_str()));
  EXPECT_FALSE(platform::stat_path(nullptr, &mode, nullptr));
  umask(old_mask);
  std::filesystem::remove_all(dir);
}

TEST(PlatformSystem, PageSizeProcessorsAndCounter) {
  const long page = platform::page_size();
  EXPECT_GE(page, 4096);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0.
  EXPECT_EQ(page & (page - 1), 0);
  EXPECT_GE(platform::processor_count(), 1);
  EXPECT_EQ(platform::perf_frequency(), 1000000000);
  const int64_t a = platform::perf_counter();
  const int64_t b = platform::perf_counter();
  // Two readings in a row may be equal, so only a step backwards fails.
  EXPECT_LE(a, b);
  const int tod = platform::local_seconds_of_day();
  EXPECT_GE(tod, 0);
  EXPECT_LT(tod, 86400);
}

TEST(ProgramSupport, SleepRounding) {
  struct Case {
    int64_t ns;
    uint32_t ms;
  };
  // Nanoseconds are cut down to whole milliseconds, with at least 1 for short, zero or negative
  // times: 2999999 gives 2 and -5 gives 1. The count is then taken modulo 2^32, so 4294967297 ms
  // becomes 1.
  const Case cases[] = {
      {1000000, 1},
      {1000001, 1},
      {2999999, 2},
      {-5, 1},
      {0, 1},
      {100000000, 100},
      {4294967295LL * 1000000, 0},  // all 32 bits set: the infinite wait, skipped
      {4294967296LL * 1000000, 0},  // 32-bit count wraps to 0: no sleep
      {4294967297LL * 1000000, 1},  // wraps to 1
  };
  for (const Case& c : cases) EXPECT_EQ(sleep_ns_milliseconds(c.ns), c.ms) << c.ns;
  EXPECT_EQ(sleep_ns(-5), 0);
}

// The empty body matters: the default action of SIGUSR1 would end the process, and an ignored
// signal would not interrupt the sleep.
void ignore_signal(int) {}

TEST(ProgramSupport, SleepLastsAtLeastItsCountThroughSignals) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = ignore_signal;
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  const pthread_t self = pthread_self();
  // Signals go to the sleeping thread by pthread_kill, because one sent to the process could be
  // delivered to another thread. Five of them about 5 ms apart start well inside the 60 ms sleep.
  std::thread poker([self] {
    for (int i = 0; i < 5; ++i) {
      usleep(5000);
      pthread_kill(self, SIGUSR1);
    }
  });
  const double t0 = seconds_now();
  sleep_ns(60000000);  // 60 ms, interrupted several times
  const double t1 = seconds_now();
  // Join before the old action is put back, or a late signal could meet the default action and end
  // the test program.
  poker.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(t1 - t0, 0.060);
}

TEST(ProgramSupport, CriticalSectionIsRecursiveAndExcludesOthers) {
  // With true the section comes back already entered, so the enter below makes the depth 2 and two
  // leaves are needed to free it.
  CriticalSection* cs = critical_section_new(true);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(critical_section_enter(cs), 0);  // again, same thread
  std::atomic<bool> other_got_it{false};
  // The attempt needs a second thread, since a recursive mutex would admit its owner again. It
  // uses try_lock because a blocking enter would never return while this thread waits in join.
  std::thread other([&] {
    if (cs->mutex.try_lock()) {
      other_got_it = true;
      cs->mutex.unlock();
    }
  });
  other.join();
  EXPECT_FALSE(other_got_it);
  EXPECT_EQ(critical_section_leave(cs), 0);
  EXPECT_EQ(critical_section_leave(cs), 0);
  std::thread after([&] {
    critical_section_enter(cs);
    other_got_it = true;
    critical_section_leave(cs);
  });
  after.join();
  EXPECT_TRUE(other_got_it);
  critical_section_delete(cs);
}

// Handlers receive only an int, so they reach the test's local vector through this pointer, which
// must be set before any handler runs.
std::vector<int>* g_ran = nullptr;
void record_handler(int data) { g_ran->push_back(data); }

TEST(ProgramSupport, ExitHandlersRunLastInFirstOutOnce) {
  std::vector<int> ran;
  g_ran = &ran;
  add_exit_handler(nullptr, 99);  // ignored
  add_exit_handler(record_handler, 1);
  add_exit_handler(record_handler, 2);
  add_exit_handler(record_handler, 3);
  run_exit_handlers();
  EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
  run_exit_handlers();  // list is empty now
  EXPECT_EQ(ran.size(), 3u);
  add_exit_handler(record_handler, 4);  // installs again
  run_exit_handlers();
  EXPECT_EQ(ran, (std::vector<int>{3, 2, 1, 4}));
  g_ran = nullptr;
}

// Child side of the console-event test: reports each handler as
// "<data><m|t>" where m means the main thread and t another thread.
int g_report_fd = -1;
pthread_t g_main_thread;
void report_handler(int data) {
  char text[4] = {static_cast<char>('0' + data),
                  pthread_equal(pthread_self(), g_main_thread) ? 'm' : 't', 0, 0};
  // A handler outside a signal handler may use stdio and the heap freely.
  std::string* s = new std::string(text);
  // Exit codes 90 and 91 mark failures inside the child, which the parent sees as a wrong exit
  // status.
  if (write(g_report_fd, s->data(), s->size()) < 0) _exit(90);
  delete s;
}

TEST(ProgramSupport, ConsoleEventRunsHandlersOnTheirOwnThreadAndEnds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    alarm(20);  // never hang the parent
    g_report_fd = fds[1];
    g_main_thread = pthread_self();
    add_exit_handler(report_handler, 1);
    add_exit_handler(report_handler, 2);
    // No signal handler is installed for the console events.
    struct sigaction sa;
    sigaction(SIGTERM, nullptr, &sa);
    if (sa.sa_handler != SIG_DFL) _exit(91);
    kill(getpid(), SIGTERM);
    // The main thread never leaves this loop, so the exit status and the report must both come
    // from another thread.
    for (;;) sleep(1);
  }
  // The parent has to close its own copy of the write end, otherwise the read loop below would
  // never see end of file after the child exits.
  close(fds[1]);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  // Handler 2 was added last and runs first, and both report a thread other than the main one.
  EXPECT_EQ(got, "2t1t");
}

}  // namespace
