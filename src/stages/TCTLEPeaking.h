#ifndef KRV_TCTLEPEAKING_H
#define KRV_TCTLEPEAKING_H

#include <complex>
#include <cstddef>
#include <vector>

namespace KRV {

// The peaking description: poles at the bandwidth and at the peak and, for distinct poles, a
// zero at the peak's pole divided by the boost, so that the gain rises by about the boost
// between the zero and the peak: H = ((A + B) j w - (A pb + B pp)) / ((pb pp - w^2) -
// j w (pb + pp)). For equal poles (A = -1) it is a single pole with a constant numerator.
class TCTLEPeaking {
public:
  // 2 pi as the description writes it (not to full precision).
  static constexpr double TWO_PI = 6.28318530717958;

  // Bandwidth and peak in GHz, boost in dB.
  TCTLEPeaking(double bw, double peak, double boost);

  // The boost as a factor, 10^(boost / 20).
  double boostGain() const { return mC; }
  // H at f_i = i step (Hz) for i < n, and the largest magnitude among them.
  std::vector<std::complex<double> > response(size_t n, double step, double& largest) const;

private:
  double mPb, mPp, mC, mA, mB;  // poles in rad/s
};

}  // namespace KRV

#endif
