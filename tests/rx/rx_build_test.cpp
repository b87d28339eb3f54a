// The signal path's builds for the processor's instruction sets give the same bits: every
// build the processor has runs the same waves as the plain x86-64 one (linked with the model's
// objects, whose switch between the builds the shared object does not export).
#include "rx_model.h"
#include "rx_test_model.h"

using namespace rxtest;

namespace {

struct BuildRun {
  std::vector<double> wave, clocks;
  std::string out;
};

BuildRun runWith(int build, const std::string& params, const std::vector<double>& input) {
  EXPECT_EQ(rx_model_use_builds(build), build);
  Model m(params);
  BuildRun r;
  r.wave = input;
  const size_t block = 1000;
  for (size_t at = 0; at < r.wave.size(); at += block) {
    std::vector<double> part(r.wave.begin() + at,
                             r.wave.begin() + std::min(r.wave.size(), at + block));
    const std::vector<double> c = m.run(part);
    std::copy(part.begin(), part.end(), r.wave.begin() + at);
    r.clocks.insert(r.clocks.end(), c.begin(), c.end());
  }
  r.out = m.out ? m.out : "";
  return r;
}

}  // namespace

TEST(RxBuilds, EveryBuildGivesThePlainBuildsBits) {
  const int widest = rx_model_use_builds(2);
  const std::vector<double> input = lossyWave(3000, kUI / kTs, 3);
  // Filter and DFE on, off and fixed; taps at their limits and coarse tap steps.
  const std::vector<std::string> settings = {
      rx("(DFE_Gain 1e-4) (Peaking_Filter_Config 7)"),
      rx("(DFE_Mode 2) (DFE_TAPS (tap1 0.1) (tap2 -0.05) (tap5 0.02))"),
      rx("(DFE_Mode 1) (Peaking_Filter_Config 20)"),
      rx("(Peaking_Filter_Mode 1) (DFE_Gain 1e-3) (DFE_Tap_Step 1e-3) (DFE_Max_Tap 0.05)"
         " (DFE_Min_Tap -0.02) (CDR_Step 0.05) (CDR_Count 8)"),
      rx("(CDR_Mode 1) (CDR_Ref 3e-4) (DFE_Gain 1e-5)")};
  for (const std::string& params : settings) {
    SCOPED_TRACE(params);
    const BuildRun plain = runWith(0, params, input);
    EXPECT_GT(plain.clocks.size(), 2900u);
    for (int build = 1; build <= widest; ++build) {
      SCOPED_TRACE(build);
      const BuildRun other = runWith(build, params, input);
      EXPECT_TRUE(same(other.wave, plain.wave));
      EXPECT_TRUE(same(other.clocks, plain.clocks));
      EXPECT_EQ(other.out, plain.out);
    }
  }
  rx_model_use_builds(2);
  std::printf("builds compared: plain to %d\n", widest);
}
