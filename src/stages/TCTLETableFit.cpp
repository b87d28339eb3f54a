#include "TCTLETableFit.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_fft_halfcomplex.h>
#include <gsl/gsl_fft_real.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "TGslUtil.h"
#include "TMath.h"

namespace KRV {

namespace {

// Bins: at least kRowBins between the closest rows and no wider than kMaxBinStep, from
// kMinFitBins to kMaxFitBins; then no more than kBinsPerTap per tap of the fit's length, which
// is twice the length holding all but kTailEnergy of the continuation's own response, from
// kMinFitTaps to kMaxFitTaps taps. The rows are fitted up to FIT_BAND of the sampling rate.
// Weights, relative to the curve's magnitude (not below kWeightFloor of the largest row): 1 on
// the two bins around each row, kBetweenRows between rows, kBelowRows below a first row above
// 0 Hz (each gap weighing in all no more than one of kGapBins bins); kOutside of the largest row
// above the band. Left so nearly free there, the fit can follow a table to 0.4 of the sampling
// rate at 10 ps, but it is ill-conditioned: an input moved in its last bit moves the taps by up
// to about 1e-9 of their largest. The normal
// equations are solved by preconditioned conjugate gradients to a residual of kFitTolerance
// (at most kFitIterations steps); stopped earlier, the taps would follow the iteration's path
// further still. The rows' phases are taken by turns so that the phase beyond the minimum
// phase (whose magnitude below kCepstrumFloor of the largest counts as that) rises by no more
// than kExcessRise from row to row (causalPhases).
const double kRowBins = 4.0;
const double kMaxBinStep = 1e8;
const size_t kMinFitBins = 512;
const size_t kMaxFitBins = size_t(1) << 20;
const size_t kBinsPerTap = 8;
const size_t kMinFitTaps = 64;
const size_t kMaxFitTaps = 16384;
const double kTailEnergy = 1e-9;
const double kBetweenRows = 1e-3;
const double kBelowRows = 1e-4;
const double kGapBins = 4.0;
const double kOutside = 1e-6;
const double kWeightFloor = 1e-3;
const int kFitIterations = 2000;
const double kFitTolerance = 1e-13;
const double kCepstrumFloor = 1e-6;
const double kExcessRise = 0.7853981633974483;  // an eighth of a turn

// The largest power of two a size_t holds: a cap that never binds.
const size_t kLargestPower = (std::numeric_limits<size_t>::max() >> 1) + 1;

// The smallest power of two not below x, at most cap.
size_t binsFor(double x, size_t cap) {
  size_t n = 1;
  while (n < cap && static_cast<double>(n) < x) n *= 2;
  return n;
}

// Real transforms of a power-of-two length in GSL's half-complex order (the real parts of bins
// 0 .. n/2, then the imaginary parts of bins n/2 - 1 .. 1); the inverse divides by n.
bool forwardReal(std::vector<double>& buf) {
  return gsl_fft_real_radix2_transform(buf.data(), 1, buf.size()) == GSL_SUCCESS;
}
bool inverseReal(std::vector<double>& buf) {
  return gsl_fft_halfcomplex_radix2_inverse(buf.data(), 1, buf.size()) == GSL_SUCCESS;
}

// Bins 0 .. n/2 into half-complex order (the imaginary parts of bins 0 and n/2 are dropped).
void toHalfComplex(const std::vector<std::complex<double> >& bins, std::vector<double>& buf) {
  const size_t n = buf.size();
  buf[0] = bins[0].real();
  buf[n / 2] = bins[n / 2].real();
  for (size_t i = 1; i < n / 2; ++i) {
    buf[i] = bins[i].real();
    buf[n - i] = bins[i].imag();
  }
}

std::complex<double> binOf(const std::vector<double>& buf, size_t i) {
  const size_t n = buf.size();
  return i == 0 || i == n / 2 ? std::complex<double>(buf[i], 0.0)
                              : std::complex<double>(buf[i], buf[n - i]);
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

// The normal equations of a weighted fit of K causal taps to bins: a symmetric Toeplitz matrix
// (its first column the inverse transform of the weights), applied through a circulant twice
// its size; and, to precondition them, the circulant of that size whose gains are one over the
// weights averaged over each of its bins.
class TCTLETableFit::ToeplitzOperator {
public:
  ToeplitzOperator(const std::vector<double>& column, const std::vector<double>& weight, size_t K)
      : mK(K), mBuf(binsFor(2.0 * static_cast<double>(K), kLargestPower)) {
    const size_t M = mBuf.size(), half = weight.size() - 1, group = 2 * half / M;
    std::vector<double> c(M, 0.0);
    for (size_t d = 0; d < K; ++d) {
      c[d] = column[d];
      if (d > 0) c[M - d] = column[d];
    }
    mOk = forwardReal(c);
    mGain.resize(M / 2 + 1);
    mInverse.resize(M / 2 + 1);
    for (size_t j = 0; j <= M / 2; ++j) {
      mGain[j] = c[j];
      // The bins of the full circle from j group - group / 2 on, folded onto 0 .. half.
      double sum = 0.0;
      for (size_t i = 0; i < group; ++i) {
        const size_t at = (j * group + 2 * half - group / 2 + i) % (2 * half);
        sum += weight[at <= half ? at : 2 * half - at];
      }
      mInverse[j] = static_cast<double>(group) / sum;
    }
  }
  bool ok() const { return mOk; }
  bool apply(const std::vector<double>& x, std::vector<double>& y) { return filter(mGain, x, y); }
  bool precondition(const std::vector<double>& x, std::vector<double>& y) {
    return filter(mInverse, x, y);
  }

  // Preconditioned conjugate gradients on A x = b from the x given.
  bool solve(const std::vector<double>& b, std::vector<double>& x) {
    std::vector<double> r(b.size()), z, p, q;
    if (!apply(x, q)) return false;
    for (size_t i = 0; i < b.size(); ++i) r[i] = b[i] - q[i];
    if (!precondition(r, z)) return false;
    p = z;
    double rz = dot(r, z);
    const double stop = kFitTolerance * kFitTolerance * dot(b, b);
    for (int it = 0; it < kFitIterations && dot(r, r) > stop; ++it) {
      if (!apply(p, q)) return false;
      const double pq = dot(p, q);
      if (!(pq > 0.0)) break;
      const double alpha = rz / pq;
      for (size_t i = 0; i < x.size(); ++i) {
        x[i] += alpha * p[i];
        r[i] -= alpha * q[i];
      }
      if (!precondition(r, z)) return false;
      const double next = dot(r, z);
      const double beta = next / rz;
      rz = next;
      for (size_t i = 0; i < p.size(); ++i) p[i] = z[i] + beta * p[i];
    }
    return true;
  }

private:
  // The first K outputs of the circulant with these gains on x, padded with zeros.
  bool filter(const std::vector<double>& gain, const std::vector<double>& x,
              std::vector<double>& y) {
    const size_t M = mBuf.size();
    std::fill(mBuf.begin(), mBuf.end(), 0.0);
    std::copy(x.begin(), x.end(), mBuf.begin());
    if (!forwardReal(mBuf)) return false;
    mBuf[0] *= gain[0];
    mBuf[M / 2] *= gain[M / 2];
    for (size_t i = 1; i < M / 2; ++i) {
      mBuf[i] *= gain[i];
      mBuf[M - i] *= gain[i];
    }
    if (!inverseReal(mBuf)) return false;
    y.assign(mBuf.begin(), mBuf.begin() + static_cast<std::ptrdiff_t>(mK));
    return true;
  }

  size_t mK;
  std::vector<double> mBuf, mGain, mInverse;
  bool mOk = false;
};

namespace {

// The bins the rows want: the closest rows kRowBins bins apart, every bin narrow enough.
size_t binsForRows(const std::vector<double>& f, double ts) {
  const double fs = 1.0 / ts;
  double closest = f[1] - f[0];
  for (size_t k = 2; k < f.size(); ++k) closest = std::min(closest, f[k] - f[k - 1]);
  const double wanted = fs / std::min(kMaxBinStep, closest / kRowBins);
  return std::max(kMinFitBins, binsFor(wanted, kMaxFitBins));
}

// The minimum phase of a curve's magnitude on bins 0 .. bins / 2 of step fs / bins, the
// magnitude held from `hold` on: the imaginary part of the transform of its folded real
// cepstrum. (A roll-off above the rows would add its own steep phase to the rows below it.) A
// magnitude of nothing counts as kCepstrumFloor of the largest.
bool minimumPhase(const TCTLETableCurve& curve, double fs, size_t bins, double scale,
                  double hold, std::vector<double>& out) {
  std::vector<std::complex<double> > target;
  const double df = fs / static_cast<double>(bins);
  curve.fill(df, bins / 2 + 1, scale, target);
  const size_t last = std::min(bins / 2, static_cast<size_t>(hold / df));
  for (size_t i = last + 1; i <= bins / 2; ++i) target[i] = target[last];
  double largest = 0.0;
  for (const std::complex<double>& v : target) largest = std::max(largest, std::abs(v));
  if (!(largest > 0.0)) return false;
  std::vector<double> buf(bins, 0.0);
  for (size_t i = 0; i <= bins / 2; ++i)
    buf[i] = TMath::log(std::max(std::abs(target[i]), kCepstrumFloor * largest));
  if (!inverseReal(buf)) return false;
  for (size_t n = 1; n < bins / 2; ++n) {
    buf[n] *= 2.0;
    buf[bins - n] = 0.0;
  }
  if (!forwardReal(buf)) return false;
  out.resize(bins / 2 + 1);
  for (size_t i = 0; i <= bins / 2; ++i) out[i] = binOf(buf, i).imag();
  return true;
}

}  // namespace

// A causal response's phase is its magnitude's minimum phase less what a delay and all-pass
// sections add, and those only ever lower it: from row to row the phase beyond the minimum
// falls, or rises by no more than kExcessRise, the slack for a minimum phase taken from the
// curve between rows. Unwrapped to the nearest turn instead, rows whose phase falls by more
// than half a turn between them (a delay over a wide gap: 15 ps over 31.6 GHz is 3.0 rad) had
// it rise instead, and the curve between the rows became a response before t = 0 that no
// causal taps follow (16 dB off between rows 31.6 GHz apart, 0.17 dB at the rows). Rows above
// half the sampling rate, which no bin holds, keep the nearest turn.
std::vector<double> TCTLETableFit::causalPhases(const std::vector<double>& f,
                                                const std::vector<double>& mag,
                                                const std::vector<double>& phase, double ts,
                                                double scale) {
  const double fs = 1.0 / ts;
  const size_t bins = binsForRows(f, ts);
  const double hold = std::min(f.back(), 0.5 * fs);
  const TCTLETableCurve curve(f, mag, phase, fs, hold);  // its magnitude only
  std::vector<double> least;
  if (!minimumPhase(curve, fs, bins, scale, hold, least)) return phase;
  const double df = fs / static_cast<double>(bins);
  const auto leastAt = [&](double fr) {
    const double at = fr / df;
    const size_t i = std::min(static_cast<size_t>(at), bins / 2 - 1);
    const double t = at - static_cast<double>(i);
    return least[i] + t * (least[i + 1] - least[i]);
  };
  const double twoPi = 6.283185307179586476925286766559;
  std::vector<double> u(phase);
  for (size_t k = 1; k < f.size(); ++k) {
    const double step = phase[k] - phase[k - 1];  // the nearest turn's
    if (f[k] > 0.5 * fs) {
      u[k] = u[k - 1] + step;
      continue;
    }
    const double excess = step - (leastAt(f[k]) - leastAt(f[k - 1]));
    u[k] = u[k - 1] + step - twoPi * std::ceil((excess - kExcessRise) / twoPi);
  }
  return u;
}

TCTLETableFit::TCTLETableFit(const std::vector<double>& f, const std::vector<double>& mag,
                             const std::vector<double>& phase, double ts, double scale)
    : mCurve(f, mag, causalPhases(f, mag, phase, ts, scale), 1.0 / ts, FIT_BAND * (1.0 / ts)),
      mF(f), mTs(ts), mScale(scale) {}

TCTLETableFit::~TCTLETableFit() = default;

bool TCTLETableFit::fit(std::vector<double>& taps) {
  TGslUtil::Quiet quiet;
  size_t K = 0;
  if (!fitLength(rowBins(), K)) return false;
  const std::vector<double> weight = weights();
  if (!startTaps(K, taps) || !solve(weight, K, taps)) return false;
  for (double& v : taps) v *= mScale;
  return true;
}

size_t TCTLETableFit::rowBins() const { return binsForRows(mF, mTs); }

bool TCTLETableFit::fitLength(size_t first, size_t& K) {
  const double fs = 1.0 / mTs;
  std::vector<double> buf(first);
  mCurve.fill(fs / static_cast<double>(first), first / 2 + 1, mScale, mTarget);
  toHalfComplex(mTarget, buf);
  if (!inverseReal(buf)) return false;
  double total = 0.0;
  for (size_t i = 0; i < first / 2; ++i) total += buf[i] * buf[i];
  size_t length = first / 2;
  for (double tail = 0.0; length > 0; --length) {
    tail += buf[length - 1] * buf[length - 1];
    if (!(tail < kTailEnergy * total)) break;
  }
  K = std::max<size_t>(
      1, std::min(std::max(2 * length, kMinFitTaps), std::min(first / kBinsPerTap, kMaxFitTaps)));
  mBins = std::min(first, std::max(kMinFitBins, binsFor(static_cast<double>(kBinsPerTap * K),
                                                        kMaxFitBins)));
  mDf = fs / static_cast<double>(mBins);
  if (mBins != first) mCurve.fill(mDf, mBins / 2 + 1, mScale, mTarget);
  return true;
}

std::vector<double> TCTLETableFit::weights() const {
  const size_t half = mBins / 2;
  const double f0 = mF.front(), top = std::min(mF.back(), FIT_BAND * (1.0 / mTs));
  // The bins around each row of the band, both held whole: a row at the band's top has its
  // upper bin above it, where a bin left nearly free let the taps bend the row's own response
  // (0.12 dB at 40 GHz at 10 ps with rows 10 GHz apart).
  std::vector<char> rowBin(half + 1, 0);
  for (double fr : mF) {
    if (fr > top) break;
    const double at = std::ceil(fr / mDf);
    if (!(at <= static_cast<double>(half + 1))) continue;
    const size_t i = static_cast<size_t>(at);
    if (i <= half) rowBin[i] = 1;
    if (i >= 1) rowBin[i - 1] = 1;
  }
  // A gap of many bins between two rows (or below the first) weighs no more in all than one of
  // kGapBins: else the curve across a wide gap, which a causal response need not follow,
  // outweighs the rows at its ends (0.054 dB off at 2.3 GHz, five rows to 136 GHz at 0.5 ps).
  const auto share = [this](double width) {
    const double bins = width / mDf;
    return bins > kGapBins ? kGapBins / bins : 1.0;
  };
  std::vector<double> weight(half + 1);
  size_t k = 0;
  for (size_t i = 0; i <= half; ++i) {
    const double g = static_cast<double>(i) * mDf;
    const double floor2 = std::max(std::norm(mTarget[i]), kWeightFloor * kWeightFloor);
    while (k + 2 < mF.size() && g > mF[k + 1]) ++k;
    if (rowBin[i])
      weight[i] = 1.0 / floor2;
    else if (g >= f0 && g <= top)
      weight[i] = kBetweenRows * share(mF[k + 1] - mF[k]) / floor2;
    else if (g < f0)
      weight[i] = kBelowRows * share(f0) / floor2;
    else
      weight[i] = kOutside;
  }
  return weight;
}

bool TCTLETableFit::startTaps(size_t K, std::vector<double>& taps) const {
  std::vector<double> buf(mBins, 0.0);
  toHalfComplex(mTarget, buf);
  if (!inverseReal(buf)) return false;
  taps.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(K));
  return true;
}

bool TCTLETableFit::solve(const std::vector<double>& weight, size_t K,
                          std::vector<double>& taps) const {
  const size_t half = mBins / 2;
  std::vector<double> column(mBins, 0.0), rhs(mBins, 0.0);
  std::vector<std::complex<double> > weighted(half + 1);
  for (size_t i = 0; i <= half; ++i) {
    column[i] = weight[i];
    weighted[i] = weight[i] * mTarget[i];
  }
  toHalfComplex(weighted, rhs);
  if (!inverseReal(column) || !inverseReal(rhs)) return false;
  rhs.resize(K);
  ToeplitzOperator normal(column, weight, K);
  return normal.ok() && normal.solve(rhs, taps);
}

bool TCTLETableFit::response(const std::vector<double>& taps,
                             std::vector<std::complex<double> >& out) const {
  out.clear();
  if (mBins < 2 || taps.size() > mBins) return false;
  std::vector<double> buf(mBins, 0.0);
  std::copy(taps.begin(), taps.end(), buf.begin());
  TGslUtil::Quiet quiet;
  if (!forwardReal(buf)) return false;
  out.resize(mBins / 2 + 1);
  for (size_t i = 0; i < out.size(); ++i) out[i] = binOf(buf, i);
  return true;
}

}  // namespace KRV
