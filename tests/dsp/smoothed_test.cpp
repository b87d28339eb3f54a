// Smoothed filter objects: no glide on the first parameters, linear glides inside and across
// blocks, restarts, and the unset and refused states.
#include <gtest/gtest.h>

#include <vector>

#include "Dsp.h"

using namespace Dsp;

namespace {

// A fixed linear congruential sequence, wrapping modulo 2^32 in unsigned arithmetic. Bits 8 to 23
// of each state are scaled to [-1, 1), so every run sees the same input.
std::vector<double> noise(int n) {
  std::vector<double> x(n);
  unsigned s = 777;
  for (double& v : x) {
    s = s * 1103515245u + 12345u;
    v = static_cast<double>((s >> 8) & 0xffff) / 32768.0 - 1.0;
  }
  return x;
}

Params rbjParams(double fc, double q) {
  Params p;
  p[0] = 44100;
  p[1] = fc;
  p[2] = q;
  p[5] = 123;  // past the design's parameters: carried, not stepped
  return p;
}

// A smoothed object given its parameters once must produce exactly what the plain object does. The
// plain one runs in blocks of 700 and 1300, so the comparison also shows that splitting blocks
// changes nothing.
template <class Design, class Form>
void checkSetOnceIsPlain(const Params& p) {
  FilterDesign<Design, 1, Form> plain;
  SmoothedFilterDesign<Design, 1, Form> smooth;
  plain.setParams(p);
  smooth.setParams(p);
  ASSERT_EQ(smooth.getSetupError(), nullptr);
  EXPECT_EQ(smooth.getRemainingSamples(), 0);
  const std::vector<double> n = noise(2000);
  std::vector<float> a(n.begin(), n.end()), b = a;
  float* ca[1] = {a.data()};
  plain.process(700, ca);
  ca[0] = a.data() + 700;
  plain.process(1300, ca);
  float* cb[1] = {b.data()};
  smooth.process(2000, cb);
  EXPECT_EQ(a, b);
}

// Covers an RBJ shelf, a 5th-order Butterworth band stop and a custom two-pole, with slots each
// design reads.
template <class Form>
void checkSetOnceForForm() {
  Params shelf = rbjParams(1000, 6);
  shelf[3] = 0.8;
  checkSetOnceIsPlain<RBJ::Design::LowShelf, Form>(shelf);
  Params p;
  p[0] = 44100;
  p[1] = 5;
  p[2] = 4000;
  p[3] = 1500;
  checkSetOnceIsPlain<Butterworth::Design::BandStop<50>, Form>(p);
  Params c;
  c[0] = 44100;
  c[1] = -3;
  c[2] = 0.9;
  c[3] = 1.0;
  c[4] = 0.5;
  c[5] = 2.0;
  checkSetOnceIsPlain<Custom::Design::TwoPole, Form>(c);
}

TEST(Smoothed, ParametersSetOnceFilterLikeThePlainObject) {
  checkSetOnceForForm<DirectFormI>();
  checkSetOnceForForm<DirectFormII>();
  checkSetOnceForForm<TransposedDirectFormI>();
  checkSetOnceForForm<TransposedDirectFormII>();
}

// The glide written out: transition values stepped by (target - reached) / remaining at the
// start of each block, the section redesigned at every glide sample.
template <class Form>
std::vector<double> expectedGlide(const Params& from, const Params& to, int length,
                                  const std::vector<int>& blocks, const std::vector<double>& in) {
  RBJ::LowPass section;
  BiquadBase::State<Form> state;
  std::vector<double> out = in;
  section.setup(from[0], from[1], from[2]);
  // The first parameters are steady: run the lead-in with the old design.
  int at = 0;
  section.process(blocks[0], out.data(), state);
  at += blocks[0];
  Params reached = from;
  int remaining = length;
  for (size_t b = 1; b < blocks.size(); ++b) {
    // Only the first k samples of this block glide; the rest run with the target design.
    const int k = std::min(blocks[b], remaining);
    double step[3];
    // The step is recomputed at each block start from the values reached and the samples left,
    // which spreads the remaining distance evenly. For example, 1000 to 5000 Hz over 64 samples
    // steps 62.5 Hz.
    for (int i = 0; i < 3; ++i) step[i] = (to[i] - reached[i]) * (1.0 / remaining);
    for (int j = 0; j < k; ++j) {
      for (int i = 2; i >= 0; --i) reached[i] += step[i];
      section.setup(reached[0], reached[1], reached[2]);
      section.process(1, out.data() + at + j, state);
    }
    remaining -= k;
    section.setup(to[0], to[1], to[2]);
    section.process(blocks[b] - k, out.data() + at + k, state);
    at += blocks[b];
  }
  return out;
}

template <class Form>
void checkGlide(const std::vector<int>& blocks, int length) {
  const Params from = rbjParams(1000, 0.7), to = rbjParams(5000, 2.0);
  int total = 0;
  for (int b : blocks) total += b;
  const std::vector<double> in = noise(total);
  const std::vector<double> want = expectedGlide<Form>(from, to, length, blocks, in);

  // The constructor argument is the glide length in samples.
  SmoothedFilterDesign<RBJ::Design::LowPass, 1, Form> f(length);
  f.setParams(from);
  std::vector<double> out = in;
  int at = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    // The new target arrives after the first block, so that block is the steady lead-in.
    if (b == 1) {
      f.setParams(to);
      EXPECT_EQ(f.getRemainingSamples(), length);
      // Described is the target design, not the transition.
      RBJ::Design::LowPass target;
      target.setParams(to);
      EXPECT_EQ(f.response(0.05), target.response(0.05));
    }
    double* ch[1] = {out.data() + at};
    f.process(blocks[b], ch);
    at += blocks[b];
  }
  // Exact comparison: the object must redesign at each glide sample in the same order as the
  // written-out reference.
  for (int i = 0; i < total; ++i) ASSERT_EQ(out[i], want[i]) << i;
  EXPECT_EQ(f.getRemainingSamples(), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.getTransitionParams()[i], to[i]) << i;
}

TEST(Smoothed, GlideInsideOneBlock) {
  // The glide ends inside the block (64 of 200), exactly at its end (64 of 64), after a one-sample
  // lead-in, and with one target sample left over (64 of 65).
  checkGlide<DirectFormI>({50, 200}, 64);
  checkGlide<DirectFormII>({50, 64}, 64);
  checkGlide<TransposedDirectFormI>({1, 100}, 16);
  checkGlide<TransposedDirectFormII>({10, 65}, 64);
}

TEST(Smoothed, GlideAcrossBlocks) {
  // Zero-length and one-sample blocks. The first case glides 7 + 0 + 13 + 30 = 50 samples before
  // its 100-sample block, so that block finishes the last 14; the second glides 63 over four
  // blocks, so its final 9-sample block finishes the last one.
  checkGlide<DirectFormI>({20, 7, 0, 13, 30, 100}, 64);
  checkGlide<TransposedDirectFormII>({5, 1, 1, 1, 60, 9}, 64);
}

TEST(Smoothed, GlideOfDefaultLengthEndsInTheEleventhBlockOfHundred) {
  // With no length given the glide lasts 1024 samples. Ten blocks of 100 leave 24, and the
  // eleventh block finishes the glide.
  SmoothedFilterDesign<RBJ::Design::HighPass, 1, DirectFormI> f;
  f.setParams(rbjParams(1000, 0.7));
  f.setParams(rbjParams(3000, 0.7));
  EXPECT_EQ(f.getRemainingSamples(), 1024);
  std::vector<float> x(100, 0.5f);
  float* ch[1] = {x.data()};
  for (int b = 0; b < 10; ++b) f.process(100, ch);
  EXPECT_EQ(f.getRemainingSamples(), 24);
  f.process(100, ch);
  EXPECT_EQ(f.getRemainingSamples(), 0);
  EXPECT_EQ(f.getTransitionParams()[1], 3000);
}

TEST(Smoothed, ValuesReachedFollowTheLine) {
  SmoothedFilterDesign<RBJ::Design::LowPass, 1, DirectFormII> f(100);
  const Params from = rbjParams(1000, 1), to = rbjParams(2000, 3);
  f.setParams(from);
  f.setParams(to);
  std::vector<double> x(30, 0.0);
  double* ch[1] = {x.data()};
  f.process(30, ch);
  // Each sample steps the cutoff (2000 - 1000) / 100 = 10 Hz and Q (3 - 1) / 100 = 0.02. After 30
  // samples they reach 1300 and 1.6, while slot 5 stays at 123.
  EXPECT_NEAR(f.getTransitionParams()[1], 1000 + 30 * 10.0, 1e-9);
  EXPECT_NEAR(f.getTransitionParams()[2], 1 + 30 * 0.02, 1e-12);
  EXPECT_EQ(f.getTransitionParams()[5], 123);
  EXPECT_EQ(f.getRemainingSamples(), 70);
}

TEST(Smoothed, RestartGlidesFromWhereItStands) {
  SmoothedFilterDesign<RBJ::Design::LowPass, 1, DirectFormI> f(100);
  f.setParams(rbjParams(1000, 1));
  f.setParams(rbjParams(2000, 1));
  std::vector<double> x(50, 0.0);
  double* ch[1] = {x.data()};
  f.process(40, ch);
  const double reached = f.getTransitionParams()[1];
  // After 40 of 100 samples at 10 Hz each, the cutoff stands at 1400.
  EXPECT_NEAR(reached, 1400, 1e-9);
  f.setParams(rbjParams(500, 1));
  // A new target restarts a full-length glide from the value reached, not from the old target.
  EXPECT_EQ(f.getRemainingSamples(), 100);
  f.process(50, ch);
  // Calls with zero or negative sample counts leave the glide where it is. So 50 processed samples
  // move halfway, from 1400 toward 500, to 950.
  f.process(0, ch);
  f.process(-1, ch);
  EXPECT_EQ(f.getRemainingSamples(), 50);
  EXPECT_NEAR(f.getTransitionParams()[1], reached + (500 - reached) / 2, 1e-9);

  // The same values again still start a full glide.
  f.setParams(f.getParams());
  EXPECT_EQ(f.getRemainingSamples(), 100);
}

TEST(Smoothed, OrderGlidesThroughTheIntegerOrders) {
  // Order 2 to 6 over 8 samples steps 0.5 per sample, so the transition passes through fractional
  // orders. The output must stay finite at each of them.
  SmoothedFilterDesign<Butterworth::Design::LowPass<50>, 1, TransposedDirectFormII> f(8);
  Params p;
  p[0] = 44100;
  p[1] = 2;
  p[2] = 2000;
  f.setParams(p);
  p[1] = 6;
  f.setParams(p);
  std::vector<double> x = noise(20);
  for (int n = 0; n < 8; ++n) {
    double* ch[1] = {x.data() + n};
    f.process(1, ch);
    EXPECT_NEAR(f.getTransitionParams()[1], 2 + 0.5 * (n + 1), 1e-12);
    EXPECT_TRUE(std::isfinite(x[n]));
  }
  EXPECT_EQ(f.getRemainingSamples(), 0);
  // Ending at order 6 gives three pole-zero pairs.
  EXPECT_EQ(f.getPoleZeros().size(), 3u);
}

TEST(Smoothed, BeforeTheFirstParametersNothingIsTouched) {
  SmoothedFilterDesign<RBJ::Design::BandShelf, 1, DirectFormI> f;
  // Before any parameters the remaining count is -1, and processing leaves every sample untouched,
  // including those outside the block.
  EXPECT_EQ(f.getRemainingSamples(), -1);
  std::vector<float> x(16, 0.25f);
  float* ch[1] = {x.data() + 4};
  f.process(8, ch);
  for (float v : x) EXPECT_EQ(v, 0.25f);
  EXPECT_EQ(f.getRemainingSamples(), -1);
  // Then the first parameters still count as the first: no glide.
  Params p;
  p[0] = 44100;
  p[1] = 1000;
  p[2] = 6;
  p[3] = 1;
  f.setParams(p);
  EXPECT_EQ(f.getRemainingSamples(), 0);
}

// A refused target records the error and starts no glide. Processing then leaves the samples as
// they were.
TEST(Smoothed, RefusedParametersStartNoGlide) {
  SmoothedFilterDesign<RBJ::Design::LowPass, 1, DirectFormI> f(50);
  f.setParams(rbjParams(1000, 1));
  f.setParams(rbjParams(30000, 1));  // above fs/2
  EXPECT_EQ(f.getSetupError(), Refusal::frequency);
  EXPECT_EQ(f.getRemainingSamples(), 0);
  std::vector<double> x(10, 1.0);
  double* ch[1] = {x.data()};
  f.process(10, ch);
  for (double v : x) EXPECT_EQ(v, 1.0);
  // The next valid target glides from the last accepted values, 1000 Hz, not from the refused
  // 30000.
  f.setParams(rbjParams(2000, 1));
  EXPECT_EQ(f.getSetupError(), nullptr);
  EXPECT_EQ(f.getRemainingSamples(), 50);
  EXPECT_EQ(f.getTransitionParams()[1], 1000);
}

TEST(Smoothed, RefusedGlideStepsRunThroughTheTarget) {
  // Gain and slope both valid at the ends; halfway the shelf has no finite section.
  SmoothedFilterDesign<RBJ::Design::LowShelf, 1, DirectFormI> f(4);
  Params a;
  a[0] = 44100;
  a[1] = 1000;
  a[2] = 0;
  a[3] = 8;
  Params b = a;
  b[2] = 24;
  b[3] = 1;
  f.setParams(a);
  ASSERT_EQ(f.getSetupError(), nullptr);
  f.setParams(b);
  ASSERT_EQ(f.getSetupError(), nullptr);
  std::vector<double> x = noise(16);
  double* ch[1] = {x.data()};
  f.process(16, ch);
  // Some per-sample values between the ends are refused; the output must still stay finite.
  for (double v : x) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
