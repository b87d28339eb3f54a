// links: korvel_stages korvel_core korvel_support korvel_dsp
// AMI_Init with a large table encrypted against the same table in the clear, in one process
// and one run: a preset table of one-digit cells of 20 MB (543,542 rows), chosen by its last
// row and by criteria (every row searched), and a CTLE frequency table of 10^6 rows. Each
// iteration runs both, the order swapped every other iteration; "ratio" is the fastest
// encrypted AMI_Init over the fastest in the clear (the goal: 2 at the most), beside each one's
// milliseconds.
//   bench_encrypted_tables --benchmark_filter=Preset
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "PresetTableRun.h"
#include "QuietStdout.h"
#include "TCTLE.h"
#include "TEncDecUtil.h"
#include "TFFE.h"

namespace {

const char* const kPhrase = "Bm4-tbl#9";

// A CTLE frequency table of one pole at 10 GHz, magnitude and phase in degrees, in steps of
// 1 MHz from 0 Hz (10^6 rows reach the sampling rate of 1 ps).
std::string ctleText(long rows) {
  std::ostringstream t;
  t.precision(10);
  t << "freq,Mag1,Ph1\n";
  for (long i = 0; i < rows; ++i) {
    const double f = 1e6 * static_cast<double>(i);
    const double x = f / 1e10;
    t << f << ',' << 1.0 / std::sqrt(1.0 + x * x) << ',' << -std::atan(x) * 180.0 / M_PI << '\n';
  }
  return t.str();
}

// The table in the clear and encrypted, in the temporary folder while the benchmark runs.
struct TablePair {
  std::string clear, encrypted;
  size_t bytes = 0;
  TablePair(const std::string& stem, const std::string& text) : bytes(text.size()) {
    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string base = dir + "/bench_enc_" + std::to_string(getpid()) + "_" + stem;
    clear = base + ".csv";
    encrypted = base + ".ENS";
    std::ofstream(clear, std::ios::binary) << text;
    std::ofstream(encrypted, std::ios::binary) << KRV::TEncDecUtil::encryptStrToStr(text, kPhrase);
  }
  ~TablePair() {
    std::remove(clear.c_str());
    std::remove(encrypted.c_str());
  }
};

// paramsOf(path) is the chain's string on a table file.
template <typename Params>
void compare(benchmark::State& state, const TablePair& tables, Params paramsOf) {
  setenv(KRV::TEncDecUtil::sPassPhraseVar, kPhrase, 1);
  const std::string clear = paramsOf(tables.clear), encrypted = paramsOf(tables.encrypted);
  double bestClear = std::numeric_limits<double>::infinity(), bestEncrypted = bestClear;
  bool failed = false;
  long n = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      const bool clearFirst = n++ % 2 == 0;
      double first = 0.0, second = 0.0;
      failed = initOnColumn(clearFirst ? clear : encrypted, &first) != 1 || failed;
      failed = initOnColumn(clearFirst ? encrypted : clear, &second) != 1 || failed;
      bestClear = std::min(bestClear, clearFirst ? first : second);
      bestEncrypted = std::min(bestEncrypted, clearFirst ? second : first);
    }
  }
  if (failed) {
    state.SkipWithError("AMI_Init failed on a table");
    return;
  }
  state.counters["clear_ms"] = bestClear;
  state.counters["encrypted_ms"] = bestEncrypted;
  state.counters["ratio"] = bestEncrypted / bestClear;
  state.counters["text_MB"] = static_cast<double>(tables.bytes) / 1e6;
}

void BM_PresetTable(benchmark::State& state) {
  const bool byCriteria = state.range(1) != 0;
  KRV::TFFE ffe;  // registers the stage's type
  long rows = 0;
  const TablePair tables("preset", presetTableText(static_cast<size_t>(state.range(0)) * 1000000, rows));
  compare(state, tables, [&](const std::string& path) {
    return presetTableParams(path, rows, byCriteria);
  });
  state.SetLabel(std::to_string(rows) + " rows, " + (byCriteria ? "by criteria" : "the last row"));
}

void BM_CtleTable(benchmark::State& state) {
  KRV::TCTLE ctle;  // registers the stage's type
  const TablePair tables("ctle", ctleText(state.range(0)));
  compare(state, tables, [](const std::string& path) {
    return "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_INDX 1) "
           "(CTLE_PARM_FILE " + path + "))";
  });
}

}  // namespace

BENCHMARK(BM_PresetTable)
    ->ArgNames({"MB", "criteria"})
    ->ArgsProduct({{20}, {0, 1}})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CtleTable)
    ->ArgNames({"rows"})
    ->Arg(1000000)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
