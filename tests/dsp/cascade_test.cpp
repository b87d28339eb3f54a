// Layouts, cascades and the transforms on hand-built pole/zero layouts.
#include <gtest/gtest.h>

#include <vector>

#include "Cascade.h"
#include "PoleFilter.h"

using namespace Dsp;

namespace {

// A layout with its own storage.
template <int MaxPoles>
struct TestLayout : LayoutBase {
  // Hands the embedded pairs array to LayoutBase. MaxPoles poles need (MaxPoles + 1) / 2 pairs, so
  // 3 poles take 2 pairs and 6 poles take 3.
  TestLayout() { setStorage(MaxPoles, pairs); }

  // Pairs whose poles and zeros all lie at 0: every stage becomes the identity section.
  void setIdentityPairs(int numPoles) {
    // Resets every slot, including slots past numPoles, and then sets the pole count directly
    // instead of adding poles.
    for (PoleZeroPair& p : pairs) p = PoleZeroPair();
    m_numPoles = numPoles;
    // Normalises to a gain of 1 at w = 0, which is DC.
    setNormal(0, 1);
  }

  PoleZeroPair pairs[(MaxPoles + 1) / 2];
};

template <int MaxStages>
struct TestCascade : Cascade {
  // Points the Cascade base at the stages member. This is done in the constructor body, after
  // stages has been constructed.
  TestCascade() { setCascadeStorage(stages.getCascadeStorage()); }
  CascadeStages<MaxStages> stages;
};

TEST(Layout, AddsPairsAndSingles) {
  TestLayout<6> l;
  // A conjugate-pair add stores the given pole and zero together with their conjugates, so the
  // zero -1 is paired with (-1, -0.0). A ComplexPair add stores both values as given. The total is
  // 2 + 2 + 1 = 5 poles.
  l.addPoleZeroConjugatePairs(complex_t(0.5, 0.5), complex_t(-1, 0));
  l.add(ComplexPair(complex_t(0.2, 0.1), complex_t(0.2, -0.1)),
        ComplexPair(complex_t(1, 0), complex_t(-1, 0)));
  l.add(complex_t(0.3, 0), complex_t(-1, 0));
  EXPECT_EQ(l.getNumPoles(), 5);
  EXPECT_EQ(l[0].poles.second, complex_t(0.5, -0.5));
  EXPECT_EQ(l[0].zeros.second, complex_t(-1, -0.0));
  EXPECT_EQ(l[1].zeros.second, complex_t(-1, 0));
  EXPECT_TRUE(l[2].isSinglePole());
  l.reset();
  EXPECT_EQ(l.getNumPoles(), 0);
}

TEST(Layout, AddsPastTheCapacityAreDropped) {
  TestLayout<3> l;
  // TestLayout<3> has room for two pairs. The first conjugate pair fills pairs[0]. The second
  // would need poles 3 and 4, so it is expected to be dropped whole. The single then takes
  // pairs[1], and any add after a single is dropped.
  PoleZeroPair guard = l.pairs[1];
  l.addPoleZeroConjugatePairs(complex_t(0.5, 0.5), -1);
  l.addPoleZeroConjugatePairs(complex_t(0.1, 0.5), -1);  // would be poles 3 and 4
  EXPECT_EQ(l.getNumPoles(), 2);
  l.add(complex_t(0.3, 0), complex_t(-1, 0));
  EXPECT_EQ(l.getNumPoles(), 3);
  l.add(complex_t(0.4, 0), complex_t(-1, 0));  // nothing after a single
  EXPECT_EQ(l.getNumPoles(), 3);
  EXPECT_EQ(l.pairs[1].poles.first, complex_t(0.3, 0));
  (void)guard;
}

TEST(Cascade, FivePolesGiveThreeStagesEndingFirstOrder) {
  // Builds five poles (two conjugate pairs and one real pole) with all five zeros at -1.
  TestLayout<6> l;
  l.addPoleZeroConjugatePairs(std::polar(0.9, 0.3), -1);
  l.addPoleZeroConjugatePairs(std::polar(0.7, 0.6), -1);
  l.add(complex_t(0.5, 0), complex_t(-1, 0));
  l.setNormal(0, 1);
  TestCascade<3> c;
  ASSERT_TRUE(c.setLayout(l));
  ASSERT_EQ(c.getNumStages(), 3);
  // The stage holding the single pole is first order, so its second-order coefficients are zero.
  EXPECT_EQ(c[2].m_a2, 0);
  EXPECT_EQ(c[2].m_b2, 0);
  EXPECT_NEAR(std::abs(c.response(0)), 1, 1e-14);

  // The chain's response is the product of its poles and zeros, scaled to 1 at DC.
  for (double f : {0.05, 0.2, 0.4}) {
    const complex_t z = std::polar(1.0, 2 * doublePi * f);
    const complex_t one(1, 0);
    complex_t h = (z + one) * (z + one) * (z + one) * (z + one) * (z + one);
    h /= (z - std::polar(0.9, 0.3)) * (z - std::polar(0.9, -0.3)) * (z - std::polar(0.7, 0.6)) *
         (z - std::polar(0.7, -0.6)) * (z - 0.5);
    // At z = 1 each zero factor (z + 1) equals 2, so the numerator is 2^5 = 32. Dividing h by this
    // DC value scales it to 1 at DC, the same way the cascade is scaled.
    const complex_t dc = 32.0 / ((one - std::polar(0.9, 0.3)) * (one - std::polar(0.9, -0.3)) *
                                 (one - std::polar(0.7, 0.6)) * (one - std::polar(0.7, -0.6)) *
                                 (one - 0.5));
    EXPECT_NEAR(std::abs(c.response(f) - h / dc), 0, 1e-14) << f;
  }

  const std::vector<PoleZeroPair> pz = c.getPoleZeros();
  ASSERT_EQ(pz.size(), 3u);
  // The first pair is expected to report the conjugate with the negative angle as its first pole.
  EXPECT_NEAR(std::abs(pz[0].poles.first - std::polar(0.9, -0.3)), 0, 1e-14);
  EXPECT_TRUE(pz[2].isSinglePole());
}

TEST(Cascade, NormalisesAtTheLayoutFrequency) {
  TestLayout<4> l;
  // Puts the zeros at +1 and normalises at w = pi, which is f = 0.5 fs, with a gain of 2.
  l.addPoleZeroConjugatePairs(std::polar(0.8, 2.5), 1);
  l.setNormal(doublePi, 2);
  TestCascade<2> c;
  ASSERT_TRUE(c.setLayout(l));
  EXPECT_NEAR(std::abs(c.response(0.5)), 2, 1e-14);
}

TEST(Cascade, ApplyScaleChangesOnlyStageZero) {
  TestLayout<4> l;
  l.addPoleZeroConjugatePairs(std::polar(0.9, 0.3), -1);
  l.addPoleZeroConjugatePairs(std::polar(0.7, 0.6), -1);
  l.setNormal(0, 1);
  TestCascade<2> c;
  c.setLayout(l);
  const double s1[3] = {c[1].m_b0, c[1].m_b1, c[1].m_b2};
  const double b0 = c[0].m_b0;
  // The scale is applied to stage 0's numerator only: its b0 triples, and stage 1 stays bitwise
  // unchanged.
  c.applyScale(3);
  EXPECT_DOUBLE_EQ(c[0].m_b0, 3 * b0);
  EXPECT_EQ(c[1].m_b0, s1[0]);
  EXPECT_EQ(c[1].m_b1, s1[1]);
  EXPECT_EQ(c[1].m_b2, s1[2]);
}

TEST(Cascade, LayoutLargerThanTheStorageIsRefused) {
  TestLayout<6> l;
  l.addPoleZeroConjugatePairs(std::polar(0.9, 0.3), -1);
  l.addPoleZeroConjugatePairs(std::polar(0.7, 0.6), -1);
  l.add(complex_t(0.5, 0), complex_t(-1, 0));
  TestCascade<2> c;
  // Five poles need three stages, but the storage holds two. setLayout is expected to return false
  // and leave no stages.
  EXPECT_FALSE(c.setLayout(l));
  EXPECT_EQ(c.getNumStages(), 0);
}

TEST(Cascade, NonFiniteCoefficientsAreRefused) {
  TestLayout<2> l;
  l.addPoleZeroConjugatePairs(std::polar(0.9, 0.3), -1);
  // An infinite normal gain produces non-finite coefficients, which are refused the same way.
  l.setNormal(0, HUGE_VAL);
  TestCascade<1> c;
  EXPECT_FALSE(c.setLayout(l));
  EXPECT_EQ(c.getNumStages(), 0);
}

TEST(Cascade, EmptyLayoutPassesSamplesAndReportsOne) {
  TestLayout<2> l;
  TestCascade<1> c;
  // With no poles accepted, the response is 1, there are no entries, and samples pass through
  // exactly, with no offset added.
  EXPECT_TRUE(c.setLayout(l));
  EXPECT_EQ(c.response(0.3), complex_t(1, 0));
  EXPECT_TRUE(c.getPoleZeros().empty());
  CascadeStages<1>::State<DirectFormI> st;
  EXPECT_EQ(st.process(0.75, c), 0.75);
  EXPECT_EQ(st.process(-2.0, c), -2.0);
}

template <class Form>
void checkIdentityChain(bool offsetUsed) {
  // Three identity stages: only the first one adds the offset.
  TestLayout<6> l;
  l.setIdentityPairs(6);
  TestCascade<3> c;
  ASSERT_TRUE(c.setLayout(l));
  CascadeStages<3>::State<Form> st;
  // The offset is 1e-8 and alternates sign as -, +, -, and so on. With three identity stages the
  // output equals what a single stage gives, so later stages add nothing. When offsetUsed is false
  // the output equals the input exactly.
  const double d = offsetUsed ? 1e-8 : 0;
  EXPECT_EQ(st.process(0.25, c), 0.25 - d);
  EXPECT_EQ(st.process(0.25, c), 0.25 + d);
  EXPECT_EQ(st.process(0.25, c), 0.25 - d);
}

TEST(Cascade, OnlyTheFirstStageAddsTheOffset) {
  checkIdentityChain<DirectFormI>(true);
  checkIdentityChain<DirectFormII>(true);
  // TransposedDirectFormI is expected to add no offset in this chain.
  checkIdentityChain<TransposedDirectFormI>(false);
  checkIdentityChain<TransposedDirectFormII>(true);
}

TEST(Cascade, OneIdentityStageGivesTheExactOffsetSequence) {
  TestLayout<2> l;
  l.setIdentityPairs(2);
  TestCascade<1> c;
  ASSERT_TRUE(c.setLayout(l));
  CascadeStages<1>::State<DirectFormI> a;
  CascadeStages<1>::State<TransposedDirectFormI> b;
  // With one DirectFormI stage the outputs are 1 - 1e-8 and then 1 + 1e-8. TransposedDirectFormI
  // returns the input exactly.
  EXPECT_EQ(a.process(1.0, c), 1.0 - 1e-8);
  EXPECT_EQ(a.process(1.0, c), 1.0 + 1e-8);
  EXPECT_EQ(b.process(1.0, c), 1.0);
  EXPECT_EQ(b.process(1.0, c), 1.0);
}

TEST(Cascade, ResetClearsEveryStage) {
  TestLayout<4> l;
  l.addPoleZeroConjugatePairs(std::polar(0.9, 0.3), -1);
  l.addPoleZeroConjugatePairs(std::polar(0.7, 0.6), -1);
  l.setNormal(0, 1);
  TestCascade<2> c;
  c.setLayout(l);
  CascadeStages<2>::State<TransposedDirectFormII> a;
  // reset is expected to clear the stage histories but not the alternation of the offset's sign. a
  // runs seven samples and b runs one; both counts are odd, so both are on the same sign when
  // reset and then agree bitwise.
  for (int i = 0; i < 7; ++i) a.process(1.0, c);  // offset sign now -
  a.reset();
  CascadeStages<2>::State<TransposedDirectFormII> b;
  b.process(0.0, c);  // brings b's offset to the same sign, words still 0 below
  b.reset();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.process(0.5, c), b.process(0.5, c));
}

//------------------------------------------------------------------------------

TEST(Transforms, LowAndHighPassAtAQuarter) {
  TestLayout<2> analog;
  // Builds a first-order analog prototype with its pole at -1 and its zero at infinity.
  analog.add(complex_t(-1, 0), infinityComplex());
  analog.setNormal(0, 1);
  TestLayout<2> digital;
  // At fc = 0.25 the prewarp tan(pi/4) = 1 leaves the pole at -1, and the bilinear map (1 + s)/(1
  // - s) sends it to z = 0. The infinite zero goes to -1, and the layout normalises at w = 0.
  LowPassTransform(0.25, digital, analog);
  ASSERT_EQ(digital.getNumPoles(), 1);
  EXPECT_NEAR(std::abs(digital[0].poles.first), 0, 1e-15);
  EXPECT_EQ(digital[0].zeros.first, complex_t(-1, 0));
  EXPECT_EQ(digital.getNormalW(), 0);

  // The high pass reuses digital. It maps the infinite zero to +1 and normalises at pi, which is
  // Nyquist.
  HighPassTransform(0.25, digital, analog);
  EXPECT_NEAR(std::abs(digital[0].poles.first), 0, 1e-15);
  EXPECT_EQ(digital[0].zeros.first, complex_t(1, 0));
  EXPECT_EQ(digital.getNormalW(), doublePi);
}

TEST(Transforms, BandTransformsDoubleThePolesAndPutTheZeros) {
  TestLayout<3> analog;
  // Builds three analog poles: a conjugate pair at angle 3pi/4 and a real pole at -1.
  analog.addPoleZeroConjugatePairs(std::polar(1.0, 0.75 * doublePi), infinityComplex());
  analog.add(complex_t(-1, 0), infinityComplex());
  analog.setNormal(0, 1);
  TestLayout<6> digital;

  // Each analog pole becomes two digital poles, so 3 poles become 6. The real pole's pair comes
  // third and, in a band pass, receives zeros at -1 and +1. Every pole is expected to lie inside
  // the unit circle.
  BandPassTransform(0.2, 0.05, digital, analog);
  ASSERT_EQ(digital.getNumPoles(), 6);
  EXPECT_EQ(digital[2].zeros.first, complex_t(-1, 0));
  EXPECT_EQ(digital[2].zeros.second, complex_t(1, 0));
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(std::abs(digital[i].poles.first), 1);
    EXPECT_LT(std::abs(digital[i].poles.second), 1);
  }

  BandStopTransform(0.2, 0.05, digital, analog);
  ASSERT_EQ(digital.getNumPoles(), 6);
  // The notch sits at the centre: zeros on the unit circle at angle acos(a).
  const double w1 = 2 * doublePi * 0.2 - doublePi * 0.05, w2 = w1 + 2 * doublePi * 0.05;
  const double a = std::cos((w1 + w2) / 2) / std::cos((w2 - w1) / 2);
  EXPECT_NEAR(std::abs(digital[0].zeros.first), 1, 1e-14);
  EXPECT_NEAR(digital[0].zeros.first.real(), a, 1e-14);
  EXPECT_EQ(digital.getNormalW(), doublePi);  // centre below fs/4

  // With the centre at exactly fs/4, the normalisation moves to DC.
  BandStopTransform(0.25, 0.05, digital, analog);
  EXPECT_EQ(digital.getNormalW(), 0);
}

TEST(Transforms, BandEdgesAreKeptInsideTheSpectrum) {
  // Compare against a band given with clamped edges directly.
  TestLayout<2> analog;
  analog.addPoleZeroConjugatePairs(std::polar(1.0, 0.75 * doublePi), infinityComplex());
  analog.setNormal(0, 1);
  TestLayout<4> wide, edge;
  // A centre of 0.01 and a width of 0.04 put the edges at 2pi(0.01 ∓ 0.02), so the lower edge is
  // at -0.02 pi. The edge design is chosen so that 2pi fc - pi fw = 1e-8 and 2pi fc + pi fw =
  // upper, so the wide band's lower edge is expected to be clamped to 1e-8.
  BandPassTransform(0.01, 0.04, wide, analog);  // lower edge -0.01
  const double upper = 2 * doublePi * 0.03;
  BandPassTransform((upper + 1e-8) / (4 * doublePi), (upper - 1e-8) / (2 * doublePi), edge,
                    analog);
  EXPECT_NEAR(std::abs(wide[0].poles.first - edge[0].poles.first), 0, 1e-9);

  BandPassTransform(0.49, 0.04, wide, analog);  // upper edge past fs/2
  const double lower = 2 * doublePi * 0.47;
  // This value is pi less 1e-8. A centre of 0.49 and a width of 0.04 give an upper edge of 1.02
  // pi, which is expected to be clamped to this value.
  const double top = 3.141592643589793;
  BandPassTransform((lower + top) / (4 * doublePi), (top - lower) / (2 * doublePi), edge, analog);
  EXPECT_NEAR(std::abs(wide[0].poles.first - edge[0].poles.first), 0, 1e-9);
}

TEST(Transforms, EmptyAnalogLayoutGivesAnEmptyDigitalOne) {
  TestLayout<2> analog;
  // With nothing to transform, the digital layout loses its earlier single pole. The low pass
  // copies the normal W and gain; the high pass gives a normal W of pi - 0.5.
  analog.setNormal(0.5, 3);
  TestLayout<4> digital;
  digital.add(complex_t(0.5, 0), complex_t(0, 0));
  LowPassTransform(0.1, digital, analog);
  EXPECT_EQ(digital.getNumPoles(), 0);
  EXPECT_EQ(digital.getNormalW(), 0.5);
  EXPECT_EQ(digital.getNormalGain(), 3);
  HighPassTransform(0.1, digital, analog);
  EXPECT_EQ(digital.getNormalW(), doublePi - 0.5);
}

}  // namespace
