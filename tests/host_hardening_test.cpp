// The host against hostile input and a hostile file system: frame lists and
// name patterns at their limits, damaged plug-in and image files, full
// disks, outputs that would replace inputs or each other, planted links and
// quoted control characters.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_parse.h"
#include "destinations.h"
#include "file_output.h"
#include "fxhost_run.h"
#include "image_io.h"
#include "plugin_library.h"

namespace {

using fxhost_run::Options;
using fxhost_run::read_all;
using fxhost_run::Result;
using fxhost_run::Scratch;
using fxhost_run::write_all;

using Image = std::unique_ptr<_image_str, void (*)(_image_str*)>;

// A w x h image of seeded noise, which no format compresses much.
Image noise(int w, int h) {
  // The image is owned by a unique_ptr with img_delete as its deleter, so it is released on every
  // way out of a test, including a failed ASSERT.
  Image img(img_create(w, h, 4, 2, 1), img_delete);
  uint32_t seed = 12345;
  for (size_t i = 0; i < (size_t)w * h * 4; ++i) {
    // A linear congruential generator with a fixed seed: the same size gives the same pixels in
    // every run. The upper 16 bits are used because the low bits of such a generator repeat after
    // short periods.
    seed = seed * 1664525u + 1013904223u;
    img->data[i] = (unsigned short)(seed >> 16);
  }
  // The fourth sample of each pixel is set to its maximum afterwards, so the noise is confined to
  // the first three.
  for (size_t i = 3; i < (size_t)w * h * 4; i += 4) img->data[i] = 65535;
  return img;
}

// A failed ASSERT in here leaves this helper only, and the calling test runs on with the failure
// recorded. The temporary image lives until the end of the full expression, so the pointer from
// get() stays valid during the write.
void write_image(const std::string& path, int w = 64, int h = 48) {
  std::string err;
  ASSERT_TRUE(image_write(path, noise(w, h).get(), &err)) << err;
}

// Each name is followed by a space, the last one too. Expected strings therefore end in a space,
// and an empty folder gives "".
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + " ";
  return s;
}

// ---------------------------------------------------------------- frames and patterns

TEST(FrameLimits, NumbersFitIn32BitsAndARunHoldsTenMillionFrames) {
  // Stepping by 3 from 2147483640 gives ...640, ...643 and ...646; the next would pass the end, so
  // there are 3 frames and the last is not the range's end. The limit of ten million counts the
  // whole list: 0-4999999 holds 5000000 frames and 5000000-10000000 holds 5000001, one too many
  // together.
  const struct {
    const char* spec;
    bool ok;
    size_t count;
    long last;
    const char* why;
  } cases[] = {
      {"2147483647", true, 1, 2147483647, ""},
      {"2147483640-2147483647x3", true, 3, 2147483646, ""},
      {"0-9999999", true, 10000000, 9999999, ""},
      // A step past the span is one frame; no frame plus step is formed.
      {"1-1x9223372036854775807", true, 1, 1, ""},
      {"2147483647-2147483647x9223372036854775807", true, 1, 2147483647, ""},
      {"0-2147483647x2147483647", true, 2, 2147483647, ""},
      {"5-9x100", true, 1, 5, ""},
      {"2147483648", false, 0, 0, "at most 2147483647"},
      {"9223372036854775807", false, 0, 0, "at most 2147483647"},
      {"9223372036854775806-9223372036854775807", false, 0, 0, "at most 2147483647"},
      {"0-9223372036854775807x4611686018427387904", false, 0, 0, "at most 2147483647"},
      {"99999999999999999999", false, 0, 0, "not a whole number"},
      {"0-10000000", false, 0, 0, "more than 10000000 frames"},
      {"0-4999999,5000000-10000000", false, 0, 0, "more than 10000000 frames"},
  };
  for (const auto& c : cases) {
    std::vector<long> f;
    std::string err;
    // This has to be an ASSERT: if parsing failed unexpectedly, f.back() below would be called on
    // an empty vector.
    ASSERT_EQ(parse_frame_spec(c.spec, &f, &err), c.ok) << c.spec << ": " << err;
    if (c.ok) {
      EXPECT_EQ(f.size(), c.count) << c.spec;
      EXPECT_EQ(f.back(), c.last) << c.spec;
    } else {
      // rfind with position 0 can match at the very start only, which makes it a test for a
      // prefix.
      EXPECT_EQ(err.rfind("bad frame range", 0), 0u) << err;
      EXPECT_NE(err.find(c.why), std::string::npos) << c.spec << ": " << err;
      // A refused list leaves no frames behind, even when its first ranges were valid by
      // themselves.
      EXPECT_TRUE(f.empty());
    }
  }
}

TEST(SequencePatterns, PercentDZeroPaddedHashesAtsAndLiteralPercent) {
  // The count of hashes or ats, or the number after "%0", is the minimum width: ten hashes turn
  // frame 7 into 0000000007. A name without a pattern gives the same file for every frame, but
  // "%%" still shrinks to one percent sign.
  const struct {
    const char* name;
    bool seq;
    long frame;
    const char* frame_name;
  } good[] = {
      {"s.%d.png", true, 42, "s.42.png"},
      {"s.%01d.png", true, 42, "s.42.png"},
      {"s.%010d.png", true, 42, "s.0000000042.png"},
      {"s.##########.png", true, 7, "s.0000000007.png"},
      {"a%%d.png", false, 5, "a%d.png"},                   // "%%" is a '%': no pattern
      {"x%%.%03d.png", true, 2, "x%.002.png"},
      {"100%%_@@.png", true, 3, "100%_03.png"},
      {"d%4d/still.png", false, 1, "d%4d/still.png"},     // folders are never patterns
  };
  for (const auto& c : good) {
    SequenceName s = parse_sequence_name(c.name);
    EXPECT_EQ(s.error, "") << c.name;
    EXPECT_EQ(s.is_sequence, c.seq) << c.name;
    EXPECT_EQ(sequence_frame_name(s, c.name, c.frame), c.frame_name) << c.name;
  }
  // Widths stop at 10, so "%011d" and eleven hashes are both refused. "%4d" would pad with spaces
  // and is refused as well, and a name may hold one pattern at most, whichever notation it uses.
  const struct {
    const char* name;
    const char* why;
  } bad[] = {
      {"o%0999999999999d.png", "'%0999' is not a frame number pattern"},
      {"o%011d.png", "'%011d' is not"},
      {"o%00d.png", "'%00d' is not"},
      {"o%4d.png", "'%4d' is not"},
      {"o%s.png", "'%s' is not"},
      {"o%", "'%' is not"},
      {"s.###########.png", "more than 10 digits"},
      {"s.#.%04d.png", "more than one frame number pattern"},
      {"s.@@_##.png", "more than one frame number pattern"},
  };
  for (const auto& c : bad) {
    SequenceName s = parse_sequence_name(c.name);
    EXPECT_FALSE(s.is_sequence) << c.name;
    EXPECT_NE(s.error.find(c.why), std::string::npos) << c.name << ": " << s.error;
    EXPECT_EQ(s.error.find('\n'), std::string::npos);
  }
}

// ---------------------------------------------------------------- plug-in files

TEST(PluginFiles, DamagedFilesAreSkippedBeforeLoading) {
  const std::string good = std::string(ZEPHRONS_BUILD_DIR) + "/plugins/SharpenQ7.so";
  const std::string bytes = read_all(good);
  // The cases below cut the file at 5000 bytes and less. A plug-in of more than 20000 bytes makes
  // sure that each cut really removes something.
  ASSERT_GT(bytes.size(), 20000u);
  Scratch dir;
  // 64 bytes is the size of a 64-bit ELF header. The copy differs in its class byte, so it has to
  // be turned down for its machine type before its missing program headers matter.
  std::string wrong_class = bytes.substr(0, 64);
  wrong_class[4] = 1;  // ELFCLASS32
  const struct {
    const char* file;
    std::string content;
    const char* why;
  } cases[] = {
      {"AQ7.so", bytes.substr(0, 5000), "a segment ends past the end of the file"},
      {"BQ7.so", bytes.substr(0, 20), "too short"},
      {"CQ7.so", std::string(200, 'x'), "not a shared library"},
      {"DQ7.so", wrong_class, "another kind of machine"},
      {"EQ7.so", bytes.substr(0, 64), "program headers outside the file"},
  };
  for (const auto& c : cases) {
    write_all(dir / c.file, c.content);
    EXPECT_NE(PluginLibrary::elf_problem(dir / c.file).find(c.why), std::string::npos)
        << c.file << ": " << PluginLibrary::elf_problem(dir / c.file);
  }
  EXPECT_EQ(PluginLibrary::elf_problem(good), "");
  // One intact plug-in lies among the five damaged ones, to show that a bad file does not end the
  // scan.
  write_all(dir / "SharpenQ7.so", bytes);

  // The scan lists the good one and one line per damaged file, the path once.
  PluginLibrary lib({dir.path()});
  std::vector<std::string> problems;
  std::vector<const PluginModule*> mods = lib.scan(&problems);
  ASSERT_EQ(mods.size(), 1u);
  EXPECT_EQ(mods[0]->type_name, "Zephrons.Sharpen");
  ASSERT_EQ(problems.size(), 5u);
  for (const std::string& p : problems) {
    const std::string path = p.substr(0, p.find(": "));
    // The search starts at 1 because the path itself stands at 0; a hit would mean that the
    // message repeats it.
    EXPECT_EQ(p.find(path, 1), std::string::npos) << p;
  }
}

TEST(PluginFiles, ListSurvivesATruncatedPlugin) {
  Scratch dir;
  const std::string bytes = read_all(std::string(ZEPHRONS_BUILD_DIR) + "/plugins/SharpenQ7.so");
  write_all(dir / "SharpenQ7.so", bytes.substr(0, 5000));
  Options o;
  o.env = "ZEPHRONS_PLUGIN_PATH=" + dir.path();
  // Having nothing to list is not an error: the status is 0 although the one plug-in is skipped,
  // and both facts are told on standard error.
  Result r = fxhost_run::run(dir, {"list"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "fxhost: skipped " + dir.path() + "/SharpenQ7.so: damaged shared library (truncated: a segment "
                   "ends past the end of the file)\nfxhost: no plug-ins in " + dir.path() + "\n");
}

// A copy of a plug-in whose dynamic section names a string table far
// outside the file: the file checks pass, and loading it faults.
std::string with_damaged_dynamic_section(std::string bytes) {
  // The headers are copied out with memcpy because a string's bytes promise no alignment for these
  // structures.
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + eh.e_phoff + (size_t)i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_DYNAMIC) continue;
    // The bound covers a whole entry, so the last read stays inside the segment even if its size
    // is not a multiple of the entry size.
    for (size_t at = ph.p_offset; at + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, bytes.data() + at, sizeof d);
      if (d.d_tag != DT_STRTAB) continue;
      // Two bytes of its address.
      bytes[at + 8 + 2] ^= 0x5a;
      // An entry is an 8-byte tag followed by an 8-byte value, so at + 8 is the lowest byte of the
      // address. XOR with a non-zero constant always changes a byte, whatever address the linker
      // chose.
      bytes[at + 8 + 3] ^= 0x7f;
      return bytes;
    }
  }
  // An empty result means that no string table entry was found. The caller asserts on it, since an
  // undamaged copy would prove nothing.
  return "";
}

// The damaged file kills only a child process: list names it and goes on,
// a render of another plug-in never loads it, and a render of it says why.
TEST(PluginFiles, AFileThatCrashesTheLoaderIsProbedInAChild) {
  Scratch dir;
  const std::string build = ZEPHRONS_BUILD_DIR;
  const std::string bad = with_damaged_dynamic_section(read_all(build + "/plugins/SharpenQ7.so"));
  ASSERT_FALSE(bad.empty());
  // The plug-ins get a folder of their own, so the search path does not take in the folder where
  // the renders write their pictures.
  ASSERT_EQ(::mkdir((dir / "p").c_str(), 0755), 0);
  write_all(dir / "p/BadQ7.so", bad);
  write_all(dir / "p/SharpenQ7.so", read_all(build + "/plugins/SharpenQ7.so"));
  // Confirms that the checks on the file alone let it through; otherwise the test would never
  // reach the step that loads it.
  ASSERT_EQ(PluginLibrary::elf_problem(dir / "p/BadQ7.so"), "");
  Options o;
  o.env = "ZEPHRONS_PLUGIN_PATH=" + dir.path() + "/p";
  Result r = fxhost_run::run(dir, {"list"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "fxhost: skipped " + dir.path() + "/p/BadQ7.so: loading it crashes (signal 11, Segmentation fault)\n");
  EXPECT_EQ(fxhost_run::count_lines(r.out), 2) << r.out;
  EXPECT_NE(r.out.find("Zephrons.Sharpen"), std::string::npos) << r.out;

  r = fxhost_run::run(dir, {"render", "Sharpen", "--size", "8x8", "-o", "a.png"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // Empty standard error shows that BadQ7.so was not tried when another plug-in was asked for.
  EXPECT_EQ(r.err, "");

  // The damaged bytes now stand under the wanted name as well, so no usable Sharpen is left and
  // the message has to carry the reason.
  write_all(dir / "p/SharpenQ7.so", bad);
  r = fxhost_run::run(dir, {"render", "Sharpen", "--size", "8x8", "-o", "b.png"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "fxhost: no plug-in named Sharpen in " + dir.path() + "/p (see fxhost list); " + dir.path() +
                       "/p/SharpenQ7.so: loading it crashes (signal 11, Segmentation fault)\n");
  // b.png is absent: the failed render left no output beside the first one.
  EXPECT_EQ(join(dir.files()), "a.png p ");
}

// ---------------------------------------------------------------- image files

uint32_t crc32(const std::string& bytes) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    // One bit per round, lowest first. 0u - (c & 1) is all ones when the bit shifted out is 1 and
    // zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string be32(uint32_t v) {
  return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, whereas the checksum covers the type and the data. Mixing
  // the two up would make a reader reject the chunk for its checksum and hide the error that a
  // test is after.
  return be32((uint32_t)data.size()) + type + data + be32(crc32(type + data));
}

// A PNG that is all header: the size it claims and no pixels.
std::string png_header_only(uint32_t w, uint32_t h) {
  // The explicit length of 5 is needed because the literal holds zero bytes, at the first of which
  // a plain conversion would stop.
  const std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "") + png_chunk("IEND", "");
}

// An uncompressed 8 x 8 RGB TIFF, one strip of 192 bytes at offset 8.
std::string plain_tiff() {
  auto le16 = [](int v) { return std::string{(char)(v & 255), (char)(v >> 8)}; };
  auto le32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
  std::string strip;
  for (int i = 0; i < 192; ++i) strip += (char)(i * 5);
  // The directory starts after the 8-byte header and the 192-byte strip, at 200. It takes 2 bytes
  // for the count, 10 entries of 12 and 4 for the next offset, so the sample sizes lie at 200 +
  // 126 = 326. Adding an entry means changing the 10 here and in le16(10).
  const uint32_t ifd = 8 + 192, bits = ifd + 2 + 10 * 12 + 4;
  auto entry = [&](int tag, int type, uint32_t count, uint32_t value) {
    // The value field has four bytes. A single 16-bit value sits in the first two and the rest is
    // padding; anything else is written as a 32-bit number, which for tag 258 is the offset of its
    // three values, as they need six bytes.
    return le16(tag) + le16(type) + le32(count) + (type == 3 && count == 1 ? le16((int)value) + le16(0) : le32(value));
  };
  std::string t = "II*" + std::string(1, '\0') + le32(ifd) + strip + le16(10);
  // TIFF wants the entries in ascending order of tag, so a new one has to go in at its place.
  t += entry(256, 3, 1, 8) + entry(257, 3, 1, 8) + entry(258, 3, 3, bits) + entry(259, 3, 1, 1) +
       entry(262, 3, 1, 2) + entry(273, 4, 1, 8) + entry(277, 3, 1, 3) + entry(278, 3, 1, 8) +
       entry(279, 4, 1, 192) + entry(284, 3, 1, 1);
  // The zero says that no further directory follows. The three sizes after it must stay directly
  // behind it, because that is where `bits` points.
  t += le32(0) + le16(8) + le16(8) + le16(8);
  return t;
}

TEST(ImageFiles, HeadersClaimingTooManyPixelsAreRefusedBeforeReading) {
  Scratch dir;
  // The pairs test both limits. 8192 x 8193 is 67117056 pixels, 8192 over the maximum with both
  // sides allowed; 32769 x 16 has few pixels but a side one too long.
  const struct {
    uint32_t w, h;
  } cases[] = {{16384, 16384}, {8192, 8193}, {32769, 16}, {16, 40000}};
  for (const auto& c : cases) {
    // The file holds no pixel data at all, so an error that names the size shows that the header
    // alone decided.
    write_all(dir / "big.png", png_header_only(c.w, c.h));
    std::string err;
    Image img(image_read(dir / "big.png", &err), img_delete);
    EXPECT_FALSE(img);
    EXPECT_NE(err.find(std::to_string(c.w) + "x" + std::to_string(c.h) +
                       " is too large (at most 32768 a side and 67108864 pixels)"),
              std::string::npos)
        << err;
  }
}

TEST(ImageFiles, ATruncatedTiffIsAReadError) {
  Scratch dir;
  const std::string tiff = plain_tiff();
  write_all(dir / "whole.tif", tiff);
  std::string err;
  Image whole(image_read(dir / "whole.tif", &err), img_delete);
  ASSERT_TRUE(whole) << err;
  // Top left (the file's first sample) lands in the last host row.
  EXPECT_EQ(whole->data[(size_t)7 * 8 * 4 + 0], 0);
  // 8-bit samples are widened by 257, which maps 255 to 65535. The second sample of the file is 5
  // and becomes 1285.
  EXPECT_EQ(whole->data[(size_t)7 * 8 * 4 + 1], 5 * 257);
  // What remains is the header and 100 of the 192 strip bytes. The directory at offset 200 is
  // gone, although the header still points to it.
  write_all(dir / "cut.tif", tiff.substr(0, 8 + 100));
  Image cut(image_read(dir / "cut.tif", &err), img_delete);
  EXPECT_FALSE(cut);
  EXPECT_EQ(err.rfind("cannot read " + dir.path() + "/cut.tif: ", 0), 0u) << err;
}

// Bad PNG inputs: one line, ours, status 2.
TEST(ImageFiles, ABrokenPngGivesOneLineOfOurOwn) {
  Scratch dir;
  write_image(dir / "good.png", 200, 100);
  const std::string bytes = read_all(dir / "good.png");
  write_all(dir / "cut.png", bytes.substr(0, bytes.size() / 2));
  write_all(dir / "big.png", png_header_only(16384, 16384));
  write_all(dir / "junk.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'j'));
  // Three different failures: data that ends half way, a size over the limit, and a valid
  // signature followed by rubbish.
  for (const char* in : {"cut.png", "big.png", "junk.png"}) {
    Options o;
    o.env = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0\"";
    Result r = fxhost_run::run(dir, {"render", "Zephrons.TestGain", "-i", in, "-o", "o.png"}, o);
    EXPECT_EQ(r.status, 2) << in;
    EXPECT_EQ(fxhost_run::count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind(std::string("fxhost: cannot read ") + in + ": ", 0), 0u) << r.err;
    // The image library prints messages of its own on bad files; none of them may reach the user
    // beside the host's line.
    EXPECT_EQ(r.err.find("libpng"), std::string::npos) << r.err;
  }
}

// PNG reads on several threads at once give stderr back as it was.
TEST(ImageFiles, StandardErrorSurvivesPngReadsOnManyThreads) {
  Scratch dir;
  write_image(dir / "a.png", 16, 16);
  struct stat before, after;
  // Device and inode identify the file behind descriptor 2. Comparing them before and after finds
  // a descriptor left pointing elsewhere, which looking at the output could miss.
  ASSERT_EQ(::fstat(2, &before), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads with 25 reads each make it likely that reads overlap, which is the case this
      // test is about.
      for (int i = 0; i < 25; ++i) {
        std::string err;
        Image img(image_read(dir / "a.png", &err), img_delete);
        EXPECT_TRUE(img) << err;
      }
    });
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(::fstat(2, &after), 0);
  EXPECT_EQ(before.st_dev, after.st_dev);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// ---------------------------------------------------------------- full disks

// The thread sanitizer's own run time faults under a file-size limit.
#if defined(__SANITIZE_THREAD__)
constexpr bool kFileLimitWorks = false;
#else
constexpr bool kFileLimitWorks = true;
#endif

// Each format's write fails on a full disk: status 2, one line, and the
// folder keeps the input and the earlier output as they were, with no
// temporary left.
TEST(FullDisk, AFailedWriteLeavesNeitherOutputNorTemporary) {
  // Skipping at run time keeps the test compiled in every build.
  if (!kFileLimitWorks) GTEST_SKIP() << "no file-size limit under the thread sanitizer";
  // The library writes SGI files itself; the host finds them short by
  // reading them back.
  const struct {
    const char* out;
    const char* why;
  } cases[] = {{"o.png", "File too large"}, {"o.jpg", "File too large"}, {"o.tif", "File too large"},
               {"o.exr", "File too large"}, {"o.ppm", "File too large"}, {"o.sgi", "the file did not read back"}};
  for (const auto& c : cases) {
    const char* out = c.out;
    Scratch dir;
    write_image(dir / "in.png");
    // The earlier output has known contents, so a write that emptied or replaced the target before
    // failing would be noticed.
    write_all(dir / out, "earlier");
    Options o;
    o.no_file_space = true;
    Result r = fxhost_run::run(dir, {"render", "Zephrons.TestGain", "-i", "in.png", "-o", out}, o);
    EXPECT_EQ(r.status, 2) << out << ": " << r.err;
    EXPECT_EQ(r.err, std::string("fxhost: cannot write ") + out + ": " + c.why + "\n") << out;
    EXPECT_EQ(join(dir.files()), std::string("in.png ") + out + " ") << out;
    EXPECT_EQ(read_all(dir / out), "earlier") << out;
  }
  // The saved node is tried without an earlier file: here the folder has to end up empty, with no
  // partial file and no temporary.
  Scratch dir;
  Options o;
  o.no_file_space = true;
  Result r = fxhost_run::run(dir, {"render", "Zephrons.TestGain", "--size", "8x8", "--save", "n.sav"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "fxhost: cannot write n.sav: File too large\n");
  EXPECT_EQ(join(dir.files()), "");
}

// A command run in a mount namespace of its own with a small file system in
// memory mounted at `mount`: how to start one here ("" when the machine
// allows none).
std::string namespace_runner() {
  // The static holds the result, so the probe runs once per process however often the function is
  // called. The user namespace comes first because it may work without root.
  static const std::string runner = [] {
    for (const char* r : {"unshare --user --map-root-user --mount", "unshare --mount"}) {
      // The status of the mount and unmount is kept in s before rmdir runs; otherwise a successful
      // clean-up would hide a failed mount.
      const std::string probe = std::string(r) + " sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=64k tmpfs \"$d\" && "
                                "umount \"$d\"; s=$?; rmdir \"$d\"; exit $s' >/dev/null 2>&1";
      if (std::system(probe.c_str()) == 0) return std::string(r);
    }
    return std::string();
  }();
  return runner;
}

// The disk holds 1 MiB, all but `free_bytes` of it filled, and an earlier
// version of the output. Whatever the output, the run ends with status 2
// and one line, and the disk holds what it held before.
struct SmallDisk {
  int status = -1;
  std::string err, listing, earlier;
};
// Puts the whole run into one shell script, since the mount can be seen only inside its namespace
// and vanishes with it. Status, messages, listing and the earlier output are therefore saved in
// `dir`, outside the mount, and read back from there afterwards.
SmallDisk render_onto_small_disk(const Scratch& dir, const std::string& out, long free_bytes,
                                 const std::vector<std::string>& render_args) {
  const std::string build = ZEPHRONS_BUILD_DIR, m = dir / "m";
  std::string cmd = "env -u CUE_THREADS ZEPHRONS_PLUGIN_PATH=" + fxhost_run::quote(build + "/test-plugins") +
                    " LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=" + ZEPHRONS_SOURCE_DIR +
                    "/tests/lsan.supp:print_suppressions=0\" " + fxhost_run::quote(build + "/bin/fxhost") + " render";
  for (const std::string& a : render_args) cmd += " " + fxhost_run::quote(a);
  // tmpfs counts whole pages: the earlier output takes one.
  const long fill = 1048576 - 4096 - free_bytes;
  // With 16384 bytes to be left free, the fill is 1048576 - 4096 - 16384 = 1028096 bytes, or 251
  // pages of 4096. If the mount fails the script stops before it writes a status file, and the
  // result keeps -1, which no test accepts.
  const std::string script = "mkdir -p @M@ && mount -t tmpfs -o size=1m tmpfs @M@ || exit 99; cd " +
                             fxhost_run::quote(dir.path()) + " && head -c " + std::to_string(fill) +
                             " /dev/zero > @M@/fill && printf earlier > @M@/" + out + " && { " + cmd +
                             " 2>err; echo $? >status; ls -A @M@ >listing; cat @M@/" + out + " >earlier; }";
  std::string with_m = script;
  for (size_t p; (p = with_m.find("@M@")) != std::string::npos;) with_m.replace(p, 3, m);
  // The placeholders are replaced before this step, so the finished script is quoted as a whole
  // and reaches sh -c as one argument.
  const std::string shell = namespace_runner() + " sh -c " + fxhost_run::quote(with_m) + " </dev/null >/dev/null 2>&1";
  std::system(shell.c_str());
  SmallDisk r;
  const std::string status = read_all(dir / "status");
  r.status = status.empty() ? -1 : std::atoi(status.c_str());
  r.err = read_all(dir / "err");
  r.listing = read_all(dir / "listing");
  r.earlier = read_all(dir / "earlier");
  return r;
}

// Every writer on a disk that fills up part way through the file: the
// formats the host encodes in memory and those the image library writes by
// name, and saved nodes.
TEST(FullDisk, EveryFormatOnASmallDiskThatFillsUp) {
  if (namespace_runner().empty()) GTEST_SKIP() << "this machine mounts no small file system for a test";
  Scratch dir;
  // 256 x 256 pixels of noise are meant to outgrow the 16384 free bytes in each format, so that
  // the disk fills during the write.
  write_image(dir / "in.png", 256, 256);
  const std::vector<std::string> outputs = {"o.png", "o.tif", "o.exr", "o.dpx", "o.sgi", "o.jpg",
                                            "o.fits", "o.rla", "o.ico", "o.heic", "n.sav"};
  for (const std::string& out : outputs) {
    const bool node = out == "n.sav";
    const std::vector<std::string> args =
        node ? std::vector<std::string>{"Zephrons.TestGain", "--size", "8x8", "--save", dir.path() + "/m/" + out}
             : std::vector<std::string>{"Zephrons.TestGain", "-i", dir / "in.png", "-o", dir.path() + "/m/" + out};
    // A saved node is a short text that could fit into 16384 bytes, so it gets no free space at
    // all.
    SmallDisk r = render_onto_small_disk(dir, out, node ? 0 : 16384, args);
    EXPECT_EQ(r.status, 2) << out << ": " << r.err;
    EXPECT_EQ(r.err, "fxhost: cannot write " + dir.path() + "/m/" + out + ": No space left on device\n") << out;
    // The listing comes from ls -A, which shows names with a leading dot, so a hidden temporary
    // left behind would appear here.
    EXPECT_EQ(r.listing, "fill\n" + out + "\n") << out;
    EXPECT_EQ(r.earlier, "earlier") << out;
  }
}

TEST(FullDisk, AFailedStandardOutputIsAnError) {
  Scratch dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"controls", "Zephrons.TestGain"}, {"--help"}}) {
    Options o;
    // Writes to /dev/full fail with "No space left on device". Output may be buffered until the
    // end, so the commands have to check the final flush as well to notice it.
    o.stdout_to = "/dev/full";
    Result r = fxhost_run::run(dir, args, o);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err, "fxhost: cannot write standard output: No space left on device\n") << args[0];
  }
}

// ---------------------------------------------------------------- short of memory

// Under an address-space limit, as render farms set one (ulimit -v), fxhost
// renders with the threads it can have. At 1 GB, --threads 200 asks for
// more threads than leave room (each reserves its stack), for the
// processor pool and the EXR codec alike: the run has fewer. At 1.2 GB a
// thread per processor is had, but the allocator's arena for each (64 MB
// reserved) would leave no room for EXR writes of 1920x1080 frames. Each
// run writes the frames a run without the limit writes, with status 0.
// Sharpen's kernel reaches across the row slices.
TEST(ShortOfMemory, UnderAnAddressSpaceLimitARunHasTheThreadsItCanAndTheSamePixels) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#endif
  const struct {
    const char *limit, *threads, *ext, *size;
  } runs[] = {
      {"1000000000", "1", "png", "320x180"},    {"1000000000", "1", "exr", "320x180"},
      {"1000000000", "200", "png", "320x180"},  {"1000000000", "200", "exr", "320x180"},
      {"1200000000", nullptr, "exr", "1920x1080"},
  };
  Scratch dir;
  for (const auto& run : runs) {
    const std::string label = std::string(run.size) + " at " + run.limit + ", " +
                              (run.threads ? run.threads : "all") + " threads, ." + run.ext;
    SCOPED_TRACE(label);
    // Both runs go through this one function and differ in the output name and the wrapper alone,
    // so a difference in the pictures can only come from the limit.
    auto render = [&](const std::string& out, const std::string& wrapper) {
      Options o;
      o.wrapper = wrapper;
      std::vector<std::string> args = {"render", "Zephrons.Sharpen", "--size", run.size, "--frames", "0-2",
                                       "-o",     out + ".#." + run.ext};
      if (run.threads) args.insert(args.end(), {"--threads", run.threads});
      return fxhost_run::run(dir, args, o);
    };
    // The run without a limit comes first and must succeed, because its frames are the reference
    // for the other.
    Result free_run = render("free", "");
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    Result capped = render("capped", std::string("prlimit --as=") + run.limit);
    EXPECT_EQ(capped.status, 0) << capped.err;
    EXPECT_EQ(capped.err, "");
    for (int f = 0; f < 3; ++f) {
      std::string err;
      // The pattern is a single hash, so frames 0 to 2 have one digit: free.0.png is compared with
      // capped.0.png, and so on.
      const std::string name = "." + std::to_string(f) + "." + run.ext;
      Image a(image_read(dir / ("free" + name), &err), img_delete);
      ASSERT_TRUE(a) << err;
      Image b(image_read(dir / ("capped" + name), &err), img_delete);
      ASSERT_TRUE(b) << err;
      ASSERT_EQ(a->width, b->width);
      ASSERT_EQ(a->height, b->height);
      // The sizes were asserted equal just above, so one byte count is right for both buffers. The
      // comparison is exact, with no tolerance for a result that depends on the number of threads.
      EXPECT_EQ(std::memcmp(a->data, b->data, (size_t)a->width * a->height * 4 * sizeof(unsigned short)), 0)
          << "frame " << f;
    }
  }
}

// ---------------------------------------------------------------- destinations

struct Clash {
  const char* what;
  std::vector<std::string> args;
  std::string error;  // the whole line after "fxhost: "
};

// Every refusal comes before the first frame: nothing in the folder changes.
TEST(Destinations, OutputsNeverReplaceInputsOrEachOther) {
  // The same file is reached by different spellings, links and patterns. For frames 1-3,
  // "s.%04d.png" and "s.####.png" both give s.0001.png, so the clash shows only once the patterns
  // are expanded. Messages name the file as expanded and the option as it was typed.
  const Clash cases[] = {
      {"output onto its input", {"-i", "in.png", "-o", "in.png"}, "-o in.png would replace input A (in.png)"},
      {"another spelling", {"-i", "in.png", "-o", "./in.png"}, "-o ./in.png would replace input A (./in.png)"},
      {"a link to the input", {"-i", "in.png", "-o", "link.png"}, "-o link.png would replace input A (link.png)"},
      {"a hard link of the input", {"-i", "in.png", "-o", "hard.png"}, "-o hard.png would replace input A (hard.png)"},
      {"read-only input", {"-i", "ro.png", "-o", "ro.png"}, "-o ro.png would replace input A (ro.png)"},
      {"second input", {"-i", "in.png", "-i", "s.0002.png", "-o", "s.0002.png"},
       "-o s.0002.png would replace input B (s.0002.png)"},
      {"sequence onto itself", {"-i", "s.%04d.png", "-o", "s.####.png", "--frames", "1-3"},
       "-o s.####.png would replace input A (s.0001.png)"},
      {"one frame of the input sequence", {"-i", "s.%04d.png", "-o", "s.@@@@.png", "--frames", "3-9"},
       "-o s.@@@@.png would replace input A (s.0003.png)"},
      {"saved node onto the input", {"-i", "in.png", "-o", "a.png", "--save", "in.png"},
       "--save in.png would replace input A (in.png)"},
      {"overlay onto the input", {"-i", "in.png", "--overlay", "in.png"},
       "--overlay in.png would replace input A (in.png)"},
      {"overlay onto the output", {"-i", "in.png", "-o", "a.png", "--overlay", "a.png"},
       "--overlay a.png and -o a.png would write the same file (a.png)"},
      {"save onto the output", {"-o", "a.png", "--save", "./a.png", "--size", "8x8"},
       "--save ./a.png and -o a.png would write the same file (a.png)"},
      {"overlay onto a frame of the output", {"-o", "b.%02d.png", "--overlay", "b.02.png", "--frames", "1-2"},
       "--overlay b.02.png and -o b.%02d.png would write the same file (DIR/b.02.png)"},
      {"two patterns, one file", {"-o", "c.%d.png", "--overlay", "c.#.png", "--frames", "4"},
       "--overlay c.#.png and -o c.%d.png would write the same file (DIR/c.4.png)"},
      {"save onto a folder", {"-i", "in.png", "-o", "a.png", "--save", "sub"}, "cannot write sub: it is a folder"},
      {"output onto a folder", {"-i", "in.png", "-o", "sub.png"}, "cannot write sub.png: it is a folder"},
      {"save in a missing folder", {"-o", "a.png", "--save", "no/n.sav"},
       "cannot write no/n.sav: folder no does not exist"},
      {"bad pattern", {"-o", "a.%q.png"},
       "-o: bad file name a.%q.png: '%q' is not a frame number pattern (use %d, %0Nd with N up to 10, a run of # or "
       "@, or %% for %)"},
  };
  for (const Clash& c : cases) {
    Scratch dir;
    write_image(dir / "in.png");
    for (const char* f : {"s.0001.png", "s.0002.png", "s.0003.png", "ro.png"}) write_image(dir / f);
    ::chmod((dir / "ro.png").c_str(), 0444);
    // The symbolic link and the hard link have names that differ from the input's, so comparing
    // path strings would not find these clashes.
    ASSERT_EQ(::symlink("in.png", (dir / "link.png").c_str()), 0);
    ASSERT_EQ(::link((dir / "in.png").c_str(), (dir / "hard.png").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "sub.png").c_str(), 0755), 0);
    // Taken after the set-up, so that any file added or removed by a refused run shows up in the
    // comparison below.
    const std::vector<std::string> before = dir.files();
    const std::string in = read_all(dir / "in.png");
    std::vector<std::string> args = {"render", "Zephrons.TestGain"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = fxhost_run::run(dir, args);
    std::string expect = c.error;
    if (expect.find("DIR/") != std::string::npos) {
      // Some messages give the folder with its links resolved, which is known only at run time.
      // Three characters are replaced, so the slash after DIR stays.
      char real[4096];
      ASSERT_TRUE(::realpath(dir.path().c_str(), real));
      expect.replace(expect.find("DIR/"), 3, real);
    }
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, "fxhost: " + expect + "\n") << c.what;
    EXPECT_EQ(dir.files(), before) << c.what;
    EXPECT_EQ(read_all(dir / "in.png"), in) << c.what;
  }
}

TEST(Destinations, PatternsThatMissTheFramesRenderedAreFine) {
  Scratch dir;
  for (const char* f : {"s.0001.png", "s.0002.png"}) write_image(dir / f);
  // Input and output share a pattern, but frames 5 and 6 name no existing file, and the overlay's
  // v.05 and v.06 do not meet v.07. The clash test goes by the files a run really touches, not by
  // the look of the patterns.
  Result r = fxhost_run::run(
      dir, {"render", "Zephrons.TestGain", "-i", "s.%04d.png", "-o", "s.%04d.png", "--frames", "5-6", "--overlay",
            "v.%02d.png", "--save", "v.07.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(join(dir.files()), "s.0001.png s.0002.png s.0005.png s.0006.png v.05.png v.06.png v.07.png ");
}

// Hostile command lines: each is refused before the first frame in one line
// that says why, or (status 0) renders as the limits say.
TEST(HostileCommandLines, RefusedBeforeTheFirstFrameOrRenderedWithinTheLimits) {
  // The limit is 255 bytes for one name: 248 + 4 is 252 and fits, 252 + 4 is 256 and does not.
  const std::string long_name = std::string(248, 'n') + ".png", too_long = std::string(252, 'n') + ".sav";
  // Some of these go wrong at a later frame only. With 250 letters and ".png", frame 7 gives a
  // name of 255 bytes, which is allowed, and frame 12 one of 256. Looking at the first frame's
  // name would let the run start and fail half way.
  const Clash refused[] = {
      {"tiny aspect", {"--pixel-aspect", "1e-9", "-o", "o.png"},
       "bad --pixel-aspect '1e-9': expected a number from 0.1 to 10"},
      {"wide aspect", {"--pixel-aspect", "10.5", "-o", "o.png"},
       "bad --pixel-aspect '10.5': expected a number from 0.1 to 10"},
      {"no extension", {"-o", "noext"},
       "cannot write noext: no extension to tell the image format (such as .png, .tif or .exr)"},
      {"terminal output", {"-o", "x.term"}, "cannot write x.term: '.term' is not a picture file format"},
      {"no output at all", {"-o", "x.null"}, "cannot write x.null: '.null' is not a picture file format"},
      {"depth output", {"-o", "x.zfile"}, "cannot write x.zfile: '.zfile' is not a picture file format"},
      {"bytes from 0x80", {"-o", "x\x9b\xc3\xa9.foo"},
       "cannot write x\\x9b\\xc3\\xa9.foo: unknown image format '.foo'"},
      {"save name too long", {"-o", long_name, "--save", too_long},
       "cannot write " + too_long + ": the file name is longer than 255 bytes"},
      {"a later frame is a folder", {"-o", "f.%d.png", "--frames", "1-3"},
       "cannot write f.3.png (frame 3 of -o): it is a folder"},
      {"the last frame's name is too long", {"-o", std::string(250, 'q') + "%d.png", "--frames", "7-12"},
       "cannot write " + std::string(250, 'q') + "12.png (frame 12 of -o): the file name is longer than 255 bytes"},
      {"image onto the loaded node", {"--load", "node.png", "-o", "node.png"},
       "-o node.png would replace the loaded node (node.png)"},
      {"overlay onto the loaded node", {"--load", "node.png", "-o", "a.png", "--overlay", "./node.png"},
       "--overlay ./node.png would replace the loaded node (./node.png)"},
  };
  // A saved node under a picture's name.
  std::string node;
  {
    // The node is saved once in a folder of its own and kept as bytes, so each case below starts
    // from the same file.
    Scratch dir;
    ASSERT_EQ(fxhost_run::run(dir, {"render", "Zephrons.TestGain", "--size", "8x8", "--save", "node.png"}).status, 0);
    node = read_all(dir / "node.png");
  }
  for (const Clash& c : refused) {
    Scratch dir;
    // Blocks the third frame of "f.%d.png" while the first two could be written.
    ASSERT_EQ(::mkdir((dir / "f.3.png").c_str(), 0755), 0);
    write_all(dir / "node.png", node);
    const std::vector<std::string> before = dir.files();
    std::vector<std::string> args = {"render", "Zephrons.TestGain", "--size", "8x8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = fxhost_run::run(dir, args);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, "fxhost: " + c.error + "\n") << c.what;
    EXPECT_EQ(dir.files(), before) << c.what;
    EXPECT_EQ(read_all(dir / "node.png"), node) << c.what;
  }
  // These lie just inside the limits and have to work. The frame number is matched as it is
  // printed, with six significant digits, so 2147483647 appears as 2.14748e+09. Saving a node over
  // the one it was loaded from is allowed, unlike writing a picture there.
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* out;     // the file written
    const char* printed;  // what the plug-in printed, in part
  } rendered[] = {
      {"a step past the span", {"--frames", "1-1x9223372036854775807", "-o", "o.%d.png"}, "o.1.png", "frame 1 "},
      {"at the last frame", {"--frames", "2147483647-2147483647x9223372036854775807", "-o", "o.%d.png"},
       "o.2147483647.png", "frame 2.14748e+09 "},
      {"a 248-byte name", {"-o", long_name.c_str()}, long_name.c_str(), "frame 0 "},
      {"the widest aspect", {"--pixel-aspect", "10", "-o", "o.png"}, "o.png", "aspect 10 "},
      {"a node saved over itself", {"--load", "node.png", "--save", "node.png", "-o", "o.png"}, "o.png", "frame 0 "},
  };
  for (const auto& c : rendered) {
    Scratch dir;
    write_all(dir / "node.png", node);
    std::vector<std::string> args = {"render", "Zephrons.TestGain", "--size", "8x8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = fxhost_run::run(dir, args);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find(c.printed), std::string::npos) << c.what << ": " << r.out;
    std::vector<std::string> expect = {"node.png", c.out};
    // The expected names are sorted to match the order in which files() lists the folder.
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(dir.files(), expect) << c.what;
  }
}

// A pre-roll of 18,000 steps tells how far it has come, and the first
// interrupt stops the run with nothing of the frame written.
TEST(HostileCommandLines, ALongPreRollReportsProgressAndStopsWhenInterrupted) {
  Scratch dir;
  Options o;
  // Only fxhost gets the signal: without --foreground, timeout sends it to
  // the child and then to the whole group, and the second one ends the
  // process as a second Ctrl-C does.
  o.wrapper = "timeout --foreground --preserve-status -s INT 8";
  // With --preserve-status the wrapper passes on fxhost's own exit status instead of 124 for a
  // timeout, so the 2 expected below is fxhost's. The test needs a pre-roll that is still running
  // after 8 seconds.
  Result r = fxhost_run::run(
      dir, {"render", "RainDrops", "--set", "Demos=Steamy", "--set", "PreRoll=1000", "--size", "160x90", "-o", "o.png"},
      o);
  EXPECT_EQ(r.status, 2);
  const std::string stop = "fxhost: stopped at frame 0 (interrupted): nothing of it was written\n";
  // Guards the subtraction in the next check, which would wrap round for a shorter message.
  ASSERT_GE(r.err.size(), stop.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - stop.size()), stop);
  // Every line before it is a progress line.
  std::string lines = r.err.substr(0, r.err.size() - stop.size());
  EXPECT_GE(fxhost_run::count_lines(lines), 1) << r.err;
  // Walks through the complete lines; `at` moves past each newline, and the loop ends when no
  // further one is found.
  for (size_t at = 0, nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = lines.substr(at, nl - at);
    EXPECT_EQ(line.rfind("progress: RainDrops: pre-roll, ", 0), 0u) << line;
    EXPECT_NE(line.find(" of 18000 steps"), std::string::npos) << line;
  }
  EXPECT_EQ(join(dir.files()), "");
}

// ---------------------------------------------------------------- temporaries

TEST(Temporaries, PlantedLinksAreNeverFollowed) {
  Scratch dir;
  write_all(dir / "victim.txt", "precious");
  // The names temporaries had once, and a link at the target itself.
  for (const char* t : {"a.sav.tmp", "o.png.tmp", ".a.sav.tmp"})
    ASSERT_EQ(::symlink("victim.txt", (dir / t).c_str()), 0);
  ASSERT_EQ(::symlink("victim.txt", (dir / "o.png").c_str()), 0);
  Result r = fxhost_run::run(dir, {"render", "Zephrons.TestGain", "--size", "8x8", "-o", "o.png", "--save", "a.sav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_all(dir / "victim.txt"), "precious");
  struct stat st;
  // lstat looks at the name itself. With stat a link to victim.txt would also pass for a regular
  // file.
  ASSERT_EQ(::lstat((dir / "o.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
  // The planted links are all still there, beside the two real outputs: the run neither used nor
  // removed them.
  EXPECT_EQ(join(dir.files()), ".a.sav.tmp a.sav a.sav.tmp o.png o.png.tmp victim.txt ");
  EXPECT_EQ(read_all(dir / "a.sav").rfind("# Zephrons node\n0 numeric Gain 1", 0), 0u);
}

TEST(Temporaries, MadeExclusivelyBesideTheTargetWithTheUsualMode) {
  Scratch dir;
  OutputFile f;
  std::string why;
  ASSERT_TRUE(f.open(dir / "x.bin", &why)) << why;
  const std::string tmp = f.temporary();
  // The temporary lies in the target's folder under a hidden name built from the target's, so
  // putting it in place never has to cross file systems.
  EXPECT_EQ(tmp.rfind(dir.path() + "/.x.bin.", 0), 0u) << tmp;
  OutputFile g;
  // A second writer for the same target while the first is still open must get a temporary of its
  // own, or the two would mix their bytes.
  ASSERT_TRUE(g.open(dir / "x.bin", &why)) << why;
  EXPECT_NE(g.temporary(), tmp);
  g.discard();
  f.write("abc", 3);
  ASSERT_TRUE(f.commit(&why)) << why;
  EXPECT_EQ(read_all(dir / "x.bin"), "abc");
  // One file is left: commit has used up the first temporary and discard has removed the second.
  EXPECT_EQ(join(dir.files()), "x.bin ");
  struct stat st;
  ASSERT_EQ(::stat((dir / "x.bin").c_str(), &st), 0);
  // The mask can be read only by setting it, so it is changed to 0 for a moment and put back at
  // once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The finished file has the mode of any newly created one, for example 0644 under the mask 022,
  // and not the private mode that temporaries often have.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// ---------------------------------------------------------------- messages

TEST(Messages, SayWhatIsWrongInOneLine) {
  Scratch dir;
  ASSERT_EQ(::mkdir((dir / "node").c_str(), 0755), 0);
  // A saved node whose first value carries terminal control sequences.
  ASSERT_EQ(fxhost_run::run(dir, {"render", "Zephrons.TestGain", "--size", "8x8", "--save", "base.sav"}).status, 0);
  std::string saved = read_all(dir / "base.sav");
  const std::string gain = "0 numeric Gain 1\n";
  // If the saved format changed, find would return npos and the replace below would throw; this
  // check reports the actual text instead.
  ASSERT_NE(saved.find(gain), std::string::npos) << saved;
  saved.replace(saved.find(gain), gain.size(), "0 numeric Gain 1\x1b[2J\x07\n");
  write_all(dir / "esc.sav", saved);
  const Clash cases[] = {
      {"aspect", {"--pixel-aspect", "101", "-o", "o.png"},
       "bad --pixel-aspect '101': expected a number from 0.1 to 10"},
      {"load a folder", {"--load", "node", "-o", "o.png"}, "cannot read node: it is a folder"},
      {"load a missing file", {"--load", "none.sav", "-o", "o.png"}, "cannot read none.sav: No such file or directory"},
      {"control characters", {"--load", "esc.sav", "-o", "o.png"},
       "cannot load esc.sav: line 2: bad value '1\\x1b[2J\\x07'"},
      {"control characters in a name", {"-o", "a\x1b]0;x\x07.%q"}, "-o: bad file name a\\x1b]0;x\\x07.%q: '%q' is not"},
  };
  for (const Clash& c : cases) {
    std::vector<std::string> args = {"render", "Zephrons.TestGain"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = fxhost_run::run(dir, args);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(fxhost_run::count_lines(r.err), 1) << c.what << ": " << r.err;
    // The start of the message is compared, which lets the last case leave out the long hint that
    // follows "is not".
    EXPECT_EQ(r.err.rfind("fxhost: " + std::string(c.error), 0), 0u) << c.what << ": " << r.err;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as control characters.
    for (char ch : r.err) EXPECT_TRUE(ch == '\n' || (unsigned char)ch >= 0x20) << c.what;
  }
}

}  // namespace
