#ifndef KRV_TENV_H
#define KRV_TENV_H

#include <string>
#include <vector>

namespace KRV {

// The process environment.
class TEnv {
public:
  // The variable's value, or null when it is not set. The text belongs to the environment.
  static const char* get(const char* name);

  // The pass phrase of the library's encrypted data files: a secret that no child process
  // (simulator, user command) inherits.
  static constexpr const char* PASSPHRASE_VAR = "KORVEL_DATA_PASSPHRASE";
  // True for a variable kept from child processes (Windows: names compared in any case).
  static bool isPrivate(const std::string& name);
  // The "NAME=value" entries a child process gets: the process's own, the private ones left
  // out.
  static std::vector<std::string> childEnvironment();
};

}  // namespace KRV

#endif
