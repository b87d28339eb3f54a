#ifndef KRV_TWFMMEMORY_H
#define KRV_TWFMMEMORY_H

#include "TWfmReader.h"

namespace KRV {

template <typename T>
class TWfmMemory;

// A waveform over arrays that stay the caller's, to hand to a writer: set mNumPnts and mXData,
// add the signals, write, destroy.
template <>
class TWfmMemory<double*> : public TWfmReader<double*> {
public:
  explicit TWfmMemory(TMemMgr* mgr = nullptr);
  ~TWfmMemory() override;
  TWfmReader<double*>* clone(TMemMgr* mgr) const override;
  const StrList& getExtVec() const override;
  // Reads nothing.
  bool parseData(const std::string& path) override;

  // Appends one signal of mNumPnts values; the new number of signals.
  int addWvmData(double* values, const std::string& name);

  static StrList sExtVec;  // always empty: the registry never picks this class
};

}  // namespace KRV

#endif
