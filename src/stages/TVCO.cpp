#include "TVCO.h"

#include <cmath>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TMath.h"

namespace KRV {

KRV_REGISTER_STAGE(TVCO, "VCO");

namespace {

const char* const kKeys[TVCO::NUM_KEYS] = {"VCO_PARM_KVAL", "VCO_PARM_WAVE", "VCO_PARM_FREQ",
                                           "VCO_PARM_INIP"};
const char* const kDescs[TVCO::NUM_KEYS] = {
    "A constant parm of Hz/Volt to translate Volt to Freq.", "Sampling wave function type",
    "Fundamental frequency", "Initial phase in radian"};
const char* const kWaves[] = {"VCO_WAVE_SIN", "VCO_WAVE_SQR", "VCO_WAVE_TRI", "VCO_WAVE_SAW"};

// The oscillator's own constants: these truncated values, so its waves keep their phase.
const double kTwoPi = 6.28318530717958;
const double kPi = 3.14159265358979;

}  // namespace

TVCO::TVCO() : TSubStage("VCO", "VCO", NUM_KEYS, nullptr), mCount(0.0), mPhase(0.0) {
  setDefaults();
}

TVCO::TVCO(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("VCO", instName, NUM_KEYS, owner), mCount(0.0), mPhase(0.0) {
  setDefaults();
  initialize(tree);
}

TVCO::~TVCO() {}

TSubStage* TVCO::clone(const std::string& instName, const TAMIParam* tree,
                       TAMIModel* owner) const {
  return new TVCO(instName, tree, owner);
}

void TVCO::setDefaults() {
  mKv = 1e6;
  mWaveType = VCO_WAVE_SIN;
  mFreq = 1e10;
  mIniPhase = 0.0;
}

bool TVCO::initialize(const TAMIParam* tree) {
  nameKeys(kKeys, kDescs, NUM_KEYS);
  setDefaults();
  readValues(tree, LAST_ITEM);
  return true;
}

const char* TVCO::unsetText(int index) const {
  static const char* const kUnset[NUM_KEYS] = {"1e+06", "VCO_WAVE_SIN", "1e+10", "0"};
  return index >= 0 && index < NUM_KEYS ? kUnset[index] : nullptr;
}

bool TVCO::setup() {
  double* const members[NUM_KEYS] = {&mKv, nullptr, &mFreq, &mIniPhase};
  const char* const names[NUM_KEYS] = {"the sensitivity", nullptr, "the frequency",
                                       "the initial phase"};
  bool ok = true;
  for (int i = 0; i < NUM_KEYS; ++i) {
    if (mCfgVals[i].empty()) continue;
    if (i == PARM_WAVE) {
      // Another wave than the one asked for would be a wrong answer.
      const int type = enumOf(i, kWaves, 4, REFUSE, VCO_WAVE_SIN);
      if (type >= 0) mWaveType = type;
      else ok = false;
      continue;
    }
    *members[i] = numberOf(i);
    ok = checkMagnitude(*members[i], i, names[i]) && ok;
  }
  mPhase = mIniPhase;
  return ok;
}

bool TVCO::reset() { return true; }

double TVCO::getSample(double phase) const {
  switch (static_cast<int>(mWaveType)) {
    case VCO_WAVE_SQR:
      return phase < kPi ? -1.0 : 1.0;
    case VCO_WAVE_TRI:
      return phase <= kPi ? 2.0 * (phase / kPi) - 1.0 : 2.0 * (2.0 - phase / kPi) - 1.0;
    case VCO_WAVE_SAW:
      return phase / kPi - 1.0;
    default:
      return TMath::sin(phase);
  }
}

bool TVCO::calcTDResp(double* samples, int count, double*) {
  if (!samples || count <= 0) return true;
  const double dt = getSampInt();
  // The products that do not change within a block, formed in the recurrences' own order.
  const double phasePerVolt = kTwoPi * mKv * dt;
  const double twoPiFreq = kTwoPi * mFreq;
  // A sine wave's sines are taken for the block at once, from the phases.
  const bool sine = !(static_cast<int>(mWaveType) == VCO_WAVE_SQR ||
                      static_cast<int>(mWaveType) == VCO_WAVE_TRI ||
                      static_cast<int>(mWaveType) == VCO_WAVE_SAW);
  for (int k = 0; k < count; ++k) {
    mPhase = mPhase + phasePerVolt * samples[k];
    const double theta = mPhase + twoPiFreq * mCount * dt + kTwoPi;
    double phase = theta - std::floor(theta / kTwoPi) * kTwoPi;
    // Rounding can leave the reduced phase a hair outside [0, 2 pi).
    if (phase < 0.0) phase = 0.0;
    if (phase >= kTwoPi) phase -= kTwoPi;
    samples[k] = sine ? phase : getSample(phase);
    mCount = mCount + 1.0;
  }
  if (sine) TMath::sin(samples, samples, static_cast<size_t>(count));
  return true;
}

}  // namespace KRV
