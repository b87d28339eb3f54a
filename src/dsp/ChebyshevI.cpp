#include "ChebyshevI.h"

namespace Dsp {

namespace ChebyshevI {

namespace {

// Zero ripple is refused because it makes eps zero in the low-pass design and x = 1/eps infinite;
// negative, NaN and infinite values are refused as well.
const char* checkRipple(double rippleDb) {
  return (rippleDb > 0 && isFinite(rippleDb)) ? nullptr : Refusal::ripple;
}

// A gain whose linear value is exactly 1, such as 0 dB, is refused. In that case G - r is 0, g is
// 1 and eps = e - 1 is 0, and designShelf divides by eps squared.
const char* checkShelf(double gainDb, double rippleDb) {
  if (const char* e = checkNumber(gainDb)) return e;
  if (const char* e = checkRipple(rippleDb)) return e;
  return TMath::pow(10., -gainDb / 20.) != 1. ? nullptr : Refusal::shelfGain;
}

}  // namespace

AnalogLowPass::AnalogLowPass() : m_numPoles(-1), m_rippleDb(0) {
  setNormal(0, 1);
}

void AnalogLowPass::design(int numPoles, double rippleDb) {
  if (numPoles < 0 || numPoles > getMaxPoles()) {
    reset();
    m_numPoles = -1;
    return;
  }
  if (m_numPoles == numPoles && m_rippleDb == rippleDb) return;

  m_numPoles = numPoles;
  m_rippleDb = rippleDb;
  reset();

  // c is 10^(-ripple/10), so eps = sqrt(10^(ripple/10) - 1); for 1 dB, eps is about 0.509 and x is
  // about 1.97.
  const double c = TMath::exp(-rippleDb * 0.1 * doubleLn10);
  const double eps = std::sqrt(1. / c - 1.);
  const double x = 1. / eps;
  // log(sqrt(1 + x^2) + x) is asinh(x). For 1 dB and N = 2, alpha is about 0.714, which gives sh
  // about -0.78 and ch about 1.27.
  const double alpha = TMath::log(std::sqrt(1. + x * x) + x) / numPoles;
  const double sh = -TMath::sinh(alpha);
  const double ch = TMath::cosh(alpha);

  const int pairs = numPoles / 2;
  for (int j = 0; j < pairs; ++j) {
    // k runs over odd numbers starting at 1 - N, so for N = 4 the angles are -3pi/8 and -pi/8.
    // Because sh is negative and |theta| is below pi/2, every pole has a negative real part; the
    // conjugates supply the upper half.
    const int k = 2 * j + 1 - numPoles;
    const double theta = k * doublePi / (2 * numPoles);
    addPoleZeroConjugatePairs(complex_t(sh * TMath::cos(theta), ch * TMath::sin(theta)),
                              infinityComplex());
  }

  // An odd order adds the real pole at -sinh(alpha), where the ellipse crosses the real axis.
  if (numPoles & 1) add(complex_t(sh, 0), infinityComplex());

  // Even orders sit at the bottom of the ripple at DC, so their normal there is 10^(-ripple/20),
  // about 0.891 for 1 dB; odd orders are 1 at DC.
  setNormal(0, (numPoles & 1) ? 1. : TMath::pow(10., -rippleDb / 20.));
}

void designShelf(LayoutBase& proto, int numPoles, double gainDb, double rippleDb) {
  proto.reset();

  const double G = -gainDb;
  // The ripple is capped at the size of the shelf and takes the sign of G; for a 6 dB boost with 1
  // dB ripple, G = -6 and r = -1.
  double r = (std::fabs(G) <= rippleDb) ? std::fabs(G) : rippleDb;
  if (G < 0) r = -r;

  const double e = TMath::pow(10., G / 20.);
  const double g = TMath::pow(10., (G - r) / 20.);
  // g is exactly 1 whenever |G| <= rippleDb, because r then equals G. The general formula would
  // divide by zero there, so eps = e - 1 is used instead.
  const double eps = (g == 1.) ? e - 1. : std::sqrt((e * e - g * g) / (g * g - 1.));

  const double s = std::sqrt(1. + 1. / (eps * eps));
  // N-th roots of the ellipse parameters: alpha shapes the poles and beta shapes the zeros.
  const double alpha = TMath::log(TMath::pow(e / eps + g * s, 1.0 / numPoles));
  const double beta = TMath::log(TMath::pow(1. / eps + s, 1.0 / numPoles));
  const double sha = TMath::sinh(alpha), cha = TMath::cosh(alpha);
  const double shb = TMath::sinh(beta), chb = TMath::cosh(beta);

  const int pairs = numPoles / 2;
  for (int i = 1; i <= pairs; ++i) {
    const double theta = (2 * i - 1) * doublePi / (2 * numPoles);
    const double st = TMath::sin(theta), ct = TMath::cos(theta);
    // Poles come from the alpha ellipse and zeros from the beta ellipse at the same angle, each
    // added with its conjugate.
    proto.addPoleZeroConjugatePairs(complex_t(-st * sha, ct * cha), complex_t(-st * shb, ct * chb));
  }

  if (numPoles & 1) proto.add(complex_t(-sha, 0), complex_t(-shb, 0));
}

AnalogLowShelf::AnalogLowShelf() : m_numPoles(-1), m_rippleDb(0), m_gainDb(0) {
  setNormal(doublePi, 1);
}

void AnalogLowShelf::design(int numPoles, double gainDb, double rippleDb) {
  if (numPoles < 0 || numPoles > getMaxPoles()) {
    reset();
    m_numPoles = -1;
    return;
  }
  // All three values must repeat exactly for the cached layout to be kept.
  if (m_numPoles == numPoles && m_rippleDb == rippleDb && m_gainDb == gainDb) return;

  m_numPoles = numPoles;
  m_rippleDb = rippleDb;
  m_gainDb = gainDb;
  // designShelf resets the layout itself before adding poles, so no reset is needed here.
  designShelf(*this, numPoles, gainDb, rippleDb);
}

//------------------------------------------------------------------------------

const char* LowPassBase::setup(int order, double sampleRate, double cutoffFrequency,
                               double rippleDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  // Ripple is checked last, after the order and the cutoff.
  if (const char* e = checkRipple(rippleDb)) return e;

  m_analogProto.design(order, rippleDb);
  LowPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* HighPassBase::setup(int order, double sampleRate, double cutoffFrequency,
                                double rippleDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkRipple(rippleDb)) return e;

  m_analogProto.design(order, rippleDb);
  HighPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* BandPassBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency, double rippleDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkRipple(rippleDb)) return e;

  m_analogProto.design(order, rippleDb);
  BandPassTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* BandStopBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency, double rippleDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkRipple(rippleDb)) return e;

  m_analogProto.design(order, rippleDb);
  BandStopTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* LowShelfBase::setup(int order, double sampleRate, double cutoffFrequency,
                                double gainDb, double rippleDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  // checkShelf covers both gain and ripple, including the refused 0 dB gain.
  if (const char* e = checkShelf(gainDb, rippleDb)) return e;

  m_analogProto.design(order, gainDb, rippleDb);
  LowPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* HighShelfBase::setup(int order, double sampleRate, double cutoffFrequency,
                                 double gainDb, double rippleDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkShelf(gainDb, rippleDb)) return e;

  m_analogProto.design(order, gainDb, rippleDb);
  HighPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* BandShelfBase::setup(int order, double sampleRate, double centerFrequency,
                                 double widthFrequency, double gainDb, double rippleDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkShelf(gainDb, rippleDb)) return e;

  m_analogProto.design(order, gainDb, rippleDb);
  BandPassTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  // Unit gain at whichever end of the spectrum lies farther from the centre.
  m_digitalProto.setNormal(((centerFrequency / sampleRate) < 0.25) ? doublePi : 0, 1.0);
  return buildCascade();
}

}  // namespace ChebyshevI

}  // namespace Dsp

DSP_CHEBYSHEVI_DESIGNS(DSP_INSTANTIATE_DESIGN)
