// links: korvel_stages korvel_core korvel_support korvel_dsp
// Samples per second through a receiver chain in AMI_GetWave: a CTLE of 3 poles and 2 zeros and
// a DFE with clock recovery, 1e6 NRZ bits at 32 samples per bit in blocks of 1024 bits, with
// fixed taps and with LMS-adapted taps; and the DFE with clock recovery alone. Memory must not
// grow with the number of blocks: the counter live_bytes_growth is the heap in use after the
// last full block minus that after the 16th.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "TCTLE.h"
#include "TDFE.h"

namespace {

// Bytes the allocator holds for the program (glibc).
long long liveBytes() { return static_cast<long long>(mallinfo2().uordblks); }

const int kSpb = 32;
const double kBit = 100e-12;
const double kStep = kBit / kSpb;
const long kBits = 1000000;
const long kBlockBits = 1024;

// PRBS-7 NRZ (+-0.5) through a lossy channel (two real poles at 2 and 6 GHz), one period of
// 127 * 1024 bits made circular so that consecutive blocks run on without a seam.
const std::vector<double>& channelWave() {
  static std::vector<double> wave;
  if (!wave.empty()) return wave;
  const long bits = 127 * kBlockBits;
  std::vector<double> nrz(static_cast<size_t>(bits * kSpb));
  unsigned state = 0x7f;
  for (long b = 0; b < bits; ++b) {
    const unsigned bit = ((state >> 6) ^ (state >> 5)) & 1u;
    state = ((state << 1) | bit) & 0x7fu;
    std::fill(nrz.begin() + b * kSpb, nrz.begin() + (b + 1) * kSpb, bit ? 0.5 : -0.5);
  }
  wave = nrz;
  for (double fc : {2e9, 6e9}) {
    const double a = std::exp(-2.0 * M_PI * fc * kStep);
    double y = 0.0;
    for (int pass = 0; pass < 2; ++pass)  // the second pass starts from the steady state
      for (double& v : wave) v = y = a * y + (1.0 - a) * v;
  }
  return wave;
}

const char* const kCdr =
    " (CDR_PARM_DELTA 0.2) (CDR_PARM_ALPHA 0.05) (CDR_PARM_LOCK 64) (CDR_PARM_LOCTOL 0.5)"
    " (CDR_PARM_LOCLEN 16)";
const char* const kCtle =
    " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"4 10 25\") (CTLE_PARM_ZERO \"1.5 20\")"
    " (CTLE_PARM_OFST 0)";

void runChain(benchmark::State& state, const std::string& params) {
  // The stage types register themselves when their code is linked in.
  static const bool linked = [] {
    KRV::TDFE dfe;
    KRV::TCTLE ctle;
    return true;
  }();
  (void)linked;
  const std::vector<double>& wave = channelWave();
  const size_t blockLen = static_cast<size_t>(kBlockBits * kSpb);
  std::vector<double> block(blockLen), clocks(blockLen + 1);
  long long growth = 0;
  long failures = 0;
  for (auto _ : state) {
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    std::vector<double> impulse(kSpb * 64, 0.0);
    impulse[0] = 1.0;
    char* paramsOut = nullptr;
    char* msg = nullptr;
    void* handle = nullptr;
    if (AMI_Init(impulse.data(), static_cast<long>(impulse.size()), 0, kStep, kBit, text.data(),
                 &paramsOut, &handle, &msg) != 1) {
      state.SkipWithError("AMI_Init failed");
      break;
    }
    long long afterFirst = 0;
    size_t at = 0;
    for (long done = 0; done < kBits; done += kBlockBits) {
      const long bits = std::min(kBlockBits, kBits - done);
      const size_t n = static_cast<size_t>(bits * kSpb);
      std::copy(wave.begin() + at, wave.begin() + at + n, block.begin());
      at = (at + n) % wave.size();
      if (AMI_GetWave(block.data(), static_cast<long>(n), clocks.data(), &paramsOut, handle) != 1)
        ++failures;
      // Warm-up first; the short last block may bring buffers of its own size once.
      if (done == 16 * kBlockBits) afterFirst = liveBytes();
      if (done + 2 * kBlockBits > kBits && bits == kBlockBits)
        growth = std::max(growth, liveBytes() - afterFirst);
    }
    benchmark::DoNotOptimize(block.data());
    AMI_Close(handle);
  }
  if (failures) state.SkipWithError("AMI_GetWave failed");
  const double samples = static_cast<double>(kBits) * kSpb;
  state.counters["Msamples/s"] = benchmark::Counter(
      samples * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["live_bytes_growth"] = static_cast<double>(growth);
}

void BM_CtleDfeFixedTaps(benchmark::State& state) {
  runChain(state, std::string("(bench_rx (MDL_SUB_MODS \"CTLE DFE\")") + kCtle +
                      " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3)"
                      " (DFE_PARM_TAPS 0.25,0.05,0.03,0.02)" +
                      kCdr + ")");
}

void BM_CtleDfeAdaptedTaps(benchmark::State& state) {
  runChain(state, std::string("(bench_rx (MDL_SUB_MODS \"CTLE DFE\")") + kCtle +
                      " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3) (DFE_PARM_NTAP 4)"
                      " (DFE_PARM_GAIN 0.002) (DFE_PARM_NAVE 16)" +
                      kCdr + ")");
}

void BM_DfeCdrAlone(benchmark::State& state) {
  runChain(state, std::string("(bench_rx (MDL_SUB_MODS DFE)") +
                      " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3)"
                      " (DFE_PARM_TAPS 0.25,0.05,0.03,0.02)" +
                      kCdr + ")");
}

}  // namespace

BENCHMARK(BM_CtleDfeFixedTaps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CtleDfeAdaptedTaps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DfeCdrAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
