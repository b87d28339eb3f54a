// A small stage for the preset tests: keys named by its instance, a sub-configuration that
// shares two of them, and a count of how often it was initialised.
#ifndef KRV_TESTS_PRESETS_PRESETSTAGES_H
#define KRV_TESTS_PRESETS_PRESETSTAGES_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TSubStage.h"

namespace KRV {
namespace test {

// Owned by a TPresetStage: keys <owner>_SHARED, <owner>_LAST, <owner>_SUBONLY.
class TPresetSub : public TSubStage {
public:
  TPresetSub(const std::string& ownerName, const TAMIParam* tree, TAMIModel* owner)
      : TSubStage("PSUB", "PSUB", 3, owner), mPrefix(ownerName) {
    initialize(tree);
  }
  bool initialize(const TAMIParam* tree) override {
    ++inits;
    mCfgKeys = {mPrefix + "_SHARED", mPrefix + "_LAST", mPrefix + "_SUBONLY"};
    mCfgDesc = {"shared with the owner", "also the owner's last key", "sub-configuration only"};
    readValues(tree, AS_IS);
    return true;
  }
  bool setup() override { return true; }
  bool reset() override { return true; }
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string&, const TAMIParam* tree, TAMIModel* owner) const override {
    return new TPresetSub(mPrefix, tree, owner);
  }
  const std::string& value(const std::string& key) const {
    static const std::string none("<no key>");
    for (size_t i = 0; i < mCfgKeys.size(); ++i)
      if (mCfgKeys[i] == key) return mCfgVals[i];
    return none;
  }
  int inits = 0;

private:
  std::string mPrefix;
};

// Keys <TAG>_GAIN, _TAPS, _MODE, _FREQ, _AMP, _FLAG, _SHARED, _LAST (renamed by instance).
// Values the tree gives are read; others keep what they hold, so a preset value survives the
// re-initialisation that follows it.
class TPresetStage : public TSubStage {
public:
  explicit TPresetStage(const std::string& tag) : TSubStage(tag, tag, 8, nullptr) {
    setKeys();
  }
  TPresetStage(const std::string& tag, const std::string& name, const TAMIParam* tree,
               TAMIModel* owner)
      : TSubStage(tag, name, 8, owner) {
    initialize(tree);
    mSub.reset(new TPresetSub(mInstName, tree, owner));
  }

  bool initialize(const TAMIParam* tree) override {
    ++inits;
    if (inits > 1 && sProbe) sProbe();  // runs inside the preset step, after the values are set
    setKeys();
    cnvInstTag();
    mCfgDesc.assign(mCfgKeys.size(), "test key");
    readValues(tree, AS_IS);
    return true;
  }
  int getSubCfg(std::vector<TCfgObject*>& subs) const override {
    subs.clear();
    if (mSub) subs.push_back(mSub.get());
    return static_cast<int>(subs.size());
  }
  bool setup() override { return true; }
  bool reset() override { return true; }
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& name, const TAMIParam* tree,
                   TAMIModel* owner) const override {
    return new TPresetStage(mTypeTag, name, tree, owner);
  }

  // The value of a key by its suffix (GAIN, TAPS, ...), whatever the instance name.
  const std::string& value(const std::string& suffix) const {
    static const std::string none("<no key>");
    for (size_t i = 0; i < mCfgKeys.size(); ++i)
      if (mCfgKeys[i] == mInstName + "_" + suffix) return mCfgVals[i];
    return none;
  }
  TPresetSub* sub() const { return mSub.get(); }
  int inits = 0;
  static std::function<void()> sProbe;

private:
  void setKeys() {
    static const char* const suffixes[] = {"_GAIN", "_TAPS", "_MODE", "_FREQ",
                                           "_AMP",  "_FLAG", "_SHARED", "_LAST"};
    mCfgKeys.clear();
    for (const char* s : suffixes) mCfgKeys.push_back(mTypeTag + s);
    mCfgVals.resize(mCfgKeys.size());
  }

  std::unique_ptr<TPresetSub> mSub;
};

inline std::function<void()> TPresetStage::sProbe;

}  // namespace test
}  // namespace KRV

#endif
