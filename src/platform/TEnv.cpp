#include "TEnv.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
extern char** environ;
#endif

namespace KRV {

const char* TEnv::get(const char* name) {
  if (!name) return nullptr;
  return std::getenv(name);
}

bool TEnv::isPrivate(const std::string& name) {
  const std::string secret(PASSPHRASE_VAR);
#if defined(_WIN32)
  if (name.size() != secret.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != secret[i]) return false;
  }
  return true;
#else
  return name == secret;
#endif
}

std::vector<std::string> TEnv::childEnvironment() {
  std::vector<std::string> entries;
  auto take = [&entries](const char* text) {
    // Windows keeps per-drive folders as "=C:=C:\dir": the name is what stands before the
    // first '=' after the first character.
    const char* eq = text[0] ? std::strchr(text + 1, '=') : nullptr;
    const std::string name = eq ? std::string(text, eq) : std::string(text);
    if (!isPrivate(name)) entries.push_back(text);
  };
#if defined(_WIN32)
  // The system's block, which every runtime of the process writes through to.
  char* block = GetEnvironmentStringsA();
  for (const char* entry = block; entry && *entry; entry += std::strlen(entry) + 1) take(entry);
  if (block) FreeEnvironmentStringsA(block);
#else
  for (char** entry = environ; entry && *entry; ++entry) take(*entry);
#endif
  return entries;
}

}  // namespace KRV
