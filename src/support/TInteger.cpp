/*
 * Parses an int at the start of a text. valueOf takes an optional sign and decimal digits. wholeOf
 * also takes a fraction and an exponent, keeps the integer part truncated toward zero, and clears
 * exact when nonzero digits are dropped. Both skip leading spaces, set end to the count of
 * characters used, and throw the text itself as a std::string when no digit starts the number or
 * the value leaves the range of int.
 */
#include "TInteger.h"

#include <climits>

#include "TTextUtil.h"

namespace KRV {

int TInteger::valueOf(const std::string& text) {
  size_t end = 0;
  return valueOf(text, end);
}

int TInteger::valueOf(const std::string& text, size_t& end) {
  const char* const start = text.c_str();
  const char* p = start;
  while (*p && isClassicSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!(*p >= '0' && *p <= '9')) throw text;
  long long value = 0;
  // A negative number may reach the magnitude of INT_MIN, one past INT_MAX.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    // Checked after each digit, so value stays within one digit of the limit and long long cannot
    // overflow.
    if (value > limit) throw text;
  }
  end = static_cast<size_t>(p - start);
  return static_cast<int>(negative ? -value : value);
}

int TInteger::wholeOf(const std::string& text, size_t& end, bool& exact) {
  const char* const s = text.c_str();
  const char* const stop = s + text.size();
  const char* p = s;
  while (p < stop && isClassicSpace(*p)) ++p;
  bool negative = false;
  if (p < stop && (*p == '+' || *p == '-')) negative = (*p++ == '-');

  // The significant digits (from the first that is not 0) and where the point stands among
  // them: the number is 0.d1d2... times 10 to the power point.
  std::string digits;
  long point = 0;
  int count = 0;
  while (p < stop && isClassicDigit(*p)) {
    if (*p != '0' || !digits.empty()) {
      digits += *p;
      ++point;
    }
    ++p;
    ++count;
  }
  if (p < stop && *p == '.') {
    ++p;
    while (p < stop && isClassicDigit(*p)) {
      if (*p != '0' || !digits.empty()) digits += *p;
      else --point;  // a zero between the point and the first significant digit
      ++p;
      ++count;
    }
  }
  if (count == 0) throw text;
  if (p < stop && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool negExp = false;
    if (q < stop && (*q == '+' || *q == '-')) negExp = (*q++ == '-');
    if (q >= stop || !isClassicDigit(*q)) throw text;  // an exponent letter needs digits
    long exponent = 0;
    while (q < stop && isClassicDigit(*q)) {
      // Larger exponents stop growing here, far beyond any that leaves an int.
      if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      ++q;
    }
    point += negExp ? -exponent : exponent;
    p = q;
  }

  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  exact = true;
  if (!digits.empty()) {
    // For example, "12.5e1" gives digits "125" and point 3, so 125, exact. "1.25" gives 1,
    // inexact. "0.05" gives point -1 and 0, inexact.
    if (point > 10) throw text;  // 1e10 and more
    const long size = static_cast<long>(digits.size());
    for (long i = 0; i < point; ++i) value = value * 10 + (i < size ? digits[i] - '0' : 0);
    for (long i = point < 0 ? 0 : point; i < size; ++i)
      if (digits[i] != '0') exact = false;
    if (value > limit) throw text;
  }
  end = static_cast<size_t>(p - s);
  return static_cast<int>(negative ? -value : value);
}

}  // namespace KRV
