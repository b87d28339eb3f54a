/*
 * Presents arrays that stay the caller's as a reader, so a writer can take them: nothing is
 * parsed, signals are appended one at a time, and the destructor drops the pointers before the
 * base destructor runs.
 */
#include "TWfmMemory.h"

namespace KRV {

TWfmReader<double*>::StrList TWfmMemory<double*>::sExtVec;

TWfmMemory<double*>::TWfmMemory(TMemMgr* mgr) : TWfmReader<double*>(mgr) {}

TWfmMemory<double*>::~TWfmMemory() {
  // The arrays are the caller's.
  mNumPnts = 0;
  mXData = nullptr;
  mYData.clear();
}

TWfmReader<double*>* TWfmMemory<double*>::clone(TMemMgr* mgr) const {
  return new (mgr) TWfmMemory<double*>(mgr);
}

const TWfmReader<double*>::StrList& TWfmMemory<double*>::getExtVec() const { return sExtVec; }

bool TWfmMemory<double*>::parseData(const std::string&) { return false; }

int TWfmMemory<double*>::addWvmData(double* values, const std::string& name) {
  // The count returned is one past the index parseDataVal takes for this signal: the first call
  // returns 1, and that signal is index 0.
  mYData.push_back(values);
  mSigNames.push_back(name);
  return static_cast<int>(mYData.size());
}

}  // namespace KRV
