/*
 * Builds taps at ts from the inverse transform of a zero-padded grid without forming that grid.
 * run checks the sizes, takes the sample time tau from the grid's step, builds the turn tables,
 * then calls plan and gather. plan places each output between two grid samples and sorts the
 * outputs by those samples' residues. gather runs one short transform per residue, keeping only
 * the samples the outputs read. mIdx, mFirst, mUsers and mBuf are shared by all passes, so plan
 * must run before gather. A span shortened by the last non-zero sample repeats both.
 */
#include "TCTLEPaddedInverse.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_fft_halfcomplex.h>

#include <cmath>

#include "TGslUtil.h"
#include "TMath.h"

namespace KRV {

TCTLEPaddedInverse::TCTLEPaddedInverse(const std::vector<double>& resp, size_t p, size_t q,
                                       double df, double ts)
    : mResp(resp), mP(p), mQ(q), mDf(df), mTs(ts) {}

bool TCTLEPaddedInverse::run(double maxTaps, std::vector<double>& out, double& needed) {
  out.clear();
  needed = 0.0;
  if (mP < 2 || mQ < mP || mQ % mP != 0 || !(mTs > 0.0) || !std::isfinite(mTs)) return false;
  mD = mQ / mP;
  // The grid's step and the transform's time step, as the full grid gives them.
  const double span =
      (mResp[0] + static_cast<double>(mQ - 1) * mDf) - (mResp[0] + 0.0 * mDf);
  if (!(span > 0.0) || !std::isfinite(span)) return false;
  const double step = span / static_cast<double>(mQ - 1);
  // A 2q-point transform of bins step apart has samples 1 / (2 q step) apart: q = 8192 at 1e7 Hz
  // gives tau of about 6.1 ps.
  mTau = 1.0 / (2.0 * static_cast<double>(mQ) * step);
  if (!(mTau > 0.0) || !std::isfinite(mTau)) return false;
  mScale = mTs / mTau;

  makeTurns();
  // With D a power of two, i >> mShift is i / D and i & mMask is i's residue: D = 4, i = 13 is
  // sample 3 of residue 1.
  mShift = 0;
  while ((size_t(1) << mShift) < mD) ++mShift;
  mMask = mD - 1;
  mFirst.assign(mD + 1, 0);
  mBuf.assign(2 * mP, 0.0);
  mSpan = mQ;
  mLast = 0;
  mAnyNonZero = false;

  TGslUtil::Quiet quiet;
  if (!plan(maxTaps, needed) || !gather(out)) return false;
  // The span ends after the last non-zero sample (half the grid when only the first is).
  mSpan = !mAnyNonZero ? mQ : mLast >= 1 ? mLast + 1 : mQ / 2;
  if (mSpan < 2) return false;
  if (mSpan != mQ && (!plan(maxTaps, needed) || !gather(out))) return false;
  return true;
}

void TCTLEPaddedInverse::makeTurns() {
  const size_t L = 2 * mQ;
  const double twoPi = 6.283185307179586476925286766559;
  // mFine is the smallest power of two whose square reaches q, so q = 1024 gives 32 fine and 32
  // coarse turns instead of 1024.
  mFine = 1;
  while (mFine * mFine < L / 2) mFine *= 2;
  const size_t coarse = (L / 2 + mFine - 1) / mFine;
  mFineTurn.resize(mFine);
  mCoarseTurn.resize(coarse);
  for (size_t b = 0; b < mFine; ++b)
    mFineTurn[b] = TMath::polar(1.0, twoPi * static_cast<double>(b) / static_cast<double>(L));
  for (size_t a = 0; a < coarse; ++a)
    mCoarseTurn[a] =
        TMath::polar(1.0, twoPi * static_cast<double>(a * mFine) / static_cast<double>(L));
}

bool TCTLEPaddedInverse::plan(double maxTaps, double& needed) {
  // Outputs at 0, ts, 2 ts, ... up to the span's last sample time; 1e-9 absorbs rounding. Span
  // 100, tau 1 ps, ts 10 ps: floor(9.9) + 1 = 10 outputs.
  const double count = std::floor(static_cast<double>(mSpan - 1) * mTau / mTs + 1e-9) + 1;
  needed = count;
  if (!(count >= 1.0) || !(count <= maxTaps) || mSpan - 1 > UINT32_MAX) return false;
  mIdx.resize(static_cast<size_t>(count));
  locate();
  groupByResidue();
  return true;
}

void TCTLEPaddedInverse::locate() {
  for (size_t j = 0; j < mIdx.size(); ++j) {
    const double tj = t(j);
    // Capped at span - 2 so sample i + 1 exists; the loops then undo the floor's rounding until
    // tk(i) <= t(j) <= tk(i + 1).
    size_t i = static_cast<size_t>(std::min(std::floor(tj / mTau), static_cast<double>(mSpan - 2)));
    while (i > 0 && tk(i) > tj) --i;
    while (i + 1 <= mSpan - 2 && tk(i + 1) <= tj) ++i;
    mIdx[j] = static_cast<uint32_t>(i);
  }
}

void TCTLEPaddedInverse::groupByResidue() {
  std::fill(mFirst.begin(), mFirst.end(), 0);
  for (size_t j = 0; j < mIdx.size(); ++j) {
    // Counting sort: each output is counted once per distinct residue of its two ends, which
    // coincide only when D = 1.
    const size_t a = mIdx[j] & mMask, b = (mIdx[j] + 1) & mMask;
    ++mFirst[a + 1];
    if (b != a) ++mFirst[b + 1];
  }
  for (size_t r = 0; r < mD; ++r) mFirst[r + 1] += mFirst[r];
  mUsers.resize(mFirst[mD]);
  std::vector<size_t> next(mFirst.begin(), mFirst.end() - 1);
  for (size_t j = 0; j < mIdx.size(); ++j) {
    const size_t a = mIdx[j] & mMask, b = (mIdx[j] + 1) & mMask;
    mUsers[next[a]++] = static_cast<uint32_t>(j);
    if (b != a) mUsers[next[b]++] = static_cast<uint32_t>(j);
  }
}

bool TCTLEPaddedInverse::gather(std::vector<double>& out) {
  out.assign(mIdx.size(), 0.0);
  for (size_t r = 0; r < mD; ++r) {
    if (!residueTransform(r)) return false;
    noteLastNonZero(r);
    takeEnds(r, out);
  }
  return true;
}

// The 2p-point inverse transform of the bins turned for residue r, into mBuf.
bool TCTLEPaddedInverse::residueTransform(size_t r) {
  const size_t N2 = 2 * mP;
  mBuf[0] = mResp[mP];
  for (size_t k = 1; k < mP; ++k) {
    const std::complex<double> w = turn(k * r);
    const double a = mResp[mP + 2 * k];
    mBuf[k] = a * w.real();
    mBuf[N2 - k] = a * w.imag();
  }
  mBuf[mP] = 0.0;
  // GSL's inverse divides by 2p and the grid's by 2q, so sample m here is x[D m + r] times D;
  // readers divide by mD.
  return gsl_fft_halfcomplex_radix2_inverse(mBuf.data(), 1, N2) == GSL_SUCCESS;
}

void TCTLEPaddedInverse::noteLastNonZero(size_t r) {
  for (size_t m = 0; m < mP; ++m) {
    if (mBuf[m] / static_cast<double>(mD) != 0.0) {
      const size_t n = mD * m + r;
      if (!mAnyNonZero || n > mLast) mLast = n;
      mAnyNonZero = true;
    }
  }
}

// out[j] holds the end that came first until the other arrives.
void TCTLEPaddedInverse::takeEnds(size_t r, std::vector<double>& out) const {
  for (size_t u = mFirst[r]; u < mFirst[r + 1]; ++u) {
    const size_t j = mUsers[u];
    const size_t i0 = mIdx[j], i1 = i0 + 1;
    // Passes run in rising r, so the lower residue's end comes first; first0 is false only when i1
    // wraps to residue 0.
    const bool has0 = (i0 & mMask) == r, has1 = (i1 & mMask) == r;
    // The end of the other residue is there already when it came in an earlier pass.
    const bool first0 = (i0 & mMask) < (i1 & mMask);
    const double y0 = has0 ? mBuf[i0 >> mShift] / static_cast<double>(mD) : out[j];
    const double y1 = has1 ? mBuf[i1 >> mShift] / static_cast<double>(mD) : out[j];
    if (has0 && has1) {
      out[j] = interpolateAt(j, y0, y1);
    } else if (has0) {
      out[j] = first0 ? y0 : interpolateAt(j, y0, y1);
    } else {
      out[j] = first0 ? interpolateAt(j, y0, y1) : y1;
    }
  }
}

double TCTLEPaddedInverse::interpolateAt(size_t j, double x0Value, double x1Value) const {
  const double x0 = tk(mIdx[j]), x1 = tk(mIdx[j] + 1);
  const double y0 = x0Value * mScale, y1 = x1Value * mScale;
  // At a quarter of the way from x0 to x1 this gives y0 + 0.25 (y1 - y0), both ends already scaled
  // by ts / tau.
  return y0 + (t(j) - x0) / (x1 - x0) * (y1 - y0);
}

}  // namespace KRV
