#include "TLnkStage.h"

#include <cctype>

#include "TDouble.h"
#include "TTextUtil.h"

namespace KRV {

TLnkStage::TLnkStage() : TCfgObject() {}

TLnkStage::TLnkStage(int numKeys, int numMult, const int* multIDs)
    : TCfgObject(numKeys, numMult, multIDs) {}

TLnkStage::~TLnkStage() {}

bool TLnkStage::initialize(const TAMIParam*) { return true; }

double TLnkStage::getCfgNumber(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= mCfgVals.size()) return TDouble::valueOf("");
  if (mNumbers.size() < mCfgVals.size()) mNumbers.resize(mCfgVals.size());
  const std::string& text = mCfgVals[index];
  NumberCache& cache = mNumbers[index];
  if (!cache.valid || cache.text != text) {
    cache.valid = false;
    cache.value = TDouble::valueOf(text);
    cache.text = text;
    cache.valid = true;
  }
  return cache.value;
}

std::string TLnkStage::upperCase(const std::string& value) {
  std::string out(value);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int TLnkStage::getEnumIdx(const std::string& value, const char* const* candidates, int count) {
  if (count <= 0 || !candidates) return -1;
  const std::string upper = upperCase(value);
  for (int i = 0; i < count; ++i)
    if (candidates[i] && upper == candidates[i]) return i;
  return -1;
}

bool TLnkStage::isTrue(const std::string& value) {
  if (value.empty()) return false;
  const char c = value[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1';
}

std::string TLnkStage::lastItem(const std::string& value) {
  TTextUtil::StrList items;
  if (TTextUtil::parseTxtLine(value, items, ",", true) <= 0) return std::string();
  return items.back();
}

}  // namespace KRV
