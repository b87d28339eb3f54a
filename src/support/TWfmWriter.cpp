/*
 * Holds the per-thread writer list and the check that writers run before writing: hasArrays
 * rejects a null waveform or missing value arrays, records the reason in mError, and logs it with
 * the file kind and path.
 */
#include "TWfmWriter.h"

#include "TLogger.h"

namespace KRV {

template <>
std::vector<TWfmWriter<double*>*>*& TThreadList<TWfmWriter<double*> >::slot() {
  thread_local std::vector<TWfmWriter<double*>*>* list = nullptr;
  return list;
}

TThreadList<TWfmWriter<double*> > TWfmWriter<double*>::sWrtVect;

TWfmWriter<double*>::~TWfmWriter() {}

bool TWfmWriter<double*>::hasArrays(const TWfmReader<double*>* wfm, const char* kind,
                                    const std::string& path) const {
  if (!wfm) {
    mError = "no waveform";
    return false;
  }
  // A negative point count counts as zero, and with zero points no array is required.
  const int n = wfm->mNumPnts > 0 ? wfm->mNumPnts : 0;
  bool arraysOk = n == 0 || wfm->mXData;
  for (std::size_t i = 0; i < wfm->mYData.size() && n > 0; ++i)
    arraysOk = arraysOk && wfm->mYData[i];
  if (arraysOk) return true;
  mError = "the waveform lacks its value arrays";
  TLogger::getInstance()->logMsg(TLogger::ERROR, "%s file %s: %s", kind, path.c_str(),
                                 "the waveform lacks its value arrays; nothing written");
  return false;
}

}  // namespace KRV
