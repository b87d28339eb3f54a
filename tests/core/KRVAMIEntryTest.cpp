#include <gtest/gtest.h>

#include <cstring>
#include <string>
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
  EXPECT_EQ(AMI_Init(nullptr, 0, 0, 1e-12, 32e-12, params, nullptr, nullptr, &msg), 0);
  EXPECT_EQ(AMI_Init(nullptr, 0, 0, 1e-12, 32e-12, nullptr, nullptr, &handle, &msg), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(msg, nullptr);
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
  // The handle is gone: refused, not dereferenced.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_GetWave(wave.data(), 3, clocks.data(), &out, r.handle), 0);
  EXPECT_EQ(AMI_Close(r.handle), 0);
  ::testing::internal::GetCapturedStdout();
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
  ASSERT_NE(r.handle, nullptr);  // kept for AMI_Close
  EXPECT_EQ(count(r.msg, "E[000]: The AMI parameter string of model m does not parse"), 1);
  std::vector<double> wave(2, 1.0);
  EXPECT_EQ(AMI_GetWave(wave.data(), 2, nullptr, nullptr, r.handle), 0);
}

TEST_F(Entry, ProxyRequestsBuildAProxy) {
  for (const char* params : {"(m (IBISAMI_PROXY_TYPE 1))", "(m (KRVPROXY_LOAD_LIBS lib.so))",
                             "(m (x (ibisami_proxy_type 1)))"}) {
    SCOPED_TRACE(params);
    Result r = init(params);
    EXPECT_EQ(r.ret, 1);
    ASSERT_NE(r.handle, nullptr);
    EXPECT_NE(dynamic_cast<TAMIProxy*>(static_cast<TAMIInterface*>(r.handle)), nullptr);
    EXPECT_EQ(count(r.out, "ModelID: m"), 1);
  }
}

TEST_F(Entry, FatalInTheParameterStep) {
  Result r = init("(m (MDL_SUB_MODS PROXY) (TESTPROXY_FAIL 1))");
  EXPECT_EQ(r.ret, 0);
  ASSERT_NE(r.handle, nullptr);
  EXPECT_EQ(count(r.msg, "Ftest proxy PROXY refuses its parameters\n"), 1);
  EXPECT_EQ(count(r.out, "ModelID"), 0);  // no banner after a fatal parameter step
  EXPECT_EQ(count(r.msg, "Status after"), 0);
  std::vector<double> wave(2, 1.0);
  EXPECT_EQ(AMI_GetWave(wave.data(), 2, nullptr, nullptr, r.handle), 0);
  // Without the failure the proxy-like stage's parameter step runs once and all is well.
  Result ok = init("(m (MDL_SUB_MODS PROXY))");
  EXPECT_EQ(ok.ret, 1);
  auto* model = dynamic_cast<TAMIModel*>(static_cast<TAMIInterface*>(ok.handle));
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
      {"FATAL", "Fstage FFE gave up"},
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

TEST_F(Entry, CloseEmptiesTheProcessWideRegistries) {
  Result r = init("(m)");
  ASSERT_EQ(r.ret, 1);
  TRawReader proto;
  TWfmReader<double*>::regReader(proto);
  { TAMIParam fill; }
  forget(r.handle);
  EXPECT_EQ(AMI_Close(r.handle), 1);
  EXPECT_TRUE(TWfmReader<double*>::sRdrVect.empty());
  EXPECT_EQ(TAMIParam::numParmTags(), 0u);
}
