/*
 * Converts a second-order section between its coefficients and its pole/zero form, and evaluates
 * its frequency response. Coefficients are stored with a0 kept as given and the other five divided
 * by it, and the getters multiply a0 back in. setOnePole and setTwoPole build polynomials with
 * leading coefficient 1 from their roots, so setPoleZeroForm restores the overall gain by scaling
 * the numerator afterwards. BiquadPoleState goes the other way, solving each quadratic for its
 * roots.
 */
#include "Biquad.h"

namespace Dsp {

BiquadPoleState::BiquadPoleState(const BiquadBase& s) {
  const double a0 = s.getA0();
  const double a1 = s.getA1();
  const double a2 = s.getA2();
  const double b0 = s.getB0();
  const double b1 = s.getB1();
  const double b2 = s.getB2();

  // Both z^-2 terms zero: a first-order section, so the second pole and zero are set to 0.
  if (a2 == 0 && b2 == 0) {
    // single pole
    poles.first = -a1;
    poles.second = 0;
    zeros.first = -b1 / b0;
    zeros.second = 0;
  } else {
    {
      // Taking the square root of a complex discriminant lets a negative one yield a conjugate
      // pair: a0=1, a1=0, a2=1 gives c=2i, so the poles are -i and i.
      const complex_t c = TMath::sqrt(complex_t(a1 * a1 - 4 * a0 * a2, 0));
      const double d = 2. * a0;
      poles.first = complex_t(-(a1 + c.real()) / d, -c.imag() / d);
      poles.second = complex_t((c.real() - a1) / d, c.imag() / d);
    }
    {
      const complex_t c = TMath::sqrt(complex_t(b1 * b1 - 4 * b0 * b2, 0));
      const double d = 2. * b0;
      zeros.first = complex_t(-(b1 + c.real()) / d, -c.imag() / d);
      zeros.second = complex_t((c.real() - b1) / d, c.imag() / d);
    }
  }

  // The gain that setPoleZeroForm reapplies, since the pole/zero setters leave b0 at 1.
  gain = b0 / a0;
}

complex_t BiquadBase::response(double normalizedFrequency) const {
  const double a0 = getA0();
  const double a1 = getA1();
  const double a2 = getA2();
  const double b0 = getB0();
  const double b1 = getB1();
  const double b2 = getB2();

  // At normalizedFrequency 0.25, w is pi/2 and z^-1 is -i.
  const double w = doubleTwoPi * normalizedFrequency;
  const complex_t czn1 = TMath::polar(1., -w);
  const complex_t czn2 = TMath::polar(1., -2 * w);

  complex_t ct(b0 / a0);
  complex_t cb(1);
  ct = addmul(ct, b1 / a0, czn1);
  ct = addmul(ct, b2 / a0, czn2);
  cb = addmul(cb, a1 / a0, czn1);
  cb = addmul(cb, a2 / a0, czn2);
  return ct / cb;
}

std::vector<PoleZeroPair> BiquadBase::getPoleZeros() const {
  std::vector<PoleZeroPair> vpz;
  BiquadPoleState bps(*this);
  vpz.push_back(bps);
  return vpz;
}

void BiquadBase::setCoefficients(double a0, double a1, double a2, double b0, double b1,
                                 double b2) {
  // a0 is kept undivided so the getters can restore the originals; an a0 of 0 makes the rest
  // non-finite.
  m_a0 = a0;
  m_a1 = a1 / a0;
  m_a2 = a2 / a0;
  m_b0 = b0 / a0;
  m_b1 = b1 / a0;
  m_b2 = b2 / a0;
}

const char* BiquadBase::setCoefficientsChecked(double a0, double a1, double a2, double b0,
                                               double b1, double b2) {
  if (!isFinite(a0) || a0 == 0) return Refusal::coefficients;
  // The quotients are tested, not the inputs, because finite inputs over a tiny a0 can still
  // overflow.
  const double v[5] = {a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0};
  for (double x : v)
    if (!isFinite(x)) return Refusal::coefficients;
  setCoefficients(a0, a1, a2, b0, b1, b2);
  return nullptr;
}

bool BiquadBase::hasFiniteCoefficients() const {
  return isFinite(m_a0) && isFinite(m_a1) && isFinite(m_a2) && isFinite(m_b0) &&
         isFinite(m_b1) && isFinite(m_b2);
}

void BiquadBase::setOnePole(complex_t pole, complex_t zero) {
  assert(pole.imag() == 0);
  assert(zero.imag() == 0);

  const double a0 = 1;
  const double a1 = -pole.real();
  const double a2 = 0;
  const double b0 = 1;
  const double b1 = -zero.real();
  const double b2 = 0;

  setCoefficients(a0, a1, a2, b0, b1, b2);
}

void BiquadBase::setTwoPole(complex_t pole1, complex_t zero1, complex_t pole2, complex_t zero2) {
  const double a0 = 1;
  double a1;
  double a2;

  if (pole1.imag() != 0) {
    assert(pole2 == std::conj(pole1));
    // (z-p)(z-conj p) = z^2 - 2 Re(p) z + |p|^2: for p = 0.5+0.5i, a1 = -1 and a2 = 0.5.
    a1 = -2 * pole1.real();
    a2 = std::norm(pole1);
  } else {
    assert(pole2.imag() == 0);
    // Two real poles: expands (z-p1)(z-p2).
    a1 = -(pole1.real() + pole2.real());
    a2 = pole1.real() * pole2.real();
  }

  const double b0 = 1;
  double b1;
  double b2;

  if (zero1.imag() != 0) {
    assert(zero2 == std::conj(zero1));
    b1 = -2 * zero1.real();
    b2 = std::norm(zero1);
  } else {
    assert(zero2.imag() == 0);
    b1 = -(zero2.real() + zero1.real());
    b2 = zero2.real() * zero1.real();
  }

  setCoefficients(a0, a1, a2, b0, b1, b2);
}

void BiquadBase::setPoleZeroForm(const BiquadPoleState& bps) {
  setPoleZeroPair(bps);
  // Scales only b0, b1 and b2, so the poles are unchanged.
  applyScale(bps.gain);
}

void BiquadBase::setIdentity() {
  setCoefficients(1, 0, 0, 1, 0, 0);
}

void BiquadBase::applyScale(double scale) {
  m_b0 *= scale;
  m_b1 *= scale;
  m_b2 *= scale;
}

}  // namespace Dsp
