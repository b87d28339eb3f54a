#include "TClock.h"

#include <climits>

namespace KRV {

namespace {

// The calendar time broken down in the local time zone, without the shared buffer of
// localtime(): each runtime spells the reentrant form its own way.
bool toLocal(std::time_t when, struct tm& local) {
#if defined(_WIN32)
  return ::localtime_s(&local, &when) == 0;
#else
  return ::localtime_r(&when, &local) != nullptr;
#endif
}

}  // namespace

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
