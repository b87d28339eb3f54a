#include "TAGC.h"

#include <cmath>

#include "TAMIModel.h"
#include "TAMIParam.h"

namespace KRV {

KRV_REGISTER_STAGE(TAGC, "AGC");

namespace {

const char* const kKeys[TAGC::NUM_KEYS] = {"AGC_PARM_ATKR", "AGC_PARM_DECR", "AGC_PARM_REFV",
                                           "AGC_PARM_GAIN", "AGC_PARM_MAXG"};
const char* const kDescs[TAGC::NUM_KEYS] = {"Attack_rate for fast changing signals",
                                            "Decay rate for slow changing signals",
                                            "Reference value", "Current gain", "Maximum gain"};

// A gain that would turn negative starts again from here.
const double kFloorGain = 1e-4;

}  // namespace

TAGC::TAGC() : TSubStage("AGC", "AGC", NUM_KEYS, nullptr) { setDefaults(); }

TAGC::TAGC(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("AGC", instName, NUM_KEYS, owner) {
  setDefaults();
  initialize(tree);
}

TAGC::~TAGC() {}

TSubStage* TAGC::clone(const std::string& instName, const TAMIParam* tree,
                       TAMIModel* owner) const {
  return new TAGC(instName, tree, owner);
}

void TAGC::setDefaults() {
  mAttack = 1e-5;
  mDecay = 1e-4;
  mRefer = 1.0;
  mGain = 1.0;
  mMaxGain = 1.2;
}

bool TAGC::initialize(const TAMIParam* tree) {
  nameKeys(kKeys, kDescs, NUM_KEYS);
  setDefaults();
  readValues(tree, LAST_ITEM);
  return true;
}

const char* TAGC::unsetText(int index) const {
  static const char* const kUnset[NUM_KEYS] = {"1e-05", "0.0001", "1", "1", "1.2"};
  return index >= 0 && index < NUM_KEYS ? kUnset[index] : nullptr;
}

// Every value scales samples or the gain's step; one at the magnitude bound would let a finite
// sample overflow.
bool TAGC::setup() {
  double* const members[NUM_KEYS] = {&mAttack, &mDecay, &mRefer, &mGain, &mMaxGain};
  const char* const names[NUM_KEYS] = {"the attack rate", "the decay rate", "the reference",
                                       "the gain", "the maximum gain"};
  bool ok = true;
  for (int i = 0; i < NUM_KEYS; ++i) {
    if (mCfgVals[i].empty()) continue;
    *members[i] = numberOf(i);
    ok = checkMagnitude(*members[i], i, names[i]) && ok;
  }
  return ok;
}

bool TAGC::reset() { return true; }

namespace {

// The sample times the gain g; g then moves on.
inline double agcStep(double sample, double& g, double attack, double decay, double refer,
                      double maxGain) {
  const double y = sample * g;
  const double error = std::fabs(sample * g) - refer;
  const double rate = std::fabs(error) > g ? attack : decay;
  double next = g - error * rate;
  if (next < 0.0) next = kFloorGain;
  if (maxGain > 0.0 && next > maxGain) next = maxGain;
  g = next;
  return y;
}

}  // namespace

double TAGC::scale(double sample) {
  return agcStep(sample, mGain, mAttack, mDecay, mRefer, mMaxGain);
}

// The gain in a local for the block: as a member it would be stored and read back at every
// sample, since the samples might alias it.
bool TAGC::calcTDResp(double* samples, int count, double*) {
  if (!samples) return true;
  double g = mGain;
  const double attack = mAttack, decay = mDecay, refer = mRefer, maxGain = mMaxGain;
  for (int k = 0; k < count; ++k) samples[k] = agcStep(samples[k], g, attack, decay, refer, maxGain);
  mGain = g;
  return true;
}

}  // namespace KRV
