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
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > limit) throw text;
  }
  end = static_cast<size_t>(p - start);
  return static_cast<int>(negative ? -value : value);
}

}  // namespace KRV
