// Complex roots of polynomials, for the Bessel and Legendre prototypes.
#ifndef DSP_ROOTFINDER_H
#define DSP_ROOTFINDER_H

#include <cmath>
#include <complex>

#include "Types.h"

namespace Dsp {

// Roots of a polynomial with complex coefficients by Laguerre's method with deflation. The
// arrays belong to the owner (see RootFinder below); nothing is allocated.
class RootFinderBase {
 public:
  // Finds the roots of coef()[0..degree] (entry i multiplies x^i) into
  // root()[0..degree-1]. Throws std::logic_error "laguerre failed".
  void solve(int degree, bool polish = true, bool doSort = true);

  // Value of the polynomial at x.
  complex_t eval(int degree, const complex_t& x);

  // Orders root()[0..degree-1] by imaginary part, largest first (stable).
  void sort(int degree);

  complex_t* coef() { return m_coefficients; }
  complex_t* root() { return m_roots; }
  int maxDegree() const { return m_maxdegree; }

  void laguerre(int degree, complex_t a[], complex_t& x, int& its);

  // Polishes the n approximate roots in place, all at once (Aberth's
  // iteration), where step(x) gives f(x)/f'(x) for the function whose zeros
  // are wanted. Used where the function can be evaluated far more accurately
  // than its coefficients allow. Returns false when the iteration does not
  // settle within maxIter sweeps or leaves a value that is not finite.
  template <class NewtonStep>
  static bool refine(complex_t* roots, int n, NewtonStep step, int maxIter = 100);

 protected:
  int m_maxdegree;
  complex_t* m_coefficients;
  complex_t* m_deflation;
  complex_t* m_roots;
};

template <int maxdegree>
class RootFinder : public RootFinderBase {
 public:
  RootFinder() : m_c(), m_d(), m_r() {
    m_maxdegree = maxdegree;
    m_coefficients = m_c;
    m_deflation = m_d;
    m_roots = m_r;
  }

 private:
  complex_t m_c[maxdegree + 1];
  complex_t m_d[maxdegree + 1];
  complex_t m_r[maxdegree];
};

template <class NewtonStep>
bool RootFinderBase::refine(complex_t* roots, int n, NewtonStep step, int maxIter) {
  // Once a sweep's largest relative correction is below 'settled' the roots sit at rounding
  // level; one more sweep then finishes.
  const double settled = 1e-13;
  const double accepted = 1e-9;
  double last = 0;
  bool finishing = false;
  for (int it = 0; it < maxIter; ++it) {
    last = 0;
    for (int i = 0; i < n; ++i) {
      const complex_t r = step(roots[i]);
      complex_t sum = 0;
      for (int j = 0; j < n; ++j)
        if (j != i) sum += 1. / (roots[i] - roots[j]);
      const complex_t dz = r / (1. - r * sum);
      if (!std::isfinite(dz.real()) || !std::isfinite(dz.imag())) return false;
      roots[i] -= dz;
      const double mag = TMath::abs(roots[i]);
      last = std::fmax(last, mag > 0 ? TMath::abs(dz) / mag : TMath::abs(dz));
    }
    if (finishing) break;
    if (last < settled) finishing = true;
  }
  if (!(last < accepted)) return false;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (TMath::abs(roots[i] - roots[j]) <= 1e-10 * TMath::abs(roots[i]))
        return false;
  return true;
}

}  // namespace Dsp

#endif
