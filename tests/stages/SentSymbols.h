// Known symbols through a channel, and the decisions of a DFE run aligned with them: what the
// clock-recovery tests count (bits decided twice, skipped, slicer errors) against what was
// sent, never against the loop's own state.
#ifndef KRV_SENT_SYMBOLS_H
#define KRV_SENT_SYMBOLS_H

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DfeHostRun.h"

namespace sent {

const double kBit = 100e-12;

// Symbols and the bits they stand for: NRZ +-0.5 (one bit), PAM4 -0.5, -1/6, 1/6, 0.5 (two
// bits, 00, 01, 10, 11, as the slicer of level 0.5 reads them), duobinary the mean of two
// successive NRZ bits (-0.5, 0, 0.5; the slicer gives no bit for the outer levels).
struct Symbols {
  std::vector<double> a;
  std::vector<int> bits;
  int bitsPerSymbol = 1;
};

inline Symbols symbols(const std::string& mod, size_t n, unsigned seed) {
  Symbols s;
  std::mt19937 gen(seed);
  s.bitsPerSymbol = mod == "NRZ" ? 1 : mod == "PAM4" ? 2 : 0;
  int prev = 0;
  for (size_t j = 0; j < n; ++j) {
    const unsigned r = gen();
    const int b0 = r & 1, b1 = (r >> 1) & 1;
    if (mod == "NRZ") {
      s.a.push_back(b0 ? 0.5 : -0.5);
      s.bits.push_back(b0);
    } else if (mod == "PAM4") {
      const double levels[4] = {-0.5, -0.5 / 3, 0.5 / 3, 0.5};
      s.a.push_back(levels[b0 * 2 + b1]);
      s.bits.push_back(b0);
      s.bits.push_back(b1);
    } else {
      s.a.push_back(0.5 * ((b0 ? 0.5 : -0.5) + (prev ? 0.5 : -0.5)));
      prev = b0;
    }
  }
  return s;
}

// A channel given by its step response: symbol j's level holds from j sender bits on (the
// sender's bit time is bit (1 + ppm 1e-6)), and the wave is the sum of the level changes'
// steps. A symbol's window, in which a decision belongs to it, runs from the half-height
// crossing of its edge to the next one's.
struct StepChannel {
  double bit = kBit;
  double ppm = 0.0;
  double txBit() const { return bit * (1.0 + ppm * 1e-6); }
  virtual ~StepChannel() = default;
  virtual double step(double u) const = 0;
  // How long after an edge the step has settled (within 1e-15 of its final value, or cut).
  virtual double settled() const = 0;
  virtual double finalValue() const { return 1.0; }
  std::vector<double> wave(const std::vector<double>& a, double dt) const {
    const double tb = txBit();
    // On to the last symbol's window.
    std::vector<double> x(static_cast<size_t>(std::floor((a.size() * tb + windowStart()) / dt)),
                          0.0);
    const double fin = finalValue();
    for (size_t k = 0; k < x.size(); ++k) {
      const double t = k * dt;
      const long last =
          std::min(static_cast<long>(std::floor(t / tb)), static_cast<long>(a.size()) - 1);
      const long first = std::max(0L, static_cast<long>(std::floor((t - settled()) / tb)));
      if (last < 0) continue;
      double v = first > 0 ? a[first - 1] * fin : 0.0;
      for (long j = first; j <= last; ++j)
        v += (a[j] - (j > 0 ? a[j - 1] : 0.0)) * step(t - j * tb);
      x[k] = v;
    }
    return x;
  }
  double windowStart() const {
    double lo = 0.0, hi = settled();
    for (int i = 0; i < 200; ++i) {
      const double mid = (lo + hi) / 2;
      (step(mid) < 0.5 * finalValue() ? lo : hi) = mid;
    }
    return lo;
  }
};

// Two 25 ps poles and 37 ps of delay, from the closed-form step 1 - (1 + u/tau) exp(-u/tau).
struct RcChannel : StepChannel {
  double tau = 25e-12;
  double delay = 37e-12;
  double step(double u) const override {
    u -= delay;
    return u <= 0.0 ? 0.0 : 1.0 - (1.0 + u / tau) * std::exp(-u / tau);
  }
  double settled() const override { return delay + 40 * tau; }
};

// A lossy trace: skin effect exp(-c sqrt(s)) (step erfc(c / (2 sqrt(t)))), a double pole at
// 6 GHz and 0.4 ns of flight, the example's channel; its step is the skin step convolved with
// the poles' impulse p^2 t exp(-p t), tabulated every 0.2 ps, and cut after 8 ns as the
// example's impulse response is (where it has reached 0.91).
struct LossyChannel : StepChannel {
  double delay = 0.4e-9;
  double cut = 8e-9;
  double res = 0.2e-12;
  std::vector<double> table;
  LossyChannel() {
    const double c = 0.75 / std::sqrt(M_PI * 1e9), p = 2 * M_PI * 6e9;
    const size_t n = static_cast<size_t>(cut / res) + 2;
    std::vector<double> skin(n), pole(n);
    for (size_t i = 0; i < n; ++i) {
      const double t = i * res;
      skin[i] = t > 0 ? std::erfc(c / (2 * std::sqrt(t))) : 0.0;
      pole[i] = p * p * t * std::exp(-p * t);
    }
    // The poles' impulse has died out (below 1e-7 of its peak) within 0.6 ns.
    const size_t span = std::min(n, static_cast<size_t>(0.6e-9 / res));
    table.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (size_t m = 0; m <= std::min(i, span); ++m) {
        const double w = (m == 0 || m == std::min(i, span)) ? 0.5 : 1.0;
        s += w * skin[i - m] * pole[m];
      }
      table[i] = s * res;
    }
  }
  double step(double u) const override {
    u -= delay;
    if (u <= 0.0) return 0.0;
    const double at = u / res;
    const size_t i = static_cast<size_t>(at);
    if (i + 1 >= table.size()) return table.back();
    return table[i] + (table[i + 1] - table[i]) * (at - i);
  }
  double settled() const override { return delay + cut; }
  double finalValue() const override { return table.back(); }
};

// Full raised cosine (roll-off 1): no intersymbol interference at the centres, and crossings
// exactly half a bit from them.
inline double raisedCosine(double u) {
  if (std::fabs(std::fabs(u) - 0.5) < 1e-12) return 0.5;
  const double sinc = u == 0.0 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
  return sinc * std::cos(M_PI * u) / (1.0 - 4.0 * u * u);
}

// The eye of symbols a through that pulse, sent at txBit, its crossings at crossing (in sender
// bits) after every whole sender bit: symbol j's centre lies at (j + crossing + 1/2) txBit.
inline std::vector<double> eyeWave(const std::vector<double>& a, double dt, double crossing,
                                   double txBit = kBit) {
  std::vector<double> x(static_cast<size_t>(std::floor(a.size() * txBit / dt)), 0.0);
  for (size_t k = 0; k < x.size(); ++k) {
    const double t = k * dt / txBit - crossing - 0.5;
    const long j0 = static_cast<long>(std::floor(t));
    for (long j = std::max(0L, j0 - 24); j <= j0 + 24 && j < static_cast<long>(a.size()); ++j)
      x[k] += a[j] * raisedCosine(t - j);
  }
  return x;
}

// The decisions against the symbols sent: each belongs to the symbol whose window (start + j
// sender bits to one bit later) holds its sample. From decision `from` on: decisions in the
// window of the one before (doubled), windows without a decision (skipped), slicer errors;
// and the blocks (of the given length in samples) in which a decision doubled or skipped.
struct Tally {
  size_t doubled = 0, skipped = 0, errors = 0, compared = 0;
  std::set<size_t> slipBlocks;
  long lastSlip = -1;  // the last decision that doubled or skipped
  size_t slips() const { return doubled + skipped; }
};

inline Tally tally(const DfeHostRun& r, double dt, double start, double txBit, const Symbols& sent,
                   size_t from, size_t block = 0) {
  Tally t;
  const int bps = sent.bitsPerSymbol;
  long prev = 0;
  for (size_t i = 0; i < r.decided.size(); ++i) {
    const long j = static_cast<long>(std::floor((r.decided[i] * dt - start) / txBit));
    if (i > from && (j == prev || j > prev + 1)) {
      if (j == prev) ++t.doubled;
      if (j > prev + 1) t.skipped += static_cast<size_t>(j - prev - 1);
      t.lastSlip = static_cast<long>(i);
      if (block > 0) t.slipBlocks.insert(static_cast<size_t>(r.decided[i]) / block);
    }
    prev = j;
    if (i < from || bps == 0 || j < 0 || static_cast<size_t>(j) >= sent.a.size()) continue;
    for (int b = 0; b < bps; ++b) {
      const size_t at = i * bps + b;
      if (at >= r.bits.size()) continue;
      ++t.compared;
      if (r.bits[at] != sent.bits[j * bps + b]) ++t.errors;
    }
  }
  return t;
}

// Where the windows start when a chain adds a delay of its own (a CTLE's): the decisions from
// `from` on centred in their windows on their mean phase, and the whole number of sender bits
// the chain lags by taken where the slicer agrees best with what was sent (its first 2000
// decisions from `from`).
inline double alignedStart(const DfeHostRun& r, double dt, double txBit, const Symbols& sent,
                           size_t from) {
  double sx = 0.0, sy = 0.0;
  for (size_t i = from; i < r.decided.size(); ++i) {
    const double ph = 2 * M_PI * std::fmod(r.decided[i] * dt, txBit) / txBit;
    sx += std::cos(ph);
    sy += std::sin(ph);
  }
  double centre = std::atan2(sy, sx) / (2 * M_PI) * txBit;
  if (centre < 0) centre += txBit;
  double best = centre - txBit / 2;
  size_t fewest = ~size_t(0);
  for (int lag = -1; lag < 40; ++lag) {
    const double start = centre - txBit / 2 + lag * txBit;
    DfeHostRun part = r;
    const size_t end = std::min(r.decided.size(), from + 2000);
    part.decided.assign(r.decided.begin(), r.decided.begin() + static_cast<long>(end));
    const Tally t = tally(part, dt, start, txBit, sent, from);
    if (t.compared > 0 && t.errors < fewest) {
      fewest = t.errors;
      best = start;
    }
  }
  return best;
}

// The clock recovery's keys with a correction step and a scalar, and the window and tolerance
// of the example.
inline std::string loopKeys(const std::string& delta, const std::string& alpha) {
  return " (CDR_PARM_DELTA " + delta + ") (CDR_PARM_ALPHA " + alpha +
         ") (CDR_PARM_LOCK 64) (CDR_PARM_LOCTOL 0.5) (CDR_PARM_LOCLEN 16)";
}

// A DFE of two LMS taps with that clock recovery, and the clock recovery alone.
inline std::string dfeCdr(const std::string& mod, const std::string& delta, const std::string& alpha) {
  return "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODU MOD_TYPE_" + mod +
         ") (DFE_PARM_NTAP 2) (DFE_PARM_GAIN 0.02) (DFE_PARM_NAVE 16)" + loopKeys(delta, alpha) +
         ")";
}

inline std::string cdrOnly(const std::string& mod, const std::string& delta, const std::string& alpha) {
  return "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_MODU MOD_TYPE_" + mod +
         ")" + loopKeys(delta, alpha) + ")";
}

// Blocks in which a decision doubled or skipped that returned 1.
inline size_t uncaught(const Tally& t, const DfeHostRun& r) {
  size_t n = 0;
  for (size_t b : t.slipBlocks)
    if (b < r.blockRc.size() && r.blockRc[b] == 1) ++n;
  return n;
}

}  // namespace sent

#endif
