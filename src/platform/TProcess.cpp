#include "TProcess.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace KRV {

int TProcess::runShell(const std::string& command) {
  std::cout.flush();
  std::fflush(nullptr);
  const int status = std::system(command.c_str());
  if (status == -1) return -1;
#if defined(_WIN32)
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string TProcess::quoteArg(const std::string& text) {
#if defined(_WIN32)
  if (text.find(' ') == std::string::npos) return text;
  return "\"" + text + "\"";
#else
  std::string out("'");
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
#endif
}

}  // namespace KRV
