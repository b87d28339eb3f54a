// The analog prototypes and digital designs of the Chebyshev I and II, elliptic, Bessel and
// Legendre families: pole and zero positions, normalisation, caching, the root finder and the
// Legendre polynomials, and the design catalogue.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "designs.h"
#include "refdata.h"

namespace dspfamilies {
namespace {

using Dsp::complex_t;

const double kPi = 3.141592653589793;

// An analog prototype with storage of its own, as a pole filter would lend it.
template <class Proto>
struct Analog : Proto {
  Analog() { this->setStorage(50, pairs); }
  Dsp::PoleZeroPair pairs[25];
};

double dB(complex_t h) {
  return 20 * std::log10(std::abs(h));
}

// |H(j w)| of an analog layout, up to its gain.
double analogMag(const Dsp::LayoutBase& l, double w) {
  const complex_t s(0, w);
  complex_t h = 1;
  for (int i = 0; i < (l.getNumPoles() + 1) / 2; ++i) {
    const Dsp::PoleZeroPair& p = l.getPair(i);
    const bool single = p.isSinglePole();
    auto term = [&](complex_t z) { return Dsp::is_inf(z) ? complex_t(1) : s - z; };
    h *= term(p.zeros.first) / (s - p.poles.first);
    if (!single) h *= term(p.zeros.second) / (s - p.poles.second);
  }
  return std::abs(h);
}

//------------------------------------------------------------------------------ Chebyshev I

TEST(ChebyshevIPrototype, LowPassPolesAndNormalisation) {
  const double r = 1.0;
  const double eps = std::sqrt(std::pow(10., r / 10) - 1);
  Analog<Dsp::ChebyshevI::AnalogLowPass> a;

  a.design(1, r);
  ASSERT_EQ(a.getNumPoles(), 1);
  EXPECT_NEAR(a.getPair(0).poles.first.real(), -1 / eps, 1e-12);
  EXPECT_TRUE(Dsp::is_inf(a.getPair(0).zeros.first));
  EXPECT_EQ(a.getNormalGain(), 1);

  a.design(4, r);
  ASSERT_EQ(a.getNumPoles(), 4);
  const complex_t p0 = a.getPair(0).poles.first, p1 = a.getPair(1).poles.first;
  EXPECT_LT(p0.imag(), 0);
  EXPECT_LT(p1.imag(), 0);
  EXPECT_GT(p0.real(), p1.real());  // the first pair lies nearer the imaginary axis
  EXPECT_NEAR(a.getNormalGain(), 0.891250938133746, 1e-12);

  a.design(3, r);
  ASSERT_EQ(a.getNumPoles(), 3);
  EXPECT_TRUE(a.getPair(1).isSinglePole());
  EXPECT_EQ(a.getNormalGain(), 1);
  // -r dB at the pass-band edge, relative to the peak of 1 (odd order)
  EXPECT_NEAR(20 * std::log10(analogMag(a, 1) / analogMag(a, 0)), -r, 1e-9);
}

TEST(ChebyshevIPrototype, RepeatedArgumentsSkipTheDesign) {
  Analog<Dsp::ChebyshevI::AnalogLowPass> a;
  a.design(4, 0.5);
  a.reset();
  a.design(4, 0.5);
  EXPECT_EQ(a.getNumPoles(), 0);  // cached: the emptied layout was not rebuilt
  a.design(4, 0.6);
  EXPECT_EQ(a.getNumPoles(), 4);
  a.reset();
  a.design(4, std::nan(""));  // a NaN never repeats
  a.reset();
  a.design(4, std::nan(""));
  EXPECT_EQ(a.getNumPoles(), 4);
}

TEST(ChebyshevIPrototype, ShelfOrderOneAndCutIsInverseOfBoost) {
  Analog<Dsp::ChebyshevI::AnalogLowShelf> boost, cut;
  boost.design(1, 6, 1);
  ASSERT_EQ(boost.getNumPoles(), 1);
  const Dsp::PoleZeroPair& b = boost.getPair(0);
  EXPECT_NEAR(b.zeros.first.real() / b.poles.first.real(), std::pow(10., 6. / 20), 1e-12);
  EXPECT_EQ(boost.getNormalW(), kPi);

  boost.design(5, 6, 1);
  cut.design(5, -6, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(std::abs(boost.getPair(i).poles.first - cut.getPair(i).zeros.first), 0, 1e-12);
    EXPECT_NEAR(std::abs(boost.getPair(i).zeros.first - cut.getPair(i).poles.first), 0, 1e-12);
  }
}

TEST(ChebyshevIDesign, ShelfLevelsAndNormalisation) {
  struct Case {
    const char* name;
    double order, gain, ripple, fDc, fNyq;  // expected dB at DC and at fs/2
  } cases[] = {
      {"cheby1_ls", 2, 6, 1, 5, 0},  {"cheby1_ls", 3, 6, 1, 6, 0},
      {"cheby1_hs", 2, 6, 1, 0, 5},  {"cheby1_hs", 3, -6, 1, 0, -6},
      {"cheby2_ls", 3, -12, 3, -12, 0}, {"cheby2_hs", 3, -12, 3, 0, -12},
      {"cheby2_ls", 2, -6, 1, -5, 0},
  };
  for (const Case& c : cases) {
    auto f = makeFilter(c.name);
    f->setParams(params({48000, c.order, 4800, c.gain, c.ripple}));
    ASSERT_TRUE(f->isSetUp()) << c.name;
    EXPECT_NEAR(dB(f->response(0)), c.fDc, 1e-9) << c.name << " " << c.order;
    EXPECT_NEAR(dB(f->response(0.5)), c.fNyq, 1e-9) << c.name << " " << c.order;
  }
  // Chebyshev II shelf: the edge of the shelf sits at the nearer level
  auto f = makeFilter("cheby2_ls");
  f->setParams(params({48000, 3, 4800, -12, 3}));
  EXPECT_NEAR(dB(f->response(0.1)), -9, 1e-9);
}

// A ripple (type II: stop band) at or above the gain's magnitude is taken as |gain|: g is then
// exactly 1 and eps = e - 1, so every ripple from |gain| up designs the same shelf. Hand values
// of the order-1 prototype (pole -sinh(ln(e/eps + s)), zero -sinh(ln(1/eps + s)),
// s = sqrt(1 + 1/eps^2), e = 10^(-gain/20)), worked out in double precision.
TEST(ChebyshevShelfLimited, PrototypeTakesTheRippleAsTheGainsMagnitude) {
  struct Case {
    double gain, pole, zero;  // eps = e - 1 is negative for a boost
  } cases[] = {
      {3, -0.1340894200102962, 3.424021796402687},      // eps = 10^(-3/20) - 1
      {-6, -1.5650731900549042, -1.0047602375372455},   // eps = 10^(6/20) - 1
      {12, -0.2913363037542848, 1.335449831060184},     // eps = 10^(-12/20) - 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    const double limit = std::fabs(c.gain);
    for (double ripple : {limit, limit + 2, 48.0}) {
      SCOPED_TRACE(ripple);
      Analog<Dsp::ChebyshevI::AnalogLowShelf> one;
      Analog<Dsp::ChebyshevII::AnalogLowShelf> two;
      one.design(1, c.gain, ripple);
      two.design(1, c.gain, ripple);
      for (const Dsp::LayoutBase* l : {static_cast<const Dsp::LayoutBase*>(&one),
                                       static_cast<const Dsp::LayoutBase*>(&two)}) {
        ASSERT_EQ(l->getNumPoles(), 1);
        EXPECT_NEAR(l->getPair(0).poles.first.real(), c.pole, 1e-13);
        EXPECT_NEAR(l->getPair(0).zeros.first.real(), c.zero, 1e-13);
      }
    }
  }
}

// The digital shelves of the limited case keep unit gain at the far end but no longer follow
// the gain: a -6 dB cut with a 48 dB stop band reaches only -3.849 dB at DC (odd orders) or
// -2.347 dB (even orders, which also sit there at the cutoff), a +12 dB boost 13.22 dB (odd) or
// 4.092 dB (even). Hand values of the analog prototype at 0 and 1 rad/s.
TEST(ChebyshevShelfLimited, DigitalLevels) {
  struct Case {
    const char* name;
    double order, gain, ripple, dc, cutoff, nyquist;
  } cases[] = {
      {"cheby2_ls", 1, -6, 48, -3.849444240920171, -2.346530363924156, 0},
      {"cheby2_ls", 2, -6, 48, -2.346530363924159, -2.346530363924154, 0},
      {"cheby2_ls", 3, -6, 48, -3.849444240920173, -2.346530363924158, 0},
      {"cheby2_ls", 4, -6, 48, -2.3465303639241526, -2.346530363924154, 0},
      {"cheby2_hs", 3, -6, 48, 0, -2.346530363924158, -3.849444240920173},
      {"cheby2_ls", 3, 12, 48, 13.224659431071133, 4.091992801615526, 0},
      {"cheby2_ls", 4, 12, 48, 4.091992801615526, 4.091992801615531, 0},
      {"cheby1_ls", 3, 12, 12, 13.224659431071133, 4.091992801615526, 0},
      {"cheby1_hs", 2, 3, 5, 0, 10.968818755832931, 10.968818755832928},
      {"cheby1_ls", 1, 3, 5, 28.142840166607776, 10.968818755832928, 0},
  };
  const double fs = 48000, fc = 4800;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.order) + " " +
                 std::to_string(c.gain));
    auto f = makeFilter(c.name);
    f->setParams(params({fs, c.order, fc, c.gain, c.ripple}));
    ASSERT_TRUE(f->isSetUp()) << f->getSetupError();
    EXPECT_NEAR(dB(f->response(0)), c.dc, 1e-9);
    EXPECT_NEAR(dB(f->response(fc / fs)), c.cutoff, 1e-9);
    EXPECT_NEAR(dB(f->response(0.5)), c.nyquist, 1e-9);
    EXPECT_TRUE(Dsp::ChebyshevI::shelfIsLimited(c.gain, c.ripple));
  }
  EXPECT_FALSE(Dsp::ChebyshevI::shelfIsLimited(-6, 5.99));
}

TEST(ChebyshevIDesign, BandShelfNormalisedAtTheFartherEnd) {
  for (const char* name : {"cheby1_bsh", "cheby2_bsh"}) {
    auto f = makeFilter(name);
    f->setParams(params({48000, 4, 11999.0, 2000, 6, 1}));
    EXPECT_NEAR(std::abs(f->response(0.5)), 1, 1e-12) << name;
    f->setParams(params({48000, 4, 12000.0, 2000, 6, 1}));
    EXPECT_NEAR(std::abs(f->response(0)), 1, 1e-12) << name;
  }
}

TEST(ChebyshevIDesign, EvenOrderPassBandGain) {
  auto lp = makeFilter("cheby1_lp");
  lp->setParams(params({48000, 4, 4800, 1}));
  EXPECT_NEAR(dB(lp->response(0)), -1, 1e-12);
  auto hp = makeFilter("cheby1_hp");
  hp->setParams(params({48000, 4, 4800, 1}));
  EXPECT_NEAR(dB(hp->response(0.5)), -1, 1e-12);
  hp->setParams(params({48000, 5, 4800, 1}));
  EXPECT_NEAR(dB(hp->response(0.5)), 0, 1e-12);
}

//------------------------------------------------------------------------------ Chebyshev II

TEST(ChebyshevIIPrototype, ZerosOnTheImaginaryAxis) {
  Analog<Dsp::ChebyshevII::AnalogLowPass> a;
  const double A = 40;
  a.design(1, A);
  EXPECT_NEAR(a.getPair(0).poles.first.real(), -1 / std::sqrt(std::pow(10., A / 10) - 1), 1e-15);
  EXPECT_TRUE(Dsp::is_inf(a.getPair(0).zeros.first));

  a.design(2, A);
  EXPECT_NEAR(a.getPair(0).zeros.first.imag(), std::sqrt(2.), 1e-12);
  EXPECT_EQ(a.getPair(0).zeros.first.real(), 0);
  EXPECT_LT(a.getPair(0).poles.first.imag(), 0);

  a.design(3, A);
  EXPECT_NEAR(a.getPair(0).zeros.first.imag(), 2 / std::sqrt(3.), 1e-12);
  EXPECT_TRUE(a.getPair(1).isSinglePole());

  a.design(4, A);
  EXPECT_NEAR(a.getPair(0).zeros.first.imag(), 1 / std::cos(kPi / 8), 1e-12);
  EXPECT_NEAR(a.getPair(1).zeros.first.imag(), 1 / std::cos(3 * kPi / 8), 1e-12);
  EXPECT_NEAR(analogMag(a, 1) / analogMag(a, 0), std::pow(10., -A / 20), 1e-12);
}

TEST(ChebyshevIIDesign, StopBandFromTheCutoff) {
  for (int order : {4, 5}) {
    auto f = makeFilter("cheby2_lp");
    f->setParams(params({48000, double(order), 4800, 40}));
    EXPECT_NEAR(dB(f->response(0)), 0, 1e-12);
    EXPECT_NEAR(dB(f->response(0.1)), -40, 1e-9);
    for (double fr = 0.1; fr < 0.5; fr += 0.001) EXPECT_LE(dB(f->response(fr)), -40 + 1e-9);
    if (order == 4) {
      EXPECT_NEAR(dB(f->response(0.5)), -40, 1e-9);
    } else {
      EXPECT_LT(std::abs(f->response(0.5)), 1e-12);
    }

    auto h = makeFilter("cheby2_hp");
    h->setParams(params({48000, double(order), 4800, 40}));
    EXPECT_NEAR(dB(h->response(0.5)), 0, 1e-12);
    EXPECT_NEAR(dB(h->response(0.1)), -40, 1e-9);
    if (order == 5) {
      EXPECT_LT(std::abs(h->response(0)), 1e-12);
    }
  }
}

//------------------------------------------------------------------------------ elliptic

TEST(EllipticPrototype, StructureAndRipple) {
  Analog<Dsp::Elliptic::AnalogLowPass> a;
  const double r = 0.5;
  const double eps = std::sqrt(std::pow(10., r / 10) - 1);
  ASSERT_TRUE(a.design(1, r, 0));
  ASSERT_EQ(a.getNumPoles(), 1);
  EXPECT_NEAR(a.getPair(0).poles.first.real(), -1 / eps, 1e-9);
  EXPECT_EQ(a.getNormalGain(), 1);

  for (int n : {2, 3, 4, 7, 50}) {
    ASSERT_TRUE(a.design(n, r, 0)) << n;
    ASSERT_EQ(a.getNumPoles(), n);
    for (int i = 0; i < n / 2; ++i) {
      EXPECT_LT(a.getPair(i).poles.first.real(), 0) << n;
      EXPECT_EQ(a.getPair(i).zeros.first.real(), 0) << n;
      if (i > 0) {  // the first pair's zeros lie farthest out
        EXPECT_GT(a.getPair(i - 1).zeros.first.imag(), a.getPair(i).zeros.first.imag());
      }
    }
    if (n & 1) {
      EXPECT_TRUE(a.getPair(n / 2).isSinglePole());
    }
    EXPECT_NEAR(a.getNormalGain(), (n & 1) ? 1 : std::pow(10., -r / 20), 1e-15);
    if (n > 10) continue;
    // [0, 1] ripples within [-r, 0] dB of the peak and reaches -r at 1
    double peak = 0;
    for (double w = 0; w <= 1; w += 0.001) peak = std::max(peak, analogMag(a, w));
    for (double w = 0; w <= 1; w += 0.01)
      EXPECT_GE(20 * std::log10(analogMag(a, w) / peak), -r - 1e-6) << n << " " << w;
    EXPECT_NEAR(20 * std::log10(analogMag(a, 1) / peak), -r, 1e-5) << n;  // peak from a grid
  }
}

TEST(EllipticPrototype, CacheAndFailedDesignsAreNotRemembered) {
  Analog<Dsp::Elliptic::AnalogLowPass> a;
  ASSERT_TRUE(a.design(4, 1, 0));
  a.reset();
  EXPECT_TRUE(a.design(4, 1, 0));
  EXPECT_EQ(a.getNumPoles(), 0);  // cached
  EXPECT_TRUE(a.design(4, 1, 0.5));
  EXPECT_EQ(a.getNumPoles(), 4);

  // Far below the transition-width range the series and the factorisation hit their bounds;
  // the design fails, and failing again, instead of passing as a cached empty prototype.
  for (double rolloff : {-40.0, -30.0}) {
    EXPECT_FALSE(a.design(4, 1, rolloff)) << rolloff;
    EXPECT_EQ(a.getNumPoles(), 0);
    EXPECT_FALSE(a.design(4, 1, rolloff)) << rolloff;
  }
}

TEST(EllipticSolver, CompleteIntegral) {
  EXPECT_NEAR(Dsp::Elliptic::Solver::ellipticK(0), kPi / 2, 1e-15);
  // K(0.5) (modulus, not parameter)
  EXPECT_NEAR(Dsp::Elliptic::Solver::ellipticK(0.5), 1.685750354812596, 1e-14);
  EXPECT_TRUE(std::isinf(Dsp::Elliptic::Solver::ellipticK(1)));
}

//------------------------------------------------------------------------------ root finder, Bessel

TEST(RootFinder, SolveSortEval) {
  Dsp::RootFinder<8> rf;
  // (x - 1)(x - 2)(x - 3) = x^3 - 6x^2 + 11x - 6
  rf.coef()[0] = -6;
  rf.coef()[1] = 11;
  rf.coef()[2] = -6;
  rf.coef()[3] = 1;
  rf.solve(3);
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(rf.root()[i].imag(), 0, 1e-14);
    sum += rf.root()[i].real();
  }
  EXPECT_NEAR(sum, 6, 1e-12);
  EXPECT_NEAR(std::abs(rf.eval(3, complex_t(2, 0))), 0, 1e-12);
  EXPECT_NEAR(rf.eval(3, complex_t(4, 0)).real(), 6, 1e-12);
  EXPECT_EQ(rf.eval(3, complex_t(0, 0)), complex_t(-6, 0));

  // constant term 0: the first root found is exactly 0, found first into the last slot
  rf.coef()[0] = 0;
  rf.coef()[1] = 1;
  rf.coef()[2] = 0;
  rf.coef()[3] = 0;
  rf.solve(1, false, false);
  EXPECT_EQ(rf.root()[0], complex_t(0, 0));

  // sort: by imaginary part, largest first, stable for ties
  rf.root()[0] = complex_t(1, 0);
  rf.root()[1] = complex_t(2, -1);
  rf.root()[2] = complex_t(3, 0);
  rf.root()[3] = complex_t(4, 2);
  rf.sort(4);
  EXPECT_EQ(rf.root()[0], complex_t(4, 2));
  EXPECT_EQ(rf.root()[1], complex_t(1, 0));
  EXPECT_EQ(rf.root()[2], complex_t(3, 0));
  EXPECT_EQ(rf.root()[3], complex_t(2, -1));
}

TEST(RootFinder, LaguerreFailsOnAPolynomialItCannotSolve) {
  Dsp::RootFinder<4> rf;
  rf.coef()[0] = std::nan("");
  rf.coef()[1] = 1;
  rf.coef()[2] = 1;
  try {
    rf.solve(2);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "laguerre failed");
  }
}

TEST(BesselPrototype, LowOrders) {
  Analog<Dsp::Bessel::AnalogLowPass> a;
  Dsp::Bessel::Workspace<50> w;
  a.design(1, &w);
  ASSERT_EQ(a.getNumPoles(), 1);
  EXPECT_NEAR(a.getPair(0).poles.first.real(), -1, 1e-15);

  a.design(2, &w);
  ASSERT_EQ(a.getNumPoles(), 2);
  EXPECT_NEAR(a.getPair(0).poles.first.real(), -1.5, 1e-14);
  EXPECT_NEAR(a.getPair(0).poles.first.imag(), std::sqrt(3.) / 2, 1e-14);  // positive first

  // s^3 + 6 s^2 + 15 s + 15: the real root and the pair's product
  a.design(3, &w);
  ASSERT_EQ(a.getNumPoles(), 3);
  const complex_t p = a.getPair(0).poles.first;
  const double r = a.getPair(1).poles.first.real();
  EXPECT_NEAR(-r * std::norm(p), 15, 1e-11);
  EXPECT_NEAR(-(r + 2 * p.real()), 6, 1e-12);

  a.design(0, &w);
  EXPECT_EQ(a.getNumPoles(), 0);
}

TEST(BesselPrototype, HighOrdersKeepUnitDelay) {
  // Normalised for delay: group delay 1 s at DC, i.e. the sum of -1/p over the poles is 1.
  Analog<Dsp::Bessel::AnalogLowPass> a;
  for (int n : {10, 25, 26, 37, 50}) {
    Dsp::Bessel::Workspace<50> w;
    a.design(n, &w);
    ASSERT_EQ(a.getNumPoles(), n);
    complex_t sum = 0;
    for (int i = 0; i < n / 2; ++i) sum += -2. * (1. / a.getPair(i).poles.first).real();
    if (n & 1) sum += -1. / a.getPair(n / 2).poles.first;
    EXPECT_NEAR(sum.real(), 1, 1e-12) << n;
  }
}

TEST(BesselPrototype, ShelfFlatAtZeroGainAndNotCachedAfterFailure) {
  Analog<Dsp::Bessel::AnalogLowShelf> a;
  Dsp::Bessel::Workspace<50> w;
  a.design(5, 0, &w);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(std::abs(a.getPair(i).poles.first - a.getPair(i).zeros.first), 0, 1e-12);

  // A gain the roots cannot be found for fails every time; it must not come back as a cached,
  // empty prototype on the second try.
  const double inf = HUGE_VAL;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(a.design(5, inf, &w), std::logic_error) << attempt;
    EXPECT_EQ(a.getNumPoles(), 0);
  }
}

TEST(BesselDesign, CutShelfWithRealZeros) {
  // At -12 dB the second-order shelf's zeros are real: s^2 + 3 s + 3 10^(-12/20).
  auto f = makeFilter("bessel_ls");
  f->setParams(params({48000, 2, 4800, -12}));
  ASSERT_TRUE(f->isSetUp());
  EXPECT_NEAR(dB(f->response(0)), -12, 1e-10);
  EXPECT_NEAR(dB(f->response(0.5)), 0, 1e-6);
  const Dsp::PoleZeroPair pz = f->getPoleZeros().at(0);
  EXPECT_EQ(pz.zeros.first.imag(), 0);
  EXPECT_EQ(pz.zeros.second.imag(), 0);
  EXPECT_NE(pz.zeros.first.real(), pz.zeros.second.real());
}

//------------------------------------------------------------------------------ Legendre

TEST(LegendrePolynomials, CoefficientsMatchExactValues) {
  std::ifstream in(refPath("legendre_coefficients.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  Dsp::Legendre::PolynomialFinder<50> pf;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int n;
    row >> n;
    pf.solve(n);
    double c, sum = 0;
    for (int i = 0; row >> c; ++i) {
      EXPECT_NEAR(pf.w()[i], c, 4e-16 * std::fabs(c)) << "order " << n << " x^" << i;
      sum += pf.w()[i];
    }
    if (n <= 12) {
      EXPECT_NEAR(sum, 1, 1e-10) << n;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 16);

  double p[8];
  pf.legendre(p, 3);  // P_3 = (5x^3 - 3x) / 2
  EXPECT_DOUBLE_EQ(p[1], -1.5);
  EXPECT_DOUBLE_EQ(p[3], 2.5);
}

TEST(LegendrePrototype, PolesOfLowOrdersAndOrderFifty) {
  Analog<Dsp::Legendre::AnalogLowPass> a;
  Dsp::Legendre::Workspace<50> w;
  a.design(1, &w);
  ASSERT_EQ(a.getNumPoles(), 1);
  EXPECT_NEAR(a.getPair(0).poles.first.real(), -1, 1e-14);

  a.design(2, &w);
  EXPECT_NEAR(a.getPair(0).poles.first.real(), -std::sqrt(0.5), 1e-14);
  EXPECT_NEAR(a.getPair(0).poles.first.imag(), std::sqrt(0.5), 1e-14);

  // 1 - s^2 - 3 s^4 - 3 s^6 = 0 at every pole of order 3
  a.design(3, &w);
  ASSERT_EQ(a.getNumPoles(), 3);
  for (complex_t s : {a.getPair(0).poles.first, a.getPair(1).poles.first}) {
    const complex_t s2 = s * s;
    EXPECT_NEAR(std::abs(1. - s2 - 3. * s2 * s2 - 3. * s2 * s2 * s2), 0, 1e-13);
  }

  a.design(4, &w);
  EXPECT_GT(a.getPair(0).poles.first.real(), a.getPair(1).poles.first.real());

  a.design(50, &w);
  ASSERT_EQ(a.getNumPoles(), 50);
  for (int i = 0; i < 25; ++i) {
    EXPECT_LT(a.getPair(i).poles.first.real(), 0);
    EXPECT_GT(a.getPair(i).poles.first.imag(), 0);
  }
  EXPECT_NEAR(analogMag(a, 1) / analogMag(a, 0), std::sqrt(0.5), 1e-12);  // half power at 1 rad/s
}

//------------------------------------------------------------------------------ catalogue

TEST(DspFamiliesCatalogue, NamesKindsAndDescriptors) {
  using K = Dsp::Kind;
  struct Row {
    const char* design;
    const char* name;
    K kind;
    std::vector<int> ids;
  } rows[] = {
      {"cheby1_lp", "Chebyshev I Low Pass", K::LowPass, {0, 7, 1, 8}},
      {"cheby1_hp", "Chebyshev I High Pass", K::HighPass, {0, 7, 1, 8}},
      {"cheby1_bp", "Chebyshev I Band Pass", K::BandPass, {0, 7, 1, 4, 8}},
      {"cheby1_bs", "Chebyshev I Band Stop", K::BandStop, {0, 7, 1, 4, 8}},
      {"cheby1_ls", "Chebyshev I Low Shelf", K::LowShelf, {0, 7, 1, 5, 8}},
      {"cheby1_hs", "Chebyshev I High Shelf", K::HighShelf, {0, 7, 1, 5, 8}},
      {"cheby1_bsh", "Chebyshev I Band Shelf", K::BandShelf, {0, 7, 1, 4, 5, 8}},
      {"cheby2_lp", "Chebyshev II Low Pass", K::LowPass, {0, 7, 1, 9}},
      {"cheby2_hp", "Chebyshev II High Pass", K::HighPass, {0, 7, 1, 9}},
      {"cheby2_bp", "Chebyshev II Band Pass", K::BandPass, {0, 7, 1, 4, 9}},
      {"cheby2_bs", "Chebyshev II Band Stop", K::BandStop, {0, 7, 1, 4, 9}},
      {"cheby2_ls", "Chebyshev II Low Shelf", K::LowShelf, {0, 7, 1, 5, 9}},
      {"cheby2_hs", "Chebyshev II High Shelf", K::HighShelf, {0, 7, 1, 5, 9}},
      {"cheby2_bsh", "Chebyshev II Band Shelf", K::BandShelf, {0, 7, 1, 4, 5, 9}},
      {"ellip_lp", "Elliptic Low Pass", K::LowPass, {0, 7, 1, 8, 10}},
      {"ellip_hp", "Elliptic High Pass", K::HighPass, {0, 7, 1, 8, 10}},
      {"ellip_bp", "Elliptic Band Pass", K::BandPass, {0, 7, 1, 4, 8, 10}},
      {"ellip_bs", "Elliptic Band Stop", K::BandStop, {0, 7, 1, 4, 8, 10}},
      {"bessel_lp", "Bessel Low Pass", K::LowPass, {0, 7, 1}},
      {"bessel_hp", "Bessel High Pass", K::HighPass, {0, 7, 1}},
      {"bessel_bp", "Bessel Band Pass", K::BandPass, {0, 7, 1, 4}},
      {"bessel_bs", "Bessel Band Stop", K::BandStop, {0, 7, 1, 4}},
      {"bessel_ls", "Bessel Low Shelf", K::LowShelf, {0, 7, 1, 5}},
      {"legendre_lp", "Legendre Low Pass", K::LowPass, {0, 7, 1}},
      {"legendre_hp", "Legendre High Pass", K::HighPass, {0, 7, 1}},
      {"legendre_bp", "Legendre Band Pass", K::BandPass, {0, 7, 1, 4}},
      {"legendre_bs", "Legendre Band Stop", K::BandStop, {0, 7, 1, 4}},
  };
  EXPECT_EQ(designNames().size(), sizeof(rows) / sizeof(rows[0]));
  for (const Row& r : rows) {
    auto f = makeFilter(r.design);
    ASSERT_TRUE(f) << r.design;
    EXPECT_EQ(f->getName(), r.name);
    EXPECT_EQ(f->getKind(), r.kind) << r.design;
    ASSERT_EQ(f->getNumParams(), int(r.ids.size())) << r.design;
    for (int i = 0; i < f->getNumParams(); ++i)
      EXPECT_EQ(f->getParamInfo(i).getId(), r.ids[i]) << r.design << " " << i;
    // the centre frequency is the band designs' index 2, the cutoff everyone else's
    const bool band = r.ids.size() > 3 && r.ids[3] == 4;
    EXPECT_STREQ(f->getParamInfo(2).getLabel(), band ? "Center Frequency" : "Cutoff Frequency");
    EXPECT_STREQ(f->getParamInfo(1).getLabel(), "Order");
    EXPECT_EQ(f->getParamInfo(1).getMax(), 50);
    for (int bad : {-1, f->getNumParams(), 7}) {
      try {
        f->getParamInfo(bad);
        ADD_FAILURE() << r.design << " index " << bad;
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "invalid usage of ParamInfo");
      }
    }
  }
}

TEST(DspFamiliesCatalogue, OrderIsTruncatedAndStagesFollowIt) {
  struct Case {
    const char* design;
    double order;
    size_t pairs;
  } cases[] = {{"cheby1_lp", 2.9, 1},   {"cheby2_lp", 5.9, 3}, {"ellip_lp", 5.9, 3},
               {"bessel_lp", 4.9, 2},   {"legendre_lp", 4.9, 2}, {"bessel_ls", 3.0, 2},
               {"legendre_bp", 2.0, 2}, {"ellip_bs", 3.5, 3}};
  for (const Case& c : cases) {
    auto f = makeFilter(c.design);
    Dsp::Params p = f->getDefaultParams();
    p[0] = 48000;
    p[1] = c.order;
    p[2] = 4000;
    f->setParams(p);
    ASSERT_TRUE(f->isSetUp()) << c.design << ": " << f->getSetupError();
    EXPECT_EQ(f->getPoleZeros().size(), c.pairs) << c.design;
  }
}

}  // namespace
}  // namespace dspfamilies
