#ifndef KRV_TCTLE_H
#define KRV_TCTLE_H

#include <memory>
#include <string>
#include <vector>

#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;
class TCTLEAdp;
class TCellReader;

// Continuous-time linear equaliser: an impulse response built once from poles and zeros,
// peaking-filter parameters or a data file, then convolved with impulse columns and waveform
// blocks by the default block processing.
class TCTLE : public TSubStage {
public:
  enum Key {
    PARM_MODE = 0,
    PARM_TYPE,
    PARM_FILE,
    PARM_INDX,
    PARM_PEAK,
    PARM_BW,
    PARM_BOOST,
    PARM_OFST,
    PARM_POLE,
    PARM_ZERO,
    OUPT_FILE,
    ISENABLED,
    NUM_KEYS
  };
  enum DataType { CTLE_DATA_FILE = 0, CTLE_DATA_PZDT = 1, CTLE_DATA_PARM = 2 };
  enum Mode { CTLE_MODE_PASSIVE = 0, CTLE_MODE_MANUAL = 1 };
  // What a description delivers.
  enum CTLE_WVFM_TYPE { WVFM_FREQ = 0, WVFM_IMPULSE = 1, WVFM_STEP = 2 };

  typedef std::vector<std::vector<std::string> > TableType;

  // Registry prototype: no owner, empty key texts.
  TCTLE();
  TCTLE(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TCTLE() override;

  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;

  // Each fills the response vector from one description: N frequencies (Hz) then N
  // (magnitude, phase) pairs, or time samples at the sample interval. True when it is filled.
  bool getDataFrPoleZero(std::vector<double>& resp);
  bool getDataFrEQParms(std::vector<double>& resp);
  bool getDataFrWfmFile(std::vector<double>& resp, CTLE_WVFM_TYPE& kind);

  // The check-file name: the output name with the infix before its last '.', or the infix and
  // ".csv" appended when it has none.
  static std::string checkFileName(const std::string& output, const std::string& infix);

  const TableType& getTblData() const { return mTblData; }
  bool isTimeDom() const { return mIsTimeDom; }
  const TCTLEAdp* getCtleAdp() const { return mCtleAdp.get(); }

private:
  friend class TCTLEAdp;

  bool freqToImpulse(std::vector<double>& resp, double ts);
  bool tableToImpulse(std::vector<double>& resp, double ts);
  void noteContinued(const std::string& path, bool encrypted, const std::vector<double>& resp,
                     size_t n, double largest) const;
  bool causalTaps(std::vector<double>& resp, size_t p, double ts);
  bool readTable(const std::string& path);
  bool readDataTable(const std::string& path, std::vector<double>& resp, CTLE_WVFM_TYPE& kind);
  double tableCell(const std::string& path, size_t row, size_t col) const;
  bool resampleWaveform(const std::vector<double>& x, const std::vector<double>& y,
                        CTLE_WVFM_TYPE kind, std::vector<double>& resp);
  void writeTimeCheck(double ts);
  // The taps are too large for an impulse column in 1/s at ts: a line naming the key.
  void refuseScale(double ts) const;
  void logInvalid(int key);
  void noteEnumerated() const;
  bool readPoleZero(double& gain, std::vector<double>& poles, std::vector<double>& zeros);

  TableType mTblData;
  // Reads the cells of mTblData, read once: their warnings are the table's, said once.
  mutable std::unique_ptr<TCellReader> mCells;
  bool mIsTimeDom;
  std::unique_ptr<TCTLEAdp> mCtleAdp;
  bool mInCandidate = false;  // a set-up the adaptive stage runs for one of its candidates
  unsigned long mSetups = 0;  // set-ups of the stage's own
};

}  // namespace KRV

#endif
