// links: korvel_stages korvel_core korvel_fir korvel_support korvel_dsp dl
// The receiver rows of the speed table: each chain of this library beside a plain C++ loop of
// the same chain and, when its build is named, the public reference receiver (KORVEL_PEER_LIB,
// a shared object with the three IBIS-AMI entry points), all fed the same stimulus in the same
// blocks, in rounds within one run: every round runs each contestant once over 1e6 bits,
// in turn (the order reversed every other round), so that a load burst on a shared machine
// hits every contestant alike, each in a child process of its own. A time is the process's
// time on its core (KORVEL_BENCH_WALL: the clock's). A row's ratio is the median over the
// rounds of the other's time over this library's: above 1, this library is faster.
//
// Every row runs once per kernel set the library dispatches (plain, AVX, AVX-512; those the
// processor has, or the ones KORVEL_BENCH_KERNELS lists, e.g. "plain,avx"): before its runs
// the harness holds the block FIR's kernels (TFIRBlock::useKernels) and the stand-alone
// receiver's block loop (its bench build's switch: plain, SSE4.1, AVX-512) to that set, so that
// one machine gives the figures of processors with narrower vector units. A benchmark switch
// only: no model parameter reaches it.
//
// The rows "BM_Instances_*" run N instances at once, one per core (N: the processors online, or
// KORVEL_BENCH_INSTANCES), each in a process of its own pinned to its core, this library's and
// then the reference's (the order reversed every other round), beside one instance of each on
// the benchmark's core: the ratio of the N instances' total throughputs (the sum of each
// instance's samples over its time), that of the single ones, and each side's loss per
// instance (1 - the N instances' mean throughput over the single one's).
//
// Stimulus: PRBS-15 NRZ (+-0.5) through a one-pole channel of time constant 0.6 UI, 32 samples
// per bit of 100 ps, 1024 bits per AMI_GetWave (one bit where the row says so), and to
// AMI_Init the channel's impulse response of 128 x 32 rows. CTLE: poles 5 and 12 GHz, zero
// 1.2559432 GHz, offset 0 (the reference's peaking filter of 12 dB at 5 GHz with a 12 GHz
// bandwidth has these). The stand-alone receiver (RX_LIBRARY) is loaded by path too.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sched.h>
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
#include "TFIRBlock.h"

namespace {

const int kSpb = 32;
const double kBit = 100e-12;
const double kStep = kBit / kSpb;
const long kBits = 1000000;
const double kTauBits = 0.6;
const size_t kInitRows = 128 * kSpb;

// The stimulus, made as it is consumed: PRBS-15 NRZ (+-0.5, x^15 + x^14 + 1) through the
// one-pole channel, each bit's samples in closed form from the
// channel's value at the bit's start (y_j = v + (y_0 - v) a^j). Refilling a block costs the
// harness a multiplication and an addition per sample in cache, the same for every contestant,
// where copying it out of a stored period of 8 MB streamed that through the caches in every
// block (and, with an instance on every core, through the memory they share).
class Source {
public:
  Source() {
    const double a = std::exp(-1.0 / (kTauBits * kSpb));
    mPow[0] = 1.0;
    for (int j = 1; j <= kSpb; ++j) mPow[j] = mPow[j - 1] * a;
  }

  void fill(double* out, size_t n) {
    while (n > 0) {
      if (mAt == kSpb) nextBit();
      const size_t m = std::min(n, static_cast<size_t>(kSpb - mAt));
      const double* p = mPow + mAt + 1;
      if (m == static_cast<size_t>(kSpb)) {  // a whole bit: a loop of fixed length, vectorised
        for (int j = 0; j < kSpb; ++j) out[j] = mLevel + mStart * p[j];
      } else {
        for (size_t j = 0; j < m; ++j) out[j] = mLevel + mStart * p[j];
      }
      mAt += static_cast<int>(m);
      out += m;
      n -= m;
    }
  }

private:
  void nextBit() {
    const double end = mLevel + mStart * mPow[kSpb];
    const unsigned bit = ((mPrbs >> 14) ^ (mPrbs >> 13)) & 1u;
    mPrbs = ((mPrbs << 1) | bit) & 0x7fffu;
    mLevel = bit ? 0.5 : -0.5;
    mStart = end - mLevel;
    mAt = 0;
  }

  double mPow[kSpb + 1];
  unsigned mPrbs = 0x7fff;
  double mLevel = 0.0;  // the current bit's level
  double mStart = 0.0;  // the channel's value at the bit's start, less the level
  int mAt = kSpb;       // samples of the current bit given
};

typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);

// The three entry points of a model: this library's own (linked in) or a shared object's.
struct Entries {
  InitFn init = nullptr;
  GetWaveFn getWave = nullptr;
  CloseFn close = nullptr;
  void* library = nullptr;  // a shared object's handle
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
  e.library = h;
  return e;
}

// KORVEL_BENCH_DIGEST set: each run of a model also prints a digest of every output sample and
// clock time to standard error, so that two builds or kernel sets can be compared bit for bit
// (the hashing runs inside the timed loop: the times then mean nothing).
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
  Source source;
  std::vector<double> block(static_cast<size_t>(blockBits * kSpb));
  std::vector<double> clocks(static_cast<size_t>(blockBits) + 8);
  bool ok = true;
  const double start = now();
  for (long done = 0; done < kBits; done += blockBits) {
    const size_t n = static_cast<size_t>(std::min(blockBits, kBits - done) * kSpb);
    source.fill(block.data(), n);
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

// The stand-alone receiver's bench build: its shared object with one more export, the switch
// of its block loop's build.
const Entries& rxModel() {
  static const Entries e = loadEntries(RX_LIBRARY);
  return e;
}

// The kernel sets, each with the stand-alone receiver's build that a processor of that set
// runs (its widest below AVX-512 is SSE4.1's).
struct KernelSet {
  const char* tag;    // in the benchmark's name and KORVEL_BENCH_KERNELS
  const char* label;  // in the table
  KRV::TFIRBlock::KernelSet fir;
  int rxBuild;
};
const KernelSet kKernelSets[] = {{"plain", "plain", KRV::TFIRBlock::KERNELS_PLAIN, 0},
                                 {"avx", "AVX", KRV::TFIRBlock::KERNELS_AVX, 1},
                                 {"avx512", "AVX-512", KRV::TFIRBlock::KERNELS_AVX512, 2}};

// The sets to run: those KORVEL_BENCH_KERNELS lists (all by default) that the processor has.
std::vector<const KernelSet*> kernelSets() {
  const char* wanted = std::getenv("KORVEL_BENCH_KERNELS");
  const KRV::TFIRBlock::KernelSet widest = KRV::TFIRBlock::useKernels(KRV::TFIRBlock::KERNELS_AVX512);
  std::vector<const KernelSet*> sets;
  for (const KernelSet& k : kKernelSets) {
    if (k.fir > widest) continue;
    if (wanted && *wanted) {
      const std::string list = "," + std::string(wanted) + ",";
      if (list.find("," + std::string(k.tag) + ",") == std::string::npos) continue;
    }
    sets.push_back(&k);
  }
  return sets;
}

// Holds this library's kernels and the stand-alone receiver's build to the set for the runs
// that follow (the child processes inherit it); false when either cannot take it.
bool holdKernels(const KernelSet& k) {
  if (KRV::TFIRBlock::useKernels(k.fir) != k.fir) return false;
  typedef int (*UseBuilds)(int);
  const Entries& rx = rxModel();
  UseBuilds use = rx.library ? reinterpret_cast<UseBuilds>(
                                   dlsym(rx.library, "tessaly_QN_rx_bench_use_builds"))
                             : nullptr;
  return use && use(k.rxBuild) == k.rxBuild;
}

std::function<double()> peerRun(const std::string& params, long blockBits) {
  if (!peer().ok()) return std::function<double()>();
  return [params, blockBits] { return timeModel(peer(), params, blockBits); };
}

std::function<double()> ourRun(const std::string& params, long blockBits) {
  return [params, blockBits] { return timeModel(linkedEntries(), params, blockBits); };
}

std::function<double()> rxRun(long blockBits) {
  return [blockBits] { return timeModel(rxModel(), kRxParams, blockBits); };
}

std::function<double()> plainRun(bool ffe, bool dfe, bool lms, long blockBits) {
  return [=] { return timePlain(ffe, dfe, lms, blockBits); };
}

// The rows: this library's chain (or the stand-alone receiver), the plain loop of the same
// chain, the reference's, by the bits per call.
struct Chain {
  const char* name;
  const char* label;
  std::function<Row(long)> make;
};

const std::vector<Chain>& chains() {
  static const std::vector<Chain> list = {
      {"CtleOnly", "CTLE only",
       [](long bits) {
         return Row{ourRun(chain("CTLE", kCtle), bits), plainRun(false, false, false, bits),
                    peerRun(kPeerCtleOnly, bits), nullptr};
       }},
      {"CtleDfe5FixedCdr", "CTLE + DFE fixed",
       [](long bits) {
         return Row{ourRun(chain("CTLE DFE", std::string(kCtle) + kDfeNrz + kDfe5Fixed + kCdr), bits),
                    plainRun(false, true, false, bits), peerRun(kPeerFixed, bits), nullptr};
       }},
      {"CtleDfe5LmsCdr", "CTLE + DFE LMS",
       [](long bits) {
         return Row{ourRun(chain("CTLE DFE", std::string(kCtle) + kDfeNrz + kDfe5Lms + kCdr), bits),
                    plainRun(false, true, true, bits), peerRun(kPeerAdaptive, bits), nullptr};
       }},
      {"FfeCtleDfe5LmsCdr", "FFE + CTLE + DFE LMS",
       [](long bits) {
         return Row{ourRun(chain("FFE CTLE DFE",
                                 std::string(kFfe3) + kCtle + kDfeNrz + kDfe5Lms + kCdr),
                           bits),
                    plainRun(true, true, true, bits), peerRun(kPeerAdaptive, bits), nullptr};
       }},
      {"RxModel", "stand-alone receiver",
       [](long bits) {
         Row row;
         row.ours = rxRun(bits);
         row.peer = peerRun(kPeerAdaptive, bits);
         return row;
       }},
  };
  return list;
}

// Rounds per row: KORVEL_BENCH_ROUNDS, default 5.
int rounds() {
  const char* text = std::getenv("KORVEL_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 5;
}

// Instances of the N-instance rows: KORVEL_BENCH_INSTANCES, default the processors online.
int instances() {
  const char* text = std::getenv("KORVEL_BENCH_INSTANCES");
  const int n = text ? std::atoi(text) : 0;
  if (n > 0) return n;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// Runs count copies of run at once, copy i in a child process of its own pinned to core i
// (modulo the processors online); they start together once all are forked. Each copy's time
// (-1: it failed), in the order of the copies.
std::vector<double> together(const std::function<double()>& run, int count) {
  std::fflush(stdout);
  std::fflush(stderr);
  int start[2];
  std::vector<double> times(static_cast<size_t>(count), -1.0);
  if (pipe(start) != 0) return times;
  const long online = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<pid_t> children;
  std::vector<int> results;
  for (int i = 0; i < count; ++i) {
    int fds[2];
    if (pipe(fds) != 0) break;
    const pid_t child = fork();
    if (child < 0) {
      close(fds[0]);
      close(fds[1]);
      break;
    }
    if (child == 0) {
      close(fds[0]);
      close(start[1]);
      cpu_set_t cores;
      CPU_ZERO(&cores);
      CPU_SET(static_cast<int>(i % online), &cores);
      sched_setaffinity(0, sizeof cores, &cores);
      char go;
      (void)!read(start[0], &go, 1);  // returns at end of file: every copy is forked
      const double t = run();
      const ssize_t written = write(fds[1], &t, sizeof t);
      _exit(written == static_cast<ssize_t>(sizeof t) ? 0 : 1);
    }
    close(fds[1]);
    children.push_back(child);
    results.push_back(fds[0]);
  }
  close(start[0]);
  close(start[1]);
  for (size_t i = 0; i < children.size(); ++i) {
    double t = -1.0;
    if (read(results[i], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) t = -1.0;
    close(results[i]);
    int status = 0;
    waitpid(children[i], &status, 0);
    times[i] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1.0;
  }
  return times;
}

// Samples per second of the copies together, 0 when one failed.
double totalRate(const std::vector<double>& times) {
  double rate = 0.0;
  for (double t : times) {
    if (t <= 0.0) return 0.0;
    rate += static_cast<double>(kBits) * kSpb / t;
  }
  return rate;
}

// N instances of this library's chain and N of the reference's at once, beside one of each.
void runInstances(benchmark::State& state, const Row& row, const KernelSet& k) {
  if (!row.peer) {
    state.SkipWithError("no reference receiver (KORVEL_PEER_LIB)");
    for (auto _ : state) {
    }
    return;
  }
  if (!holdKernels(k)) {
    state.SkipWithError("the processor lacks this kernel set");
    for (auto _ : state) {
    }
    return;
  }
  const int n = instances();
  std::vector<double> many, one, oursLoss, peerLoss, oursTotal;
  int round = 0;
  for (auto _ : state) {
    double rate[2][2] = {{0, 0}, {0, 0}};  // [ours, reference][one, n]
    const std::function<double()>* who[2] = {&row.ours, &row.peer};
    for (int i = 0; i < 2; ++i) {
      const int j = round % 2 ? 1 - i : i;
      const double t = isolated(*who[j]);
      rate[j][0] = t > 0.0 ? static_cast<double>(kBits) * kSpb / t : 0.0;
      rate[j][1] = totalRate(together(*who[j], n));
    }
    ++round;
    if (std::getenv("KORVEL_BENCH_VERBOSE"))
      std::fprintf(stderr, "instances %s round %d: one %.1f / %.1f, %d together %.1f / %.1f Msamples/s\n",
                   k.tag, round, rate[0][0] * 1e-6, rate[1][0] * 1e-6, n, rate[0][1] * 1e-6,
                   rate[1][1] * 1e-6);
    state.SetIterationTime(rate[0][1] > 0.0 ? static_cast<double>(kBits) * kSpb * n / rate[0][1]
                                            : 1.0);
    if (rate[0][0] <= 0.0 || rate[1][0] <= 0.0 || rate[0][1] <= 0.0 || rate[1][1] <= 0.0) {
      state.SkipWithError("a model failed");
      break;
    }
    one.push_back(rate[0][0] / rate[1][0]);
    many.push_back(rate[0][1] / rate[1][1]);
    oursLoss.push_back(1.0 - rate[0][1] / n / rate[0][0]);
    peerLoss.push_back(1.0 - rate[1][1] / n / rate[1][0]);
    oursTotal.push_back(rate[0][1]);
  }
  if (many.empty()) return;
  state.counters["instances"] = n;
  state.counters["vs_peer_one"] = median(one);
  state.counters["vs_peer_n"] = median(many);
  state.counters["loss"] = median(oursLoss);
  state.counters["peer_loss"] = median(peerLoss);
  state.counters["total_Msamples/s"] = median(oursTotal) * 1e-6;
}

const bool registered = [] {
  const int n = rounds();
  for (const KernelSet* k : kernelSets()) {
    for (const Chain& c : chains()) {
      for (long bits : {1024L, 1L}) {
        if (bits == 1 && std::string(c.name) != "FfeCtleDfe5LmsCdr" &&
            std::string(c.name) != "RxModel")
          continue;
        const std::string name = std::string("BM_") + c.name + "/" + k->tag + "/" +
                                 std::to_string(bits);
        benchmark::RegisterBenchmark(name.c_str(), [c, k, bits](benchmark::State& state) {
          if (!holdKernels(*k)) {
            state.SkipWithError("the processor lacks this kernel set");
            for (auto _ : state) {
            }
            return;
          }
          runRow(state, c.make(bits), c.label);
        })->Iterations(n)->UseManualTime()->Unit(benchmark::kMillisecond);
      }
    }
    for (const Chain& c : chains()) {
      const std::string name = std::string("BM_Instances_") + c.name + "/" + k->tag;
      benchmark::RegisterBenchmark(name.c_str(), [c, k](benchmark::State& state) {
        runInstances(state, c.make(1024), *k);
      })->Iterations(n)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
