// Every design against scipy.signal (Chebyshev I and II, elliptic, Bessel) or a closed form
// (the shelves, Legendre), from ref/responses.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "designs.h"
#include "refdata.h"

namespace dspfamilies {
namespace {

// Worst deviation allowed, relative to the case's largest reference magnitude. The elliptic
// prototype sums its nome series only until the terms fall below 1e-7, which leaves its zero
// frequencies some 1e-9 off; narrow transitions (rolloff well below 0) magnify that to a few
// 1e-6 (summed to 1e-17 the same cases agree to 1e-10).
double tolerance(const ResponseCase& c) {
  if (c.name.compare(0, 5, "ellip") == 0) return c.params[c.numParams - 1] < -2 ? 1e-5 : 1e-7;
  return 1e-11;
}

// Band designs whose edges leave (0, fs/2) are refused by every family.
bool bandOutside(const ResponseCase& c) {
  const bool band = c.name.find("_bp") != std::string::npos ||
                    c.name.find("_bs") != std::string::npos;
  if (!band || c.name.find("_bsh") != std::string::npos) return false;
  const double fs = c.params[0], fc = c.params[2], bw = c.params[3];
  return fc - bw / 2 <= 0 || fc + bw / 2 >= fs / 2;
}

TEST(DspFamiliesReference, EveryCaseMatches) {
  const std::vector<ResponseCase> cases = readResponses();
  ASSERT_GT(cases.size(), 300u) << "reference data missing: " << refPath("responses.txt");

  std::map<std::string, double> worst;
  for (const ResponseCase& c : cases) {
    std::unique_ptr<Dsp::Filter> f = makeFilter(c.name);
    ASSERT_TRUE(f) << c.name;
    ASSERT_EQ(f->getNumParams(), c.numParams) << c.name;
    f->setParams(c.params);
    std::string label = c.name;
    for (int i = 1; i < c.numParams; ++i) label += " " + std::to_string(c.params[i]);
    if (bandOutside(c)) {
      EXPECT_STREQ(f->getSetupError(), Dsp::Refusal::bandEdge) << label;
      continue;
    }
    ASSERT_TRUE(f->isSetUp()) << label << ": " << f->getSetupError();

    double peak = 0;
    for (const auto& v : c.values) peak = std::max(peak, std::abs(v));
    double err = 0;
    for (size_t i = 0; i < c.freqs.size(); ++i) {
      const std::complex<double> h = f->response(c.freqs[i]);
      const double d = c.magnitudeOnly ? std::fabs(std::abs(h) - c.values[i].real())
                                       : std::abs(h - c.values[i]);
      err = std::max(err, d / peak);
    }
    EXPECT_LE(err, tolerance(c)) << label;
    double& w = worst[c.name];
    w = std::max(w, err);
  }
  for (const auto& w : worst) std::printf("  %-12s worst %.2e\n", w.first.c_str(), w.second);
}

}  // namespace
}  // namespace dspfamilies
