// The job cipher: a 64-bit block cipher with a 256-bit key and 32 rounds,
// run in 64-bit cipher feedback (CFB) mode.
//
// Job files are enciphered in blocks of kJobBlockSize bytes, each block by
// its own CFB call from the same initial vector (see job_file.h). A block is
// two 32-bit words stored little-endian: word 0 from bytes 0..3, word 1 from
// bytes 4..7. The substitution boxes are one constant table shared by every
// program that holds the cipher; they are the standard set of RFC 8891.
//
// Calling order: construct; set_iv; set_key; one CFB call per block. Every
// CFB call starts again from the IV unless take_feedback_as_iv is called
// between two calls.
#pragma once

#include <cstddef>
#include <cstdint>

class GostCipher {
 public:
  GostCipher();
  // Clears the key, the IV and the feedback register.
  virtual ~GostCipher();
  GostCipher(const GostCipher&) = delete;
  GostCipher& operator=(const GostCipher&) = delete;

  void set_key(const uint32_t key[8]);
  void set_iv(const uint32_t iv[2]);

  // n groups of 8 bytes from src to dst, the feedback register loaded from
  // the IV first. src and dst may be the same buffer.
  void encrypt_cfb(const void* src, void* dst, size_t groups);
  void decrypt_cfb(const void* src, void* dst, size_t groups);

  // Copies the feedback register into the IV and returns it, word 0 in the
  // low half: the next CFB call then continues the stream.
  uint64_t take_feedback_as_iv();

  // The basic encryption step over the words in[0], in[1].
  void encrypt_block(const uint32_t in[2], uint32_t out[2], const uint32_t key[8]) const;
  // Four byte substitutions, then a rotation left by 11 bits.
  uint32_t round_function(uint32_t x) const;

 private:
  void expand_sboxes();
  void run_cfb(const void* src, void* dst, size_t groups, bool decrypt);

  uint8_t sbox_[4][256];  // table 0 substitutes the top byte of a word
  uint32_t key_[8];
  uint32_t iv_[2];
  uint32_t feedback_[2];
};
