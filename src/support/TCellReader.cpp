#include "TCellReader.h"

#include "TDouble.h"
#include "TLogger.h"
#include "TTextUtil.h"
#include "TUtlMsg.h"
#include "TValueError.h"

namespace KRV {

TCellReader::TCellReader(const std::string& label, const std::string& table,
                         const std::string& file, bool encrypted, const std::string& format)
    : mLabel(label), mTable(table), mFile(file), mEncrypted(encrypted),
      mFormat(format.empty() ? std::string(TUtlMsg::getMsg(TUtlMsg::UTL_TEXT)) : format) {}

double TCellReader::number(const std::string& text, std::size_t row, std::size_t column,
                           const std::string& header) {
  std::size_t used = 0;
  const double value = TDouble::valueOf(text, used);
  std::string rest;
  if (firstRest(text, used, rest)) warn(text, value, rest, row, column, header);
  return value;
}

double TCellReader::number(const std::string& text, const std::function<std::size_t()>& rowOf,
                           std::size_t column, const std::string& header) {
  std::size_t used = 0;
  const double value = TDouble::valueOf(text, used);
  std::string rest;
  if (firstRest(text, used, rest)) warn(text, value, rest, rowOf(), column, header);
  return value;
}

bool TCellReader::firstRest(const std::string& text, std::size_t used, std::string& rest) const {
  if (mNoted || used >= text.size()) return false;
  rest = trimmed(text.substr(used));
  return !rest.empty();
}

void TCellReader::warn(const std::string& text, double value, const std::string& rest,
                       std::size_t row, std::size_t column, const std::string& header) {
  mNoted = true;
  const std::string place =
      TValueError::cellPlace(row, column, mEncrypted ? std::string() : header);
  const std::string line = TValueError::cellIgnored(text, mLabel, mTable, mFile, place,
                                                    TValueError::shortest(value), rest, mEncrypted);
  TLogger::getInstance()->logMsg(TLogger::WARNING, mFormat.c_str(), line.c_str());
}

}  // namespace KRV
