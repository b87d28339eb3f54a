// Hosts run their instances in parallel threads: eight threads, each keeping two instances of
// full chains open at a time and cycling them through AMI_Init, AMI_GetWave and AMI_Close,
// must each get what the same chain gives when it runs alone, bit for bit, and msg must hold
// that instance's lines only. The program is linked against the library as a host that calls
// it directly would be. KORVEL_PARALLEL_SECONDS sets how long the threads cycle (1 s unless
// set); the ThreadSanitizer build runs it longer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KRVAMIEntry.h"

namespace {

const int kSpb = 32;
const double kBit = 100e-12;
const double kStep = kBit / kSpb;
const int kBits = 160;

const char* const kCtle =
    " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"4 10 25\") (CTLE_PARM_ZERO \"1.5 20\")"
    " (CTLE_PARM_OFST 0)";
const char* const kCdr =
    " (CDR_PARM_DELTA 0.05) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6)"
    " (CDR_PARM_LOCLEN 8)";

struct Chain {
  std::string params;
  long block;  // samples per AMI_GetWave
};

// Chains that read no file: CTLE and DFE with clock recovery, filters, AGC and VCO.
std::vector<Chain> chainsOfTheirOwn() {
  return {
      {std::string("(ffe_ctle (MDL_SUB_MODS \"FFE CTLE\") (FFE_PARM_TAPS -0.1,X,-0.2)") + kCtle +
           ")",
       1024},
      {std::string("(ctle_dfe (MDL_SUB_MODS \"CTLE DFE\")") + kCtle +
           " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3) (DFE_PARM_NTAP 3)"
           " (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 4)" + kCdr + ")",
       500},
      {"(dsp (MDL_SUB_MODS \"DSP DSP2\") (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 4)"
       " (AMI_DSP_FC 3e10) (AMI_DSP2_FTTYPE FLT_TYPE_HS) (AMI_DSP2_FC 8e10) (AMI_DSP2_GAIN 5)"
       " (AMI_DSP2_SLOPE 1) (AMI_DSP2_FTFORM FLT_FORM_TRANSP2) (AMI_DSP2_SMOOTH T))",
       777},
      {"(agc_vco (MDL_SUB_MODS \"FFE AGC VCO\") (FFE_PARM_POS1 -0.1) (AGC_PARM_ATKR 0.01)"
       " (AGC_PARM_DECR 0.005) (AGC_PARM_MAXG 10) (AGC_PARM_REFV 0.4) (VCO_PARM_FREQ 2e9)"
       " (VCO_PARM_KVAL 1e8))",
       2048},
  };
}

// What one instance gives the host over its life.
struct Outcome {
  long initRet = -1;
  std::string msg;
  std::vector<double> impulse;
  std::vector<long> waveRets;
  std::vector<double> wave;
  std::vector<double> clocks;  // each block's list up to and including its -1
  long closeRet = -1;

  bool operator==(const Outcome& o) const {
    return initRet == o.initRet && msg == o.msg && impulse == o.impulse &&
           waveRets == o.waveRets && wave == o.wave && clocks == o.clocks &&
           closeRet == o.closeRet;
  }
};

// A lossy channel (two real poles, a little delay) as the host passes it, and a PRBS-7 wave
// through it.
std::vector<double> channel() {
  std::vector<double> h(48 * kSpb);
  const double a = std::exp(-1.0 / (0.6 * kSpb)), b = std::exp(-1.0 / (2.5 * kSpb));
  for (size_t k = 0; k < h.size(); ++k) {
    const double t = static_cast<double>(k) - 0.5 * kSpb;
    h[k] = t < 0 ? 0.0 : (std::pow(a, t) - std::pow(b, t)) / (a - b) * (1 - a) * (1 - b) / kStep;
  }
  return h;
}

std::vector<double> prbsWave(const std::vector<double>& h) {
  std::vector<double> bits;
  uint32_t state = 0x7f;
  for (int i = 0; i < kBits; ++i) {
    const uint32_t bit = ((state >> 6) ^ (state >> 5)) & 1u;
    state = ((state << 1) | bit) & 0x7fu;
    bits.push_back(bit ? 0.5 : -0.5);
  }
  std::vector<double> wave(bits.size() * kSpb, 0.0);
  for (size_t n = 0; n < wave.size(); ++n) {
    double sum = 0.0;
    for (size_t k = 0; k < h.size() && k <= n; ++k) sum += h[k] * bits[(n - k) / kSpb] * kStep;
    wave[n] = sum;
  }
  return wave;
}

class Instance {
public:
  Instance(const Chain& chain, const std::vector<double>& impulse)
      : mChain(chain), mText(chain.params.begin(), chain.params.end()) {
    mText.push_back('\0');
    mOut.impulse = impulse;
    char* paramsOut = nullptr;
    char* msg = nullptr;
    mOut.initRet = AMI_Init(mOut.impulse.data(), static_cast<long>(mOut.impulse.size()), 0, kStep,
                            kBit, mText.data(), &paramsOut, &mHandle, &msg);
    mOut.msg = msg ? msg : "(none)";
  }
  // One block; false once the wave is used up.
  bool step(const std::vector<double>& wave) {
    if (mAt >= wave.size()) return false;
    const size_t n = std::min(static_cast<size_t>(mChain.block), wave.size() - mAt);
    std::vector<double> block(wave.begin() + mAt, wave.begin() + mAt + n);
    std::vector<double> clocks(n + 1, -2.0);  // room for a clock list of any length
    char* paramsOut = nullptr;
    mOut.waveRets.push_back(
        AMI_GetWave(block.data(), static_cast<long>(n), clocks.data(), &paramsOut, mHandle));
    mOut.wave.insert(mOut.wave.end(), block.begin(), block.end());
    for (double c : clocks) {
      mOut.clocks.push_back(c);
      if (c == -1.0) break;
    }
    mAt += n;
    return true;
  }
  Outcome finish() {
    mOut.closeRet = AMI_Close(mHandle);
    return mOut;
  }
  void* handle() const { return mHandle; }

private:
  const Chain& mChain;
  std::vector<char> mText;
  void* mHandle = nullptr;
  size_t mAt = 0;
  Outcome mOut;
};

Outcome runAlone(const Chain& chain, const std::vector<double>& impulse,
                 const std::vector<double>& wave) {
  Instance one(chain, impulse);
  while (one.step(wave)) {
  }
  return one.finish();
}

// Standard output off while the threads run: every AMI_Init prints its banner.
class QuietStdout {
public:
  QuietStdout() : mSaved(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(mSaved, 1);
    close(mSaved);
  }

private:
  int mSaved;
};

double runSeconds() {
  const char* text = std::getenv("KORVEL_PARALLEL_SECONDS");
  const double seconds = text ? std::atof(text) : 1.0;
  return seconds > 0 ? seconds : 1.0;
}

}  // namespace

TEST(ParallelHosts, InstancesInThreadsGiveTheirSingleThreadedResults) {
  const std::string dir = ::testing::TempDir() + "parallel_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string table = dir + "/presets.csv";
  {
    std::ofstream out(table);
    out << "DATA_RATE,FFE_PARM_PRE1,FFE_PARM_POS1,PTH_PARM_GAIN\n"
        << "8,-0.02,-0.10,1.2\n"
        << "16,-0.06,-0.25,0.8\n";
  }
  std::vector<Chain> chains = chainsOfTheirOwn();
  chains.insert(chains.end(), {
      {"(preset_row (MDL_SUB_MODS \"FFE PTH\") (MDL_IDX_FILE " + table +
           ") (MDL_IDX_VALU 1) (PTH_COMP_VOLH 0.3))",
       333},
      {"(preset_match (MDL_SUB_MODS \"FFE PTH\") (MDL_IDX_FILE " + table +
           ") (MDL_IDX_VALU -1) (DATA_RATE 12))",
       4096},
      // Refused at AMI_Init (the DFE needs its modulation): nothing of it may stay behind.
      {std::string("(no_modulation (MDL_SUB_MODS \"CTLE DFE\")") + kCtle + ")", 256},
  });
  const std::vector<double> impulse = channel();
  const std::vector<double> wave = prbsWave(impulse);

  std::vector<Outcome> alone;
  {
    QuietStdout quiet;
    for (const Chain& c : chains) alone.push_back(runAlone(c, impulse, wave));
  }
  for (size_t i = 0; i + 1 < chains.size(); ++i) {
    EXPECT_EQ(alone[i].initRet, 1) << chains[i].params << "\n" << alone[i].msg;
    EXPECT_EQ(alone[i].closeRet, 1);
  }
  EXPECT_EQ(alone.back().initRet, 0);
  EXPECT_EQ(alone.back().closeRet, 0);  // no handle came back

  const int kThreads = 8;
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(runSeconds());
  std::atomic<int> wrong(0), cycles(0);
  std::vector<std::string> firstWrong(kThreads);
  {
    QuietStdout quiet;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const size_t n = chains.size();
        for (size_t k = 0;; ++k) {
          // Two instances open at once, their blocks interleaved.
          const size_t a = (t + k) % n, b = (t + k + 3) % n;
          Instance first(chains[a], impulse), second(chains[b], impulse);
          bool more = true;
          while (more) {
            more = first.step(wave);
            more = second.step(wave) || more;
          }
          const Outcome got[] = {first.finish(), second.finish()};
          const size_t which[] = {a, b};
          for (int i = 0; i < 2; ++i) {
            if (got[i] == alone[which[i]]) continue;
            if (wrong++ == 0 || firstWrong[t].empty()) firstWrong[t] = chains[which[i]].params;
          }
          ++cycles;
          if (std::chrono::steady_clock::now() >= until) break;
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(firstWrong[t], "") << "thread " << t;
  EXPECT_GE(cycles.load(), kThreads);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A host thread that keeps its handle after AMI_Close while other threads open models: the
// value names no model, its own later ones nor another thread's (the allocator puts new models
// where closed ones were). AMI_GetWave and AMI_Close refuse it, and AMI_Init on it builds a model
// of its own, with the string of the model running beside it or another; every model still
// gives what it gives alone.
TEST(ParallelHosts, AClosedModelsHandleReachesNoOtherModel) {
  const std::vector<Chain> chains = chainsOfTheirOwn();
  const std::vector<double> impulse = channel();
  const std::vector<double> wave = prbsWave(impulse);
  std::vector<Outcome> alone;
  {
    QuietStdout quiet;
    for (const Chain& c : chains) alone.push_back(runAlone(c, impulse, wave));
  }
  const int kThreads = 8, kCycles = 4;
  std::atomic<int> wrong(0), reached(0), strayInits(0);
  {
    QuietStdout quiet;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const size_t n = chains.size();
        for (int k = 0; k < kCycles; ++k) {
          const size_t a = (t + k) % n, b = (t + k + 1) % n;
          Instance closed(chains[a], impulse);
          void* const stale = closed.handle();
          if (!(closed.finish().closeRet == 1)) ++wrong;
          Instance running(chains[b], impulse);
          bool more = running.step(wave);
          for (size_t s = 0; more; ++s) {
            if (s == 2) {
              std::vector<double> block(64, 0.25), clocks(65, -2.0);
              if (AMI_GetWave(block.data(), 64, clocks.data(), nullptr, stale) != 0 ||
                  block[0] != 0.25 || clocks[0] != -2.0 || AMI_Close(stale) != 0)
                ++reached;
              // The host's variable still holds the closed model's value.
              for (const Chain* c : {&chains[b], &chains[a]}) {
                std::vector<char> text(c->params.begin(), c->params.end());
                text.push_back('\0');
                std::vector<double> column = impulse;
                void* handle = stale;
                char* out = nullptr;
                char* msg = nullptr;
                if (AMI_Init(column.data(), static_cast<long>(column.size()), 0, kStep, kBit,
                             text.data(), &out, &handle, &msg) != 1 ||
                    handle == stale || handle == running.handle() || AMI_Close(handle) != 1)
                  ++strayInits;
              }
            }
            more = running.step(wave);
          }
          if (!(running.finish() == alone[b])) ++wrong;
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
  EXPECT_EQ(reached.load(), 0);
  EXPECT_EQ(strayInits.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}
