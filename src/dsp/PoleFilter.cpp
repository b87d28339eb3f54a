/*
 * Maps an analog prototype's poles and zeros into a digital layout through the bilinear transform.
 * Low and high pass send each analog point to one z-plane point, while band pass and band stop
 * send each to two. Only the first member of each analog conjugate pair is transformed, and
 * addPoleZeroConjugatePairs supplies the conjugates. A trailing single pole is handled last. The
 * normalisation frequency is carried over or moved to suit the response.
 */
#include "PoleFilter.h"

namespace Dsp {

std::vector<PoleZeroPair> PoleFilterBase2::getPoleZeros() const {
  std::vector<PoleZeroPair> vpz;
  // Rounding up counts a trailing single pole as its own pair: 5 poles give 3 pairs.
  const int pairs = (m_digitalProto.getNumPoles() + 1) / 2;
  vpz.reserve(pairs);
  for (int i = 0; i < pairs; ++i) vpz.push_back(m_digitalProto[i]);
  return vpz;
}

//------------------------------------------------------------------------------

complex_t LowPassTransform::transform(complex_t c) {
  // An analog zero at infinity lands on z = -1 (Nyquist), so the low-pass zeros sit there.
  if (is_inf(c)) return complex_t(-1, 0);

  c = f * c;
  // For example, fc = 0.25 gives f = 1, and the analog pole s = -1 maps to (1 - 1) / (1 + 1) = 0.
  return (1. + c) / (1. - c);
}

LowPassTransform::LowPassTransform(double fc, LayoutBase& digital, LayoutBase const& analog) {
  digital.reset();

  // Prewarping with tan(pi fc) puts the analog 1 rad/s at fc.
  f = TMath::tan(doublePi * fc);

  const int numPoles = analog.getNumPoles();
  const int pairs = numPoles / 2;
  for (int i = 0; i < pairs; ++i) {
    const PoleZeroPair& pair = analog[i];
    digital.addPoleZeroConjugatePairs(transform(pair.poles.first), transform(pair.zeros.first));
  }

  if (numPoles & 1) {
    const PoleZeroPair& pair = analog[pairs];
    // A real pole with a real f stays real, as the single-pole add requires.
    digital.add(transform(pair.poles.first), transform(pair.zeros.first));
  }

  digital.setNormal(analog.getNormalW(), analog.getNormalGain());
}

//------------------------------------------------------------------------------

complex_t HighPassTransform::transform(complex_t c) {
  // Infinity lands on z = +1 (DC), so the high-pass zeros sit at DC.
  if (is_inf(c)) return complex_t(1, 0);

  c = f * c;
  // Negating mirrors z to -z, which turns the low-pass shape into a high-pass one.
  return -(1. + c) / (1. - c);
}

HighPassTransform::HighPassTransform(double fc, LayoutBase& digital, LayoutBase const& analog) {
  digital.reset();

  f = 1. / TMath::tan(doublePi * fc);

  const int numPoles = analog.getNumPoles();
  const int pairs = numPoles / 2;
  for (int i = 0; i < pairs; ++i) {
    const PoleZeroPair& pair = analog[i];
    digital.addPoleZeroConjugatePairs(transform(pair.poles.first), transform(pair.zeros.first));
  }

  if (numPoles & 1) {
    const PoleZeroPair& pair = analog[pairs];
    digital.add(transform(pair.poles.first), transform(pair.zeros.first));
  }

  // A normal point at DC in the prototype becomes Nyquist here.
  digital.setNormal(doublePi - analog.getNormalW(), analog.getNormalGain());
}

//------------------------------------------------------------------------------

namespace {

// The band edges in radians per sample, kept just inside 0 and pi.
void bandEdges(double fc, double fw, double& lower, double& upper) {
  // For example, fc = 0.1 and fw = 0.05 give ww = 0.314, lower = 0.471 and upper = 0.785 radians.
  const double ww = 2 * doublePi * fw;
  lower = 2 * doublePi * fc - (ww / 2);
  upper = lower + ww;
  // The clamps keep the tan and cos of the half-band angles below finite.
  if (lower < 1e-8) lower = 1e-8;
  if (upper > 3.141592643589793) upper = 3.141592643589793;
}

}  // namespace

BandPassTransform::BandPassTransform(double fc, double fw, LayoutBase& digital,
                                     LayoutBase const& analog) {
  digital.reset();

  bandEdges(fc, fw, wc, wc2);

  a = TMath::cos((wc2 + wc) / 2) / TMath::cos((wc2 - wc) / 2);
  b = 1 / TMath::tan((wc2 - wc) / 2);
  a2 = a * a;
  b2 = b * b;
  ab = a * b;
  ab_2 = 2 * ab;

  const int numPoles = analog.getNumPoles();
  const int pairs = numPoles / 2;
  for (int i = 0; i < pairs; ++i) {
    const PoleZeroPair& pair = analog[i];
    const ComplexPair p1 = transform(pair.poles.first);
    const ComplexPair p2 = transform(pair.poles.second);
    const ComplexPair z1 = transform(pair.zeros.first);

    // The conjugate pole maps onto the conjugates of the first one's images.
    assert(p2.first == std::conj(p1.first));
    assert(p2.second == std::conj(p1.second));
    (void)p2;

    // Each analog conjugate pair yields two digital pairs, so the digital layout needs twice the
    // analog capacity.
    digital.addPoleZeroConjugatePairs(p1.first, z1.first);
    digital.addPoleZeroConjugatePairs(p1.second, z1.second);
  }

  if (numPoles & 1) {
    digital.add(transform(analog[pairs].poles.first), transform(analog[pairs].zeros.first));
  }

  const double wn = analog.getNormalW();
  // With wn = 0 this gives the centre 2 atan(sqrt(tan(wc2 / 2) tan(wc / 2))) between the band
  // edges.
  digital.setNormal(
      2 * TMath::atan(std::sqrt(TMath::tan((wn + wc2) / 2) * TMath::tan((wn + wc) / 2))),
      analog.getNormalGain());
}

ComplexPair BandPassTransform::transform(complex_t c) {
  // A zero at infinity splits into zeros at Nyquist and DC.
  if (is_inf(c)) return ComplexPair(complex_t(-1, 0), complex_t(1, 0));

  const complex_t z = (1. + c) / (1. - c);
  const double k1 = 4 * (b2 * (a2 - 1) + 1);
  const double k2 = 8 * (b2 * (a2 - 1) - 1);
  const complex_t v = TMath::sqrt(z * (k1 * z + k2) + k1);
  const complex_t d = 2 * (b - 1) * z + 2 * (b + 1);
  const complex_t t = ab_2 * (z + 1.);
  return ComplexPair((t - v) / d, (t + v) / d);
}

//------------------------------------------------------------------------------

BandStopTransform::BandStopTransform(double fc, double fw, LayoutBase& digital,
                                     LayoutBase const& analog) {
  digital.reset();

  bandEdges(fc, fw, wc, wc2);

  a = TMath::cos((wc2 + wc) / 2) / TMath::cos((wc2 - wc) / 2);
  b = TMath::tan((wc2 - wc) / 2);  // not its reciprocal, unlike the band pass
  a2 = a * a;
  b2 = b * b;

  const int numPoles = analog.getNumPoles();
  const int pairs = numPoles / 2;
  for (int i = 0; i < pairs; ++i) {
    const PoleZeroPair& pair = analog[i];
    const ComplexPair p = transform(pair.poles.first);
    const ComplexPair z = transform(pair.zeros.first);

    ComplexPair pc = transform(pair.poles.second);
    ComplexPair zc = transform(pair.zeros.second);
    // Two zeros at infinity give the same pair: z = -1 yields a +- i sqrt(1 - a^2), which are
    // conjugates of each other. Swapping lines zc up with the conjugates that the asserts expect.
    if (zc.first == z.first) std::swap(zc.first, zc.second);

    assert(pc.first == std::conj(p.first));
    assert(pc.second == std::conj(p.second));
    assert(zc.first == std::conj(z.first));
    assert(zc.second == std::conj(z.second));
    (void)pc;
    (void)zc;

    digital.addPoleZeroConjugatePairs(p.first, z.first);
    digital.addPoleZeroConjugatePairs(p.second, z.second);
  }

  if (numPoles & 1) {
    digital.add(transform(analog[pairs].poles.first), transform(analog[pairs].zeros.first));
  }

  // A centre below a quarter of the sample rate normalises at Nyquist, and one at or above it
  // normalises at DC.
  if (fc < 0.25)
    digital.setNormal(doublePi, analog.getNormalGain());
  else
    digital.setNormal(0, analog.getNormalGain());
}

ComplexPair BandStopTransform::transform(complex_t c) {
  // Infinity is treated as z = -1, so the stop-band zeros come from the same quadratic as the
  // poles.
  const complex_t z = is_inf(c) ? complex_t(-1, 0) : (1. + c) / (1. - c);
  const double k1 = 4 * (b2 + a2 - 1);
  const double k2 = 8 * (b2 - a2 + 1);
  const complex_t v = TMath::sqrt(z * (k1 * z + k2) + k1);
  const complex_t d = (b - 1) * z + (b + 1);
  const complex_t t = a * (1. - z);
  return ComplexPair((t + v / 2.) / d, (t - v / 2.) / d);
}

}  // namespace Dsp
