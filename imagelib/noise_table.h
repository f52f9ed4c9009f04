// The shared noise table: 262144 floats 2u - 1, u the successive
// MinimalStandardRandom draws from seed -1, so every entry lies in -1..1 and
// the table is the same in every plug-in and on every machine. The film
// effects read it for gate weave, grain start offsets and scratch jitter;
// the television effects for their snow and tearing. Index it through
// noise_at, which keeps the low 18 bits of a 32-bit index (wrapped, not
// signed), so any integer expression, negative or overflowing, lands in
// the table.
#pragma once

#include <cstdint>

#include "framework/random.h"

constexpr int kNoiseTableSize = 262144;
constexpr uint32_t kNoiseTableMask = 262143u;

// The table, filled on first use (thread-safe) and read-only after.
const float* shared_noise_table();

// Entry `index` modulo 2^18 (two's-complement low bits).
inline float noise_at(const float* table, int64_t index) { return table[(uint32_t)index & kNoiseTableMask]; }

// The generator and its seed as they stand right after the table's fill:
// an effect whose later draws continue the stream that filled its table
// (a projector's flicker) starts its own generator from these.
void noise_table_generator(MinimalStandardRandom* rng, int* seed);
