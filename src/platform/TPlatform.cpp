#include "TPlatform.h"

namespace KRV {

const char* TPlatform::tag() {
#if defined(_WIN64)
  return "Win64";
#elif defined(_WIN32)
  return "Win32";
#else
  return "Lx64";
#endif
}

}  // namespace KRV
