#include "TDirLock.h"

#if defined(_WIN32)
#include "windows/TDirLock.inc"
#else
#include "unix/TDirLock.inc"
#endif

namespace KRV {

TDirLock::~TDirLock() { release(); }

bool TDirLock::plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

}  // namespace KRV
