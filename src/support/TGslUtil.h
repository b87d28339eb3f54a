#ifndef KRV_TGSLUTIL_H
#define KRV_TGSLUTIL_H

#include <cstddef>

namespace KRV {

// What the library needs around GSL: its error handler kept off while GSL runs, and linear
// interpolation.
class TGslUtil {
public:
  // GSL's default handler aborts the process; the library checks its inputs and reads the
  // return codes instead. While any Quiet lives, in any thread, the handler is off; when the
  // last one ends, the handler in place before the first is put back. GSL's handler is one
  // for the process, and hosts run instances in parallel threads.
  class Quiet {
  public:
    Quiet();
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
  };

  enum InterpStatus {
    INTERP_OK,
    INTERP_TOO_FEW,         // fewer than two points
    INTERP_NOT_INCREASING,  // abscissae not finite or not strictly increasing
    INTERP_NO_MEMORY,
    INTERP_NO_SETUP,        // GSL refused the points
    INTERP_OUT_OF_RANGE,    // a query outside the abscissae (or not a number)
    INTERP_FAILED           // GSL refused a query
  };

  // Every value finite and each above the one before.
  static bool strictlyIncreasing(const double* x, std::size_t n);

  // Linear interpolation of the n points (x, y) at the m queries xq into yq, which may be xq
  // itself. With clamp, a query outside the abscissae is moved to the nearer end first;
  // without, it fails the call. Stops at the first failure.
  static InterpStatus interpLinear(const double* x, const double* y, std::size_t n,
                                   const double* xq, double* yq, std::size_t m, bool clamp);
};

}  // namespace KRV

#endif
