#include "TCTLETableSpectrum.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_fft_halfcomplex.h>
#include <gsl/gsl_fft_real.h>

#include <algorithm>
#include <cmath>

#include "TGslUtil.h"
#include "TMath.h"

namespace KRV {

namespace {

// Bins: no wider than kMaxStep nor than the rows' mean spacing over kBinsPerRow, from kMinBins
// to kMaxBins. Magnitudes below kFloor of the largest count as that much. The phase beyond the
// minimum may rise by kExcessRise from row to row (the slack for a minimum phase taken from the
// curve between rows); a phase column whose values stay within kConstant of the first is
// constant.
const double kMaxStep = 1e8;
const double kBinsPerRow = 1.0;
const size_t kMinBins = 1024;
const size_t kMaxBins = size_t(1) << 20;
const double kFloor = 1e-6;
const double kExcessRise = 0.7853981633974483;  // an eighth of a turn
const double kConstant = 1e-9;
const double kRollFloor = 1e-3;
const double kEndSpan = 0.05;
const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
const double kDbToLog = 0.11512925464970229;  // ln 10 / 20

// Slopes at the rows of a C1 cubic through them: the monotone one's the weighted harmonic mean
// of the neighbouring secants (0 at an extreme, so the curve never leaves its rows' range), the
// other's the three-point slope.
std::vector<double> rowSlopes(const std::vector<double>& x, const std::vector<double>& y,
                              bool monotone) {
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
      const double w1 = 2.0 * h[k] + h[k - 1], w2 = h[k] + 2.0 * h[k - 1];
      m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
    }
  }
  return m;
}

// The slope of y over the last rows: the least-squares line through those within kEndSpan of
// the rows' span below the last (the last two at least), so that one noisy row does not set it.
double endSlope(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = x.size();
  const double from = x[n - 1] - kEndSpan * (x[n - 1] - x[0]);
  size_t k = n - 2;
  while (k > 0 && x[k - 1] >= from) --k;
  double mx = 0.0, my = 0.0;
  for (size_t i = k; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n - k);
  my /= static_cast<double>(n - k);
  double sxy = 0.0, sxx = 0.0;
  for (size_t i = k; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxy / sxx;
}

// The cubic through (x, y) with slopes m at the bins g_i = i step from `from` to `to`
// (inclusive, within the rows).
void cubicOnBins(const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<double>& m, double step, size_t from, size_t to,
                 std::vector<double>& out) {
  size_t k = 0;
  const size_t n = x.size();
  for (size_t i = from; i <= to; ++i) {
    const double g = static_cast<double>(i) * step;
    while (k + 2 < n && g > x[k + 1]) ++k;
    const double h = x[k + 1] - x[k], t = std::min(1.0, std::max(0.0, (g - x[k]) / h));
    const double h00 = (2.0 * t - 3.0) * t * t + 1.0, h10 = ((t - 2.0) * t + 1.0) * t;
    const double h01 = (3.0 - 2.0 * t) * t * t, h11 = (t - 1.0) * t * t;
    out[i] = h00 * y[k] + h10 * h * m[k] + h01 * y[k + 1] + h11 * h * m[k + 1];
  }
}

}  // namespace

TCTLETableSpectrum::TCTLETableSpectrum(const std::vector<double>& f,
                                       const std::vector<double>& mag,
                                       const std::vector<double>& phase, double ts)
    : mF(f), mPhase(phase), mTs(ts) {
  for (double m : mag) mPeak = std::max(mPeak, std::fabs(m));
  mDb.resize(mag.size());
  for (size_t k = 0; k < mag.size(); ++k)
    mDb[k] = 20.0 * TMath::log10(std::max(std::fabs(mag[k]), kFloor * mPeak));
  const double fs = 1.0 / ts, f0 = mF.front(), fl = mF.back();
  const double wanted =
      std::min(kMaxStep, (fl - f0) / static_cast<double>(mF.size() - 1) / kBinsPerRow);
  mBins = kMinBins;
  while (0.5 * fs / static_cast<double>(mBins) > wanted && mBins < kMaxBins) mBins *= 2;
  mStep = 0.5 * fs / static_cast<double>(mBins);
  mRollFrom = std::min(fl, BAND * fs);
  mRollTo = std::min(2.0 * fl, 0.5 * fs);
  mConstant = true;
  for (double u : mPhase) mConstant = mConstant && std::fabs(u - mPhase.front()) <= kConstant;
}

bool TCTLETableSpectrum::build(std::vector<double>& re, std::vector<double>& im) {
  std::vector<double> db(mBins + 1), phi, e, excess(mBins + 1);
  magnitudeDb(db);
  std::vector<double> rolled(db);
  for (size_t i = 0; i <= mBins; ++i)
    rolled[i] += 20.0 * TMath::log10(std::max(kRollFloor, rollOff(static_cast<double>(i) * mStep)));
  if (!minimumPhase(rolled, phi)) return false;
  rowExcess(phi, e);
  excessOnBins(e, excess);
  re.resize(mBins + 1);
  im.resize(mBins + 1);
  for (size_t i = 0; i <= mBins; ++i) {
    const double m = TMath::exp(kDbToLog * db[i]) * rollOff(static_cast<double>(i) * mStep);
    double s, c;
    TMath::sincos(phi[i] + excess[i], s, c);
    re[i] = m * c;
    im[i] = m * s;
  }
  return true;
}

void TCTLETableSpectrum::magnitudeDb(std::vector<double>& db) const {
  const size_t n = mF.size();
  const double f0 = mF.front(), fl = mF.back();
  const std::vector<double> slopes = rowSlopes(mF, mDb, true);
  // The last rows' slope carried on in dB per octave rather than per Hz: a response falls by so
  // much per octave (a pole's 6 dB), and one falling by so much per Hz far above its rows drags
  // the minimum phase below them.
  const double fall = std::min(0.0, fl * endSlope(mF, mDb));
  const size_t first = static_cast<size_t>(std::min(static_cast<double>(mBins + 1),
                                                    std::ceil(f0 / mStep)));
  const size_t last = static_cast<size_t>(std::min(static_cast<double>(mBins),
                                                   std::floor(fl / mStep)));
  for (size_t i = 0; i < first && i <= mBins; ++i) db[i] = mDb[0];
  if (first <= last) cubicOnBins(mF, mDb, slopes, mStep, first, last, db);
  for (size_t i = last + 1; i <= mBins; ++i)
    db[i] = mDb[n - 1] + fall * TMath::log(static_cast<double>(i) * mStep / fl);
}

bool TCTLETableSpectrum::minimumPhase(const std::vector<double>& db,
                                      std::vector<double>& phi) const {
  const size_t n = 2 * mBins;
  std::vector<double> buf(n, 0.0);
  for (size_t i = 0; i <= mBins; ++i) buf[i] = kDbToLog * db[i];  // real parts; no imaginary
  TGslUtil::Quiet quiet;
  if (gsl_fft_halfcomplex_radix2_inverse(buf.data(), 1, n) != GSL_SUCCESS) return false;
  for (size_t i = 1; i < mBins; ++i) {
    buf[i] *= 2.0;
    buf[n - i] = 0.0;
  }
  if (gsl_fft_real_radix2_transform(buf.data(), 1, n) != GSL_SUCCESS) return false;
  phi.assign(mBins + 1, 0.0);
  for (size_t i = 1; i < mBins; ++i) phi[i] = buf[n - i];
  return true;
}

// Each row's phase beyond the minimum, stepped from row to row by the nearest turn less a turn
// where it would rise by more than kExcessRise; the first row's turn is the one its delay over
// the first rows carries down to 0 Hz. Rows above half the sampling rate take the minimum phase
// there.
void TCTLETableSpectrum::rowExcess(const std::vector<double>& phi, std::vector<double>& e) const {
  const size_t n = mF.size();
  e.assign(n, 0.0);
  if (mConstant) {
    const double sign = TMath::cos(mPhase.front()) >= 0.0 ? 0.0 : kPi;
    std::fill(e.begin(), e.end(), sign);
    return;
  }
  const auto least = [&](double fr) {
    const double at = std::min(fr / mStep, static_cast<double>(mBins));
    const size_t i = std::min(static_cast<size_t>(at), mBins - 1);
    const double t = at - static_cast<double>(i);
    return phi[i] + t * (phi[i + 1] - phi[i]);
  };
  double before = least(mF[0]);
  e[0] = mPhase[0] - before;
  for (size_t k = 1; k < n; ++k) {
    const double here = least(mF[k]);
    double step = std::remainder(mPhase[k] - mPhase[k - 1] - (here - before), kTwoPi);
    if (step > kExcessRise) step -= kTwoPi;
    e[k] = e[k - 1] + step;
    before = here;
  }
  if (mF[0] > 0.0) {
    const double slope = (e[1] - e[0]) / (mF[1] - mF[0]);
    const double turns = std::round((slope * mF[0] - e[0]) / kTwoPi);
    for (double& v : e) v += turns * kTwoPi;
  }
}

// Between rows a cubic; below a first row above 0 Hz, e_dc + a f + b f^3 joining the first
// row's value and slope, e_dc the multiple of pi the first rows' delay reaches at 0 Hz (odd in
// f, so the response stays smooth through 0 Hz); above the last row, the last rows' delay.
void TCTLETableSpectrum::excessOnBins(const std::vector<double>& e,
                                      std::vector<double>& out) const {
  const size_t n = mF.size();
  const double f0 = mF.front(), fl = mF.back();
  const std::vector<double> slopes = rowSlopes(mF, e, false);
  const size_t first = static_cast<size_t>(std::min(static_cast<double>(mBins + 1),
                                                    std::ceil(f0 / mStep)));
  const size_t last = static_cast<size_t>(std::min(static_cast<double>(mBins),
                                                   std::floor(fl / mStep)));
  if (first > 0) {
    const double s = slopes[0];
    const double dc = kPi * std::round((e[0] - s * f0) / kPi);
    const double b = (s * f0 - (e[0] - dc)) / (2.0 * f0 * f0 * f0);
    const double a = s - 3.0 * b * f0 * f0;
    for (size_t i = 0; i < first && i <= mBins; ++i) {
      const double g = static_cast<double>(i) * mStep;
      out[i] = dc + g * (a + b * g * g);
    }
  }
  if (first <= last) cubicOnBins(mF, e, slopes, mStep, first, last, out);
  const double delay = endSlope(mF, e);
  for (size_t i = last + 1; i <= mBins; ++i)
    out[i] = e[n - 1] + delay * (static_cast<double>(i) * mStep - fl);
}

double TCTLETableSpectrum::rollOff(double g) const {
  if (g <= mRollFrom) return 1.0;
  if (g >= mRollTo) return 0.0;
  return 0.5 * (1.0 + TMath::cos(kPi * (g - mRollFrom) / (mRollTo - mRollFrom)));
}

}  // namespace KRV
