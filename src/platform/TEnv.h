#ifndef KRV_TENV_H
#define KRV_TENV_H

namespace KRV {

// The process environment.
class TEnv {
public:
  // The variable's value, or null when it is not set. The text belongs to the environment.
  static const char* get(const char* name);
};

}  // namespace KRV

#endif
