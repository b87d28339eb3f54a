/*
 * Builds Butterworth analog prototypes and the setups that turn them into digital filters.
 * AnalogLowPass spreads its poles evenly over the left half of the unit circle and puts every zero
 * at infinity. AnalogLowShelf places poles and zeros on two circles whose radii set the shelf
 * gain. Both prototypes cache their last parameters and skip the rebuild when these repeat. Each
 * setup validates its arguments in a fixed order and returns the first refusal before any state
 * changes; otherwise it designs the analog layout, maps it onto m_digitalProto with frequencies
 * divided by the sample rate, and returns what buildCascade returns.
 */
#include "Butterworth.h"

namespace Dsp {

namespace Butterworth {

// Starting at -1 keeps the first design from matching the cache, even for order 0; the normal asks
// for unit gain at w = 0.
AnalogLowPass::AnalogLowPass() : m_numPoles(-1) {
  setNormal(0, 1);
}

void AnalogLowPass::design(const int numPoles) {
  // An order the storage cannot hold leaves the layout empty and forgets the last design, so
  // that no later order is taken for the cached one.
  if (numPoles < 0 || numPoles > getMaxPoles()) {
    reset();
    m_numPoles = -1;
    return;
  }
  if (m_numPoles == numPoles) return;

  m_numPoles = numPoles;
  reset();

  const double n2 = 2 * numPoles;
  const int pairs = numPoles / 2;
  for (int i = 0; i < pairs; ++i) {
    // Pole angles are pi/2 + (2i + 1)pi/(2N). For N = 4 the pairs sit at 5pi/8 and 7pi/8, and each
    // is added with its conjugate, so every pole lies in the left half plane.
    const complex_t c = TMath::polar(1., doublePi_2 + (2 * i + 1) * doublePi / n2);
    addPoleZeroConjugatePairs(c, infinityComplex());
  }

  // An odd order has one unpaired pole at angle pi; for N = 3 the poles are at 2pi/3, pi and
  // 4pi/3.
  if (numPoles & 1) add(complex_t(-1, 0), infinityComplex());
}

AnalogLowShelf::AnalogLowShelf() : m_numPoles(-1), m_gainDb(0) {
  setNormal(doublePi, 1);
}

void AnalogLowShelf::design(int numPoles, double gainDb) {
  if (numPoles < 0 || numPoles > getMaxPoles()) {
    reset();
    m_numPoles = -1;
    return;
  }
  // The gain is compared exactly, so any change in gainDb, however small, rebuilds the layout.
  if (m_numPoles == numPoles && m_gainDb == gainDb) return;

  m_numPoles = numPoles;
  m_gainDb = gainDb;
  reset();

  const double n2 = numPoles * 2;
  // g is the 2N-th root of the linear gain: N zeros of radius g over N poles of radius 1/g give
  // g^(2N) at DC. For N = 2 and 12 dB, 10^0.6 is about 3.98 and g is about 1.41.
  const double g = TMath::pow(TMath::pow(10., gainDb / 20), 1. / n2);
  const double gp = -1. / g;
  const double gz = -g;

  const int pairs = numPoles / 2;
  for (int i = 1; i <= pairs; ++i) {
    // For N = 2, i = 1 gives pi/4. Multiplying by the negative gp and gz turns this into 5pi/4,
    // which puts both the poles and the zeros in the left half plane.
    const double theta = doublePi * (0.5 - (2 * i - 1) / n2);
    const complex_t unit = TMath::polar(1., theta);
    addPoleZeroConjugatePairs(gp * unit, gz * unit);
  }

  if (numPoles & 1) add(complex_t(gp, 0), complex_t(gz, 0));
}

//------------------------------------------------------------------------------

const char* LowPassBase::setup(int order, double sampleRate, double cutoffFrequency) {
  // Order is checked before frequency, so a bad order is reported even when the frequency is also
  // bad.
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;

  m_analogProto.design(order);
  LowPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* HighPassBase::setup(int order, double sampleRate, double cutoffFrequency) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;

  m_analogProto.design(order);
  HighPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* BandPassBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;

  m_analogProto.design(order);
  BandPassTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* BandStopBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;

  m_analogProto.design(order);
  BandStopTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* LowShelfBase::setup(int order, double sampleRate, double cutoffFrequency,
                                double gainDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkNumber(gainDb)) return e;

  m_analogProto.design(order, gainDb);
  LowPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* HighShelfBase::setup(int order, double sampleRate, double cutoffFrequency,
                                 double gainDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkNumber(gainDb)) return e;

  m_analogProto.design(order, gainDb);
  HighPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* BandShelfBase::setup(int order, double sampleRate, double centerFrequency,
                                 double widthFrequency, double gainDb) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkNumber(gainDb)) return e;

  // The band shelf reuses the low-shelf prototype through the band-pass transform and then
  // replaces the normal that the transform left.
  m_analogProto.design(order, gainDb);
  BandPassTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  // Unit gain at whichever end of the spectrum lies farther from the centre.
  m_digitalProto.setNormal(((centerFrequency / sampleRate) < 0.25) ? doublePi : 0, 1.0);
  return buildCascade();
}

}  // namespace Butterworth

}  // namespace Dsp

// Applies DSP_INSTANTIATE_DESIGN to each of the seven entries in the family's list.
DSP_BUTTERWORTH_DESIGNS(DSP_INSTANTIATE_DESIGN)
