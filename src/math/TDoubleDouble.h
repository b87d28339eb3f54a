#ifndef KRV_TDOUBLEDOUBLE_H
#define KRV_TDOUBLEDOUBLE_H

namespace KRV {

// A double-double number, hi + lo with |lo| at most half an ulp of hi (about 32 digits), for
// values that must be computed beyond double precision and rounded once. Every operation is
// built from the four basic operations of doubles (the error-free sum, and the error-free
// product by Dekker's split, without fused multiply-adds), which round alike on every
// processor, so the results are the same bits everywhere.
class TDoubleDouble {
public:
  TDoubleDouble() : hi(0.0), lo(0.0) {}
  TDoubleDouble(double v) : hi(v), lo(0.0) {}  // NOLINT: a double is one exactly
  TDoubleDouble(double h, double l) : hi(h), lo(l) {}

  // a + b and a * b exactly.
  static TDoubleDouble sum(double a, double b);
  static TDoubleDouble product(double a, double b);

  TDoubleDouble operator-() const { return TDoubleDouble(-hi, -lo); }
  friend TDoubleDouble operator+(const TDoubleDouble& a, const TDoubleDouble& b);
  friend TDoubleDouble operator-(const TDoubleDouble& a, const TDoubleDouble& b);
  friend TDoubleDouble operator*(const TDoubleDouble& a, const TDoubleDouble& b);
  friend TDoubleDouble operator/(const TDoubleDouble& a, const TDoubleDouble& b);

  // The nearest double.
  double value() const { return hi + lo; }

  double hi, lo;
};

}  // namespace KRV

#endif
