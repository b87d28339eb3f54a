#include "TCTLEBandEdge.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_fft_halfcomplex.h>
#include <gsl/gsl_fft_real.h>
#include <gsl/gsl_linalg.h>

#include <algorithm>
#include <cmath>

#include "TGslUtil.h"
#include "TMath.h"

namespace KRV {

namespace {

// The least squares run on kGrid + 1 bins (every so many of the spectrum's). In the band the
// error counts relative to the table's magnitude, not below kFloor of its largest, and from
// kTight of the sampling rate up to the band's top kLoose times less strictly; above the band
// the weights are those at its top times each of kOutside in turn, until one holds the gain.
const size_t kGrid = 1024;
const double kFloor = 1e-2;
const double kTight = 0.25;
const double kLoose = 4.0;
const double kOutside[] = {1e-6, 1e-4, 1e-2, 1.0};
const double kLevelSlack = 1e-3;

}  // namespace

TCTLEBandEdge::TCTLEBandEdge(const std::vector<double>& time, const std::vector<double>& re,
                             const std::vector<double>& im, size_t bins, double fs, double top,
                             double last, double peak)
    : mTime(time), mRe(re), mIm(im), mBins(bins), mFs(fs), mTop(top), mLast(last), mPeak(peak) {}

bool TCTLEBandEdge::taps(std::vector<double>& out) {
  TGslUtil::Quiet quiet;
  out.assign(TAPS, 0.0);
  if (!missed()) return false;
  // The first weight that holds the gain; failing all, the taps (none added among them) that
  // exceed it least.
  std::vector<double> c;
  double least = 0.0;
  if (!exceeds(out, least)) return false;
  for (double outside : kOutside) {
    double over = 0.0;
    if (!solve(outside, c) || !exceeds(c, over)) continue;
    if (over <= 1.0) {
      out = c;
      break;
    }
    if (over < least) {
      least = over;
      out = c;
    }
  }
  return true;
}

// The spectrum of the samples before t = 0 on the grid, and the band's weights.
bool TCTLEBandEdge::missed() {
  mGrid = std::min(mBins, kGrid);
  mStride = mBins / mGrid;
  const size_t n = 2 * mGrid, before = std::min(n - 1, mBins);
  std::vector<double> buf(n, 0.0);
  for (size_t m = 1; m <= before; ++m) buf[m] = mTime[2 * mBins - m];
  if (gsl_fft_real_radix2_transform(buf.data(), 1, n) != GSL_SUCCESS) return false;
  mEre.assign(mGrid + 1, 0.0);
  mEim.assign(mGrid + 1, 0.0);
  mWeight.assign(mGrid + 1, 0.0);
  // They were left out at t = -m: their spectrum turns the other way.
  for (size_t i = 0; i <= mGrid; ++i) {
    mEre[i] = buf[i];
    mEim[i] = i == 0 || i == mGrid ? 0.0 : -buf[n - i];
  }
  const double step = 0.5 * mFs / static_cast<double>(mGrid), share = mTop / mFs;
  for (size_t i = 0; i <= mGrid; ++i) {
    const size_t at = i * mStride;
    const double rel = std::max(std::hypot(mRe[at], mIm[at]), kFloor * mPeak);
    const double g = static_cast<double>(i) * step;
    double tol = 1.0;
    if (share > kTight) tol += (kLoose - 1.0) * std::min(1.0, std::max(0.0, (g / mFs - kTight) /
                                                                              (share - kTight)));
    mWeight[i] = 1.0 / (rel * rel * tol * tol);
  }
  return true;
}

bool TCTLEBandEdge::solve(double outside, std::vector<double>& c) const {
  const size_t n = 2 * mGrid;
  const double step = 0.5 * mFs / static_cast<double>(mGrid);
  size_t top = 0;
  while (top < mGrid && static_cast<double>(top) * step < mTop) ++top;
  std::vector<double> w(mGrid + 1);
  for (size_t i = 0; i <= mGrid; ++i)
    w[i] = static_cast<double>(i) * step <= mTop ? mWeight[i] : outside * mWeight[top];
  w[0] *= 0.5;
  w[mGrid] *= 0.5;
  // The normal equations: a Toeplitz matrix from the weights' transform, the right side from
  // the weighted misses' (both on the full circle).
  std::vector<double> col(n, 0.0), rhs(n, 0.0);
  for (size_t i = 0; i <= mGrid; ++i) {
    col[i] = w[i];
    rhs[i] = w[i] * mEre[i];
    if (i > 0 && i < mGrid) rhs[n - i] = w[i] * mEim[i];
  }
  if (gsl_fft_halfcomplex_radix2_inverse(col.data(), 1, n) != GSL_SUCCESS ||
      gsl_fft_halfcomplex_radix2_inverse(rhs.data(), 1, n) != GSL_SUCCESS)
    return false;
  gsl_matrix* a = gsl_matrix_alloc(TAPS, TAPS);
  gsl_vector* b = gsl_vector_alloc(TAPS);
  gsl_vector* x = gsl_vector_alloc(TAPS);
  bool ok = a && b && x;
  if (ok) {
    for (size_t j = 0; j < TAPS; ++j) {
      gsl_vector_set(b, j, rhs[j]);
      for (size_t k = 0; k < TAPS; ++k) gsl_matrix_set(a, j, k, col[j > k ? j - k : k - j]);
    }
    ok = gsl_linalg_cholesky_decomp1(a) == GSL_SUCCESS &&
         gsl_linalg_cholesky_solve(a, b, x) == GSL_SUCCESS;
  }
  if (ok) {
    c.resize(TAPS);
    for (size_t k = 0; k < TAPS; ++k) c[k] = gsl_vector_get(x, k);
  }
  if (x) gsl_vector_free(x);
  if (b) gsl_vector_free(b);
  if (a) gsl_matrix_free(a);
  if (!ok) return false;
  for (double v : c)
    if (!std::isfinite(v)) return false;

  return true;
}

// How far the taps c added leave the response above the caps on the grid, as the largest ratio
// of its magnitude to the cap (at most 1: held).
bool TCTLEBandEdge::exceeds(const std::vector<double>& c, double& over) const {
  const size_t n = 2 * mGrid;
  const double step = 0.5 * mFs / static_cast<double>(mGrid);
  // The response it leaves on the grid: the spectrum less what was missed plus the taps'.
  std::vector<double> buf(n, 0.0);
  std::copy(c.begin(), c.end(), buf.begin());
  if (gsl_fft_real_radix2_transform(buf.data(), 1, n) != GSL_SUCCESS) return false;
  std::vector<double> mag(mGrid + 1);
  for (size_t i = 0; i <= mGrid; ++i) {
    const size_t at = i * mStride;
    const double cim = i == 0 || i == mGrid ? 0.0 : buf[n - i];
    mag[i] = std::hypot(mRe[at] - mEre[i] + buf[i], mIm[at] - mEim[i] + cim);
  }
  // Above the last row the response stays below its own level there.
  size_t lastAt = 0;
  while (lastAt < mGrid && static_cast<double>(lastAt + 1) * step <= mLast) ++lastAt;
  const double peakCap = mPeak * TMath::pow(10.0, PEAK_DB / 20.0);
  const double riseCap = mag[lastAt] * TMath::pow(10.0, RISE_DB / 20.0) + kLevelSlack * mPeak;
  over = 0.0;
  for (size_t i = 0; i <= mGrid; ++i) {
    over = std::max(over, mag[i] / peakCap);
    if (static_cast<double>(i) * step > mLast) over = std::max(over, mag[i] / riseCap);
  }
  return true;
}

}  // namespace KRV
