#include "Legendre.h"

#include <stdexcept>

namespace Dsp {

namespace Legendre {

namespace {

// The coefficients of L_n reach 4e33 at order 50 and come from sums of much larger terms of
// both signs, so they are built in double-double arithmetic (about 32 digits) and rounded once.
struct DD {
  double hi;
  double lo;
};

DD dd(double a) {
  return DD{a, 0};
}

DD quickTwoSum(double a, double b) {
  const double s = a + b;
  return DD{s, b - (s - a)};
}

DD twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return DD{s, (a - (s - bb)) + (b - bb)};
}

DD operator+(DD a, DD b) {
  DD s = twoSum(a.hi, b.hi);
  const DD t = twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = quickTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return quickTwoSum(s.hi, s.lo);
}

DD operator-(DD a) {
  return DD{-a.hi, -a.lo};
}

DD operator-(DD a, DD b) {
  return a + (-b);
}

DD operator*(DD a, DD b) {
  const double p = a.hi * b.hi;
  double e = std::fma(a.hi, b.hi, -p);
  e += a.hi * b.lo + a.lo * b.hi;
  return quickTwoSum(p, e);
}

DD operator/(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  DD r = a - b * dd(q1);
  const double q2 = r.hi / b.hi;
  r = r - b * dd(q2);
  const double q3 = r.hi / b.hi;
  return quickTwoSum(q1, q2) + dd(q3);
}

// The largest order the double-double work arrays below hold.
const int ddMaxOrder = 50;

// P_m into p[0..m], by ((2j - 1) x P_{j-1} - (j - 1) P_{j-2}) / j; aa and bb are work rows.
void legendreDD(DD* p, int m, DD* aa, DD* bb) {
  for (int i = 0; i <= m; ++i) p[i] = dd(0);
  if (m == 0) {
    p[0] = dd(1);
    return;
  }
  for (int i = 0; i <= m; ++i) {
    aa[i] = dd(0);
    bb[i] = dd(0);
  }
  bb[0] = dd(1);  // P_0
  p[1] = dd(1);   // P_1
  for (int j = 2; j <= m; ++j) {
    for (int i = 0; i <= j; ++i) {
      aa[i] = bb[i];
      bb[i] = p[i];
      p[i] = dd(0);
    }
    for (int i = 0; i <= j - 2; ++i) p[i] = p[i] - dd(j - 1) * aa[i] / dd(j);
    for (int i = 0; i <= j - 1; ++i) p[i + 1] = p[i + 1] + dd(2 * j - 1) * bb[i] / dd(j);
  }
}

double binomial(int n, int k) {
  double r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// The weighted Legendre sum behind L_n: L_n(x) = integral from -1 to 2x - 1 of q(t) dt with
// q = c S(t)^2, times (1 + t) for even n, S = sum of (2i + 1) P_i over the indices used.
struct Shape {
  explicit Shape(int n) : order(n), k((n - 1) / 2), even(!(n & 1)) {
    c = even ? 1. / ((k + 1.) * (k + 2.)) : 1. / (2. * (k + 1.) * (k + 1.));
  }

  // Odd orders use every index 0..k; even orders those of the parity of k.
  bool uses(int i) const { return !even || ((i & 1) == (k & 1)); }

  int order;
  int k;
  bool even;
  double c;
};

// q(t) and q'(t) at a complex point, with the Legendre recurrence (stable near [-1, 1]).
void weightAt(Shape const& sh, complex_t t, complex_t& q, complex_t& dq) {
  complex_t p0 = 1, p1 = t, d0 = 0, d1 = 1;
  complex_t s = sh.uses(0) ? complex_t(1) : complex_t(0);
  complex_t ds = 0;
  if (sh.k >= 1 && sh.uses(1)) {
    s += 3. * p1;
    ds += 3. * d1;
  }
  for (int i = 2; i <= sh.k; ++i) {
    const complex_t p2 = (double(2 * i - 1) * t * p1 - double(i - 1) * p0) / double(i);
    const complex_t d2 = (double(2 * i - 1) * (p1 + t * d1) - double(i - 1) * d0) / double(i);
    p0 = p1;
    p1 = p2;
    d0 = d1;
    d1 = d2;
    if (sh.uses(i)) {
      s += double(2 * i + 1) * p2;
      ds += double(2 * i + 1) * d2;
    }
  }
  if (sh.even) {
    q = sh.c * s * s * (1. + t);
    dq = sh.c * (2. * s * ds * (1. + t) + s * s);
  } else {
    q = sh.c * s * s;
    dq = sh.c * 2. * s * ds;
  }
}

// Gauss-Legendre rule on [-1, 1], exact for the weight's degree (n - 1).
struct Quadrature {
  static const int maxNodes = ddMaxOrder / 2 + 2;

  explicit Quadrature(int n) : count(n / 2 + 2) {
    for (int i = 0; i < count; ++i) {
      double z = TMath::cos(doublePi * (i + 0.75) / (count + 0.5));
      double pp = 1;
      for (int it = 0; it < 100; ++it) {
        double p1 = 1, p2 = 0;
        for (int j = 1; j <= count; ++j) {
          const double p3 = p2;
          p2 = p1;
          p1 = ((2 * j - 1) * z * p2 - (j - 1) * p3) / j;
        }
        pp = count * (z * p1 - p2) / (z * z - 1);
        const double z1 = z;
        z = z1 - p1 / pp;
        if (std::fabs(z - z1) <= 1e-15) break;
      }
      node[i] = z;
      weight[i] = 2 / ((1 - z * z) * pp * pp);
    }
  }

  int count;
  double node[maxNodes];
  double weight[maxNodes];
};

// f(x) / f'(x) for f(x) = 1 + L_n(x): L_n(x) = x * sum of w_j q(-1 + x (t_j + 1)) along the
// straight path from -1 to 2x - 1, and f'(x) = 2 q(2x - 1). This stays accurate where the
// coefficient form of L_n cancels away all its digits.
struct NewtonStep {
  NewtonStep(Shape const& s, Quadrature const& g) : sh(s), gauss(g) {}

  complex_t operator()(complex_t x) const {
    complex_t sum = 0, q, dq;
    for (int j = 0; j < gauss.count; ++j) {
      weightAt(sh, -1. + x * (gauss.node[j] + 1.), q, dq);
      sum += gauss.weight[j] * q;
    }
    weightAt(sh, 2. * x - 1., q, dq);
    return (1. + x * sum) / (2. * q);
  }

  Shape const& sh;
  Quadrature const& gauss;
};

}  // namespace

void PolynomialFinderBase::legendre(double* p, int m) {
  if (m < 0 || m > m_maxN || m > ddMaxOrder) return;
  DD pd[ddMaxOrder + 1], aa[ddMaxOrder + 1], bb[ddMaxOrder + 1];
  legendreDD(pd, m, aa, bb);
  for (int i = 0; i <= m; ++i) p[i] = pd[i].hi;
}

void PolynomialFinderBase::solve(int n) {
  assert(n <= m_maxN);
  if (n < 0 || n > m_maxN || n > ddMaxOrder) return;

  for (int i = 0; i <= n; ++i) m_w[i] = 0;
  if (n == 0) return;

  const Shape sh(n);

  // S(u) = sum (2i + 1) P_i(2u - 1): the shifted Legendre polynomials have the integer
  // coefficients (-1)^(i + j) C(i, j) C(i + j, j). The series' normalisation goes into c below,
  // whose square is rational.
  DD s[ddMaxOrder + 1];
  for (int j = 0; j <= sh.k; ++j) s[j] = dd(0);
  for (int i = 0; i <= sh.k; ++i) {
    if (!sh.uses(i)) continue;
    for (int j = 0; j <= i; ++j) {
      const DD term = dd(binomial(i, j)) * dd(binomial(i + j, j));
      s[j] = ((i + j) & 1) ? s[j] - dd(2 * i + 1) * term : s[j] + dd(2 * i + 1) * term;
    }
  }

  // v(u) = c S(u)^2, times 2u for even n (the 1 + t of the weight).
  DD v[2 * ddMaxOrder + 4];
  for (int i = 0; i <= 2 * sh.k + 2; ++i) v[i] = dd(0);
  for (int i = 0; i <= sh.k; ++i)
    for (int j = 0; j <= sh.k; ++j) v[i + j] = v[i + j] + s[i] * s[j];
  const int top = 2 * sh.k + (sh.even ? 1 : 0);
  if (sh.even) {
    for (int i = top; i >= 1; --i) v[i] = v[i - 1] * dd(2);
    v[0] = dd(0);
  }
  const DD c = sh.even ? dd(1) / (dd(sh.k + 1) * dd(sh.k + 2))
                       : dd(1) / (dd(2) * dd(sh.k + 1) * dd(sh.k + 1));

  // L_n(x) = integral from -1 to 2x - 1 of q(t) dt = 2 * integral from 0 to x of v(u) du.
  for (int i = 0; i <= top; ++i) {
    const DD coefficient = dd(2) * c * v[i] / dd(i + 1);
    m_w[i + 1] = coefficient.hi;
  }
  m_w[0] = 0;
  if (sh.even) m_w[1] = 0;
}

//------------------------------------------------------------------------------

AnalogLowPass::AnalogLowPass() : m_numPoles(-1) {
  setNormal(0, 1);
}

void AnalogLowPass::design(int numPoles, WorkspaceBase* w) {
  if (numPoles < 0 || numPoles > getMaxPoles() || numPoles > ddMaxOrder ||
      numPoles > w->m_polynomialFinder->maxOrder() ||
      2 * numPoles > w->m_rootFinder->maxDegree()) {
    reset();
    m_numPoles = -1;
    return;
  }
  if (m_numPoles == numPoles) return;

  // Remembered only once the roots are found: a failed design must not pass as cached.
  m_numPoles = -1;
  reset();
  if (numPoles == 0) {
    m_numPoles = 0;
    return;
  }

  w->m_polynomialFinder->solve(numPoles);

  // The poles are the left-half-plane roots of 1 + L_n(-s^2). They are found as the n roots x
  // of 1 + L_n(x), s = -sqrt(-x), starting from the Butterworth poles.
  const Shape sh(numPoles);
  const Quadrature gauss(numPoles);
  complex_t* root = w->m_rootFinder->root();
  for (int i = 0; i < numPoles; ++i) {
    const complex_t s = TMath::polar(1., doublePi_2 + (2 * i + 1) * doublePi / (2 * numPoles));
    root[i] = -s * s * complex_t(1, 0.01);
  }
  if (!RootFinderBase::refine(root, numPoles, NewtonStep(sh, gauss)))
    throw std::logic_error("laguerre failed");
  for (int i = 0; i < numPoles; ++i) root[i] = -TMath::sqrt(-root[i]);
  w->m_rootFinder->sort(numPoles);

  const int pairs = numPoles / 2;
  for (int i = 0; i < pairs; ++i) addPoleZeroConjugatePairs(root[i], infinityComplex());

  if (numPoles & 1) add(root[pairs].real(), infinityComplex());

  m_numPoles = numPoles;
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

}  // namespace Legendre

}  // namespace Dsp

DSP_LEGENDRE_DESIGNS(DSP_INSTANTIATE_DESIGN)
