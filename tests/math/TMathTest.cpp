// The math layer against references of glibc's long-double functions (x87, 64-bit
// significands: their own error is far below a double's last place), in units in the last place
// of the double result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TMath.h"

using KRV::TMath;

namespace {

typedef std::complex<double> C;

// |got - want| in units of the last place of want rounded to double.
double ulps(double got, long double want) {
  const double w = static_cast<double>(want);
  if (std::isnan(got) || std::isnan(w)) return std::isnan(got) && std::isnan(w) ? 0.0 : 1e9;
  if (std::isinf(got) || std::isinf(w)) return got == w ? 0.0 : 1e9;
  const double inf = std::numeric_limits<double>::infinity();
  const double ulp = std::fmax(std::nextafter(std::fabs(w), inf) - std::fabs(w),
                               std::numeric_limits<double>::denorm_min());
  return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / ulp);
}

std::vector<double> grid(double lo, double hi, int n) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = lo + (hi - lo) * i / (n - 1);
  return v;
}

struct Real {
  const char* name;
  double (*f)(double);
  long double (*ref)(long double);
  double lo, hi;
};

}  // namespace

// Every function within its 1 ULP (hypot's half ULP, rounded up to one here) across its range.
TEST(TMath, RealFunctionsWithinOneUlpOfLongDouble) {
  const Real cases[] = {
      {"sin", TMath::sin, sinl, -100.0, 100.0},      {"sin far", TMath::sin, sinl, 1e5, 1e15},
      {"cos", TMath::cos, cosl, -100.0, 100.0},      {"cos far", TMath::cos, cosl, 1e5, 1e15},
      {"tan", TMath::tan, tanl, -1.5, 1.5},          {"tan wide", TMath::tan, tanl, -300.0, 300.0},
      {"atan", TMath::atan, atanl, -50.0, 50.0},     {"sinh", TMath::sinh, sinhl, -700.0, 700.0},
      {"sinh small", TMath::sinh, sinhl, -1.0, 1.0}, {"cosh", TMath::cosh, coshl, -700.0, 700.0},
      {"exp", TMath::exp, expl, -745.0, 709.0},      {"exp small", TMath::exp, expl, -1.0, 1.0},
      {"log", TMath::log, logl, 1e-300, 1e300},      {"log near 1", TMath::log, logl, 0.5, 2.0},
      {"log10", TMath::log10, log10l, 1e-300, 1e300}, {"log10 near 1", TMath::log10, log10l, 0.5, 2.0}};
  for (const Real& c : cases) {
    SCOPED_TRACE(c.name);
    double worst = 0.0, at = 0.0;
    for (double x : grid(c.lo, c.hi, 20001)) {
      const double e = ulps(c.f(x), c.ref(x));
      if (e > worst) worst = e, at = x;
    }
    EXPECT_LE(worst, 1.0) << "at " << at;
  }
  double worst = 0.0;
  for (double y : grid(-40.0, 40.0, 161))
    for (double x : grid(-40.0, 40.0, 161)) {
      worst = std::fmax(worst, ulps(TMath::atan2(y, x), atan2l(y, x)));
      worst = std::fmax(worst, ulps(TMath::hypot(x, y), hypotl(x, y)));
    }
  for (double b : grid(1e-3, 100.0, 401))
    for (double e : grid(-30.0, 30.0, 121)) worst = std::fmax(worst, ulps(TMath::pow(b, e), powl(b, e)));
  double s = 0.0, c = 0.0;
  for (double x : grid(-100.0, 100.0, 20001)) {
    TMath::sincos(x, s, c);
    worst = std::fmax(worst, std::fmax(ulps(s, sinl(x)), ulps(c, cosl(x))));
  }
  EXPECT_LE(worst, 1.0);
}

// The values a design relies on exactly: a whole power of ten, a power of two, no gain at 0 dB.
TEST(TMath, ExactCases) {
  EXPECT_EQ(TMath::pow(10.0, 0.0), 1.0);
  EXPECT_EQ(TMath::pow(10.0, -0.0), 1.0);
  EXPECT_EQ(TMath::pow(10.0, 1.0), 10.0);
  EXPECT_EQ(TMath::pow(10.0, 2.0), 100.0);
  for (int k = -60; k <= 60; ++k) EXPECT_EQ(TMath::pow(2.0, k), std::ldexp(1.0, k)) << k;
  EXPECT_EQ(TMath::sin(0.0), 0.0);
  EXPECT_EQ(TMath::cos(0.0), 1.0);
  EXPECT_EQ(TMath::exp(0.0), 1.0);
  EXPECT_EQ(TMath::log(1.0), 0.0);
  EXPECT_EQ(TMath::hypot(3.0, 4.0), 5.0);
  EXPECT_EQ(TMath::atan2(0.0, -1.0), static_cast<double>(3.14159265358979323846264338327950288L));
  EXPECT_TRUE(std::isnan(TMath::log(-1.0)));
  EXPECT_EQ(TMath::exp(-1000.0), 0.0);
  EXPECT_EQ(TMath::exp(1000.0), std::numeric_limits<double>::infinity());
}

// The complex functions: within a few ULP of the long-double closed forms (a product of two
// results of 1 ULP each and one rounding is within 2.5), and their branches and special values.
TEST(TMath, ComplexFunctionsAgainstClosedForms) {
  typedef std::complex<long double> L;
  double worst = 0.0;
  for (double y : grid(-20.0, 20.0, 121))
    for (double x : grid(-20.0, 20.0, 121)) {
      const C z(x, y);
      const long double lx = x, ly = y;
      worst = std::fmax(worst, ulps(TMath::abs(z), hypotl(lx, ly)));
      if (x != 0.0 || y != 0.0) worst = std::fmax(worst, ulps(TMath::arg(z), atan2l(ly, lx)));
      const C p = TMath::polar(2.5, y);
      worst = std::fmax(worst, ulps(p.real(), 2.5L * cosl(ly)));
      worst = std::fmax(worst, ulps(p.imag(), 2.5L * sinl(ly)));
      const C e = TMath::exp(z);
      worst = std::fmax(worst, ulps(e.real(), expl(lx) * cosl(ly)));
      worst = std::fmax(worst, ulps(e.imag(), expl(lx) * sinl(ly)));
      const C h = TMath::sinh(z);
      worst = std::fmax(worst, ulps(h.real(), sinhl(lx) * cosl(ly)));
      worst = std::fmax(worst, ulps(h.imag(), coshl(lx) * sinl(ly)));
      const C r = TMath::sqrt(z);
      const L lr = std::sqrt(L(lx, ly));
      worst = std::fmax(worst, ulps(r.real(), lr.real()));
      worst = std::fmax(worst, ulps(r.imag(), lr.imag()));
    }
  EXPECT_LE(worst, 2.5);

  // Roots: exact where they are, on the principal branch, the cut's side by the zero's sign.
  EXPECT_EQ(TMath::sqrt(C(3.0, 4.0)), C(2.0, 1.0));
  EXPECT_EQ(TMath::sqrt(C(-4.0, 0.0)), C(0.0, 2.0));
  EXPECT_EQ(TMath::sqrt(C(-4.0, -0.0)), C(0.0, -2.0));
  EXPECT_EQ(TMath::sqrt(C(0.0, 8.0)), C(2.0, 2.0));
  EXPECT_EQ(TMath::sqrt(C(0.0, -8.0)), C(2.0, -2.0));
  EXPECT_EQ(TMath::sqrt(C(9.0, 0.0)), C(3.0, 0.0));
  EXPECT_EQ(TMath::sqrt(C(0.0, 0.0)), C(0.0, 0.0));
  for (double y : grid(-5.0, 5.0, 41))
    for (double x : grid(-5.0, 5.0, 41)) {
      const C r = TMath::sqrt(C(x, y));
      EXPECT_GE(r.real(), 0.0);
      if (y != 0.0) {
        EXPECT_EQ(std::signbit(r.imag()), std::signbit(y));
      }
    }
  // A real argument stays real, however large its exponential.
  EXPECT_EQ(TMath::exp(C(1000.0, 0.0)), C(std::numeric_limits<double>::infinity(), 0.0));
  EXPECT_EQ(TMath::exp(C(-2.0, 0.0)).imag(), 0.0);
  EXPECT_EQ(TMath::sinh(C(800.0, 0.0)), C(std::numeric_limits<double>::infinity(), 0.0));
  EXPECT_EQ(TMath::sinh(C(0.0, 0.0)), C(0.0, 0.0));
  // The angle of the negative axis from either side of the cut.
  EXPECT_EQ(TMath::arg(C(-1.0, 0.0)), static_cast<double>(3.14159265358979323846264338327950288L));
  EXPECT_EQ(TMath::arg(C(-1.0, -0.0)), -static_cast<double>(3.14159265358979323846264338327950288L));
  EXPECT_EQ(TMath::polar(3.0, 0.0), C(3.0, 0.0));
}

// The block forms give each value the same bits as the call for one value: arguments over the
// exponential's whole range and sines of phases and of large arguments, special values among
// them, in place and not, for every length up to a few pairs and a long block.
TEST(TMath, BlockFormsGiveTheSameBitsAsSingleCalls) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> wide(-745.0, 710.0), phase(0.0, 6.283185307179586),
      large(-1e6, 1e6);
  std::vector<double> e, s;
  for (int i = 0; i < 200000; ++i) {
    e.push_back(wide(rng));
    s.push_back(i % 2 ? phase(rng) : large(rng));
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {0.0, -0.0, 1e-300, -1e-300, 709.78, -745.2, inf, -inf,
                   std::numeric_limits<double>::quiet_NaN()}) {
    e.push_back(v);
    s.push_back(v);
  }
  const auto same = [](double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
  };
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), e.size()}) {
    SCOPED_TRACE(std::to_string(n) + " values");
    const std::vector<double> xe(e.end() - static_cast<long>(n), e.end());
    const std::vector<double> xs(s.end() - static_cast<long>(n), s.end());
    std::vector<double> ye(n), ys = xs;
    TMath::exp(xe.data(), ye.data(), n);
    TMath::sin(ys.data(), ys.data(), n);  // in place
    size_t bad = 0;
    for (size_t k = 0; k < n; ++k) {
      if (!same(ye[k], TMath::exp(xe[k])) || !same(ys[k], TMath::sin(xs[k]))) ++bad;
    }
    EXPECT_EQ(bad, 0u);
  }
}
