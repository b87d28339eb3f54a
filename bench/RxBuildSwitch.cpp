// The stand-alone receiver's bench build: the model's own objects and this switch, through
// which the benchmarks hold its block loop to a narrower build than the processor has (0 plain,
// 1 SSE4.1, 2 AVX-512). The deliverable's shared object exports the three entry points only.
#include "rx_model.h"

extern "C" __attribute__((visibility("default"))) int tessaly_QN_rx_bench_use_builds(int wanted) {
  return rx_model_use_builds(wanted);
}
