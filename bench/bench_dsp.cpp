// links: korvel_dsp
// Float samples per second through a 4th-order Butterworth low pass (two stages) in each state
// form, beside a bare loop of the same biquad arithmetic (direct form I, two stages, offset).
#include <benchmark/benchmark.h>

#include <vector>

#include "Dsp.h"

namespace {

const int kBlock = 4096;

std::vector<float> signal() {
  std::vector<float> x(kBlock);
  unsigned s = 1;
  for (float& v : x) {
    s = s * 1103515245u + 12345u;
    v = static_cast<float>((s >> 8) & 0xffff) / 32768.0f - 1.0f;
  }
  return x;
}

Dsp::Params params() {
  Dsp::Params p;
  p[0] = 44100;
  p[1] = 4;
  p[2] = 3000;
  return p;
}

template <class Form>
void BM_Butterworth4(benchmark::State& state) {
  Dsp::FilterDesign<Dsp::Butterworth::Design::LowPass<50>, 1, Form> f;
  f.setParams(params());
  std::vector<float> x = signal();
  float* ch[1] = {x.data()};
  for (auto _ : state) {
    f.process(kBlock, ch);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK_TEMPLATE(BM_Butterworth4, Dsp::DirectFormI);
BENCHMARK_TEMPLATE(BM_Butterworth4, Dsp::DirectFormII);
BENCHMARK_TEMPLATE(BM_Butterworth4, Dsp::TransposedDirectFormI);
BENCHMARK_TEMPLATE(BM_Butterworth4, Dsp::TransposedDirectFormII);

template <class Form>
void BM_SmoothedButterworth4(benchmark::State& state) {
  Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<50>, 1, Form> f;
  f.setParams(params());
  std::vector<float> x = signal();
  float* ch[1] = {x.data()};
  for (auto _ : state) {
    f.process(kBlock, ch);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK_TEMPLATE(BM_SmoothedButterworth4, Dsp::DirectFormI);

// The same two sections written out by hand: what the filter object costs beyond the arithmetic.
void BM_BareBiquadLoop(benchmark::State& state) {
  Dsp::Butterworth::LowPass<50> design;
  design.setup(4, 44100, 3000);
  double c[2][5];
  for (int i = 0; i < 2; ++i) {
    c[i][0] = design[i].m_b0;
    c[i][1] = design[i].m_b1;
    c[i][2] = design[i].m_b2;
    c[i][3] = design[i].m_a1;
    c[i][4] = design[i].m_a2;
  }
  double w[2][4] = {};
  double offset = 1e-8;
  std::vector<float> x = signal();
  for (auto _ : state) {
    for (int n = 0; n < kBlock; ++n) {
      offset = -offset;
      double v = x[n];
      double ac = offset;
      for (int i = 0; i < 2; ++i) {
        const double y = c[i][0] * v + c[i][1] * w[i][2] + c[i][2] * w[i][0] - c[i][3] * w[i][3] -
                         c[i][4] * w[i][1] + ac;
        w[i][0] = w[i][2];
        w[i][1] = w[i][3];
        w[i][2] = v;
        w[i][3] = y;
        v = y;
        ac = 0;
      }
      x[n] = static_cast<float>(v);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(BM_BareBiquadLoop);

// A glide redesigns at every sample: the cost of one 1024-sample transition.
void BM_GlideButterworth4(benchmark::State& state) {
  Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<50>, 1, Dsp::DirectFormI> f;
  Dsp::Params p = params();
  f.setParams(p);
  std::vector<float> x(1024, 0.0f);
  float* ch[1] = {x.data()};
  bool up = true;
  for (auto _ : state) {
    p[2] = up ? 6000 : 3000;
    up = !up;
    f.setParams(p);
    f.process(1024, ch);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}

BENCHMARK(BM_GlideButterworth4);

}  // namespace
