// Test waveforms and comparisons shared by the receiver model's tests and its stand-in host
// (plain C++: the host is also cross-built for Windows).
#ifndef RX_WAVES_H
#define RX_WAVES_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace rxtest {

// Random NRZ of +-0.5, samplesPerBit each, through a one-pole channel: plain arithmetic, the
// same on every platform.
inline std::vector<double> channelWave(size_t n, unsigned seed, int samplesPerBit) {
  std::vector<double> w(n);
  uint32_t state = seed;
  double level = 0, target = 0.5;
  for (size_t i = 0; i < n; ++i) {
    if (i % (size_t)samplesPerBit == 0) {
      state = state * 1664525u + 1013904223u;
      target = (state >> 31) ? 0.5 : -0.5;
    }
    level += 0.3 * (target - level);
    w[i] = level;
  }
  return w;
}

// Bit for bit.
inline bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

}  // namespace rxtest

#endif
