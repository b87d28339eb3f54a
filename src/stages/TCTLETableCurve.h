#ifndef KRV_TCTLETABLECURVE_H
#define KRV_TCTLETABLECURVE_H

#include <complex>
#include <cstddef>
#include <vector>

namespace KRV {

// A frequency table's response at any frequency: a C1 cubic of magnitude and unwrapped phase
// through its rows. Below a first row above 0 Hz the magnitude goes on as exp(c f^2) and the
// phase as a f + b f^3, each joining the first row's value and slope, so the response is real
// at 0 Hz (the phases are moved by whole turns first, the first one to the turn nearest the
// first rows' slope times its frequency, as if their delay held down to 0 Hz).
// Above the last row the magnitude goes on with the last rows' slope, never rising, and the
// phase with their delay; above the fitted band, or the last row when it is lower, the curve
// falls to nothing by half a cosine, reaching 0 at twice the last frequency or at half the
// sampling rate.
class TCTLETableCurve {
public:
  // The rows: f (Hz, two or more, strictly increasing), magnitudes m and unwrapped phases u;
  // fs the sampling rate, band the top of the fitted band (Hz).
  TCTLETableCurve(const std::vector<double>& f, const std::vector<double>& m,
                  std::vector<double> u, double fs, double band);

  // Bins 0 .. count - 1 at step df, divided by scale.
  void fill(double df, size_t count, double scale, std::vector<std::complex<double> >& out) const;

  // Below a first row above 0 Hz the magnitude's continuation changes it by at most this factor.
  static constexpr double LOW_SWING = 10.0;

private:
  // Slopes at the rows of a C1 cubic through them. The magnitude's are monotone (the weighted
  // harmonic mean of the neighbouring secants, 0 at an extreme), so the curve never overshoots
  // its rows; the phase's are the three-point slopes.
  static std::vector<double> rowSlopes(const std::vector<double>& x, const std::vector<double>& y,
                                       bool monotone);

  static constexpr double kTwoPiFull = 6.283185307179586476925286766559;
  static constexpr double kPiFull = 3.141592653589793238462643383280;
  std::vector<double> mF, mM, mU, mDm, mDu;
  double mLowA = 0.0, mLowB = 0.0, mLowC = 0.0, mHighC = 0.0;
  double mRollFrom = 0.0, mRollTo = 0.0;
};

}  // namespace KRV

#endif
