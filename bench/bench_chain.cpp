// links: korvel_stages korvel_core korvel_support korvel_dsp
// Samples per second through model chains in AMI_GetWave, and the time of AMI_Init. 1e6 NRZ
// bits at 32 samples per bit through a lossy channel, in blocks of 1024 bits (one bit where
// the name says so):
//  - CTLE of 3 poles and 2 zeros with a DFE of 4 fixed or LMS taps and clock recovery, and the
//    DFE with clock recovery alone;
//  - the filter stage (Butterworth low pass of order 4 and 8 in each state form) beside a
//    plain cascade loop of the same sections and the same single-precision arithmetic;
//  - the VCO and the path stage's soft compression, which take a sine or an exponential per
//    sample, beside plain loops of the same recurrences on the C library's functions;
//  - AMI_Init of the receiver example (examples/rx_ctle_dfe).
// The receiver rows of the speed table, beside a plain loop and the public reference
// receiver, are bench_receivers.
// Memory must not grow with the number of blocks: the counter live_bytes_growth is the heap in
// use after the last full block minus that after the 16th.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchChannel.h"
#include "QuietStdout.h"

#include "Dsp.h"
#include "KRVAMIEntry.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TDSP.h"
#include "TPTH.h"
#include "TVCO.h"

namespace {

// Bytes the allocator holds for the program (glibc).
long long liveBytes() { return static_cast<long long>(mallinfo2().uordblks); }

const int kSpb = 32;
const double kBit = 100e-12;
const double kStep = kBit / kSpb;
const long kBits = 1000000;
const long kBlockBits = 1024;

const std::vector<double>& channelWave() {
  static const std::vector<double> wave = makeChannelWave(kSpb, kStep);
  return wave;
}

const char* const kCdr =
    " (CDR_PARM_DELTA 0.2) (CDR_PARM_ALPHA 0.05) (CDR_PARM_LOCK 64) (CDR_PARM_LOCTOL 0.5)"
    " (CDR_PARM_LOCLEN 16)";
const char* const kCtle =
    " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"4 10 25\") (CTLE_PARM_ZERO \"1.5 20\")"
    " (CTLE_PARM_OFST 0)";
const char* const kDfeNrz = " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3)";

// The stage types register themselves when their code is linked in.
void linkStages() {
  static const bool linked = [] {
    KRV::TDFE dfe;
    KRV::TCTLE ctle;
    KRV::TDSP dsp;
    KRV::TVCO vco;
    KRV::TPTH pth;
    return true;
  }();
  (void)linked;
}

void* openModel(benchmark::State& state, const std::string& params) {
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> impulse(kSpb * 64, 0.0);
  impulse[0] = 1.0 / kStep;
  char* paramsOut = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  if (AMI_Init(impulse.data(), static_cast<long>(impulse.size()), 0, kStep, kBit, text.data(),
               &paramsOut, &handle, &msg) != 1) {
    state.SkipWithError("AMI_Init failed");
    if (handle) AMI_Close(handle);
    return nullptr;
  }
  return handle;
}

void setRate(benchmark::State& state, long long growth) {
  const double samples = static_cast<double>(kBits) * kSpb;
  state.counters["Msamples/s"] = benchmark::Counter(
      samples * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["live_bytes_growth"] = static_cast<double>(growth);
}

// 1e6 bits of the channel wave in blocks of blockBits bits: each block is copied into block
// and handed to process(samples, count, bits done before it, bits in it).
template <class Process>
void feedBits(long blockBits, std::vector<double>& block, Process process) {
  const std::vector<double>& wave = channelWave();
  size_t at = 0;
  for (long done = 0; done < kBits; done += blockBits) {
    const long bits = std::min(blockBits, kBits - done);
    const size_t n = static_cast<size_t>(bits * kSpb);
    std::copy(wave.begin() + at, wave.begin() + at + n, block.begin());
    at = (at + n) % wave.size();
    process(block.data(), n, done, bits);
    benchmark::DoNotOptimize(block.data());
  }
}

// 1e6 bits through the model in blocks of blockBits bits; the model is built outside the time.
void runChain(benchmark::State& state, const std::string& params, long blockBits = kBlockBits) {
  linkStages();
  QuietStdout quiet;
  channelWave();
  const size_t blockLen = static_cast<size_t>(blockBits * kSpb);
  std::vector<double> block(blockLen), clocks(blockLen + 1);
  long long growth = 0;
  long failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    void* handle = openModel(state, params);
    state.ResumeTiming();
    if (!handle) break;
    char* paramsOut = nullptr;
    long long afterFirst = 0;
    feedBits(blockBits, block, [&](double* x, size_t n, long done, long bits) {
      if (AMI_GetWave(x, static_cast<long>(n), clocks.data(), &paramsOut, handle) != 1) ++failures;
      // Warm-up first; the short last block may bring buffers of its own size once.
      if (done == 16 * blockBits) afterFirst = liveBytes();
      if (done + 2 * blockBits > kBits && bits == blockBits)
        growth = std::max(growth, liveBytes() - afterFirst);
    });
    state.PauseTiming();
    AMI_Close(handle);
    state.ResumeTiming();
  }
  if (failures) state.SkipWithError("AMI_GetWave failed");
  setRate(state, growth);
}

std::string model(const char* name, const std::string& stages, const std::string& keys) {
  return std::string("(") + name + " (MDL_SUB_MODS \"" + stages + "\")" + keys + ")";
}

void BM_CtleDfeFixedTaps(benchmark::State& state) {
  runChain(state, model("bench_rx", "CTLE DFE",
                        std::string(kCtle) + kDfeNrz + " (DFE_PARM_TAPS 0.25,0.05,0.03,0.02)" +
                            kCdr));
}

void BM_CtleDfeAdaptedTaps(benchmark::State& state) {
  runChain(state, model("bench_rx", "CTLE DFE",
                        std::string(kCtle) + kDfeNrz +
                            " (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.002) (DFE_PARM_NAVE 16)" + kCdr));
}

void BM_DfeCdrAlone(benchmark::State& state) {
  runChain(state, model("bench_rx", "DFE",
                        std::string(kDfeNrz) + " (DFE_PARM_TAPS 0.25,0.05,0.03,0.02)" + kCdr));
}

BENCHMARK(BM_CtleDfeFixedTaps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CtleDfeAdaptedTaps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DfeCdrAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The filter stage's Butterworth low pass: 8 GHz at 320 GS/s.
const double kFilterCut = 8e9;

const char* formKeyword(int form) {
  static const char* const words[] = {"FLT_FORM_DIRECT1", "FLT_FORM_DIRECT2", "FLT_FORM_TRANSP1",
                                      "FLT_FORM_TRANSP2"};
  return words[form];
}

template <int Order, int Form>
void BM_FilterStage(benchmark::State& state) {
  std::ostringstream keys;
  keys << " (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FTTYPE FLT_TYPE_LP) (AMI_DSP_FTFORM "
       << formKeyword(Form) << ") (AMI_DSP_ORDER " << Order << ") (AMI_DSP_FC " << kFilterCut
       << ")";
  runChain(state, model("bench_dsp", "DSP", keys.str()));
}

// The plain kernel: the same sections, the stage's single precision (each input and output
// rounded to float, the arithmetic in double) and the same alternating offset in the first
// section, written as a loop over a fixed number of sections with everything local.
struct PlainDF1 {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x, const double* c, double ac) {
    const double y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2 + ac;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};
struct PlainDF2 {
  double w1 = 0, w2 = 0;
  double step(double x, const double* c, double ac) {
    const double w = x - c[3] * w1 - c[4] * w2 + ac;
    const double y = c[1] * w1 + c[0] * w + c[2] * w2;
    w2 = w1;
    w1 = w;
    return y;
  }
};
struct PlainTDF1 {
  double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  double step(double x, const double* c, double) {
    const double v = x + s1;
    const double y = c[0] * v + s3;
    s1 = s2 - c[3] * v;
    s2 = -c[4] * v;
    s3 = c[1] * v + s4;
    s4 = c[2] * v;
    return y;
  }
};
struct PlainTDF2 {
  double s1 = 0, s2 = 0;
  double step(double x, const double* c, double ac) {
    const double y = c[0] * x + s1 + ac;
    s1 = c[1] * x + s2 - c[3] * y;
    s2 = c[2] * x - c[4] * y;
    return y;
  }
};

template <int Form>
struct PlainForm;
template <>
struct PlainForm<0> {
  typedef PlainDF1 type;
};
template <>
struct PlainForm<1> {
  typedef PlainDF2 type;
};
template <>
struct PlainForm<2> {
  typedef PlainTDF1 type;
};
template <>
struct PlainForm<3> {
  typedef PlainTDF2 type;
};

template <int Sections, class Section>
void plainBlock(double (&c)[Sections][5], Section (&s)[Sections], double& offset, double* x,
                size_t n) {
  for (size_t i = 0; i < n; ++i) {
    offset = -offset;
    double v = static_cast<float>(x[i]);
    v = s[0].step(v, c[0], offset);
    for (int k = 1; k < Sections; ++k) v = s[k].step(v, c[k], 0.0);
    x[i] = static_cast<float>(v);
  }
}

template <int Order, int Form>
void BM_PlainCascade(benchmark::State& state) {
  const int sections = Order / 2;
  Dsp::Butterworth::LowPass<50> design;
  design.setup(Order, 1.0 / kStep, kFilterCut);
  double c[Order / 2][5];
  for (int k = 0; k < sections; ++k) {
    c[k][0] = design[k].m_b0;
    c[k][1] = design[k].m_b1;
    c[k][2] = design[k].m_b2;
    c[k][3] = design[k].m_a1;
    c[k][4] = design[k].m_a2;
  }
  channelWave();
  std::vector<double> block(static_cast<size_t>(kBlockBits * kSpb));
  for (auto _ : state) {
    typename PlainForm<Form>::type s[Order / 2];
    double offset = 1e-8;
    feedBits(kBlockBits, block, [&](double* x, size_t n, long, long) {
      plainBlock(c, s, offset, x, n);
    });
  }
  setRate(state, 0);
}

#define KRV_FILTER_ROW(order, form)                                                       \
  BENCHMARK_TEMPLATE2(BM_FilterStage, order, form)->Unit(benchmark::kMillisecond)->MinTime(1.0); \
  BENCHMARK_TEMPLATE2(BM_PlainCascade, order, form)->Unit(benchmark::kMillisecond)->MinTime(1.0);
KRV_FILTER_ROW(4, 0)
KRV_FILTER_ROW(4, 1)
KRV_FILTER_ROW(4, 2)
KRV_FILTER_ROW(4, 3)
KRV_FILTER_ROW(8, 0)
KRV_FILTER_ROW(8, 1)
KRV_FILTER_ROW(8, 2)
KRV_FILTER_ROW(8, 3)
#undef KRV_FILTER_ROW

// The VCO (sine wave) and its recurrence written out as a loop with the C library's sine.
const double kVcoGain = 3e10, kVcoFreq = 4e10, kVcoPhase = 0.7;

void BM_VcoStage(benchmark::State& state) {
  std::ostringstream keys;
  keys << " (VCO_PARM_KVAL " << kVcoGain << ") (VCO_PARM_FREQ " << kVcoFreq
       << ") (VCO_PARM_INIP " << kVcoPhase << ")";
  runChain(state, model("bench_vco", "VCO", keys.str()));
}

void BM_PlainVcoLoop(benchmark::State& state) {
  const double twoPi = 6.28318530717958;
  channelWave();
  std::vector<double> block(static_cast<size_t>(kBlockBits * kSpb));
  for (auto _ : state) {
    double phase = kVcoPhase, count = 0.0;
    const double perVolt = twoPi * kVcoGain * kStep, carrier = twoPi * kVcoFreq;
    feedBits(kBlockBits, block, [&](double* x, size_t n, long, long) {
      for (size_t i = 0; i < n; ++i) {
        phase = phase + perVolt * x[i];
        const double theta = phase + carrier * count * kStep + twoPi;
        double reduced = theta - std::floor(theta / twoPi) * twoPi;
        if (reduced < 0.0) reduced = 0.0;
        if (reduced >= twoPi) reduced -= twoPi;
        x[i] = std::sin(reduced);
        count = count + 1.0;
      }
    });
  }
  setRate(state, 0);
}

// The path stage compressing softly above 0.15 V and below -0.15 V (most samples of the
// channel wave), and the same knees as a loop with the C library's exponential.
void BM_PathSoftCompression(benchmark::State& state) {
  runChain(state, model("bench_pth", "PTH",
                        " (PTH_COMP_VOLH 0.3) (PTH_COMP_VOLL -0.3) (PTH_COMP_BAND 0.15)"));
}

void BM_PlainSoftCompression(benchmark::State& state) {
  const double top = 0.3, bottom = -0.3, band = 0.15, max = 0.5, min = -0.5;
  const double highKnee = top - band, lowKnee = bottom + band;
  const double highSlope = band / (max - highKnee), lowSlope = band / (lowKnee - min);
  const auto soft = [band](double d) { return d * std::exp(-10.0 * (band - std::min(d, band))); };
  channelWave();
  std::vector<double> block(static_cast<size_t>(kBlockBits * kSpb));
  for (auto _ : state) {
    feedBits(kBlockBits, block, [&](double* x, size_t n, long, long) {
      for (size_t i = 0; i < n; ++i)
        if (x[i] > highKnee) x[i] = highKnee + highSlope * soft(x[i] - highKnee);
      for (size_t i = 0; i < n; ++i)
        if (x[i] > top) x[i] = top;
      for (size_t i = 0; i < n; ++i)
        if (x[i] < lowKnee) x[i] = lowKnee - lowSlope * soft(lowKnee - x[i]);
      for (size_t i = 0; i < n; ++i)
        if (x[i] < bottom) x[i] = bottom;
    });
  }
  setRate(state, 0);
}

BENCHMARK(BM_VcoStage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainVcoLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PathSoftCompression)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainSoftCompression)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// AMI_Init of the receiver example with its channel, as the simulator stand-in passes it (in
// 1/s); each iteration builds one model, the close is outside the time.
void BM_AmiInitExample(benchmark::State& state) {
  linkStages();
  const std::string folder = std::string(KORVEL_SOURCE_DIR) + "/examples/rx_ctle_dfe/";
  std::ifstream paramsFile(folder + "rx.params");
  std::stringstream text;
  text << paramsFile.rdbuf();
  const std::string params = text.str();
  std::vector<double> column;
  std::ifstream csv(folder + "channel.csv");
  std::string line;
  std::getline(csv, line);  // header
  while (std::getline(csv, line)) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos) column.push_back(std::stod(line.substr(comma + 1)) / kStep);
  }
  if (params.empty() || column.empty()) {
    state.SkipWithError("the example's files are missing");
    return;
  }
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<char> in(params.begin(), params.end());
    in.push_back('\0');
    std::vector<double> impulse(column);
    char* paramsOut = nullptr;
    char* msg = nullptr;
    void* handle = nullptr;
    state.ResumeTiming();
    const long ok = AMI_Init(impulse.data(), static_cast<long>(impulse.size()), 0, kStep, kBit,
                             in.data(), &paramsOut, &handle, &msg);
    state.PauseTiming();
    if (handle) AMI_Close(handle);
    if (ok != 1) state.SkipWithError("AMI_Init failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AmiInitExample)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
