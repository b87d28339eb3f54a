/*
 * Builds the Chebyshev type II analog prototypes and the seven setup routines that turn them into
 * digital cascades. Each setup runs its checks in a fixed order (order, then frequencies, then the
 * stop band or shelf values) and returns the first refusal string before the prototype is touched.
 * Only after every check passes does it design the analog prototype, map it with the matching
 * transform into m_digitalProto and return what buildCascade returns. The prototypes remember
 * their last parameters, so repeating a setup with the same values reuses the existing layout. The
 * shelves delegate their pole and zero placement to ChebyshevI::designShelf, with the attenuation
 * in the ripple's place.
 */
#include "ChebyshevII.h"

namespace Dsp {

namespace ChebyshevII {

namespace {

const char* checkStopBand(double stopBandDb) {
  // Zero, negative, infinite and NaN attenuations are all refused; NaN fails the > 0 comparison.
  return (stopBandDb > 0 && isFinite(stopBandDb)) ? nullptr : Refusal::stopBand;
}

const char* checkShelf(double gainDb, double stopBandDb) {
  // The gain is checked first, then the attenuation, so a bad attenuation is reported ahead of a 0
  // dB gain.
  if (const char* e = checkNumber(gainDb)) return e;
  if (const char* e = checkStopBand(stopBandDb)) return e;
  // The comparison is made on the linear gain rather than on gainDb. This also refuses gains too
  // small to move the power off exactly 1; for example, 1e-20 dB gives 10^(-5e-22), which rounds
  // to 1.
  return TMath::pow(10., -gainDb / 20.) != 1. ? nullptr : ChebyshevI::Refusal::shelfGain;
}

}  // namespace

// m_numPoles starts at -1 so that the first design call can never match the cache. The initial
// normalisation is gain 1 at DC.
AnalogLowPass::AnalogLowPass() : m_numPoles(-1), m_stopBandDb(0) {
  setNormal(0, 1);
}

void AnalogLowPass::design(int numPoles, double stopBandDb) {
  // An order outside 0..getMaxPoles() empties the layout and clears the cache, so the next valid
  // call always redesigns.
  if (numPoles < 0 || numPoles > getMaxPoles()) {
    reset();
    m_numPoles = -1;
    return;
  }
  // If the order and attenuation match the last design, the layout is kept as it is.
  if (m_numPoles == numPoles && m_stopBandDb == stopBandDb) return;

  m_numPoles = numPoles;
  m_stopBandDb = stopBandDb;
  reset();

  // This computes eps = 1 / sqrt(10^(A/10) - 1), with the power written as an exp of the natural
  // log. For A = 40 dB, 10^4 - 1 = 9999, so eps ≈ 0.0100005 and x = 1/eps ≈ 99.995.
  const double eps = std::sqrt(1. / (TMath::exp(stopBandDb * 0.1 * doubleLn10) - 1));
  const double x = 1. / eps;
  // The log expression is asinh(x), divided by the order. For x ≈ 100 and 4 poles, asinh(100) ≈
  // 5.298, so phi ≈ 1.325.
  const double phi = TMath::log(x + std::sqrt(1. + x * x)) / numPoles;
  const double sh = -TMath::sinh(phi);
  const double ch = TMath::cosh(phi);
  const double step = doublePi / (2 * numPoles);

  // Poles at the reciprocals of the Chebyshev type I poles, zeros on the imaginary axis.
  const int pairs = numPoles / 2;
  for (int j = 0; j < pairs; ++j) {
    const int k = 2 * j + 1;
    // k runs over the odd numbers below numPoles, so the angles stay in (-pi/2, 0). For 4 poles
    // the angles are -3pi/8 and -pi/8, and the zeros are j/cos(pi/8) ≈ 1.082j and j/cos(3pi/8) ≈
    // 2.613j. Since k * step < pi/2, the cosine never reaches zero.
    const double angle = (k - numPoles) * step;
    const complex_t c(sh * TMath::cos(angle), ch * TMath::sin(angle));
    const double m = c.real() * c.real() + c.imag() * c.imag();
    // Dividing c by |c|^2 gives 1/conj(c). Because the conjugate pair is added, the pair holds
    // exactly 1/c and its conjugate.
    addPoleZeroConjugatePairs(complex_t(c.real() / m, c.imag() / m),
                              complex_t(0, 1. / TMath::cos(k * step)));
  }

  // For an odd order, the one remaining pole is real. It sits at 1/sh, which is negative because
  // sh = -sinh(phi) is negative whenever phi > 0. Its zero is at infinity, bringing the pole count
  // to numPoles.
  if (numPoles & 1) add(complex_t(1. / sh, 0), infinityComplex());
}

AnalogLowShelf::AnalogLowShelf() : m_numPoles(-1), m_stopBandDb(0), m_gainDb(0) {
  // The reference point is pi with gain 1, the shelf's unity-gain end, instead of DC as in the low
  // pass.
  setNormal(doublePi, 1);
}

void AnalogLowShelf::design(int numPoles, double gainDb, double stopBandDb) {
  if (numPoles < 0 || numPoles > getMaxPoles()) {
    reset();
    m_numPoles = -1;
    return;
  }
  // The gain takes part in the cache test as well, so changing only the gain still redesigns.
  if (m_numPoles == numPoles && m_stopBandDb == stopBandDb && m_gainDb == gainDb) return;

  m_numPoles = numPoles;
  m_stopBandDb = stopBandDb;
  m_gainDb = gainDb;
  ChebyshevI::designShelf(*this, numPoles, gainDb, stopBandDb);
}

//------------------------------------------------------------------------------

const char* LowPassBase::setup(int order, double sampleRate, double cutoffFrequency,
                               double stopBandDb) {
  // The checks run before the design, so a refusal leaves the prototype and cascade from the
  // previous successful setup in place.
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkStopBand(stopBandDb)) return e;

  m_analogProto.design(order, stopBandDb);
  // The cutoff is passed as a fraction of the sample rate; for example, 1000 Hz at 48000 Hz gives
  // about 0.0208.
  LowPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* HighPassBase::setup(int order, double sampleRate, double cutoffFrequency,
                                double stopBandDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkStopBand(stopBandDb)) return e;

  m_analogProto.design(order, stopBandDb);
  HighPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* BandPassBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency, double stopBandDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkStopBand(stopBandDb)) return e;

  m_analogProto.design(order, stopBandDb);
  // Both the centre and the width are normalised by the sample rate before the band transform.
  BandPassTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* BandStopBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency, double stopBandDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkStopBand(stopBandDb)) return e;

  m_analogProto.design(order, stopBandDb);
  BandStopTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* LowShelfBase::setup(int order, double sampleRate, double cutoffFrequency,
                                double gainDb, double stopBandDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkShelf(gainDb, stopBandDb)) return e;

  // checkShelf has already refused a 0 dB gain and a non-positive attenuation, which is the
  // precondition designShelf states.
  m_analogProto.design(order, gainDb, stopBandDb);
  LowPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* HighShelfBase::setup(int order, double sampleRate, double cutoffFrequency,
                                 double gainDb, double stopBandDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkShelf(gainDb, stopBandDb)) return e;

  m_analogProto.design(order, gainDb, stopBandDb);
  HighPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* BandShelfBase::setup(int order, double sampleRate, double centerFrequency,
                                 double widthFrequency, double gainDb, double stopBandDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkShelf(gainDb, stopBandDb)) return e;

  // The shelf prototype is designed once and mapped by the band pass transform, which is what
  // gives the shelf its band shape.
  m_analogProto.design(order, gainDb, stopBandDb);
  BandPassTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  // Unit gain at whichever end of the spectrum lies farther from the centre.
  m_digitalProto.setNormal(((centerFrequency / sampleRate) < 0.25) ? doublePi : 0, 1.0);
  // The normalisation point must be set before buildCascade, so that the cascade is built with it.
  return buildCascade();
}

}  // namespace ChebyshevII

}  // namespace Dsp

// This instantiates the filter objects of the seven designs listed by DSP_CHEBYSHEVII_DESIGNS in
// the header.
DSP_CHEBYSHEVII_DESIGNS(DSP_INSTANTIATE_DESIGN)
