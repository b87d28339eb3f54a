#ifndef KRV_TCSVREADER_H
#define KRV_TCSVREADER_H

#include "TWfmReader.h"

namespace KRV {

// Comma-separated columns: a header (x name, then the signal names), then one point per line.
class TCsvReader : public TWfmReader<double*> {
public:
  explicit TCsvReader(TMemMgr* mgr = nullptr);
  TCsvReader(const std::string& path, TMemMgr* mgr);
  ~TCsvReader() override;

  TWfmReader<double*>* clone(TMemMgr* mgr) const override;
  const StrList& getExtVec() const override;
  // True when the file gave at least one signal and two points. A short row or a cell that
  // is not a number fails the read, with the reason logged (for a cell its data row, counted
  // from 1 below the header without blank lines, its column and its text).
  bool parseData(const std::string& path) override;

  static void initStatic();
  static StrList sExtVec;
};

}  // namespace KRV

#endif
