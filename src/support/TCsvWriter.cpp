#include "TCsvWriter.h"

#include <locale>
#include <mutex>

#include "TAtomicFile.h"
#include "TLogger.h"

namespace KRV {

TWfmWriter<double*>::StrList TCsvWriter::sExtVec;
std::atomic<char> TCsvWriter::sDlmCh(',');

TCsvWriter::TCsvWriter() { initStatic(); }

TCsvWriter::~TCsvWriter() {}

void TCsvWriter::initStatic() {
  // Constructors run in parallel threads; the list is filled once and only read after.
  static std::once_flag filled;
  std::call_once(filled, [] {
    if (sExtVec.empty()) {
      sExtVec.push_back("\\.[Cc][Ss][Vv]$");
      sExtVec.push_back("\\.[Tt][Xx][Tt]$");
    }
  });
}

void TCsvWriter::setDelim(char delim) { sDlmCh = delim; }

const TWfmWriter<double*>::StrList& TCsvWriter::getExtVec() const { return sExtVec; }

bool TCsvWriter::writeData(const TWfmReader<double*>* wfm, const std::string& path) const {
  if (!hasArrays(wfm, "CSV", path)) return false;
  const int n = wfm->mNumPnts > 0 ? wfm->mNumPnts : 0;
  const std::size_t numY = wfm->mYData.size();
  TAtomicFile file(path);
  if (!file.open()) {
    mError = file.error();
    return false;
  }
  std::ostream& out = file.stream();
  out.imbue(std::locale::classic());

  const char delim = sDlmCh;
  out << "X-Axis";
  for (std::size_t i = 0; i < numY; ++i) {
    std::string name = i < wfm->mSigNames.size() ? wfm->mSigNames[i] : std::string();
    for (char& c : name)
      if (c == ',') c = '_';
    out << delim << name;
  }
  out << '\n';
  if (mDigits > 0) out.precision(mDigits);
  for (int j = 0; j < n; ++j) {
    out << wfm->mXData[j];
    for (std::size_t i = 0; i < numY; ++i) out << delim << wfm->mYData[i][j];
    out << '\n';
  }
  if (!file.commit()) {
    mError = file.error();
    TLogger::getInstance()->logMsg(TLogger::ERROR, "CSV file %s: could not be written: %s",
                                   path.c_str(), mError.c_str());
    return false;
  }
  mError.clear();
  return true;
}

}  // namespace KRV
