// links: korvel_stages korvel_core korvel_support korvel_dsp dl
// The receiver rows of the speed table: each chain of this library beside a plain C++ loop of
// the same chain and, when its build is named, the public reference receiver (KORVEL_PEER_LIB,
// a shared object with the three IBIS-AMI entry points), all fed the same stimulus in the same
// blocks, in rounds within one run: every round runs each contestant once over 1e6 bits,
// in turn (the order reversed every other round), so that a load burst on a shared machine
// hits every contestant alike, each in a child process of its own. A time is the process's
// time on its core (KORVEL_BENCH_WALL: the clock's). A row's ratio is the median over the
// rounds of the other's time over this library's: above 1, this library is faster.
//
// Stimulus: PRBS-15 NRZ (+-0.5) through a one-pole channel of time constant 0.6 UI, 32 samples
// per bit of 100 ps, 1024 bits per AMI_GetWave (one bit where the row says so), and to
// AMI_Init the channel's impulse response of 128 x 32 rows. CTLE: poles 5 and 12 GHz, zero
// 1.2559432 GHz, offset 0 (the reference's peaking filter of 12 dB at 5 GHz with a 12 GHz
// bandwidth has these). The stand-alone receiver (RX_LIBRARY) is loaded by path too.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BenchChannel.h"
#include "QuietStdout.h"

#include "KRVAMIEntry.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TFFE.h"

namespace {

const int kSpb = 32;
const double kBit = 100e-12;
const double kStep = kBit / kSpb;
const long kBits = 1000000;
const double kTauBits = 0.6;
const size_t kInitRows = 128 * kSpb;

const std::vector<double>& stimulus() {
  static const std::vector<double> wave = makeOnePoleWave(kSpb, kTauBits);
  return wave;
}

typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);

// The three entry points of a model: this library's own (linked in) or a shared object's.
struct Entries {
  InitFn init = nullptr;
  GetWaveFn getWave = nullptr;
  CloseFn close = nullptr;
  bool ok() const { return init && getWave && close; }
};

Entries linkedEntries() {
  // The stage types register themselves when their code is linked in.
  static const bool linked = [] {
    KRV::TDFE dfe;
    KRV::TCTLE ctle;
    KRV::TFFE ffe;
    return true;
  }();
  (void)linked;
  Entries e;
  e.init = &AMI_Init;
  e.getWave = &AMI_GetWave;
  e.close = &AMI_Close;
  return e;
}

Entries loadEntries(const char* path) {
  Entries e;
  if (!path || !*path) return e;
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "bench_receivers: cannot load %s: %s\n", path, dlerror());
    return e;
  }
  e.init = reinterpret_cast<InitFn>(dlsym(h, "AMI_Init"));
  e.getWave = reinterpret_cast<GetWaveFn>(dlsym(h, "AMI_GetWave"));
  e.close = reinterpret_cast<CloseFn>(dlsym(h, "AMI_Close"));
  return e;
}

// KORVEL_BENCH_DIGEST set: each run of a model also prints a digest of every output sample and
// clock time to standard error, so that two builds can be compared bit for bit.
bool wantDigest() {
  static const bool want = std::getenv("KORVEL_BENCH_DIGEST") != nullptr;
  return want;
}

struct Digest {
  unsigned long long hash = 1469598103934665603ull;  // FNV-1a
  long long clocks = 0;
  void add(const double* v, size_t n) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(v);
    for (size_t i = 0; i < n * sizeof(double); ++i) hash = (hash ^ b[i]) * 1099511628211ull;
  }
};

// The seconds the process has run on its core (user and system), or with KORVEL_BENCH_WALL set
// the seconds on the clock: on a shared machine a pinned run also waits while other programs
// take its core, which the clock counts and the process's time does not.
double now() {
  static const bool wall = std::getenv("KORVEL_BENCH_WALL") != nullptr;
  if (wall)
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds to run 1e6 bits of the stimulus through run(block, count, clocks) in blocks of
// blockBits bits; the clock array is sized as hosts size it (bits per call + 8).
double timeBits(long blockBits, const std::function<bool(double*, long, double*)>& run,
                Digest* digest = nullptr) {
  const std::vector<double>& wave = stimulus();
  std::vector<double> block(static_cast<size_t>(blockBits * kSpb));
  std::vector<double> clocks(static_cast<size_t>(blockBits) + 8);
  size_t at = 0;
  bool ok = true;
  const double start = now();
  for (long done = 0; done < kBits; done += blockBits) {
    const size_t n = static_cast<size_t>(std::min(blockBits, kBits - done) * kSpb);
    at = copyCircular(wave, at, n, block.data());
    ok = run(block.data(), static_cast<long>(n), clocks.data()) && ok;
    benchmark::DoNotOptimize(block.data());
    if (digest) {
      digest->add(block.data(), n);
      size_t c = 0;
      while (c < clocks.size() && clocks[c] != -1.0) ++c;
      digest->add(clocks.data(), c);
      digest->clocks += static_cast<long long>(c);
    }
  }
  const double end = now();
  return ok ? end - start : -1.0;
}

// One model through its entry points: AMI_Init outside the time, then the timed blocks.
double timeModel(const Entries& e, const std::string& params, long blockBits) {
  Digest digest;
  if (!e.ok()) return -1.0;
  QuietStdout quiet;
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> impulse = onePoleImpulse(kSpb, kTauBits, kStep, kInitRows);
  char* out = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  if (e.init(impulse.data(), static_cast<long>(impulse.size()), 0, kStep, kBit, text.data(), &out,
             &handle, &msg) != 1) {
    if (handle) e.close(handle);
    return -1.0;
  }
  const double secs = timeBits(blockBits, [&](double* x, long n, double* clocks) {
    clocks[0] = -1.0;
    return e.getWave(x, n, clocks, &out, handle) == 1;
  }, wantDigest() ? &digest : nullptr);
  e.close(handle);
  if (wantDigest())
    std::fprintf(stderr, "digest %016llx clocks %lld of %s\n", digest.hash, digest.clocks,
                 params.c_str());
  return secs;
}

// The plain loop: what the rows do, as one loop over the samples with its state in a struct,
// block after block: the FFE of 3 taps one bit apart from a ring of past inputs, the CTLE of 2
// poles and 1 zero as one biquad (bilinear transform), and a DFE of 5 taps (fixed, or adapted
// by LMS at every decision) with a bang-bang clock recovery that moves the decision instant by
// a fixed step when the edge sample between two different decisions says early or late.
struct PlainReceiver {
  bool ffe = false, dfe = false, lms = false;
  double ffeTaps[3] = {-0.05, 0.8, -0.15};
  static const size_t kRing = 128;  // a power of two above the FFE's 2 bits of reach
  double ring[kRing] = {};
  size_t head = 0;
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
  double taps[5] = {-0.05, -0.03, -0.007, -0.001, -0.002};
  double history[5] = {0, 0, 0, 0, 0};
  double level = 0.3, gain = 0.002, step = 0.2;
  double feedback = 0, edge = 0, previous = 0;
  double dataAt = kSpb / 2.0;  // the next decision instant, in samples from the start
  long long n = 0;

  PlainReceiver() {
    const double c = 2.0 / kStep;
    const double wz = 2 * M_PI * 1.2559432e9, wp1 = 2 * M_PI * 5e9, wp2 = 2 * M_PI * 12e9;
    const double k = wp1 * wp2 / wz;
    const double a0 = c * c + (wp1 + wp2) * c + wp1 * wp2;
    b0 = (k * c + k * wz) / a0;
    b1 = 2 * k * wz / a0;
    b2 = (k * wz - k * c) / a0;
    a1 = (2 * wp1 * wp2 - 2 * c * c) / a0;
    a2 = (c * c - (wp1 + wp2) * c + wp1 * wp2) / a0;
  }

  void run(double* x, size_t count) {
    for (size_t i = 0; i < count; ++i, ++n) {
      double v = x[i];
      if (ffe) {
        ring[head] = v;
        v = 0;
        for (int k = 0; k < 3; ++k) v += ffeTaps[k] * ring[(head - k * kSpb) & (kRing - 1)];
        head = (head + 1) & (kRing - 1);
      }
      const double y = b0 * v + s1;
      s1 = b1 * v - a1 * y + s2;
      s2 = b2 * v - a2 * y;
      if (!dfe) {
        x[i] = y;
        continue;
      }
      const double e = y - feedback;
      x[i] = e;
      const long long at = static_cast<long long>(dataAt);
      if (n == at - kSpb / 2) edge = e;
      if (n != at) continue;
      const double d = e >= 0 ? 1.0 : -1.0;
      if (lms) {
        const double error = e - d * level;
        for (int k = 0; k < 5; ++k) taps[k] += gain * error * history[k];
      }
      for (int k = 4; k > 0; --k) history[k] = history[k - 1];
      history[0] = d;
      feedback = 0;
      for (int k = 0; k < 5; ++k) feedback += taps[k] * history[k] * level;
      double move = 0;
      if (d != previous && previous != 0) move = (edge * d > 0) ? -step : step;
      previous = d;
      dataAt += kSpb + move;
    }
  }
};

double timePlain(bool ffe, bool dfe, bool lms, long blockBits) {
  PlainReceiver rx;
  rx.ffe = ffe;
  rx.dfe = dfe;
  rx.lms = lms;
  return timeBits(blockBits, [&](double* x, long n, double*) {
    rx.run(x, static_cast<size_t>(n));
    return true;
  });
}

// This library's chains.
const char* const kCtle =
    " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"5 12\") (CTLE_PARM_ZERO \"1.2559432\")"
    " (CTLE_PARM_OFST 0)";
const char* const kCdr =
    " (CDR_PARM_DELTA 0.2) (CDR_PARM_ALPHA 0.05) (CDR_PARM_LOCK 64) (CDR_PARM_LOCTOL 0.5)"
    " (CDR_PARM_LOCLEN 16)";
const char* const kDfeNrz = " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3)";
const char* const kDfe5Fixed = " (DFE_PARM_TAPS -0.05,-0.03,-0.007,-0.001,-0.002)";
const char* const kDfe5Lms = " (DFE_PARM_NTAP 5) (DFE_PARM_GAIN 0.002) (DFE_PARM_NAVE 16)";
const char* const kFfe3 = " (FFE_PARM_TAPS \"-0.05 X -0.15\")";

std::string chain(const std::string& stages, const std::string& keys) {
  return "(bench_rx (MDL_SUB_MODS \"" + stages + "\")" + keys + ")";
}

// The reference receiver's settings for the same rows.
const char* const kPeerCtle =
    "(ctle_mode 1)(ctle_freq 5e9)(ctle_mag 12)(ctle_bandwidth 12e9)(ctle_dcgain 0)";
const std::string kPeerCtleOnly = std::string("(example_rx ") + kPeerCtle + "(dfe_mode 0))";
const std::string kPeerFixed =
    std::string("(example_rx ") + kPeerCtle +
    "(dfe_mode 1)(dfe_ntaps 5)(dfe_vout 0.61)(dfe_tap1 -0.03)(dfe_tap2 -0.116)(dfe_tap3 -0.027)"
    "(dfe_tap4 -0.005)(dfe_tap5 -0.001))";
const std::string kPeerAdaptive = std::string("(example_rx ") + kPeerCtle +
                                  "(dfe_mode 2)(dfe_ntaps 5)(dfe_vout 0.61)(dfe_gain 0.00125))";

const char* const kRxParams = "(tessaly_QN_rx (Peaking_Filter_Config 4) (DFE_Gain 1e-5))";

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// One row: this library's run, and the others beside it (an empty function: none).
struct Row {
  std::function<double()> ours, plain, peer;
  const char* label;
};

// Runs one contestant in a child process of its own: each starts from the same heap and none
// inherits another's state (the reference keeps one model for its whole process). The
// child inherits the core the run is pinned to and the stimulus; its time comes back through
// a pipe (-1: it failed).
double isolated(const std::function<double()>& run) {
  stimulus();
  int fds[2];
  if (pipe(fds) != 0) return run();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return run();
  }
  if (child == 0) {
    close(fds[0]);
    const double t = run();
    const ssize_t written = write(fds[1], &t, sizeof t);
    _exit(written == static_cast<ssize_t>(sizeof t) ? 0 : 1);
  }
  close(fds[1]);
  double t = -1.0;
  if (read(fds[0], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) t = -1.0;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1.0;
}

void runRow(benchmark::State& state, Row row, const char* label) {
  row.label = label;
  std::vector<double> ours, plainRatio, peerRatio;
  bool failed = false;
  int round = 0;
  for (auto _ : state) {
    double t[3] = {-1.0, -1.0, -1.0};
    const std::function<double()>* who[3] = {&row.ours, &row.plain, &row.peer};
    for (int i = 0; i < 3; ++i) {
      const int j = round % 2 ? 2 - i : i;
      if (*who[j]) t[j] = isolated(*who[j]);
    }
    ++round;
    if (std::getenv("KORVEL_BENCH_VERBOSE"))  // each round on standard error
      std::fprintf(stderr, "%s round %d: this library %.3f s, plain loop %.3f s, reference %.3f s\n",
                   row.label, round, t[0], t[1], t[2]);
    if (t[0] <= 0.0) {
      failed = true;
      state.SetIterationTime(1.0);
      continue;
    }
    state.SetIterationTime(t[0]);
    ours.push_back(t[0]);
    if (t[1] > 0.0) plainRatio.push_back(t[1] / t[0]);
    if (t[2] > 0.0) peerRatio.push_back(t[2] / t[0]);
  }
  if (failed) {
    state.SkipWithError("the model failed");
    return;
  }
  const double samples = static_cast<double>(kBits) * kSpb;
  state.counters["Msamples/s"] = samples * 1e-6 / median(ours);
  if (!plainRatio.empty()) state.counters["vs_plain"] = median(plainRatio);
  if (!peerRatio.empty()) state.counters["vs_peer"] = median(peerRatio);
}

const Entries& peer() {
  static const Entries e = loadEntries(std::getenv("KORVEL_PEER_LIB"));
  return e;
}

const Entries& rxModel() {
  static const Entries e = loadEntries(RX_LIBRARY);
  return e;
}

std::function<double()> peerRun(const std::string& params, long blockBits) {
  if (!peer().ok()) return std::function<double()>();
  return [params, blockBits] { return timeModel(peer(), params, blockBits); };
}

std::function<double()> ourRun(const std::string& params, long blockBits) {
  return [params, blockBits] { return timeModel(linkedEntries(), params, blockBits); };
}

std::function<double()> plainRun(bool ffe, bool dfe, bool lms, long blockBits) {
  return [=] { return timePlain(ffe, dfe, lms, blockBits); };
}

void BM_CtleOnly(benchmark::State& state) {
  runRow(state,
         Row{ourRun(chain("CTLE", kCtle), 1024), plainRun(false, false, false, 1024),
             peerRun(kPeerCtleOnly, 1024), nullptr},
         "CTLE only");
}

void BM_CtleDfe5FixedCdr(benchmark::State& state) {
  runRow(state,
         Row{ourRun(chain("CTLE DFE", std::string(kCtle) + kDfeNrz + kDfe5Fixed + kCdr), 1024),
             plainRun(false, true, false, 1024), peerRun(kPeerFixed, 1024), nullptr},
         "CTLE + DFE fixed");
}

void BM_CtleDfe5LmsCdr(benchmark::State& state) {
  runRow(state,
         Row{ourRun(chain("CTLE DFE", std::string(kCtle) + kDfeNrz + kDfe5Lms + kCdr), 1024),
             plainRun(false, true, true, 1024), peerRun(kPeerAdaptive, 1024), nullptr},
         "CTLE + DFE LMS");
}

// The argument is the number of bits per AMI_GetWave.
void BM_FfeCtleDfe5LmsCdr(benchmark::State& state) {
  const long bits = static_cast<long>(state.range(0));
  runRow(state,
         Row{ourRun(chain("FFE CTLE DFE", std::string(kFfe3) + kCtle + kDfeNrz + kDfe5Lms + kCdr),
                    bits),
             plainRun(true, true, true, bits), peerRun(kPeerAdaptive, bits), nullptr},
         "FFE + CTLE + DFE LMS");
}

void BM_RxModel(benchmark::State& state) {
  const long bits = static_cast<long>(state.range(0));
  Row row;
  row.ours = [bits] { return timeModel(rxModel(), kRxParams, bits); };
  row.peer = peerRun(kPeerAdaptive, bits);
  runRow(state, row, "stand-alone receiver");
}

// Rounds per row: KORVEL_BENCH_ROUNDS, default 5.
int rounds() {
  const char* text = std::getenv("KORVEL_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 5;
}

const bool registered = [] {
  const int n = rounds();
  std::vector<benchmark::internal::Benchmark*> rows = {
      benchmark::RegisterBenchmark("BM_CtleOnly", BM_CtleOnly),
      benchmark::RegisterBenchmark("BM_CtleDfe5FixedCdr", BM_CtleDfe5FixedCdr),
      benchmark::RegisterBenchmark("BM_CtleDfe5LmsCdr", BM_CtleDfe5LmsCdr),
      benchmark::RegisterBenchmark("BM_FfeCtleDfe5LmsCdr", BM_FfeCtleDfe5LmsCdr)->Arg(1024)->Arg(1),
      benchmark::RegisterBenchmark("BM_RxModel", BM_RxModel)->Arg(1024)->Arg(1)};
  for (benchmark::internal::Benchmark* b : rows)
    b->Iterations(n)->UseManualTime()->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
