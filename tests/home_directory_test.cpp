// Home directory, standard folders, path helpers and stored variables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "file_bytes.h"
#include "framework/home_directory.h"
#include "platform/platform.h"

namespace {

// Checks the home directory lookup, the standard folders, the path helpers and the stored
// variables, for the most part against real files. Tests on the fixture get a new temporary root
// and a Q7_HOME_DIR naming a path under it, write or make what they need there, then compare
// return values, file modes and contents. Environment variables, registry values and the umask
// belong to the whole process, so what a test changes has to be put back or it reaches the next
// one. The path helper tests work on plain strings and need no fixture.
std::string make_temp_dir() {
  char tmpl[] = "/tmp/zephrons_home_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

// Returns the permission, set-id and sticky bits. A path that cannot be examined gives 0xFFFFFFFF,
// which no value masked with 07777 can equal, so a missing folder fails the comparison instead of
// passing as mode 0.
unsigned mode_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
  return static_cast<unsigned>(st.st_mode) & 07777u;
}

// A stored-variable file: little-endian int32 length, then the bytes.
std::string variable_bytes(int32_t length, const std::string& value) {
  // Going through an unsigned type keeps the shifts well defined for negative lengths: -1 becomes
  // 0xFFFFFFFF and is written as four FF bytes, while 259 (0x103) is written as 03 01 00 00.
  const uint32_t u = static_cast<uint32_t>(length);
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  return s + value;
}

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    ASSERT_FALSE(root_.empty());
    // The home is named here but not made. Tests that need it to exist call mkdir or
    // make_directories themselves, and the others rely on its absence to see it created.
    home_ = root_ + "/home";
    setenv("Q7_HOME_DIR", home_.c_str(), 1);
    // A value inherited from the shell that runs the tests would otherwise change the results once
    // Q7_HOME_DIR is unset.
    unsetenv("ProgramFilesDir");
  }
  void TearDown() override {
    unsetenv("Q7_HOME_DIR");
    unsetenv("ProgramFilesDir");
    // HomeDirectoryRules stores a ProgramFilesDir value in the registry, which would outlive the
    // test and decide the home of later ones.
    platform::registry_clear_values();
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  std::string home_;
};

// The lookup order is Q7_HOME_DIR taken as it stands, then ProgramFilesDir with "/Tarnwick" added,
// then the fixed "/opt/Tarnwick". Each step removes the setting that won before it to reveal the
// next one.
TEST_F(HomeTest, HomeDirectoryRules) {
  EXPECT_STREQ(get_home_directory(), home_.c_str());  // environment wins
  setenv("ProgramFilesDir", "/srv/apps", 1);
  EXPECT_STREQ(get_home_directory(), home_.c_str());

  unsetenv("Q7_HOME_DIR");
  EXPECT_STREQ(get_home_directory(), "/srv/apps/Tarnwick");
  unsetenv("ProgramFilesDir");
  EXPECT_STREQ(get_home_directory(), "/opt/Tarnwick");

  // An empty value does not count.
  setenv("Q7_HOME_DIR", "", 1);
  EXPECT_STREQ(get_home_directory(), "/opt/Tarnwick");

  // Stored size counts the NUL: 1022 characters are read, 1023 are refused
  // (no home at all rather than another one).
  setenv("ProgramFilesDir", "/srv/apps", 1);
  // The slash counts too: 1 + 1021 is 1022 characters, or 1023 bytes with the NUL. The other
  // string is one longer and reaches 1024 bytes.
  const std::string fits = "/" + std::string(1021, 'a');
  const std::string too_long = "/" + std::string(1022, 'a');
  setenv("Q7_HOME_DIR", fits.c_str(), 1);
  EXPECT_EQ(std::string(get_home_directory()), fits);
  setenv("Q7_HOME_DIR", too_long.c_str(), 1);
  // ProgramFilesDir is still valid at this point, so falling through to the next setting would
  // show up as "/srv/apps/Tarnwick".
  EXPECT_EQ(get_home_directory(), nullptr);

  // A setting that is not a string leaves the fixed default.
  unsetenv("Q7_HOME_DIR");
  const uint32_t dword = 1;
  platform::registry_set_value(platform::RegistryRoot::LocalMachine, platform::kCurrentVersionKey,
                               "ProgramFilesDir", platform::kRegDword, &dword, sizeof dword);
  // The environment still holds ProgramFilesDir=/srv/apps here. Getting the fixed default shows
  // that the stored registry value is looked at before that variable, and that its wrong type does
  // not send the lookup back to it.
  EXPECT_STREQ(get_home_directory(), "/opt/Tarnwick");
}

TEST_F(HomeTest, StandardDirectoryNames) {
  unsetenv("Q7_HOME_DIR");
  setenv("ProgramFilesDir", "/srv/apps", 1);
  EXPECT_STREQ(get_standard_directory(69), "/srv/apps/Tarnwick");
  EXPECT_STREQ(get_standard_directory(70), "/srv/apps/Tarnwick/Settings");
  EXPECT_STREQ(get_standard_directory(71), "/srv/apps/Tarnwick/Settings/Variables");
  EXPECT_STREQ(get_standard_directory(73), "/srv/apps/Tarnwick/Logs");
  // A code without a folder yields a single space, neither null nor an empty string, so callers
  // have to test for that value.
  EXPECT_STREQ(get_standard_directory(72), " ");
  EXPECT_STREQ(get_standard_directory(99), " ");
}

TEST_F(HomeTest, StandardFoldersArePrivateButHomeIsLeftAlone) {
  // The mask is fixed so that the modes below do not depend on the shell that started the test. It
  // belongs to the process and is put back at the end.
  const mode_t old_mask = umask(022);
  ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
  // A Settings folder made earlier with a wider mode is narrowed: no one
  // else may write into it, others may still read it.
  ASSERT_EQ(mkdir((home_ + "/Settings").c_str(), 0777), 0);
  // Under the mask 022, mkdir has already cut 0777 down to 0755. Without this chmod there would be
  // no write bits left to narrow.
  chmod((home_ + "/Settings").c_str(), 0777);
  EXPECT_EQ(make_standard_directories(), 1);
  EXPECT_EQ(mode_of(home_), 0755u);
  EXPECT_EQ(mode_of(home_ + "/Settings"), 0755u);
  // Variables and Logs did not exist before the call, so they show the mode of newly made folders,
  // whereas Settings shows what happens to an existing one.
  EXPECT_EQ(mode_of(home_ + "/Settings/Variables"), 0700u);
  EXPECT_EQ(mode_of(home_ + "/Logs"), 0700u);
  EXPECT_EQ(make_standard_directories(), 1);  // all there already

  // A home directory that is a file cannot hold the folders.
  const std::string blocked = root_ + "/file";
  write_file(blocked, "x");
  setenv("Q7_HOME_DIR", blocked.c_str(), 1);
  EXPECT_EQ(make_standard_directories(), 0);
  umask(old_mask);
}

TEST_F(HomeTest, OwnFoldersAreNarrowedOnlyWhereOthersMayWrite) {
  // An installed home's 0755 Settings must stay readable to the users who
  // share it: Settings and Variables lose only the write bits of group and
  // others, Logs becomes 0700 when group or others may write into it.
  const struct {
    // Settings is `before` with 022 cleared: 0775 becomes 0755 and 0720 becomes 0700. Logs depends
    // on whether any bit of 022 was set: 0775 has 020, so it drops to 0700, while 0750 has none
    // and stays as it is.
    unsigned before, settings, logs;
  } cases[] = {{0777, 0755, 0700}, {0775, 0755, 0700}, {0757, 0755, 0700}, {0720, 0700, 0700},
               {0702, 0700, 0700}, {0755, 0755, 0755}, {0750, 0750, 0750}, {0711, 0711, 0711},
               {0700, 0700, 0700}};
  // With an empty mask mkdir applies each mode of the table exactly, and any narrowing seen
  // afterwards comes from make_standard_directories.
  const mode_t old_mask = umask(0);
  for (const auto& c : cases) {
    std::filesystem::remove_all(home_);
    // Parents come before their children. The empty string stands for the home itself, which keeps
    // 0755 in every round.
    for (const std::string& f : {std::string(), std::string("/Settings"), std::string("/Settings/Variables"),
                                 std::string("/Logs")})
      ASSERT_EQ(mkdir((home_ + f).c_str(), f.empty() ? 0755 : c.before), 0);
    EXPECT_EQ(make_standard_directories(), 1);
    for (const char* f : {"/Settings", "/Settings/Variables"})
      EXPECT_EQ(mode_of(home_ + f), c.settings) << std::oct << c.before << " " << f;
    EXPECT_EQ(mode_of(home_ + "/Logs"), c.logs) << std::oct << c.before;
    EXPECT_EQ(mode_of(home_), 0755u);
  }
  umask(old_mask);
}

TEST_F(HomeTest, MissingHomeIsMadeAlongWithItsParents) {
  // Neither a nor b exists under the root. The new path still lies inside root_, so TearDown
  // removes it too.
  home_ = root_ + "/a/b/home";
  setenv("Q7_HOME_DIR", home_.c_str(), 1);
  EXPECT_EQ(make_standard_directories(), 1);
  EXPECT_TRUE(is_directory(home_.c_str()));
  EXPECT_TRUE(is_directory((home_ + "/Settings/Variables").c_str()));
  EXPECT_TRUE(is_directory((home_ + "/Logs").c_str()));
}

TEST_F(HomeTest, StoredVariables) {
  ASSERT_EQ(make_standard_directories(), 1);
  const std::string vars = home_ + "/Settings/Variables/";
  // 259 bytes is the longest value accepted; the file len260 below, one byte longer, has to be
  // refused.
  const std::string v259(259, 'q');
  write_file(vars + "long", variable_bytes(259, v259));
  write_file(vars + "short", variable_bytes(2, "ab"));
  write_file(vars + "empty_value", variable_bytes(0, ""));
  write_file(vars + "len260", variable_bytes(260, std::string(260, 'x')));
  write_file(vars + "negative", variable_bytes(-1, "abc"));
  write_file(vars + "empty_file", "");
  // The explicit length keeps the zero bytes, which would end a plain literal after its first
  // character. The file is one byte short of a full length field.
  write_file(vars + "three_bytes", std::string("\x02\x00\x00", 3));
  write_file(vars + "truncated", variable_bytes(5, "ab"));  // fewer bytes than promised
  // A valid variable file one folder up, which a path name would reach.
  write_file(home_ + "/Settings/outside", variable_bytes(3, "bad"));
  mkdir((vars + "folder").c_str(), 0700);

  // With a null buffer the result lies in storage shared between calls, so the text is compared
  // before the next call overwrites it.
  char* s = get_stored_variable("long", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s), v259);
  // The static buffer holds only the short value after the long one.
  s = get_stored_variable("short", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "ab");

  char mine[STORED_VARIABLE_BUFFER_SIZE];
  EXPECT_EQ(get_stored_variable("short", mine), mine);
  EXPECT_STREQ(mine, "ab");
  EXPECT_STREQ(get_stored_variable("empty_value", mine), "");
  // A file shorter than its length field promises is not an error: 5 bytes are announced, 2 are
  // present, and those 2 come back as a terminated string.
  EXPECT_STREQ(get_stored_variable("truncated", mine), "ab");
  EXPECT_STREQ(get_stored_variable_locked("short", mine), "ab");

  // The list mixes bad file contents with names that are not a plain file name. "../outside" would
  // lead to a well-formed variable file, so its refusal must come from the name and not from what
  // is stored there.
  const char* refused[] = {"len260", "negative", "empty_file", "three_bytes", "missing",
                           "folder", "../outside", "..", ".", "", "a/b", "\\outside",
                           "/etc/passwd"};
  for (const char* name : refused) {
    EXPECT_EQ(get_stored_variable(name, mine), nullptr) << name;
    EXPECT_EQ(get_stored_variable_locked(name, nullptr), nullptr) << name;
  }
  EXPECT_EQ(get_stored_variable(nullptr, mine), nullptr);
}

// Looking up a variable has a side effect: the home and its standard folders get made even though
// the variable is missing and the result is null.
TEST_F(HomeTest, StoredVariableReadMakesTheFolders) {
  EXPECT_EQ(get_stored_variable("anything", nullptr), nullptr);
  EXPECT_TRUE(is_directory((home_ + "/Settings/Variables").c_str()));
  EXPECT_TRUE(is_directory((home_ + "/Logs").c_str()));
}

// Part 0 keeps the root it starts with ("/a", "C:/", "//srv"), later parts carry no separator. An
// empty part between two separators counts, so "a//b" has "" at index 1, but a trailing separator
// opens no further part, so "a/b/" has nothing at index 2.
TEST(PathHelpers, PathComponent) {
  struct Case {
    const char* path;
    int index;
    const char* expected;  // null: no part
  };
  const Case cases[] = {
      {"/a/b", 0, "/a"},       {"/a/b", 1, "b"},         {"/a/b", 2, nullptr},
      {"C:", 0, "C:/"},        {"C:/a", 0, "C:/"},       {"C:/a", 1, "a"},
      {"C:/a", 2, nullptr},    {"//srv/share/x", 0, "//srv"},
      {"//srv/share/x", 1, "share"}, {"//srv/share/x", 2, "x"},
      {"a//b", 1, ""},         {"a/b/", 2, nullptr},     {"/a/b", -1, nullptr},
      {nullptr, 0, nullptr},   {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    // The marker text shows that a call returning null leaves the caller's buffer untouched.
    char out[PATH_BUFFER_SIZE] = "unchanged";
    const char* got = path_component(c.path, c.index, out);
    if (!c.expected) {
      EXPECT_EQ(got, nullptr) << (c.path ? c.path : "(null)") << " " << c.index;
      EXPECT_STREQ(out, "unchanged");
    } else {
      ASSERT_NE(got, nullptr) << c.path << " " << c.index;
      EXPECT_STREQ(got, c.expected) << c.path << " " << c.index;
      EXPECT_STREQ(out, c.expected);
    }
  }
}

TEST(PathHelpers, JoinAndAppend) {
  EXPECT_STREQ(join_path("/opt/T", "x.dat"), "/opt/T/x.dat");
  EXPECT_STREQ(join_path("/opt/T", "Data/x.dat"), "/opt/T/Data/x.dat");
  EXPECT_STREQ(join_path("", "x.dat"), "x.dat");
  EXPECT_STREQ(join_path(nullptr, "x.dat"), "x.dat");
  EXPECT_STREQ(join_path("/opt/T", "a..b"), "/opt/T/a..b");
  EXPECT_EQ(join_path("/opt/T", "../x"), nullptr);
  EXPECT_EQ(join_path("/opt/T", "a/../../x"), nullptr);
  EXPECT_EQ(join_path("/opt/T", ".."), nullptr);
  EXPECT_EQ(join_path("/opt/T", "/etc/passwd"), nullptr);
  EXPECT_EQ(join_path("/opt/T", nullptr), nullptr);
  // A name of PATH_BUFFER_SIZE characters has no room for its NUL, even before the folder is
  // added.
  EXPECT_EQ(join_path("/opt/T", std::string(PATH_BUFFER_SIZE, 'n').c_str()), nullptr);

  // Twelve bytes are chosen to hit the limit: "C:/" takes 3 characters, "/a" makes 5, "/bcde"
  // makes 10. Another "/f" would need 12 characters and a NUL, so it is refused and the text stays
  // whole.
  char dst[12] = "";
  EXPECT_TRUE(append_path(dst, sizeof dst, "C:/"));
  EXPECT_TRUE(append_path(dst, sizeof dst, "a"));
  EXPECT_STREQ(dst, "C://a");  // the separator is not looked at
  EXPECT_TRUE(append_path(dst, sizeof dst, "bcde"));
  EXPECT_STREQ(dst, "C://a/bcde");  // 10 characters + NUL
  EXPECT_FALSE(append_path(dst, sizeof dst, "f"));
  EXPECT_STREQ(dst, "C://a/bcde");

  EXPECT_STREQ(file_name_part("abc"), "abc");
  EXPECT_STREQ(file_name_part("a/b/"), "");
  EXPECT_STREQ(file_name_part("/x/Logs/PsRasterServer.log"), "PsRasterServer.log");
}

TEST(PathHelpers, SanitizePath) {
  struct Case {
    const char* in;
    int space_char;
    int backslash_char;
    const char* out;
  };
  const Case cases[] = {
      {"C:/a:b?//c", 0, 0, "C:/a;b!/c"},
      {"x*y<z>|\"q\\", 0, 0, "x+y{z}-'q-"},
      {"1:a", 0, 0, "1;a"},  // not a drive
      {"/opt/Tarnwick/Data/stars.dat", 0, 0, "/opt/Tarnwick/Data/stars.dat"},
      {"//srv///x", 0, 0, "//srv//x"},  // leading pair stays, three become two
      {"a b\tc/d", '_', 0, "a_b_c/d"},
      {"a b/c", '_', '#', "a_b#c"},
  };
  for (const Case& c : cases) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.in);
    // The return value is the length of the input, not of the result: "C:/a:b?//c" has 10
    // characters and returns 10, though folding the double slash leaves 9.
    EXPECT_EQ(sanitize_path(buf, c.space_char, c.backslash_char), static_cast<int>(strlen(c.in)));
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST_F(HomeTest, FilesAndFolders) {
  const std::string dir = root_ + "/x/y/z";
  EXPECT_EQ(make_directories(dir.c_str()), 1);
  EXPECT_TRUE(is_directory(dir.c_str()));
  EXPECT_FALSE(is_file(dir.c_str()));
  EXPECT_EQ(file_size64(dir.c_str()), 0);

  const std::string file = dir + "/f.bin";
  write_file(file, std::string(1000, 'z'));
  EXPECT_TRUE(is_file(file.c_str()));
  EXPECT_FALSE(is_directory(file.c_str()));
  EXPECT_EQ(file_size64(file.c_str()), 1000);
  EXPECT_EQ(make_directories((file + "/under").c_str()), 0);  // through a file

  // Paths of 260 characters or more are refused, not overrun.
  std::string deep = root_;
  while (deep.size() < 300) deep += "/dddddddddd";
  EXPECT_EQ(make_directories(deep.c_str()), 0);

  // The flag decides the owner's write permission: files get 0400 or 0600, folders 0500 or 0700.
  // Group and others get nothing either way.
  EXPECT_TRUE(chmod_private(file.c_str(), false));
  EXPECT_EQ(mode_of(file), 0400u);
  EXPECT_TRUE(chmod_private(file.c_str(), true));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(chmod_private(dir.c_str(), false));
  EXPECT_EQ(mode_of(dir), 0500u);
  EXPECT_TRUE(chmod_private(dir.c_str(), true));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_FALSE(chmod_private((dir + "/none").c_str(), true));

  const std::string moved = dir + "/g.bin";
  EXPECT_TRUE(rename_file(file.c_str(), moved.c_str()));
  EXPECT_TRUE(delete_file(moved.c_str()));
  EXPECT_FALSE(delete_file(moved.c_str()));
}

TEST_F(HomeTest, NumberedBackupsKeepTenEarlierFiles) {
  const std::string dir = root_ + "/logs.d";  // a dot in the folder name
  ASSERT_EQ(make_directories(dir.c_str()), 1);
  const std::string log = dir + "/Srv.log";
  EXPECT_EQ(make_numbered_backups(log.c_str(), 10), 0);  // nothing there

  write_file(log, "current");
  for (int k = 1; k <= 10; ++k) write_file(dir + "/Srv." + std::to_string(k) + ".log", "old" + std::to_string(k));
  // Eleven files exist, but ten renames are counted: the current log and numbers 1 to 9 each move
  // up one, and old9 takes the place of old10.
  EXPECT_EQ(make_numbered_backups(log.c_str(), 10), 10);
  EXPECT_EQ(read_file(log), "<missing>");
  EXPECT_EQ(read_file(dir + "/Srv.1.log"), "current");
  EXPECT_EQ(read_file(dir + "/Srv.2.log"), "old1");
  EXPECT_EQ(read_file(dir + "/Srv.10.log"), "old9");  // the oldest, old10, is gone
  EXPECT_EQ(read_file(dir + "/Srv.11.log"), "<missing>");

  // A gap: only the current file moves.
  const std::string other = dir + "/Other";
  write_file(other, "now");
  write_file(dir + "/Other.2", "two");
  // Other.2 moves to Other.3 and Other to Other.1, which makes two. Without an extension the
  // number goes at the end of the name; the dot in "logs.d" is not taken for one.
  EXPECT_EQ(make_numbered_backups(other.c_str(), 3), 2);
  EXPECT_EQ(read_file(dir + "/Other.1"), "now");
  EXPECT_EQ(read_file(dir + "/Other.3"), "two");
}

TEST_F(HomeTest, HomeSubdirectory) {
  ASSERT_EQ(make_directories(home_.c_str()), 1);
  const char* p = make_home_subdirectory("Logs", "Srv.log", nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), home_ + "/Logs/Srv.log");
  EXPECT_TRUE(is_directory((home_ + "/Logs").c_str()));

  char out[HOME_SUBDIRECTORY_BUFFER_SIZE];
  EXPECT_EQ(make_home_subdirectory("Jobs", nullptr, out), out);
  // Without a file name the result ends in a slash, ready for a name to be added.
  EXPECT_EQ(std::string(out), home_ + "/Jobs/");

  EXPECT_EQ(make_home_subdirectory("../Escape", "x", out), nullptr);
  EXPECT_EQ(make_home_subdirectory("/tmp", "x", out), nullptr);
  EXPECT_EQ(make_home_subdirectory("Logs", "../x", out), nullptr);
  EXPECT_FALSE(is_directory((root_ + "/Escape").c_str()));

  // 260 characters fit, 261 do not.
  const size_t base = home_.size() + std::string("/Logs/").size();
  // Keeps the unsigned subtractions below from wrapping round if the temporary root had a very
  // long path.
  ASSERT_LT(base, 200u);
  const std::string fits(260 - base, 'f');
  const std::string over(261 - base, 'f');
  p = make_home_subdirectory("Logs", fits.c_str(), out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(strlen(p), 260u);
  EXPECT_EQ(make_home_subdirectory("Logs", over.c_str(), out), nullptr);

  // A folder that cannot be made.
  write_file(home_ + "/Plain", "x");
  EXPECT_EQ(make_home_subdirectory("Plain", "x", out), nullptr);
}

}  // namespace
