// Filter objects: block processing, state across blocks, refused and unset designs, and the
// level of the denormal offset at zero input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <stdexcept>
#include <vector>

#include "Dsp.h"

using namespace Dsp;

namespace {

// Generates a linear congruential sequence from a fixed seed, so each run repeats bitwise. Sixteen
// bits of each state are scaled to [-1, 1): 0 gives -1 and 65535 gives 0.99997.
std::vector<float> noise(int n) {
  std::vector<float> x(n);
  unsigned s = 12345;
  for (float& v : x) {
    s = s * 1103515245u + 12345u;
    v = static_cast<float>((s >> 8) & 0xffff) / 32768.0f - 1.0f;
  }
  return x;
}

// Fills [0] with the sample rate, [1] with the order and [2] with the cutoff or centre. Band
// designs read [3] as an 800 Hz width, and the band shelf reads [4] as a 6 dB gain.
Params butterParams(int order, double fc) {
  Params p;
  p[0] = 44100;
  p[1] = order;
  p[2] = fc;
  p[3] = 800;
  p[4] = 6;
  return p;
}

template <class Design, class Form>
void checkBlockSplitting(const Params& p) {
  // Two filters share one design. One receives the whole block at once; the other receives the
  // same samples in pieces of 1, 10, 0 and 989, which sum to 1000, with an empty block among them.
  // Bitwise equality means all of the state, offset included, carries across blocks.
  FilterDesign<Design, 1, Form> a, b;
  a.setParams(p);
  b.setParams(p);
  std::vector<float> one = noise(1000), split = one;
  float* ch[1] = {one.data()};
  a.process(1000, ch);
  int at = 0;
  for (int len : {1, 10, 0, 989}) {
    float* c[1] = {split.data() + at};
    b.process(len, c);
    at += len;
  }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(one[i], split[i]) << i;
}

template <class Form>
void checkSplittingForForm() {
  // Covers a multi-stage low pass, a band shelf and a single RBJ section.
  checkBlockSplitting<Butterworth::Design::LowPass<50>, Form>(butterParams(6, 3000));
  checkBlockSplitting<Butterworth::Design::BandShelf<50>, Form>(butterParams(3, 5000));
  Params r;
  r[0] = 44100;
  r[1] = 3000;
  r[2] = 2;
  checkBlockSplitting<RBJ::Design::BandPass1, Form>(r);
}

TEST(FilterDesign, OneBlockEqualsManyBlocks) {
  checkSplittingForForm<DirectFormI>();
  checkSplittingForForm<DirectFormII>();
  checkSplittingForForm<TransposedDirectFormI>();
  checkSplittingForForm<TransposedDirectFormII>();
}

// Double blocks filtered in single precision give what a float copy of each block, filtered
// and copied back, gives: in every form, for cascades of 1 to 12 stages (past the length that
// one loop runs), a single section, and a smoothed filter during a glide; for any cut.
template <class Filter>
void checkAsFloat(Filter& a, Filter& b, const std::vector<int>& cuts) {
  std::vector<float> src = noise(2000);
  std::vector<double> x(src.begin(), src.end());
  // Scaling makes the doubles not exactly representable as floats, so processAsFloat has to do its
  // own rounding to match the float copy.
  for (double& v : x) v *= 1.0 + 1e-9;  // not already single precision
  int at = 0;
  // The cuts repeat in turn, and the last piece is trimmed by min. The cuts sum to 1341; a second
  // pass of 1, 7, 0 and 300 reaches 1649, and the 1000 cut is then trimmed to 351.
  for (size_t c = 0; at < 2000; ++c) {
    const int n = std::min(cuts[c % cuts.size()], 2000 - at);
    std::vector<float> copy(x.begin() + at, x.begin() + at + n);
    float* cf[1] = {copy.data()};
    double* cd[1] = {x.data() + at};
    // a filters the double buffer through processAsFloat, and b filters a float copy through
    // process. Each sample must match bitwise.
    a.processAsFloat(n, cd);
    b.process(n, cf);
    for (int i = 0; i < n; ++i) ASSERT_EQ(x[at + i], static_cast<double>(copy[i])) << at + i;
    at += n;
  }
}

template <class Form>
void checkAsFloatForForm() {
  const std::vector<int> cuts = {1, 7, 0, 300, 1000, 33};
  // A low pass of order n takes (n + 1) / 2 stages, so these orders give 1, 1, 3, 8, 9 and 12
  // stages.
  for (int order : {1, 2, 5, 16, 17, 24}) {
    SCOPED_TRACE("order " + std::to_string(order));
    FilterDesign<Butterworth::Design::LowPass<50>, 1, Form> a, b;
    a.setParams(butterParams(order, 3000));
    b.setParams(butterParams(order, 3000));
    checkAsFloat(a, b, cuts);
  }
  FilterDesign<Butterworth::Design::BandStop<50>, 1, Form> a, b;
  a.setParams(butterParams(6, 5000));
  b.setParams(butterParams(6, 5000));
  checkAsFloat(a, b, cuts);
  Params r;
  r[0] = 44100;
  r[1] = 3000;
  r[2] = 2;
  FilterDesign<RBJ::Design::BandPass1, 1, Form> c, d;
  c.setParams(r);
  d.setParams(r);
  checkAsFloat(c, d, cuts);
  // Sets a 500-sample glide. The second setParams starts a glide from order 4 at 2000 Hz to order
  // 6 at 4000 Hz, and the 2000 samples cover both the glide and the time after it.
  SmoothedFilterDesign<Butterworth::Design::HighPass<50>, 1, Form> e(500), f(500);
  e.setParams(butterParams(4, 2000));
  f.setParams(butterParams(4, 2000));
  e.setParams(butterParams(6, 4000));
  f.setParams(butterParams(6, 4000));
  checkAsFloat(e, f, cuts);
}

TEST(FilterDesign, DoubleBlocksInSinglePrecisionMatchAFloatCopy) {
  checkAsFloatForForm<DirectFormI>();
  checkAsFloatForForm<DirectFormII>();
  checkAsFloatForForm<TransposedDirectFormI>();
  checkAsFloatForForm<TransposedDirectFormII>();
}

TEST(FilterDesign, LongCascadesEqualAcrossBlocks) {
  for (int order : {17, 25}) {
    checkBlockSplitting<Butterworth::Design::LowPass<50>, DirectFormI>(butterParams(order, 3000));
    checkBlockSplitting<Butterworth::Design::BandPass<50>, TransposedDirectFormI>(
        butterParams(order, 5000));
  }
}

TEST(FilterDesign, DoubleBlocksRunTheSameArithmeticWithoutRounding) {
  FilterDesign<Butterworth::Design::HighPass<50>, 1, DirectFormII> a, b;
  a.setParams(butterParams(5, 2000));
  b.setParams(butterParams(5, 2000));
  std::vector<float> xf = noise(300);
  std::vector<double> xd(xf.begin(), xf.end());
  float* cf[1] = {xf.data()};
  double* cd[1] = {xd.data()};
  a.process(300, cf);
  b.process(300, cd);
  // Processing in double is expected to give, once rounded to float, exactly the float result at
  // every sample.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(xf[i], static_cast<float>(xd[i]));
}

TEST(FilterDesign, EmptyBlocksAndNullChannelsDoNothing) {
  FilterDesign<RBJ::Design::LowPass, 1, DirectFormI> f, g;
  Params r;
  r[0] = 44100;
  r[1] = 3000;
  r[2] = 0.7;
  f.setParams(r);
  g.setParams(r);
  float x[2] = {1, 2};
  float* ch[1] = {x};
  // Zero and negative lengths, a null channel array and a null channel are all no-ops. The fresh g
  // matches f bitwise afterwards, so none of these calls advanced the offset.
  f.process(0, ch);
  f.process(-5, ch);
  f.process(2, static_cast<float* const*>(nullptr));
  float* none[1] = {nullptr};
  f.process(2, none);
  EXPECT_EQ(x[0], 1);
  EXPECT_EQ(x[1], 2);
  // The offset sign is where it was: the next block matches a fresh filter.
  float y[2] = {1, 2};
  float* cy[1] = {y};
  f.process(2, ch);
  g.process(2, cy);
  EXPECT_EQ(x[0], y[0]);
  EXPECT_EQ(x[1], y[1]);
}

TEST(FilterDesign, OrderOneAndBandOrderTwoStages) {
  FilterDesign<Butterworth::Design::LowPass<50>, 1, DirectFormI> lp;
  lp.setParams(butterParams(1, 3000));
  // An order-1 low pass gives one single-pole entry, and an order-2 band pass gives two pairs.
  EXPECT_EQ(lp.getPoleZeros().size(), 1u);
  EXPECT_TRUE(lp.getPoleZeros()[0].isSinglePole());
  FilterDesign<Butterworth::Design::BandPass<50>, 1, DirectFormI> bp;
  bp.setParams(butterParams(2, 3000));
  EXPECT_EQ(bp.getPoleZeros().size(), 2u);
  EXPECT_EQ(bp.getNumChannels(), 1);
}

TEST(FilterDesign, ResetClearsTheStateOnly) {
  FilterDesign<Butterworth::Design::LowPass<50>, 1, TransposedDirectFormII> f, g;
  f.setParams(butterParams(4, 3000));
  g.setParams(butterParams(4, 3000));
  std::vector<float> x = noise(11);
  float* ch[1] = {x.data()};
  // The offset's alternation is expected to survive reset. f runs 11 samples and g runs one; both
  // counts are odd, so both filters end up on the same sign.
  f.process(11, ch);  // offset sign now +1e-8 after 11 flips... from +: -,+,..., 11th is -
  f.reset();
  std::vector<float> y(5, 0.25f), z(5, 0.25f);
  float* cy[1] = {y.data()};
  float* cz[1] = {z.data()};
  float dummy = 0;
  float* cd[1] = {&dummy};
  g.process(1, cd);  // bring g's offset to the same sign
  g.reset();
  f.process(5, cy);
  g.process(5, cz);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], z[i]);
}

TEST(FilterDesign, UnsetFilterIsInert) {
  // A filter that was never set reports notSet, has a response of 1 and passes samples through. A
  // band stop that was never set reports no entries.
  FilterDesign<RBJ::Design::HighShelf, 1, DirectFormI> f;
  EXPECT_EQ(f.getSetupError(), Refusal::notSet);
  EXPECT_FALSE(f.isSetUp());
  EXPECT_EQ(f.response(0.2), complex_t(1, 0));
  float x[3] = {1, -1, 0.5f};
  float* ch[1] = {x};
  f.process(3, ch);
  EXPECT_EQ(x[0], 1);
  EXPECT_EQ(x[1], -1);
  FilterDesign<Butterworth::Design::BandStop<50>, 1, DirectFormII> b;
  EXPECT_TRUE(b.getPoleZeros().empty());
  EXPECT_EQ(b.response(0.1), complex_t(1, 0));
}

TEST(FilterDesign, RefusedParametersLeaveBlocksUntouched) {
  FilterDesign<RBJ::Design::LowPass, 1, TransposedDirectFormII> f;
  Params r;
  r[0] = 44100;
  r[1] = 3000;
  r[2] = 0.7;
  f.setParams(r);
  ASSERT_TRUE(f.isSetUp());
  // A Q of 0 is refused as notPositive, and the refused filter passes samples unchanged. Setting a
  // valid Q again brings filtering back.
  r[2] = 0;  // Q 0
  f.setParams(r);
  EXPECT_EQ(f.getSetupError(), Refusal::notPositive);
  std::vector<float> x = noise(64), y = x;
  float* ch[1] = {x.data()};
  f.process(64, ch);
  EXPECT_EQ(x, y);
  r[2] = 0.7;
  f.setParams(r);
  EXPECT_TRUE(f.isSetUp());
  f.process(64, ch);
  EXPECT_NE(x, y);
}

//------------------------------------------------------------------------------
// A zero input stays at the level of the offset in every form, also for narrow high-order
// designs, whose gain scaling used to blow the offset up (33 at order 8, 0.01 fs; 2.8e8 at
// 0.001 fs) in the direct form I and the transposed direct form II.

template <class Design, class Form>
double peakAtZeroInput(const Params& p, int n) {
  // With a zero input, the output holds only what the offset produces. The peak bound of 1e-6
  // allows a hundred times the 1e-8 offset.
  FilterDesign<Design, 1, Form> f;
  f.setParams(p);
  EXPECT_EQ(f.getSetupError(), nullptr);
  std::vector<double> x(n, 0.0);
  double* ch[1] = {x.data()};
  f.process(n, ch);
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

template <class Design>
void checkQuietInAllForms(const Params& p, int n) {
  EXPECT_LE((peakAtZeroInput<Design, DirectFormI>(p, n)), 1e-6);
  EXPECT_LE((peakAtZeroInput<Design, DirectFormII>(p, n)), 1e-6);
  EXPECT_LE((peakAtZeroInput<Design, TransposedDirectFormI>(p, n)), 1e-6);
  EXPECT_LE((peakAtZeroInput<Design, TransposedDirectFormII>(p, n)), 1e-6);
}

struct QuietCase {
  int order;
  double fs, f1, f2, gain;
};

TEST(FilterDesign, ZeroInputStaysAtTheOffsetLevel) {
  using namespace Butterworth::Design;
  // fs is 1000 throughout, with cutoffs close to DC (1 and 2 Hz) and close to Nyquist (480, 490
  // and 499 Hz). f2 is the band width, and gain is the band shelf's gain.
  const QuietCase cases[] = {
      {8, 1000, 10, 0, 0},     {8, 1000, 1, 0, 0},        {50, 1000, 10, 0, 0},
      {20, 1000, 1, 0, 0},     {8, 1000, 499, 0, 0},      {12, 1000, 490, 0, 0},
      {4, 1000, 2, 0.5, 6},    {16, 1000, 100, 2, 6},     {10, 1000, 480, 10, -12},
      {25, 1000, 250, 5, 12},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + " f " + std::to_string(c.f1));
    Params p;
    p[0] = c.fs;
    p[1] = c.order;
    p[2] = c.f1;
    p[3] = c.f2;
    checkQuietInAllForms<LowPass<50> >(p, 20000);
    checkQuietInAllForms<HighPass<50> >(p, 20000);
    // Band designs are tested only when the width is positive.
    if (c.f2 > 0) {
      checkQuietInAllForms<BandPass<50> >(p, 20000);
      checkQuietInAllForms<BandStop<50> >(p, 20000);
      p[4] = c.gain;
      checkQuietInAllForms<BandShelf<50> >(p, 20000);
    }
    // Shelves read p[3] as their gain, so a gain of 0 is replaced by 6 dB to avoid a flat shelf.
    p[3] = c.gain == 0 ? 6 : c.gain;
    checkQuietInAllForms<LowShelf<50> >(p, 20000);
    checkQuietInAllForms<HighShelf<50> >(p, 20000);
  }
}

}  // namespace

namespace {

// A design whose setup throws once armed, as a root finder that does not converge does.
struct ThrowingDesign : RBJ::Design::LowPass {
  // The flag is static so a test can arm it between calls on the same filter. Each test disarms it
  // at the end so later tests are not affected.
  static bool armed;
  // Once armed, throws before designing anything. Otherwise it sets up as the RBJ low pass.
  const char* setParams(const Params& p) {
    if (armed) throw std::logic_error("laguerre failed");
    return RBJ::Design::LowPass::setParams(p);
  }
};
bool ThrowingDesign::armed = false;

TEST(FilterDesign, ADesignThatThrowsLeavesTheFilterRefused) {
  ThrowingDesign::armed = false;
  FilterDesign<ThrowingDesign, 1, DirectFormI> f;
  Params p;
  p[0] = 44100;
  p[1] = 1000;
  p[2] = 1;
  f.setParams(p);
  ASSERT_TRUE(f.isSetUp());
  ThrowingDesign::armed = true;
  // The exception propagates out of setParams and is expected to leave the filter refused as
  // failed and passing samples through.
  EXPECT_THROW(f.setParams(p), std::logic_error);
  EXPECT_EQ(f.getSetupError(), Refusal::failed);
  float x[2] = {1, 1};
  float* ch[1] = {x};
  f.process(2, ch);
  EXPECT_EQ(x[0], 1);
  ThrowingDesign::armed = false;
}

TEST(FilterDesign, AGlideStepThatThrowsRunsThroughTheTarget) {
  ThrowingDesign::armed = false;
  // Sets an 8-sample glide. The filter is armed after the target is set, so every redesign during
  // the glide throws. process is still expected not to throw, to give the target design's output,
  // and to finish the glide.
  SmoothedFilterDesign<ThrowingDesign, 1, DirectFormI> f(8);
  FilterDesign<ThrowingDesign, 1, DirectFormI> plain;
  Params p;
  p[0] = 44100;
  p[1] = 1000;
  p[2] = 1;
  f.setParams(p);
  p[1] = 2000;
  f.setParams(p);
  // plain is designed at the target before the flag is armed, so it serves as the reference for
  // the glide.
  plain.setParams(p);
  ThrowingDesign::armed = true;  // every glide redesign now throws
  std::vector<float> a = noise(20), b = a;
  float* ca[1] = {a.data()};
  float* cb[1] = {b.data()};
  EXPECT_NO_THROW(f.process(20, ca));
  plain.process(20, cb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(f.getRemainingSamples(), 0);
  ThrowingDesign::armed = false;
}

}  // namespace
