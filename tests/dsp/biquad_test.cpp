// Sections, pole/zero forms and the four state forms on hand-set coefficients.
#include <gtest/gtest.h>

#include <vector>

#include "Biquad.h"

using namespace Dsp;

namespace {


// a0 is stored as given and the other five are divided by it: a0=2, so each of 2/2 gives 1.
TEST(Biquad, SetCoefficientsDividesByA0) {
  BiquadBase s;
  s.setCoefficients(2, 2, 2, 2, 2, 2);
  EXPECT_EQ(s.m_a0, 2);
  EXPECT_EQ(s.m_a1, 1);
  EXPECT_EQ(s.m_a2, 1);
  EXPECT_EQ(s.m_b0, 1);
  EXPECT_EQ(s.m_b1, 1);
  EXPECT_EQ(s.m_b2, 1);
  EXPECT_EQ(s.getB1(), 2);  // before the division
}

// A zero a0, a NaN, and 1e300/1e-300 overflowing to infinity are all refused, leaving the earlier
// section whole. The accepted call still leaves a1 at 0.5 because 1/2 equals the old value.
TEST(Biquad, CheckedCoefficientsRefuseNonFiniteAndKeepTheSection) {
  BiquadBase s;
  s.setCoefficients(1, 0.5, 0.25, 1, 2, 1);
  EXPECT_EQ(s.setCoefficientsChecked(0, 1, 1, 1, 1, 1), Refusal::coefficients);
  EXPECT_EQ(s.setCoefficientsChecked(1, NAN, 1, 1, 1, 1), Refusal::coefficients);
  EXPECT_EQ(s.setCoefficientsChecked(1e-300, 1e300, 1, 1, 1, 1), Refusal::coefficients);
  EXPECT_EQ(s.m_a1, 0.5);
  EXPECT_EQ(s.m_b1, 2);
  EXPECT_EQ(s.setCoefficientsChecked(2, 1, 1, 1, 1, 1), nullptr);
  EXPECT_EQ(s.m_a1, 0.5);
  EXPECT_EQ(s.m_a0, 2);
}

TEST(Biquad, OnePoleAndItsPoleState) {
  BiquadBase s;
  // A one-pole section has b0=1 and b1 = -zero, so zero -1 gives b1=1.
  s.setOnePole(0.5, -1);
  EXPECT_EQ(s.m_b0, 1);
  EXPECT_EQ(s.m_b1, 1);

  s.setOnePole(0.5, 0.25);
  EXPECT_EQ(s.m_b0, 1);
  EXPECT_EQ(s.m_b1, -0.25);
  EXPECT_EQ(s.m_a1, -0.5);
  EXPECT_EQ(s.m_a2, 0);
  // At f=0, z=1: (1-0.25)/(1-0.5) = 0.75/0.5 = 1.5.
  EXPECT_DOUBLE_EQ(s.response(0).real(), 1.5);
  EXPECT_DOUBLE_EQ(s.response(0).imag(), 0);

  BiquadPoleState ps(s);
  EXPECT_TRUE(ps.isSinglePole());
  EXPECT_EQ(ps.poles.first, complex_t(0.5, 0));
  EXPECT_EQ(ps.zeros.first, complex_t(0.25, 0));
  EXPECT_EQ(ps.gain, 1);

  const std::vector<PoleZeroPair> pz = s.getPoleZeros();
  ASSERT_EQ(pz.size(), 1u);
  EXPECT_EQ(pz[0].poles.first, complex_t(0.5, 0));
}

TEST(Biquad, PoleStateRoundTripKeepsTheScale) {
  // Going through the pole state and back must restore b0=2.5, b1=-2.5*(-0.6)=1.5 and a1=-0.3.
  const double p = 0.3, q = -0.6, scale = 2.5;
  BiquadBase s;
  s.setOnePole(p, q);
  s.applyScale(scale);
  Biquad back{BiquadPoleState(s)};
  EXPECT_DOUBLE_EQ(back.m_b0, scale);
  EXPECT_DOUBLE_EQ(back.m_b1, -scale * q);
  EXPECT_DOUBLE_EQ(back.m_a1, -p);

  BiquadBase t;
  t.setTwoPole(complex_t(0.4, 0.3), complex_t(-0.2, 0.9), complex_t(0.4, -0.3),
               complex_t(-0.2, -0.9));
  t.applyScale(0.75);
  Biquad u{BiquadPoleState(t)};
  EXPECT_NEAR(u.m_a1, t.m_a1, 1e-15);
  EXPECT_NEAR(u.m_a2, t.m_a2, 1e-15);
  EXPECT_NEAR(u.m_b0, t.m_b0, 1e-15);
  EXPECT_NEAR(u.m_b1, t.m_b1, 1e-15);
  EXPECT_NEAR(u.m_b2, t.m_b2, 1e-15);
}

TEST(Biquad, TwoPoleFromConjugatesAndFromReals) {
  BiquadBase s;
  // Conjugate poles 0.5±0.5i give a1 = -(sum) = -1 and a2 = |p|² = 0.5; a double zero at -1 gives
  // b1=2 and b2=1.
  s.setTwoPole(complex_t(0.5, 0.5), -1, complex_t(0.5, -0.5), -1);
  EXPECT_EQ(s.m_a1, -1);
  EXPECT_EQ(s.m_a2, 0.5);
  EXPECT_EQ(s.m_b0, 1);
  EXPECT_EQ(s.m_b1, 2);
  EXPECT_EQ(s.m_b2, 1);

  // Real poles 0.5 and -0.2 give a1=-0.3 and a2=-0.1; zeros 0.25 and 1 give b1=-1.25 and b2=0.25.
  s.setTwoPole(0.5, 0.25, -0.2, 1);
  EXPECT_DOUBLE_EQ(s.m_a1, -0.3);
  EXPECT_DOUBLE_EQ(s.m_a2, -0.1);
  EXPECT_DOUBLE_EQ(s.m_b1, -1.25);
  EXPECT_DOUBLE_EQ(s.m_b2, 0.25);

  // The roots of both quadratics come back.
  BiquadPoleState ps(s);
  EXPECT_FALSE(ps.isSinglePole());
  EXPECT_NEAR(ps.poles.first.real() * ps.poles.second.real(), -0.1, 1e-15);
  EXPECT_NEAR(ps.poles.first.real() + ps.poles.second.real(), 0.3, 1e-15);
}

TEST(Biquad, ResponseMatchesTheTransferFunction) {
  BiquadBase s;
  s.setCoefficients(2, -0.4, 0.3, 1.2, 0.6, -0.2);
  for (double f : {0.0, 0.05, 0.125, 0.3, 0.5}) {
    // f is a fraction of the sample rate, so z⁻¹ = e^(-j2πf) and f=0.5 is Nyquist.
    const complex_t z1 = std::polar(1.0, -2 * doublePi * f);
    const complex_t h = (1.2 + 0.6 * z1 - 0.2 * z1 * z1) / (2.0 - 0.4 * z1 + 0.3 * z1 * z1);
    EXPECT_NEAR(std::abs(s.response(f) - h), 0, 1e-15) << f;
  }
  s.setIdentity();
  for (double f : {0.0, 0.1, 0.37, 0.5}) EXPECT_EQ(s.response(f), complex_t(1, 0));
}

//------------------------------------------------------------------------------
// State forms. The sections are set by hand, the expected outputs come from the recurrences
// of each form written out here.

struct Coeffs {
  double a1, a2, b0, b1, b2;
};

const Coeffs kSections[] = {
    {0, 0, 1, 0, 0},             // identity
    {-0.5, 0.25, 0.3, 0.2, 0.1}, // stable resonance
    {0.9, 0.2, 1, -2, 1},        // zeros at +1
};

const double kInput[] = {1, 0, 0, 0.5, -0.25, 2, 0, 0, -1, 0.125, 0, 3};
const int kLen = sizeof(kInput) / sizeof(kInput[0]);

BiquadBase section(const Coeffs& c) {
  BiquadBase s;
  s.setCoefficients(1, c.a1, c.a2, c.b0, c.b1, c.b2);
  return s;
}

// The difference equation of the section, with the offset added as each form does.
std::vector<double> expected(const Coeffs& c, int form) {
  std::vector<double> y(kLen);
  double off = 1e-8;
  // Direct form I: offset enters y; direct form II: offset enters w; TDF-II: enters y.
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, w1 = 0, w2 = 0;
  for (int n = 0; n < kLen; ++n) {
    off = -off;
    const double x = kInput[n];
    if (form == 1) {
      const double w = x - c.a1 * w1 - c.a2 * w2 + off;
      y[n] = c.b1 * w1 + c.b0 * w + c.b2 * w2;
      w2 = w1;
      w1 = w;
    } else {
      const double ac = form == 2 ? 0 : off;
      y[n] = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2 + ac;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y[n];
    }
  }
  return y;
}

template <class Form>
std::vector<double> run(const BiquadBase& s, const std::vector<int>& blocks) {
  BiquadBase::State<Form> state;
  std::vector<double> buf(kInput, kInput + kLen);
  int at = 0;
  for (int b : blocks) {
    s.process(b, buf.data() + at, state);
    at += b;
  }
  return buf;
}

template <class Form>
void checkForm(int form, double tol) {
  for (const Coeffs& c : kSections) {
    const BiquadBase s = section(c);
    const std::vector<double> want = expected(c, form);
    const std::vector<double> one = run<Form>(s, {kLen});
    const std::vector<double> split = run<Form>(s, {3, 0, 5, 4});
    for (int n = 0; n < kLen; ++n) {
      EXPECT_NEAR(one[n], want[n], tol) << "form " << form << " n " << n;
      EXPECT_EQ(split[n], one[n]) << "form " << form << " n " << n;
    }
  }
}

TEST(StateForms, DirectFormI) { checkForm<DirectFormI>(0, 1e-15); }
TEST(StateForms, DirectFormII) { checkForm<DirectFormII>(1, 1e-14); }
TEST(StateForms, TransposedDirectFormI) { checkForm<TransposedDirectFormI>(2, 1e-14); }
// TDF-II realises the same difference equation; its offset goes in with y as in DF-I.
TEST(StateForms, TransposedDirectFormII) { checkForm<TransposedDirectFormII>(0, 1e-14); }

template <class Form>
std::vector<double> identityOutputs() {
  BiquadBase s;
  s.setIdentity();
  BiquadBase::State<Form> state;
  std::vector<double> x = {0.5, 0.5, 0.5, 0.5};
  s.process(4, x.data(), state);
  return x;
}

// A fresh state starts at +1e-8 and flips before use, giving -, +, -, + on an identity section;
// TDF-I adds nothing and returns exactly 0.5.
TEST(StateForms, OffsetAlternatesFromMinus) {
  for (const auto& y : {identityOutputs<DirectFormI>(), identityOutputs<DirectFormII>(),
                        identityOutputs<TransposedDirectFormII>()}) {
    EXPECT_EQ(y[0], 0.5 - 1e-8);
    EXPECT_EQ(y[1], 0.5 + 1e-8);
    EXPECT_EQ(y[2], 0.5 - 1e-8);
    EXPECT_EQ(y[3], 0.5 + 1e-8);
  }
  for (double v : identityOutputs<TransposedDirectFormI>()) EXPECT_EQ(v, 0.5);
}

// A zero or negative count or a null buffer returns without flipping the offset or touching the
// samples.
TEST(StateForms, EmptyNegativeAndNullBlocksTouchNothing) {
  BiquadBase s;
  s.setIdentity();
  BiquadBase::State<DirectFormI> state;
  float x[2] = {1, 2};
  s.process(0, x, state);
  s.process(-3, x, state);
  s.process(2, static_cast<float*>(nullptr), state);
  EXPECT_EQ(state.m_offset, 1e-8);
  EXPECT_EQ(x[0], 1);
  EXPECT_EQ(x[1], 2);
  EXPECT_EQ(state.m_x1, 0);
}

// Three samples flip the offset three times, from + to -; reset clears the stored samples but
// keeps that sign. A new state set to -1e-8 then behaves identically.
TEST(StateForms, ResetClearsWordsButKeepsTheOffsetSign) {
  const BiquadBase s = section(kSections[1]);
  BiquadBase::State<DirectFormI> a;
  double x[3] = {1, 2, 3};
  s.process(3, x, a);  // offset now -1e-8
  a.reset();
  EXPECT_EQ(a.m_x1, 0);
  EXPECT_EQ(a.m_y2, 0);
  EXPECT_EQ(a.m_offset, -1e-8);

  BiquadBase::State<DirectFormI> b;
  b.m_offset = -1e-8;
  double u[4] = {0.5, 1, -1, 0};
  double v[4] = {0.5, 1, -1, 0};
  s.process(4, u, a);
  s.process(4, v, b);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(u[i], v[i]);
}

// Both buffers hold the same float-rounded inputs, so the float output matching the rounded double
// output shows the recurrence runs in double.
TEST(StateForms, FloatSamplesRoundOnlyAtInputAndOutput) {
  const BiquadBase s = section(kSections[1]);
  BiquadBase::State<TransposedDirectFormII> fs;
  BiquadBase::State<TransposedDirectFormII> ds;
  float xf[kLen];
  double xd[kLen];
  for (int i = 0; i < kLen; ++i) {
    xf[i] = static_cast<float>(kInput[i]);
    xd[i] = static_cast<float>(kInput[i]);
  }
  s.process(kLen, xf, fs);
  s.process(kLen, xd, ds);
  for (int i = 0; i < kLen; ++i) EXPECT_EQ(xf[i], static_cast<float>(xd[i]));
}

}  // namespace
