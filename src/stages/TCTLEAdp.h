#ifndef KRV_TCTLEADP_H
#define KRV_TCTLEADP_H

#include <string>
#include <vector>

#include "TAdaptable.h"
#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;
class TCTLE;

// Adaptive CTLE: picks one filter among the columns of its CTLE's data table on the first
// block the CTLE processes, by walking to neighbouring filters until the filtered average stays
// near a target, installs it in the CTLE and stays locked afterwards.
class TCTLEAdp : public TSubStage, public TAdaptable {
public:
  enum Key { FLT_INDX = 0, NUM_LOCK, TAR_VOLT, TOL_VOLT, NUM_MAVG, INIT_DLY, NUM_KEYS };

  TCTLEAdp();
  TCTLEAdp(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TCTLEAdp() override;

  bool setup() override { return true; }
  bool reset() override { return true; }
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  bool isNLTV() const override { return true; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;

  bool adapt(double* samples, long count, TSubStage* stage) override;
  // Builds the candidate filters from the CTLE's data table.
  virtual bool initialize(TCTLE* ctle);

  bool isLocked() const { return mIsLocked; }
  int getCurIdx() const { return mCurIdx; }
  int getRefIdx() const { return mRefIdx; }
  const std::vector<std::vector<double> >& getFilters() const { return mFilters; }

private:
  bool mIsLocked;
  int mCurIdx;
  int mRefIdx;
  std::vector<std::vector<double> > mFilters;
};

}  // namespace KRV

#endif
