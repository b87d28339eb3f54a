// RBJ sections against the cookbook formulas written out here, their closed-form gains, and the
// custom one- and two-pole sections.
#include <gtest/gtest.h>

#include "Dsp.h"

using namespace Dsp;

namespace {

// Square root of 2 over 2: both a Q value and the sine and cosine of pi/4, the w0 of 1000 Hz at
// 8000 Hz.
const double sq2_2 = 0.70710678118654752440;

// Denominator coefficients come first, then the numerator, in the order the cookbook returns them.
struct Coef {
  double a0, a1, a2, b0, b1, b2;
};

// Audio EQ Cookbook, in its usual notation.
Coef cookbook(const std::string& type, double fs, double f0, double p1, double p2 = 0) {
  // Angular frequency in radians per sample; for example fs 8000 and f0 1000 give pi/4.
  const double w0 = 2 * M_PI * f0 / fs;
  const double c = std::cos(w0), s = std::sin(w0);
  // For these four types p1 is Q, and alpha = sin w0 / (2Q).
  if (type == "lp" || type == "hp" || type == "bp1" || type == "bs") {
    const double alpha = s / (2 * p1);
    if (type == "lp") return {1 + alpha, -2 * c, 1 - alpha, (1 - c) / 2, 1 - c, (1 - c) / 2};
    if (type == "hp") return {1 + alpha, -2 * c, 1 - alpha, (1 + c) / 2, -(1 + c), (1 + c) / 2};
    // The band-pass numerator is scaled by Q, so its peak gain equals Q rather than 1.
    if (type == "bp1") return {1 + alpha, -2 * c, 1 - alpha, p1 * alpha, 0, -p1 * alpha};
    return {1 + alpha, -2 * c, 1 - alpha, 1, -2 * c, 1};
  }
  // For shelves and the peaking filter, p1 is the gain in dB and A = 10^(dB/40) is the square root
  // of the linear amplitude gain. For example, 6 dB gives A ≈ 1.413.
  const double A = std::pow(10, p1 / 40);
  if (type == "ls" || type == "hs") {
    // p2 is the shelf slope S. With S = 1 the root's argument is exactly 2. S = 0 makes 1/S
    // infinite, and a steep S with large A makes the argument negative (24 dB with S = 4 gives
    // about -1.17), so the root yields NaN.
    const double S = p2;
    const double alpha = s / 2 * std::sqrt((A + 1 / A) * (1 / S - 1) + 2);
    const double k = 2 * std::sqrt(A) * alpha;
    if (type == "ls")
      return {(A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k,
              A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c),
              A * ((A + 1) - (A - 1) * c - k)};
    return {(A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k,
            A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c),
            A * ((A + 1) + (A - 1) * c - k)};
  }
  // peaking EQ, bandwidth in octaves
  const double alpha = s * std::sinh(std::log(2.0) / 2 * p2 * w0 / s);
  return {1 + alpha / A, -2 * c, 1 - alpha / A, 1 + alpha * A, -2 * c, 1 - alpha * A};
}

// Any type string not listed earlier, such as "bsh", gets the band shelf.
std::unique_ptr<Filter> rbj(const std::string& type) {
  using namespace RBJ::Design;
  if (type == "lp") return std::unique_ptr<Filter>(new FilterDesign<LowPass, 1, DirectFormI>);
  if (type == "hp") return std::unique_ptr<Filter>(new FilterDesign<HighPass, 1, DirectFormI>);
  if (type == "bp1") return std::unique_ptr<Filter>(new FilterDesign<BandPass1, 1, DirectFormI>);
  if (type == "bs") return std::unique_ptr<Filter>(new FilterDesign<BandStop, 1, DirectFormI>);
  if (type == "ls") return std::unique_ptr<Filter>(new FilterDesign<LowShelf, 1, DirectFormI>);
  if (type == "hs") return std::unique_ptr<Filter>(new FilterDesign<HighShelf, 1, DirectFormI>);
  return std::unique_ptr<Filter>(new FilterDesign<BandShelf, 1, DirectFormI>);
}

struct RbjCase {
  const char* type;
  double fs, f, p1, p2;
};

const RbjCase kRbjCases[] = {
    {"lp", 8000, 1000, sq2_2, 0},  {"lp", 44100, 100, 4, 0},   {"hp", 8000, 1000, sq2_2, 0},
    {"hp", 48000, 15000, 0.3, 0},  {"bp1", 8000, 1000, 2, 0},  {"bp1", 44100, 3000, 0.25, 0},
    {"bs", 8000, 1000, 2, 0},      {"bs", 96000, 40000, 1, 0}, {"ls", 8000, 1000, 6, 1},
    {"ls", 44100, 200, -12, 0.5},  {"hs", 8000, 1000, 6, 1},   {"hs", 44100, 9000, 18, 2},
    {"bsh", 8000, 1000, 6, 1},     {"bsh", 44100, 12000, -9, 0.3},
};

// Each case sets the design through Params and evaluates the cookbook transfer function directly
// at normalised frequencies. The frequencies are in cycles per sample, 0.5 being Nyquist, and the
// list includes the case's own f / fs.
TEST(RBJ, CoefficientsAndResponseFollowTheCookbook) {
  for (const RbjCase& c : kRbjCases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.f));
    std::unique_ptr<Filter> f = rbj(c.type);
    Params p;
    p[0] = c.fs;
    p[1] = c.f;
    p[2] = c.p1;
    p[3] = c.p2;
    f->setParams(p);
    ASSERT_EQ(f->getSetupError(), nullptr);
    const Coef k = cookbook(c.type, c.fs, c.f, c.p1, c.p2);
    for (double fn : {0.0, 0.01, 0.1, c.f / c.fs, 0.3, 0.5}) {
      // z1 is z^-1 on the unit circle, e^(-j 2 pi fn).
      const complex_t z1 = std::polar(1.0, -2 * M_PI * fn);
      const complex_t h =
          (k.b0 + k.b1 * z1 + k.b2 * z1 * z1) / (k.a0 + k.a1 * z1 + k.a2 * z1 * z1);
      // A high-Q resonance magnifies the rounding of w0 a few hundred times.
      EXPECT_NEAR(std::abs(f->response(fn) - h), 0, 1e-11 * std::max(1.0, std::abs(h))) << fn;
    }
  }
}

TEST(RBJ, StoredCoefficients) {
  // fs 8000, f 1000: w0 = pi/4, sin = cos = sqrt(2)/2.
  RBJ::LowPass lp;
  ASSERT_EQ(lp.setup(8000, 1000, sq2_2), nullptr);
  // With Q = √2/2 at pi/4, alpha = (√2/2) / √2 = 0.5, so a0 = 1.5. The stored b values are the
  // cookbook ones divided by that a0: (1 - c)/2 / 1.5.
  EXPECT_NEAR(lp.m_a0, 1.5, 1e-15);
  EXPECT_NEAR(lp.m_b0, (1 - sq2_2) / 3, 1e-15);
  EXPECT_NEAR(lp.m_b2, (1 - sq2_2) / 3, 1e-15);
  EXPECT_NEAR(lp.m_b1, 2 * (1 - sq2_2) / 3, 1e-15);
  RBJ::HighPass hp;
  hp.setup(8000, 1000, sq2_2);
  // Low and high pass share a denominator at equal settings, so a1 and a2 match exactly.
  EXPECT_EQ(hp.m_a1, lp.m_a1);
  EXPECT_EQ(hp.m_a2, lp.m_a2);
  EXPECT_NEAR(hp.m_b0, (1 + sq2_2) / 3, 1e-15);
  EXPECT_NEAR(hp.m_b1, -2 * (1 + sq2_2) / 3, 1e-15);

  RBJ::BandStop bs;
  bs.setup(8000, 1000, 2);
  // The notch's cookbook b0 is 1, so after division by a0 it is 1/a0. Its b1 and a1 hold the same
  // value.
  EXPECT_DOUBLE_EQ(bs.m_b0, 1 / bs.m_a0);
  EXPECT_EQ(bs.m_b1, bs.m_a1);
  RBJ::BandPass1 bp;
  bp.setup(8000, 1000, sq2_2);  // acts as Q: alpha 0.5
  EXPECT_NEAR(bp.m_a0, 1.5, 1e-15);

  // The all-pass numerator is the denominator reversed, so b2 comes out exactly 1 and the
  // magnitude is 1 at every frequency.
  RBJ::AllPass ap;
  ap.setup(8000, 1000, 1);
  EXPECT_DOUBLE_EQ(ap.m_b0, ap.m_a2);
  EXPECT_EQ(ap.m_b1, ap.m_a1);
  EXPECT_DOUBLE_EQ(ap.m_b2, 1);
  for (double fn : {0.0, 0.1, 0.3, 0.5}) EXPECT_NEAR(std::abs(ap.response(fn)), 1, 1e-14);

  RBJ::BandShelf sh;
  sh.setup(8000, 1000, 6, 1);
  EXPECT_EQ(sh.m_b1, sh.m_a1);
}

// Magnitude of a section's response in decibels.
double db(const BiquadBase& s, double fn) {
  return 20 * std::log10(std::abs(s.response(fn)));
}

// At the cutoff, a Q of √2/2 gives half power, about -3.0103 dB. 0.125 is 1000 / 8000.
TEST(RBJ, ClosedFormGains) {
  RBJ::LowPass lp;
  lp.setup(8000, 1000, sq2_2);
  EXPECT_NEAR(db(lp, 0), 0, 1e-12);
  EXPECT_NEAR(db(lp, 0.125), -3.0103, 1e-4);
  EXPECT_NEAR(std::abs(lp.response(0.5)), 0, 1e-12);

  RBJ::BandPass1 bp1;
  bp1.setup(8000, 1000, 2);
  // BandPass1 peaks at Q (here 2), BandPass2 at 1, and the notch reaches exactly zero at its
  // centre.
  EXPECT_NEAR(std::abs(bp1.response(0.125)), 2, 1e-12);
  EXPECT_NEAR(std::abs(bp1.response(0)), 0, 1e-12);
  RBJ::BandPass2 bp2;
  bp2.setup(8000, 1000, 2);
  EXPECT_NEAR(std::abs(bp2.response(0.125)), 1, 1e-12);
  RBJ::BandStop bs;
  bs.setup(8000, 1000, 2);
  EXPECT_NEAR(std::abs(bs.response(0.125)), 0, 1e-12);
  EXPECT_NEAR(std::abs(bs.response(0.5)), 1, 1e-12);

  RBJ::LowShelf ls;
  RBJ::HighShelf hs;
  ls.setup(8000, 1000, 6, 1);
  hs.setup(8000, 1000, 6, 1);
  // A 6 dB shelf with S = 1 gives the full gain at one end of the band, half of it in dB (3) at
  // f0, and 0 dB at the other end.
  EXPECT_NEAR(db(ls, 0), 6, 1e-12);
  EXPECT_NEAR(db(ls, 0.125), 3, 1e-12);
  EXPECT_NEAR(db(ls, 0.5), 0, 1e-12);
  EXPECT_NEAR(db(hs, 0), 0, 1e-12);
  EXPECT_NEAR(db(hs, 0.125), 3, 1e-12);
  EXPECT_NEAR(db(hs, 0.5), 6, 1e-12);

  // Low and high shelf of the same parameters add up to the gain everywhere.
  ls.setup(44100, 3000, -10, 0.6);
  hs.setup(44100, 3000, -10, 0.6);
  for (double fn : {0.0, 0.02, 0.07, 0.2, 0.45})
    EXPECT_NEAR(db(ls, fn) + db(hs, fn), -10, 1e-10) << fn;

  RBJ::BandShelf sh;
  sh.setup(8000, 1000, 6, 1);
  // The peaking section reaches its full gain at the centre and 0 dB at DC and at Nyquist.
  EXPECT_NEAR(db(sh, 0.125), 6, 1e-12);
  EXPECT_NEAR(db(sh, 0), 0, 1e-12);
  EXPECT_NEAR(db(sh, 0.5), 0, 1e-12);
}

// At 0 dB, A = 1, so numerator and denominator coincide: b0 normalises to 1, and b1 and b2 equal
// a1 and a2.
TEST(RBJ, ZeroDbShelvesAreTheIdentityAndOnlyTheRatioMatters) {
  RBJ::LowShelf ls;
  RBJ::HighShelf hs;
  RBJ::BandShelf sh;
  ls.setup(44100, 1000, 0, 0.8);
  hs.setup(44100, 1000, 0, 0.8);
  sh.setup(44100, 1000, 0, 2);
  for (const BiquadBase* s : {static_cast<BiquadBase*>(&ls), static_cast<BiquadBase*>(&hs),
                              static_cast<BiquadBase*>(&sh)}) {
    EXPECT_DOUBLE_EQ(s->m_b0, 1);
    EXPECT_DOUBLE_EQ(s->m_b1, s->m_a1);
    EXPECT_DOUBLE_EQ(s->m_b2, s->m_a2);
  }
  // 2000 / 44100 equals 1000 / 22050, so both setups yield the same w0 and bit-identical
  // coefficients.
  RBJ::LowShelf a, b;
  a.setup(44100, 2000, 5, 1);
  b.setup(22050, 1000, 5, 1);
  EXPECT_EQ(a.m_a0, b.m_a0);
  EXPECT_EQ(a.m_a1, b.m_a1);
  EXPECT_EQ(a.m_b2, b.m_b2);
}

// Refusals are compared as pointers, so each kind of refusal is one fixed string object. Every
// case first sets valid values and then checks that the refused values leave the old response in
// place. The frequency cases refuse both Nyquist itself (22050 at 44100) and frequencies above it.
TEST(RBJ, RefusesWhatHasNoFiniteSection) {
  struct Bad {
    const char* type;
    double fs, f, p1, p2;
    const char* refusal;
  };
  const Bad cases[] = {
      {"lp", 44100, 1000, 0, 0, Refusal::notPositive},        // Q 0
      {"lp", 44100, 1000, -1, 0, Refusal::notPositive},       // unstable
      {"lp", 44100, 0, 1, 0, Refusal::frequency},             // f 0
      {"hp", 44100, 22050, 1, 0, Refusal::frequency},
      {"hp", 0, 1000, 1, 0, Refusal::sampleRate},
      {"bp1", 44100, 1000, 0, 0, Refusal::notPositive},
      {"bs", 44100, 30000, 1, 0, Refusal::frequency},
      {"ls", 44100, 1000, 24, 4, Refusal::coefficients},       // slope 4 with 24 dB
      {"hs", 44100, 1000, 24, 4, Refusal::coefficients},
      {"ls", 44100, 1000, 6, 0, Refusal::coefficients},        // slope 0
      {"hs", 44100, 1000, NAN, 1, Refusal::notNumber},
      {"bsh", 44100, 0, 6, 1, Refusal::frequency},             // f 0 would be 0 / 0
      {"bsh", 44100, 1000, 6, 0, Refusal::notPositive},
      {"bsh", 44100, 1000, 1e6, 1, Refusal::coefficients},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.p1));
    std::unique_ptr<Filter> f = rbj(c.type);
    // These values are valid for every type here: Q 1, or 1 dB gain with slope or bandwidth 1.
    Params good;
    good[0] = 44100;
    good[1] = 1000;
    good[2] = 1;
    good[3] = 1;
    f->setParams(good);
    const complex_t before = f->response(0.1);
    Params p;
    p[0] = c.fs;
    p[1] = c.f;
    p[2] = c.p1;
    p[3] = c.p2;
    f->setParams(p);
    EXPECT_EQ(f->getSetupError(), c.refusal);
    // Exact equality: a refused setup keeps the previous coefficients untouched.
    EXPECT_EQ(f->response(0.1), before);
  }
}

//------------------------------------------------------------------------------

TEST(Custom, OnePole) {
  FilterDesign<Custom::Design::OnePole, 1, DirectFormI> f;
  f.setParams(f.getDefaultParams());  // -6 dB, pole 0.25, zero -0.25
  ASSERT_EQ(f.getSetupError(), nullptr);
  const double g = std::pow(10, -6.0 / 20);
  EXPECT_NEAR(g, 0.501, 1e-3);
  // Gain -6 dB is about 0.501 linear. At DC, z = 1, so the response is g (1 - zero) / (1 - pole) =
  // g * 1.25 / 0.75.
  EXPECT_NEAR(std::abs(f.response(0)), g * 1.25 / 0.75, 1e-14);
  const std::vector<PoleZeroPair> pz = f.getPoleZeros();
  ASSERT_EQ(pz.size(), 1u);
  EXPECT_NEAR(pz[0].poles.first.real(), 0.25, 1e-15);
  EXPECT_NEAR(pz[0].zeros.first.real(), -0.25, 1e-15);

  // The section's setup takes the gain as a linear value: b0 = g, b1 = -zero * g, and a1 = -pole.
  Custom::OnePole s;
  s.setup(g, 0.25, -0.25);
  EXPECT_DOUBLE_EQ(s.m_b0, g);
  EXPECT_DOUBLE_EQ(s.m_b1, 0.25 * g);
  EXPECT_EQ(s.m_a1, -0.25);

  // A pole equal to the zero cancels it, leaving a flat magnitude of 2.
  s.setup(2, 0.4, 0.4);  // pole = zero: a flat gain
  for (double fn : {0.0, 0.2, 0.5}) EXPECT_NEAR(std::abs(s.response(fn)), 2, 1e-14);
  s.setup(1, 0, 0);
  EXPECT_EQ(s.m_a1, 0);
  EXPECT_EQ(s.m_b1, 0);
}

TEST(Custom, TwoPole) {
  Custom::TwoPole s;
  s.setup(1, 0.8, 0, 0.5, 0);  // angle 0: real double pole
  EXPECT_DOUBLE_EQ(s.m_a1, -1.6);
  EXPECT_DOUBLE_EQ(s.m_a2, 0.64);
  s.setup(1, 0.8, M_PI / 2, 0.5, M_PI / 2);
  EXPECT_NEAR(s.m_a1, 0, 1e-15);
  EXPECT_NEAR(s.m_a2, 0.64, 1e-15);
  s.setup(3, 0.9, 1.2, 0.7, 2.5);
  EXPECT_NEAR(s.m_a1, -2 * 0.9 * std::cos(1.2), 1e-15);
  EXPECT_NEAR(s.m_a2, 0.81, 1e-15);
  EXPECT_DOUBLE_EQ(s.m_b0, 3);
  EXPECT_NEAR(s.m_b1, -6 * 0.7 * std::cos(2.5), 1e-14);
  EXPECT_NEAR(s.m_b2, 3 * 0.49, 1e-14);

  // Changing only slot 0 leaves the response identical, so the design ignores the sample rate. The
  // default pole distance of 0.5 puts both conjugate poles at radius 0.5.
  FilterDesign<Custom::Design::TwoPole, 1, DirectFormII> a, b;
  Params p = a.getDefaultParams();
  a.setParams(p);
  p[0] = 96000;  // the sample rate is not used
  b.setParams(p);
  EXPECT_EQ(a.response(0.1), b.response(0.1));
  const std::vector<PoleZeroPair> pz = a.getPoleZeros();
  ASSERT_EQ(pz.size(), 1u);
  EXPECT_NEAR(std::abs(pz[0].poles.first), 0.5, 1e-15);
  EXPECT_NEAR(std::abs(pz[0].poles.second), 0.5, 1e-15);
}

TEST(Custom, RefusesNonFiniteValues) {
  FilterDesign<Custom::Design::TwoPole, 1, DirectFormI> f;
  Params p = f.getDefaultParams();
  f.setParams(p);
  const complex_t before = f.response(0.1);
  // Slot 3 feeds the cosine of the pole angle, so a NaN there makes the coefficients NaN.
  p[3] = NAN;
  f.setParams(p);
  EXPECT_EQ(f.getSetupError(), Refusal::coefficients);
  EXPECT_EQ(f.response(0.1), before);
  p[3] = 1;
  p[2] = 1e200;  // squares to infinity
  f.setParams(p);
  EXPECT_EQ(f.getSetupError(), Refusal::coefficients);
  FilterDesign<Custom::Design::OnePole, 1, DirectFormI> g;
  Params q = g.getDefaultParams();
  // 10^(1e5 / 20) = 10^5000, which overflows a double to infinity.
  q[1] = 1e5;  // 10^5000
  g.setParams(q);
  EXPECT_EQ(g.getSetupError(), Refusal::coefficients);
}

// A pole outside the unit circle makes the output grow without bound; on the circle it does
// not, and stays allowed.
TEST(Custom, RefusesPolesOutsideTheUnitCircle) {
  struct Case {
    double rho, pole;
    const char* refusal;
  };
  // A pole distance larger than 1 in magnitude is refused whatever its sign. Exactly -1 lies on
  // the circle and is accepted, as is 0.999.
  for (const Case& c : {Case{1.0001, 1.0001, Refusal::unstable},
                        Case{-5.3, -5.3, Refusal::unstable},
                        Case{1.0, -1.0, nullptr},
                        Case{0.999, 0.999, nullptr}}) {
    SCOPED_TRACE(c.rho);
    Custom::TwoPole two;
    EXPECT_EQ(two.setup(1, c.rho, 0.5, 0.9, 1.0), c.refusal);
    Custom::OnePole one;
    EXPECT_EQ(one.setup(1, c.pole, 0.5), c.refusal);
  }
  // Through the filter object, the refused setup keeps the previous response.
  FilterDesign<Custom::Design::TwoPole, 1, DirectFormI> f;
  Params p = f.getDefaultParams();
  f.setParams(p);
  const complex_t before = f.response(0.1);
  p[2] = 5.3;
  f.setParams(p);
  EXPECT_EQ(f.getSetupError(), Refusal::unstable);
  EXPECT_EQ(f.response(0.1), before);
}

}  // namespace
