#include "TRawWriter.h"

#include <cstring>
#include <locale>
#include <mutex>
#include <sstream>

#include "TAtomicFile.h"
#include "TFileUtil.h"
#include "TLogger.h"
#include "TTextUtil.h"

namespace KRV {

TWfmWriter<double*>::StrList TRawWriter::sExtVec;

TRawWriter::TRawWriter() : mBaudRate(-1.0) { initStatic(); }

TRawWriter::~TRawWriter() {}

void TRawWriter::initStatic() {
  // Constructors run in parallel threads; the list is filled once and only read after.
  static std::once_flag filled;
  std::call_once(filled, [] {
    if (sExtVec.empty()) sExtVec.push_back("\\.[Rr][Aa][Ww]$");
  });
}

const TWfmWriter<double*>::StrList& TRawWriter::getExtVec() const { return sExtVec; }

unsigned char* TRawWriter::getBytes(unsigned char* buffer, double value) {
  std::memcpy(buffer, &value, sizeof value);
  return buffer;
}

bool TRawWriter::writeData(const TWfmReader<double*>* wfm, const std::string& path) const {
  if (!hasArrays(wfm, "Raw", path)) return false;
  const int n = wfm->mNumPnts > 0 ? wfm->mNumPnts : 0;
  const std::size_t numY = wfm->mYData.size();
  TAtomicFile file(path, true);
  if (!file.open()) {
    mError = file.error();
    return false;
  }
  std::ostream& out = file.stream();

  std::string xName = upperCase(wfm->mXName);
  if (xName != "TIME" && n > 0 && wfm->mXData[n - 1] > 100.0) xName = "freq";

  std::ostringstream head;
  head.imbue(std::locale::classic());
  head << "Title: Raw waveform by Talvix\n"
       << "Date: " << getTimeStamp() << "\n"
       << "Plotname: Talvix analysis\n"
       << "Flags: real\n"
       << "No. Variables: " << numY + 1 << "\n"
       << "No. Points: " << n << "\n";
  if (mBaudRate > 0) head << "Baudrate: " << mBaudRate << "\n";
  head << "Variables:\n"
       << "\t0\t" << xName << "\t" << xName << "\n";
  for (std::size_t i = 0; i < numY; ++i) {
    const std::string name = i < wfm->mSigNames.size() ? wfm->mSigNames[i] : "y" + std::to_string(i + 1);
    head << "\t" << i + 1 << "\t" << name << "\t" << wfm->mYType << "\n";
  }
  head << "Binary:\n";
  const std::string text = head.str();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));

  std::vector<unsigned char> point(8 * (numY + 1));
  for (int j = 0; j < n && out; ++j) {
    getBytes(point.data(), wfm->mXData[j]);
    for (std::size_t i = 0; i < numY; ++i) getBytes(point.data() + 8 * (i + 1), wfm->mYData[i][j]);
    out.write(reinterpret_cast<const char*>(point.data()), static_cast<std::streamsize>(point.size()));
  }
  if (!file.commit()) {
    mError = file.error();
    TLogger::getInstance()->logMsg(TLogger::ERROR, "Raw file %s: could not be written: %s",
                                   path.c_str(), mError.c_str());
    return false;
  }
  mError.clear();
  return true;
}

}  // namespace KRV
