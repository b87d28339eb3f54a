#include "TCsvReader.h"

#include <mutex>

#include "TCellReader.h"
#include "TDouble.h"
#include "TTextUtil.h"
#include "TValueError.h"

namespace KRV {

TWfmReader<double*>::StrList TCsvReader::sExtVec;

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
    return logFailure("CSV", path, "cannot be opened or holds no line");

  // A reused reader gives up what it read before.
  freeArrays();
  mSigNames.clear();
  mNumPnts = 0;

  if (!rows.empty() && rows[0].size() > 1) mSigNames.assign(rows[0].begin() + 1, rows[0].end());
  // Blank lines carry no point: at the end they are dropped, between rows skipped.
  std::vector<const TTextUtil::StrList*> data;
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (!rows[i].empty()) data.push_back(&rows[i]);
  if (mSigNames.empty()) return logFailure("CSV", path, "its header names no signal");
  if (data.size() < 2) return logFailure("CSV", path, "holds fewer than two points");

  const std::size_t numY = mSigNames.size();
  const std::size_t n = data.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i]->size() < numY + 1)
      return logFailure("CSV", path, "point " + std::to_string(i + 1) + " has fewer cells than the header");
  }
  mNumPnts = static_cast<int>(n);
  mXData = newValues(n);
  for (std::size_t k = 0; k < numY; ++k) mYData.push_back(newValues(n));
  std::size_t i = 0, col = 0;
  TCellReader cells(std::string(), "CSV file", path, false);
  try {
    for (i = 0; i < n; ++i) {
      const TTextUtil::StrList& row = *data[i];
      col = 0;
      mXData[i] = cells.number(row[0], i + 1, 1, rows[0][0]);
      for (std::size_t k = 0; k < numY; ++k) {
        col = k + 1;
        mYData[k][i] = cells.number(row[k + 1], i + 1, k + 2, rows[0][k + 1]);
      }
    }
  } catch (const std::string& bad) {
    freeArrays();
    mNumPnts = 0;
    const std::string header = col < rows[0].size() ? rows[0][col] : std::string();
    return logFailure("CSV", path,
                      TValueError::cellPlace(i + 1, col + 1, header) + ": the cell \"" + bad +
                          "\" does not read as a number");
  }
  return true;
}

}  // namespace KRV
