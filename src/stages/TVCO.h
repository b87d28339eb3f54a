#ifndef KRV_TVCO_H
#define KRV_TVCO_H

#include <string>

#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;

// Voltage-controlled oscillator: replaces the waveform by a periodic wave whose phase advances
// with a carrier frequency plus the input voltage times a gain in hertz per volt. Its phase
// runs on from block to block.
class TVCO : public TSubStage {
public:
  enum Key { PARM_KVAL = 0, PARM_WAVE, PARM_FREQ, PARM_INIP, NUM_KEYS };
  enum WaveType { VCO_WAVE_SIN = 0, VCO_WAVE_SQR = 1, VCO_WAVE_TRI = 2, VCO_WAVE_SAW = 3 };

  // Registry prototype: no owner, empty key texts.
  TVCO();
  TVCO(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TVCO() override;

  // Takes every non-empty value over its default and starts the phase accumulator at the
  // initial phase; the sample counter runs on. False, with a line naming the key, for a wave
  // name outside the four, and for a number whose magnitude reaches MAX_MAGNITUDE.
  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return true; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;
  static const TKeyTable& keyTable();

  // The wave's value at a phase in [0, 2 pi).
  double getSample(double phase) const;

  double getKv() const { return mKv; }
  int getWaveType() const { return static_cast<int>(mWaveType); }
  double getFreq() const { return mFreq; }
  double getIniPhase() const { return mIniPhase; }
  double getCount() const { return mCount; }
  double getPhase() const { return mPhase; }

private:
  void setDefaults();

  double mKv;
  WaveType mWaveType;
  double mFreq;
  double mIniPhase;
  double mCount;
  double mPhase;
};

}  // namespace KRV

#endif
