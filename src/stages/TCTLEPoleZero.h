#ifndef KRV_TCTLEPOLEZERO_H
#define KRV_TCTLEPOLEZERO_H

#include <complex>
#include <vector>

namespace KRV {

// A pole/zero description: H(f) = g K prod(s + z) / prod(s + p) with s = j f, every pole and
// zero standing at minus its magnitude, K = prod(p) / prod(z), so that H tends to g at 0 Hz.
class TCTLEPoleZero {
public:
  // The gain at 0 Hz and the poles' and zeros' magnitudes (Hz).
  TCTLEPoleZero(double gain, const std::vector<double>& poles, const std::vector<double>& zeros);

  // H at f (Hz); g itself below 1 Hz.
  std::complex<double> at(double f) const;

private:
  double mGain, mK;
  std::vector<double> mPoles, mZeros;
};

}  // namespace KRV

#endif
