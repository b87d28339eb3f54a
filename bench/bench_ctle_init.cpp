// links: korvel_stages korvel_core korvel_support korvel_dsp
// The time of AMI_Init with a CTLE from a frequency table beside the same CTLE from its poles
// and zeros, at one sample interval, in one run: each iteration builds the model from the table
// and then from the poles and zeros (the order turned every other iteration), each timed by the
// clock, and the counter table_vs_pz is the table's total time over the poles and zeros'. The
// CTLE: zeros at 0.5 and 2.5 GHz, poles at 1, 6 and 25 GHz, 0 dB at 0 Hz; the table holds it
// from 0 to 100 GHz in 2,001 rows (or 401, where the name says so) of dB and degrees. The
// impulse column is a unit impulse 8 ns long at the sample interval.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "QuietStdout.h"

#include "KRVAMIEntry.h"
#include "TCTLE.h"

namespace {

const double kBit = 100e-12;
const double kColumn = 8e-9;

// The table file of the CTLE in rows rows from 0 to 100 GHz, written once per row count.
std::string tableFile(int rows) {
  const std::string path =
      "/tmp/bench_ctle_init_" + std::to_string(getpid()) + "_" + std::to_string(rows) + ".csv";
  std::ifstream have(path);
  if (have.good()) return path;
  std::ofstream out(path);
  out << "freq,dB,deg\n";
  const double twoPi = 6.283185307179586;
  char line[96];
  for (int i = 0; i < rows; ++i) {
    const double f = 100e9 * i / (rows - 1);
    const std::complex<double> s(0.0, twoPi * f);
    const double z[2] = {0.5e9, 2.5e9}, p[3] = {1e9, 6e9, 25e9};
    std::complex<double> h(1.0, 0.0);
    for (double v : z) h *= (s + twoPi * v) / (twoPi * v);
    for (double v : p) h *= (twoPi * v) / (s + twoPi * v);
    std::snprintf(line, sizeof line, "%.10g,%.12g,%.12g\n", f, 20.0 * std::log10(std::abs(h)),
                  std::arg(h) * 180.0 / 3.141592653589793);
    out << line;
  }
  return path;
}

// The seconds one AMI_Init of params takes; negative when it fails.
double initSeconds(const std::string& params, double ts) {
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> impulse(static_cast<size_t>(std::lround(kColumn / ts)), 0.0);
  impulse[0] = 1.0 / ts;
  char* paramsOut = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  QuietStdout quiet;
  const auto start = std::chrono::steady_clock::now();
  const long rc = AMI_Init(impulse.data(), static_cast<long>(impulse.size()), 0, ts, kBit,
                           text.data(), &paramsOut, &handle, &msg);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (handle) AMI_Close(handle);
  return rc == 1 ? seconds : -1.0;
}

// Arguments: the sample interval in fs, the table's rows.
void BM_CtleTableInit(benchmark::State& state) {
  static const KRV::TCTLE linked;  // the stage registers itself from its own source
  (void)linked;
  const double ts = static_cast<double>(state.range(0)) * 1e-15;
  const std::string table =
      "(bench (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" +
      tableFile(static_cast<int>(state.range(1))) + "\") (CTLE_PARM_INDX 1))";
  const std::string pz =
      "(bench (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_ZERO \"0.5 2.5\")"
      " (CTLE_PARM_POLE \"1 6 25\") (CTLE_PARM_OFST 0))";
  double tableTotal = 0.0, pzTotal = 0.0;
  long turn = 0;
  for (auto _ : state) {
    double t = 0.0, p = 0.0;
    if (turn++ % 2 == 0) {
      t = initSeconds(table, ts);
      p = initSeconds(pz, ts);
    } else {
      p = initSeconds(pz, ts);
      t = initSeconds(table, ts);
    }
    if (t < 0.0 || p < 0.0) {
      state.SkipWithError("AMI_Init failed");
      break;
    }
    tableTotal += t;
    pzTotal += p;
    state.SetIterationTime(t);
  }
  if (pzTotal > 0.0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["table_ms"] = 1e3 * tableTotal / n;
    state.counters["pz_ms"] = 1e3 * pzTotal / n;
    state.counters["table_vs_pz"] = tableTotal / pzTotal;
  }
}

BENCHMARK(BM_CtleTableInit)
    ->ArgNames({"ts_fs", "rows"})
    ->Args({500, 2001})
    ->Args({1000, 2001})
    ->Args({3125, 2001})
    ->Args({10000, 2001})
    ->Args({20000, 2001})
    ->Args({1000, 401})
    ->Args({10000, 401})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
