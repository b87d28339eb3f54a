/*
 * Finds polynomial roots with Laguerre's iteration. solve copies the coefficients into the
 * deflation buffer, finds one root at a time and divides it out. It can then polish each root
 * against the full polynomial and sort the roots by imaginary part. laguerre throws
 * std::logic_error when it does not converge.
 */
#include "RootFinder.h"

#include <stdexcept>

namespace Dsp {

void RootFinderBase::solve(int degree, bool polish, bool doSort) {
  // An out-of-range degree returns without touching the roots.
  if (degree < 0 || degree > m_maxdegree)
    return;

  for (int j = 0; j <= degree; ++j)
    m_deflation[j] = m_coefficients[j];

  for (int j = degree - 1; j >= 0; --j) {
    int its;
    complex_t x(0, 0);
    laguerre(j + 1, m_deflation, x, its);
    // Snaps a root whose imaginary part is negligible to the real axis, so real roots come out
    // exactly real.
    if (std::fabs(x.imag()) <= 2e-30 * std::fabs(x.real()))
      x = complex_t(x.real(), 0);
    m_roots[j] = x;

    // synthetic division by (z - x)
    complex_t b = m_deflation[j + 1];
    // Synthetic division from the top: afterwards the buffer holds the quotient of degree j for
    // the next round.
    for (int jj = j; jj >= 0; --jj) {
      const complex_t c = m_deflation[jj];
      m_deflation[jj] = b;
      b = x * b + c;
    }
  }

  if (polish)
    for (int j = 0; j < degree; ++j) {
      int its;
      laguerre(degree, m_coefficients, m_roots[j], its);
    }

  if (doSort)
    sort(degree);
}

void RootFinderBase::sort(int degree) {
  for (int j = 1; j < degree; ++j) {
    const complex_t x = m_roots[j];
    int i = j - 1;
    for (; i >= 0; --i) {
      // Breaking on >= keeps equal imaginary parts in their order.
      if (m_roots[i].imag() >= x.imag())
        break;
      m_roots[i + 1] = m_roots[i];
    }
    m_roots[i + 1] = x;
  }
}

void RootFinderBase::laguerre(int degree, complex_t a[], complex_t& x, int& its) {
  const int MR = 8, MT = 10, MAXIT = MT * MR;
  const double EPS = 2.220446049250313e-16;
  static const double frac[MR + 1] = { 0.0, 0.5, 0.25, 0.75, 0.13, 0.38, 0.62, 0.88, 1.0 };

  const double m = degree;
  for (int iter = 1; iter <= MAXIT; ++iter) {
    its = iter;
    complex_t b = a[degree];
    double err = TMath::abs(b);
    complex_t d(0), f(0);
    const double abx = TMath::abs(x);
    for (int j = degree - 1; j >= 0; --j) {
      f = x * f + d;
      d = x * d + b;
      b = x * b + a[j];
      err = TMath::abs(b) + abx * err;
    }
    if (TMath::abs(b) <= EPS * err)
      return;

    const complex_t g = d / b;
    const complex_t g2 = g * g;
    const complex_t h = g2 - 2.0 * f / b;
    const complex_t sq = TMath::sqrt((m - 1) * (m * h - g2));
    complex_t gp = g + sq;
    const complex_t gm = g - sq;
    const double abp = TMath::abs(gp);
    const double abm = TMath::abs(gm);
    if (abp < abm)
      gp = gm;
    // When both denominators vanish, a step of length 1 + |x| at angle iter moves x off the stall.
    const complex_t dx = std::fmax(abp, abm) > 0
                           ? m / gp
                           : TMath::polar(1 + abx, double(iter));
    const complex_t x1 = x - dx;
    if (x == x1)
      return;
    // Every tenth iteration takes only a fraction of the step from frac instead of the full step.
    if (iter % MT != 0)
      x = x1;
    else
      x -= frac[iter / MT] * dx;
  }

  throw std::logic_error("laguerre failed");
}

complex_t RootFinderBase::eval(int degree, const complex_t& x) {
  // x = 0 returns coef[0] before the degree check, even when the degree is negative.
  if (x == complex_t(0, 0))
    return m_coefficients[0];
  if (degree < 0)
    return 0;
  complex_t y(0);
  for (int i = 0; i <= degree; ++i) {
    complex_t p;
    // Positive real x uses real pow. Other x use |x|^i · (cos iθ + i sin iθ).
    if (x.imag() == 0 && x.real() > 0)
      p = TMath::pow(x.real(), double(i));
    else
      p = TMath::exp(double(i) * TMath::log(TMath::abs(x))) *
          complex_t(TMath::cos(i * TMath::arg(x)), TMath::sin(i * TMath::arg(x)));
    y += m_coefficients[i] * p;
  }
  return y;
}

}  // namespace Dsp
