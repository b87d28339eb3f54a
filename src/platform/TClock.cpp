#include "TClock.h"

#include <climits>

#if defined(_WIN32)
#include "windows/TClock.inc"
#else
#include "unix/TClock.inc"
#endif

namespace KRV {

std::string TClock::localNow(const char* format) {
  if (!format) return std::string();
  struct tm local;
  if (!toLocal(std::time(nullptr), local)) return std::string();
  char buffer[256];
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::time_t TClock::localMidnight(int year, int month, int day) {
  if (year < INT_MIN + 1900) return static_cast<std::time_t>(-1);
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace KRV
