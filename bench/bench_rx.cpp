// links: dl
// Samples per second through the stand-alone receiver model (peaking filter, five adaptive DFE
// taps, bang-bang clock recovery) as a simulator drives it: the Linux shared object loaded by
// path, 1e6 NRZ bits at 32 samples per bit in blocks of 1024 bits, and the same at one bit per
// call. RX_BENCH_BASELINE may name further builds of the model (separated by ':'), which run the
// same benchmarks in the same process for a side-by-side figure.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchChannel.h"

namespace {

typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);

struct Library {
  InitFn init = nullptr;
  GetWaveFn getWave = nullptr;
  CloseFn close = nullptr;
};

bool load(const std::string& path, Library& lib) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "bench_rx: cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  lib.init = reinterpret_cast<InitFn>(dlsym(h, "AMI_Init"));
  lib.getWave = reinterpret_cast<GetWaveFn>(dlsym(h, "AMI_GetWave"));
  lib.close = reinterpret_cast<CloseFn>(dlsym(h, "AMI_Close"));
  return lib.init && lib.getWave && lib.close;
}

const int kSpb = 32;
const double kBit = 100e-12;
const double kStep = kBit / kSpb;
const long kBits = 1000000;

const std::vector<double>& channelWave() {
  static const std::vector<double> wave = makeChannelWave(kSpb, kStep);
  return wave;
}

void runModel(benchmark::State& state, const Library* lib, long blockBits) {
  const std::vector<double>& wave = channelWave();
  const size_t blockLen = static_cast<size_t>(blockBits * kSpb);
  std::vector<double> block(blockLen), clocks(static_cast<size_t>(blockBits) + 8);
  long failures = 0;
  for (auto _ : state) {
    std::string text = "(tessaly_QN_rx (Peaking_Filter_Config 4) (DFE_Gain 1e-5))";
    char* out = nullptr;
    char* msg = nullptr;
    void* handle = nullptr;
    if (lib->init(nullptr, 0, 0, kStep, kBit, &text[0], &out, &handle, &msg) != 1) {
      state.SkipWithError("AMI_Init failed");
      break;
    }
    size_t at = 0;
    for (long done = 0; done < kBits; done += blockBits) {
      const size_t n = static_cast<size_t>(std::min(blockBits, kBits - done) * kSpb);
      std::copy(wave.begin() + at, wave.begin() + at + n, block.begin());
      at = (at + n) % wave.size();
      if (lib->getWave(block.data(), static_cast<long>(n), clocks.data(), &out, handle) != 1)
        ++failures;
    }
    benchmark::DoNotOptimize(block.data());
    lib->close(handle);
  }
  if (failures) state.SkipWithError("AMI_GetWave failed");
  state.counters["Msamples/s"] =
      benchmark::Counter(static_cast<double>(kBits) * kSpb * 1e-6 *
                             static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Registers the benchmarks for the built model and for each baseline build named.
const bool registered = [] {
  static std::vector<std::pair<std::string, Library>> libs;
  std::vector<std::pair<std::string, std::string>> paths = {{"", RX_LIBRARY}};
  if (const char* extra = std::getenv("RX_BENCH_BASELINE")) {
    std::string list = std::string(extra) + ":";
    for (size_t start = 0, end; (end = list.find(':', start)) != std::string::npos; start = end + 1)
      if (end > start)
        paths.push_back(
            {"/baseline" + std::to_string(paths.size()), list.substr(start, end - start)});
  }
  libs.reserve(paths.size());
  for (const auto& p : paths) {
    Library lib;
    if (!load(p.second, lib)) continue;
    libs.push_back({p.first, lib});
    const Library* l = &libs.back().second;
    benchmark::RegisterBenchmark(("BM_RxModel_1024BitBlocks" + p.first).c_str(),
                                 [l](benchmark::State& s) { runModel(s, l, 1024); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("BM_RxModel_1BitBlocks" + p.first).c_str(),
                                 [l](benchmark::State& s) { runModel(s, l, 1); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
  return true;
}();

}  // namespace
