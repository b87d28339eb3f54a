#ifndef KRV_TPTH_H
#define KRV_TPTH_H

#include <string>

#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;

// Signal path: maps the waveform's extremes onto two target levels, or applies a DC offset and
// a gain, then compresses excursions above a high and below a low level, hard or softly within
// a band. A later path stage can undo the gain and offset the last one applied.
class TPTH : public TSubStage {
public:
  enum Key {
    PARM_OFST = 0,
    PARM_GAIN,
    AUTO_VOLH,
    AUTO_VOLL,
    COMP_VOLH,
    COMP_VOLL,
    COMP_BAND,
    INV_CLAMP,
    NUM_KEYS
  };

  // Registry prototype: no owner, empty key texts.
  TPTH();
  TPTH(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TPTH() override;

  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  // Also marks the stage as set up: it has nothing to prepare.
  bool initialize(const TAMIParam* tree) override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;

  // The gain and offset of the last path stage that applied them, in any model of the thread
  // (models in parallel threads must not hand them to each other).
  static thread_local double sClamScl;
  static thread_local double sClamOfs;

private:
  double numberOf(int key) const;

  // Extremes of the AMI_GetWave waveform so far: the mapping and the compression take the
  // waveform's extremes rather than one block's, so the result does not hang on the cut.
  double mSeenMax;
  double mSeenMin;
};

}  // namespace KRV

#endif
