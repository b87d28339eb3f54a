#ifndef KRV_TCTLEBANDEDGE_H
#define KRV_TCTLEBANDEDGE_H

#include <cstddef>
#include <vector>

namespace KRV {

// The first taps' share of what a spectrum's inverse transform puts before t = 0. A spectrum
// that is the table up to its band's top and rolled off above it is not quite causal (the
// roll-off spreads the response to both sides, most where a response starts sharply at t = 0);
// its causal part misses the table by what it left before 0 (0.9 dB at 0.4 of the sampling
// rate at 10 ps). TAPS taps from t = 0 on are added that give, in weighted least squares on
// bins from 0 Hz to half the sampling rate, what was left: in the band relative to the table,
// above it weighed less and less until the response nowhere exceeds the table's largest gain
// by more than PEAK_DB and, above the last row, its level there by more than RISE_DB.
class TCTLEBandEdge {
public:
  static const size_t TAPS = 64;
  static constexpr double PEAK_DB = 0.5;
  static constexpr double RISE_DB = 0.5;

  // time: the 2 bins samples of the inverse transform (those from bins on lie before t = 0);
  // re, im: the spectrum's bins 0 .. bins; fs the sampling rate; top the band's top, last the
  // last row (Hz), peak the table's largest magnitude.
  TCTLEBandEdge(const std::vector<double>& time, const std::vector<double>& re,
                const std::vector<double>& im, size_t bins, double fs, double top, double last,
                double peak);

  // The TAPS taps to add; false when a transform fails.
  bool taps(std::vector<double>& out);

private:
  bool missed();
  bool solve(double outside, std::vector<double>& c) const;
  bool exceeds(const std::vector<double>& c, double& over) const;

  const std::vector<double>&mTime, &mRe, &mIm;
  const size_t mBins;
  const double mFs, mTop, mLast, mPeak;
  size_t mGrid = 0, mStride = 1;             // the grid's bins 0 .. mGrid, every mStride-th
  std::vector<double> mEre, mEim, mWeight;  // what was missed, and the band's weights
};

}  // namespace KRV

#endif
