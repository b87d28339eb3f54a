/*
 * Sets up user-placed pole and zero sections by building a trial biquad and checking it. The trial
 * is copied into the section only when every check passes, so a refused setup keeps the previous
 * coefficients. Inputs are checked for finiteness first, then the scaled coefficients, then
 * stability.
 */
#include "Custom.h"

#include <cmath>

namespace Dsp {

namespace Custom {

const char* OnePole::setup(double scale, double pole, double zero) {
  if (!isFinite(scale) || !isFinite(pole) || !isFinite(zero)) return Refusal::coefficients;
  Biquad trial;
  trial.setOnePole(pole, zero);
  trial.applyScale(scale);
  if (!trial.hasFiniteCoefficients()) return Refusal::coefficients;
  // A pole with a magnitude of exactly 1 passes this check; only a magnitude above 1 is refused.
  if (std::fabs(pole) > 1) return Refusal::unstable;

  // Only the BiquadBase part is assigned, which carries over the trial's coefficients.
  static_cast<BiquadBase&>(*this) = trial;
  return nullptr;
}

const char* TwoPole::setup(double scale, double poleRho, double poleTheta, double zeroRho,
                           double zeroTheta) {
  if (!isFinite(scale) || !isFinite(poleRho) || !isFinite(poleTheta) || !isFinite(zeroRho) ||
      !isFinite(zeroTheta))
    return Refusal::coefficients;

  const double pc = TMath::cos(poleTheta);
  const double ps = TMath::sin(poleTheta);
  const double zc = TMath::cos(zeroTheta);
  const double zs = TMath::sin(zeroTheta);

  // The second of each pair from the same products, so it is exactly the conjugate.
  const complex_t pole1(poleRho * pc, poleRho * ps);
  const complex_t pole2(poleRho * pc, -(poleRho * ps));
  const complex_t zero1(zeroRho * zc, zeroRho * zs);
  const complex_t zero2(zeroRho * zc, -(zeroRho * zs));

  // Finite inputs can still square to infinity.
  Biquad trial;
  trial.setTwoPole(pole1, zero1, pole2, zero2);
  trial.applyScale(scale);
  // The scale is applied before the check, so an overflow caused by the scale is also refused.
  if (!trial.hasFiniteCoefficients()) return Refusal::coefficients;
  // The stability test uses poleRho alone, so a negative radius counts by its magnitude.
  if (std::fabs(poleRho) > 1) return Refusal::unstable;

  static_cast<BiquadBase&>(*this) = trial;
  return nullptr;
}

}  // namespace Custom

}  // namespace Dsp

// This instantiates the filter objects for the two custom designs.
DSP_CUSTOM_DESIGNS(DSP_INSTANTIATE_DESIGN)
