// Parameters the designs refuse, with the reason they give, and the elliptic design's bounds:
// every setup returns, and a refused filter leaves the samples alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "designs.h"

namespace dspfamilies {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Refused {
  const char* design;
  Dsp::Params p;
  const char* reason;
};

TEST(DspFamiliesRefusals, EachReason) {
  namespace R = Dsp::Refusal;
  const char* ripple = Dsp::ChebyshevI::Refusal::ripple;
  const char* shelfGain = Dsp::ChebyshevI::Refusal::shelfGain;
  const char* stop = Dsp::ChebyshevII::Refusal::stopBand;
  const char* eRipple = Dsp::Elliptic::Refusal::ripple;
  const char* rolloff = Dsp::Elliptic::Refusal::rolloff;
  const Refused cases[] = {
      // orders outside 1..50 (after truncation toward zero), for every family
      {"cheby1_lp", params({48000, 0, 1000, 1}), R::order},
      {"cheby1_bsh", params({48000, 51, 1000, 500, 6, 1}), R::order},
      {"cheby2_hp", params({48000, -3, 1000, 40}), R::order},
      {"ellip_lp", params({48000, 0.9, 1000, 1, 0}), R::order},
      {"ellip_bp", params({48000, 1e12, 1000, 500, 1, 0}), R::order},
      {"bessel_lp", params({48000, 51, 1000}), R::order},
      {"bessel_ls", params({48000, -1, 1000, 6}), R::order},
      {"legendre_lp", params({48000, 51, 1000}), R::order},
      {"legendre_bs", params({48000, kNaN, 1000, 500}), R::order},
      // sample rate, frequencies and bands
      {"cheby1_hp", params({0, 4, 1000, 1}), R::sampleRate},
      {"ellip_hp", params({kNaN, 4, 1000, 1, 0}), R::sampleRate},
      {"bessel_hp", params({48000, 4, 24000}), R::frequency},
      {"legendre_lp", params({48000, 4, -5}), R::frequency},
      {"cheby2_bp", params({48000, 4, 1000, 0, 40}), R::bandwidth},
      {"bessel_bp", params({48000, 4, 1000, 2500}), R::bandEdge},
      {"legendre_bp", params({48000, 4, 23000, 2500}), R::bandEdge},
      // ripple and stop band
      {"cheby1_lp", params({48000, 4, 1000, 0}), ripple},
      {"cheby1_bp", params({48000, 4, 1000, 500, -1}), ripple},
      {"cheby1_ls", params({48000, 4, 1000, 6, kNaN}), ripple},
      {"cheby2_lp", params({48000, 4, 1000, 0}), stop},
      {"cheby2_bs", params({48000, 4, 1000, 500, kInf}), stop},
      {"ellip_lp", params({48000, 4, 1000, 0, 0}), eRipple},
      {"bessel_ls", params({48000, 4, 1000, kInf}), R::notNumber},
      // Chebyshev shelves of 0 dB, or of a gain too small to move its linear factor off 1
      {"cheby1_bsh", params({48000, 4, 1000, 500, 0, 1}), shelfGain},
      {"cheby1_hs", params({48000, 4, 1000, 1e-300, 3}), shelfGain},
      {"cheby2_ls", params({48000, 4, 1000, -0.0, 48}), shelfGain},
      {"cheby2_bsh", params({48000, 4, 1000, 500, -1e-17, 6}), shelfGain},
      // elliptic transition width outside its range
      {"ellip_lp", params({48000, 4, 1000, 1, -16.5}), rolloff},
      {"ellip_lp", params({48000, 4, 1000, 1, -18}), rolloff},
      {"ellip_hp", params({48000, 4, 1000, 1, -37.5}), rolloff},
      {"ellip_bp", params({48000, 4, 1000, 500, 1, -1e300}), rolloff},
      {"ellip_bs", params({48000, 4, 1000, 500, 1, 4.5}), rolloff},
      {"ellip_lp", params({48000, 4, 1000, 1, kNaN}), rolloff},
      {"ellip_lp", params({48000, 4, 1000, 1, -kInf}), rolloff},
  };
  for (const Refused& c : cases) {
    for (bool smoothed : {false, true}) {
      auto f = makeFilter(c.design, DF1, smoothed);
      f->setParams(c.p);
      EXPECT_STREQ(f->getSetupError(), c.reason) << c.design << " p1=" << c.p[1];
    }
  }
}

TEST(DspFamiliesRefusals, RefusedFilterLeavesBlocksAndKeepsNothingStale) {
  auto f = makeFilter("cheby1_ls", TDF2);
  f->setParams(params({48000, 4, 1000, 6, 1}));
  ASSERT_TRUE(f->isSetUp());
  f->setParams(params({48000, 4, 1000, 0, 1}));
  ASSERT_FALSE(f->isSetUp());
  float block[16];
  for (int i = 0; i < 16; ++i) block[i] = float(i);
  float* channels[] = {block};
  f->process(16, channels);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], float(i));
  // accepted again afterwards
  f->setParams(params({48000, 4, 1000, 6, 1}));
  EXPECT_TRUE(f->isSetUp());
}

// The elliptic setup must return for every value of its descriptor ranges (order 1..50, ripple
// 0.001..12 dB, transition width -16..4) and for wild values outside them; this checks that it
// terminates, not how fast.
TEST(EllipticBounds, EverySetupInTheRangesReturns) {
  const double ripples[] = {0.001, 0.01, 0.1, 0.5, 1, 3, 6, 12};
  const double rolloffs[] = {-16, -14, -12, -10, -8, -6, -4, -2, -1, 0, 1, 2, 3, 4};
  int designed = 0, unsolved = 0;
  for (const char* name : {"ellip_lp", "ellip_bs"}) {
    auto f = makeFilter(name);
    const bool band = std::string(name) == "ellip_bs";
    for (int order = 1; order <= 50; ++order)
      for (double r : ripples)
        for (double w : rolloffs) {
          const Dsp::Params p = band ? params({48000, double(order), 6000, 2000, r, w})
                                     : params({48000, double(order), 6000, r, w});
          f->setParams(p);
          if (f->isSetUp()) {
            ++designed;
            const double m = std::abs(f->response(0.01));
            EXPECT_TRUE(std::isfinite(m)) << name << " " << order << " " << r << " " << w;
          } else {
            ++unsolved;
            EXPECT_STREQ(f->getSetupError(), Dsp::Elliptic::Refusal::unsolved)
                << name << " " << order << " " << r << " " << w;
          }
        }
  }
  std::printf("  elliptic designs: %d designed, %d refused as unsolved\n", designed, unsolved);
  EXPECT_GT(designed, unsolved);

  // Outside the ranges the prototype itself (which the setup never calls there) also returns.
  struct Proto : Dsp::Elliptic::AnalogLowPass {
    Proto() { setStorage(50, pairs); }
    Dsp::PoleZeroPair pairs[25];
  } proto;
  for (double w : {-17.0, -18.0, -20.0, -25.0, -37.0, -37.5, -40.0, -1e6, 5.0, 50.0, 1e6})
    for (int order : {1, 2, 3, 4, 9, 20, 50}) proto.design(order, 1, w);
  for (double r : {1e-9, 50.0, 400.0}) proto.design(8, r, 0);
}

}  // namespace
}  // namespace dspfamilies
