#ifndef KRV_TCTLE_H
#define KRV_TCTLE_H

#include <complex>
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

  // The steps of a set-up: whether the check files are held back, the description's data
  // (false when CTLE_PARM_TYPE names none; ok whether they were built), the taps from them by
  // their kind, and the taps checked as a host's impulse column takes them (false, with the
  // response emptied, when they cannot be used).
  bool withholdsChecks() const;
  bool describe(std::vector<double>& resp, CTLE_WVFM_TYPE& kind, bool& ok);
  bool toImpulse(std::vector<double>& resp, CTLE_WVFM_TYPE kind, double ts);
  bool checkImpulse(double ts);

  bool freqToImpulse(std::vector<double>& resp, double ts);
  // The response at the transform's grid as real and imaginary parts: the points themselves
  // when they are that grid, else the grid from the first point up.
  bool gridResponse(const std::vector<double>& f, const std::vector<double>& mag,
                    const std::vector<double>& phase, std::vector<double>& grid,
                    std::vector<double>& re, std::vector<double>& im);
  // The response at the grid's frequencies: poles and zeros evaluated there, any other
  // description's points interpolated.
  bool resampleSpectrum(const std::vector<double>& f, const std::vector<double>& mag,
                        const std::vector<double>& phase, const std::vector<double>& grid,
                        std::vector<double>& re, std::vector<double>& im);
  // The frequency check file: magnitude, real and imaginary parts and unwrapped phase.
  void writeFreqCheck(std::vector<double>& grid, std::vector<double>& re, std::vector<double>& im);
  bool tableToImpulse(std::vector<double>& resp, double ts);
  // The response of a table's taps on bins from 0 Hz to half the sampling rate.
  void writeTapsCheck(const std::vector<double>& taps, double ts);
  void noteConstantPhase(bool encrypted) const;
  void noteContinued(const std::string& path, bool encrypted, const std::vector<double>& resp,
                     size_t n, double largest) const;
  bool causalTaps(std::vector<double>& resp, size_t p, double ts);

  // The steps of a peaking description: the refusal of one without a mode, the grid's points
  // (false, with the reason, when the sample interval gives none or too many) and the
  // normalisation by the mode.
  bool refuseUnnormalised(double bw, double boost);
  bool peakingPoints(size_t& n) const;
  void normalisePeaking(int mode, double gain, double largest,
                        std::vector<std::complex<double> >& h) const;

  // The steps of a data file: its path (CTLE_PARM_FILE, else its name in the library folder;
  // false, with the reason, when neither can be read), an encrypted table, a waveform file.
  bool locateDataFile(std::string& path) const;
  bool readSealedTable(const std::string& path, std::vector<double>& resp, CTLE_WVFM_TYPE& kind);
  bool readWaveformFile(const std::string& path, bool raw, std::vector<double>& resp,
                        CTLE_WVFM_TYPE& kind);
  bool readTable(const std::string& path);
  bool readDataTable(const std::string& path, std::vector<double>& resp, CTLE_WVFM_TYPE& kind);
  bool tableWithColumn(const std::string& path, int c);
  bool readFreqTable(const std::string& path, size_t c, std::vector<double>& resp);
  bool checkFreqTable(const std::string& path, std::vector<double>& resp, double largest);
  bool readTimeTable(const std::string& path, size_t c, std::vector<double>& resp,
                     CTLE_WVFM_TYPE& kind);
  double tableCell(const std::string& path, size_t row, size_t col) const;
  bool resampleWaveform(const std::vector<double>& x, const std::vector<double>& y,
                        CTLE_WVFM_TYPE kind, std::vector<double>& resp);
  // A waveform sampled at another step, interpolated at ts from 0 s.
  bool resampleAt(const std::vector<double>& x, const std::vector<double>& y, double ts,
                  std::vector<double>& resp);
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
