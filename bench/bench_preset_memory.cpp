// links: korvel_stages korvel_core korvel_support korvel_dsp
// The peak memory of AMI_Init with a large preset table of one-digit cells, plain and
// encrypted, chosen by row number and by criteria (every row searched). Each run is a child
// process of its own: its peak resident memory (ru_maxrss, from wait4) less that of the same
// run with a table of ten rows is the table's cost, reported in times the table's text
// ("times_text") and in MiB ("extra_MiB"); the time is the child's, wall clock.
//   bench_preset_memory --benchmark_filter=100
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "PresetTableRun.h"
#include "QuietStdout.h"
#include "TEncDecUtil.h"
#include "TFFE.h"

namespace {

const char* const kPhrase = "Bm4-tbl#9";

struct Table {
  std::string path;
  size_t textBytes = 0;
  long rows = 0;
};

// Written once per size and kind into the temporary folder; the text is not kept in memory,
// so that the children start from a small parent.
Table makeTable(size_t bytes, bool encrypted) {
  Table t;
  std::string text = presetTableText(bytes, t.rows);
  t.textBytes = text.size();
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  t.path = dir + "/bench_preset_" + std::to_string(getpid()) + "_" + std::to_string(bytes) +
           (encrypted ? ".ENS" : ".csv");
  std::ofstream out(t.path, std::ios::binary);
  if (encrypted)
    out << KRV::TEncDecUtil::encryptStrToStr(text, kPhrase);
  else
    out << text;
  std::string().swap(text);
  malloc_trim(0);
  return t;
}

// AMI_Init on the table in a child process: its peak memory in kB, -1 when it failed.
long childPeakKb(const Table& t, bool byCriteria) {
  const std::string params = presetTableParams(t.path, t.rows, byCriteria);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    QuietStdout quiet;
    setenv(KRV::TEncDecUtil::sPassPhraseVar, kPhrase, 1);
    _exit(initOnColumn(params) == 1 ? 0 : 1);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

void BM_PresetPeak(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  const bool encrypted = state.range(1) != 0, byCriteria = state.range(2) != 0;
  KRV::TFFE ffe;  // registers the stage's type
  const Table big = makeTable(bytes, encrypted), small = makeTable(512, encrypted);
  long baseKb = 0, peakKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    baseKb = childPeakKb(small, byCriteria);
    state.ResumeTiming();
    peakKb = childPeakKb(big, byCriteria);
  }
  std::remove(big.path.c_str());
  std::remove(small.path.c_str());
  if (baseKb < 0 || peakKb < 0) {
    state.SkipWithError("AMI_Init failed on the table");
    return;
  }
  const double extra = static_cast<double>(peakKb - baseKb) * 1024.0;
  state.counters["text_MiB"] = static_cast<double>(big.textBytes) / (1 << 20);
  state.counters["extra_MiB"] = extra / (1 << 20);
  state.counters["times_text"] = extra / static_cast<double>(big.textBytes);
  state.SetLabel(std::string(encrypted ? "encrypted" : "plain") +
                 (byCriteria ? ", by criteria" : ", by row"));
}

}  // namespace

BENCHMARK(BM_PresetPeak)
    ->ArgNames({"MiB", "encrypted", "criteria"})
    ->ArgsProduct({{25, 100}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
