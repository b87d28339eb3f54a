#ifndef KRV_TCTLETABLEFIT_H
#define KRV_TCTLETABLEFIT_H

#include <complex>
#include <cstddef>
#include <vector>

#include "TCTLETableCurve.h"

namespace KRV {

// The causal taps of a frequency table. A table states its response at its rows and nowhere
// else, and the taps at ts must be causal: they are the causal taps whose response comes
// closest, in weighted least squares, to the table at its rows (relative error), to a smooth
// curve through the rows between them, and to a continuation outside them (TCTLETableCurve).
// Transforming the table as it stands gave a response that was not causal (cut at its top,
// held below a first row above 0 Hz, straight between rows far apart); keeping its causal part
// bent the response inside the table, and a transform on a fine time grid sampled at ts folded
// what lay above half the sampling rate into the band. The fit works on bins from 0 Hz to half
// the sampling rate, so the taps' response is the table's up to there, with nothing folded.
class TCTLETableFit {
public:
  // The rows are fitted up to this share of the sampling rate.
  static constexpr double FIT_BAND = 0.4;

  // The rows: f (Hz, two or more, strictly increasing, the first within the fitted band),
  // magnitudes and unwrapped phases; scale the table's largest magnitude in the band (not 0),
  // by which the fit divides the curve.
  TCTLETableFit(const std::vector<double>& f, const std::vector<double>& mag,
                const std::vector<double>& phase, double ts, double scale);
  ~TCTLETableFit();

  // The fitted taps; false when a transform fails.
  bool fit(std::vector<double>& taps);
  // The bins the taps were fitted on: their number (0 before the fit) and step (Hz).
  size_t bins() const { return mBins; }
  double step() const { return mDf; }
  // The response of taps on those bins, 0 .. bins / 2; false when there are no bins, the taps
  // are longer than the bins or the transform fails.
  bool response(const std::vector<double>& taps, std::vector<std::complex<double> >& out) const;

private:
  class ToeplitzOperator;

  // The rows' phases moved by whole turns so that the curve through them is causal.
  static std::vector<double> causalPhases(const std::vector<double>& f,
                                          const std::vector<double>& mag,
                                          const std::vector<double>& phase, double ts,
                                          double scale);

  // The bins the rows want: the closest rows a few bins apart, every bin narrow enough.
  size_t rowBins() const;
  // The fit's length K from the continuation's own response on first bins; then the bins of
  // the fit (mBins, mDf) and the curve on them (mTarget).
  bool fitLength(size_t first, size_t& K);
  // The weight of every bin, relative to the curve's magnitude there.
  std::vector<double> weights() const;
  // The causal part of the curve's own response: where the iteration starts.
  bool startTaps(size_t K, std::vector<double>& taps) const;
  // The normal equations of the weighted fit, solved from the taps given.
  bool solve(const std::vector<double>& weight, size_t K, std::vector<double>& taps) const;

  TCTLETableCurve mCurve;
  std::vector<double> mF;
  double mTs, mScale;
  std::vector<std::complex<double> > mTarget;
  size_t mBins = 0;
  double mDf = 0.0;
};

}  // namespace KRV

#endif
