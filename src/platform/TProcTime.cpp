#include "TProcTime.h"

#if defined(_WIN32)
#error "TProcTime: the Win32 implementation is not written yet"
#endif

#include <sys/times.h>
#include <unistd.h>

namespace KRV {

double TProcTime::cpuSeconds() {
  struct tms t;
  ::times(&t);
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return 0.0;
  double sum = static_cast<double>(t.tms_utime) + static_cast<double>(t.tms_stime) +
               static_cast<double>(t.tms_cutime) + static_cast<double>(t.tms_cstime);
  return sum / static_cast<double>(ticks);
}

}  // namespace KRV
