#include "TDoubleDouble.h"

namespace KRV {

namespace {

// a + b as hi + lo, for |a| >= |b|.
TDoubleDouble quickSum(double a, double b) {
  const double s = a + b;
  return TDoubleDouble(s, b - (s - a));
}

}  // namespace

TDoubleDouble TDoubleDouble::sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return TDoubleDouble(s, (a - (s - bb)) + (b - bb));
}

TDoubleDouble TDoubleDouble::product(double a, double b) {
  const double p = a * b;
  const double ta = 134217729.0 * a, tb = 134217729.0 * b;  // 2^27 + 1: halves of 26 bits
  const double ah = ta - (ta - a), al = a - ah;
  const double bh = tb - (tb - b), bl = b - bh;
  return TDoubleDouble(p, ((ah * bh - p) + ah * bl + al * bh) + al * bl);
}

TDoubleDouble operator+(const TDoubleDouble& a, const TDoubleDouble& b) {
  TDoubleDouble s = TDoubleDouble::sum(a.hi, b.hi);
  const TDoubleDouble t = TDoubleDouble::sum(a.lo, b.lo);
  s = quickSum(s.hi, s.lo + t.hi);
  return quickSum(s.hi, s.lo + t.lo);
}

TDoubleDouble operator-(const TDoubleDouble& a, const TDoubleDouble& b) { return a + (-b); }

TDoubleDouble operator*(const TDoubleDouble& a, const TDoubleDouble& b) {
  const TDoubleDouble p = TDoubleDouble::product(a.hi, b.hi);
  return quickSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

TDoubleDouble operator/(const TDoubleDouble& a, const TDoubleDouble& b) {
  // Three quotient digits, each from the remainder left by the ones before.
  const double q1 = a.hi / b.hi;
  TDoubleDouble r = a - b * TDoubleDouble(q1);
  const double q2 = r.hi / b.hi;
  r = r - b * TDoubleDouble(q2);
  const double q3 = r.hi / b.hi;
  return quickSum(q1, q2) + TDoubleDouble(q3);
}

}  // namespace KRV
