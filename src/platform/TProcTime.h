#ifndef KRV_TPROCTIME_H
#define KRV_TPROCTIME_H

namespace KRV {

// CPU time of the running process.
class TProcTime {
public:
  // User and system time of the process and of its finished children, in seconds.
  static double cpuSeconds();
};

}  // namespace KRV

#endif
