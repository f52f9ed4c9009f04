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

constexpr Net build(int n, int lo, int hi) {
  int p = 1;
  while (p < n) p *= 2;
  std::array<int, 32> reg{};
  std::array<bool, 32> pad{};
  for (int i = 0; i < 32; ++i) {
    reg[i] = i;
    pad[i] = i >= n;
  }
  std::array<int, 256> ca{}, cb{};
  int m = 0;
  // Knuth's form of Batcher's merge exchange.
  for (int q = 1; q < p; q *= 2)
    for (int k = q; k >= 1; k /= 2)
      for (int j = k % q; j + k < p; j += 2 * k)
        for (int i = 0; i < k && i + j + k < p; ++i) {
          const int lo = i + j, hi = i + j + k;
          if ((lo / (2 * q)) != (hi / (2 * q))) continue;
          if (pad[hi]) continue;  // hi already holds the larger value
          if (pad[lo]) {          // the padding moves up, the sample down
            const int t = reg[lo];
            reg[lo] = reg[hi];
            reg[hi] = t;
            pad[lo] = false;
            pad[hi] = true;
            continue;
          }
          ca[m] = reg[lo];
          cb[m] = reg[hi];
          ++m;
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

template <int N, int Lo = N / 2, int Hi = Lo>
struct NetOf {
  static_assert(N >= 1 && N <= 32 && Lo >= 0 && Lo <= Hi && Hi < N, "network shape");
  static constexpr Net net = build(N, Lo, Hi);
  static_assert(net.count <= kMaxOps, "network too large");
};

// The two-row form: the windows of rows y and y + 1 share H - 1 rows. Of
// the shared samples only sorted positions lo..hi can hold either median,
// which is then position k - lo of those and the W samples of its own row.
template <int W, int H>
struct PairShape {
  static constexpr int n = W * H, k = n / 2, shared = (H - 1) * W;
  static constexpr int lo = k - W > 0 ? k - W : 0;
  static constexpr int hi = k < shared - 1 ? k : shared - 1;
  static constexpr int candidates = hi - lo + 1 + W;
};

}  // namespace median_network
