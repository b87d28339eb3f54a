#include "TInteger.h"

#include <climits>

#include "TTextUtil.h"

namespace KRV {

int TInteger::valueOf(const std::string& text) {
  const char* p = text.c_str();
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
  return static_cast<int>(negative ? -value : value);
}

}  // namespace KRV
