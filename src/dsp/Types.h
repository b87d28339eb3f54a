// Basic value types of the Dsp filter library: complex numbers, pole/zero pairs, filter kinds,
// constants, and the refusal texts and checks that every design shares.
#ifndef DSP_TYPES_H
#define DSP_TYPES_H

#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <complex>

#include "TMath.h"

namespace Dsp {

typedef std::complex<double> complex_t;
// Every design's transcendental functions: the same bits on every processor.
using KRV::TMath;

const double doublePi = 3.1415926535897932384626433832795028841971;
const double doublePi_2 = 1.5707963267948966192313216916397514420986;
const double doubleLn2 = 0.69314718055994530941723212145818;
const double doubleLn10 = 2.3025850929940456840179914546844;
// 2 pi as the designs multiply by it.
const double doubleTwoPi = 6.283185307179586;

// Texts a design gives back when it refuses its parameters. A refused design keeps the
// coefficients it had and a filter object that holds it processes nothing. Each text is one
// object, so callers may compare the pointers.
namespace Refusal {
inline constexpr char notSet[] = "no filter parameters have been set";
inline constexpr char order[] = "filter order outside 1 to 50";
inline constexpr char sampleRate[] = "sample rate is not a positive number";
inline constexpr char frequency[] = "filter frequency outside (0, fs/2)";
inline constexpr char bandwidth[] = "filter bandwidth is not a positive number";
inline constexpr char bandEdge[] = "filter band edge outside (0, fs/2)";
inline constexpr char notPositive[] = "filter Q or bandwidth is not a positive number";
inline constexpr char notNumber[] = "filter parameter is not a finite number";
inline constexpr char coefficients[] = "filter parameters give non-finite coefficients";
// Its output grows without bound: a host would get infinities.
inline constexpr char unstable[] = "filter pole lies outside the unit circle";
inline constexpr char failed[] = "filter design failed";
}  // namespace Refusal

template <typename Ty>
inline bool is_nan(Ty v) {
  return !(v == v);
}

inline bool is_nan(complex_t const& v) {
  return is_nan(v.real()) || is_nan(v.imag());
}

inline double infinity() {
  return HUGE_VAL;
}

// The analog prototypes mark a zero at infinity with (+inf, 0).
inline bool is_inf(complex_t const& c) {
  return c.real() > DBL_MAX && c.imag() == 0;
}

inline complex_t infinityComplex() {
  return complex_t(infinity(), 0);
}

inline complex_t addmul(complex_t const& c, double v, complex_t const& c1) {
  return complex_t(c.real() + v * c1.real(), c.imag() + v * c1.imag());
}

inline bool isFinite(double v) {
  return std::isfinite(v);
}

// A parameter slot as the order of a pole design: truncated toward zero. Values that no int
// holds (and NaN) become INT_MIN, which every design refuses, instead of an undefined cast.
inline int orderFromParam(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

// The checks below return null when the values are usable, else the refusal text.
inline const char* checkNumber(double v) {
  return isFinite(v) ? nullptr : Refusal::notNumber;
}

inline const char* checkOrder(int order, int maxOrder) {
  return (order >= 1 && order <= maxOrder) ? nullptr : Refusal::order;
}

inline const char* checkSampleRate(double sampleRate) {
  return (sampleRate > 0 && isFinite(sampleRate)) ? nullptr : Refusal::sampleRate;
}

inline const char* checkFrequency(double sampleRate, double frequency) {
  if (const char* e = checkSampleRate(sampleRate)) return e;
  return (frequency > 0 && frequency < sampleRate / 2) ? nullptr : Refusal::frequency;
}

// A band given by centre and width must lie inside (0, fs/2) with both its edges.
inline const char* checkBand(double sampleRate, double centerFrequency, double widthFrequency) {
  if (const char* e = checkFrequency(sampleRate, centerFrequency)) return e;
  if (!(widthFrequency > 0 && isFinite(widthFrequency))) return Refusal::bandwidth;
  const double lower = centerFrequency - widthFrequency / 2;
  const double upper = centerFrequency + widthFrequency / 2;
  return (lower > 0 && upper < sampleRate / 2) ? nullptr : Refusal::bandEdge;
}

inline const char* checkPositive(double v) {
  return (v > 0 && isFinite(v)) ? nullptr : Refusal::notPositive;
}

struct ComplexPair {
  complex_t first;
  complex_t second;

  ComplexPair() {}

  explicit ComplexPair(complex_t const& c1) : first(c1), second(0) {
    assert(isReal());
  }

  ComplexPair(complex_t const& c1, complex_t const& c2) : first(c1), second(c2) {}

  bool isConjugate() const {
    return second == std::conj(first);
  }

  bool isReal() const {
    return first.imag() == 0 && second.imag() == 0;
  }

  // A complex first must come with its conjugate; two reals must both be non-zero.
  bool isMatchedPair() const {
    if (first.imag() != 0)
      return second == std::conj(first);
    else
      return second.imag() == 0 && second.real() != 0 && first.real() != 0;
  }

  bool is_nan() const {
    return Dsp::is_nan(first) || Dsp::is_nan(second);
  }
};

struct PoleZeroPair {
  ComplexPair poles;
  ComplexPair zeros;

  PoleZeroPair() {}

  // A single real pole and zero.
  PoleZeroPair(complex_t const& p, complex_t const& z) : poles(p), zeros(z) {}

  PoleZeroPair(complex_t const& p1, complex_t const& z1, complex_t const& p2, complex_t const& z2)
      : poles(p1, p2), zeros(z1, z2) {}

  bool isSinglePole() const {
    return poles.second == complex_t(0, 0) && zeros.second == complex_t(0, 0);
  }

  bool is_nan() const {
    return poles.is_nan() || zeros.is_nan();
  }
};

enum class Kind {
  LowPass = 0,
  HighPass = 1,
  BandPass = 2,
  BandStop = 3,
  LowShelf = 4,
  HighShelf = 5,
  BandShelf = 6,
  Other = 7
};

}  // namespace Dsp

#endif
