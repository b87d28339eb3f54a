// The stimulus every receiver benchmark runs on, so that their figures compare.
#ifndef KRV_BENCH_CHANNEL_H
#define KRV_BENCH_CHANNEL_H

#include <algorithm>
#include <cmath>
#include <vector>

// PRBS-7 NRZ (+-0.5) through a lossy channel (two real poles at 2 and 6 GHz), one period of
// 127 * 1024 bits of spb samples at step seconds, made circular so that consecutive blocks run
// on without a seam.
inline std::vector<double> makeChannelWave(int spb, double step) {
  const long bits = 127 * 1024;
  std::vector<double> wave(static_cast<size_t>(bits * spb));
  unsigned state = 0x7f;
  for (long b = 0; b < bits; ++b) {
    const unsigned bit = ((state >> 6) ^ (state >> 5)) & 1u;
    state = ((state << 1) | bit) & 0x7fu;
    std::fill(wave.begin() + b * spb, wave.begin() + (b + 1) * spb, bit ? 0.5 : -0.5);
  }
  for (double fc : {2e9, 6e9}) {
    const double a = std::exp(-2.0 * M_PI * fc * step);
    double y = 0.0;
    for (int pass = 0; pass < 2; ++pass)  // the second pass starts from the steady state
      for (double& v : wave) v = y = a * y + (1.0 - a) * v;
  }
  return wave;
}

// The one-pole channel's impulse response in 1/s (as hosts pass it to AMI_Init), rows samples.
inline std::vector<double> onePoleImpulse(int spb, double tauBits, double step, size_t rows) {
  std::vector<double> h(rows);
  const double a = std::exp(-1.0 / (tauBits * spb));
  for (size_t k = 0; k < rows; ++k) h[k] = (1.0 - a) * std::pow(a, static_cast<double>(k)) / step;
  return h;
}

#endif
