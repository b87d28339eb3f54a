// Processing through the four state forms, plain and smoothed: impulse responses against
// scipy's second-order sections, float against double blocks, and the glide of a smoothed
// design across orders and family values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "designs.h"
#include "refdata.h"

namespace dspfamilies {
namespace {

TEST(DspFamiliesForms, ImpulseResponsesMatchScipy) {
  const std::vector<ImpulseCase> cases = readImpulses();
  ASSERT_EQ(cases.size(), 4u);
  for (const ImpulseCase& c : cases)
    for (int form : {DF1, DF2, TDF1, TDF2})
      for (bool smoothed : {false, true}) {
        auto f = makeFilter(c.name, form, smoothed);
        f->setParams(c.params);
        ASSERT_TRUE(f->isSetUp()) << c.name;
        std::vector<double> x(c.samples.size(), 0.0);
        x[0] = 1;
        double* ch[] = {x.data()};
        f->process(int(x.size()), ch);
        for (size_t i = 0; i < x.size(); ++i)
          // the alternating 1e-8 offset rides on top of the impulse response
          EXPECT_NEAR(x[i], c.samples[i], 1e-7) << c.name << " form " << form << " sample " << i;

        std::vector<float> y(c.samples.size(), 0.f);
        y[0] = 1;
        float* fch[] = {y.data()};
        auto g = makeFilter(c.name, form, smoothed);
        g->setParams(c.params);
        g->process(int(y.size()), fch);
        for (size_t i = 0; i < y.size(); ++i)
          EXPECT_NEAR(y[i], c.samples[i], 1e-5) << c.name << " form " << form << " (float)";
      }
}

TEST(DspFamiliesForms, SmoothedFiltersLikePlainUntilParametersChange) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise;
  std::vector<double> input(300);
  for (double& v : input) v = noise(rng);

  for (const std::string& name : designNames()) {
    auto plain = makeFilter(name, TDF2);
    auto smooth = makeFilter(name, TDF2, true);
    Dsp::Params p = plain->getDefaultParams();
    p[0] = 48000;
    p[1] = 3;
    p[2] = 5000;
    if (name.find("_ls") != std::string::npos || name.find("_hs") != std::string::npos ||
        name.find("_bsh") != std::string::npos) {
      const int gainIndex = name.find("_bsh") != std::string::npos ? 4 : 3;
      p[gainIndex] = 9;  // a shelf gain above the default ripple and stop band
      if (name.compare(0, 6, "cheby2") == 0) p[gainIndex + 1] = 3;
    }
    plain->setParams(p);
    smooth->setParams(p);
    ASSERT_TRUE(plain->isSetUp()) << name << ": " << plain->getSetupError();
    std::vector<double> a = input, b = input;
    double* ca[] = {a.data()};
    double* cb[] = {b.data()};
    plain->process(int(a.size()), ca);
    smooth->process(int(b.size()), cb);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << name << " sample " << i;
  }
}

// A glide moves every parameter, the order and the family's own values included, and
// redesigns at every sample; it must end on the target.
TEST(DspFamiliesForms, GlideAcrossOrdersEndsOnTheTarget) {
  struct Case {
    const char* name;
    Dsp::Params from, to;
  } cases[] = {
      {"cheby1_lp", params({48000, 2, 3000, 0.5}), params({48000, 6, 6000, 2})},
      {"cheby1_bsh", params({48000, 2, 8000, 2000, 6, 1}), params({48000, 5, 9000, 3000, -12, 2})},
      {"cheby2_hs", params({48000, 1, 3000, 12, 3}), params({48000, 4, 4000, -12, 6})},
      {"ellip_bp", params({48000, 2, 8000, 2000, 0.5, 0}), params({48000, 6, 9000, 3000, 1, 2})},
      {"bessel_ls", params({48000, 2, 3000, 6}), params({48000, 7, 4000, -12})},
      {"bessel_hp", params({48000, 10, 3000}), params({48000, 30, 6000})},
      {"legendre_bs", params({48000, 3, 8000, 2000}), params({48000, 12, 9000, 3000})},
  };
  for (const Case& c : cases) {
    auto f = makeFilter(c.name, DF1, true);
    f->setParams(c.from);
    ASSERT_TRUE(f->isSetUp()) << c.name;
    f->setParams(c.to);
    ASSERT_TRUE(f->isSetUp()) << c.name << ": " << f->getSetupError();
    std::vector<double> x(1100, 0.0);
    x[0] = 1;
    for (int done = 0; done < 1100; done += 100) {
      double* block[] = {x.data() + done};
      f->process(100, block);
    }
    for (double v : x) ASSERT_TRUE(std::isfinite(v)) << c.name;

    // the glide ran: the impulse response differs from the target design's own
    auto direct = makeFilter(c.name, DF1);
    direct->setParams(c.to);
    std::vector<double> y(1100, 0.0);
    y[0] = 1;
    double* ch[] = {y.data()};
    direct->process(1100, ch);
    double diff = 0;
    for (int i = 0; i < 1024; ++i) diff = std::max(diff, std::fabs(x[i] - y[i]));
    EXPECT_GT(diff, 1e-6) << c.name;

    auto target = makeFilter(c.name);
    target->setParams(c.to);
    for (double fr : {0.0, 0.05, 0.15, 0.3, 0.45})
      EXPECT_EQ(f->response(fr), target->response(fr)) << c.name << " at " << fr;
  }
}

}  // namespace
}  // namespace dspfamilies
