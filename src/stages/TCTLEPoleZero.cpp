/*
 * Evaluates a pole/zero gain at one frequency. The product K is formed once, so the same ratio
 * gives g near 0 Hz.
 */
#include "TCTLEPoleZero.h"

namespace KRV {

TCTLEPoleZero::TCTLEPoleZero(double gain, const std::vector<double>& poles,
                             const std::vector<double>& zeros)
    : mGain(gain), mK(1.0), mPoles(poles), mZeros(zeros) {
  // With no poles or zeros, K stays 1 and at returns g at every frequency.
  for (double p : mPoles) mK *= p;
  for (double z : mZeros) mK /= z;
}

std::complex<double> TCTLEPoleZero::at(double f) const {
  if (f < 1.0) return std::complex<double>(mGain, 0.0);
  const std::complex<double> s(0.0, f);
  std::complex<double> num(mGain * mK, 0.0), den(1.0, 0.0);
  for (double z : mZeros) num *= s + z;
  for (double p : mPoles) den *= s + p;
  return num / den;
}

}  // namespace KRV
