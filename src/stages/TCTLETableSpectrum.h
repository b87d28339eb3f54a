#ifndef KRV_TCTLETABLESPECTRUM_H
#define KRV_TCTLETABLESPECTRUM_H

#include <cstddef>
#include <vector>

namespace KRV {

// A frequency table's response on one uniform grid of bins from 0 Hz to half the sampling
// rate, made so that its inverse transform is a causal response. The magnitude runs through
// the rows as a monotone cubic of dB (never beyond its rows between them), is held at the
// first row's gain below it and goes on above the last row with the last rows' slope, never
// rising; the phase is the minimum phase of that magnitude plus the table's phase beyond it,
// taken at the rows (each row's turn such that it never rises by more than an eighth of a
// turn from row to row, as a delay or an all-pass lowers it), as a cubic between them, carried
// down to 0 or pi at 0 Hz below the first row and with the last rows' delay above the last.
// Interpolating the phase itself leaves a response that starts before t = 0 wherever rows are
// far apart, and its causal part then misses the rows (1 dB with rows 10 GHz apart); the
// magnitude's own minimum phase is causal by construction. A phase column that is all zero or
// constant (a magnitude-only table) adds nothing to the minimum phase but its sign.
// Above min(last row, BAND of the sampling rate) the magnitude is rolled off by half a cosine
// to nothing at min(twice the last row, half the sampling rate).
class TCTLETableSpectrum {
public:
  static constexpr double BAND = 0.4;

  // The rows: f (Hz, two or more, strictly increasing, the first at most BAND of the sampling
  // rate), magnitudes (the largest above 0) and phases unwrapped to the nearest turn; ts the
  // sample interval.
  TCTLETableSpectrum(const std::vector<double>& f, const std::vector<double>& mag,
                     const std::vector<double>& phase, double ts);

  // The grid: bins 0 .. bins() at step() Hz, real and imaginary parts; false when a
  // transform fails.
  bool build(std::vector<double>& re, std::vector<double>& im);
  size_t bins() const { return mBins; }
  double step() const { return mStep; }
  // Where the roll-off starts: the top of the band the rows are followed in.
  double top() const { return mRollFrom; }
  double peak() const { return mPeak; }
  // The phase column was all zero or constant: only its sign was used.
  bool constantPhase() const { return mConstant; }

private:
  // dB of the magnitude on the bins (held, interpolated, continued).
  void magnitudeDb(std::vector<double>& db) const;
  // The minimum phase of a dB curve on the bins, from its folded real cepstrum.
  bool minimumPhase(const std::vector<double>& db, std::vector<double>& phi) const;
  // The phase beyond the minimum at the rows, and on the bins.
  void rowExcess(const std::vector<double>& phi, std::vector<double>& e) const;
  void excessOnBins(const std::vector<double>& e, std::vector<double>& out) const;
  double rollOff(double g) const;

  std::vector<double> mF, mDb, mPhase;
  double mTs, mPeak = 0.0;
  size_t mBins = 0;
  double mStep = 0.0, mRollFrom = 0.0, mRollTo = 0.0;
  bool mConstant = false;
};

}  // namespace KRV

#endif
