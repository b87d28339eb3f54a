#include "TEnv.h"

#include <cstdlib>

namespace KRV {

const char* TEnv::get(const char* name) {
  if (!name) return nullptr;
  return std::getenv(name);
}

}  // namespace KRV
