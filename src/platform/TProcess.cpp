#include "TProcess.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "TEnv.h"

namespace KRV {

namespace {

// The entries as the spawn calls take them, ended by a null.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(&text[0]);
  out.push_back(nullptr);
  return out;
}

// So that the child's output follows what was printed before.
void flushOutput() {
  std::cout.flush();
  std::fflush(nullptr);
}

}  // namespace

}  // namespace KRV

#if defined(_WIN32)
#include "windows/TProcess.inc"
#else
#include "unix/TProcess.inc"
#endif
