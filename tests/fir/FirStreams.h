// Helpers of the block FIR tests: streams through the engine cut into blocks, test signals and
// an independent direct sum.
#ifndef KRV_TESTS_FIR_FIRSTREAMS_H
#define KRV_TESTS_FIR_FIRSTREAMS_H

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "TFIRBlock.h"

namespace KRV {
namespace test {

typedef std::vector<double> Vec;

// Frame lengths the tests run the engine with: the direct path, and framed ones from the
// smallest to longer than some responses.
const size_t kPaths[] = {0, 8, 64, 128, 512};

inline double relErr(const Vec& got, const Vec& want) {
  double err = 0.0, peak = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, std::fabs(got[i] - want[i]));
    peak = std::max(peak, std::fabs(want[i]));
  }
  return peak > 0.0 ? err / peak : err;
}

// Direct sum in long double: x[i] = sum_j h[j] e[m + i - j], e = past + x.
inline Vec directSum(const Vec& h, const Vec& past, const Vec& x) {
  Vec e(past);
  e.insert(e.end(), x.begin(), x.end());
  Vec y(x.size());
  const long m = static_cast<long>(past.size());
  for (long i = 0; i < static_cast<long>(x.size()); ++i) {
    long double a = 0.0L;
    for (long j = 0; j < static_cast<long>(h.size()); ++j) {
      const long k = m + i - j;
      if (k >= 0) a += static_cast<long double>(h[j]) * e[k];
    }
    y[i] = static_cast<double>(a);
  }
  return y;
}

// The stream through an engine on one path, cut into blocks of the given lengths in turn.
inline Vec stream(const Vec& h, Vec x, size_t frame, const std::vector<size_t>& cuts,
                  double steady) {
  TFIRBlock fir;
  fir.forceFrame(frame);
  fir.start(h, steady);
  size_t at = 0, c = 0;
  while (at < x.size()) {
    const size_t n = std::min(cuts[c++ % cuts.size()], x.size() - at);
    fir.process(x.data() + at, n);
    at += n;
  }
  return x;
}

inline Vec gauss(size_t n, std::mt19937& rng, double offset = 0.0) {
  std::normal_distribution<double> g;
  Vec v(n);
  for (double& d : v) d = g(rng) + offset;
  return v;
}

// A response that decays over its length, as equaliser responses do.
inline Vec decaying(size_t n, std::mt19937& rng) {
  Vec h = gauss(n, rng);
  for (size_t i = 0; i < n; ++i) h[i] *= std::exp(-3.0 * static_cast<double>(i) / n);
  return h;
}

}  // namespace test
}  // namespace KRV

#endif
