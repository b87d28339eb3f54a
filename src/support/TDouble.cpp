#include "TDouble.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "TLogger.h"
#include "TTextUtil.h"

namespace KRV {

double TDouble::valueOf(const std::string& text) {
  size_t end = 0;
  return valueOf(text, end);
}

bool TDouble::beginsNumber(const std::string& text, size_t from) {
  size_t p = from;
  while (p < text.size() && isClassicSpace(text[p])) ++p;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  if (p < text.size() && text[p] == '.') ++p;
  return p < text.size() && isClassicDigit(text[p]);
}

double TDouble::valueOf(const std::string& text, size_t& used) {
  const char* s = text.c_str();
  const char* end = s + text.size();
  const char* p = s;
  while (p < end && isClassicSpace(*p)) ++p;

  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');

  // Longest prefix digits[.digits][(e|E)[sign]digits]; its end is where reading stops.
  const char* mantissa = p;
  int digits = 0;
  int intDigits = 0;        // significant digits before the point
  int leadingFraction = 0;  // zeros after the point before the first significant digit
  bool significant = false;
  while (p < end && isClassicDigit(*p)) {
    if (*p != '0') significant = true;
    if (significant) ++intDigits;
    ++p;
    ++digits;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && isClassicDigit(*p)) {
      if (*p != '0') significant = true;
      else if (!significant) ++leadingFraction;
      ++p;
      ++digits;
    }
  }
  if (digits == 0) throw text;

  long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool negExp = false;
    if (q < end && (*q == '+' || *q == '-')) negExp = (*q++ == '-');
    if (q >= end || !isClassicDigit(*q)) throw text;  // an exponent letter needs digits
    while (q < end && isClassicDigit(*q)) {
      if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      ++q;
    }
    if (negExp) exponent = -exponent;
    p = q;
  }

  double value = 0.0;
  auto result = std::from_chars(mantissa, p, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    if (!significant) {
      value = 0.0;
    } else {
      // Decimal exponent of the first significant digit tells overflow from underflow.
      long magnitude = intDigits > 0 ? exponent + intDigits - 1 : exponent - leadingFraction - 1;
      if (magnitude > 0) throw text;
      value = 0.0;
    }
  } else if (result.ec != std::errc()) {
    throw text;
  }
  if (std::isinf(value)) throw text;
  used = static_cast<size_t>(p - s);
  return negative ? -value : value;
}

double TDouble::valueOf(const std::string& text, const char* failFormat, const std::string& name) {
  try {
    return valueOf(text);
  } catch (const std::string&) {
    TLogger::getInstance()->logMsg(TLogger::ERROR, failFormat, name.c_str());
    throw;
  }
}

}  // namespace KRV
