/*
 * Turns the bandwidth, peak and boost into two poles in rad/s and a zero. It then evaluates the
 * peaking response on a uniform grid, keeping the largest magnitude.
 */
#include "TCTLEPeaking.h"

#include <algorithm>

#include "TMath.h"

namespace KRV {

TCTLEPeaking::TCTLEPeaking(double bw, double peak, double boost)
    : mPb(-TWO_PI * bw * 1e9), mPp(-TWO_PI * peak * 1e9), mC(TMath::pow(10.0, boost / 20.0)) {
  if (mPb != mPp) {
    // With B = 1 - A, A pb + B pp works out to pp / C, putting the zero at the peak's pole divided
    // by the boost.
    mA = (mPp / mC - mPp) / (mPb - mPp);
    mB = 1.0 - mA;
  } else {
    mA = -1.0;
    mB = mPp / mC - mPp;
  }
}

std::vector<std::complex<double> > TCTLEPeaking::response(size_t n, double step,
                                                          double& largest) const {
  std::vector<std::complex<double> > h(n);
  largest = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = TWO_PI * (static_cast<double>(i) * step);
    const std::complex<double> num(-(mA * mPb + mB * mPp), (mA + mB) * w);
    // This is (j w - pb)(j w - pp) multiplied out.
    const std::complex<double> den(mPb * mPp - w * w, -w * (mPb + mPp));
    h[i] = num / den;
    largest = std::max(largest, TMath::abs(h[i]));
  }
  return h;
}

}  // namespace KRV
