#include "TEnv.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include "windows/TEnv.inc"
#else
#include "unix/TEnv.inc"
#endif

namespace KRV {

const char* TEnv::get(const char* name) {
  if (!name) return nullptr;
  return std::getenv(name);
}

std::vector<std::string> TEnv::childEnvironment() {
  std::vector<std::string> entries;
  forEachEntry([&entries](const char* text) {
    // Windows keeps per-drive folders as "=C:=C:\dir": the name is what stands before the
    // first '=' after the first character.
    const char* eq = text[0] ? std::strchr(text + 1, '=') : nullptr;
    const std::string name = eq ? std::string(text, eq) : std::string(text);
    if (!isPrivate(name)) entries.push_back(text);
  });
  return entries;
}

}  // namespace KRV
