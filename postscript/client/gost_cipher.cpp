/*
 * Enciphers and deciphers 8-byte groups by XORing each with the encrypted previous cipher group,
 * or with the encrypted IV for the first. The constructor merges the 4-bit substitution rows into
 * byte tables, which round_function reads and encrypt_block applies over 32 rounds. Both
 * directions run through run_cfb and use encrypt_block forwards, so there is no inverse block
 * step. Each CFB call overwrites feedback_, so concurrent calls must not share one object.
 */
#include "postscript/client/gost_cipher.h"

#include <cstring>

namespace {

// Row r substitutes the nibble at bits 31-4r..28-4r: row 0 the top nibble.
// Row r is the RFC's pi'(7 - r).
const uint8_t kSboxRows[8][16] = {
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
};

inline uint32_t load_le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void store_le32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

// Clears memory in a way the optimiser keeps.
void wipe(void* p, size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n--) *q++ = 0;
}

}  // namespace

GostCipher::GostCipher() {
  expand_sboxes();
  std::memset(key_, 0, sizeof key_);
  std::memset(iv_, 0, sizeof iv_);
  std::memset(feedback_, 0, sizeof feedback_);
}

GostCipher::~GostCipher() {
  wipe(key_, sizeof key_);
  wipe(iv_, sizeof iv_);
  wipe(feedback_, sizeof feedback_);
}

// Joins two rows per table so that one lookup replaces a whole byte. For t = 0 and i = 0x12, row 0
// gives 7 for nibble 1 and row 1 gives 2 for nibble 2, so sbox_[0][0x12] is 0x72.
void GostCipher::expand_sboxes() {
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 256; ++i)
      sbox_[t][i] = (uint8_t)(kSboxRows[2 * t][i >> 4] << 4 | kSboxRows[2 * t + 1][i & 15]);
  }
}

void GostCipher::set_key(const uint32_t key[8]) { std::memcpy(key_, key, sizeof key_); }

void GostCipher::set_iv(const uint32_t iv[2]) { std::memcpy(iv_, iv, sizeof iv_); }

uint32_t GostCipher::round_function(uint32_t x) const {
  const uint32_t y = (uint32_t)sbox_[0][x >> 24] << 24 | (uint32_t)sbox_[1][(x >> 16) & 255] << 16 |
                     (uint32_t)sbox_[2][(x >> 8) & 255] << 8 | (uint32_t)sbox_[3][x & 255];
  // The rotation wraps the high bits round: 0x80000000 becomes 0x400.
  return y << 11 | y >> 21;
}

void GostCipher::encrypt_block(const uint32_t in[2], uint32_t out[2], const uint32_t key[8]) const {
  uint32_t n1 = in[0], n2 = in[1];
  // Rounds 1..24: K0..K7 three times; rounds 25..32: K7..K0. Each pair of
  // rounds is one odd (N2 changes) and one even (N1 changes) round.
  for (int pass = 0; pass < 3; ++pass) {
    for (int k = 0; k < 8; k += 2) {
      n2 ^= round_function(n1 + key[k]);
      n1 ^= round_function(n2 + key[k + 1]);
    }
  }
  for (int k = 7; k > 0; k -= 2) {
    n2 ^= round_function(n1 + key[k]);
    n1 ^= round_function(n2 + key[k - 1]);
  }
  // The rounds alternate between the halves instead of swapping them, so the words leave in
  // crossed order.
  out[0] = n2;
  out[1] = n1;
}

void GostCipher::run_cfb(const void* src, void* dst, size_t groups, bool decrypt) {
  const unsigned char* in = static_cast<const unsigned char*>(src);
  unsigned char* out = static_cast<unsigned char*>(dst);
  feedback_[0] = iv_[0];
  feedback_[1] = iv_[1];
  uint32_t gamma[2];
  for (size_t g = 0; g < groups; ++g, in += 8, out += 8) {
    encrypt_block(feedback_, gamma, key_);
    // Both words are read into locals before the stores, so with src equal to dst deciphering
    // still feeds back cipher words, not plain ones.
    const uint32_t a0 = load_le32(in), a1 = load_le32(in + 4);
    const uint32_t b0 = a0 ^ gamma[0], b1 = a1 ^ gamma[1];
    // The cipher group feeds back: the output when enciphering, the input
    // when deciphering.
    feedback_[0] = decrypt ? a0 : b0;
    feedback_[1] = decrypt ? a1 : b1;
    store_le32(out, b0);
    store_le32(out + 4, b1);
  }
}

void GostCipher::encrypt_cfb(const void* src, void* dst, size_t groups) { run_cfb(src, dst, groups, false); }

void GostCipher::decrypt_cfb(const void* src, void* dst, size_t groups) { run_cfb(src, dst, groups, true); }

// Call it after a CFB call: until then the register holds the constructor's zeros, which would
// replace the IV. Feedback words 1 and 2 return 0x0000000200000001.
uint64_t GostCipher::take_feedback_as_iv() {
  iv_[0] = feedback_[0];
  iv_[1] = feedback_[1];
  return (uint64_t)iv_[1] << 32 | iv_[0];
}
