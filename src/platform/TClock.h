#ifndef KRV_TCLOCK_H
#define KRV_TCLOCK_H

#include <ctime>
#include <string>

namespace KRV {

// Wall-clock time in the local time zone.
class TClock {
public:
  // The current local time formatted with strftime rules; empty when it cannot be formatted.
  static std::string localNow(const char* format);
  // Calendar time of local midnight at the start of the given day (month 0 to 11), daylight
  // saving left to the system; -1 when the date cannot be represented.
  static std::time_t localMidnight(int year, int month, int day);
};

}  // namespace KRV

#endif
