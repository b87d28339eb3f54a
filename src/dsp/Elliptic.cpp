/*
 * Computes the elliptic analog low-pass prototype numerically and provides the four setup routines
 * that map it to digital cascades. design derives the complete elliptic integrals from the rolloff
 * and places the zeros from a nome series. It then builds two polynomials into the shared scratch
 * arrays (calcfz, then calcqz) and sums them into m_c. findfact splits m_c into quadratic factors
 * with Bairstow steps; each factor becomes a conjugate pole pair, and an odd order adds one real
 * pole. The helpers communicate only through the member arrays, so they must run in design's
 * order. Any failed iteration or bad pole empties the layout, and setup reports it as
 * Refusal::unsolved.
 */
#include "Elliptic.h"

#include <algorithm>

namespace Dsp {

namespace Elliptic {

namespace {

// Bounds of the iterations. Within the descriptor ranges the series needs a few dozen terms
// and each quadratic factor a few dozen Bairstow steps; the bounds only stop a design that
// would otherwise never end.
const int maxSeriesTerms = 10000;
const int maxBairstowSteps = 500;
const int maxMeanSteps = 2000;

bool finite(complex_t const& c) {
  // This is false when either part is infinite or NaN.
  return std::isfinite(c.real()) && std::isfinite(c.imag());
}

}  // namespace

// This computes the arithmetic-geometric mean of 1 and sqrt(1 - k^2) and returns pi / (2 * mean).
// For k = 0, both values start at 1, so the first half-gap is 0, the loop breaks at once, and the
// result is pi/2.
double Solver::ellipticK(double k) {
  // arithmetic-geometric mean, stopped at the first step that no longer narrows the gap
  double b = std::sqrt(1 - k * k);
  double a = 1;
  double d = 1 - b;
  for (int i = 0; i < maxMeanSteps; ++i) {
    const double f = (a - b) * 0.5;
    const double a0 = a;
    a = (a + b) * 0.5;
    b = std::sqrt(b * a0);
    // d keeps the smallest half-gap seen so far. Once a step fails to shrink it, rounding has
    // taken over and the loop ends.
    if (d > f)
      d = f;
    else
      break;
  }
  return doublePi / (2 * a);
}

//------------------------------------------------------------------------------

AnalogLowPass::AnalogLowPass()
    : m_K(0),
      m_Kprime(0),
      m_eps(0),
      m_odd(0),
      m_degree(0),
      m_half(0),
      m_even(0),
      m_numPoles(-1),
      m_rippleDb(0),
      m_rolloff(0) {
  setNormal(0, 1);
}

// k sn(u, k) up to the factor 2 pi / K, from the nome series.
bool AnalogLowPass::calcsn(double u, double& result) const {
  // q is the nome, below 1 for any positive K and K'. Each term weight w = q^(i + 1/2) therefore
  // falls geometrically as i grows.
  const double q = TMath::exp(-doublePi * m_Kprime / m_K);
  const double v = doublePi * 0.5 * u / m_K;
  double sum = 0;
  for (int i = 0; i < maxSeriesTerms; ++i) {
    const double w = TMath::pow(q, i + 0.5);
    sum += TMath::sin((2 * i + 1) * v) * w / (1 - w * w);
    // The sum is accepted once a term weight drops below 1e-7. If that never happens within
    // maxSeriesTerms, the function returns false and design gives up.
    if (w < 1e-7) {
      result = sum;
      return true;
    }
  }
  return false;
}

// m_q[0..sn] = (x + m_p0[1]) ... (x + m_p0[sn]), ascending powers.
void AnalogLowPass::prodpoly(int sn) {
  // prodpoly reads m_p0[1] unconditionally, so sn must be at least 1. For sn = 2 the result is [p1
  // * p2, p1 + p2, 1].
  m_q[0] = m_p0[1];
  m_q[1] = 1;
  for (int i = 2; i <= sn; ++i) {
    m_q1[0] = m_p0[i] * m_q[0];
    // m_q1 holds the new product while m_q is still being read; the copy back follows once the
    // product is complete.
    for (int j = 1; j <= i - 1; ++j) m_q1[j] = m_p0[i] * m_q[j] + m_q[j - 1];
    m_q1[i] = 1;
    for (int j = 0; j <= i; ++j) m_q[j] = m_q1[j];
  }
}

// One coefficient of the square of the even part of eps U, x^i scaled by 10^(m - i/2).
void AnalogLowPass::calcfz2(int i) {
  // The bounds keep both j and i - j within 0..m_even. Since i and m_even are even, j steps
  // through even values only, matching the even entries calcfz filled.
  const int ji = std::max(0, i - m_even);
  const int jf = std::min(i, m_even);
  m_f[i] = 0;
  for (int j = ji; j <= jf; j += 2)
    m_f[i] += (TMath::pow(10., m_degree - i / 2) * m_e[i - j]) * m_e[j];
}

void AnalogLowPass::calcfz() {
  // m_a holds a 1 for an odd order, followed by the m_d values written twice. For 5 poles this
  // gives [1, d1, d2, d1, d2] at indices 1..5.
  if (m_odd) m_a[1] = 1;
  for (int j = 1; j <= m_half; ++j) {
    m_a[j + m_odd] = m_d[j];
    m_a[j + m_odd + m_half] = m_d[j];
  }
  for (int j = 1; j <= m_degree; ++j) m_p0[j] = m_a[j];
  prodpoly(m_degree);
  for (int j = 0; j <= m_even; j += 2) m_e[j] = m_eps * m_q[j];
  for (int j = 0; j <= 2 * m_even; j += 2) calcfz2(j);
  // calcfz2 only fills entries up to 2 * m_even. For an odd degree, the top even entry is cleared
  // here; for 5 poles that is m_f[10].
  if (m_degree > m_even) m_f[2 * m_degree] = 0;
}

void AnalogLowPass::calcqz() {
  // The odd order's extra factor gets -10; each m_d value gives -10 d^2, and the second half
  // repeats the first.
  for (int i = 1; i <= m_odd; ++i) m_b[i] = -10;
  for (int i = m_odd + 1; i <= m_odd + m_half; ++i)
    m_b[i] = m_d[i - m_odd] * (m_d[i - m_odd] * -10);
  for (int i = m_odd + m_half + 1; i <= m_odd + 2 * m_half; ++i) m_b[i] = m_b[i - m_half];
  for (int j = 1; j <= m_degree; ++j) m_p0[j] = m_b[j];
  prodpoly(m_degree);
  const double sign = m_odd ? -1 : 1;
  // The product's coefficients are placed at even indices, negated for odd orders.
  for (int k = 0; k <= m_degree; ++k) m_g[2 * k] = sign * m_q[k];
}

// Bairstow factorisation of m_c[0..t] (descending) into quadratics y^2 + p y + q; root is the
// root of the linear factor left for odd degrees, else 0.
bool AnalogLowPass::findfact(int t, double& root) {
  // The polynomial is made monic, so the leading coefficient must be nonzero.
  for (int i = 1; i <= t; ++i) m_c[i] /= m_c[0];
  m_c[0] = 1;
  m_bairB[0] = 1;
  m_bairC[0] = 1;

  int m = t;
  int s = 0;
  // Each pass finds one quadratic factor, starting from p = q = 0, and then divides it out. This
  // continues until degree 2 or 1 remains.
  while (m > 2) {
    ++s;
    double p = 0, q = 0;
    int step = 0;
    for (;; ++step) {
      // A factor that has not settled within maxBairstowSteps makes the whole factorisation fail.
      if (step >= maxBairstowSteps) return false;
      m_bairB[1] = m_c[1] - p;
      for (int k = 2; k <= m; ++k) m_bairB[k] = m_c[k] - p * m_bairB[k - 1] - q * m_bairB[k - 2];
      m_bairC[1] = (m_c[1] - p) - p;
      for (int k = 2; k <= m - 1; ++k)
        m_bairC[k] = m_bairB[k] - p * m_bairC[k - 1] - q * m_bairC[k - 2];
      double D = (m_bairB[m - 1] - m_bairC[m - 1]) * m_bairC[m - 3] +
                 m_bairC[m - 2] * m_bairC[m - 2];
      // A zero determinant is replaced by 0.001 so that the step stays finite.
      if (D == 0) D = 0.001;
      const double dp = (m_bairC[m - 2] * m_bairB[m - 1] - m_bairC[m - 3] * m_bairB[m]) / D;
      p += dp;
      const double dq =
          (m_bairB[m] * m_bairC[m - 2] - m_bairB[m - 1] * (m_bairC[m - 1] - m_bairB[m - 1])) / D;
      q += dq;
      const double change = dp + dq;
      // The test is on the sum dp + dq, so a NaN ends the iteration here rather than looping.
      if (!(std::fabs(change) >= 1e-6)) break;  // settled, or not a number
    }
    m_fp[s] = p;
    m_fq[s] = q;

    // This is synthetic division by y^2 + p y + q, leaving the deflated coefficients in
    // m_c[0..m-2].
    m_c[1] = m_c[1] - p;
    for (int k = 2; k <= m - 2; ++k) m_c[k] = m_c[k] - (p * m_c[k - 1] + q * m_c[k - 2]);
    m -= 2;
  }

  root = 0;
  // A remaining quadratic is stored as the last factor. A remaining linear term gives the real
  // root. For t = 4, the loop runs once and the leftover quadratic becomes factor 2.
  if (m == 2) {
    m_fp[s + 1] = m_c[1];
    m_fq[s + 1] = m_c[2];
  } else if (m == 1) {
    root = -m_c[1];
  }
  return true;
}

bool AnalogLowPass::design(int numPoles, double rippleDb, double rolloff) {
  // The order must fit both maxOrder and the layout's capacity.
  if (numPoles < 0 || numPoles > maxOrder || numPoles > getMaxPoles()) {
    reset();
    m_numPoles = -1;
    return false;
  }
  // A repeat of the last successful parameters keeps the layout as it is.
  if (m_numPoles == numPoles && m_rippleDb == rippleDb && m_rolloff == rolloff) return true;

  // Remembered only once the design is complete: a failed one must not pass as cached.
  m_numPoles = -1;
  reset();

  // For 1 dB of ripple, e2 ≈ 0.2589, and eps (set below) is about 0.5088.
  const double e2 = TMath::pow(10., rippleDb / 10) - 1;
  // xi is always above 1. For rolloff = 1, xi = 6, so the modulus is 1/6; its complement sqrt(1 -
  // 1/36) gives K'.
  const double xi = 5 * TMath::exp(rolloff - 1) + 1;

  m_K = Solver::ellipticK(1 / xi);
  m_Kprime = Solver::ellipticK(std::sqrt(1 - 1 / (xi * xi)));

  // m_degree always equals numPoles. For 5 poles: half = 2, odd = 1, degree = 5, even = 4. For 4
  // poles: half = 2, odd = 0, degree = 4, even = 4.
  m_half = numPoles / 2;
  m_odd = numPoles % 2;
  m_degree = m_odd + 2 * m_half;
  m_even = 2 * (m_degree / 2);

  for (int i = 0; i < m_half; ++i) {
    // For 4 poles, u takes the values K/4 and 3K/4. For 5 poles, it takes 2K/5 and 4K/5.
    const double u = (numPoles & 1) ? double(2 * i + 2) * m_K / numPoles
                                    : double(2 * i + 1) * m_K / numPoles;
    double sn;
    if (!calcsn(u, sn)) return false;
    m_zeros[i] = 1 / (sn * (doubleTwoPi / m_K));
  }
  for (int j = 1; j <= m_half; ++j) {
    // The zeros are read in reverse, so m_d[1] comes from the last zero.
    const double z = m_zeros[m_half - j];
    m_d[j] = std::sqrt(1 - 1 / (z * z));
  }
  m_eps = std::sqrt(e2);

  calcfz();
  calcqz();
  // m_c is stored in descending powers, with m_c[0] as the coefficient of the highest power, which
  // is the order findfact expects.
  for (int k = 0; k <= m_degree; ++k) m_c[m_degree - k] = m_f[2 * k] + m_g[2 * k];

  double root;
  if (!findfact(m_degree, root)) return false;

  // findfact yields m_even / 2 quadratic factors, and each becomes one conjugate pole pair with
  // its zero on the imaginary axis.
  for (int i = 1; i <= m_even / 2; ++i) {
    const double alpha = m_fp[i] / 10;
    const double beta = m_fq[i] / 100;
    const double S = beta + (1 + alpha);
    const double t = ((alpha * 0.5 + 1) * 0.025330295910584447) / S;
    const double g = 0.15915494309189535 / TMath::pow(S, 0.25);
    const double Q = 1 / std::sqrt(std::fabs(2 * (1 - t / (g * g))));
    const double w = doubleTwoPi * g;
    const complex_t pole((-0.5 * w) / Q,
                         0.5 * std::sqrt(std::fabs((w * w) / (Q * Q) - (w * 4) * w)));
    const complex_t zero(0, m_zeros[i - 1]);
    // !(pole.real() < 0) also catches a NaN real part. The layout is emptied so that no partial
    // design remains.
    if (!finite(pole) || !(pole.real() < 0) || !finite(zero)) {
      reset();
      return false;
    }
    addPoleZeroConjugatePairs(pole, zero);
  }

  // A zero root means no linear factor was found, so only odd orders normally add this real pole,
  // with its zero at infinity.
  if (root != 0) {
    const double kappa = 0.025330295910584447 / (root * 0.1 - 1);
    const complex_t pole(-std::sqrt(kappa) * doubleTwoPi, 0);
    if (!finite(pole) || !(pole.real() < 0)) {
      reset();
      return false;
    }
    add(pole, infinityComplex());
  }

  // This catches a factorisation that produced fewer poles than asked for, such as an odd order
  // whose linear root came out as exactly 0.
  if (getNumPoles() != numPoles) {
    reset();
    return false;
  }

  // Even orders have DC gain at the bottom of the ripple; 1 dB gives 10^(-1/20) ≈ 0.891. Odd
  // orders have unit gain at DC.
  setNormal(0, (numPoles & 1) ? 1. : TMath::pow(10., -rippleDb / 20));

  // Recording the parameters last means that only a complete design can satisfy the cache test.
  m_numPoles = numPoles;
  m_rippleDb = rippleDb;
  m_rolloff = rolloff;
  return true;
}

//------------------------------------------------------------------------------

namespace {

const char* checkValues(double rippleDb, double rolloff) {
  if (!(rippleDb > 0 && isFinite(rippleDb))) return Refusal::ripple;
  // A NaN rolloff fails both comparisons and is refused.
  if (!(rolloff >= minRolloff && rolloff <= maxRolloff)) return Refusal::rolloff;
  return nullptr;
}

}  // namespace

const char* LowPassBase::setup(int order, double sampleRate, double cutoffFrequency,
                               double rippleDb, double rolloff) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkValues(rippleDb, rolloff)) return e;

  // A failed design leaves an empty prototype and an unset cache, so retrying with the same values
  // runs the design again.
  if (!m_analogProto.design(order, rippleDb, rolloff)) return Refusal::unsolved;
  LowPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* HighPassBase::setup(int order, double sampleRate, double cutoffFrequency,
                                double rippleDb, double rolloff) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkFrequency(sampleRate, cutoffFrequency)) return e;
  if (const char* e = checkValues(rippleDb, rolloff)) return e;

  if (!m_analogProto.design(order, rippleDb, rolloff)) return Refusal::unsolved;
  // The same prototype serves here; only the digital transform differs from the low pass.
  HighPassTransform(cutoffFrequency / sampleRate, m_digitalProto, m_analogProto);
  return buildCascade();
}

const char* BandPassBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency, double rippleDb, double rolloff) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkValues(rippleDb, rolloff)) return e;

  if (!m_analogProto.design(order, rippleDb, rolloff)) return Refusal::unsolved;
  // The centre and the width are passed as fractions of the sample rate.
  BandPassTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

const char* BandStopBase::setup(int order, double sampleRate, double centerFrequency,
                                double widthFrequency, double rippleDb, double rolloff) {
  if (const char* e = checkOrder(order, m_analogProto.getMaxPoles())) return e;
  if (const char* e = checkBand(sampleRate, centerFrequency, widthFrequency)) return e;
  if (const char* e = checkValues(rippleDb, rolloff)) return e;

  if (!m_analogProto.design(order, rippleDb, rolloff)) return Refusal::unsolved;
  // A refusal from any check or from the design leaves the previous cascade untouched.
  BandStopTransform(centerFrequency / sampleRate, widthFrequency / sampleRate, m_digitalProto,
                    m_analogProto);
  return buildCascade();
}

}  // namespace Elliptic

}  // namespace Dsp

// This instantiates the filter objects of the elliptic designs listed in the header.
DSP_ELLIPTIC_DESIGNS(DSP_INSTANTIATE_DESIGN)
