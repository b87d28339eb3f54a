/*
 * Keeps a per-thread list of reader prototypes and builds readers from it. buildReader walks the
 * prototypes in registration order, clones the first whose pattern is found in the path, and lets
 * the clone parse the file. Arrays are allocated and freed through each reader's mMemMgr, and
 * destroy pairs an explicit destructor call with that manager's operator delete.
 */
#include "TWfmReader.h"

#include <boost/regex.hpp>

namespace KRV {

template <>
std::vector<TWfmReader<double*>*>*& TThreadList<TWfmReader<double*> >::slot() {
  // Each thread's list starts null, so one thread's registrations are not seen by another.
  thread_local std::vector<TWfmReader<double*>*>* list = nullptr;
  return list;
}

TThreadList<TWfmReader<double*> > TWfmReader<double*>::sRdrVect;

TWfmReader<double*>::TWfmReader(TMemMgr* mgr)
    : mMemMgr(mgr), mNumPnts(0), mLazyRead(false), mXData(nullptr), mXName("TIME"),
      mYType("VOLT") {}

TWfmReader<double*>::~TWfmReader() { freeValues(mXData); }

void TWfmReader<double*>::setReadOrder(const StrList&) {}

double* TWfmReader<double*>::parseDataVal(int k) {
  if (k < 0 || k >= static_cast<int>(mYData.size())) return nullptr;
  return mYData[k];
}

void TWfmReader<double*>::freeArrays() {
  for (double*& y : mYData) freeValues(y);
  mYData.clear();
  freeValues(mXData);
}

void TWfmReader<double*>::regReader(TWfmReader& proto) { sRdrVect.push_back(&proto); }

void TWfmReader<double*>::destroy(TWfmReader* reader) {
  if (!reader) return;
  // The manager is read before the destructor runs, because the object's fields are gone
  // afterwards.
  TMemMgr* mgr = reader->mMemMgr;
  reader->~TWfmReader();
  operator delete(static_cast<void*>(reader), mgr);
}

TWfmReader<double*>* TWfmReader<double*>::buildReader(const std::string& path, TMemMgr* mgr,
                                                      bool lazy) {
  for (TWfmReader* proto : sRdrVect) {
    if (!proto) continue;
    for (const std::string& pattern : proto->getExtVec()) {
      if (!boost::regex_search(path, boost::regex(pattern, boost::regex::perl))) continue;
      TWfmReader* reader = proto->clone(mgr);
      reader->mLazyRead = lazy;
      bool ok = false;
      try {
        ok = reader->parseData(path);
      } catch (...) {
        // A parse that throws still releases its clone before the exception goes on.
        destroy(reader);
        throw;
      }
      if (ok) return reader;
      destroy(reader);
      break;  // the prototype's other patterns are not tried
    }
  }
  return nullptr;
}

}  // namespace KRV
