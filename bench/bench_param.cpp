// links: korvel_stages korvel_core korvel_support korvel_dsp
// How the time of reading a parameter string grows with its length, through AMI_Init as a host
// calls it: each row quadruples the length, and the fitted complexity (the "_BigO" and "_RMS"
// rows) should read N, a time per byte that does not grow with the string.
//  - openings that never close, ("(" ("(" ..., which AMI_Init refuses;
//  - a flat list of distinct keys under Model_Specific (each warned of as read by nothing);
//  - an FFE tap list of N taps, at one sample per bit, over a column of 64 samples.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "QuietStdout.h"

namespace {

const double kBit = 100e-12;

void runInit(benchmark::State& state, const std::string& params, long expect) {
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<char> in(params.begin(), params.end());
    in.push_back('\0');
    std::vector<double> column(64, 0.0);
    column[0] = 1.0;
    char* out = nullptr;
    char* msg = nullptr;
    void* handle = nullptr;
    state.ResumeTiming();
    const long ret =
        AMI_Init(column.data(), 64, 0, kBit, kBit, in.data(), &out, &handle, &msg);
    state.PauseTiming();
    if (handle) AMI_Close(handle);
    if (ret != expect) state.SkipWithError("AMI_Init did not return what the string gives");
    state.ResumeTiming();
  }
  state.SetComplexityN(static_cast<benchmark::IterationCount>(params.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * params.size()));
}

void BM_UnclosedOpenings(benchmark::State& state) {
  std::string params;
  for (int64_t i = 0; i < state.range(0); ++i) params += "(\"(\" ";
  runInit(state, params, 0);
}

void BM_ManyKeys(benchmark::State& state) {
  std::string params = "(demo_rx (MDL_SUB_MODS FFE)(Model_Specific";
  for (int64_t i = 0; i < state.range(0); ++i)
    params += " (K" + std::to_string(i) + " " + std::to_string(i) + ")";
  params += "))";
  runInit(state, params, 1);
}

void BM_FfeTapList(benchmark::State& state) {
  std::string params = "(demo_rx (MDL_SUB_MODS FFE)(FFE_PARM_TAPS \"";
  for (int64_t i = 0; i < state.range(0); ++i) params += i ? " 0.001" : "0.001";
  params += "\"))";
  runInit(state, params, 1);
}

}  // namespace

BENCHMARK(BM_UnclosedOpenings)
    ->RangeMultiplier(4)
    ->Range(5000, 320000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyKeys)
    ->RangeMultiplier(4)
    ->Range(2000, 128000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfeTapList)
    ->RangeMultiplier(4)
    ->Range(4000, 256000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
