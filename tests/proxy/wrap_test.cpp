// Real libraries behind the proxy, seen from a simulator that loads this library and talks to
// it only through its exports: this library itself (a second copy, and the same file), and
// the separate receiver model.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "FakeAMI.h"

namespace {

typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);

const char* const PROXY_KEYS[] = {
    "KORVEL_PROXY_LIBID", "KORVEL_PROXY_CONFG", "KRVPROXY_FILE_LOGS", "KRVPROXY_LOAD_LIBS",
    "KRVPROXY_INIT_SAVE", "KRVPROXY_INIT_CALL", "KRVPROXY_INIT_LOAD", "KRVPROXY_GWAV_SAVE",
    "KRVPROXY_GWAV_CALL", "KRVPROXY_GWAV_LOAD", "KRVPROXY_FINI_CALL", "KRVPROXY_RSOV_SAVE",
    "KRVPROXY_RSOV_CALL", "KRVPROXY_RSOV_LOAD", "KRVPROXY_RCOL_CALL", "KRVPROXY_PATN_OSID",
    "KRVPROXY_REM_PARAM", "KRVPROXY_GEN_CONFG"};

// A library loaded the way simulators load AMI models.
struct AmiLib {
  void* handle;
  InitFn init;
  GetWaveFn getWave;
  CloseFn close;
  explicit AmiLib(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    init = handle ? reinterpret_cast<InitFn>(dlsym(handle, "AMI_Init")) : nullptr;
    getWave = handle ? reinterpret_cast<GetWaveFn>(dlsym(handle, "AMI_GetWave")) : nullptr;
    close = handle ? reinterpret_cast<CloseFn>(dlsym(handle, "AMI_Close")) : nullptr;
  }
  ~AmiLib() {
    if (handle) dlclose(handle);
  }
  AmiLib(const AmiLib&) = delete;
  AmiLib& operator=(const AmiLib&) = delete;
  bool ok() const { return init && getWave && close; }
};

// Everything a simulator gets back from one Init and a few GetWave blocks.
struct Outputs {
  long initRet = -1;
  std::vector<double> matrix;
  std::string initOut, msg;
  std::vector<long> waveRets;
  std::vector<std::vector<double> > waves, clocks;
  std::vector<std::string> outs;
};

std::string text(const char* t) { return t ? t : "(null)"; }

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path.c_str(), std::ios::binary) << content;
}

std::vector<char> buffer(const std::string& content) {
  std::vector<char> b(content.begin(), content.end());
  b.push_back('\0');
  return b;
}

std::vector<double> channel(size_t n, double seed) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(0.37 * static_cast<double>(i) + seed) * 0.4;
  return v;
}

// Runs the library through Init and blocks; closeAfter leaves the handle to the caller
// otherwise (in *open).
Outputs drive(AmiLib& lib, const std::string& params, double si, double bt, long rows, long aggr,
          int blocks, size_t blockSize, void** open = nullptr) {
  Outputs r;
  std::vector<char> buf(params.begin(), params.end());
  buf.push_back('\0');
  r.matrix = channel(static_cast<size_t>(rows * (aggr + 1)), 0.1);
  char* out = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  ::testing::internal::CaptureStdout();
  r.initRet = lib.init(r.matrix.data(), rows, aggr, si, bt, buf.data(), &out, &handle, &msg);
  r.initOut = text(out);
  r.msg = text(msg);
  for (int b = 0; b < blocks; ++b) {
    std::vector<double> wave = channel(blockSize, b * 1.7), clock(blockSize + 1, -5.0);
    out = nullptr;
    r.waveRets.push_back(lib.getWave(wave.data(), static_cast<long>(blockSize), clock.data(),
                                     &out, handle));
    r.waves.push_back(wave);
    r.clocks.push_back(clock);
    r.outs.push_back(text(out));
  }
  ::testing::internal::GetCapturedStdout();
  if (open)
    *open = handle;
  else
    lib.close(handle);
  return r;
}

bool sameBytes(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void expectSame(const Outputs& a, const Outputs& b) {
  EXPECT_EQ(a.initRet, b.initRet);
  EXPECT_TRUE(sameBytes(a.matrix, b.matrix));
  EXPECT_EQ(a.initOut, b.initOut);
  EXPECT_EQ(a.waveRets, b.waveRets);
  ASSERT_EQ(a.waves.size(), b.waves.size());
  for (size_t i = 0; i < a.waves.size(); ++i) {
    EXPECT_TRUE(sameBytes(a.waves[i], b.waves[i])) << i;
    EXPECT_TRUE(sameBytes(a.clocks[i], b.clocks[i])) << i;
    EXPECT_EQ(a.outs[i], b.outs[i]);
  }
}

class Wrap : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* k : PROXY_KEYS) unsetenv(k);
    char templ[] = "/tmp/krvwrapXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    mDir = templ;
  }
  void TearDown() override {
    for (const char* k : PROXY_KEYS) unsetenv(k);
    std::string cmd = "rm -rf '" + mDir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static std::string count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return std::to_string(n);
  }
  std::string mDir;
};

// The model's chain: an FFE and a proxy stage wrapping the fake library (named by the
// environment, since every proxy key in the text belongs to the outer proxy).
const char* const CHAIN =
    " (MDL_SUB_MODS FFE PROXY) (FFE_PARM_PRE1 -0.1) (FFE_PARM_MAIN 0.75) (FFE_PARM_POS1 -0.15)"
    " (fake_gain 0.75))";

TEST_F(Wrap, LibraryWrappedByItselfGivesTheSameOutputs) {
  setenv("KRVPROXY_LOAD_LIBS", FAKE_ALL, 1);
  AmiLib lib(KORVEL_LIB);
  ASSERT_TRUE(lib.ok()) << dlerror();

  const Outputs direct = drive(lib, std::string("(mdl") + CHAIN, 1e-12, 32e-12, 64, 1, 3, 100);
  ASSERT_EQ(direct.initRet, 1) << direct.msg;
  EXPECT_EQ(direct.initOut, "(fake_out (init 1))");
  EXPECT_EQ(direct.outs.back(), "(fake_out (wave 3))");

  void* handle = nullptr;
  const std::string outer = mDir + "/outer.txt";
  const Outputs wrapped = drive(lib,
                            std::string("(mdl (KRVPROXY_LOAD_LIBS ") + KORVEL_LIB_COPY +
                                ") (KRVPROXY_INIT_SAVE " + outer + ")" + CHAIN,
                            1e-12, 32e-12, 64, 1, 3, 100, &handle);
  expectSame(direct, wrapped);
  // The outer proxy's own lines, also those after the wrapped call, then the inner model's
  // text: what the same chain gives when called directly.
  ASSERT_GT(wrapped.msg.size(), direct.msg.size());
  const std::string own = wrapped.msg.substr(0, wrapped.msg.size() - direct.msg.size());
  EXPECT_EQ(wrapped.msg.substr(own.size()), direct.msg);
  EXPECT_EQ(count(own, "I[005]: AMI-API function AMI_Init identified? Yes\n"), "1");
  EXPECT_EQ(count(own, "I[011]: Saving data to " + mDir + "/outer_0_AFTERAPI.txt"), "1");
  EXPECT_EQ(own.substr(own.size() - 1), "\n");
  EXPECT_EQ(count(own, "Status after"), "0");
  EXPECT_EQ(count(direct.msg, "Status after"), "6");

  // Two copies in the process, each with its own process-wide state.
  void* copy = dlopen(KORVEL_LIB_COPY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, lib.handle);
  for (const char* name : {"_ZN3KRV7TLogger7sLoggerE", "_ZN3KRV9TAMIModel8sModVectE",
                           "_ZN3KRV11TAMIMessage8sMessageE",
                           "_ZN3Dsp7Refusal11notPositiveE"}) {
    void* a = dlsym(lib.handle, name);
    void* b = dlsym(copy, name);
    ASSERT_NE(a, nullptr) << name;
    ASSERT_NE(b, nullptr) << name;
    EXPECT_NE(a, b) << name;
  }
  void* loggerA = *static_cast<void**>(dlsym(lib.handle, "_ZN3KRV7TLogger7sLoggerE"));
  void* loggerB = *static_cast<void**>(dlsym(copy, "_ZN3KRV7TLogger7sLoggerE"));
  EXPECT_NE(loggerA, nullptr);
  EXPECT_NE(loggerB, nullptr);
  EXPECT_NE(loggerA, loggerB);
  dlclose(copy);

  EXPECT_EQ(lib.close(handle), 1);
  // Closing the proxy unloads the copy it loaded.
  EXPECT_EQ(dlopen(KORVEL_LIB_COPY, RTLD_NOW | RTLD_NOLOAD), nullptr);

  // Nothing left open in the fake library: both chains closed their instances.
  void* fake = dlopen(FAKE_ALL, RTLD_NOW);
  ASSERT_NE(fake, nullptr);
  FakeState* state = reinterpret_cast<FakeStateFn>(dlsym(fake, "fake_state"))();
  EXPECT_EQ(state->live, 0);
  EXPECT_EQ(state->nullHandleCalls + state->badHandleCalls, 0);
  dlclose(fake);
}

// The very same file wrapped: one copy serves both levels. The outer proxy keeps its message
// lines, and a proxy stage inside that would load the same library again is refused instead
// of loading without end.
TEST_F(Wrap, SameFileWrappedAndCircleRefused) {
  setenv("KRVPROXY_LOAD_LIBS", FAKE_ALL, 1);
  AmiLib lib(KORVEL_LIB);
  ASSERT_TRUE(lib.ok());
  const Outputs direct = drive(lib, std::string("(mdl") + CHAIN, 1e-12, 32e-12, 32, 0, 2, 64);
  const Outputs wrapped = drive(lib,
                            std::string("(mdl (KRVPROXY_LOAD_LIBS ") + KORVEL_LIB +
                                ") (KRVPROXY_INIT_SAVE " + mDir + "/same.txt)" + CHAIN,
                            1e-12, 32e-12, 32, 0, 2, 64);
  expectSame(direct, wrapped);
  EXPECT_EQ(count(wrapped.msg, "I[011]: Saving data to " + mDir + "/same_0_AFTERAPI.txt"), "1");

  setenv("KRVPROXY_LOAD_LIBS", KORVEL_LIB, 1);
  const std::string logFile = mDir + "/inner.log";
  const Outputs circle = drive(lib,
                           std::string("(mdl (KRVPROXY_LOAD_LIBS ") + KORVEL_LIB +
                               ") (MDL_SUB_MODS PROXY))",
                           1e-12, 32e-12, 16, 0, 1, 16);
  // The inner proxy cannot forward to the library it runs in: its model, and so the outer
  // call, fails rather than pass the impulse through unchanged as a success.
  EXPECT_EQ(circle.initRet, 0);
  EXPECT_EQ(count(circle.msg, "which would go on loading itself without end"), "1") << circle.msg;
  EXPECT_EQ(circle.waveRets, std::vector<long>{0});
}

// A simulator may hand one read-only text to several instances: the proxy never writes into
// it, so each instance is a proxy that wraps the library, and each gets the text without the
// proxy's keys, quoted text untouched.
TEST_F(Wrap, ReadOnlyTextServesSeveralInstances) {
  static const char kText[] =
      "(ro (KRVPROXY_LOAD_LIBS " FAKE_ALL ") (fake_gain 0.25)"
      " (NOTE \"keep (KRVPROXY_INIT_SAVE x.txt) here\"))";
  const std::string before(kText);
  AmiLib lib(KORVEL_LIB);
  ASSERT_TRUE(lib.ok());
  void* fake = dlopen(FAKE_ALL, RTLD_NOW);
  ASSERT_NE(fake, nullptr);
  FakeState* state = reinterpret_cast<FakeStateFn>(dlsym(fake, "fake_state"))();
  *state = FakeState();

  void* handles[2] = {nullptr, nullptr};
  ::testing::internal::CaptureStdout();
  for (void*& handle : handles) {
    std::vector<double> matrix(4, 1.0);
    char* out = nullptr;
    char* msg = nullptr;
    ASSERT_EQ(lib.init(matrix.data(), 4, 0, 1e-12, 32e-12, const_cast<char*>(kText), &out,
                       &handle, &msg),
              1);
    EXPECT_EQ(text(out), "(fake_out (init 1))");
    EXPECT_EQ(matrix, std::vector<double>(4, 0.25));
    EXPECT_STREQ(state->paramsIn,
                 "(ro (fake_gain 0.25) (NOTE \"keep (KRVPROXY_INIT_SAVE x.txt) here\"))");
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(kText), before);
  EXPECT_EQ(state->inits, 2);
  EXPECT_EQ(state->live, 2);
  for (void* handle : handles) {
    std::vector<double> wave(4, 1.0);
    char* out = nullptr;
    EXPECT_EQ(lib.getWave(wave.data(), 4, nullptr, &out, handle), 1);
    EXPECT_EQ(wave, std::vector<double>(4, 0.25));
    EXPECT_EQ(lib.close(handle), 1);
  }
  EXPECT_EQ(state->live, 0);
  EXPECT_FALSE(std::ifstream((mDir + "/x_0.txt").c_str()).good());
  dlclose(fake);
}

// The separate receiver model behind the proxy gives what it gives when called directly.
TEST_F(Wrap, ReceiverModelWrapped) {
  AmiLib proxyLib(KORVEL_LIB);
  ASSERT_TRUE(proxyLib.ok());
  Outputs direct;
  {
    AmiLib rx(RX_LIB);
    ASSERT_TRUE(rx.ok()) << dlerror();
    direct = drive(rx, "(tessaly_QN_rx (Peaking_Filter_Mode 1))", 10e-12, 160e-12, 0, 0, 3, 400);
    ASSERT_EQ(direct.initRet, 1);
  }
  const Outputs wrapped = drive(proxyLib,
                            std::string("(tessaly_QN_rx (KRVPROXY_LOAD_LIBS ") + RX_LIB +
                                ") (Peaking_Filter_Mode 1))",
                            10e-12, 160e-12, 0, 0, 3, 400);
  expectSame(direct, wrapped);
  // The receiver's clock times reach the simulator, closed by its -1.
  bool terminated = false;
  for (double c : wrapped.clocks[0]) terminated = terminated || c == -1.0;
  EXPECT_TRUE(terminated);
}

// A library that misbehaves, or a record that holds what no host can take, through the entry
// points: as the whole model and as the PROXY stage of an FFE PROXY chain, which takes its
// library and records from a configuration file. The host's arrays have guard values after
// them: none may change. A call that is refused returns 0 with a line saying why, and hands
// back no sample that is not finite; a well-behaved library gives no warning.
TEST_F(Wrap, WhatTheLibraryOrRecordGivesIsChecked) {
  AmiLib host(KORVEL_LIB);
  ASSERT_TRUE(host.ok());
  const double si = 1e-12, bt = 8e-12;
  const long rows = 64, block = 64, room = 16;  // 8 bits a block and 8 more, the -1 among them
  const long guards = 128;
  const double guard = 4242.0;
  struct Row {
    const char* what;
    const char* bad;           // the fake library's misbehaviour ("none"); null: a replay
    std::string initRecord;    // replayed for AMI_Init (no library), or empty
    std::string waveRecord;    // replayed for the first AMI_GetWave (no library), or empty
    bool initOk, waveOk;
    const char* line;          // what the refusal says, after "Proxy <name>: "
  };
  auto initRecord = [&](const std::string& sample) {
    std::string r = "# impulse_matrix\n";
    for (long i = 0; i < rows; ++i) r += i == 5 ? sample + "\n" : "0.125\n";
    return r + "# number_of_rows\n64\n# aggressors\n0\n# sample_interval\n1e-12\n# bit_time\n"
               "8e-12\n# AMI_parameters_in\nNULL\n# AMI_parameters_out\nNULL\n# msg\nNULL\n";
  };
  auto waveRecord = [&](const std::string& sample, const std::string& clocks) {
    std::string r = "# wave\n";
    for (long i = 0; i < block; ++i) r += i == 3 ? sample + "\n" : "0.5\n";
    return r + "# wave_size\n64\n# clock_time\n" + clocks + "# AMI_parameters_out\nNULL\n";
  };
  const std::string lib = FAKE_ALL;
  const Row table[] = {
      {"a library that behaves", "none", "", "", true, true, nullptr},
      {"NaN in the impulse", "init_nan", "", "", false, false,
       "the AMI_Init of $L gave an impulse response that is not finite (NaN at index 2 of "
       "column 0); the impulse matrix is not handed back"},
      {"an infinity in the impulse", "init_inf", "", "", false, false,
       "the AMI_Init of $L gave an impulse response that is not finite (+inf at index 1 of "
       "column 0); the impulse matrix is not handed back"},
      {"64 values past the impulse", "init_past", "", "", false, false,
       "the AMI_Init of $L wrote 64 values past the end of the impulse matrix of 64 values; "
       "the impulse matrix is not handed back"},
      {"NaN in the wave", "wave_nan", "", "", true, false,
       "the AMI_GetWave of $L gave a waveform block that is not finite (NaN at index 1); "
       "nothing of the call is handed back"},
      {"64 values past the wave", "wave_past", "", "", true, false,
       "the AMI_GetWave of $L wrote 64 values past the end of the waveform block of 64 "
       "samples; nothing of the call is handed back"},
      {"NaN in the clock times", "clock_nan", "", "", true, false,
       "the AMI_GetWave of $L gave a clock time that is not finite (NaN at index 0); nothing "
       "of the call is handed back"},
      {"a clock time a sample, no -1", "clock_per_sample", "", "", true, false,
       "the AMI_GetWave of $L left no -1 within the 16 clock-time entries a host makes room "
       "for (one for every bit of the 64 samples, rounded up, and 8 more, the -1 among them); "
       "nothing of the call is handed back"},
      {"wave_size + 64 clock times, no -1", "clock_unended", "", "", true, false,
       "the AMI_GetWave of $L wrote 63 clock times past one for every sample of the block and "
       "the -1 (65 entries); nothing of the call is handed back"},
      {"a replayed impulse holding nan", nullptr, initRecord("nan"), "", false, false,
       "the record $R/in_0.txt gave an impulse response that is not finite (NaN at index 5 of "
       "column 0); the impulse matrix is not handed back"},
      {"a replayed impulse holding -inf", nullptr, initRecord("-inf"), "", false, false,
       "the record $R/in_0.txt gave an impulse response that is not finite (-inf at index 5 "
       "of column 0); the impulse matrix is not handed back"},
      {"a replayed wave holding nan", nullptr, "", waveRecord("nan", "-1\n"), true, false,
       "the record $R/gw_1.txt gave a waveform block that is not finite (NaN at index 3); "
       "nothing of the call is handed back"},
      {"replayed clock times holding nan", nullptr, "", waveRecord("0.5", "4\nnan\n-1\n"), true,
       false,
       "the record $R/gw_1.txt gave a clock time that is not finite (NaN at index 1); nothing "
       "of the call is handed back"},
      {"a replay that is finite", nullptr, initRecord("0.75"), waveRecord("0.5", "4\n-1\n"),
       true, true, nullptr},
  };
  auto replaced = [&](std::string text, const std::string& records) {
    for (const auto& mark : {std::make_pair(std::string("$L"), lib),
                             std::make_pair(std::string("$R"), records)})
      for (size_t at = text.find(mark.first); at != std::string::npos;
           at = text.find(mark.first, at + mark.second.size()))
        text.replace(at, mark.first.size(), mark.second);
    return text;
  };
  auto finite = [](const double* x, long n) {
    for (long i = 0; i < n; ++i)
      if (!std::isfinite(x[i])) return false;
    return true;
  };
  auto guardsKept = [&](const std::vector<double>& v, long n) {
    for (size_t i = static_cast<size_t>(n); i < v.size(); ++i)
      if (v[i] != guard) return false;
    return true;
  };
  int n = 0;
  for (const Row& row : table) {
    for (const bool stage : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (stage ? ", chain stage" : ", whole model"));
      const std::string dir = "r" + std::to_string(n++);
      ASSERT_EQ(::mkdir((mDir + "/" + dir).c_str(), 0700), 0);
      const std::string recDir = mDir + "/" + dir;
      if (!row.initRecord.empty()) writeFile(recDir + "/in_0.txt", row.initRecord);
      if (!row.waveRecord.empty()) writeFile(recDir + "/gw_1.txt", row.waveRecord);
      // The proxy's keys: the library, or the records it replays.
      std::vector<std::pair<std::string, std::string> > keys;
      if (row.bad) keys.push_back({"KRVPROXY_LOAD_LIBS", lib});
      if (!row.initRecord.empty()) keys.push_back({"KRVPROXY_INIT_LOAD", recDir + "/in.txt"});
      if (!row.waveRecord.empty()) keys.push_back({"KRVPROXY_GWAV_LOAD", recDir + "/gw.txt"});
      const std::string bad = row.bad ? std::string(" (fake_bad ") + row.bad + ")" : "";
      std::string params;
      if (stage) {
        std::string cfg;
        for (const auto& k : keys) cfg += k.first + " = " + k.second + "\n";
        writeFile(recDir + "/proxy.cfg", cfg);
        params = "(h (MDL_SUB_MODS \"FFE PROXY\") (FFE_PARM_PRE1 -0.1) (FFE_PARM_MAIN 0.75)"
                 " (FFE_PARM_POS1 -0.15) (KORVEL_PROXY_CONFG " +
                 recDir + "/proxy.cfg)" + bad + ")";
      } else {
        params = "(h (IBISAMI_PROXY_TYPE 1)";
        for (const auto& k : keys) params += " (" + k.first + " " + k.second + ")";
        params += bad + ")";
      }
      const std::string line =
          row.line ? "E[000]: Proxy " + std::string(stage ? "PROXY" : "h") + ": " +
                         replaced(row.line, recDir)
                   : std::string();

      std::vector<char> text = buffer(params);
      std::vector<double> matrix(static_cast<size_t>(rows + guards), guard);
      for (long i = 0; i < rows; ++i) matrix[i] = 0.25 + i / 8.0;
      const std::vector<double> given = matrix;
      char* out = nullptr;
      char* msg = nullptr;
      void* handle = nullptr;
      ::testing::internal::CaptureStdout();
      const long initRet =
          host.init(matrix.data(), rows, 0, si, bt, text.data(), &out, &handle, &msg);
      ::testing::internal::GetCapturedStdout();
      const std::string m = msg ? msg : "";
      EXPECT_EQ(initRet, row.initOk ? 1 : 0) << m;
      EXPECT_TRUE(guardsKept(matrix, rows));
      EXPECT_TRUE(finite(matrix.data(), rows));
      if (!row.initOk) {
        EXPECT_NE(m.find(line + "\n"), std::string::npos) << m;
        // As the host gave it, also where the chain's FFE had run before the refusal.
        EXPECT_EQ(matrix, given);
        EXPECT_EQ(handle, nullptr);
        continue;
      }
      // A correct string: no warning, no error (no library and no command: warning 19).
      EXPECT_EQ(m.find("E["), std::string::npos) << m;
      // What the library or the record gave, handed back whole.
      for (long i = 0; i < rows && !stage; ++i)
        EXPECT_EQ(matrix[i], row.bad                    ? given[i] * 0.5
                             : row.initRecord.empty() ? given[i]
                                                      : i == 5 ? 0.75 : 0.125)
            << i;
      if (row.bad) {
        EXPECT_EQ(m.find("W["), std::string::npos) << m;
      }
      ASSERT_NE(handle, nullptr);

      std::vector<double> wave(static_cast<size_t>(block + guards), guard);
      for (long i = 0; i < block; ++i) wave[i] = 0.5 - i / 64.0;
      std::vector<double> clocks(static_cast<size_t>(room + guards), guard);
      // The lines of AMI_GetWave go to the console.
      ::testing::internal::CaptureStdout();
      const long waveRet = host.getWave(wave.data(), block, clocks.data(), &out, handle);
      const std::string console = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(waveRet, row.waveOk ? 1 : 0) << console;
      EXPECT_TRUE(guardsKept(wave, block));
      EXPECT_TRUE(guardsKept(clocks, room));
      EXPECT_TRUE(finite(wave.data(), block));
      const auto end = std::find(clocks.begin(), clocks.begin() + room, -1.0);
      ASSERT_NE(end, clocks.begin() + room);
      EXPECT_TRUE(finite(clocks.data(), end - clocks.begin()));
      if (row.waveOk && !stage) {
        for (long i = 0; i < block; ++i)
          EXPECT_EQ(wave[i], row.bad ? (0.5 - i / 64.0) * 0.5 : 0.5) << i;
        std::vector<double> list = {4.0, -1.0};
        if (row.bad) {
          list.clear();
          for (int k = 0; k < 8; ++k) list.push_back((k + 0.5) / 4.0);
          list.push_back(-1.0);
        }
        EXPECT_EQ(std::vector<double>(clocks.begin(), end + 1), list);
      }
      if (row.waveOk)
        EXPECT_EQ(console.find("E["), std::string::npos) << console;
      else
        EXPECT_EQ(count(console, line + "\n"), "1") << console;
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(host.close(handle), 1);
      ::testing::internal::GetCapturedStdout();
    }
  }
  void* fake = dlopen(FAKE_ALL, RTLD_NOW);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(reinterpret_cast<FakeStateFn>(dlsym(fake, "fake_state"))()->live, 0);
  dlclose(fake);
}

}  // namespace

namespace {

// A host that hands in a sample that is not finite gets 0 and a line saying so, from the
// whole-model proxy as from a chain with a PROXY stage, and its arrays back as it gave them,
// bit for bit. The whole model's library never sees the call (it would hand the sample back,
// and be named as its source); a chain's stage sees only the columns that are finite, as every
// column of a chain is run.
TEST_F(Wrap, SamplesTheHostHandsInThatAreNotFiniteAreNotForwarded) {
  AmiLib host(KORVEL_LIB);
  ASSERT_TRUE(host.ok());
  void* fake = dlopen(FAKE_ALL, RTLD_NOW);
  ASSERT_NE(fake, nullptr);
  FakeState* state = reinterpret_cast<FakeStateFn>(dlsym(fake, "fake_state"))();
  const long rows = 64, aggressors = 1, block = 64;
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    const char* what;
    bool wave;     // in the first AMI_GetWave block, else in the impulse matrix
    long index;    // in the matrix (column-major) or the block
    double value;
    const char* line;  // after "E[000]: ", with $M "Proxy h" or "Model h" and $V the verb
  } rows_[] = {
      {"a NaN in the victim's response", false, 5, nan,
       "$M: the impulse response of column 0 handed in holds a sample that is not finite (NaN "
       "at index 5); it is not $V"},
      {"-inf in an aggressor's response", false, rows + 3, -inf,
       "$M: the impulse response of column 1 handed in holds a sample that is not finite (-inf "
       "at index 3); it is not $V"},
      {"a NaN in the block", true, 7, nan,
       "$M: the waveform block handed in holds a sample that is not finite (NaN at index 7); it "
       "is not $V"},
      {"+inf at the block's end", true, block - 1, inf,
       "$M: the waveform block handed in holds a sample that is not finite (+inf at index 63); "
       "it is not $V"},
  };
  const std::string cfg = mDir + "/proxy.cfg";
  writeFile(cfg, std::string("KRVPROXY_LOAD_LIBS = ") + FAKE_ALL + "\n");
  for (const auto& row : rows_) {
    // The whole model with the library, without one (it would pass the block through), and a
    // chain's stage.
    for (const int kind : {0, 1, 2}) {
      const bool stage = kind == 2;
      SCOPED_TRACE(std::string(row.what) +
                   (stage ? ", chain stage" : kind ? ", whole model, no library" : ", whole model"));
      const std::string params =
          stage  ? "(h (MDL_SUB_MODS \"FFE PROXY\") (FFE_PARM_MAIN 0.75) (KORVEL_PROXY_CONFG " +
                       cfg + "))"
          : kind ? std::string("(h (IBISAMI_PROXY_TYPE 1) (KRVPROXY_INIT_SAVE ") + mDir +
                       "/in.txt))"
                 : std::string("(h (KRVPROXY_LOAD_LIBS ") + FAKE_ALL + "))";
      std::string line = std::string("E[000]: ") + row.line;
      line.replace(line.find("$M"), 2, stage ? "Model h" : "Proxy h");
      line.replace(line.find("$V"), 2, stage ? "processed" : "forwarded");
      std::vector<char> text = buffer(params);
      std::vector<double> matrix = channel(static_cast<size_t>(rows * (aggressors + 1)), 0.3);
      if (!row.wave) matrix[static_cast<size_t>(row.index)] = row.value;
      const std::vector<double> given = matrix;
      const int initsBefore = state->inits, wavesBefore = state->getWaves;
      char* out = nullptr;
      char* msg = nullptr;
      void* handle = nullptr;
      ::testing::internal::CaptureStdout();
      const long initRet =
          host.init(matrix.data(), rows, aggressors, 1e-12, 8e-12, text.data(), &out, &handle, &msg);
      ::testing::internal::GetCapturedStdout();
      const std::string m = msg ? msg : "";
      if (!row.wave) {
        EXPECT_EQ(initRet, 0) << m;
        EXPECT_EQ(count(m, line + "\n"), "1") << m;
        EXPECT_TRUE(sameBytes(matrix, given));
        if (!stage) {
          EXPECT_EQ(state->inits, initsBefore);
        }
        EXPECT_EQ(handle, nullptr);
        continue;
      }
      ASSERT_EQ(initRet, 1) << m;
      EXPECT_EQ(m.find("E["), std::string::npos) << m;
      // A chain calls its stage once a column.
      EXPECT_EQ(state->inits, initsBefore + (kind == 1 ? 0 : stage ? aggressors + 1 : 1));
      std::vector<double> wave = channel(static_cast<size_t>(block), 1.1), clocks(16, 5.0);
      wave[static_cast<size_t>(row.index)] = row.value;
      const std::vector<double> sent = wave;
      ::testing::internal::CaptureStdout();
      const long waveRet = host.getWave(wave.data(), block, clocks.data(), &out, handle);
      const std::string console = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(waveRet, 0) << console;
      EXPECT_EQ(count(console, line + "\n"), "1") << console;
      EXPECT_TRUE(sameBytes(wave, sent));
      EXPECT_EQ(clocks[0], -1.0);
      EXPECT_EQ(state->getWaves, wavesBefore);
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(host.close(handle), 1);
      ::testing::internal::GetCapturedStdout();
    }
  }
  EXPECT_EQ(state->live, 0);
  dlclose(fake);
}

}  // namespace
