#include "TKeyTable.h"

#include <stdexcept>

#include "TDouble.h"
#include "TTextUtil.h"

namespace KRV {

namespace {

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

std::vector<std::string> TKeyTable::names() const {
  std::vector<std::string> list;
  for (const Key& key : *this) list.push_back(textOf(key.name));
  return list;
}

std::vector<std::string> TKeyTable::descriptions() const {
  std::vector<std::string> list;
  for (const Key& key : *this) list.push_back(textOf(key.desc));
  return list;
}

int TKeyTable::indexOf(const std::string& name) const {
  for (int i = 0; i < mCount; ++i)
    if (mKeys[i].name && TTextUtil::compareNoCase(name, mKeys[i].name) == 0) return i;
  return -1;
}

const char* TKeyTable::usedWhenEmpty(int index) const {
  if (index < 0 || index >= mCount) return nullptr;
  const Key& key = mKeys[index];
  if (key.kind == SWITCH || key.kind == TEXT) return nullptr;
  return key.absent ? key.absent : key.dflt;
}

double TKeyTable::defaultNumber(int index) const {
  const char* dflt = index >= 0 && index < mCount ? mKeys[index].dflt : nullptr;
  if (!dflt) throw std::logic_error("key table " + textOf(mOwner) + ": no default at " +
                                    std::to_string(index));
  try {
    return TDouble::valueOf(dflt);
  } catch (const std::string&) {
    throw std::logic_error("key table " + textOf(mOwner) + ": the default of " +
                           textOf(mKeys[index].name) + " is no number");
  }
}

int TKeyTable::defaultWord(int index) const {
  const char* dflt = index >= 0 && index < mCount ? mKeys[index].dflt : nullptr;
  if (dflt)
    for (int i = 0; i < mKeys[index].numWords; ++i)
      if (textOf(mKeys[index].words[i]) == dflt) return i;
  throw std::logic_error("key table " + textOf(mOwner) + ": no default word at " +
                         std::to_string(index));
}

}  // namespace KRV
