#ifndef KRV_TDSP_H
#define KRV_TDSP_H

#include <memory>
#include <string>
#include <vector>

#include "TSubStage.h"

namespace Dsp {
class Filter;
struct Params;
}  // namespace Dsp

namespace KRV {

class TAMIModel;
class TAMIParam;

// Digital IIR filter stage: designs one Dsp filter from its keys when it is set up, optionally
// reports it (a text file and a magnitude-response raw file), and runs every impulse column
// and waveform block through it in single precision.
class TDSP : public TSubStage {
public:
  // Value slots; each is also the index of its key (slot 6 has no key: the sample rate).
  enum AMI_DSP_PARAM {
    DSP_FTNAME = 0,
    DSP_FTTYPE,
    DSP_FTFORM,
    DSP_FTCUST,
    DSP_SMOOTH,
    DSP_FILE,
    DSP_SRATE,
    DSP_ORDER,
    DSP_FC,
    DSP_Q,
    DSP_BW,
    DSP_GAIN,
    DSP_SLOPE,
    DSP_RIPPLE,
    DSP_STOP,
    DSP_W,
    DSP_PD,
    DSP_PA,
    DSP_ZD,
    DSP_ZA,
    DSP_A1,
    DSP_B1,
    NUM_PARAMS
  };
  enum FLT_NAME {
    FLT_NAME_BIQUAD = 0,
    FLT_NAME_BUTTER,
    FLT_NAME_CHEBY1,
    FLT_NAME_CHEBY2,
    FLT_NAME_ELLIPT,
    FLT_NAME_BESSEL,
    FLT_NAME_LEGEND,
    FLT_NAME_CUSTOM,
    NUM_FLT_NAMES
  };
  enum FLT_TYPE {
    FLT_TYPE_LP = 0,
    FLT_TYPE_HP,
    FLT_TYPE_BP,
    FLT_TYPE_BG,
    FLT_TYPE_LS,
    FLT_TYPE_HS,
    FLT_TYPE_BS,
    NUM_FLT_TYPES
  };
  enum FLT_FORM {
    FLT_FORM_DIRECT1 = 0,
    FLT_FORM_DIRECT2,
    FLT_FORM_TRANSP1,
    FLT_FORM_TRANSP2,
    NUM_FLT_FORMS
  };
  enum FLT_CUST { FLT_CUST_2POLE = 0, FLT_CUST_1POLE, NUM_FLT_CUSTS };

  // Registry prototype: no owner, empty key texts, no filter.
  TDSP();
  TDSP(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TDSP() override;

  bool setup() override;
  // The filter keeps its state: waveform blocks continue one another.
  bool reset() override;
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;
  static const TKeyTable& keyTable();

  // Writes the report and the response file when AMI_DSP_FILE names one.
  void dumpFilterInfo() const;

  // The response file that goes with a report: the report's name with its extension (a '.'
  // in the file name itself) replaced by ".raw", or ".raw" appended when it has none.
  static std::string respFileName(const std::string& report);

  const Dsp::Filter* getFilter() const { return mFilter.get(); }
  double getParamVal(int slot) const {
    return slot >= 0 && slot < NUM_PARAMS ? mParmVals[slot] : 0.0;
  }

private:
  struct DesignEntry;
  static const DesignEntry* findDesign(int family, int type, int custom);

  // The factory: one filter object of the design in the form of slot DSP_FTFORM, smoothed when
  // slot DSP_SMOOTH is on; *out is written only when an object was made.
  template <class DesignType>
  void createFilterState(Dsp::Filter** out);
  template <class DesignType, class StateType>
  void createFilterDesign(Dsp::Filter** out);

  // The keyword's index into its slot; a value outside the list is refused when the design
  // depends on it (check), else warned of with why the design does not use it.
  bool readKeyword(int key, bool check, const std::string& unused);
  bool readNumber(int key);
  // The steps of setup: the keywords and numbers into the parameter slots (false for a
  // keyword that names nothing), the design's parameters from its slots, and the filter
  // object made and given them (false, with the reason logged, when it refuses them).
  bool readSettings();
  void designParams(int family, int type, Dsp::Params& params) const;
  // The slots whose values the design of the family and type (and custom section) takes after
  // the sample rate, in its order.
  std::vector<int> designSlots(int family, int type) const;
  void noteUnusedKeys(int family, int type) const;
  bool makeFilter(const DesignEntry& entry, const Dsp::Params& params);
  // One info line when a Chebyshev shelf cannot follow its gain.
  void noteLimitedShelf(int family, int type) const;

  double mParmVals[NUM_PARAMS];
  // Whether the value of each keyword key (the first four) is one of its words.
  bool mKnownWord[DSP_SMOOTH];
  std::unique_ptr<Dsp::Filter> mFilter;
  // The report of a biquad lists its section's coefficients.
  bool mHasSection;
  double mSection[5];  // a0, a1, a2, b1, b2, not divided by a0
  // Waveform blocks continue from one another, not from the last impulse column.
  bool mWaveStarted;
};

}  // namespace KRV

#endif
