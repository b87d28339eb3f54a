// Butterworth designs against scipy.signal.butter (ref/butterworth.txt) and closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Butterworth.h"
#include "RefData.h"

using namespace Dsp;

namespace {

// Parsed once, on the first call, into a function-local static, so every test below shares the
// same cases. DSP_REF_DIR is a macro supplied at build time that holds the directory of the
// reference files.
const std::vector<RefCase>& refCases() {
  static const std::vector<RefCase> cases = loadRefCases(DSP_REF_DIR "/butterworth.txt");
  return cases;
}

// Each kind is built in a different realisation form, so the response and pole/zero checks over
// the reference set reach all four forms. Any kind other than "lp", "hp" or "bp" yields a band
// stop.
std::unique_ptr<Filter> makeDesign(const std::string& kind) {
  using namespace Butterworth::Design;
  if (kind == "lp") return std::unique_ptr<Filter>(new FilterDesign<LowPass<50>, 1, DirectFormI>);
  if (kind == "hp") return std::unique_ptr<Filter>(new FilterDesign<HighPass<50>, 1, DirectFormII>);
  if (kind == "bp")
    return std::unique_ptr<Filter>(new FilterDesign<BandPass<50>, 1, TransposedDirectFormI>);
  return std::unique_ptr<Filter>(new FilterDesign<BandStop<50>, 1, TransposedDirectFormII>);
}

// Maps kinds to designs the same way as makeDesign, but puts every kind in one chosen form, so
// checkImpulses can run the whole reference set through each form in turn.
template <class Form>
std::unique_ptr<Filter> makeDesignInForm(const std::string& kind) {
  using namespace Butterworth::Design;
  if (kind == "lp") return std::unique_ptr<Filter>(new FilterDesign<LowPass<50>, 1, Form>);
  if (kind == "hp") return std::unique_ptr<Filter>(new FilterDesign<HighPass<50>, 1, Form>);
  if (kind == "bp") return std::unique_ptr<Filter>(new FilterDesign<BandPass<50>, 1, Form>);
  return std::unique_ptr<Filter>(new FilterDesign<BandStop<50>, 1, Form>);
}

// Fills the slots as the designs in these tests read them: [0] the sample rate, [1] the order, [2]
// the cutoff or centre frequency, and [3] the band width.
Params paramsOf(const RefCase& c) {
  Params p;
  p[0] = c.fs;
  p[1] = c.order;
  p[2] = c.f1;
  p[3] = c.f2;
  return p;
}

// Largest distance between the two point sets, matched greedily nearest first.
double matchDistance(std::vector<complex_t> a, std::vector<complex_t> b) {
  // Lists of different lengths return HUGE_VAL, which fails every EXPECT_LT below instead of
  // comparing only part of a list. Both lists are taken by value because b is used up as it is
  // matched.
  if (a.size() != b.size()) return HUGE_VAL;
  double worst = 0;
  for (const complex_t& x : a) {
    // Matches greedily: each point of a takes the nearest point still left in b, and that point is
    // then erased so no reference point is matched twice. For a = {0, 1} and b = {0.9, 0.1}, 0
    // takes 0.1, 1 takes 0.9, and the result is 0.1.
    auto best = std::min_element(b.begin(), b.end(), [&](const complex_t& u, const complex_t& v) {
      return std::abs(u - x) < std::abs(v - x);
    });
    worst = std::max(worst, std::abs(*best - x));
    b.erase(best);
  }
  return worst;
}

TEST(ButterworthRef, ResponsesMatchScipy) {
  // Without this check, an empty reference file would let every loop below pass without testing
  // anything.
  ASSERT_FALSE(refCases().empty());
  for (const RefCase& c : refCases()) {
    SCOPED_TRACE(c.kind + " order " + std::to_string(c.order) + " f1 " + std::to_string(c.f1));
    std::unique_ptr<Filter> f = makeDesign(c.kind);
    f->setParams(paramsOf(c));
    ASSERT_EQ(f->getSetupError(), nullptr);
    for (size_t i = 0; i < c.freq.size(); ++i) {
      // Frequencies are fractions of fs. The tolerance is absolute while |H| is at most 1 and
      // grows in proportion to |H| above that.
      const complex_t h = f->response(c.freq[i]);
      // About 1e-12; the narrowest case (order 8 at 0.001 fs) differs by 2.7e-12.
      EXPECT_NEAR(std::abs(h - c.resp[i]), 0, 3e-12 * std::max(1.0, std::abs(c.resp[i])))
          << "at " << c.freq[i];
    }
  }
}

TEST(ButterworthRef, PolesAndZerosMatchScipy) {
  for (const RefCase& c : refCases()) {
    SCOPED_TRACE(c.kind + " order " + std::to_string(c.order));
    std::unique_ptr<Filter> f = makeDesign(c.kind);
    f->setParams(paramsOf(c));
    std::vector<complex_t> poles, zeros;
    // A single-pole entry adds only its first pole and first zero. The flattened lists then hold
    // exactly the design's own counts, so their sizes can match scipy's.
    for (const PoleZeroPair& pz : f->getPoleZeros()) {
      poles.push_back(pz.poles.first);
      zeros.push_back(pz.zeros.first);
      if (!pz.isSinglePole()) {
        poles.push_back(pz.poles.second);
        zeros.push_back(pz.zeros.second);
      }
    }
    EXPECT_LT(matchDistance(poles, c.poles), 1e-12);
    // Multiple zeros at +-1 are exact here; scipy's are found to about 1e-8.
    EXPECT_LT(matchDistance(zeros, c.zeros), 1e-7);
  }
}

template <class Form>
void checkImpulses() {
  for (const RefCase& c : refCases()) {
    SCOPED_TRACE(c.kind + " order " + std::to_string(c.order));
    std::unique_ptr<Filter> f = makeDesignInForm<Form>(c.kind);
    f->setParams(paramsOf(c));
    // Puts a unit impulse at sample 0. process filters the channel in place, so x becomes the
    // impulse response, with the same length as scipy's.
    std::vector<double> x(c.impulse.size(), 0.0);
    x[0] = 1;
    // Holds one channel, matching the channel count of 1 in FilterDesign's template arguments.
    double* ch[1] = {x.data()};
    f->process(static_cast<int>(x.size()), ch);
    for (size_t n = 0; n < x.size(); ++n)
      EXPECT_NEAR(x[n], c.impulse[n], 1e-7) << "sample " << n;
  }
}

TEST(ButterworthRef, ImpulseResponsesInEveryForm) {
  checkImpulses<DirectFormI>();
  checkImpulses<DirectFormII>();
  checkImpulses<TransposedDirectFormI>();
  checkImpulses<TransposedDirectFormII>();
}

//------------------------------------------------------------------------------

double gainDb(const Filter& f, double fn) {
  // Returns the magnitude in dB at a normalised frequency. A response of exactly 0 gives -inf.
  return 20 * std::log10(std::abs(f.response(fn)));
}

// The cutoff is 6000 / 48000 = 0.125 fs. A Butterworth magnitude is sqrt(1/2) at its cutoff for
// every order, and 20 log10(sqrt 0.5) = -3.0103 dB, so both the low pass and the high pass must
// hit that value. Each passband is checked for unit gain at its far end.
TEST(Butterworth, MinusThreeDbAtTheCutoff) {
  for (int order : {1, 2, 3, 7, 20, 50}) {
    FilterDesign<Butterworth::Design::LowPass<50>, 1, DirectFormI> lp;
    FilterDesign<Butterworth::Design::HighPass<50>, 1, DirectFormI> hp;
    Params p;
    p[0] = 48000;
    p[1] = order;
    p[2] = 6000;
    lp.setParams(p);
    hp.setParams(p);
    EXPECT_NEAR(gainDb(lp, 0.125), -3.0103, 1e-4) << order;
    EXPECT_NEAR(gainDb(hp, 0.125), -3.0103, 1e-4) << order;
    EXPECT_NEAR(std::abs(lp.response(0)), 1, 1e-12);
    EXPECT_NEAR(std::abs(hp.response(0.5)), 1, 1e-12);
  }
}

// Analog shelf |H(jW)|^2 = (x + W^2n) / (1/x + W^2n) with x = 10^(G/20), W = tan(pi f)/tan(pi fc).
double shelfDb(double gain, int order, double f, double fc, bool high) {
  // At W = 1 the ratio is (x + 1)/(1/x + 1) = x, so the cutoff carries G/2 dB. At W = 0 the ratio
  // is x^2, giving G dB. As W grows the ratio tends to 1, giving 0 dB.
  const double x = std::pow(10, gain / 20);
  double w = std::tan(doublePi * f) / std::tan(doublePi * fc);
  // The high shelf mirrors the low shelf by using 1/W in place of W. At f = 0 this gives 1/0 =
  // inf, so w2n is inf and the gain is 0 dB.
  if (high) w = 1 / w;
  const double w2n = std::pow(w, 2 * order);
  return 10 * std::log10((x + w2n) / (1 / x + w2n));
}

TEST(Butterworth, ShelvesFollowTheirClosedForm) {
  for (double gain : {-12.0, -3.0, 6.0, 18.0}) {
    for (int order : {1, 2, 5, 12}) {
      FilterDesign<Butterworth::Design::LowShelf<50>, 1, DirectFormII> ls;
      FilterDesign<Butterworth::Design::HighShelf<50>, 1, DirectFormII> hs;
      Params p;
      p[0] = 44100;
      p[1] = order;
      p[2] = 3000;
      p[3] = gain;
      ls.setParams(p);
      hs.setParams(p);
      // Checks DC, the cutoff and Nyquist against the closed form's limits (G, G/2 and 0 for the
      // low shelf), then checks interior points against shelfDb itself.
      EXPECT_NEAR(gainDb(ls, 0), gain, 1e-9);
      EXPECT_NEAR(gainDb(ls, 3000 / 44100.), gain / 2, 1e-9);
      EXPECT_NEAR(gainDb(ls, 0.5), 0, 1e-9);
      EXPECT_NEAR(gainDb(hs, 0), 0, 1e-9);
      EXPECT_NEAR(gainDb(hs, 3000 / 44100.), gain / 2, 1e-9);
      EXPECT_NEAR(gainDb(hs, 0.5), gain, 1e-9);
      for (double f : {0.01, 0.05, 0.2, 0.4}) {
        EXPECT_NEAR(gainDb(ls, f), shelfDb(gain, order, f, 3000 / 44100., false), 1e-9);
        EXPECT_NEAR(gainDb(hs, f), shelfDb(gain, order, f, 3000 / 44100., true), 1e-9);
      }
    }
  }
}

TEST(Butterworth, BandShelfGainAtCentreAndEnds) {
  for (double centre : {4000.0, 11025.0, 15000.0}) {
    FilterDesign<Butterworth::Design::BandShelf<50>, 1, TransposedDirectFormII> bs;
    Params p;
    p[0] = 44100;
    p[1] = 3;
    p[2] = centre;
    p[3] = 2000;
    // For the band shelf, [3] is the band width in Hz and [4] is the gain in dB, so the band runs
    // from centre - 1000 to centre + 1000.
    p[4] = 9;
    bs.setParams(p);
    ASSERT_EQ(bs.getSetupError(), nullptr);
    EXPECT_NEAR(gainDb(bs, 0), 0, 1e-9);
    EXPECT_NEAR(gainDb(bs, 0.5), 0, 1e-9);
    // The band's edges carry half the gain, the centre of the prewarped band the full gain.
    EXPECT_NEAR(gainDb(bs, (centre - 1000) / 44100), 4.5, 1e-9);
    EXPECT_NEAR(gainDb(bs, (centre + 1000) / 44100), 4.5, 1e-9);
    // After prewarping, the band's centre lies where tan(pi f) is the geometric mean of the two
    // edges' tangents, that is at atan(sqrt(t1 t2)) / pi.
    const double t1 = std::tan(doublePi * (centre - 1000) / 44100);
    const double t2 = std::tan(doublePi * (centre + 1000) / 44100);
    EXPECT_NEAR(gainDb(bs, std::atan(std::sqrt(t1 * t2)) / doublePi), 9, 1e-9);
  }
}

TEST(Butterworth, AnalogPrototypes) {
  Butterworth::LowPass<50> f;
  f.setup(1, 4, 1);  // fc / fs = 0.25
  std::vector<PoleZeroPair> pz = f.getPoleZeros();
  ASSERT_EQ(pz.size(), 1u);
  // At fc = fs/4 the prewarped cutoff tan(pi/4) is 1. The bilinear map (1 + s)/(1 - s) then sends
  // the analog pole at -1 to z = 0 and the zero at infinity to z = -1.
  EXPECT_NEAR(std::abs(pz[0].poles.first), 0, 1e-15);
  EXPECT_EQ(pz[0].zeros.first, complex_t(-1, 0));

  // Order 2 at fc = fs/4: the analog pair at 3 pi / 4 maps to +-j (sqrt 2 - 1).
  f.setup(2, 4, 1);
  pz = f.getPoleZeros();
  ASSERT_EQ(pz.size(), 1u);
  EXPECT_NEAR(pz[0].poles.first.real(), 0, 1e-15);
  EXPECT_NEAR(std::abs(pz[0].poles.first.imag()), std::sqrt(2.0) - 1, 1e-15);
}

// A gain of 0 dB is expected to give |H| = 1 at every frequency. The same object is redesigned for
// each order.
TEST(Butterworth, ZeroDbShelfIsFlat) {
  FilterDesign<Butterworth::Design::LowShelf<50>, 1, DirectFormI> ls;
  for (int order : {1, 4, 7}) {
    Params p;
    p[0] = 44100;
    p[1] = order;
    p[2] = 1000;
    p[3] = 0;
    ls.setParams(p);
    for (double f : {0.0, 0.01, 0.1, 0.5}) EXPECT_NEAR(std::abs(ls.response(f)), 1, 1e-12);
  }
}

TEST(Butterworth, BandShelfNormalisesAtTheFartherEnd) {
  Butterworth::BandShelf<50> below, at;
  // fs is 1 here, so 0.2499 lies just under a quarter of fs and 0.25 lies exactly at it. The
  // design below fs/4 is expected to reach unit gain at Nyquist, and the design at fs/4 to reach
  // it at DC.
  below.setup(2, 1, 0.2499, 0.05, 6);
  at.setup(2, 1, 0.25, 0.05, 6);
  EXPECT_NEAR(std::abs(below.response(0.5)), 1, 1e-12);
  EXPECT_NEAR(std::abs(at.response(0)), 1, 1e-12);
}

TEST(Butterworth, OrderIsTruncatedTowardZero) {
  FilterDesign<Butterworth::Design::LowPass<50>, 1, DirectFormI> a, b;
  Params p;
  p[0] = 44100;
  // An order of 2.9 is expected to act as 2: it gives one conjugate pair and a response bitwise
  // equal to the order-2 design.
  p[1] = 2.9;
  p[2] = 1000;
  a.setParams(p);
  p[1] = 2;
  b.setParams(p);
  EXPECT_EQ(a.getPoleZeros().size(), 1u);
  EXPECT_EQ(a.response(0.03), b.response(0.03));
}

TEST(Butterworth, RepeatedOrderReusesThePrototypeAndNewCutoffRebuilds) {
  Butterworth::LowPass<50> f, fresh;
  f.setup(4, 44100, 1000);
  // A second setup with the same order and a new cutoff must equal a freshly built design bitwise.
  // The magnitude of sqrt(0.5) at 3000 Hz shows the new cutoff was applied rather than 1000 Hz.
  f.setup(4, 44100, 3000);
  fresh.setup(4, 44100, 3000);
  EXPECT_EQ(f.response(0.05), fresh.response(0.05));
  EXPECT_NEAR(std::abs(f.response(3000 / 44100.)), std::sqrt(0.5), 1e-12);
}

TEST(Butterworth, BandDesignsUseTwiceTheStages) {
  Butterworth::BandPass<50> bp;
  // A band design of order n carries 2n poles in n stages. Order 2 gives 2 stages, and order 50
  // uses all 50 stages of BandPass<50>. A low pass of order 1 still takes one stage.
  bp.setup(2, 44100, 5000, 1000);
  EXPECT_EQ(bp.getNumStages(), 2);
  bp.setup(50, 44100, 5000, 1000);
  EXPECT_EQ(bp.getNumStages(), 50);
  Butterworth::LowPass<50> lp;
  lp.setup(1, 44100, 5000);
  EXPECT_EQ(lp.getNumStages(), 1);
}

//------------------------------------------------------------------------------
// Refusals: nothing past the fixed storage, and the design in use is kept.

struct BadCase {
  // what labels the case in the trace. refusal is compared as a pointer against the Refusal
  // constants.
  const char* what;
  double order, fs, f1, f2;
  const char* refusal;
};

TEST(Butterworth, RefusesOrdersAndFrequenciesOutOfRange) {
  // These cases expect refusal for orders below 1, above 50 or NaN; a sample rate of 0, NaN or
  // infinity; and a frequency at or below 0, at or past fs/2, or NaN.
  const BadCase cases[] = {
      {"order 0", 0, 44100, 1000, 500, Refusal::order},
      {"order -0.5", -0.5, 44100, 1000, 500, Refusal::order},
      {"order -1", -1, 44100, 1000, 500, Refusal::order},
      {"order -3", -3, 44100, 1000, 500, Refusal::order},
      {"order 51", 51, 44100, 1000, 500, Refusal::order},
      {"order 1e12", 1e12, 44100, 1000, 500, Refusal::order},
      {"order NaN", NAN, 44100, 1000, 500, Refusal::order},
      {"fs 0", 4, 0, 1000, 500, Refusal::sampleRate},
      {"fs NaN", 4, NAN, 1000, 500, Refusal::sampleRate},
      {"fs inf", 4, HUGE_VAL, 1000, 500, Refusal::sampleRate},
      {"f 0", 4, 44100, 0, 500, Refusal::frequency},
      {"f negative", 4, 44100, -10, 500, Refusal::frequency},
      {"f at fs/2", 4, 44100, 22050, 500, Refusal::frequency},
      {"f past fs/2", 4, 44100, 30000, 500, Refusal::frequency},
      {"f NaN", 4, 44100, NAN, 500, Refusal::frequency},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    FilterDesign<Butterworth::Design::LowPass<50>, 1, DirectFormI> f;
    Params good;
    good[0] = 44100;
    good[1] = 3;
    good[2] = 2000;
    // A valid order-3 design is set first, so each test can check that a refusal leaves its
    // response and its pole/zero entries as they were.
    f.setParams(good);
    const complex_t before = f.response(0.1);
    Params p;
    p[0] = c.fs;
    p[1] = c.order;
    p[2] = c.f1;
    f.setParams(p);
    EXPECT_EQ(f.getSetupError(), c.refusal);
    EXPECT_EQ(f.response(0.1), before);
    // Order 3 gives one conjugate pair plus one single pole, which makes two entries.
    EXPECT_EQ(f.getPoleZeros().size(), 2u);
  }
}

TEST(Butterworth, BandDesignsRefuseBadBands) {
  // The band edges are centre ± width/2. For example, 1000 ± 1000 puts the lower edge at 0, and
  // 21050 + 1000 = 22050 puts the upper edge at fs/2. A centre of 23000 is expected to be refused
  // as a frequency, not as a band edge.
  const BadCase cases[] = {
      {"width 0", 4, 44100, 5000, 0, Refusal::bandwidth},
      {"width negative", 4, 44100, 5000, -100, Refusal::bandwidth},
      {"width NaN", 4, 44100, 5000, NAN, Refusal::bandwidth},
      {"lower edge at 0", 4, 44100, 1000, 2000, Refusal::bandEdge},
      {"lower edge below 0", 4, 44100, 1000, 3000, Refusal::bandEdge},
      {"upper edge at fs/2", 4, 44100, 21050, 2000, Refusal::bandEdge},
      {"upper edge past fs/2", 4, 44100, 21000, 4000, Refusal::bandEdge},
      {"centre past fs/2", 4, 44100, 23000, 100, Refusal::frequency},
      {"order 51", 51, 44100, 5000, 1000, Refusal::order},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    FilterDesign<Butterworth::Design::BandStop<50>, 1, DirectFormI> bs;
    FilterDesign<Butterworth::Design::BandShelf<50>, 1, DirectFormI> sh;
    Params p;
    p[0] = c.fs;
    p[1] = c.order;
    p[2] = c.f1;
    p[3] = c.f2;
    // Sets the gain that the band shelf reads. The band stop receives the same Params.
    p[4] = 6;
    bs.setParams(p);
    sh.setParams(p);
    EXPECT_EQ(bs.getSetupError(), c.refusal);
    EXPECT_EQ(sh.getSetupError(), c.refusal);
  }
}

TEST(Butterworth, ShelfRefusesNonFiniteGainAndCoefficients) {
  FilterDesign<Butterworth::Design::LowShelf<50>, 1, DirectFormI> ls;
  Params p;
  p[0] = 44100;
  p[1] = 4;
  p[2] = 1000;
  // A NaN gain is refused as notNumber. A gain of 1e6 dB is finite and is expected to be refused
  // as coefficients, with no pole/zero entries because no design was ever accepted. A gain of 6 dB
  // then succeeds.
  p[3] = NAN;
  ls.setParams(p);
  EXPECT_EQ(ls.getSetupError(), Refusal::notNumber);
  p[3] = 1e6;  // finite, but the prototype's radius overflows
  ls.setParams(p);
  EXPECT_EQ(ls.getSetupError(), Refusal::coefficients);
  EXPECT_TRUE(ls.getPoleZeros().empty());
  p[3] = 6;
  ls.setParams(p);
  EXPECT_EQ(ls.getSetupError(), nullptr);
  EXPECT_NEAR(gainDb(ls, 0), 6, 1e-9);
}

TEST(Butterworth, NegativeOrderDoesNotHitTheEmptyPrototype) {
  // The prototype starts as "nothing designed" (-1); an order of -1 must still be refused and
  // must not leave an empty design that passes samples through.
  FilterDesign<Butterworth::Design::HighPass<50>, 1, DirectFormI> f;
  Params p;
  p[0] = 44100;
  p[1] = -1;
  p[2] = 1000;
  f.setParams(p);
  EXPECT_EQ(f.getSetupError(), Refusal::order);
  // The design was refused, so processing is expected to leave these samples unchanged.
  float x[3] = {1, 1, 1};
  float* ch[1] = {x};
  f.process(3, ch);
  EXPECT_EQ(x[0], 1);
  EXPECT_EQ(x[2], 1);
}

}  // namespace
