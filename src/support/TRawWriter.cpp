#include "TRawWriter.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <locale>
#include <mutex>
#include <sstream>

#include "TFileUtil.h"
#include "TLogger.h"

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
  if (!wfm) return false;
  const int n = wfm->mNumPnts > 0 ? wfm->mNumPnts : 0;
  const std::size_t numY = wfm->mYData.size();
  bool arraysOk = n == 0 || wfm->mXData;
  for (std::size_t i = 0; i < numY && n > 0; ++i) arraysOk = arraysOk && wfm->mYData[i];
  if (!arraysOk) {
    TLogger::getInstance()->logMsg(TLogger::ERROR, "Raw file %s: %s", path.c_str(),
                                   "the waveform lacks its value arrays; nothing written");
    return false;
  }
  std::ofstream out(path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) return false;

  std::string xName = wfm->mXName;
  for (char& c : xName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
  out.close();
  if (!out) {
    TLogger::getInstance()->logMsg(TLogger::ERROR, "Raw file %s: %s", path.c_str(),
                                   "could not be written completely");
    return false;
  }
  return true;
}

}  // namespace KRV
