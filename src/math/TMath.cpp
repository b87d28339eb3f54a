#include "TMath.h"

#include <cmath>

#if KRV_MATH_SLEEF
#include <sleef.h>
#endif

namespace KRV {

#if KRV_MATH_SLEEF

double TMath::sin(double x) { return Sleef_sin_u10(x); }
double TMath::cos(double x) { return Sleef_cos_u10(x); }
void TMath::sincos(double x, double& s, double& c) {
  const Sleef_double2 r = Sleef_sincos_u10(x);
  s = r.x;
  c = r.y;
}
double TMath::tan(double x) { return Sleef_tan_u10(x); }
double TMath::atan(double x) { return Sleef_atan_u10(x); }
double TMath::atan2(double y, double x) { return Sleef_atan2_u10(y, x); }
double TMath::sinh(double x) { return Sleef_sinh_u10(x); }
double TMath::cosh(double x) { return Sleef_cosh_u10(x); }
double TMath::exp(double x) { return Sleef_exp_u10(x); }
double TMath::log(double x) { return Sleef_log_u10(x); }
double TMath::log10(double x) { return Sleef_log10_u10(x); }
double TMath::pow(double x, double y) { return Sleef_pow_u10(x, y); }
double TMath::hypot(double x, double y) { return Sleef_hypot_u05(x, y); }

#if defined(__SSE2__)
void TMath::exp(const double* x, double* y, size_t n) {
  size_t k = 0;
  for (; k + 2 <= n; k += 2) _mm_storeu_pd(y + k, Sleef_expd2_u10sse2(_mm_loadu_pd(x + k)));
  for (; k < n; ++k) y[k] = Sleef_exp_u10(x[k]);
}
void TMath::sin(const double* x, double* y, size_t n) {
  size_t k = 0;
  for (; k + 2 <= n; k += 2) _mm_storeu_pd(y + k, Sleef_sind2_u10sse2(_mm_loadu_pd(x + k)));
  for (; k < n; ++k) y[k] = Sleef_sin_u10(x[k]);
}
#define KRV_MATH_ARRAYS 1
#endif

#else

double TMath::sin(double x) { return std::sin(x); }
double TMath::cos(double x) { return std::cos(x); }
void TMath::sincos(double x, double& s, double& c) {
  s = std::sin(x);
  c = std::cos(x);
}
double TMath::tan(double x) { return std::tan(x); }
double TMath::atan(double x) { return std::atan(x); }
double TMath::atan2(double y, double x) { return std::atan2(y, x); }
double TMath::sinh(double x) { return std::sinh(x); }
double TMath::cosh(double x) { return std::cosh(x); }
double TMath::exp(double x) { return std::exp(x); }
double TMath::log(double x) { return std::log(x); }
double TMath::log10(double x) { return std::log10(x); }
double TMath::pow(double x, double y) { return std::pow(x, y); }
double TMath::hypot(double x, double y) { return std::hypot(x, y); }

#endif

#if !defined(KRV_MATH_ARRAYS)
void TMath::exp(const double* x, double* y, size_t n) {
  for (size_t k = 0; k < n; ++k) y[k] = exp(x[k]);
}
void TMath::sin(const double* x, double* y, size_t n) {
  for (size_t k = 0; k < n; ++k) y[k] = sin(x[k]);
}
#endif

double TMath::abs(const Complex& z) { return hypot(z.real(), z.imag()); }

double TMath::arg(const Complex& z) { return atan2(z.imag(), z.real()); }

TMath::Complex TMath::polar(double rho, double theta) {
  double s, c;
  sincos(theta, s, c);
  return Complex(rho * c, rho * s);
}

// A real argument stays real (the sine of 0 is 0, but an infinite factor would make it NaN).
TMath::Complex TMath::exp(const Complex& z) {
  const double e = exp(z.real());
  if (z.imag() == 0.0) return Complex(e, z.imag());
  double s, c;
  sincos(z.imag(), s, c);
  return Complex(e * c, e * s);
}

// Half the sum of |z| and |Re z| is the square of the larger part of the root, formed without
// the cancellation of |z| - |Re z|; the smaller part follows by division.
TMath::Complex TMath::sqrt(const Complex& z) {
  const double x = z.real(), y = z.imag();
  if (x == 0.0) {
    const double t = std::sqrt(0.5 * std::fabs(y));
    return Complex(t, std::signbit(y) ? -t : t);
  }
  const double t = std::sqrt(2.0 * (abs(z) + std::fabs(x)));
  const double u = 0.5 * t;
  if (x > 0.0) return Complex(u, y / t);
  return Complex(std::fabs(y) / t, std::signbit(y) ? -u : u);
}

TMath::Complex TMath::sinh(const Complex& z) {
  const double x = z.real(), y = z.imag();
  if (y == 0.0) return Complex(sinh(x), y);
  double s, c;
  sincos(y, s, c);
  return Complex(sinh(x) * c, cosh(x) * s);
}

}  // namespace KRV
