// Selection networks, built at compile time: Batcher's odd-even merge sort
// over the next power of two, with the padding wires (taken as larger than
// every sample) folded away and every comparator that cannot reach the
// wanted outputs (sorted positions lo..hi) dropped. The median of n samples
// is position n / 2 (the upper middle for an even count).
#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace median_network {

constexpr int kMaxOps = 200;  // 191 comparators sort 32 wires

// One step on the sample registers: kind 0 keeps only the minimum (in a),
// 1 only the maximum (in b), 2 both.
struct Net {
  int count = 0;
  std::array<int, 32> out{};  // register of sorted position lo + i
  std::array<int, kMaxOps> a{}, b{}, kind{};
};

// Inputs 0 .. sorted - 1 come in groups of `group` consecutive registers,
// each group already in ascending order; comparators whose outcome that
// order settles are left out. Known order is tracked per wire as the inputs
// known to be below it (le) and above it (ge).
constexpr Net build(int n, int lo, int hi, int sorted = 0, int group = 1) {
  int p = 1;
  while (p < n) p *= 2;
  std::array<int, 32> reg{};
  std::array<bool, 32> pad{};
  std::array<unsigned, 32> le{}, ge{};
  for (int i = 0; i < 32; ++i) {
    reg[i] = i;
    pad[i] = i >= n;
    le[i] = ge[i] = 1u << i;
    if (i < sorted && group > 1) {
      const int g0 = i / group * group, g1 = g0 + group < sorted ? g0 + group : sorted;
      for (int e = g0; e < g1; ++e) {
        if (e <= i) le[i] |= 1u << e;
        if (e >= i) ge[i] |= 1u << e;
      }
    }
  }
  auto swap_wires = [&](int x, int y) {
    const int r = reg[x];
    reg[x] = reg[y];
    reg[y] = r;
    const bool q = pad[x];
    pad[x] = pad[y];
    pad[y] = q;
    const unsigned l = le[x], g = ge[x];
    le[x] = le[y];
    ge[x] = ge[y];
    le[y] = l;
    ge[y] = g;
  };
  std::array<int, 256> ca{}, cb{};
  int m = 0;
  // Knuth's form of Batcher's merge exchange.
  for (int q = 1; q < p; q *= 2)
    for (int k = q; k >= 1; k /= 2)
      for (int j = k % q; j + k < p; j += 2 * k)
        for (int i = 0; i < k && i + j + k < p; ++i) {
          const int w0 = i + j, w1 = i + j + k;
          if ((w0 / (2 * q)) != (w1 / (2 * q))) continue;
          if (pad[w1]) continue;  // w1 already holds the larger value
          if (pad[w0]) {          // the padding moves up, the sample down
            swap_wires(w0, w1);
            continue;
          }
          if (ge[w0] & le[w1]) continue;  // already in order
          if (ge[w1] & le[w0]) {          // known the other way round
            swap_wires(w0, w1);
            continue;
          }
          ca[m] = reg[w0];
          cb[m] = reg[w1];
          ++m;
          const unsigned l0 = le[w0], g0 = ge[w0], l1 = le[w1], g1 = ge[w1];
          le[w0] = l0 & l1;
          ge[w0] = g0 | g1;
          le[w1] = l0 | l1;
          ge[w1] = g0 & g1;
        }
  // Backwards from the middle wire: keep the halves that are needed.
  Net net;
  std::array<bool, 32> need{};
  for (int i = lo; i <= hi; ++i) {
    net.out[i - lo] = reg[i];
    need[reg[i]] = true;
  }
  std::array<int, 256> ka{}, kb{}, kk{};
  int kept = 0;
  for (int c = m - 1; c >= 0; --c) {
    const bool na = need[ca[c]], nb = need[cb[c]];
    if (!na && !nb) continue;
    ka[kept] = ca[c];
    kb[kept] = cb[c];
    kk[kept] = na && nb ? 2 : (na ? 0 : 1);
    ++kept;
    need[ca[c]] = need[cb[c]] = true;
  }
  for (int c = 0; c < kept; ++c) {
    net.a[c] = ka[kept - 1 - c];
    net.b[c] = kb[kept - 1 - c];
    net.kind[c] = kk[kept - 1 - c];
  }
  net.count = kept;
  return net;
}

template <int N, int Lo = N / 2, int Hi = Lo, int Sorted = 0, int Group = 1>
struct NetOf {
  static_assert(N >= 1 && N <= 32 && Lo >= 0 && Lo <= Hi && Hi < N, "network shape");
  static constexpr Net net = build(N, Lo, Hi, Sorted, Group);
  static_assert(net.count <= kMaxOps, "network too large");
};

// The two-row form: the windows of rows y and y + 1 share H - 1 rows, whose
// columns come sorted (register c (H - 1) + r holds rank r of column c). Of
// the shared samples only sorted positions lo..hi can hold either median,
// which is then position k - lo of those (in order) and the W samples of
// its own row.
template <int W, int H>
struct PairShape {
  static constexpr int n = W * H, k = n / 2, shared = (H - 1) * W;
  static constexpr int lo = k - W > 0 ? k - W : 0;
  static constexpr int hi = k < shared - 1 ? k : shared - 1;
  static constexpr int candidates = hi - lo + 1 + W;
};

}  // namespace median_network
