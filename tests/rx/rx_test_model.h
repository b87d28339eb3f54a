// What the receiver model's tests share: the entry points of the Linux shared object, one model
// instance as a simulator holds it, and test waveforms.
#ifndef RX_TEST_MODEL_H
#define RX_TEST_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/rx_waves.h"

extern "C" {
long AMI_Init(double* impulse_matrix, long row_size, long aggressors, double sample_interval,
              double bit_time, char* AMI_parameters_in, char** AMI_parameters_out,
              void** AMI_memory_handle, char** msg);
long AMI_GetWave(double* wave, long wave_size, double* clock_times, char** AMI_parameters_out,
                 void* AMI_memory);
long AMI_Close(void* AMI_memory);
}

namespace rxtest {

const double kTs = 10e-12;
const double kUI = 160e-12;  // 16 samples per unit interval

struct Model {
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  long status = 0;
  std::string printed;  // standard output of AMI_Init
  explicit Model(const std::string& params, double ts = kTs, double ui = kUI) {
    std::string text = params;
    std::vector<double> impulse(32, 0.0);
    impulse[2] = 1;
    testing::internal::CaptureStdout();
    status = AMI_Init(impulse.data(), 32, 0, ts, ui, &text[0], &out, &handle, &msg);
    std::fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(impulse[2], 1);  // the impulse response is not touched
  }
  ~Model() {
    if (handle) {
      EXPECT_EQ(AMI_Close(handle), 1);
    }
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  // One block in place; returns the clock times written before the terminator.
  std::vector<double> run(std::vector<double>& wave) {
    std::vector<double> clocks(wave.size() + 1, -2.0);
    EXPECT_EQ(AMI_GetWave(wave.data(), (long)wave.size(), clocks.data(), &out, handle), 1);
    size_t n = 0;
    while (n < clocks.size() && clocks[n] != -1.0) ++n;
    EXPECT_LT(n, clocks.size()) << "no terminator";
    clocks.resize(n);
    return clocks;
  }
  // The applied taps that the output parameters report.
  std::vector<double> taps() const {
    std::vector<double> t(5, std::nan(""));
    for (int k = 0; k < 5; ++k) {
      std::string key = "(tap" + std::to_string(k + 1) + " ";
      const char* p = std::strstr(out, key.c_str());
      if (p) t[k] = std::strtod(p + key.size(), nullptr);
    }
    return t;
  }
};

inline std::string rx(const std::string& groups) { return "(tessaly_QN_rx " + groups + ")"; }

// Two runs of one wave agree on their clock times: the same times in the same order, except
// that a run may still hold back its last few for a next call.
inline void expectSameClocks(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t common = std::min(a.size(), b.size());
  EXPECT_LE(std::max(a.size(), b.size()) - common, 2u);
  EXPECT_TRUE(common == 0 || std::memcmp(a.data(), b.data(), common * sizeof(double)) == 0);
}

// PRBS-7 bits of +-0.5 through a two-pole channel that leaves inter-symbol interference for the
// DFE and slow edges for the clock recovery.
inline std::vector<double> lossyWave(size_t bits, double spu, unsigned start) {
  std::vector<double> w((size_t)(bits * spu));
  unsigned state = start & 0x7f ? start & 0x7f : 1;
  double a = 0, b = 0, level = 0.5;
  for (size_t i = 0; i < w.size(); ++i) {
    if (std::floor(i / spu) != std::floor((i - 1.0) / spu)) {
      const unsigned bit = ((state >> 6) ^ (state >> 5)) & 1u;
      state = ((state << 1) | bit) & 0x7fu;
      level = bit ? 0.5 : -0.5;
    }
    a += 0.12 * (level - a);
    b += 0.35 * (a - b);
    w[i] = b;
  }
  return w;
}

// Numbers of a whitespace-separated text table in the reference folder; '#' lines are comments.
inline std::vector<std::vector<double>> readTable(const std::string& name) {
  std::ifstream f(std::string(RX_REF_DIR) + "/" + name);
  EXPECT_TRUE(f.good()) << name;
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::vector<double> row;
    for (double v; in >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace rxtest

#endif
