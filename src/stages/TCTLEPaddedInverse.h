#ifndef KRV_TCTLEPADDEDINVERSE_H
#define KRV_TCTLEPADDEDINVERSE_H

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KRV {

// The taps at ts of the real part of a spectrum of p bins on a grid of q bins (q = p times a
// power of two, the bins from p up zero): what TSpectrum::getIFFT gives for that zero-padded
// grid, without the grid. Its 2q-point inverse transform x holds only p bins, so the samples
// x[D m + r] (D = q / p) of each residue r are one 2p-point inverse transform of the bins
// turned by exp(2 pi i k r / 2q); only the samples that the interpolation at ts reads are
// kept, and the grid's last non-zero sample, which ends the span, is found on the way.
class TCTLEPaddedInverse {
public:
  // resp: the p frequencies, then p (real, imaginary) pairs; df the grid's step. resp is
  // read by run and must outlive it.
  TCTLEPaddedInverse(const std::vector<double>& resp, size_t p, size_t q, double df, double ts);

  // The taps in out; refused (false, with the taps the grid's span would need in needed)
  // beyond maxTaps.
  bool run(double maxTaps, std::vector<double>& out, double& needed);

private:
  // exp(2 pi i j / 2q) for j < q, as the product of two short tables.
  void makeTurns();
  std::complex<double> turn(size_t j) const {
    return mCoarseTurn[j / mFine] * mFineTurn[j % mFine];
  }
  // Time of sample i of the grid's transform, and of output j (held at the span's end).
  double tk(size_t i) const { return static_cast<double>(i) * mTau; }
  double t(size_t j) const { return std::min(static_cast<double>(j) * mTs, tk(mSpan - 1)); }
  // The outputs over the span of mSpan samples: output j interpolates between samples
  // mIdx[j] and mIdx[j] + 1, and a pass visits only the outputs whose ends lie in its residue.
  bool plan(double maxTaps, double& needed);
  void locate();
  void groupByResidue();
  // Every residue's transform, and the outputs it ends.
  bool gather(std::vector<double>& out);
  bool residueTransform(size_t r);
  void noteLastNonZero(size_t r);
  void takeEnds(size_t r, std::vector<double>& out) const;
  double interpolateAt(size_t j, double x0Value, double x1Value) const;

  const std::vector<double>& mResp;
  const size_t mP, mQ;
  const double mDf, mTs;
  size_t mD = 0;  // q / p
  double mTau = 0.0, mScale = 0.0;
  size_t mShift = 0, mMask = 0, mFine = 1;
  std::vector<std::complex<double> > mFineTurn, mCoarseTurn;
  size_t mSpan = 0;  // the samples of the grid's transform the outputs span
  std::vector<uint32_t> mIdx;
  // The outputs whose ends lie in residue r: mUsers[mFirst[r]] to mUsers[mFirst[r + 1]].
  std::vector<size_t> mFirst;
  std::vector<uint32_t> mUsers;
  std::vector<double> mBuf;  // one residue's transform
  size_t mLast = 0;
  bool mAnyNonZero = false;
};

}  // namespace KRV

#endif
