#ifndef KRV_TPROCTIME_H
#define KRV_TPROCTIME_H

namespace KRV {

// CPU time of the running process.
class TProcTime {
public:
  // POSIX: user and system time of the process and of its finished children. Windows: kernel
  // and user time of the process alone. In seconds; false when the system cannot tell.
  static bool cpuSeconds(double& seconds);
  // What a failure of cpuSeconds is reported as.
  static const char* const sFailure;
};

}  // namespace KRV

#endif
