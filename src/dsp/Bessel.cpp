#include "Bessel.h"

#include <stdexcept>

namespace Dsp {

namespace Bessel {

namespace {

double factorial(int n) {
  if (n == 0) return 1;
  double y = n;
  while (--n > 1) y *= n;
  return y;
}

// Coefficient of s^k in the reverse Bessel polynomial of degree n.
double reverseBesselCoefficient(int k, int n) {
  return factorial(2 * n - k) / ((factorial(n - k) * factorial(k)) * TMath::pow(2., n - k));
}

// theta_n(z) and theta_{n-1}(z) of the reverse Bessel polynomials. The coefficient form loses
// nearly all its digits near the roots from order 20 or so on; this form keeps them.
void reverseBesselPair(int n, complex_t z, complex_t& thn, complex_t& thm) {
  if (n == 0) {
    thn = 1;
    thm = 0;
    return;
  }

  // In the right half plane, and near the origin, the recurrence
  // theta_k = (2k - 1) theta_{k-1} + z^2 theta_{k-2} is stable.
  if (z.real() >= 0 || TMath::abs(z) < 1) {
    complex_t a = 1, b = z + 1.;
    const complex_t z2 = z * z;
    for (int k = 2; k <= n; ++k) {
      const complex_t c = double(2 * k - 1) * b + z2 * a;
      a = b;
      b = c;
    }
    thn = b;
    thm = a;
    return;
  }

  // In the left half plane, with w = -z:
  //   theta_m(z) = e^-w w^m (2 (-1)^m J_m(w) + e^-w theta_m(w) / w^m),
  // where J_m(w) = sqrt(pi w / 2) I_{m+1/2}(w) comes from the ratios of the modified Bessel
  // functions (a backward recurrence, stable) and theta_m(w) / w^m from its own forward
  // recurrence, stable in the right half plane.
  const complex_t w = -z;
  const int top = n + 2 * static_cast<int>(TMath::abs(w)) + 60;
  complex_t rho = 0, ratioN = 1, ratioM = 1;
  for (int m = top; m >= 1; --m) {
    rho = 1. / ((2. * m + 1.) / w + rho);  // I_{m+1/2}(w) / I_{m-1/2}(w)
    if (m <= n) ratioN *= rho;
    if (m <= n - 1) ratioM *= rho;
  }
  complex_t t0 = 1, t1 = 1. + 1. / w;
  for (int k = 2; k <= n; ++k) {
    const complex_t t2 = double(2 * k - 1) * t1 / w + t0;
    t0 = t1;
    t1 = t2;
  }
  const complex_t sh = TMath::sinh(w);
  const complex_t ew = TMath::exp(-w);
  const double sign = (n & 1) ? -1 : 1;
  const complex_t gN = 2. * sign * sh * ratioN + ew * t1;
  const complex_t gM = -2. * sign * sh * ratioM + ew * t0;
  // A whole power is repeated multiplication (no library function).
  const complex_t scale = ew * std::pow(w, n - 1);
  thn = scale * w * gN;
  thm = scale * gM;
}

// Finds the n roots of theta_n(s) + c into the root finder: Laguerre on the coefficients for
// the first estimates, then all roots together against the accurate evaluation.
void findRoots(RootFinderBase& finder, int n, double c) {
  finder.solve(n, true, false);
  const bool ok = RootFinderBase::refine(finder.root(), n, [n, c](complex_t z) {
    complex_t thn, thm;
    reverseBesselPair(n, z, thn, thm);
    return (thn + c) / (thn - z * thm);
  });
  if (!ok) throw std::logic_error("laguerre failed");
  finder.sort(n);
}

// The low-pass transform of the shelf. Unlike LowPassTransform it keeps the two real zeros that
// a pair of a cut may carry (LowPassTransform pairs every zero with its own conjugate).
void shelfTransform(double fc, LayoutBase& digital, LayoutBase const& analog) {
  digital.reset();
  const double f = TMath::tan(doublePi * fc);
  auto transform = [f](complex_t c) {
    c = f * c;
    return (1. + c) / (1. - c);
  };

  const int numPoles = analog.getNumPoles();
  const int pairs = numPoles / 2;
  for (int i = 0; i < pairs; ++i) {
    const PoleZeroPair& pair = analog[i];
    const complex_t pole = transform(pair.poles.first);
    if (pair.zeros.isConjugate())
      digital.addPoleZeroConjugatePairs(pole, transform(pair.zeros.first));
    else
      digital.add(ComplexPair(pole, std::conj(pole)),
                  ComplexPair(transform(pair.zeros.first), transform(pair.zeros.second)));
  }
  if (numPoles & 1) {
    const PoleZeroPair& pair = analog[pairs];
    digital.add(transform(pair.poles.first), transform(pair.zeros.first));
  }
  digital.setNormal(analog.getNormalW(), analog.getNormalGain());
}

}  // namespace

AnalogLowPass::AnalogLowPass() : m_numPoles(-1) {
  setNormal(0, 1);
}

void AnalogLowPass::design(int numPoles, WorkspaceBase* w) {
  if (numPoles < 0 || numPoles > getMaxPoles() || numPoles > w->m_rootFinder->maxDegree()) {
    reset();
    m_numPoles = -1;
    return;
  }
  if (m_numPoles == numPoles) return;

  // Remembered only once the roots are found: a failed design must not pass as cached.
  m_numPoles = -1;
  reset();

  RootFinderBase& solver(*w->m_rootFinder);
  const int degree = numPoles;
  for (int i = 0; i < degree + 1; ++i)
    solver.coef()[i] = reverseBesselCoefficient(i, degree);
  findRoots(solver, degree, 0);

  const int pairs = numPoles / 2;
  for (int i = 0; i < pairs; ++i) addPoleZeroConjugatePairs(solver.root()[i], infinityComplex());

  if (numPoles & 1) add(solver.root()[pairs].real(), infinityComplex());

  m_numPoles = numPoles;
}

AnalogLowShelf::AnalogLowShelf() : m_numPoles(-1), m_gainDb(0) {
  setNormal(doublePi, 1);
}

void AnalogLowShelf::design(int numPoles, double gainDb, WorkspaceBase* w) {
  if (numPoles < 0 || numPoles > getMaxPoles() || numPoles > w->m_rootFinder->maxDegree()) {
    reset();
    m_numPoles = -1;
    return;
  }
  if (m_numPoles == numPoles && m_gainDb == gainDb) return;

  m_numPoles = -1;
  reset();

  const double G = TMath::pow(10., gainDb / 20) - 1;

  RootFinderBase& poles(*w->m_rootFinder);
  for (int i = 0; i < numPoles + 1; ++i) poles.coef()[i] = reverseBesselCoefficient(i, numPoles);
  findRoots(poles, numPoles, 0);

  RootFinder<50> zeros;
  for (int i = 0; i < numPoles + 1; ++i) zeros.coef()[i] = poles.coef()[i];
  zeros.coef()[0] = zeros.coef()[0] * G + zeros.coef()[0];
  findRoots(zeros, numPoles, poles.coef()[0].real() * G);

  // A cut makes some zeros real (order 2 at -12 dB already has two). Those cannot stand in a
  // conjugate pair of their own: they are paired with each other, after the complex ones.
  const complex_t* z = zeros.root();
  int numComplex = 0;
  while (numComplex < numPoles && z[numComplex].imag() > 1e-10 * TMath::abs(z[numComplex]))
    ++numComplex;
  double real[50];
  int numReal = 0;
  for (int i = numComplex; i < numPoles; ++i)
    if (std::fabs(z[i].imag()) <= 1e-10 * TMath::abs(z[i])) real[numReal++] = z[i].real();
  if (2 * numComplex + numReal != numPoles) {
    reset();
    throw std::logic_error("laguerre failed");
  }

  const int pairs = numPoles / 2;
  int nextReal = 0;
  for (int i = 0; i < pairs; ++i) {
    const complex_t pole = poles.root()[i];
    if (i < numComplex) {
      addPoleZeroConjugatePairs(pole, z[i]);
    } else {
      add(ComplexPair(pole, std::conj(pole)), ComplexPair(real[nextReal], real[nextReal + 1]));
      nextReal += 2;
    }
  }

  if (numPoles & 1) add(poles.root()[pairs].real(), real[nextReal]);

  m_numPoles = numPoles;
  m_gainDb = gainDb;
}

//------------------------------------------------------------------------------

const char* LowPassBase::setup(int order, double sampleRate, double cutoffFrequency,
                               WorkspaceBase* w) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;

  m_analogProto.design(order, w);
  LowPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* HighPassBase::setup(int order, double sampleRate, double cutoffFrequency,
                                WorkspaceBase* w) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;

  m_analogProto.design(order, w);
  HighPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* BandPassBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency, WorkspaceBase* w) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;

  m_analogProto.design(order, w);
  BandPassTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* BandStopBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency, WorkspaceBase* w) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;

  m_analogProto.design(order, w);
  BandStopTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* LowShelfBase::setup(int order, double sampleRate, double cutoffFrequency,
                                double gainDb, WorkspaceBase* w) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkNumber(gainDb)) return e;

  m_analogProto.design(order, gainDb, w);
  shelfTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

}  // namespace Bessel

}  // namespace Dsp

DSP_BESSEL_DESIGNS(DSP_INSTANTIATE_DESIGN)
