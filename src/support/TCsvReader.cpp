#include "TCsvReader.h"

#include <mutex>

#include "TDouble.h"
#include "TLogger.h"
#include "TTextUtil.h"

namespace KRV {

TWfmReader<double*>::StrList TCsvReader::sExtVec;

namespace {

bool csvFailure(const std::string& path, const std::string& why) {
  TLogger::getInstance()->logMsg(TLogger::ERROR, "CSV file %s: %s", path.c_str(), why.c_str());
  return false;
}

}  // namespace

TCsvReader::TCsvReader(TMemMgr* mgr) : TWfmReader<double*>(mgr) { initStatic(); }

TCsvReader::TCsvReader(const std::string& path, TMemMgr* mgr) : TCsvReader(mgr) {
  parseData(path);
}

TCsvReader::~TCsvReader() { freeArrays(); }

void TCsvReader::initStatic() {
  // Constructors run in parallel threads; the list is filled once and only read after.
  static std::once_flag filled;
  std::call_once(filled, [] {
    if (sExtVec.empty()) {
      sExtVec.push_back("\\.[Cc][Ss][Vv]$");
      sExtVec.push_back("\\.[Tt][Xx][Tt]$");
    }
  });
}

TWfmReader<double*>* TCsvReader::clone(TMemMgr* mgr) const { return new (mgr) TCsvReader(mgr); }

const TWfmReader<double*>::StrList& TCsvReader::getExtVec() const { return sExtVec; }

bool TCsvReader::parseData(const std::string& path) {
  mFilePath = path;
  TTextUtil::RowTable rows;
  if (TTextUtil::parseTxtFile(path, rows, ",", false) <= 0)
    return csvFailure(path, "cannot be opened or holds no line");

  // A reused reader gives up what it read before.
  freeArrays();
  mSigNames.clear();
  mNumPnts = 0;

  if (!rows.empty() && rows[0].size() > 1) mSigNames.assign(rows[0].begin() + 1, rows[0].end());
  // Blank lines carry no point: at the end they are dropped, between rows skipped.
  std::vector<const TTextUtil::StrList*> data;
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (!rows[i].empty()) data.push_back(&rows[i]);
  if (mSigNames.empty()) return csvFailure(path, "its header names no signal");
  if (data.size() < 2) return csvFailure(path, "holds fewer than two points");

  const std::size_t numY = mSigNames.size();
  const std::size_t n = data.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i]->size() < numY + 1)
      return csvFailure(path, "point " + std::to_string(i + 1) + " has fewer cells than the header");
  }
  mNumPnts = static_cast<int>(n);
  mXData = newValues(n);
  for (std::size_t k = 0; k < numY; ++k) mYData.push_back(newValues(n));
  try {
    for (std::size_t i = 0; i < n; ++i) {
      const TTextUtil::StrList& row = *data[i];
      mXData[i] = TDouble::valueOf(row[0]);
      for (std::size_t k = 0; k < numY; ++k) mYData[k][i] = TDouble::valueOf(row[k + 1]);
    }
  } catch (const std::string& bad) {
    freeArrays();
    mNumPnts = 0;
    return csvFailure(path, "cell '" + bad + "' is not a number");
  }
  return true;
}

}  // namespace KRV
