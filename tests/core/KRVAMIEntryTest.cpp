#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "KRVAMIEntry.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIProxy.h"
#include "TRawReader.h"
#include "TWfmReader.h"
#include "TestStages.h"

using namespace KRV;

namespace {

struct Result {
  long ret = -1;
  void* handle = nullptr;
  std::string msg, out;
  bool msgSet = false;
};

class Entry : public ::testing::Test {
protected:
  void SetUp() override { test::registerTestTypes(); }
  void TearDown() override {
    for (void* h : mOpen) AMI_Close(h);
  }

  // One AMI_Init on a fresh handle; the handle stays open until the test ends.
  Result init(const std::string& params, std::vector<double>* matrix = nullptr, long rows = 0,
              long aggressors = 0, double si = 1e-12, double bt = 32e-12) {
    Result r;
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    char* msg = nullptr;
    char* out = nullptr;
    ::testing::internal::CaptureStdout();
    r.ret = AMI_Init(matrix ? matrix->data() : nullptr, rows, aggressors, si, bt, text.data(), &out,
                     &r.handle, &msg);
    r.out = ::testing::internal::GetCapturedStdout();
    r.msgSet = msg != nullptr;
    if (msg) r.msg = msg;
    if (r.handle) mOpen.push_back(r.handle);
    return r;
  }
  void forget(void* handle) {
    for (auto it = mOpen.begin(); it != mOpen.end(); ++it)
      if (*it == handle) {
        mOpen.erase(it);
        return;
      }
  }
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
  }

  std::vector<void*> mOpen;
};

}  // namespace

TEST_F(Entry, NullArguments) {
  char params[] = "(m)";
  char* msg = nullptr;
  void* handle = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(nullptr, 0, 0, 1e-12, 32e-12, params, nullptr, nullptr, &msg), 0);
  ASSERT_NE(msg, nullptr);  // every refusal says why
  EXPECT_STREQ(msg, "E[000]: AMI_Init: no memory handle pointer\n");
  EXPECT_EQ(AMI_Init(nullptr, 0, 0, 1e-12, 32e-12, nullptr, nullptr, &handle, &msg), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, nullptr);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg, "E[000]: AMI_Init: no parameter string to build a model of\n");
  EXPECT_EQ(AMI_GetWave(nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(AMI_Close(nullptr), 0);
  EXPECT_EQ(KRV_AMI_Close(nullptr), 1);
  EXPECT_EQ(KRV_AMI_Init(nullptr, 0, 0, 1e-12, 32e-12, params, nullptr, nullptr, &msg), 0);
  EXPECT_EQ(KRV_AMI_GetWave(nullptr, 0, nullptr, nullptr, nullptr), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(KRV_AMI_Parse(nullptr, 1e-12, 32e-12), nullptr);
  ::testing::internal::GetCapturedStdout();
  // A msg pointer is optional.
  void* h = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(nullptr, 0, 0, 1e-12, 32e-12, params, nullptr, &h, nullptr), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(AMI_Close(h), 1);
}

TEST_F(Entry, InitGetWaveClose) {
  std::vector<double> matrix = {1, 2, 3, 4, 5, 6};
  Result r = init("(myRx (MDL_SUB_MODS FFE) (FFE_TAPS 2))", &matrix, 3, 1);
  ASSERT_EQ(r.ret, 1);
  ASSERT_NE(r.handle, nullptr);
  EXPECT_EQ(matrix, (std::vector<double>{2, 4, 6, 8, 10, 12}));
  // msg: the parameter step and Init, one status line per step and column; not the lines of
  // the stage constructors, which reach the console.
  EXPECT_EQ(count(r.msg, "I[003]: Status after "), 6);
  EXPECT_EQ(count(r.msg, "I[003]: Status after CalTD: OK\n"), 2);
  EXPECT_EQ(count(r.msg, "constructing test stage"), 0);
  EXPECT_EQ(count(r.out, "constructing test stage FFE"), 1);
  EXPECT_EQ(count(r.out, "Version: V1.50 (Built "), 1);
  EXPECT_EQ(count(r.out, "), Lx64\n"), 1);
  EXPECT_EQ(count(r.out, "ModelID: myRx\n"), 1);
  EXPECT_EQ(count(r.msg, "Version:"), 0);
  EXPECT_LT(r.out.find("ModelID"), r.out.find("Status after"));  // banner before calInit

  std::vector<double> wave = {1, 1, 1}, clocks(4, -1.0);
  char* out = nullptr;
  EXPECT_EQ(AMI_GetWave(wave.data(), 3, clocks.data(), &out, r.handle), 1);
  EXPECT_EQ(wave, (std::vector<double>{2, 2, 2}));

  // A second Init on the same handle: no new parse, the same msg text, in a fresh copy.
  char params[] = "(myRx (MDL_SUB_MODS FFE) (FFE_TAPS 2))";
  char* msg = nullptr;
  void* handle = r.handle;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(matrix.data(), 3, 1, 1e-12, 32e-12, params, &out, &handle, &msg), 1);
  std::string second = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, r.handle);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(std::string(msg), r.msg);
  EXPECT_EQ(count(second, "ModelID"), 0);
  EXPECT_EQ(matrix, (std::vector<double>{4, 8, 12, 16, 20, 24}));

  forget(r.handle);
  EXPECT_EQ(AMI_Close(r.handle), 1);
  // The handle is gone: refused, not dereferenced; AMI_Init takes it as no model and builds.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_GetWave(wave.data(), 3, clocks.data(), &out, r.handle), 0);
  EXPECT_EQ(AMI_Close(r.handle), 0);
  msg = nullptr;
  EXPECT_EQ(AMI_Init(matrix.data(), 3, 1, 1e-12, 32e-12, params, &out, &handle, &msg), 1);
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(count(msg, "I[000]: AMI_Init was given a memory handle that holds none of this "
                       "library's open models"),
            1);
  EXPECT_EQ(AMI_Close(handle), 1);
}

TEST_F(Entry, ModelId) {
  struct {
    const char* params;
    const char* id;
  } cases[] = {{"(myRx (K 1))", "myRx"}, {"(myRx(K 1))", "myRx"}, {"( \t myRx\t\r\n (K 1))", "myRx"},
               {"(", ""}, {"(whole name", "whole name"}, {"xabc (K 1)", "abc"}};
  for (const auto& c : cases) {
    std::vector<char> text(c.params, c.params + std::strlen(c.params) + 1);
    ::testing::internal::CaptureStdout();
    TAMIInterface* object = KRV_AMI_Parse(text.data(), 1e-12, 32e-12);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(object, nullptr) << c.params;
    EXPECT_EQ(object->getModelID(), c.id);
    EXPECT_NE(out.find(std::string("ModelID: ") + c.id + "\n"), std::string::npos);
    EXPECT_EQ(KRV_AMI_Close(object), 1);
  }
}

TEST_F(Entry, UnparsableStringFails) {
  Result r = init("(m (MDL_SUB_MODS FFE) (K \"never closed))");
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.handle, nullptr);
  EXPECT_EQ(count(r.msg, "E[000]: The AMI parameter string of model m does not parse"), 1);
}

TEST_F(Entry, ProxyRequestsBuildAProxy) {
  for (const char* params : {"(m (IBISAMI_PROXY_TYPE 1))", "(m (KRVPROXY_LOAD_LIBS \"\"))",
                             "(m (x (ibisami_proxy_type 1)))"}) {
    SCOPED_TRACE(params);
    Result r = init(params);
    EXPECT_EQ(r.ret, 1);
    ASSERT_NE(r.handle, nullptr);
    EXPECT_NE(dynamic_cast<TAMIProxy*>(openObject(r.handle)), nullptr);
    EXPECT_EQ(count(r.out, "ModelID: m"), 1);
  }
  // A proxy for a library that is not there cannot be one.
  Result r = init("(m (KRVPROXY_LOAD_LIBS lib.so))");
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.handle, nullptr);
  EXPECT_EQ(count(r.msg, "KRVPROXY_LOAD_LIBS: the library lib.so does not exist"), 1) << r.msg;
}

TEST_F(Entry, FatalInTheParameterStep) {
  Result r = init("(m (MDL_SUB_MODS PROXY) (TESTPROXY_FAIL 1))");
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.handle, nullptr);
  EXPECT_EQ(count(r.msg, "F[000]: test proxy PROXY refuses its parameters\n"), 1);
  EXPECT_EQ(count(r.out, "ModelID"), 0);  // no banner after a fatal parameter step
  EXPECT_EQ(count(r.msg, "Status after"), 0);
  // Without the failure the proxy-like stage's parameter step runs once and all is well.
  Result ok = init("(m (MDL_SUB_MODS PROXY))");
  EXPECT_EQ(ok.ret, 1);
  auto* model = dynamic_cast<TAMIModel*>(openObject(ok.handle));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(static_cast<test::TTestProxy*>(model->getStages()[0])->parsed, 1);
}

// Whatever a stage throws becomes an error line and a 0, in Init (in msg) and in GetWave.
TEST_F(Entry, NothingThrownCrossesAnEntryPoint) {
  struct {
    const char* fail;
    const char* line;
  } cases[] = {
      {"THROW_STRING", "E[000]: AMI_Init failed: the value \"12q\" does not read as a number"},
      {"THROW_STD", "E[000]: AMI_Init failed: standard failure"},
      {"THROW_TEXC", "E[000]: AMI_Init failed: raised inside"},
      {"THROW_INT", "E[000]: AMI_Init failed: unknown error"},
      {"FATAL", "F[000]: stage FFE gave up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    std::vector<double> matrix(4, 1.0);
    Result r = init(std::string("(m (MDL_SUB_MODS FFE) (FFE_FAIL ") + c.fail + "))", &matrix, 4);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(count(r.msg, c.line), 1) << r.msg;

    Result nl = init(std::string("(m (MDL_SUB_MODS DFE) (DFE_FAIL ") + c.fail + "))", &matrix, 4);
    EXPECT_EQ(nl.ret, 1);  // a non-linear chain leaves the processing to GetWave
    std::vector<double> wave(8, 1.0), clocks(9, -1.0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AMI_GetWave(wave.data(), 8, clocks.data(), nullptr, nl.handle), 0);
    std::string shown = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    std::string line = c.line;
    if (line.find("AMI_Init") != std::string::npos) line.replace(line.find("AMI_Init"), 8, "AMI_GetWave");
    if (line.find("FFE") != std::string::npos) line.replace(line.find("FFE"), 3, "DFE");
    EXPECT_EQ(count(shown, line), 1) << shown;
  }
}

TEST_F(Entry, FailedBuildLeavesNoPrototypes) {
  Result r = init("(m (MDL_SUB_MODS FFE CTLE) (CTLE_FAIL build))");
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.handle, nullptr);
  EXPECT_TRUE(TAMIModel::getModules().empty());
  EXPECT_EQ(count(r.msg, "E[000]: Building model m failed"), 1) << r.msg;
  Result ok = init("(m (MDL_SUB_MODS FFE CTLE))");
  EXPECT_EQ(ok.ret, 1);
  EXPECT_TRUE(TAMIModel::getModules().empty());
}

TEST_F(Entry, ZeroTimesAreRefused) {
  std::vector<double> matrix(4, 1.0);
  Result r = init("(m (MDL_SUB_MODS FFE) (FFE_FAIL NUMSAMP) (MDL_SAMP_INT 0))", &matrix, 4);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(count(r.msg, "F[021]: Required Config setting MDL_SAMP_INT is not set or invalid.\n"), 1);
  Result arg = init("(m (MDL_SUB_MODS FFE) (FFE_FAIL NUMSAMP))", &matrix, 4, 0, 1e-12, 0.0);
  EXPECT_EQ(arg.ret, 0);
  EXPECT_EQ(count(arg.msg, "Required Config setting MDL_BIT_TIME"), 1);
}

TEST_F(Entry, BadArraysAreRefused) {
  Result missing = init("(m)", nullptr, 10, 0);
  EXPECT_EQ(missing.ret, 0);
  EXPECT_EQ(count(missing.msg, "impulse_matrix is missing for row_size 10"), 1);
  std::vector<double> matrix(4, 1.0);
  Result negative = init("(m)", &matrix, -4, 0);
  EXPECT_EQ(negative.ret, 0);
  EXPECT_EQ(count(negative.msg, "row_size -4 is out of range"), 1);
  Result none = init("(m)", nullptr, 0, 3);  // no rows: nothing to read
  EXPECT_EQ(none.ret, 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_GetWave(nullptr, 5, nullptr, nullptr, none.handle), 0);
  EXPECT_EQ(AMI_GetWave(matrix.data(), -1, nullptr, nullptr, none.handle), 0);
  EXPECT_EQ(AMI_GetWave(nullptr, 0, nullptr, nullptr, none.handle), 1);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(Entry, ResolveAndUsage) {
  char params[] = "(m)";
  char* msg = nullptr;
  EXPECT_EQ(KRV_AMI_Resolve(2.5, params, &msg), 2.5);
  EXPECT_EQ(msg, nullptr);
  KRV_AMI_Resolve_Close(params);
  ::testing::internal::CaptureStdout();
  KRV_AMI_Usage(nullptr, false);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ModelID: Korvel IBIS-AMI Spec. Model\n"), std::string::npos);
  EXPECT_NE(out.find("\nSupport: "), std::string::npos);
  EXPECT_NE(out.find("\n" + std::string(73, '-') + "\n \n"), std::string::npos);
  EXPECT_EQ(out.substr(0, 2), " \n");
}

// The registries are each thread's own: closing a model empties the closing thread's and
// leaves another thread's prototype, registered meanwhile, where it is.
TEST_F(Entry, CloseEmptiesOnlyItsThreadsRegistries) {
  Result r = init("(m)");
  ASSERT_EQ(r.ret, 1);
  TRawReader proto;
  TWfmReader<double*>::regReader(proto);

  std::mutex lock;
  std::condition_variable changed;
  int step = 0;  // 1: the other thread registered; 2: this one closed
  size_t seenByOther = 0;
  std::thread other([&] {
    TRawReader own;
    TWfmReader<double*>::regReader(own);
    std::unique_lock<std::mutex> hold(lock);
    step = 1;
    changed.notify_all();
    changed.wait(hold, [&] { return step == 2; });
    seenByOther = TWfmReader<double*>::sRdrVect.size();
    TWfmReader<double*>::sRdrVect.clear();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return step == 1; });
  }
  EXPECT_EQ(TWfmReader<double*>::sRdrVect.size(), 1u);
  forget(r.handle);
  EXPECT_EQ(AMI_Close(r.handle), 1);
  EXPECT_TRUE(TWfmReader<double*>::sRdrVect.empty());
  {
    std::lock_guard<std::mutex> hold(lock);
    step = 2;
  }
  changed.notify_all();
  other.join();
  EXPECT_EQ(seenByOther, 1u);
  EXPECT_EQ(TAMIParam::numParmTags(), 85u);  // the reserved names stay for every thread
}

// A first AMI_Init that returns 0 hands back no handle and keeps nothing allocated; its msg
// stays readable until the thread's next AMI_Init, whatever other threads do meanwhile.
TEST_F(Entry, FailedInitLeavesNothingBehind) {
  const int before = test::TTestStage::live();
  const char* failing[] = {
      "(m (MDL_SUB_MODS FFE CTLE) (CTLE_FAIL setup))",     // a linear chain's setup
      "(m (MDL_SUB_MODS DFE FFE) (DFE_FAIL setup))",       // a non-linear chain's setup
      "(m (MDL_SUB_MODS FFE PROXY) (TESTPROXY_FAIL 1))",   // the parameter step
      "(m (MDL_SUB_MODS FFE) (K \"open))",                // the string does not parse
  };
  for (const char* params : failing) {
    SCOPED_TRACE(params);
    std::vector<char> text(params, params + std::strlen(params) + 1);
    std::vector<double> matrix(4, 1.0);
    void* handle = nullptr;
    char* msg = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(AMI_Init(matrix.data(), 4, 0, 1e-12, 32e-12, text.data(), nullptr, &handle, &msg), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(test::TTestStage::live(), before);
    ASSERT_NE(msg, nullptr);
    const std::string first = msg;
    EXPECT_EQ(AMI_Close(handle), 0);

    // Another thread's failures and this thread's other calls leave the text alone.
    ::testing::internal::CaptureStdout();
    std::thread other([] {
      char bad[] = "(m (MDL_SUB_MODS FFE) (FFE_FAIL setup))";
      std::vector<double> column(4, 1.0);
      void* h = nullptr;
      char* m = nullptr;
      AMI_Init(column.data(), 4, 0, 1e-12, 32e-12, bad, nullptr, &h, &m);
    });
    other.join();
    ::testing::internal::GetCapturedStdout();
    std::vector<double> wave(4, 1.0);
    EXPECT_EQ(AMI_GetWave(wave.data(), 4, nullptr, nullptr, handle), 0);
    EXPECT_EQ(std::string(msg), first);
  }

  // Many failures in a row leave no model behind (the sanitizer build checks the rest).
  for (int i = 0; i < 2000; ++i) {
    char params[] = "(m (MDL_SUB_MODS FFE DFE) (DFE_FAIL setup))";
    void* handle = nullptr;
    char* msg = nullptr;
    ::testing::internal::CaptureStdout();
    AMI_Init(nullptr, 0, 0, 1e-12, 32e-12, params, nullptr, &handle, &msg);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(handle, nullptr);
  }
  EXPECT_EQ(test::TTestStage::live(), before);
}

// A second AMI_Init that fails on a handle that is in use leaves the model as it was: the
// host made it with a call that succeeded and still closes it.
TEST_F(Entry, FailedSecondInitKeepsTheModel) {
  std::vector<double> matrix = {1, 2};
  Result r = init("(m (MDL_SUB_MODS FFE) (FFE_TAPS 3))", &matrix, 2);
  ASSERT_EQ(r.ret, 1);
  char params[] = "(m (MDL_SUB_MODS FFE) (FFE_TAPS 3))";
  void* handle = r.handle;
  char* msg = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(matrix.data(), -2, 0, 1e-12, 32e-12, params, nullptr, &handle, &msg), 0);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, r.handle);
  // The reason reaches the console; msg, no longer collecting, repeats the first text.
  EXPECT_EQ(count(console, "row_size -2 is out of range"), 1);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(std::string(msg), r.msg);
  std::vector<double> wave = {1, 1};
  EXPECT_EQ(AMI_GetWave(wave.data(), 2, nullptr, nullptr, handle), 1);
  EXPECT_EQ(wave, (std::vector<double>{3, 3}));
}

// Without a stage that recovers a clock the host learns so from a -1 first, also for an
// empty block; the rest of its array is left alone.
TEST_F(Entry, NoClockRecoveredWritesMinusOneFirst) {
  for (const char* params : {"(m (MDL_SUB_MODS FFE) (FFE_TAPS 1))", "(m)",
                             "(m (MDL_SUB_MODS FFE AGC))"}) {
    SCOPED_TRACE(params);
    Result r = init(params);
    ASSERT_EQ(r.ret, 1);
    for (long size : {4L, 1L, 0L}) {
      std::vector<double> wave(4, 0.5), clocks(6, 7.0);
      EXPECT_EQ(AMI_GetWave(wave.data(), size, clocks.data(), nullptr, r.handle), 1);
      EXPECT_EQ(clocks[0], -1.0) << size;
      EXPECT_EQ(std::vector<double>(clocks.begin() + 1, clocks.end()),
                std::vector<double>(5, 7.0));
    }
    std::vector<double> wave(4, 0.5);
    EXPECT_EQ(AMI_GetWave(wave.data(), 4, nullptr, nullptr, r.handle), 1);
  }
}

// A typing slip is never silent: a stage name that matches no stage type and a key that
// nothing reads each give a warning in msg naming them; reserved IBIS names and what only
// declares or groups parameters never warn, nor does anything when the chain wraps a library.
TEST_F(Entry, UnknownNamesAreWarnedOf) {
  struct {
    const char* params;
    std::vector<std::string> unread;
    std::vector<std::string> stages;
  } cases[] = {
      {"(m (MDL_SUB_MODS FFE) (FFE_TAPZ 1) (FFE_TAPS 2))", {"FFE_TAPZ"}, {}},
      {"(m (MDL_SUB_MODS FFE,NOSUCH CTLE2) (CTLE2_TAPS 1) (CTLE_TAPS 1))", {"CTLE_TAPS"},
       {"NOSUCH"}},
      {"(m (MDL_SUB_MODS \"ffe FFE\") (ffe_taps 2) (mdl_bit_time 32e-12))",
       {},
       {"ffe"}},
      {"(m (MDL_SUB_MODS FFE) (AMI_Version 7.0) (Init_Returns_Impulse True) (DLL_ID x) (Tx_V 0.8)"
       " (Reserved_Parameters (GetWave_Exists True) (Whatever 1))"
       " (Model_Specific (FFE_TAPS (Usage In) (Type Float) (Default 2))"
       " (Bogus (Usage In) (Type Float) (Range 1 0 2)) (FFE_FAIL (Usage Info) (Type String))))",
       {"Bogus"}, {}},
      {"(m (MDL_SUB_MODS FFE) (Model_Specific (group (FFE_TAPS 2) (FFE_TAPQ 1) (deeper (x 1)))))",
       {"FFE_TAPQ", "x"}, {}},
      {"(m (MDL_SUB_MODS FFE) (MDL_IDX_FILE table.csv) (MDL_DLL_PATH .) (MDL_SAMP_INT 1e-12))",
       {}, {}},
      {"(m (MDL_SUB_MODS FFE PROXY) (wrapped_gain 2))", {}, {}},
      {"(m (KRVPROXY_LOAD_LIBS \"\") (wrapped_gain 2))", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Result r = init(c.params);
    EXPECT_EQ(r.ret, 1) << r.msg;
    EXPECT_EQ(count(r.msg, "W[000]: Parameter "), static_cast<int>(c.unread.size())) << r.msg;
    for (const std::string& name : c.unread)
      EXPECT_EQ(count(r.msg, "W[000]: Parameter " + name +
                                 " is read by no stage of model m and is ignored\n"),
                1)
          << r.msg;
    EXPECT_EQ(count(r.msg, "matches no stage type"), static_cast<int>(c.stages.size()));
    for (const std::string& name : c.stages)
      EXPECT_EQ(count(r.msg, "W[000]: Stage name " + name +
                                 " in MDL_SUB_MODS matches no stage type and is skipped\n"),
                1);
  }
}

// The root name becomes part of the record files' names: it never leads out of the folder
// the user chose.
TEST_F(Entry, RootNameStaysInTheRecordFolder) {
  const std::string dir = ::testing::TempDir() + "entry_root_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/rec'").c_str()), 0);
  std::vector<double> matrix(4, 1.0);
  Result r = init("(../esc\\root: (MDL_SUB_MODS FFE) (MDL_INP_SAVE " + dir + "/rec/))", &matrix, 4);
  ASSERT_EQ(r.ret, 1);
  EXPECT_EQ(openObject(r.handle)->getModelID(), "../esc\\root:");
  EXPECT_EQ(count(r.msg, "W[000]: The model name ../esc\\root: is no plain file name; its call "
                         "records are named ___esc_root_ in " + dir + "/rec/\n"),
            1)
      << r.msg;
  std::vector<double> wave(4, 1.0);
  EXPECT_EQ(AMI_GetWave(wave.data(), 4, nullptr, nullptr, r.handle), 1);
  const std::string list = dir + "/list.txt";
  ASSERT_EQ(std::system(("cd '" + dir + "' && find . -type f | sort > list.txt").c_str()), 0);
  std::ifstream in(list);
  std::vector<std::string> files;
  for (std::string line; std::getline(in, line);)
    if (line != "./list.txt") files.push_back(line);
  const std::vector<std::string> want = {
      "./rec/___esc_root__GetWave_Inp0.raw", "./rec/___esc_root__GetWave_Inp0.txt",
      "./rec/___esc_root__GetWave_Out0.raw", "./rec/___esc_root__GetWave_Out0.txt",
      "./rec/___esc_root__Init_Inp.raw",     "./rec/___esc_root__Init_Inp.txt",
      "./rec/___esc_root__Init_Out.raw",     "./rec/___esc_root__Init_Out.txt"};
  EXPECT_EQ(files, want);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The host's msg and AMI_parameters_out after every call of a sequence: each call that is given
// them leaves them on a text it may read (this test reads each one whole, so the sanitizer
// build catches one that was freed), with the line saying why when it refuses. A host keeps
// its two variables from call to call, as this one does.
TEST_F(Entry, TextsStayReadableWhateverTheSequence) {
  enum Op { INIT, GETWAVE, CLOSE };
  enum Handle {
    FRESH,    // a null handle: AMI_Init builds
    NO_PTR,   // AMI_Init given no handle pointer
    OPEN,     // the sequence's open model
    CLOSED,   // the value of the sequence's model after AMI_Close
    FOREIGN,  // the address of something that is no model
  };
  struct Step {
    Op op;
    const char* params;  // AMI_Init's string (null for none)
    Handle handle;
    long ret;
    const char* line;  // what msg then holds (AMI_Init), or empty
    const char* out;   // what AMI_parameters_out then holds
  };
  const char* const good = "(m (MDL_SUB_MODS FFE) (FFE_TAPS 2))";
  const char* const failing = "(m (MDL_SUB_MODS FFE) (FFE_FAIL setup))";
  const char* const unparsable = "(m (MDL_SUB_MODS FFE) (K \"open))";
  const char* const noPtr = "E[000]: AMI_Init: no memory handle pointer\n";
  const char* const noText = "E[000]: AMI_Init: no parameter string to build a model of\n";
  const char* const noModel =
      "I[000]: AMI_Init was given a memory handle that holds none of this library's open "
      "models (not set yet, or a model closed before): taken as no model, it gets the new "
      "model m\n";
  const char* const refused = "I[003]: Status after Setup: Failed\n";
  const char* const unread = "E[000]: The AMI parameter string of model m does not parse";
  const std::vector<std::vector<Step>> sequences = {
      {{INIT, failing, FRESH, 0, refused, "(m)"},
       {INIT, nullptr, FRESH, 0, noText, "()"},
       {GETWAVE, nullptr, FRESH, 0, "", "()"}},
      {{INIT, failing, FRESH, 0, refused, "(m)"},
       {INIT, good, NO_PTR, 0, noPtr, "(m)"},
       {INIT, nullptr, NO_PTR, 0, noPtr, "()"}},
      {{INIT, unparsable, FRESH, 0, unread, "(m)"},
       {INIT, nullptr, FRESH, 0, noText, "()"},
       {INIT, failing, FRESH, 0, refused, "(m)"},
       {INIT, failing, FRESH, 0, refused, "(m)"}},
      {{INIT, good, FRESH, 1, "I[003]: Status after CalTD: OK\n", "(m)"},
       {GETWAVE, nullptr, OPEN, 1, "", "(m)"},
       {CLOSE, nullptr, OPEN, 1, "", ""},
       {GETWAVE, nullptr, CLOSED, 0, "", "()"},
       // A closed model's handle is no model: without a string nothing is built, with one a
       // new model.
       {INIT, nullptr, CLOSED, 0, noText, "()"},
       {INIT, failing, CLOSED, 0, refused, "(m)"},
       {INIT, good, CLOSED, 1, noModel, "(m)"},
       {GETWAVE, nullptr, OPEN, 1, "", "(m)"},
       {CLOSE, nullptr, OPEN, 1, "", ""},
       {GETWAVE, nullptr, CLOSED, 0, "", "()"}},
      {{INIT, failing, FRESH, 0, refused, "(m)"},
       {GETWAVE, nullptr, FOREIGN, 0, "", "()"},
       {INIT, good, FOREIGN, 1, noModel, "(m)"},
       {CLOSE, nullptr, OPEN, 1, "", ""},
       {INIT, good, FRESH, 1, "I[003]: Status after CalTD: OK\n", "(m)"},
       // The same model once more, with its string or with none.
       {INIT, good, OPEN, 1, "I[003]: Status after CalTD: OK\n", "(m)"},
       {INIT, nullptr, OPEN, 1, "I[003]: Status after CalTD: OK\n", "(m)"},
       {GETWAVE, nullptr, OPEN, 1, "", "(m)"},
       {CLOSE, nullptr, OPEN, 1, "", ""},
       {INIT, failing, FRESH, 0, refused, "(m)"}},
  };
  int foreign = 7;
  for (size_t s = 0; s < sequences.size(); ++s) {
    char* msg = nullptr;
    char* out = nullptr;
    void* model = nullptr;
    void* closed = nullptr;
    for (size_t k = 0; k < sequences[s].size(); ++k) {
      const Step& step = sequences[s][k];
      SCOPED_TRACE("sequence " + std::to_string(s) + ", step " + std::to_string(k));
      void* handle = step.handle == OPEN     ? model
                     : step.handle == CLOSED ? closed
                     : step.handle == FOREIGN ? static_cast<void*>(&foreign)
                                              : nullptr;
      std::vector<char> text;
      if (step.params) text.assign(step.params, step.params + std::strlen(step.params) + 1);
      std::vector<double> matrix(4, 1.0), wave(4, 1.0), clocks(5, -1.0);
      long ret = -1;
      ::testing::internal::CaptureStdout();
      if (step.op == INIT) {
        ret = AMI_Init(matrix.data(), 4, 0, 1e-12, 32e-12, step.params ? text.data() : nullptr,
                       &out, step.handle == NO_PTR ? nullptr : &handle, &msg);
        if (ret == 1) {
          if (step.handle == FRESH) mOpen.push_back(handle);
          model = handle;
        }
      } else if (step.op == GETWAVE) {
        ret = AMI_GetWave(wave.data(), 4, clocks.data(), &out, handle);
      } else {
        forget(handle);
        ret = AMI_Close(handle);
        closed = handle;
        model = nullptr;
      }
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(ret, step.ret);
      if (step.op == INIT) {
        ASSERT_NE(msg, nullptr);
        EXPECT_NE(std::string(msg).find(step.line), std::string::npos) << msg;
      }
      if (step.op != CLOSE) {
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, step.out);
      }
      EXPECT_EQ(foreign, 7);  // nothing written through a handle that is no model's
    }
    if (model) {
      forget(model);
      EXPECT_EQ(AMI_Close(model), 1);
    }
  }
}

// AMI_Init once more on the open handle builds the chain anew from the model's string, set up
// afresh; a stage that wraps a library keeps it (its library gets the AMI_Init).
TEST_F(Entry, ReInitBuildsTheChainAgain) {
  std::vector<double> matrix = {1, 2};
  const std::string params = "(m (MDL_SUB_MODS FFE PROXY DFE) (FFE_TAPS 2))";
  Result r = init(params, &matrix, 2);
  ASSERT_EQ(r.ret, 1);
  auto* model = dynamic_cast<TAMIModel*>(openObject(r.handle));
  ASSERT_NE(model, nullptr);
  const std::vector<TSubStage*> before = model->getStages();
  ASSERT_EQ(before.size(), 3u);
  std::vector<std::string> names;
  for (const TSubStage* stage : before) names.push_back(stage->getInstName());
  const int live = test::TTestStage::live();

  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  void* handle = r.handle;
  char* msg = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(matrix.data(), 2, 0, 1e-12, 32e-12, text.data(), nullptr, &handle, &msg), 1);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, r.handle);
  const std::vector<TSubStage*> after = model->getStages();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(static_cast<test::TTestProxy*>(after[1])->parsed, 1);
  EXPECT_EQ(test::TTestStage::live(), live);  // the old FFE and DFE are gone
  for (size_t i : {0u, 2u}) {
    const auto* stage = static_cast<test::TTestStage*>(after[i]);
    EXPECT_EQ(stage->setups, 1) << i;
    EXPECT_EQ(stage->getInstName(), names[i]);
  }
  EXPECT_EQ(count(console, "constructing test stage FFE"), 1);
  EXPECT_EQ(count(console, "ModelID"), 0);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(std::string(msg), r.msg);
}

// An AMI_Init that returns 0 hands the impulse matrix back as the host gave it, victim and
// aggressors, bit for bit, however far the chain got (a host that ignores the return code
// then runs on its own channel, not on half an equalisation); one that returns 1 hands back
// the chain's.
TEST_F(Entry, RefusedInitHandsTheMatrixBack) {
  const std::string dir = ::testing::TempDir() + "entry_matrix_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  const long rows = 4, aggressors = 2;
  std::vector<double> given(rows * (aggressors + 1));
  for (size_t i = 0; i < given.size(); ++i) given[i] = 0.1 * static_cast<double>(i + 1);
  std::vector<double> doubled = given;
  for (double& v : doubled) v *= 2.0;
  struct Case {
    std::string params;
    long ret;
    const std::vector<double>* want;
  } cases[] = {
      {"(m (MDL_SUB_MODS FFE CTLE) (FFE_TAPS 2) (CTLE_TAPS 1))", 1, &doubled},
      // A later stage fails, each column in turn, after the first has changed it.
      {"(m (MDL_SUB_MODS FFE CTLE) (FFE_TAPS 2) (CTLE_FAIL caltd))", 0, &given},
      {"(m (MDL_SUB_MODS FFE CTLE) (FFE_TAPS 2) (CTLE_FAIL reset))", 0, &given},
      // Samples made infinite.
      {"(m (MDL_SUB_MODS FFE) (FFE_TAPS \"1e308,1e308\"))", 0, &given},
      // Thrown from inside the chain, and a fatal line.
      {"(m (MDL_SUB_MODS FFE CTLE) (FFE_TAPS 2) (CTLE_FAIL throw_std))", 0, &given},
      {"(m (MDL_SUB_MODS FFE CTLE) (FFE_TAPS 2) (CTLE_FAIL fatal))", 0, &given},
      // Every stage succeeded, but a call record could not be written.
      {"(m (MDL_SUB_MODS FFE) (FFE_TAPS 2) (MDL_INP_SAVE " + dir + "/none/))", 0, &given},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    std::vector<double> matrix = given;
    Result r = init(c.params, &matrix, rows, aggressors);
    EXPECT_EQ(r.ret, c.ret) << r.msg;
    EXPECT_EQ(matrix, *c.want);
  }

  // A second AMI_Init on the open model that fails: its records' folder went away meanwhile.
  const std::string params = "(m (MDL_SUB_MODS FFE) (FFE_TAPS 2) (MDL_INP_SAVE " + dir + "/rec))";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/rec'").c_str()), 0);
  std::vector<double> matrix = given;
  Result r = init(params, &matrix, rows, aggressors);
  ASSERT_EQ(r.ret, 1) << r.msg;
  EXPECT_EQ(matrix, doubled);
  ASSERT_EQ(std::system(("rm -rf '" + dir + "/rec'").c_str()), 0);
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  matrix = given;
  void* handle = r.handle;
  char* msg = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(matrix.data(), rows, aggressors, 1e-12, 32e-12, text.data(), nullptr,
                     &handle, &msg),
            0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, r.handle);
  EXPECT_EQ(matrix, given);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// IBIS makes the memory handle the model's output, so a host may hand in a variable it never
// set. A value that is none of the library's open models (anything at all, a closed model's,
// the inside of an open one) is never followed: AMI_Init builds a new model, with a line saying
// so, and a call that cannot build leaves the handle null. GetWave and Close still refuse it.
TEST_F(Entry, AHandleOfNoOpenModelIsNoModelYet) {
  std::vector<double> matrix = {1, 2};
  Result open = init("(m (MDL_SUB_MODS FFE) (FFE_TAPS 1))", &matrix, 2);
  ASSERT_EQ(open.ret, 1);
  Result gone = init("(m (MDL_SUB_MODS FFE) (FFE_TAPS 1))", &matrix, 2);
  ASSERT_EQ(gone.ret, 1);
  forget(gone.handle);
  ASSERT_EQ(AMI_Close(gone.handle), 1);
  long long word = 0x7777777777777777LL;  // what an uninitialised variable may point at
  const std::vector<std::pair<const char*, void*>> values = {
      {"an int's address", &word},
      {"1", reinterpret_cast<void*>(1)},
      {"a non-canonical address",
       reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeadbeefdeadbeefULL))},
      {"a freed model's", gone.handle},
      {"inside an open model", static_cast<char*>(open.handle) + 1},
  };
  const std::string noModel =
      "I[000]: AMI_Init was given a memory handle that holds none of this library's open "
      "models (not set yet, or a model closed before): taken as no model, it gets the new "
      "model m\n";
  for (const auto& v : values) {
    SCOPED_TRACE(v.first);
    struct {
      const char* params;  // null: none
      long ret;
      const char* line;
    } calls[] = {
        {"(m (MDL_SUB_MODS FFE) (FFE_TAPS 2))", 1, noModel.c_str()},
        {"(m (MDL_SUB_MODS FFE) (FFE_FAIL setup))", 0, "I[003]: Status after Setup: Failed\n"},
        {nullptr, 0, "E[000]: AMI_Init: no parameter string to build a model of\n"},
    };
    for (const auto& call : calls) {
      SCOPED_TRACE(call.params ? call.params : "(no string)");
      std::vector<char> text;
      if (call.params) text.assign(call.params, call.params + std::strlen(call.params) + 1);
      std::vector<double> column = {1, 0.5};
      void* handle = v.second;
      char* msg = nullptr;
      char* out = nullptr;
      std::vector<double> wave = {1, 1};
      ::testing::internal::CaptureStdout();
      const long wrongWave = AMI_GetWave(wave.data(), 2, nullptr, nullptr, v.second);
      const long wrongClose = AMI_Close(v.second);
      const long ret = AMI_Init(column.data(), 2, 0, 1e-12, 32e-12,
                                call.params ? text.data() : nullptr, &out, &handle, &msg);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(ret, call.ret);
      ASSERT_NE(msg, nullptr);
      EXPECT_NE(std::string(msg).find(call.line), std::string::npos) << msg;
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(wrongWave, 0);
      EXPECT_EQ(wrongClose, 0);
      if (ret != 1) {
        EXPECT_EQ(handle, nullptr);
        continue;
      }
      EXPECT_NE(handle, open.handle);  // (a freed model's place may hold the new one)
      EXPECT_EQ(column, (std::vector<double>{2, 1}));
      EXPECT_EQ(AMI_GetWave(wave.data(), 2, nullptr, nullptr, handle), 1);
      EXPECT_EQ(wave, (std::vector<double>{2, 2}));
      EXPECT_EQ(AMI_Close(handle), 1);
    }
  }
  EXPECT_EQ(word, 0x7777777777777777LL);
  // The open model is its own still, and AMI_Init on its handle starts it again without a line.
  std::vector<double> wave = {1, 1};
  EXPECT_EQ(AMI_GetWave(wave.data(), 2, nullptr, nullptr, open.handle), 1);
  EXPECT_EQ(wave, (std::vector<double>{1, 1}));
  char params[] = "(m (MDL_SUB_MODS FFE) (FFE_TAPS 1))";
  void* handle = open.handle;
  char* msg = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(matrix.data(), 2, 0, 1e-12, 32e-12, params, nullptr, &handle, &msg), 1);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, open.handle);
  EXPECT_EQ(count(console, "none of this library's open models"), 0);
}

// Init A, Close A, Init B: the allocator puts B where A was, most of the time, but a handle is
// a number never given out before, so a host that kept A's reaches no model with it: GetWave
// and Close refuse it, and AMI_Init on it, with B's string or another, builds a model of its
// own. B goes on where it was, with its own overlap history.
TEST_F(Entry, AClosedModelsHandleNeverNamesALaterModel) {
  const std::string params = "(m (MDL_SUB_MODS FFE) (FFE_TAPS \"1,0.5\"))";
  std::vector<void*> closed;
  for (int k = 0; k < 16; ++k) {
    std::vector<double> column = {1, 0};
    Result a = init(params, &column, 2);
    ASSERT_EQ(a.ret, 1);
    forget(a.handle);
    ASSERT_EQ(AMI_Close(a.handle), 1);
    closed.push_back(a.handle);
  }
  std::vector<double> column = {1, 0};
  Result b = init(params, &column, 2);
  ASSERT_EQ(b.ret, 1);
  TAMIInterface* const model = openObject(b.handle);
  ASSERT_NE(model, nullptr);
  for (void* handle : closed) EXPECT_NE(handle, b.handle);
  std::vector<double> wave = {2, 0};
  ASSERT_EQ(AMI_GetWave(wave.data(), 2, nullptr, nullptr, b.handle), 1);
  EXPECT_EQ(wave, (std::vector<double>{3, 1}));

  for (void* stale : closed) {
    std::vector<double> block = {1, 1};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(AMI_GetWave(block.data(), 2, nullptr, nullptr, stale), 0);
    EXPECT_EQ(AMI_Close(stale), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(block, (std::vector<double>{1, 1}));
  }
  for (const std::string& text : {params, std::string("(m2 (MDL_SUB_MODS FFE) (FFE_TAPS 3))")}) {
    SCOPED_TRACE(text);
    std::vector<char> chars(text.begin(), text.end());
    chars.push_back('\0');
    std::vector<double> other = {1, 0};
    void* handle = closed.back();
    char* msg = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(AMI_Init(other.data(), 2, 0, 1e-12, 32e-12, chars.data(), nullptr, &handle, &msg),
              1);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(std::string(msg).find("holds none of this library's open models"),
              std::string::npos)
        << msg;
    EXPECT_NE(handle, b.handle);
    EXPECT_NE(handle, closed.back());
    EXPECT_EQ(AMI_Close(handle), 1);
  }
  // Its second block follows its first: restarted, it would be 1.5, 1.5.
  wave = {1, 1};
  ASSERT_EQ(AMI_GetWave(wave.data(), 2, nullptr, nullptr, b.handle), 1);
  EXPECT_EQ(wave, (std::vector<double>{1, 1.5}));
  EXPECT_EQ(openObject(b.handle), model);
}

// A chain with a non-linear stage returns AMI_Init's impulse responses as the channel's, and
// msg says so once, naming the stages; a linear chain says nothing of it.
TEST_F(Entry, NonLinearChainSaysItsImpulsesAreTheChannels) {
  struct {
    const char* params;
    const char* line;  // null: none
  } cases[] = {
      {"(rx (MDL_SUB_MODS FFE DFE) (FFE_TAPS 3))",
       "I[000]: Model rx: the chain is not linear (DFE), so the impulse responses AMI_Init "
       "returns, victim and aggressors, are the channel's as given: the equalisation is in "
       "AMI_GetWave, and the model's .ami file declares Init_Returns_Impulse False\n"},
      {"(rx (MDL_SUB_MODS AGC FFE VCO))",
       "I[000]: Model rx: the chain is not linear (AGC, VCO), so the impulse responses"},
      {"(rx (MDL_SUB_MODS FFE CTLE) (FFE_TAPS 3))", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    std::vector<double> matrix = {1, 2, 3, 4, 5, 6};
    Result r = init(c.params, &matrix, 2, 2);
    ASSERT_EQ(r.ret, 1) << r.msg;
    EXPECT_EQ(count(r.msg, "the chain is not linear"), c.line ? 1 : 0)
        << r.msg;
    if (!c.line) continue;
    EXPECT_EQ(count(r.msg, c.line), 1) << r.msg;
    EXPECT_EQ(matrix, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  }
}

// AMI_Init once more on the open model numbers its GetWave records from 0 again, as a new
// model's are, and the records of the new run are a new model's.
TEST_F(Entry, ReInitNumbersTheRecordsFromZero) {
  const std::string dir = ::testing::TempDir() + "entry_renumber_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  const std::string params =
      "(rx (MDL_SUB_MODS FFE) (FFE_TAPS \"1,0.5\") (MDL_INP_SAVE " + dir + "))";
  const auto files = [&dir]() {
    std::vector<std::string> names;
    const std::string list = dir + ".list";
    std::system(("ls '" + dir + "' > '" + list + "'").c_str());
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    std::remove(list.c_str());
    return names;
  };
  const auto body = [&dir](const std::string& name) {  // all but the banner line
    std::ifstream in(dir + "/" + name);
    std::string banner, rest, line;
    std::getline(in, banner);
    while (std::getline(in, line)) rest += line + "\n";
    return rest;
  };
  const auto blocks = [](void* handle, int n) {
    for (int b = 0; b < n; ++b) {
      std::vector<double> wave = {1.0 + b, 0.0, 0.0, 2.0};
      EXPECT_EQ(AMI_GetWave(wave.data(), 4, nullptr, nullptr, handle), 1);
    }
  };
  std::vector<double> matrix = {1, 0, 0, 0};
  Result r = init(params, &matrix, 4);
  ASSERT_EQ(r.ret, 1) << r.msg;
  blocks(r.handle, 3);
  const std::vector<std::string> three = files();
  EXPECT_EQ(std::count(three.begin(), three.end(), "rx_GetWave_Out2.txt"), 1);
  const std::string first = body("rx_GetWave_Out0.txt");
  ASSERT_EQ(std::system(("rm -f '" + dir + "'/*").c_str()), 0);

  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  matrix = {1, 0, 0, 0};
  void* handle = r.handle;
  char* msg = nullptr;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(AMI_Init(matrix.data(), 4, 0, 1e-12, 32e-12, text.data(), nullptr, &handle, &msg), 1);
  ::testing::internal::GetCapturedStdout();
  blocks(handle, 1);
  EXPECT_EQ(files(), (std::vector<std::string>{"rx_GetWave_Inp0.raw", "rx_GetWave_Inp0.txt",
                                               "rx_GetWave_Out0.raw", "rx_GetWave_Out0.txt",
                                               "rx_Init_Inp.raw", "rx_Init_Inp.txt",
                                               "rx_Init_Out.raw", "rx_Init_Out.txt"}));
  EXPECT_EQ(body("rx_GetWave_Out0.txt"), first);
  EXPECT_EQ(openObject(handle)->getCallCnt(), 1);
  std::system(("rm -rf '" + dir + "'").c_str());
}
