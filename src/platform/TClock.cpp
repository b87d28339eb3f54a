#include "TClock.h"

#if defined(_WIN32)
#error "TClock: the Win32 implementation is not written yet"
#endif

#include <climits>

namespace KRV {

std::string TClock::localNow(const char* format) {
  if (!format) return std::string();
  std::time_t now = std::time(nullptr);
  struct tm local;
  if (!::localtime_r(&now, &local)) return std::string();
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
