#include "TProcTime.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/times.h>
#include <unistd.h>
#endif

namespace KRV {

#if defined(_WIN32)

const char* const TProcTime::sFailure = "gGetCPUTime: GetProcessTimes() failed";

namespace {

double hundredNanos(const FILETIME& t) {
  ULARGE_INTEGER v;
  v.LowPart = t.dwLowDateTime;
  v.HighPart = t.dwHighDateTime;
  return static_cast<double>(v.QuadPart);
}

}  // namespace

bool TProcTime::cpuSeconds(double& seconds) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
  seconds = (hundredNanos(kernel) + hundredNanos(user)) * 1e-7;
  return true;
}

#else

const char* const TProcTime::sFailure = "gGetCPUTime: times() failed";

bool TProcTime::cpuSeconds(double& seconds) {
  struct tms t;
  if (::times(&t) == static_cast<clock_t>(-1)) return false;
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  double sum = static_cast<double>(t.tms_utime) + static_cast<double>(t.tms_stime) +
               static_cast<double>(t.tms_cutime) + static_cast<double>(t.tms_cstime);
  seconds = sum / static_cast<double>(ticks);
  return true;
}

#endif

}  // namespace KRV
