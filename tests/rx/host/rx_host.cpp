// Stand-in channel simulator for the receiver model: loads the model library by path (dlopen on
// Linux, LoadLibraryA under Windows/wine), binds the three IBIS-AMI entry points by name and
//   rx_host <library> check <group>   runs one group of entry-point checks (exit 0 = pass,
//                                      77 = skipped, 1 = failed),
//   rx_host <library> dump <file>     writes the results of fixed runs bit for bit, so that the
//                                      Linux and the Windows builds can be compared.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "rx_waves.h"

namespace {

// Signatures of the three IBIS-AMI entry points: AMI_Init takes the impulse matrix, row size,
// aggressor count, sample interval, bit time, parameter string in, and returns parameters out, the
// instance handle and a message; AMI_GetWave processes a wave block in place and fills clock
// times; AMI_Close releases the instance.
typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);

// Process-wide entry points set by bind and used by every check and by Model; they stay null until
// bind has run.
InitFn amiInit;
GetWaveFn amiGetWave;
CloseFn amiClose;

// The library handle is never closed, so the bound pointers stay valid for the rest of the
// process; the result is false if the library fails to load or any one of the three names is
// missing.
bool bind(const char* path) {
#if defined(_WIN32)
  HMODULE lib = LoadLibraryA(path);
  if (!lib) return false;
  amiInit = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(lib, "AMI_Init")));
  amiGetWave =
      reinterpret_cast<GetWaveFn>(reinterpret_cast<void*>(GetProcAddress(lib, "AMI_GetWave")));
  amiClose = reinterpret_cast<CloseFn>(reinterpret_cast<void*>(GetProcAddress(lib, "AMI_Close")));
#else
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  amiInit = reinterpret_cast<InitFn>(dlsym(lib, "AMI_Init"));
  amiGetWave = reinterpret_cast<GetWaveFn>(dlsym(lib, "AMI_GetWave"));
  amiClose = reinterpret_cast<CloseFn>(dlsym(lib, "AMI_Close"));
#endif
  return amiInit && amiGetWave && amiClose;
}

// Totals for the single group main runs; main prints them, and a group that made no checks at all
// counts as failed.
int checks = 0, failures = 0;

void check(bool ok, int line, const std::string& what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::printf("FAIL line %d: %s\n", line, what.c_str());
  }
}
// The stringized condition becomes the failure text; CHECK_STR instead reports the string the
// model actually returned.
#define CHECK(cond) check((cond), __LINE__, #cond)
#define CHECK_STR(actual, expected) \
  check(std::string(actual) == (expected), __LINE__, std::string("got ") + (actual))

// With kUI 16 samples per bit (160 ps / 10 ps), waves built by channelWave(..., 16) run at exactly
// one bit per unit interval.
const double kTs = 10e-12;  // sample interval
const double kUI = 160e-12;  // bit time: 16 samples

// One model instance as a simulator holds it.
struct Model {
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  long status = 0;
  // The impulse is 64 samples long and zero except index 3, with no aggressors; status keeps
  // AMI_Init's return and handle stays null if no instance was made, which the destructor relies
  // on.
  Model(const char* params, double ts = kTs, double ui = kUI) {
    std::string text = params;  // the model gets a writable copy, as from a simulator
    std::vector<double> impulse(64, 0.0);
    impulse[3] = 1;
    status = amiInit(impulse.data(), 64, 0, ts, ui, &text[0], &out, &handle, &msg);
  }
  ~Model() {
    if (handle) amiClose(handle);
  }
  // Runs one block in place; clock times get wave_size + 1 entries, terminator included.
  std::vector<double> run(std::vector<double>& wave, long* rc = nullptr) {
    // Entries the model does not write keep -2.0, so they cannot be mistaken for the -1.0
    // terminator; the scan keeps everything before the first -1.0, e.g. {0, 1.6e-10, -1, -2} gives
    // two clock times, or the whole array if no terminator was written.
    std::vector<double> clocks(wave.size() + 1, -2.0);
    long r = amiGetWave(wave.data(), (long)wave.size(), clocks.data(), &out, handle);
    if (rc) *rc = r;
    size_t n = 0;
    while (n < clocks.size() && clocks[n] != -1.0) ++n;
    clocks.resize(n);
    return clocks;
  }
};

using rxtest::channelWave;
using rxtest::same;

// Parameter-out string expected whenever every tap is zero, as from an empty parameter string or
// after silence.
const char* const kZeroTaps = "(tessaly_QN_rx(DFE_TAPS(tap1 0)(tap2 0)(tap3 0)(tap4 0)(tap5 0)))";

// Covers an empty parameter string, an all-null call and a mix of accepted and rejected values.
int checkInit() {
  {
    Model m("");
    CHECK(m.status == 1);
    CHECK_STR(m.msg, "**Info** Received 0 parameters.\n");
    CHECK_STR(m.out, kZeroTaps);
    std::vector<double> none;
    long rc = 0;
    double clock = 5;
    // A zero-length block with a one-entry clock array: only the terminator is expected, at index
    // 0, and the taps echo unchanged.
    rc = amiGetWave(&clock, 0, &clock, &m.out, m.handle);
    CHECK(rc == 1);
    CHECK(clock == -1.0);
    CHECK_STR(m.out, kZeroTaps);
  }
  {
    void* handle = nullptr;
    char* out = nullptr;
    char* msg = nullptr;
    // Null impulse, zero rows and a null parameter string are still expected to yield an open
    // instance.
    CHECK(amiInit(nullptr, 0, 0, kTs, kUI, nullptr, &out, &handle, &msg) == 1);
    CHECK_STR(msg, "**Info** Received 0 parameters.\n");
    CHECK(amiClose(handle) == 1);
  }
  {
    // The rejected tap2 is expected back as 0 in the output while tap1 keeps 0.25; tap6 appears
    // neither in the messages nor in the echoed taps.
    Model m("(tessaly_QN_rx (CDR_Count 300) (Peaking_Filter_Mode 3) (CDR_Ref 3e-4)"
            " (DFE_TAPS (tap1 0.25) (tap2 -1.5) (tap6 1)))");
    CHECK(m.status == 1);
    CHECK_STR(m.msg,
              "**Info** Received 5 parameters.\nInvalid CDR_Count\nInvalid Peaking_Filter_Mode\n"
              "Invalid DFE_TAPS.tap2\n");
    CHECK_STR(m.out, "(tessaly_QN_rx(DFE_TAPS(tap1 0.25)(tap2 0)(tap3 0)(tap4 0)(tap5 0)))");
  }
  return 0;
}

struct ValidationCase {
  const char* group;
  const char* rejected;  // the rejection line, or "" when the value is accepted
};

// Pairs of values on either side of each parameter's accepted range, e.g. CDR_Count 8 and 256 pass
// while 7.99 fails, and nan and inf are rejected like any value out of range.
int checkValidation() {
  const ValidationCase cases[] = {
      {"(CDR_Count 8)", ""},
      {"(CDR_Count 256)", ""},
      {"(CDR_Count 7.99)", "Invalid CDR_Count\n"},
      {"(CDR_Mode 0)", "Invalid CDR_Mode\n"},
      {"(CDR_Ref -3e-4)", ""},
      {"(CDR_Ref 3.1e-4)", "Invalid CDR_Ref\n"},
      {"(CDR_Step 1e-5)", ""},
      {"(CDR_Step 0.2)", "Invalid CDR_Step\n"},
      {"(DFE_Gain 1e-3)", ""},
      {"(DFE_Gain 0)", "Invalid DFE_Gain\n"},
      {"(DFE_Max_Tap 0)", ""},
      {"(DFE_Max_Tap -0.1)", "Invalid DFE_Max_Tap\n"},
      {"(DFE_Min_Tap -1)", ""},
      {"(DFE_Min_Tap 0.5)", "Invalid DFE_Min_Tap\n"},
      {"(DFE_Mode 1)", ""},
      {"(DFE_Mode 4)", "Invalid DFE_Mode\n"},
      {"(DFE_Tap_Step 1e-12)", ""},
      {"(DFE_Tap_Step 0.011)", "Invalid DFE_Tap_Step\n"},
      {"(Peaking_Filter_Config 25)", ""},
      {"(Peaking_Filter_Config 25.5)", "Invalid Peaking_Filter_Config\n"},
      {"(Peaking_Filter_Mode 1)", ""},
      {"(Peaking_Filter_Mode nan)", "Invalid Peaking_Filter_Mode\n"},
      {"(CDR_Count inf)", "Invalid CDR_Count\n"},
      {"(DFE_TAPS (tap5 -1))", ""},
      {"(DFE_TAPS (tap5 1.01))", "Invalid DFE_TAPS.tap5\n"},
  };
  for (const ValidationCase& c : cases) {
    // Each group is wrapped in the root name, so exactly one parameter is expected to be counted.
    Model m((std::string("(tessaly_QN_rx ") + c.group + ")").c_str());
    CHECK(m.status == 1);
    CHECK_STR(m.msg, std::string("**Info** Received 1 parameters.\n") + c.rejected);
  }
  return 0;
}

int checkWave() {
  // 300 samples at 16 samples per bit, about 18 bits, seed 7.
  const std::vector<double> input = channelWave(300, 7, 16);
  {  // filter bypassed, DFE off: the input comes back
    Model m("(tessaly_QN_rx (Peaking_Filter_Mode 1) (DFE_Mode 1))");
    std::vector<double> w = input;
    m.run(w);
    CHECK(same(w, input));
  }
  {  // filter on, DFE off: the states start at 0
    Model m("(tessaly_QN_rx (DFE_Mode 1))");
    std::vector<double> w = input;
    m.run(w);
    CHECK(w[0] == 0.0);
    CHECK(w[1] != 0.0);
  }
  {  // DFE with fixed taps: the first output is -0.5 times the sum of the taps
    Model m("(tessaly_QN_rx (DFE_Mode 2) (DFE_TAPS (tap1 0.1) (tap2 -0.05) (tap5 0.2)))");
    std::vector<double> w = input;
    m.run(w);
    // Taps 0.1 - 0.05 + 0.2 sum to 0.25, so the expected first sample is -0.125, allowed to differ
    // by less than 1e-15.
    CHECK(std::fabs(w[0] - (-0.5 * (0.1 - 0.05 + 0.2))) < 1e-15);
    CHECK_STR(m.out, "(tessaly_QN_rx(DFE_TAPS(tap1 0.1)(tap2 -0.05)(tap3 0)(tap4 0)(tap5 0.2)))");
  }
  {  // silence in, silence out
    Model m("");
    std::vector<double> w(400, 0.0);
    m.run(w);
    bool zero = true;
    for (double v : w) zero = zero && v == 0.0;
    CHECK(zero);
    CHECK_STR(m.out, kZeroTaps);
  }
  return 0;
}

// One 1000-sample call and two 500-sample calls on separate instances must give identical samples,
// clock times and parameter-out text; 500 is not a multiple of 16, so the split falls inside a
// bit.
int checkBlocks() {
  const char* params = "(tessaly_QN_rx (Peaking_Filter_Config 4) (DFE_Gain 1e-4) (CDR_Step 0.02))";
  const std::vector<double> input = channelWave(1000, 11, 16);
  Model whole(params), split(params);
  std::vector<double> a = input;
  std::vector<double> clocksWhole = whole.run(a);
  std::vector<double> b1(input.begin(), input.begin() + 500), b2(input.begin() + 500, input.end());
  std::vector<double> clocksSplit = split.run(b1);
  std::vector<double> more = split.run(b2);
  clocksSplit.insert(clocksSplit.end(), more.begin(), more.end());
  b1.insert(b1.end(), b2.begin(), b2.end());
  CHECK(same(a, b1));
  CHECK(same(clocksWhole, clocksSplit));
  // 1000 samples span 62.5 bits, so more than 50 clock times shows the clock recovery actually
  // produced output rather than two empty lists matching.
  CHECK(clocksWhole.size() > 50);
  CHECK_STR(split.out, whole.out);
  return 0;
}

// Two instances with different settings, called alternately in 200-sample blocks, must each
// reproduce their own single-call run, so neither may see the other's state.
int checkInstances() {
  const char* pa = "(tessaly_QN_rx (Peaking_Filter_Config 2) (DFE_Gain 1e-4))";
  const char* pb = "(tessaly_QN_rx (Peaking_Filter_Mode 1) (CDR_Mode 1) (DFE_TAPS (tap1 0.2)))";
  const std::vector<double> ia = channelWave(600, 3, 16), ib = channelWave(600, 5, 16);
  std::vector<double> soloA = ia, soloB = ib, ca, cb;
  {
    Model a(pa);
    ca = a.run(soloA);
  }
  {
    Model b(pb);
    cb = b.run(soloB);
  }
  Model a(pa), b(pb);
  std::vector<double> outA, outB, clkA, clkB;
  for (size_t start = 0; start < 600; start += 200) {
    std::vector<double> wa(ia.begin() + start, ia.begin() + start + 200);
    std::vector<double> wb(ib.begin() + start, ib.begin() + start + 200);
    std::vector<double> x = a.run(wa), y = b.run(wb);
    outA.insert(outA.end(), wa.begin(), wa.end());
    outB.insert(outB.end(), wb.begin(), wb.end());
    clkA.insert(clkA.end(), x.begin(), x.end());
    clkB.insert(clkB.end(), y.begin(), y.end());
  }
  CHECK(same(outA, soloA));
  CHECK(same(outB, soloB));
  CHECK(same(clkA, ca));
  CHECK(same(clkB, cb));
  return 0;
}

int checkClock() {
  // Fixed clock phase: one clock time per unit interval at k * (1 + CDR_Ref) * bit_time.
  const double refs[] = {0.0, 2e-4};
  for (double ref : refs) {
    char params[128];
    std::snprintf(params, sizeof params, "(tessaly_QN_rx (CDR_Mode 1) (CDR_Ref %s))",
                  ref == 0 ? "0" : "2e-4");
    // 100/3 ps per unit interval at 10 ps per sample is 3.33 samples per interval, so clock times
    // cannot fall on sample boundaries.
    Model m(params, 10e-12, 100e-12 / 3);  // a fractional number of samples per unit interval
    std::vector<double> w = channelWave(3000, 9, 3);
    std::vector<double> clocks = m.run(w);
    const double period = (1 + ref) * 100e-12 / 3;
    // For ref 0 the 30 ns wave spans 3000 * 10 ps / 33.33 ps = 900 intervals; up to two fewer
    // clock times are allowed.
    CHECK(clocks.size() + 2 >= (size_t)(3000 * 10e-12 / period));
    for (size_t k = 0; k < clocks.size(); ++k)
      check(std::fabs(clocks[k] - k * period) < 1e-6 * 10e-12, __LINE__,
            "clock time " + std::to_string(k));
  }
  {  // without a clock array nothing is written
    Model m("");
    std::vector<double> w = channelWave(100, 9, 16);
    // A null clock array must still be accepted with status 1.
    CHECK(amiGetWave(w.data(), (long)w.size(), nullptr, &m.out, m.handle) == 1);
  }
  // A host gives each block one entry per unit interval it spans, rounded up, and the
  // terminator; the guard values after them stay as they are, down to one-sample blocks.
  const long sizes[] = {1, 15, 16, 17, 64 * 16};
  for (long size : sizes) {
    Model m("(tessaly_QN_rx (CDR_Step 0.1) (CDR_Count 8))");
    // 24576 samples at 16 per bit make 1536 bits; with block sizes 15 and 17 the last block is
    // shorter (6 and 11 samples).
    std::vector<double> w = channelWave(16 * 1536, 13, 16);
    size_t total = 0;
    for (size_t at = 0; at < w.size(); at += (size_t)size) {
      const long n = at + size <= w.size() ? size : (long)(w.size() - at);
      // Room for clock times is the block's unit intervals rounded up: n = 1 gives 1, n = 17 gives
      // 2.
      const size_t room = (size_t)((n + 15) / 16);
      // Room entries, the terminator, then four guard entries set to 12345 that the model must
      // leave alone.
      std::vector<double> clocks(room + 1 + 4, 12345.0);
      CHECK(amiGetWave(&w[at], n, clocks.data(), &m.out, m.handle) == 1);
      size_t got = 0;
      while (got <= room && clocks[got] != -1.0) ++got;
      check(got <= room, __LINE__, "terminator within bits per call + 1, blocks of " +
                                       std::to_string(size));
      for (size_t k = room + 1; k < clocks.size(); ++k)
        check(clocks[k] == 12345.0, __LINE__, "guard " + std::to_string(k));
      total += got;
    }
    // Across all blocks of one run the total must lie between 1534 and 1537 clock times for the
    // 1536 bits.
    check(total + 2 >= 1536 && total <= 1537, __LINE__,
          std::to_string(total) + " clock times in blocks of " + std::to_string(size));
  }
  return 0;
}

// Closed, foreign and small-number handles are refused and touch nothing.
void checkRefused(void* handle, const char* why) {
  // Sentinel values 0.25, -2.0 and a null out pointer show afterwards whether a refused call wrote
  // anything.
  std::vector<double> w(32, 0.25), clocks(4, -2.0);
  char* out = nullptr;
  check(amiGetWave(w.data(), 32, clocks.data(), &out, handle) == 0, __LINE__, why);
  check(amiClose(handle) == 0, __LINE__, why);
  check(w[0] == 0.25 && clocks[0] == -2.0 && out == nullptr, __LINE__, why);
}

int checkHandles() {
  const char* params = "(tessaly_QN_rx (Peaking_Filter_Config 3) (DFE_Gain 1e-4))";
  const std::vector<double> input = channelWave(800, 6, 16);
  std::vector<double> alone = input;
  {
    Model m(params);
    m.run(alone);
  }
  // Holds the handle of an instance already closed by Model's destructor when its scope ends.
  void* stale = nullptr;
  {
    Model a(params);
    std::vector<double> w = input;
    a.run(w);
    stale = a.handle;
  }
  checkRefused(stale, "after AMI_Close");
  Model b(params);
  CHECK(b.handle != stale);
  checkRefused(stale, "with a newer instance open");
  double local = 0;
  checkRefused(&local, "an address that is no handle");
  checkRefused(reinterpret_cast<void*>((uintptr_t)1), "a small number");
  std::vector<double> w = input;
  b.run(w);
  // The refused calls must not have disturbed b: its output must match the run made alone.
  CHECK(same(w, alone));
  // AMI_Init again on an open handle: a new instance, as from a fresh one, takes its place.
  {
    Model c("(tessaly_QN_rx (Peaking_Filter_Config 9))");
    void* const replaced = c.handle;
    std::string text = params;
    std::vector<double> impulse(64, 0.0);
    // The new handle is written into c.handle, so c's destructor closes the replacing instance,
    // not the replaced one.
    CHECK(amiInit(impulse.data(), 64, 0, kTs, kUI, &text[0], &c.out, &c.handle, &c.msg) == 1);
    CHECK(c.handle != replaced);
    checkRefused(replaced, "the handle AMI_Init was run again on");
    std::vector<double> again = input;
    c.run(again);
    CHECK(same(again, alone));
  }
  std::vector<void*> seen;
  // 200 instances, each closed before the next opens; sorting and looking for neighbours that are
  // equal shows no handle value was handed out twice.
  for (int k = 0; k < 200; ++k) {
    Model m("");
    seen.push_back(m.handle);
  }
  std::sort(seen.begin(), seen.end());
  check(std::adjacent_find(seen.begin(), seen.end()) == seen.end(), __LINE__,
        "a handle came back");
  return 0;
}

// Instances in parallel threads give what each gives alone.
int checkThreads() {
  // Thread t uses Peaking_Filter_Config 5 * t on its own 6400-sample wave; the reference run is
  // one call, while threads feed blocks of 100, so block splitting is checked as well.
  const int threads = 4, cycles = 6;
  std::vector<std::string> params;
  std::vector<std::vector<double>> inputs, alone;
  for (int t = 0; t < threads; ++t) {
    params.push_back("(tessaly_QN_rx (Peaking_Filter_Config " + std::to_string(5 * t) +
                     ") (DFE_Gain 1e-4))");
    inputs.push_back(channelWave(16 * 400, 30 + t, 16));
    Model m(params.back().c_str());
    alone.push_back(inputs.back());
    m.run(alone.back());
  }
  // Each thread writes only its own element, so the counts need no locking; they are read only
  // after every join.
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int c = 0; c < cycles; ++c) {
        Model m(params[t].c_str());
        std::vector<double> out;
        for (size_t at = 0; at < inputs[t].size(); at += 100) {
          const size_t end = at + 100 < inputs[t].size() ? at + 100 : inputs[t].size();
          std::vector<double> w(inputs[t].begin() + (long)at, inputs[t].begin() + (long)end);
          m.run(w);
          out.insert(out.end(), w.begin(), w.end());
        }
        // The bool adds one per cycle whose init failed or whose output differs from the reference
        // bits.
        wrong[t] += m.status != 1 || !same(out, alone[t]);
      }
    });
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t)
    check(wrong[t] == 0, __LINE__, "thread " + std::to_string(t) + " differs from its lone run");
  return 0;
}

int checkTiming() {
  struct Case {
    const char* params;
    double ts, ui;
    long expected;
  };
  // Zero, negative or NaN timing is refused; with the filter on, the largest accepted sample
  // interval rises with Peaking_Filter_Config (26 ps passes at config 0, 46 ps at config 25), and
  // 60 ps passes with the filter bypassed.
  const Case cases[] = {
      {"", 10e-12, 0, 0},
      {"", 10e-12, -1e-10, 0},
      {"", 0, 1e-10, 0},
      {"", -1e-12, 1e-10, 0},
      {"", NAN, 1e-10, 0},
      {"(tessaly_QN_rx (Peaking_Filter_Config 0))", 28e-12, 1e-10, 0},
      {"(tessaly_QN_rx (Peaking_Filter_Config 0))", 26e-12, 1e-10, 1},
      {"(tessaly_QN_rx (Peaking_Filter_Config 25))", 46e-12, 1e-10, 1},
      {"(tessaly_QN_rx (Peaking_Filter_Config 25))", 48e-12, 1e-10, 0},
      {"(tessaly_QN_rx (Peaking_Filter_Mode 1))", 60e-12, 1e-10, 1},
  };
  for (const Case& c : cases) {
    void* handle = nullptr;
    char* out = nullptr;
    char* msg = nullptr;
    std::string text = c.params;
    long rc = amiInit(nullptr, 0, 0, c.ts, c.ui, &text[0], &out, &handle, &msg);
    check(rc == c.expected, __LINE__, std::string("status for ") + c.params);
    // A refused init must leave handle and out null and give a message starting with "**Error** ".
    if (rc == 1) {
      CHECK(amiClose(handle) == 1);
    } else {
      CHECK(handle == nullptr);
      CHECK(out == nullptr);
      CHECK(msg != nullptr && std::strncmp(msg, "**Error** ", 10) == 0);
    }
  }
  CHECK(amiGetWave(nullptr, 0, nullptr, nullptr, nullptr) == 0);
  CHECK(amiClose(nullptr) == 0);
  return 0;
}

// Numbers must read and write the same whatever locale the simulator has set.
int checkLocale() {
  // Names for Linux and Windows locales with a decimal comma; setting stops at the first that
  // succeeds.
  const char* names[] = {"de_DE.UTF-8", "German_Germany.1252", "de-DE", "German"};
  bool set = false;
  for (const char* n : names) set = set || std::setlocale(LC_ALL, n) != nullptr;
  char probe[32];
  // Confirms the C library now prints 0.5 as "0,5"; otherwise the group is skipped with status 77.
  std::snprintf(probe, sizeof probe, "%g", 0.5);
  if (!set || std::strcmp(probe, "0,5") != 0) {
    std::printf("SKIP: no locale with a decimal comma\n");
    return 77;
  }
  Model m("(tessaly_QN_rx (DFE_Mode 2) (CDR_Ref 1.5e-4) (DFE_TAPS (tap1 0.25) (tap2 -1.5e-1)))");
  CHECK_STR(m.msg, "**Info** Received 4 parameters.\n");
  // Tap2 given as -1.5e-1 must be read correctly and echoed as -0.15 with a decimal point despite
  // the locale.
  CHECK_STR(m.out, "(tessaly_QN_rx(DFE_TAPS(tap1 0.25)(tap2 -0.15)(tap3 0)(tap4 0)(tap5 0)))");
  std::vector<double> w = channelWave(50, 1, 16);
  m.run(w);
  CHECK_STR(m.out, "(tessaly_QN_rx(DFE_TAPS(tap1 0.25)(tap2 -0.15)(tap3 0)(tap4 0)(tap5 0)))");
  // Sets the C locale again before returning.
  std::setlocale(LC_ALL, "C");
  return 0;
}

// Each double is written as the 16 hex digits of its bit pattern, so two dumps match only if every
// bit matches; a line with the label and count comes first.
void dumpDoubles(FILE* f, const char* label, const std::vector<double>& v) {
  std::fprintf(f, "%s %u\n", label, (unsigned)v.size());
  for (double d : v) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    std::fprintf(f, "%016" PRIx64 "\n", bits);
  }
}

int dump(const char* file) {
  FILE* f = std::fopen(file, "wb");
  if (!f) {
    // Said, so that a failed run under wine shows why (the test keeps only the output).
    std::printf("FAIL: cannot open %s for writing: %s\n", file, std::strerror(errno));
    return 1;
  }
  // Three fixed settings; each run uses 8 ps samples and 100 ps unit intervals (12.5 samples per
  // interval) on a 4000-sample wave built at 12 samples per bit.
  const char* runs[] = {
      "(tessaly_QN_rx (Peaking_Filter_Config 5) (DFE_Gain 2e-4) (CDR_Step 0.03) (CDR_Count 9))",
      ("(tessaly_QN_rx (Peaking_Filter_Config 17.5) (DFE_Mode 2) (CDR_Ref -1e-4)"
       " (DFE_TAPS (tap1 0.05) (tap3 -0.02)))"),
      "(tessaly_QN_rx (DFE_Tap_Step 1e-12) (DFE_Gain 1e-3) (DFE_Max_Tap 0.01))",
  };
  for (const char* params : runs) {
    Model m(params, 8e-12, 100e-12);
    // The message already ends in a newline, so none is added after it.
    std::fprintf(f, "status %ld\nmsg %s", m.status, m.msg);
    std::fprintf(f, "out %s\n", m.out);
    const std::vector<double> input = channelWave(4000, 21, 12);
    // Blocks of 700 samples, five full ones and a last of 500, each followed by its wave, clock
    // times and parameter-out text.
    for (size_t start = 0; start < input.size(); start += 700) {
      size_t end = start + 700 < input.size() ? start + 700 : input.size();
      std::vector<double> w(input.begin() + start, input.begin() + end);
      std::vector<double> clocks = m.run(w);
      dumpDoubles(f, "wave", w);
      dumpDoubles(f, "clocks", clocks);
      std::fprintf(f, "out %s\n", m.out);
    }
  }
  // Buffered writes may fail only when the file is flushed on close, so that result decides the
  // exit status too.
  if (std::fclose(f) != 0) {
    std::printf("FAIL: cannot write %s: %s\n", file, std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Needs the library path, a mode and a group name or output file; usage errors exit with 2.
  if (argc < 4) {
    std::printf("usage: rx_host <library> check <group> | dump <file>\n");
    return 2;
  }
  if (!bind(argv[1])) {
    std::printf("FAIL: cannot load %s or bind its entry points\n", argv[1]);
    return 1;
  }
  const std::string what = argv[2], arg = argv[3];
  // Dump mode runs no check group and reports no counts.
  if (what == "dump") return dump(argv[3]);
  struct Group {
    const char* name;
    int (*run)();
  };
  const Group groups[] = {{"init", checkInit},         {"validation", checkValidation},
                          {"wave", checkWave},         {"blocks", checkBlocks},
                          {"instances", checkInstances}, {"clock", checkClock},
                          {"timing", checkTiming},     {"locale", checkLocale},
                          {"handles", checkHandles},   {"threads", checkThreads}};
  for (const Group& g : groups) {
    if (arg != g.name) continue;
    int rc = g.run();
    // A skipped group exits with 77 without printing counts.
    if (rc == 77) return 77;
    std::printf("%s: %d checks, %d failed\n", g.name, checks, failures);
    // Passes only when at least one check ran and none failed.
    return failures == 0 && checks > 0 ? 0 : 1;
  }
  // A group name not in the table is a usage error, exit 2.
  std::printf("unknown group %s\n", arg.c_str());
  return 2;
}
