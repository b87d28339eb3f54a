// The shared object is assembled whole from the component libraries (see CMakeLists.txt);
// a target needs one source of its own.

#include "TLogger.h"

namespace {

// The logger lives as long as the library: when a simulator, or the proxy of another copy,
// unloads the library, the logger it made goes with it instead of being left behind.
struct LoggerOwner {
  ~LoggerOwner() { KRV::TLogger::reset(); }
} sLoggerOwner;

}  // namespace
