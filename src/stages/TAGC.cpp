#include "TAGC.h"

#include <cmath>

#include "TAMIModel.h"
#include "TAMIParam.h"

namespace KRV {

KRV_REGISTER_STAGE(TAGC, "AGC");

namespace {

// Every value scales samples or the gain's step: one at the magnitude bound would let a finite
// sample overflow.
constexpr char kBounded[] = "a number of magnitude below 2^512";

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::number("AGC_PARM_ATKR", "Attack_rate for fast changing signals", "1/V", "1e-05",
                      kBounded)
        .about("the gain's step per volt of error where the error's magnitude exceeds the gain "
               "(the error: the output's magnitude less the reference)"),
    TKeyTable::number("AGC_PARM_DECR", "Decay rate for slow changing signals", "1/V", "0.0001",
                      kBounded)
        .about("the gain's step per volt of error otherwise"),
    TKeyTable::number("AGC_PARM_REFV", "Reference value", "V", "1", kBounded)
        .about("the output magnitude the gain steers towards"),
    TKeyTable::number("AGC_PARM_GAIN", "Current gain", "", "1", kBounded)
        .about("the gain the first sample gets; it then runs on from sample to sample and block "
               "to block, and one that would turn negative becomes 1e-4"),
    TKeyTable::number("AGC_PARM_MAXG", "Maximum gain", "", "1.2", kBounded)
        .about("the gain never rises above it; 0 or less sets no bound"),
};
constexpr TKeyTable kTable("AGC", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TAGC::NUM_KEYS, "one entry a key");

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

const TKeyTable& TAGC::keyTable() { return kTable; }

void TAGC::setDefaults() {
  mAttack = kTable.defaultNumber(PARM_ATKR);
  mDecay = kTable.defaultNumber(PARM_DECR);
  mRefer = kTable.defaultNumber(PARM_REFV);
  mGain = kTable.defaultNumber(PARM_GAIN);
  mMaxGain = kTable.defaultNumber(PARM_MAXG);
}

bool TAGC::initialize(const TAMIParam* tree) {
  nameKeys(kTable);
  setDefaults();
  readValues(tree, LAST_ITEM);
  return true;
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
