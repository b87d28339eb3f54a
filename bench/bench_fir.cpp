// links: korvel_core korvel_fir korvel_support
// Samples per second through the default block processing of a chain stage (causal FIR with
// history) in AMI_GetWave, 32768-sample blocks, against the plain direct convolution it
// replaces (extended block, full convolution, copy back); the engine's paths side by side over
// the lengths its frame table covers (the table in TFIRBlock::frameFor is read off these); and
// the transform behind the framed path, one forward and one inverse per frame; the direct path on
// each kernel set.
#include <benchmark/benchmark.h>

#if defined(BENCH_FFTW)
#include <fftw3.h>
#endif

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TFIRBlock.h"
#include "TFIRTransform.h"
#include "TSpectrum.h"
#include "TSubStage.h"

using namespace KRV;

namespace {

const int kBlock = 32768;

std::vector<double> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g;
  std::vector<double> x(n);
  for (double& v : x) v = g(rng);
  return x;
}

// A chain stage that only has an impulse response.
class TFirStage : public TSubStage {
public:
  TFirStage(const std::vector<double>& h, TAMIModel* owner) : TSubStage("FFE", "FFE", 0, owner) {
    mImpResp = h;
  }
  bool setup() override { return true; }
  bool reset() override { return true; }
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string&, const TAMIParam*, TAMIModel* owner) const override {
    return new TFirStage(mImpResp, owner);
  }
};

void BM_StageGetWave(benchmark::State& state) {
  const size_t taps = static_cast<size_t>(state.range(0));
  TAMIParam tree;
  tree.parseData("(bench)");
  TAMIModel model(&tree, "bench", 1e-12, 32e-12);
  model.setCallPhase(TAMIInterface::PHASE_GETWAVE);
  TFirStage stage(noise(taps, 1), &model);
  const std::vector<double> input = noise(kBlock, 2);
  std::vector<double> block(input);
  for (auto _ : state) {
    block = input;
    stage.calcTDResp(block.data(), kBlock, nullptr);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_StageGetWave)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The block processing written out plainly: history and block joined, convolved in full,
// the block's part copied back.
void BM_PlainDirect(benchmark::State& state) {
  const size_t taps = static_cast<size_t>(state.range(0));
  const std::vector<double> h = noise(taps, 1);
  const std::vector<double> input = noise(kBlock, 2);
  std::vector<double> history(taps - 1, input[0]), block(input), e, y;
  for (auto _ : state) {
    block = input;
    e = history;
    e.insert(e.end(), block.begin(), block.end());
    TSpectrum::convolve(e, h, "FULL", &y);
    std::copy(y.begin() + history.size(), y.begin() + history.size() + kBlock, block.begin());
    std::copy(e.end() - history.size(), e.end(), history.begin());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PlainDirect)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The engine on one path: frame 0 sums directly; the others are the framed path with that
// frame length, around the lengths the cost model chooses from.
void engine(benchmark::State& state, size_t frame) {
  const size_t taps = static_cast<size_t>(state.range(0));
  const std::vector<double> h = noise(taps, 1);
  const std::vector<double> input = noise(kBlock, 2);
  std::vector<double> block(input);
  TFIRBlock fir;
  fir.forceFrame(frame);
  fir.start(h, 0.5);
  for (auto _ : state) {
    block = input;
    fir.process(block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
void BM_EngineDirect(benchmark::State& state) { engine(state, 0); }
void BM_EngineFramed(benchmark::State& state) {
  engine(state, static_cast<size_t>(state.range(1)));
}
// (259: the CTLE of the receiver rows.)
const std::vector<int64_t> kTableTaps = {96,   128,  160,  192,  224,  256,   259,   320,
                                          384,  512,  768,  1024, 1536, 2048,  3072,  4096,
                                          6144, 8192, 16384, 32768, 65536};
BENCHMARK(BM_EngineDirect)
    ->RangeMultiplier(2)
    ->Range(8, 64)
    ->ArgsProduct({{96, 128, 160, 192, 224, 256, 259, 320, 384, 512, 768, 1024}})
    ->Unit(benchmark::kMicrosecond);
// Each length with the frames from 8 up to the response's own length, leaving out those of more
// than 256 partitions, far from anything the table could choose.
BENCHMARK(BM_EngineFramed)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int64_t taps : kTableTaps)
        for (int64_t frame = 8; frame <= 2048 && frame <= taps; frame *= 2)
          if (taps <= 256 * frame) b->Args({taps, frame});
    })
    ->Unit(benchmark::kMicrosecond);

// The direct path on each kernel set the processor has (0 plain, 1 AVX, 2 AVX-512), all giving
// the same bits: how much each width gains at the lengths the CTLE rows use.
void BM_EngineDirectKernels(benchmark::State& state) {
  const TFIRBlock::KernelSet wanted = static_cast<TFIRBlock::KernelSet>(state.range(1));
  const TFIRBlock::KernelSet widest = TFIRBlock::useKernels(TFIRBlock::KERNELS_AVX512);
  if (TFIRBlock::useKernels(wanted) != wanted) {
    TFIRBlock::useKernels(widest);
    state.SkipWithError("not on this processor");
    return;
  }
  engine(state, 0);
  TFIRBlock::useKernels(widest);
}
BENCHMARK(BM_EngineDirectKernels)
    ->ArgsProduct({{64, 259}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

void BM_Transform(benchmark::State& state) {
  const size_t frame = static_cast<size_t>(state.range(0));
  TFIRTransform fft(frame);
  TFIRTransform::Buffer in(2 * frame), freq(2 * TFIRTransform::bins(frame)), out(2 * frame);
  const std::vector<double> x = noise(frame, 3);
  std::copy(x.begin(), x.end(), in.data());
  for (auto _ : state) {
    fft.forwardPadded(in.data(), freq.data());
    fft.inverse(freq.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame));
  state.SetLabel(TFIRTransform::library());
}
BENCHMARK(BM_Transform)->RangeMultiplier(2)->Range(16, 2048);

#if defined(BENCH_FFTW)
// FFTW's r2c and c2r of 2F points, planned as FFTW_ESTIMATE on aligned arrays, with its SIMD
// codelets (second argument 1, which it picks by the processor) and without (0): the
// transforms the framed path once took.
void BM_FftwTransform(benchmark::State& state) {
  const size_t frame = static_cast<size_t>(state.range(0));
  const unsigned flags = FFTW_ESTIMATE | (state.range(1) ? 0u : FFTW_NO_SIMD);
  const int n = static_cast<int>(2 * frame);
  TFIRTransform::Buffer in(2 * frame), freq(2 * TFIRTransform::bins(frame)), out(2 * frame);
  fftw_complex* bins = reinterpret_cast<fftw_complex*>(freq.data());
  const fftw_plan fwd = fftw_plan_dft_r2c_1d(n, in.data(), bins, flags);
  const fftw_plan inv = fftw_plan_dft_c2r_1d(n, bins, out.data(), flags);
  const std::vector<double> x = noise(frame, 3);
  std::copy(x.begin(), x.end(), in.data());
  for (auto _ : state) {
    fftw_execute(fwd);
    fftw_execute(inv);
    benchmark::DoNotOptimize(out.data());
  }
  fftw_destroy_plan(fwd);
  fftw_destroy_plan(inv);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame));
  state.SetLabel(state.range(1) ? "FFTW, SIMD" : "FFTW, no SIMD");
}
BENCHMARK(BM_FftwTransform)->ArgsProduct({{16, 32, 64, 128, 256, 512, 1024, 2048}, {0, 1}});
#endif

}  // namespace
