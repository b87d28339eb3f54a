#include "TVCO.h"

#include <cmath>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TMath.h"

namespace KRV {

KRV_REGISTER_STAGE(TVCO, "VCO");

namespace {

constexpr char kBounded[] = "a number of magnitude below 2^512";
constexpr const char* kWaves[] = {"VCO_WAVE_SIN", "VCO_WAVE_SQR", "VCO_WAVE_TRI", "VCO_WAVE_SAW"};
constexpr const char* kWaveShapes[] = {
    "sine", "square: -1 for the first half period, +1 for the second",
    "triangle from -1 up to +1 and back", "sawtooth from -1 up to +1"};

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::number("VCO_PARM_KVAL", "A constant parm of Hz/Volt to translate Volt to Freq.",
                      "Hz/V", "1e+06", kBounded)
        .about("the frequency the input voltage adds, per volt"),
    TKeyTable::word("VCO_PARM_WAVE", "Sampling wave function type", kWaves, kWaveShapes,
                    "VCO_WAVE_SIN")
        .about("the wave that replaces the waveform"),
    TKeyTable::number("VCO_PARM_FREQ", "Fundamental frequency", "Hz", "1e+10", kBounded)
        .about("the carrier frequency, at an input of 0 V"),
    TKeyTable::number("VCO_PARM_INIP", "Initial phase in radian", "rad", "0", kBounded)
        .about("the wave's phase at the stage's first sample, before the input moves it"),
};
constexpr TKeyTable kTable("VCO", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TVCO::NUM_KEYS, "one entry a key");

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

const TKeyTable& TVCO::keyTable() { return kTable; }

void TVCO::setDefaults() {
  mKv = kTable.defaultNumber(PARM_KVAL);
  mWaveType = static_cast<WaveType>(kTable.defaultWord(PARM_WAVE));
  mFreq = kTable.defaultNumber(PARM_FREQ);
  mIniPhase = kTable.defaultNumber(PARM_INIP);
}

bool TVCO::initialize(const TAMIParam* tree) {
  nameKeys(kTable);
  setDefaults();
  readValues(tree, LAST_ITEM);
  return true;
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
      const int type = enumOf(i, REFUSE);
      if (type >= 0) mWaveType = static_cast<WaveType>(type);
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
  switch (mWaveType) {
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
  const bool sine = mWaveType == VCO_WAVE_SIN;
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
