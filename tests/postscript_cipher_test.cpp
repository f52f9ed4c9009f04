// Job cipher and job framing: published vectors, CFB properties, blocks
// and the key setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "framework/home_directory.h"
#include "postscript/client/gost_cipher.h"
#include "postscript/client/job_file.h"
#include "postscript/client/job_key.h"

namespace {

std::vector<unsigned char> hex_bytes(const char* hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back((unsigned char)std::stoul(std::string(hex + i, 2), nullptr, 16));
  return out;
}

std::string hex_of(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// The published test key (the built-in default) and IV.
JobKey test_key() {
  JobKey k;
  EXPECT_TRUE(parse_job_key(kDefaultJobKeyHex, &k));
  return k;
}

void init(GostCipher* c, const JobKey& k) { init_job_cipher(c, k); }

TEST(JobCipher, PublishedBlockAndKeyLayout) {
  const JobKey k = test_key();
  // Key bytes four at a time, most significant first; IV word 0 the low half.
  EXPECT_EQ(k.key[0], 0xffeeddccu);
  EXPECT_EQ(k.key[7], 0xfcfdfeffu);
  EXPECT_EQ(k.iv[0], 0x90abcdefu);
  EXPECT_EQ(k.iv[1], 0x12345678u);

  GostCipher c;
  // Block 0xfedcba9876543210: words 0x76543210, 0xfedcba98.
  const uint32_t in[2] = {0x76543210u, 0xfedcba98u};
  uint32_t out[2];
  c.encrypt_block(in, out, k.key);
  EXPECT_EQ(out[0], 0xc2d8ca3du);
  EXPECT_EQ(out[1], 0x4ee901e5u);
}

TEST(JobCipher, CfbGroupsInFileBytes) {
  const JobKey k = test_key();
  // Group 1: the published CFB example's first block; group 2 continues
  // with our 64-bit feedback register.
  const std::vector<unsigned char> plain = hex_bytes("590a133c6bf0de92" "209d18f804c754db");
  const std::string cipher_hex = "833c9066e2e037db" "e74ca5cc29ee71b5";
  GostCipher c;
  init(&c, k);
  std::vector<unsigned char> out(16);
  c.encrypt_cfb(plain.data(), out.data(), 2);
  EXPECT_EQ(hex_of(out.data(), 16), cipher_hex);

  // In place equals out of place, both ways.
  std::vector<unsigned char> same = plain;
  c.encrypt_cfb(same.data(), same.data(), 2);
  EXPECT_EQ(same, out);
  c.decrypt_cfb(same.data(), same.data(), 2);
  EXPECT_EQ(same, plain);
  std::vector<unsigned char> back(16);
  c.decrypt_cfb(out.data(), back.data(), 2);
  EXPECT_EQ(back, plain);
}

TEST(JobCipher, FeedbackAsIvContinuesTheStream) {
  const JobKey k = test_key();
  std::vector<unsigned char> data(8 * 40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(i * 37 + 11);
  for (const bool decrypt : {false, true}) {
    GostCipher whole, split;
    init(&whole, k);
    init(&split, k);
    std::vector<unsigned char> one(data.size()), two(data.size());
    if (decrypt) {
      whole.decrypt_cfb(data.data(), one.data(), 40);
      split.decrypt_cfb(data.data(), two.data(), 13);
    } else {
      whole.encrypt_cfb(data.data(), one.data(), 40);
      split.encrypt_cfb(data.data(), two.data(), 13);
    }
    // The register then holds the last cipher group, word 0 low.
    const unsigned char* last = (decrypt ? data.data() : two.data()) + 12 * 8;
    uint64_t expected = 0;
    for (int i = 7; i >= 0; --i) expected = expected << 8 | last[i];
    EXPECT_EQ(split.take_feedback_as_iv(), expected);
    if (decrypt)
      split.decrypt_cfb(data.data() + 13 * 8, two.data() + 13 * 8, 27);
    else
      split.encrypt_cfb(data.data() + 13 * 8, two.data() + 13 * 8, 27);
    EXPECT_EQ(one, two) << (decrypt ? "decipher" : "encipher");
  }
}

// A plain job through write_job_stream and back through read_job_block.
std::vector<unsigned char> round_trip(const std::string& plain, const JobKey& key, std::string* stored) {
  char path[] = "/tmp/zephrons_job_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* source = fmemopen(const_cast<char*>(plain.data()), plain.size(), "rb");
  if (plain.empty()) source = fopen("/dev/null", "rb");
  EXPECT_NE(source, nullptr);
  EXPECT_TRUE(write_job_stream(source, nullptr, fd, key));
  fclose(source);
  *stored = read_file(path);
  lseek(fd, 0, SEEK_SET);
  GostCipher c;
  init_job_cipher(&c, key);
  std::vector<unsigned char> out, block(kJobBlockSize);
  long n;
  while ((n = read_job_block(fd, &c, block.data())) > 0) out.insert(out.end(), block.begin(), block.begin() + n);
  EXPECT_EQ(n, 0);
  close(fd);
  unlink(path);
  return out;
}

TEST(JobFraming, RoundTripsAndRestartsEveryBlock) {
  const JobKey k = test_key();
  for (size_t length : {0, 1, 7, 8, 9, 65535, 65536, 65537, 200000}) {
    std::string plain(length, '\0');
    for (size_t i = 0; i < length; ++i) plain[i] = (char)((i * 131 + i / 7) & 255);
    std::string stored;
    const std::vector<unsigned char> back = round_trip(plain, k, &stored);
    EXPECT_EQ(stored.size(), length);
    EXPECT_EQ(std::string(back.begin(), back.end()), plain) << length;
    if (length >= 8) {
      EXPECT_NE(stored.substr(0, 8), plain.substr(0, 8)) << length;
    }
  }
  // Every block starts again from the IV: two equal blocks, equal bytes;
  // a short last block enciphers like the start of a whole one.
  std::string plain(2 * kJobBlockSize + 100, '\0');
  for (size_t i = 0; i < kJobBlockSize; ++i) plain[i] = plain[i + kJobBlockSize] = (char)(i * 7 + 3);
  for (size_t i = 0; i < 100; ++i) plain[2 * kJobBlockSize + i] = plain[i];
  std::string stored;
  round_trip(plain, k, &stored);
  EXPECT_EQ(stored.substr(0, kJobBlockSize), stored.substr(kJobBlockSize, kJobBlockSize));
  EXPECT_EQ(stored.substr(0, 100), stored.substr(2 * kJobBlockSize));
}

TEST(JobKeySetting, DefaultSettingAndRefusals) {
  char tmpl[] = "/tmp/zephrons_key_XXXXXX";
  const std::string home = mkdtemp(tmpl);
  setenv("Q7_HOME_DIR", home.c_str(), 1);
  JobKey k;
  EXPECT_EQ(load_job_key(&k), JOB_KEY_DEFAULT);
  EXPECT_EQ(k.key[0], 0xffeeddccu);

  const std::string path = home + "/Settings/Variables/PS_RASTER_SERVICE_KEY";
  auto store = [&](const std::string& value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = (char)((value.size() >> (8 * i)) & 255);
    write_file(path, bytes + value);
  };
  const std::string other = "0123456789ABCDEF0123456789abcdef00112233445566778899aabbccddeeff" "FEDCBA9876543210";
  store(other);
  EXPECT_EQ(load_job_key(&k), JOB_KEY_SETTING);
  EXPECT_EQ(k.key[0], 0x01234567u);
  EXPECT_EQ(k.key[7], 0xccddeeffu);
  EXPECT_EQ(k.iv[0], 0x76543210u);
  EXPECT_EQ(k.iv[1], 0xfedcba98u);

  // A damaged setting gives no key at all, never the published one.
  for (const std::string& bad : {other.substr(0, 79), other + "0", other.substr(0, 79) + "g", std::string()}) {
    store(bad);
    EXPECT_EQ(load_job_key(&k), JOB_KEY_INVALID) << bad;
    EXPECT_EQ(k.key[0], 0u);
  }
  store(std::string(300, 'a'));  // a length the stored-variable reader refuses
  EXPECT_EQ(load_job_key(&k), JOB_KEY_INVALID);
  unsetenv("Q7_HOME_DIR");
  std::filesystem::remove_all(home);
}

}  // namespace
