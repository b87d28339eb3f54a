// Forwarding: records before and after each call, the wrapped library's calls, user commands,
// read-backs and replays, whole model and chain stage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "ProxyTestUtil.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TAMIProxy.h"
#include "TException.h"
#include "TLogger.h"

using namespace KRV;
using KRV::test::Fake;
using KRV::test::LogCapture;
using KRV::test::ScopedEnv;
using KRV::test::TempDir;

namespace {

// A non-linear stage for chains that must not run impulse responses.
class TNonLinear : public TSubStage {
public:
  TNonLinear() : TSubStage("AGC", "AGC", 0, nullptr) {}
  TNonLinear(const std::string& name, TAMIModel* owner) : TSubStage("AGC", name, 0, owner) {}
  bool setup() override { return true; }
  bool reset() override { return true; }
  bool calcTDResp(double*, int, double*) override { return true; }
  bool isNLTV() const override { return true; }
  TSubStage* clone(const std::string& name, const TAMIParam*, TAMIModel* owner) const override {
    return new TNonLinear(name, owner);
  }
};

struct Signals {
  std::vector<double> matrix;
  std::vector<std::vector<double> > waves, clocks;
  std::vector<std::string> outs;
};

class ProxyForward : public ::testing::Test {
protected:
  ProxyForward() : mAll(FAKE_ALL), mInitWave(FAKE_INITWAVE) {}

  std::unique_ptr<TAMIProxy> wholeProxy(const std::string& text, const std::string& id = "m") {
    std::unique_ptr<TAMIProxy> proxy(new TAMIProxy(id, nullptr, nullptr));
    mText = test::buffer(text);
    EXPECT_TRUE(proxy->parsePrm(mText.data(), nullptr));
    proxy->setCallPhase(TAMIInterface::PHASE_INIT);
    return proxy;
  }
  std::unique_ptr<TAMIModel> chain(const std::string& text) {
    mText = test::buffer(text);
    TAMIParam tree;
    EXPECT_TRUE(tree.parseData(mText.data()));
    std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&tree, "m", 0.25, 8.0));
    model->parsePrm(mText.data(), &tree);
    return model;
  }
  // An AMI_Init of one column of four samples, then the GetWave phase.
  static void initOneColumn(TAMIProxy& proxy, std::vector<char>& text, double si, double bt) {
    std::vector<double> matrix(4, 1.0);
    char* out = nullptr;
    char* msg = nullptr;
    proxy.setCallPhase(TAMIInterface::PHASE_INIT);
    ASSERT_TRUE(proxy.calInit(matrix.data(), 4, 0, si, bt, text.data(), &out, &msg));
    proxy.setCallPhase(TAMIInterface::PHASE_GETWAVE);
  }
  static std::vector<double> ramp(size_t n, double start) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<double>(i) / 8.0;
    return v;
  }
  // One Init of two columns and three GetWave blocks of 6 samples.
  Signals drive(TAMIProxy& proxy) {
    Signals s;
    s.matrix = ramp(8, -1.0);
    char* out = nullptr;
    char* msg = nullptr;
    proxy.setCallPhase(TAMIInterface::PHASE_INIT);
    EXPECT_TRUE(proxy.calInit(s.matrix.data(), 4, 1, 0.25, 8.0, mText.data(), &out, &msg));
    s.outs.push_back(out ? out : "(null)");
    proxy.setCallPhase(TAMIInterface::PHASE_GETWAVE);
    for (int b = 0; b < 3; ++b) {
      std::vector<double> wave = ramp(6, b - 0.5), clock(7, -7.0);
      out = nullptr;
      EXPECT_TRUE(proxy.getWave(wave.data(), 6, clock.data(), &out));
      s.waves.push_back(wave);
      s.clocks.push_back(clock);
      s.outs.push_back(out ? out : "(null)");
    }
    return s;
  }

  test::CleanProxyEnv mEnv;
  TempDir mDir;
  Fake mAll, mInitWave;
  std::vector<char> mText;
};

TEST(ProxyNames, NumberedAndAfterCallNames) {
  struct {
    const char* name;
    int n;
    const char* numbered;
    const char* after;
  } cases[] = {
      {"in.txt", 0, "in_0.txt", "in_0_AFTERAPI.txt"},
      {"out", 0, "out_0", "out_0_AFTERAPI"},
      {"./rec", 3, "./rec_3", "./rec_3_AFTERAPI"},
      {"a.d/rec", 1, "a.d/rec_1", "a.d/rec_1_AFTERAPI"},
      {"a.d\\rec", 1, "a.d\\rec_1", "a.d\\rec_1_AFTERAPI"},
      {"dir.x/rec.txt", 12, "dir.x/rec_12.txt", "dir.x/rec_12_AFTERAPI.txt"},
      {"x.tar.gz", 2, "x.tar_2.gz", "x.tar_2_AFTERAPI.gz"},
      {"", 5, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TAMIProxy::numbered(c.name, c.n), c.numbered);
    EXPECT_EQ(TAMIProxy::insertTag(c.numbered, "_AFTERAPI"), c.after);
  }
  // The companion of a record without an extension in its file name.
  EXPECT_EQ(TAMIInterface::rawName("./rec_3"), "./rec_3.raw");
  EXPECT_EQ(TAMIInterface::rawName("a.d/rec"), "a.d/rec.raw");
  EXPECT_EQ(TAMIInterface::rawName("a.d/rec.txt"), "a.d/rec.raw");
}

// Init number 0, GetWave from 1; the library sees the stripped text and changes the arrays.
TEST_F(ProxyForward, RecordsAroundEachForwardedCall) {
  LogCapture log;
  auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                          ") (KRVPROXY_INIT_SAVE " + mDir.file("in.txt") +
                          ") (KRVPROXY_GWAV_SAVE " + mDir.file("gw.txt") + ") (fake_gain 0.5))");
  const std::string hostText(mText.data());
  Signals s = drive(*proxy);
  EXPECT_EQ(std::string(mText.data()), hostText);

  EXPECT_EQ(mAll.state().inits, 1);
  EXPECT_STREQ(mAll.state().paramsIn, "(m (fake_gain 0.5))");
  EXPECT_EQ(mAll.state().rowSize, 4);
  EXPECT_EQ(mAll.state().aggressors, 1);
  EXPECT_EQ(mAll.state().sampleInterval, 0.25);
  EXPECT_EQ(mAll.state().bitTime, 8.0);
  EXPECT_EQ(s.matrix, [] {
    std::vector<double> v = ramp(8, -1.0);
    for (double& x : v) x *= 0.5;
    return v;
  }());
  EXPECT_EQ(s.outs[0], "(fake_out (init 1))");
  EXPECT_EQ(s.outs[3], "(fake_out (wave 3))");
  EXPECT_EQ(s.clocks[1][0], (6 + 0.5) / 4.0);
  EXPECT_EQ(s.clocks[1][6], -7.0);  // beyond the block: untouched

  const std::string in = test::recordBody(mDir.file("in_0.txt"));
  const std::string after = test::recordBody(mDir.file("in_0_AFTERAPI.txt"));
  EXPECT_EQ(in.substr(0, 32), "# impulse_matrix\n-1.000000e+00\n-");
  EXPECT_EQ(after.substr(0, 32), "# impulse_matrix\n-5.000000e-01\n-");
  EXPECT_NE(in.find("# AMI_parameters_in\n(m (fake_gain 0.5))\n# AMI_parameters_out\nNULL\n"
                    "# msg\nNULL\n"),
            std::string::npos);
  EXPECT_NE(after.find("# AMI_parameters_out\n(fake_out (init 1))\n# msg\nfake init done\n"),
            std::string::npos);
  for (const char* name : {"gw_1.txt", "gw_1_AFTERAPI.txt", "gw_3.txt", "gw_3_AFTERAPI.txt"})
    EXPECT_TRUE(test::fileExists(mDir.file(name))) << name;
  EXPECT_FALSE(test::fileExists(mDir.file("gw_0.txt")));
  EXPECT_EQ(proxy->getCallCnt(), 4);

  EXPECT_EQ(log.count("I[007]: ******** Entering AMI-API stage: AMI_Init ********"), 1);
  EXPECT_EQ(log.count("I[009]: Calling DLL's AMI API function AMI_GetWave ..."), 3);
  EXPECT_EQ(log.count("I[011]: Saving data to " + mDir.file("gw_2_AFTERAPI.txt") + "..."), 1);
  proxy.reset();
  EXPECT_EQ(mAll.state().closes, 1);
  EXPECT_EQ(mAll.state().live, 0);
  EXPECT_EQ(mAll.state().nullHandleCalls, 0);
}

// The proxy's records replace links planted at their names (the linked file stays as it
// was); a record that cannot be written fails the call and is named with the reason.
TEST_F(ProxyForward, RecordsNeverWriteThroughALinkAndSayWhyTheyFail) {
  const std::string victim = mDir.file("victim");
  test::writeFile(victim, "not a record\n");
  for (const char* name : {"in_0.txt", "in_0.raw", "in_0_AFTERAPI.txt", "gw_1.txt"})
    ASSERT_EQ(::symlink(victim.c_str(), mDir.file(name).c_str()), 0) << name;
  {
    LogCapture log;
    auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                            ") (KRVPROXY_INIT_SAVE " + mDir.file("in.txt") +
                            ") (KRVPROXY_GWAV_SAVE " + mDir.file("gw.txt") + "))");
    drive(*proxy);
    EXPECT_EQ(log.count("cannot be written"), 0) << log.text();
  }
  EXPECT_EQ(test::readFile(victim), "not a record\n");
  for (const char* name : {"in_0.txt", "in_0.raw", "in_0_AFTERAPI.txt", "gw_1.txt"}) {
    struct stat st;
    ASSERT_EQ(::lstat(mDir.file(name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_NE(test::recordBody(mDir.file("in_0.txt")).find("# impulse_matrix\n-1.000000e+00\n"),
            std::string::npos);

  LogCapture log;
  const std::string missing = mDir.file("none/in.txt");
  auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                          ") (KRVPROXY_INIT_SAVE " + missing + "))");
  std::vector<double> matrix(4, 1.0);
  char* out = nullptr;
  char* msg = nullptr;
  EXPECT_FALSE(proxy->calInit(matrix.data(), 4, 0, 0.25, 8.0, mText.data(), &out, &msg));
  EXPECT_EQ(matrix, std::vector<double>(4, 0.5));  // the library still ran
  for (const char* name : {"none/in_0.txt", "none/in_0_AFTERAPI.txt"})
    EXPECT_EQ(log.count("E[000]: The call record " + mDir.file(name) +
                        " cannot be written: No such file or directory"),
              1)
        << log.text();
}

// Outputs recorded from the library, replayed with no library at all: bit for bit the same.
TEST_F(ProxyForward, RecordThenReplay) {
  LogCapture log;
  Signals recorded;
  {
    auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                            ") (KRVPROXY_INIT_SAVE " + mDir.file("in.txt") +
                            ") (KRVPROXY_GWAV_SAVE " + mDir.file("gw.txt") + "))");
    recorded = drive(*proxy);
  }
  ASSERT_EQ(mkdir(mDir.file("rep").c_str(), 0700), 0);
  test::writeFile(mDir.file("rep/in_0.txt"), test::readFile(mDir.file("in_0_AFTERAPI.txt")));
  for (int n = 1; n <= 3; ++n)
    test::writeFile(mDir.file("rep/gw_" + std::to_string(n) + ".txt"),
                    test::readFile(mDir.file("gw_" + std::to_string(n) + "_AFTERAPI.txt")));

  mAll.clear();
  auto replay = wholeProxy("(m (KRVPROXY_INIT_LOAD " + mDir.file("rep/in.txt") +
                           ") (KRVPROXY_GWAV_LOAD " + mDir.file("rep/gw.txt") +
                           ") (IBISAMI_PROXY_TYPE replay))");
  EXPECT_FALSE(replay->isBound());
  EXPECT_EQ(log.count("W[019]"), 1);

  // Inputs that are nothing like the recorded ones.
  std::vector<double> matrix(8, 9.0);
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_TRUE(replay->calInit(matrix.data(), 4, 1, 0.25, 8.0, mText.data(), &out, &msg));
  ASSERT_EQ(matrix.size(), recorded.matrix.size());
  EXPECT_EQ(std::memcmp(matrix.data(), recorded.matrix.data(), 8 * sizeof(double)), 0);
  EXPECT_STREQ(out, recorded.outs[0].c_str());
  EXPECT_STREQ(msg, "fake init done");
  for (int b = 0; b < 3; ++b) {
    std::vector<double> wave(6, 3.0), clock(7, -7.0);
    out = nullptr;
    ASSERT_TRUE(replay->getWave(wave.data(), 6, clock.data(), &out));
    EXPECT_EQ(std::memcmp(wave.data(), recorded.waves[b].data(), 6 * sizeof(double)), 0) << b;
    // The library wrote a clock per sample; a block of 6 samples at 32 per bit leaves room for
    // one clock and the closing -1.
    std::vector<double> clocks(7, -7.0);
    clocks[0] = recorded.clocks[b][0];
    clocks[1] = -1.0;
    EXPECT_EQ(std::memcmp(clock.data(), clocks.data(), 7 * sizeof(double)), 0) << b;
    EXPECT_STREQ(out, recorded.outs[b + 1].c_str());
  }
  EXPECT_EQ(mAll.state().inits + mAll.state().getWaves, 0);
}

// The GetWave command post-processes the after-call record into the LOAD file, which is read
// back; a command that writes nothing leaves the after-call record to be read back instead.
TEST_F(ProxyForward, UserCommandWritesTheLoadFile) {
  const std::string script = mDir.file("post.sh");
  test::writeFile(script,
                  "cd \"$(dirname \"$0\")\" || exit 1\n"
                  "[ -f skip ] && exit 0\n"
                  "for f in out_*_AFTERAPI.txt; do\n"
                  "  g=$(echo \"$f\" | sed 's/_AFTERAPI//')\n"
                  "  [ -f \"$g\" ] || sed 's/^(fake_out (wave \\(.*\\)))$/(post (wave \\1))/' "
                  "\"$f\" > \"$g\"\n"
                  "done\n");
  LogCapture log;
  auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                          ") (KRVPROXY_GWAV_CALL \"sh " + script + "\") (KRVPROXY_GWAV_LOAD " +
                          mDir.file("out.txt") + "))");
  char* out = nullptr;
  char* msg = nullptr;
  std::vector<double> matrix = ramp(4, 0.0);
  ASSERT_TRUE(proxy->calInit(matrix.data(), 4, 0, 0.25, 8.0, mText.data(), &out, &msg));
  proxy->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> wave = ramp(5, 1.0), clock(6, 0.0);
  ASSERT_TRUE(proxy->getWave(wave.data(), 5, clock.data(), &out));
  EXPECT_STREQ(out, "(post (wave 1))");
  EXPECT_TRUE(test::fileExists(mDir.file("out_1_AFTERAPI.txt")));
  EXPECT_EQ(wave, [] {
    std::vector<double> v = ramp(5, 1.0);
    for (double& x : v) x *= 0.5;
    return v;
  }());
  EXPECT_EQ(log.count("I[010]: Calling command sh " + script + " ..."), 1);
  EXPECT_EQ(log.count("[022]"), 0);

  test::writeFile(mDir.file("skip"), "");
  ASSERT_TRUE(proxy->getWave(wave.data(), 5, clock.data(), &out));
  EXPECT_STREQ(out, "(fake_out (wave 2))");
  EXPECT_EQ(log.count("E[022]: File " + mDir.file("out_2.txt") +
                      " does not exist and can't be loaded."),
            1);
  EXPECT_EQ(log.count("I[013]: Re-using data from " + mDir.file("out_2_AFTERAPI.txt") + "..."),
            1);
}

// No library, a SAVE key and a LOAD file that is missing: the SAVE record itself comes back.
TEST_F(ProxyForward, MissingLoadFileFallsBackToTheSaveRecord) {
  LogCapture log;
  auto proxy = wholeProxy("(m (KRVPROXY_INIT_SAVE " + mDir.file("in.txt") +
                          ") (KRVPROXY_INIT_LOAD " + mDir.file("none.txt") +
                          ") (KRVPROXY_INIT_CALL \"true\"))");
  std::vector<double> matrix = ramp(6, 0.5);
  const std::vector<double> original = matrix;
  char* out = nullptr;
  char* msg = nullptr;
  EXPECT_TRUE(proxy->calInit(matrix.data(), 3, 1, 0.25, 8.0, mText.data(), &out, &msg));
  EXPECT_EQ(matrix, original);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "");  // recorded as NULL
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(log.count("E[022]: File " + mDir.file("none_0.txt")), 1);
  EXPECT_EQ(log.count("I[013]: Re-using data from " + mDir.file("in_0.txt") + "..."), 1);
  EXPECT_EQ(log.count("I[012]: Loading data from " + mDir.file("in_0.txt") + "..."), 1);

  // Neither there: the result is false.
  auto bare = wholeProxy("(m (KRVPROXY_GWAV_LOAD " + mDir.file("none.txt") + "))");
  std::vector<double> wave(3, 1.0);
  EXPECT_FALSE(bare->getWave(wave.data(), 3, nullptr, &out));
  EXPECT_EQ(log.count("E[022]: File  does not exist"), 1);
}

TEST_F(ProxyForward, NothingBoundNothingSet) {
  LogCapture log;
  auto proxy = wholeProxy("(m (IBISAMI_PROXY_TYPE 1))");
  std::vector<double> matrix(4, 1.0), wave(4, 2.0);
  char* out = nullptr;
  char* msg = nullptr;
  EXPECT_TRUE(proxy->calInit(matrix.data(), 4, 0, 1.0, 4.0, mText.data(), &out, &msg));
  EXPECT_TRUE(proxy->getWave(wave.data(), 4, nullptr, &out));
  EXPECT_TRUE(proxy->getWave(wave.data(), 4, nullptr, &out));
  EXPECT_EQ(proxy->getCallCnt(), 3);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(matrix, std::vector<double>(4, 1.0));
}

// A second AMI_Init makes a new wrapped instance: the one it supersedes is closed, GetWave
// works on the new one.
TEST_F(ProxyForward, SupersededInstanceOfAWholeModelIsClosed) {
  LogCapture log;
  auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL + "))");
  std::vector<double> matrix(4, 1.0), wave(4, 1.0);
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_TRUE(proxy->calInit(matrix.data(), 4, 0, 1.0, 4.0, mText.data(), &out, &msg));
  ASSERT_TRUE(proxy->calInit(matrix.data(), 4, 0, 1.0, 4.0, mText.data(), &out, &msg));
  EXPECT_EQ(mAll.state().live, 1);
  EXPECT_EQ(mAll.state().lastClosedInstance, mAll.state().lastInitInstance - 1);
  ASSERT_TRUE(proxy->getWave(wave.data(), 4, nullptr, &out));
  EXPECT_EQ(mAll.state().lastWaveInstance, mAll.state().lastInitInstance);
  proxy.reset();
  EXPECT_EQ(mAll.state().live, 0);
  EXPECT_EQ(mAll.state().badHandleCalls + mAll.state().nullHandleCalls, 0);
}

// In a linear chain every impulse column makes an instance: the aggressors' are closed at
// once, GetWave and Close use the victim's. Columns and blocks take consecutive numbers.
TEST_F(ProxyForward, StageInALinearChain) {
  LogCapture log;
  auto model = chain(std::string("(m (MDL_SUB_MODS PROXY) (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                     ") (KRVPROXY_INIT_SAVE " + mDir.file("col.txt") + ") (KRVPROXY_GWAV_SAVE " +
                     mDir.file("gw.txt") + ") (fake_gain 0.25))");
  const std::string hostText(mText.data());
  ASSERT_EQ(model->getStages().size(), 1u);
  std::vector<double> matrix = ramp(9, 0.0);
  char* out = nullptr;
  char* msg = nullptr;
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  ASSERT_TRUE(model->calInit(matrix.data(), 3, 2, 0.125, 2.0, mText.data(), &out, &msg));
  EXPECT_EQ(mAll.state().inits, 3);
  EXPECT_EQ(mAll.state().rowSize, 3);
  EXPECT_EQ(mAll.state().aggressors, 0);
  EXPECT_EQ(mAll.state().sampleInterval, 0.25);  // the model's own, from its construction
  EXPECT_EQ(mAll.state().bitTime, 8.0);
  EXPECT_STREQ(mAll.state().paramsIn, "(m (MDL_SUB_MODS PROXY) (fake_gain 0.25))");
  // The model keeps the stripped copy, not the simulator's text, which stays as it was.
  EXPECT_STREQ(model->getParamsIn(), "(m (MDL_SUB_MODS PROXY) (fake_gain 0.25))");
  EXPECT_NE(model->getParamsIn(), mText.data());
  EXPECT_EQ(std::string(mText.data()), hostText);
  EXPECT_EQ(mAll.state().live, 1);
  EXPECT_STREQ(out, "(fake_out (init 1))");
  std::vector<double> expected = ramp(9, 0.0);
  for (double& x : expected) x *= 0.25;
  EXPECT_EQ(matrix, expected);
  for (const char* name : {"col_0.txt", "col_1.txt", "col_2_AFTERAPI.txt"})
    EXPECT_TRUE(test::fileExists(mDir.file(name))) << name;

  const int victim = mAll.state().lastInitInstance - 2;
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> wave(5, 1.0), clock(6, 0.0);
  ASSERT_TRUE(model->getWave(wave.data(), 5, clock.data(), &out));
  EXPECT_EQ(mAll.state().lastWaveInstance, victim);
  EXPECT_TRUE(test::fileExists(mDir.file("gw_3.txt")));
  EXPECT_STREQ(out, "(fake_out (wave 1))");

  // A new AMI_Init: the old victim's instance is superseded.
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  ASSERT_TRUE(model->calInit(matrix.data(), 3, 1, 0.125, 2.0, mText.data(), &out, &msg));
  EXPECT_EQ(mAll.state().live, 1);
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  ASSERT_TRUE(model->getWave(wave.data(), 5, clock.data(), &out));
  EXPECT_EQ(mAll.state().lastWaveInstance, mAll.state().lastInitInstance - 1);

  // Two AMI_Init calls in a row: the first column of each is a victim's.
  std::vector<double> other = ramp(6, 1.0);
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  ASSERT_TRUE(model->calInit(other.data(), 3, 1, 0.125, 2.0, mText.data(), &out, &msg));
  ASSERT_TRUE(model->calInit(matrix.data(), 3, 1, 0.125, 2.0, mText.data(), &out, &msg));
  EXPECT_EQ(mAll.state().live, 1);
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  ASSERT_TRUE(model->getWave(wave.data(), 5, clock.data(), &out));
  EXPECT_EQ(mAll.state().lastWaveInstance, mAll.state().lastInitInstance - 1);
  model.reset();
  EXPECT_EQ(mAll.state().live, 0);
  EXPECT_EQ(mAll.state().closes, 9);
  EXPECT_EQ(mAll.state().badHandleCalls + mAll.state().nullHandleCalls, 0);
}

// In a non-linear chain the library's AMI_Init never runs: refused with an error, and no null
// handle ever reaches its AMI_GetWave or AMI_Close.
TEST_F(ProxyForward, StageInANonLinearChainIsRefused) {
  TAMIModel::addStageType("AGC", []() -> TSubStage* { return new TNonLinear(); });
  LogCapture log;
  auto model = chain(std::string("(m (MDL_SUB_MODS AGC PROXY) (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                     "))");
  ASSERT_EQ(model->getStages().size(), 2u);
  ASSERT_TRUE(model->isNLTV());
  std::vector<double> matrix(3, 1.0), wave(4, 1.0);
  char* out = nullptr;
  char* msg = nullptr;
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  EXPECT_FALSE(model->calInit(matrix.data(), 3, 0, 1.0, 4.0, mText.data(), &out, &msg));
  EXPECT_EQ(log.count("E[000]: Proxy stage PROXY cannot forward to"), 1);
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  EXPECT_FALSE(model->getWave(wave.data(), 4, nullptr, &out));
  EXPECT_EQ(log.count(" is not called: its AMI_Init never ran"), 1);
  model.reset();
  EXPECT_EQ(mAll.state().inits + mAll.state().getWaves + mAll.state().closes, 0);
  TAMIModel::addStageType("AGC", nullptr);
}

// A library with AMI_Init and AMI_GetWave only has nothing to close.
TEST_F(ProxyForward, LibraryWithoutClose) {
  LogCapture log;
  void* instance = nullptr;
  {
    auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_INITWAVE + "))");
    Signals s = drive(*proxy);
    EXPECT_EQ(s.outs[1], "(fake_out (wave 1))");
    instance = proxy->getAMIHandle();
  }
  EXPECT_EQ(mInitWave.state().inits, 1);
  EXPECT_EQ(mInitWave.state().getWaves, 3);
  EXPECT_EQ(mInitWave.state().live, 1);  // the library offers no way to end it
  EXPECT_EQ(log.count("AMI_Close"), 0);
  TDynLib lib;
  ASSERT_TRUE(lib.open(FAKE_INITWAVE));
  auto fakeClose = reinterpret_cast<long (*)(void*)>(lib.getSymbol("fake_close"));
  ASSERT_NE(fakeClose, nullptr);
  EXPECT_EQ(fakeClose(instance), 1);
}

TEST_F(ProxyForward, FailingLibraryCallMakesTheResultFalse) {
  LogCapture log;
  auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL + ") (fake_fail))");
  std::vector<double> matrix(2, 1.0);
  char* out = nullptr;
  char* msg = nullptr;
  EXPECT_FALSE(proxy->calInit(matrix.data(), 2, 0, 1.0, 4.0, mText.data(), &out, &msg));
  // A record that cannot be written: false as well, the call still made.
  auto unwritable = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                               ") (KRVPROXY_INIT_SAVE " + mDir.file("no/dir/in.txt") + "))");
  mAll.clear();
  EXPECT_FALSE(unwritable->calInit(matrix.data(), 2, 0, 1.0, 4.0, mText.data(), &out, &msg));
  EXPECT_EQ(mAll.state().inits, 1);
}

// The destructor closes the instance, then runs the AMI_Close command.
TEST_F(ProxyForward, CloseThenFiniCommand) {
  LogCapture log;
  const std::string marker = mDir.file("fini.done");
  {
    auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                            ") (KRVPROXY_FINI_CALL \"echo done > " + marker + "\"))");
    drive(*proxy);
  }
  EXPECT_EQ(test::readFile(marker), "done\n");
  const std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "I[009]: Calling DLL's AMI API function AMI_Close ...");
  EXPECT_EQ(lines.back(), "I[010]: Calling command echo done > " + marker + " ...");
  EXPECT_EQ(mAll.state().closes, 1);
}

// ".BAT" in any case runs through "CMD /C"; shorter texts run as they are. A stand-in CMD on
// the PATH records how it was called.
TEST_F(ProxyForward, BatchCommandsRunThroughCmd) {
  const std::string cmd = mDir.file("CMD");
  test::writeFile(cmd, "#!/bin/sh\necho \"[$*]\" >> \"$(dirname \"$0\")/calls\"\n");
  ASSERT_EQ(chmod(cmd.c_str(), 0700), 0);
  ScopedEnv path("PATH", (mDir.path() + ":" + (getenv("PATH") ? getenv("PATH") : "")).c_str());
  LogCapture log;
  for (const char* command : {"run.BAT", "go.bat", "CMD", "x.bAt"}) {
    TAMIProxy proxy("m", nullptr, nullptr);
    proxy.setCfgVal("KRVPROXY_INIT_CALL", command);
    proxy.execute(TAMIProxy::INIT_CALL);
    EXPECT_EQ(log.count(std::string("I[010]: Calling command ") + command + " ..."), 1);
  }
  EXPECT_EQ(test::readFile(mDir.file("calls")), "[/C run.BAT]\n[/C go.bat]\n[]\n[/C x.bAt]\n");
}

TEST_F(ProxyForward, ResolveForwardsAndReadsBack) {
  LogCapture log;
  auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                          ") (KRVPROXY_RSOV_SAVE " + mDir.file("rs.txt") +
                          ") (KRVPROXY_RSOV_LOAD " + mDir.file("rl.txt") +
                          ") (KRVPROXY_RCOL_CALL \"echo x > " + mDir.file("rcol") + "\"))");
  char params[] = "(m (a 1))";
  char* msg = nullptr;
  EXPECT_EQ(proxy->resolve(2.5, params, &msg), 2.5);
  EXPECT_EQ(mAll.state().resolves, 1);
  // Without a RSOV command the after-call record is written under the LOAD name, then read.
  EXPECT_NE(test::readFile(mDir.file("rs.txt")).find("# bit_time\n2.5\n# AMI_parameters_in\n(m (a 1))\n# AMI_parameters_out\nNULL\n"),
            std::string::npos);
  EXPECT_NE(test::readFile(mDir.file("rl.txt")).find("(fake_resolved)"), std::string::npos);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg, "(fake_resolved)");
  proxy->resvCol(params);
  EXPECT_EQ(mAll.state().resolveCloses, 1);
  EXPECT_TRUE(test::fileExists(mDir.file("rcol")));
  EXPECT_EQ(log.count("I[007]: ******** Entering AMI-API stage: AMI_Resolve_Close ********"), 1);
}

// A second AMI_Init on the same handle whose matrix starts right after the first one's is a
// new victim column, not an aggressor: its instance is the one GetWave then uses.
TEST_F(ProxyForward, SecondInitRightAfterTheFirstIsNoAggressor) {
  LogCapture log;
  auto model = chain(std::string("(m (MDL_SUB_MODS PROXY) (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                     ") (fake_gain 0.5))");
  std::vector<double> both(8, 1.0);  // the second matrix lies right behind the first
  char* out = nullptr;
  char* msg = nullptr;
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  ASSERT_TRUE(model->calInit(both.data(), 4, 0, 0.25, 8.0, mText.data(), &out, &msg));
  const int first = mAll.state().lastInitInstance;
  EXPECT_EQ(model->getColumn(), -1);
  ASSERT_TRUE(model->calInit(both.data() + 4, 4, 0, 0.25, 8.0, mText.data(), &out, &msg));
  const int second = mAll.state().lastInitInstance;
  EXPECT_NE(second, first);
  EXPECT_EQ(mAll.state().live, 1);
  EXPECT_EQ(mAll.state().lastClosedInstance, first);
  EXPECT_EQ(both, std::vector<double>(8, 0.5));
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> wave(4, 1.0), clock(5, 0.0);
  ASSERT_TRUE(model->getWave(wave.data(), 4, clock.data(), &out));
  EXPECT_EQ(mAll.state().lastWaveInstance, second);

  // The aggressors of one AMI_Init are found by their column, wherever the matrix lies.
  std::vector<double> three(12, 1.0);
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  ASSERT_TRUE(model->calInit(three.data(), 4, 2, 0.25, 8.0, mText.data(), &out, &msg));
  const int victim = mAll.state().lastInitInstance - 2;
  EXPECT_EQ(mAll.state().live, 1);
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  ASSERT_TRUE(model->getWave(wave.data(), 4, clock.data(), &out));
  EXPECT_EQ(mAll.state().lastWaveInstance, victim);
  model.reset();
  EXPECT_EQ(mAll.state().live, 0);
  EXPECT_EQ(mAll.state().badHandleCalls + mAll.state().nullHandleCalls, 0);
}

// The clock times read back fill no more of the simulator's array than it makes room for,
// ceil(samples x sample interval / bit time) + 8 entries (never more than one a sample and the
// -1), and always end in -1.
TEST_F(ProxyForward, ClockReadBackFitsTheSimulatorsArray) {
  LogCapture log;
  const struct {
    const char* what;
    double si, bt;
    long samples;
    long room;             // what the simulator makes room for: bits, rounded up, and 8 more
    const char* recorded;  // the record's clock lines
    std::vector<double> expected;
  } cases[] = {
      {"a closed list that fits", 1, 4, 12, 11, "0.5\n4.5\n8.5\n-1\n", {0.5, 4.5, 8.5, -1}},
      {"one clock per sample, cut and closed", 1, 4, 12, 11,
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}},
      {"a part of a bit more makes room for one more", 1, 4, 13, 12,
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n-1\n",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1}},
      {"one sample", 1, 4, 1, 2, "0.5\n-1\n", {0.5, -1}},
      {"a whole number of bits that division leaves a hair above", 0.1, 0.3, 12, 12,
       "0.1\n0.2\n0.3\n0.4\n0.5\n0.6\n0.7\n0.8\n0.9\n1\n1.1\n1.2\n",
       {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.1, -1}},
      {"a short list is closed", 1, 4, 16, 12, "2\n6\n", {2, 6, -1}},
      {"nothing recovered", 1, 4, 12, 11, "-1\n", {-1}},
      {"an empty block", 1, 4, 0, 1, "5\n-1\n", {-1}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = mDir.file("gw" + std::to_string(n++) + ".txt");
    std::string record = "# wave\n";
    for (long i = 0; i < c.samples; ++i) record += "0.25\n";
    record += "# wave_size\n" + std::to_string(c.samples) + "\n# clock_time\n" + c.recorded +
              "# AMI_parameters_out\nNULL\n";
    test::writeFile(TAMIProxy::numbered(base, 1), record);
    auto proxy = wholeProxy("(m (KRVPROXY_GWAV_LOAD " + base + "))");
    initOneColumn(*proxy, mText, c.si, c.bt);
    EXPECT_EQ(TAMIProxy::clockBound(c.samples, c.si, c.bt), c.room);
    // The simulator's array: room for the bits and 8 more, then guard values.
    std::vector<double> wave(static_cast<size_t>(c.samples) + 1, 3.0);
    std::vector<double> clock(static_cast<size_t>(c.room) + 4, 99.0);
    char* out = nullptr;
    ASSERT_TRUE(proxy->getWave(wave.data(), c.samples, clock.data(), &out));
    std::vector<double> want = c.expected;
    want.resize(clock.size(), 99.0);
    EXPECT_EQ(clock, want);
    EXPECT_EQ(wave.back(), 3.0);
  }
  // Times that say nothing about bits: no more than one entry per sample and the -1.
  EXPECT_EQ(TAMIProxy::clockBound(10, 0.0, 1.0), 11);
  EXPECT_EQ(TAMIProxy::clockBound(10, 1.0, -1.0), 11);
  EXPECT_EQ(TAMIProxy::clockBound(10, 2.0, 1.0), 11);
  EXPECT_EQ(TAMIProxy::clockBound(-3, 1.0, 4.0), 1);
}

// A library that writes no clock times, as for an empty block, still leaves the simulator a
// closed list.
TEST_F(ProxyForward, ClockListIsClosedBeforeForwarding) {
  LogCapture log;
  auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL + "))");
  initOneColumn(*proxy, mText, 1.0, 4.0);
  std::vector<double> wave(1, 2.0), clock(3, 7.0);
  char* out = nullptr;
  ASSERT_TRUE(proxy->getWave(wave.data(), 0, clock.data(), &out));
  EXPECT_EQ(clock, (std::vector<double>{-1.0, 7.0, 7.0}));
  EXPECT_EQ(wave[0], 2.0);
  EXPECT_EQ(mAll.state().getWaves, 1);
}

// A host that hands AMI_GetWave no clock_times array still gets its block: the library, which
// may write clock times without looking (the public reference receiver does), gets an array of
// the proxy's own, as a host's, whose list is dropped; the record after the call shows it.
TEST_F(ProxyForward, NoClockArrayFromTheHostReachesTheLibraryAsAnArray) {
  LogCapture log;
  const std::string libraryKeys = std::string(" (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                                  ") (KRVPROXY_GWAV_SAVE " + mDir.file("gw.txt") + ")";
  const struct {
    const char* what;
    bool whole;
    const char* clocks;  // the list the record after the call holds
  } cases[] = {
      // 4 samples a bit: two bits in the block.
      {"the whole model", true, "1.250000e-01\n3.750000e-01\n-1.000000e+00\n"},
      // The chain's 32 samples a bit: one.
      {"a stage of a chain", false, "1.250000e-01\n-1.000000e+00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mAll.clear();
    std::unique_ptr<TAMIProxy> proxy;
    std::unique_ptr<TAMIModel> model;
    if (c.whole) {
      proxy = wholeProxy("(m" + libraryKeys + ")");
      initOneColumn(*proxy, mText, 1.0, 4.0);
    } else {
      model = chain("(m (MDL_SUB_MODS PROXY)" + libraryKeys + ")");
      std::vector<double> matrix(4, 1.0);
      char* out = nullptr;
      char* msg = nullptr;
      model->setCallPhase(TAMIInterface::PHASE_INIT);
      ASSERT_TRUE(model->calInit(matrix.data(), 4, 0, 0.25, 8.0, mText.data(), &out, &msg));
      model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    }
    std::vector<double> wave = ramp(6, 1.0);
    char* out = nullptr;
    ASSERT_TRUE(c.whole ? proxy->getWave(wave.data(), 6, nullptr, &out)
                        : model->getWave(wave.data(), 6, nullptr, &out));
    EXPECT_EQ(mAll.state().getWaves, 1);
    EXPECT_EQ(mAll.state().nullClockCalls, 0);
    std::vector<double> want = ramp(6, 1.0);
    for (double& x : want) x *= 0.5;
    EXPECT_EQ(wave, want);
    EXPECT_STREQ(out, "(fake_out (wave 1))");
    EXPECT_NE(test::recordBody(mDir.file("gw_1.txt"))
                  .find("# clock_time\n# AMI_parameters_out\n"),
              std::string::npos);
    EXPECT_NE(test::recordBody(mDir.file("gw_1_AFTERAPI.txt"))
                  .find(std::string("# clock_time\n") + c.clocks + "# AMI_parameters_out\n"),
              std::string::npos)
        << test::recordBody(mDir.file("gw_1_AFTERAPI.txt"));
  }
  EXPECT_EQ(log.count("E["), 0) << log.text();
}

// The wrapped library's msg reaches the simulator after the lines of the proxy that called
// it, each in the form of the model's own lines: as the whole model, and as a stage, where the
// chain's lines go on after it. An aggressor column's instance says nothing there.
TEST_F(ProxyForward, WrappedMessageFollowsTheProxysLines) {
  for (const bool stage : {false, true}) {
    SCOPED_TRACE(stage ? "stage" : "whole model");
    // The library key in the text would make the proxy the whole model.
    ScopedEnv lib("KRVPROXY_LOAD_LIBS", stage ? FAKE_ALL : nullptr);
    std::vector<char> text = test::buffer(
        stage ? std::string("(m (MDL_SUB_MODS PROXY))")
              : std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL + "))");
    std::vector<double> matrix(8, 1.0);
    char* out = nullptr;
    char* msg = nullptr;
    void* handle = nullptr;
    ::testing::internal::CaptureStdout();
    const long ret = AMI_Init(matrix.data(), 4, 1, 0.25, 8.0, text.data(), &out, &handle, &msg);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ret, 1);
    ASSERT_NE(msg, nullptr);
    const std::string m(msg);
    const size_t call = m.find("I[009]: Calling DLL's AMI API function AMI_Init ...\n");
    const size_t text1 = m.find("I[000]: fake init done\n");
    ASSERT_NE(call, std::string::npos);
    ASSERT_NE(text1, std::string::npos);
    EXPECT_LT(call, text1);
    if (stage) {
      // Victim and aggressor columns, each with its call; the text once, before the
      // victim's CalTD status.
      EXPECT_EQ(m.find("fake init done", text1 + 9), std::string::npos);
      const size_t status = m.find("I[003]: Status after CalTD: OK\n");
      ASSERT_NE(status, std::string::npos);
      EXPECT_LT(text1, status);
    } else {
      EXPECT_EQ(m.substr(text1), "I[000]: fake init done\n");
    }
    // A second AMI_Init on the handle returns the first one's text.
    ASSERT_EQ(AMI_Init(matrix.data(), 4, 1, 0.25, 8.0, text.data(), &out, &handle, &msg), 1);
    EXPECT_EQ(std::string(msg), m);
    EXPECT_EQ(AMI_Close(handle), 1);
  }
  EXPECT_EQ(mAll.state().live, 0);
}

// ---- the loaders on hand-written records ----

class ProxyLoad : public ProxyForward {
protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = mDir.file(name);
    test::writeFile(path, text);
    return path;
  }
  TAMIProxy mProxy{"m", nullptr, nullptr};
};

TEST_F(ProxyLoad, GetWaveRecords) {
  LogCapture log;
  struct {
    const char* what;
    const char* text;
    bool clockArray;
    bool ok;
    std::vector<double> wave;   // expected, from {9, 9, 9}
    std::vector<double> clock;  // expected, from {8, 8, 8, 8, 8}
    const char* out;            // expected text, or null when untouched
  } cases[] = {
      {"a record with headers",
       "##### GENERATED ON x by Korvel #####\n# wave\n1\n2\n3\n# wave_size\n3\n# clock_time\n"
       "0.5\n1.5\n2.5\n# AMI_parameters_out\n(o 1)\n",
       true, true, {1, 2, 3}, {0.5, 1.5, 2.5, -1, 8}, "(o 1)"},
      {"a list closed by its -1",
       "# wave\n1\n# wave_size\n1\n# clock_time\n0.5\n-1\n9\n9\n# AMI_parameters_out\nx\n",
       true, true, {1, 9, 9}, {0.5, -1, 8, 8, 8}, "x"},
      {"longer blocks fill the arrays and no more",
       "# wave\n1\n2\n3\n4\n5\n# wave_size\n5\n# clock_time\n1\n2\n3\n4\n5\n6\n# "
       "AMI_parameters_out\nNULL\n",
       true, true, {1, 2, 3}, {1, 2, 3, -1, 8}, ""},
      {"no clock array given", "# wave\n1\n# wave_size\n1\n# clock_time\n5\n# AMI_parameters_out\nx\n",
       false, true, {1, 9, 9}, {8, 8, 8, 8, 8}, "x"},
      {"an empty text keeps its place",
       "# wave\n1\n# wave_size\n1\n# clock_time\n# AMI_parameters_out\n\n", true, true,
       {1, 9, 9}, {8, 8, 8, 8, 8}, ""},
      {"a text of several lines",
       "# wave\n1\n# wave_size\n1\n# clock_time\n2\n# AMI_parameters_out\n(a\n (b 1))\n", true,
       true, {1, 9, 9}, {2, -1, 8, 8, 8}, "(a\n (b 1))"},
      {"bare data lines, by position", "4\n5\n\n2\n\n7\n8\n\n(p)\n", true, true, {4, 5, 9},
       {7, 8, -1, 8, 8}, "(p)"},
      {"non-finite values", "# wave\nnan\n-inf\n# wave_size\n2\n# clock_time\n# AMI_parameters_out\nx\n",
       true, true, {NAN, -INFINITY, 9}, {8, 8, 8, 8, 8}, "x"},
      {"a record that ends early", "# wave\n1\n2\n# wave_size\n2\n", true, false, {9, 9, 9},
       {8, 8, 8, 8, 8}, nullptr},
      {"an empty file", "", true, true, {9, 9, 9}, {8, 8, 8, 8, 8}, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("gw" + std::to_string(n++) + ".txt", c.text);
    std::vector<double> wave(3, 9.0), clock(5, 8.0);
    char* out = nullptr;
    EXPECT_EQ(mProxy.loadGWav(path, wave.data(), 3, c.clockArray ? clock.data() : nullptr, &out),
              c.ok);
    for (size_t i = 0; i < 3; ++i) {
      if (std::isnan(c.wave[i]))
        EXPECT_TRUE(std::isnan(wave[i]));
      else
        EXPECT_EQ(wave[i], c.wave[i]) << i;
    }
    EXPECT_EQ(clock, c.clock);
    if (c.out) {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, c.out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(log.count("E[000]: Record " + mDir.file("gw8.txt") +
                      " ends before its section \"# clock_time\"; nothing is read back from it"),
            1);
}

TEST_F(ProxyLoad, NumbersThatDoNotReadRaiseTheirText) {
  LogCapture log;
  std::vector<double> wave(3, 9.0), clock(4, 8.0);
  char* out = nullptr;
  // By position, a clock section without values takes the text line as its block, and the
  // text is then missing.
  const std::string bare = write("bare.txt", "1\n2\n\n2\n\n(p)\n");
  EXPECT_FALSE(mProxy.loadGWav(bare, wave.data(), 3, clock.data(), &out));
  try {
    mProxy.loadGWav(write("bare2.txt", "1\n\n1\n\n(p)\n\n(q)\n"), wave.data(), 3,
                    clock.data(), &out);
    ADD_FAILURE() << "no error";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "(p)");
  }
  const std::string bad = write("bad.txt", "# wave\n1\nabc\n# wave_size\n2\n# clock_time\n# AMI_parameters_out\nx\n");
  EXPECT_THROW(mProxy.loadGWav(bad, wave.data(), 3, clock.data(), &out), std::string);
  EXPECT_EQ(wave, std::vector<double>(3, 9.0));  // nothing stored from a record that failed
  EXPECT_FALSE(mProxy.loadGWav(mDir.file("absent.txt"), wave.data(), 3, nullptr, &out));
  EXPECT_EQ(log.count("E[022]: File " + mDir.file("absent.txt")), 1);
}

TEST_F(ProxyLoad, InitAndResolveRecords) {
  LogCapture log;
  const std::string init = write(
      "init.txt",
      "# impulse_matrix\n1\n2\n3\n4\n5\n# number_of_rows\n2\n# aggressors\n1\n# sample_interval\n"
      "1e-12\n# bit_time\n3e-11\n# AMI_parameters_in\n(m (a 1))\n# AMI_parameters_out\n(o)\n"
      "# msg\nI[001]: one\nI[002]: two\n");
  std::vector<double> matrix(4, 0.0);
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_TRUE(mProxy.loadInit(init, matrix.data(), 4, &out, &msg));
  EXPECT_EQ(matrix, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_STREQ(out, "(o)");
  EXPECT_STREQ(msg, "I[001]: one\nI[002]: two");
  // The next read-back of the same kind replaces the proxy's copy.
  ASSERT_TRUE(mProxy.loadInit(init, matrix.data(), 4, &out, &msg));
  EXPECT_STREQ(out, "(o)");

  const std::string resv = write("resv.txt",
                                 "# bit_time\n2.5e-11\n# AMI_parameters_in\nNULL\n"
                                 "# AMI_parameters_out\n(r)\n");
  double value = 0;
  ASSERT_TRUE(mProxy.loadResv(resv, value, nullptr, &out));
  EXPECT_EQ(value, 2.5e-11);
  EXPECT_STREQ(out, "(r)");
}

// ---- through the entry points ----

TEST_F(ProxyForward, WholeModelThroughTheEntryPoints) {
  std::vector<char> text = test::buffer(std::string("(myproxy (KRVPROXY_LOAD_LIBS ") + FAKE_ALL +
                                        ") (KRVPROXY_INIT_SAVE " + mDir.file("in.txt") +
                                        ") (fake_gain 0.25))");
  const std::string hostText(text.data());
  std::vector<double> matrix = ramp(4, 0.0);
  char* out = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  ::testing::internal::CaptureStdout();
  const long ret = AMI_Init(matrix.data(), 4, 0, 0.25, 8.0, text.data(), &out, &handle, &msg);
  const std::string console = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ret, 1);
  ASSERT_NE(handle, nullptr);
  auto* proxy = dynamic_cast<TAMIProxy*>(openObject(handle));
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->getModelID(), "myproxy");
  EXPECT_EQ(std::string(text.data()), hostText);
  EXPECT_STREQ(mAll.state().paramsIn, "(myproxy (fake_gain 0.25))");
  EXPECT_NE(console.find("ModelID: myproxy"), std::string::npos);
  EXPECT_STREQ(out, "(fake_out (init 1))");
  ASSERT_NE(msg, nullptr);
  const std::string m(msg);
  EXPECT_NE(m.find("I[005]: AMI-API function AMI_Init identified? Yes\n"), std::string::npos);
  EXPECT_NE(m.find("I[011]: Saving data to " + mDir.file("in_0_AFTERAPI.txt")), std::string::npos);
  // The proxy's own lines, then the wrapped model's text, in the form of every line.
  const std::string tail = "I[011]: Saving data to " + mDir.file("in_0_AFTERAPI.txt") +
                           "...\nI[000]: fake init done\n";
  ASSERT_GE(m.size(), tail.size());
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
  EXPECT_EQ(matrix, (std::vector<double>{0, 1.0 / 32, 2.0 / 32, 3.0 / 32}));

  std::vector<double> wave(4, 1.0), clock(5, 0.0);
  EXPECT_EQ(AMI_GetWave(wave.data(), 4, clock.data(), &out, handle), 1);
  EXPECT_EQ(wave, std::vector<double>(4, 0.25));
  EXPECT_STREQ(out, "(fake_out (wave 1))");
  EXPECT_EQ(AMI_Close(handle), 1);
  EXPECT_EQ(mAll.state().closes, 1);
  EXPECT_EQ(mAll.state().live, 0);
}

// ---- the wrapped library's message ----

// The wrapped library's msg reaches the host's with a blank for each control character.
TEST_F(ProxyForward, ControlCharactersOfTheWrappedMessageAreReplaced) {
  for (const bool stage : {false, true}) {
    SCOPED_TRACE(stage ? "stage" : "whole model");
    ScopedEnv lib("KRVPROXY_LOAD_LIBS", stage ? FAKE_ALL : nullptr);
    std::vector<char> text = test::buffer(
        (stage ? std::string("(m (MDL_SUB_MODS PROXY)")
               : std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_ALL + ")") +
        " (fake_bad msg_controls))");
    std::vector<double> matrix(4, 1.0);
    char* out = nullptr;
    char* msg = nullptr;
    void* handle = nullptr;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(AMI_Init(matrix.data(), 4, 0, 0.25, 8.0, text.data(), &out, &handle, &msg), 1);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(msg, nullptr);
    const std::string m(msg);
    EXPECT_NE(m.find("\nI[000]: fake  [1mbold [0m init  done over\nI[000]: next\n"),
              std::string::npos)
        << m;
    for (const unsigned char c : m)
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
    EXPECT_EQ(AMI_Close(handle), 1);
  }
}

// A host's second AMI_Init on the open handle starts a new simulation: the records are
// numbered from 0 again, as a new proxy's are, whole model and chain stage alike, so that a
// replay of the second run never takes a record of the first.
TEST_F(ProxyForward, ReInitNumbersTheRecordsFromZero) {
  for (const bool stage : {false, true}) {
    SCOPED_TRACE(stage ? "stage" : "whole model");
    const std::string in = mDir.file(stage ? "s_in.txt" : "w_in.txt");
    const std::string gw = mDir.file(stage ? "s_gw.txt" : "w_gw.txt");
    ScopedEnv lib("KRVPROXY_LOAD_LIBS", stage ? FAKE_ALL : nullptr);
    ScopedEnv inSave("KRVPROXY_INIT_SAVE", stage ? in.c_str() : nullptr);
    ScopedEnv gwSave("KRVPROXY_GWAV_SAVE", stage ? gw.c_str() : nullptr);
    std::vector<char> text = test::buffer(
        stage ? std::string("(m (MDL_SUB_MODS PROXY))")
              : "(m (KRVPROXY_LOAD_LIBS " + std::string(FAKE_ALL) + ") (KRVPROXY_INIT_SAVE " +
                    in + ") (KRVPROXY_GWAV_SAVE " + gw + "))");
    void* handle = nullptr;
    const auto run = [&](int blocks) {
      std::vector<double> matrix(4, 1.0);
      char* out = nullptr;
      char* msg = nullptr;
      ::testing::internal::CaptureStdout();
      const long ret = AMI_Init(matrix.data(), 4, 0, 0.25, 8.0, text.data(), &out, &handle, &msg);
      ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(ret, 1) << (msg ? msg : "");
      for (int b = 0; b < blocks; ++b) {
        std::vector<double> wave(4, 1.0), clock(8, 0.0);
        ASSERT_EQ(AMI_GetWave(wave.data(), 4, clock.data(), &out, handle), 1);
      }
    };
    run(3);
    const std::string firstWave = test::recordBody(TAMIProxy::numbered(gw, 1));
    run(1);
    EXPECT_EQ(test::recordBody(TAMIProxy::numbered(gw, 1)), firstWave);
    EXPECT_TRUE(test::fileExists(TAMIProxy::numbered(in, 0)));
    // The second run's Init would have been call 4 and its block call 5.
    EXPECT_FALSE(test::fileExists(TAMIProxy::numbered(in, 4)));
    EXPECT_FALSE(test::fileExists(TAMIProxy::numbered(gw, 5)));
    EXPECT_EQ(AMI_Close(handle), 1);
  }
}

}  // namespace
