#ifndef KRV_TAFE_H
#define KRV_TAFE_H

#include <string>

#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;

// Analog front end: a transmitter's output driver (its input levels mapped onto its rails and
// slew-limited by its edge time), a receiver's one-pole RC input network, or both in sequence.
// Acts on AMI_GetWave blocks only; impulse responses pass through untouched. The driver's input
// levels come from keys (the standard stimulus levels 0.5 V and -0.5 V by default), never from
// the samples seen, so the output does not depend on how the host cuts the waveform.
class TAFE : public TSubStage {
public:
  enum Key {
    AFE_MTYPE = 0,
    AFE_VOLTH,
    AFE_VOLTL,
    AFE_IMPED,
    AFE_EDGET,
    AFE_CCOMP,
    AFE_TXDCD,
    AFE_TX_RJ,
    AFE_TX_RD,
    AFE_INPTH,
    AFE_INPTL,
    NUM_KEYS
  };
  enum ModuleType { AFE_TYPE_PX = 0, AFE_TYPE_TX = 1, AFE_TYPE_RX = 2 };
  enum Distribution { RD_UNIFORM = 0, RD_GAUSSIAN = 1 };

  // Registry prototype: no owner, empty key texts.
  TAFE();
  TAFE(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TAFE() override;

  // Rebuilds the numeric parameters from the value texts; false when the type is none of the
  // three, or a value the chosen response needs is missing or would make it divide by zero, run
  // away or overflow (the reason is logged). Keys the chosen type does not use are warned of.
  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;
  static const TKeyTable& keyTable();

  // The three responses, in place on a block that continues the waveform seen so far; each
  // moves the stream state on to the block's end.
  bool calcPXResp(double* samples, int count);
  bool calcRXResp(double* samples, int count);
  bool calcTXResp(double* samples, int count);

  const double* getParms() const { return mParms; }
  bool usesPX() const { return mUsePX; }

private:
  bool checkParms(ModuleType type) const;
  bool checkMagnitudes(ModuleType type) const;
  void noteUnused(ModuleType type) const;
  void noteJitter(bool knownDist) const;
  void logInvalid(const std::string& key) const;

  double mParms[NUM_KEYS];
  // The response, as the set-up read it from its word.
  ModuleType mType;
  bool mUsePX;
  // The set-up refused the values (the type names none of the three, or a value would let the
  // response run away): no response runs.
  bool mRefused;

  // Where the waveform stands at the end of the last block: the driver's last input and output
  // and edge direction, and the RC network's output. A block continues from here, so the result
  // does not depend on where the waveform is cut.
  struct Stream {
    Stream();
    bool drvStarted;
    double drvLastIn;
    double drvLastOut;
    bool drvRising;
    bool rcStarted;
    double rcLast;
  };
  Stream mStream;
};

}  // namespace KRV

#endif
