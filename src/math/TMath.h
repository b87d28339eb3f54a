#ifndef KRV_TMATH_H
#define KRV_TMATH_H

#include <complex>
#include <cstddef>

namespace KRV {

// The mathematical functions behind every result of the library. The C library picks its code
// for these by the processor (glibc has FMA versions of sin, exp, log, pow, atan2 and more), and
// the last bits of a result follow; here each one is SLEEF's scalar function of 1 ULP or better,
// whose code is the same on every x86-64 processor, so a model gives the same bits on any of
// them. The complex functions are built from the real ones. A build without SLEEF (the Windows
// DLLs) takes the C runtime's functions instead.
//
// Square roots, rounding and the four basic operations are exact everywhere and stay with the
// C library and the compiler, as do libgcc's complex products and quotients, which have no
// processor-specific code.
class TMath {
public:
  typedef std::complex<double> Complex;

  static double sin(double x);
  static double cos(double x);
  static void sincos(double x, double& s, double& c);
  static double tan(double x);
  static double atan(double x);
  static double atan2(double y, double x);
  static double sinh(double x);
  static double cosh(double x);
  static double exp(double x);
  static double log(double x);
  static double log10(double x);
  static double pow(double x, double y);
  static double hypot(double x, double y);

  // y[k] = exp(x[k]) and sin(x[k]) for k < n, each the same bits as the call for one value
  // (SLEEF's SSE2 forms of the same functions, two values at a time); y may be x.
  static void exp(const double* x, double* y, size_t n);
  static void sin(const double* x, double* y, size_t n);

  // |z| without overflow on the way, and its angle in (-pi, pi].
  static double abs(const Complex& z);
  static double arg(const Complex& z);
  static Complex polar(double rho, double theta);
  static Complex exp(const Complex& z);
  // The principal root: real part >= 0, the imaginary part's sign that of z's.
  static Complex sqrt(const Complex& z);
  static Complex sinh(const Complex& z);
};

}  // namespace KRV

#endif
