/*
 * Computes the biquad coefficients of the nine RBJ sections from a sample rate, a frequency and a
 * Q, bandwidth, gain or slope. Each setup checks its arguments first and returns the first Refusal
 * text it meets. It then derives w0, its cosine and sine and an alpha term AL. It forms b0..b2 and
 * a0..a2, passes all six to setCoefficientsChecked with a0 not divided out, and returns that
 * call's result. The last line instantiates the filter objects of every design in the RBJ list.
 */
#include "RBJ.h"

namespace Dsp {

namespace RBJ {

namespace {

// w0 with the frequency multiplied first.
double omega(double sampleRate, double frequency) {
  // Example: fs 48000 and f 1000 give 2000π / 48000 ≈ 0.1309 rad. A frequency inside (0, fs/2)
  // keeps w0 inside (0, π), so sin(w0) is positive.
  return frequency * doubleTwoPi / sampleRate;
}

// The checks of the three-argument sections: frequency, then a positive Q or bandwidth.
const char* checkQ(double sampleRate, double frequency, double q) {
  // Stops at the first failing check, so a bad frequency is reported even when q is bad as well.
  if (const char* e = checkFrequency(sampleRate, frequency)) return e;
  return checkPositive(q);
}

}  // namespace

const char* LowPass::setup(double sampleRate, double cutoffFrequency, double q) {
  if (const char* e = checkQ(sampleRate, cutoffFrequency, q)) return e;
  const double w0 = omega(sampleRate, cutoffFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  // AL = sin(w0) / (2q). Example: fs 48000, cutoff 1000 and q 0.7071 give cs ≈ 0.99144, sn ≈
  // 0.13053 and AL ≈ 0.0923.
  const double AL = sn / (q + q);
  const double b0 = (1 - cs) * 0.5;
  const double b1 = 1 - cs;
  const double b2 = (1 - cs) * 0.5;
  const double a0 = 1 + AL;
  const double a1 = -2 * cs;
  const double a2 = 1 - AL;
  // The b's and a0 + a1 + a2 both sum to 2(1 - cs), so the gain at DC (z = 1) is exactly 1 for any
  // q.
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

const char* HighPass::setup(double sampleRate, double cutoffFrequency, double q) {
  if (const char* e = checkQ(sampleRate, cutoffFrequency, q)) return e;
  const double w0 = omega(sampleRate, cutoffFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  const double AL = sn / (q + q);
  const double b0 = (1 + cs) * 0.5;
  const double b1 = -(1 + cs);
  const double b2 = (1 + cs) * 0.5;
  const double a0 = 1 + AL;
  const double a1 = -2 * cs;
  const double a2 = 1 - AL;
  // At z = -1, b0 - b1 + b2 and a0 - a1 + a2 both equal 2(1 + cs), so the gain at half the sample
  // rate is 1.
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

const char* BandPass1::setup(double sampleRate, double centerFrequency, double bandWidth) {
  if (const char* e = checkQ(sampleRate, centerFrequency, bandWidth)) return e;
  const double w0 = omega(sampleRate, centerFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  const double AL = sn / (bandWidth + bandWidth);
  // bandWidth times AL is sn / 2 whatever bandWidth is, so only the denominator's AL changes with
  // bandWidth.
  const double b0 = bandWidth * AL;
  const double b1 = 0;
  const double b2 = -bandWidth * AL;
  const double a0 = 1 + AL;
  const double a1 = -2 * cs;
  const double a2 = 1 - AL;
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

const char* BandPass2::setup(double sampleRate, double centerFrequency, double bandWidth) {
  if (const char* e = checkQ(sampleRate, centerFrequency, bandWidth)) return e;
  const double w0 = omega(sampleRate, centerFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  const double AL = sn / (bandWidth + bandWidth);
  const double b0 = AL;
  const double b1 = 0;
  // With b1 = 0 and b2 = -b0, the numerator is zero at DC (b0 + b2) and at half the sample rate
  // (b0 - b1 + b2).
  const double b2 = -AL;
  const double a0 = 1 + AL;
  const double a1 = -2 * cs;
  const double a2 = 1 - AL;
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

const char* BandStop::setup(double sampleRate, double centerFrequency, double bandWidth) {
  if (const char* e = checkQ(sampleRate, centerFrequency, bandWidth)) return e;
  const double w0 = omega(sampleRate, centerFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  const double AL = sn / (bandWidth + bandWidth);
  const double b0 = 1;
  // The numerator 1 - 2cs z^-1 + z^-2 has its zeros on the unit circle at ±w0, which removes the
  // centre frequency. It shares a1 with the denominator, so the DC gain is (2 - 2cs) / (2 - 2cs) =
  // 1.
  const double b1 = -2 * cs;
  const double b2 = 1;
  const double a0 = 1 + AL;
  const double a1 = -2 * cs;
  const double a2 = 1 - AL;
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

const char* AllPass::setup(double sampleRate, double phaseFrequency, double q) {
  if (const char* e = checkQ(sampleRate, phaseFrequency, q)) return e;
  const double w0 = omega(sampleRate, phaseFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  const double AL = sn / (q + q);
  // The numerator is the denominator reversed (b0 = a2, b1 = a1, b2 = a0), which keeps unit
  // magnitude at every frequency and changes only the phase.
  const double b0 = 1 - AL;
  const double b1 = -2 * cs;
  const double b2 = 1 + AL;
  const double a0 = 1 + AL;
  const double a1 = -2 * cs;
  const double a2 = 1 - AL;
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

const char* LowShelf::setup(double sampleRate, double cutoffFrequency, double gainDb,
                            double shelfSlope) {
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkNumber(gainDb)) return e;
  // A is the square root of the linear gain. For example, gainDb 6 gives A ≈ 1.4125, and the shelf
  // gain then comes out as A² ≈ 1.995.
  const double A = TMath::pow(10, gainDb / 40);
  const double w0 = omega(sampleRate, cutoffFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  // With shelfSlope 1 the first product vanishes, leaving AL = sn · √2 / 2 ≈ 0.7071 · sn.
  const double AL = sn * 0.5 * std::sqrt((1 / shelfSlope - 1) * (1 / A + A) + 2);
  const double sq = std::sqrt(A);
  const double beta = AL * (sq + sq);
  const double b0 = A * ((A + 1) - (A - 1) * cs + beta);
  const double b1 = 2 * A * ((A - 1) - (A + 1) * cs);
  const double b2 = A * ((A + 1) - (A - 1) * cs - beta);
  const double a0 = (A + 1) + (A - 1) * cs + beta;
  const double a1 = -2 * ((A - 1) + (A + 1) * cs);
  const double a2 = (A + 1) + (A - 1) * cs - beta;
  // At z = 1 the numerator sums to 4A²(1 - cs) and the denominator to 4(1 - cs), so the DC gain is
  // A². At gainDb 0, A is 1 and b equals a.
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

const char* HighShelf::setup(double sampleRate, double cutoffFrequency, double gainDb,
                             double shelfSlope) {
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkNumber(gainDb)) return e;
  const double A = TMath::pow(10, gainDb / 40);
  const double w0 = omega(sampleRate, cutoffFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  const double AL = sn * 0.5 * std::sqrt((1 / shelfSlope - 1) * (1 / A + A) + 2);
  const double sq = std::sqrt(A);
  const double beta = AL * (sq + sq);
  const double b0 = A * ((A + 1) + (A - 1) * cs + beta);
  const double b1 = -2 * A * ((A - 1) + (A + 1) * cs);
  const double b2 = A * ((A + 1) + (A - 1) * cs - beta);
  const double a0 = (A + 1) - (A - 1) * cs + beta;
  const double a1 = 2 * ((A - 1) - (A + 1) * cs);
  const double a2 = (A + 1) - (A - 1) * cs - beta;
  // At z = -1 the numerator gives 4A²(1 + cs) and the denominator 4(1 + cs), so the gain at half
  // the sample rate is A².
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

const char* BandShelf::setup(double sampleRate, double centerFrequency, double gainDb,
                             double bandWidth) {
  if (const char* e = checkFrequency(sampleRate, centerFrequency)) return e;
  if (const char* e = checkNumber(gainDb)) return e;
  if (const char* e = checkPositive(bandWidth)) return e;
  const double A = TMath::pow(10, gainDb / 40);
  const double w0 = omega(sampleRate, centerFrequency);
  const double cs = TMath::cos(w0);
  const double sn = TMath::sin(w0);
  // AL grows with bandWidth through sinh. A value that is not a number is refused below, before it
  // is spread into the coefficients.
  const double AL = sn * TMath::sinh(bandWidth * 0.34657359027997264 * w0 / sn);
  if (Dsp::is_nan(AL)) return Refusal::coefficients;
  const double b0 = 1 + AL * A;
  const double b1 = -2 * cs;
  const double b2 = 1 - AL * A;
  const double a0 = 1 + AL / A;
  const double a1 = -2 * cs;
  const double a2 = 1 - AL / A;
  // b and a share the middle term and differ only in AL·A against AL/A. At gainDb 0, A = 1 and the
  // section passes the signal unchanged.
  return setCoefficientsChecked(a0, a1, a2, b0, b1, b2);
}

}  // namespace RBJ

}  // namespace Dsp

// Expands the design list of RBJ.h with DSP_INSTANTIATE_DESIGN, giving the explicit instantiations
// that the header's extern declarations refer to. It stays at global scope.
DSP_RBJ_DESIGNS(DSP_INSTANTIATE_DESIGN)
