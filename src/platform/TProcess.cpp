#include "TProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "TEnv.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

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

}  // namespace

// As the C library's system(), with the child's environment spelled out: the library's
// secrets stay in this process.
int TProcess::runShell(const std::string& command) {
  std::cout.flush();
  std::fflush(nullptr);
  std::vector<std::string> env = TEnv::childEnvironment();
  std::vector<char*> envp = pointersTo(env);
#if defined(_WIN32)
  const char* comspec = std::getenv("COMSPEC");
  const std::string shell = comspec && *comspec ? comspec : "cmd.exe";
  const char* const argv[] = {shell.c_str(), "/c", command.c_str(), nullptr};
  const intptr_t status = _spawnve(_P_WAIT, shell.c_str(), argv, envp.data());
  return status == -1 ? -1 : static_cast<int>(status);
#else
  std::string name("sh"), flag("-c"), text(command);
  char* const argv[] = {&name[0], &flag[0], &text[0], nullptr};
  // As system() does: the child starts with the default handling of the interrupt signals and
  // the caller's mask, and no handler of the host's reaps it before it is waited for here.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &saved);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  int status = 0;
  bool waited = false;
  if (rc == 0) {
    for (;;) {
      if (::waitpid(pid, &status, 0) == pid) {
        waited = true;
        break;
      }
      if (errno != EINTR) break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (!waited) return -1;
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
