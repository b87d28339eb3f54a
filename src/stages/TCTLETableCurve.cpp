/*
 * Makes the table's rows into a response at any frequency. The constructor adjusts the phase by
 * whole turns and takes monotone magnitude slopes and plain phase slopes. It also sets the
 * low-end, high-end and roll-off constants. fill then walks the bins in rising order through the
 * cubics between rows.
 */
#include "TCTLETableCurve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "TMath.h"

namespace KRV {

TCTLETableCurve::TCTLETableCurve(const std::vector<double>& f, const std::vector<double>& m,
                                 std::vector<double> u, double fs, double band)
    : mF(f), mM(m), mU(std::move(u)) {
  const size_t n = mF.size();
  const double f0 = mF[0], fl = mF[n - 1];
  if (f0 > 0.0) {
    const double slope = (mU[1] - mU[0]) / (mF[1] - f0);
    // For slope -0.1 rad/GHz, f0 = 1 GHz and u0 = 6.18: round(-6.28 / 2 pi) = -1 turn, and u0
    // becomes -0.10.
    const double turns = std::round((f0 * slope - mU[0]) / kTwoPiFull);
    for (double& v : mU) v += turns * kTwoPiFull;
  }
  mDm = rowSlopes(mF, mM, true);
  mDu = rowSlopes(mF, mU, false);
  if (f0 > 0.0) {
    // Matching the relative slope gives c = slope / (2 f0); the clamp limits |c| to ln(LOW_SWING)
    // / f0^2, so the factor at 0 Hz stays within 10.
    const double bound = 2.0 * TMath::log(LOW_SWING) / f0;
    const double slope = mM[0] != 0.0 ? mDm[0] / mM[0] : 0.0;
    mLowC = std::max(-bound, std::min(bound, slope)) / (2.0 * f0);
    // a and b solve a f0 + b f0^3 = u0 and a + 3 b f0^2 = du0; the odd phase is 0 at 0 Hz.
    mLowA = (3.0 * mU[0] - mDu[0] * f0) / (2.0 * f0);
    mLowB = (mDu[0] * f0 - mU[0]) / (2.0 * f0 * f0 * f0);
  }
  mHighC = mM[n - 1] != 0.0 ? std::min(0.0, mDm[n - 1] / mM[n - 1]) : 0.0;
  mRollFrom = std::min(fl, band);
  mRollTo = std::min(2.0 * fl, 0.5 * fs);
}

void TCTLETableCurve::fill(double df, size_t count, double scale,
                           std::vector<std::complex<double> >& out) const {
  out.resize(count);
  const size_t n = mF.size();
  const double f0 = mF[0], fl = mF[n - 1];
  size_t k = 0;
  for (size_t i = 0; i < count; ++i) {
    const double g = static_cast<double>(i) * df;
    double mag, phase;
    if (g < f0) {
      mag = mM[0] * TMath::exp(mLowC * (g * g - f0 * f0));
      phase = g * (mLowA + mLowB * g * g);
    } else if (g > fl) {
      mag = mM[n - 1] * TMath::exp(mHighC * (g - fl));
      phase = mU[n - 1] + mDu[n - 1] * (g - fl);
    } else {
      while (k + 2 < n && g > mF[k + 1]) ++k;
      const double h = mF[k + 1] - mF[k], t = (g - mF[k]) / h;
      const double h00 = (2.0 * t - 3.0) * t * t + 1.0, h10 = ((t - 2.0) * t + 1.0) * t;
      const double h01 = (3.0 - 2.0 * t) * t * t, h11 = (t - 1.0) * t * t;
      mag = h00 * mM[k] + h10 * h * mDm[k] + h01 * mM[k + 1] + h11 * h * mDm[k + 1];
      phase = h00 * mU[k] + h10 * h * mDu[k] + h01 * mU[k + 1] + h11 * h * mDu[k + 1];
    }
    // mRollTo is tested first, so the division only runs when mRollTo > mRollFrom; the factor
    // halves midway.
    if (g >= mRollTo)
      mag = 0.0;
    else if (g > mRollFrom)
      mag *= 0.5 * (1.0 + TMath::cos(kPiFull * (g - mRollFrom) / (mRollTo - mRollFrom)));
    out[i] = std::complex<double>(mag * TMath::cos(phase), mag * TMath::sin(phase)) / scale;
  }
}

std::vector<double> TCTLETableCurve::rowSlopes(const std::vector<double>& x,
                                               const std::vector<double>& y, bool monotone) {
  const size_t n = x.size();
  std::vector<double> d(n - 1), h(n - 1), m(n);
  for (size_t k = 0; k + 1 < n; ++k) {
    h[k] = x[k + 1] - x[k];
    d[k] = (y[k + 1] - y[k]) / h[k];
  }
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (size_t k = 1; k + 1 < n; ++k) {
    if (!monotone) {
      m[k] = (d[k - 1] * h[k] + d[k] * h[k - 1]) / (h[k - 1] + h[k]);
    } else if (d[k - 1] * d[k] <= 0.0) {
      m[k] = 0.0;
    } else {
      // For equal gaps with secants 1 and 3 this gives 1.5, where the three-point slope gives 2.
      const double w1 = 2.0 * h[k] + h[k - 1], w2 = h[k] + 2.0 * h[k - 1];
      m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
    }
  }
  return m;
}

}  // namespace KRV
