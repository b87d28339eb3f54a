// Small stages for the core tests: a FIR stage whose taps and failures come from its keys, and
// a proxy-like stage whose parameter step can fail.
#ifndef KRV_TESTS_CORE_TESTSTAGES_H
#define KRV_TESTS_CORE_TESTSTAGES_H

#include <stdexcept>
#include <string>
#include <vector>

#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TDouble.h"
#include "TException.h"
#include "TLogger.h"
#include "TSubStage.h"
#include "TTextUtil.h"

namespace KRV {
namespace test {

// Keys <TAG>_TAPS (comma list of taps, set as the impulse response by setup) and <TAG>_FAIL
// (BUILD, SETUP, CALTD, RESET, THROW_STRING, THROW_STD, THROW_TEXC, THROW_INT, FATAL, NUMSAMP).
class TTestStage : public TSubStage {
public:
  // Prototype constructor: it reads no tree, so the two key names are set straight from the tag,
  // and the prototype is counted in live().
  explicit TTestStage(const std::string& tag) : TSubStage(tag, tag, 2, nullptr) {
    mCfgKeys = {tag + "_TAPS", tag + "_FAIL"};
    ++live();
  }
  TTestStage(const std::string& tag, const std::string& name, const TAMIParam* tree,
             TAMIModel* owner)
      : TSubStage(tag, name, 2, owner) {
    // Counted before initialize, which can throw for BUILD; a constructor that throws never runs
    // its destructor, so the catch must undo the count before rethrowing.
    ++live();
    try {
      initialize(tree);
    } catch (...) {
      --live();
      throw;
    }
  }
  ~TTestStage() override { --live(); }
  // Test stages in existence, prototypes included.
  static int& live() {
    static int count = 0;
    return count;
  }

  bool initialize(const TAMIParam* tree) override {
    // Keys are rebuilt from the type tag, and cnvInstTag turns them into instance names, e.g.
    // CTLE_TAPS becomes CTLE2_TAPS for instance CTLE2.
    mCfgKeys = {mTypeTag + "_TAPS", mTypeTag + "_FAIL"};
    cnvInstTag();
    mCfgDesc = {"Taps of the test FIR", "Step at which the test stage fails"};
    readValue(tree, 0, AS_IS);
    // The failure word is upper-cased so that fail() compares against upper-case steps whatever
    // case the parameters use.
    readValue(tree, 1, UPPER_CASE);
    if (fail() == "BUILD") throw std::string("9x");
    TLogger::getInstance()->logMsg(TLogger::INFO, "constructing test stage %s",
                                   mInstName.c_str());
    return true;
  }

  // Counts each call, then parses the comma list of taps into the impulse response; SETUP fails
  // before the old response is cleared.
  bool setup() override {
    ++setups;
    if (fail() == "SETUP") return false;
    mImpResp.clear();
    TTextUtil::StrList items;
    TTextUtil::parseTxtLine(mCfgVals[0], items, ",", true);
    for (const std::string& item : items) mImpResp.push_back(TDouble::valueOf(item));
    // NUMSAMP makes setup read the sample count, so a bad time surfaces during setup.
    if (fail() == "NUMSAMP") getNumSamp();
    return true;
  }
  bool reset() override {
    ++resets;
    return fail() != "RESET";
  }
  // Each failure word selects one outcome: false, a std::string, a std::exception, a TException
  // pointer or an int. FATAL logs a fatal message but still falls through to the default
  // processing.
  bool calcTDResp(double* samples, int count, double* clocks) override {
    ++calcs;
    const std::string f = fail();
    if (f == "CALTD") return false;
    if (f == "THROW_STRING") throw std::string("12q");
    if (f == "THROW_STD") throw std::runtime_error("standard failure");
    if (f == "THROW_TEXC") throw new TException("raised inside", "TTestStage", 1);
    if (f == "THROW_INT") throw 42;
    if (f == "FATAL") TLogger::getInstance()->logMsg(TLogger::FATAL, "stage %s gave up", mInstName.c_str());
    return TSubStage::calcTDResp(samples, count, clocks);
  }
  bool isNLTV() const override {
    // Only the DFE, AGC and VCO tags count as non-linear or time-varying; every other tag is an
    // LTI FIR stage.
    return mTypeTag == "DFE" || mTypeTag == "AGC" || mTypeTag == "VCO";
  }
  TSubStage* clone(const std::string& name, const TAMIParam* tree,
                   TAMIModel* owner) const override {
    return new TTestStage(mTypeTag, name, tree, owner);
  }

  // Guards against a stage whose values have not been read yet, returning an empty word.
  std::string fail() const { return mCfgVals.size() > 1 ? mCfgVals[1] : std::string(); }
  void setTaps(const std::vector<double>& taps) { mImpResp = taps; }
  const std::string& value(int i) const { return mCfgVals[i]; }
  const std::string& key(int i) const { return mCfgKeys[i]; }

  // Per-instance call counts of setup, reset and calcTDResp for the tests to inspect.
  int setups = 0, resets = 0, calcs = 0;
};

// A proxy-like stage: its parameter step raises a fatal message when TESTPROXY_FAIL is given.
class TTestProxy : public TSubStage, public TAMIInterface {
public:
  // A stage with no keys that also acts as an AMI interface; Init and GetWave on it do nothing and
  // succeed.
  TTestProxy() : TSubStage("PROXY", "PROXY", 0, nullptr), TAMIInterface("PROXY") {}
  TTestProxy(const std::string& name, TAMIModel* owner)
      : TSubStage("PROXY", name, 0, owner), TAMIInterface(name) {}

  bool setup() override { return true; }
  bool reset() override { return true; }
  bool isNLTV() const override { return false; }
  bool isProxy() const override { return true; }
  TSubStage* clone(const std::string& name, const TAMIParam*, TAMIModel* owner) const override {
    return new TTestProxy(name, owner);
  }
  bool calInit(double*, long, long, double, double, char*, char**, char**) override {
    return true;
  }
  bool getWave(double*, long, double*, char**) override { return true; }
  // Counts calls; when the tree has TESTPROXY_FAIL, it logs a fatal message naming the instance,
  // then still returns true.
  bool parsePrm(char*, TAMIParam* tree) override {
    ++parsed;
    if (tree && tree->getValue("TESTPROXY_FAIL", TAMIParam::STRING))
      TLogger::getInstance()->logMsg(TLogger::FATAL, "test proxy %s refuses its parameters",
                                     mInstName.c_str());
    return true;
  }
  int parsed = 0;
};

// The tag index is a template argument, so each maker takes no arguments and fits ProtoMaker.
template <int I>
TSubStage* makeTestStage() {
  return new TTestStage(TAMIModel::STAGE_TAGS[I]);
}
inline TSubStage* makeTestProxy() { return new TTestProxy(); }

// Puts a test type behind every stage tag: FIR stages, DFE/AGC/VCO non-linear, PROXY the
// proxy-like stage.
inline void registerTestTypes() {
  // The array holds eleven makers and tag i gets makers[i], so the proxy maker lands on whichever
  // tag sits at index 10.
  TAMIModel::ProtoMaker makers[] = {makeTestStage<0>, makeTestStage<1>, makeTestStage<2>,
                                    makeTestStage<3>, makeTestStage<4>, makeTestStage<5>,
                                    makeTestStage<6>, makeTestStage<7>, makeTestStage<8>,
                                    makeTestStage<9>, makeTestProxy};
  for (int i = 0; i < TAMIModel::NUM_STAGE_TAGS; ++i)
    TAMIModel::addStageType(TAMIModel::STAGE_TAGS[i], makers[i]);
}

}  // namespace test
}  // namespace KRV

#endif
