// Small fixtures shared by the stage tests.
#ifndef KRV_STAGE_TEST_SUPPORT_H
#define KRV_STAGE_TEST_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "TLogger.h"

// Collects what the logger writes while it lives.
struct LogCapture {
  LogCapture() { KRV::TLogger::getInstance()->setAMIStream(&text); }
  ~LogCapture() { KRV::TLogger::getInstance()->setAMIStream(nullptr); }
  bool has(const std::string& part) const { return text.str().find(part) != std::string::npos; }
  std::ostringstream text;
};

// A folder of its own for files a test writes, removed afterwards.
struct TempDir {
  TempDir() {
    char templ[] = "/tmp/stagetest-XXXXXX";
    path = mkdtemp(templ);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The text with every occurrence of mark replaced by value.
inline std::string replacedAll(std::string text, const std::string& mark, const std::string& value) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

// How a child process of runChild ended: its exit code, or blocked (killed at the time limit)
// or crashed; and its peak memory.
struct ChildEnd {
  enum { EXITED, BLOCKED, CRASHED } how = CRASHED;
  int code = -1;
  long maxRssKb = 0;
};

// Runs body in a child process whose standard output and error go to console, and waits for
// it at most seconds: a body that blocks or grows without end fails instead of hanging the test.
inline ChildEnd runChild(const std::function<int()>& body, int seconds,
                         const std::string& console = "/dev/null") {
  ChildEnd end;
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    _exit(body());
  }
  if (child < 0) return end;
  int status = 0;
  struct rusage usage;
  pid_t ended = 0;
  for (int waited = 0; waited < seconds * 100 && ended == 0; ++waited) {
    ended = wait4(child, &status, WNOHANG, &usage);
    if (ended == 0) usleep(10000);
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    wait4(child, &status, 0, &usage);
    end.how = ChildEnd::BLOCKED;
  } else if (WIFEXITED(status)) {
    end.how = ChildEnd::EXITED;
    end.code = WEXITSTATUS(status);
  }
  end.maxRssKb = usage.ru_maxrss;
  return end;
}

// AMI_Init of a parameter string on one impulse column: its return, msg and the handle (null
// when none came back; the caller closes it).
struct InitCall {
  long rc;
  std::string msg;
  void* handle;
};

inline InitCall initModel(const std::string& params, std::vector<double>& column, double ts,
                          double tb) {
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  char* out = nullptr;
  char* msg = nullptr;
  InitCall call{0, std::string(), nullptr};
  call.rc = AMI_Init(column.data(), static_cast<long>(column.size()), 0, ts, tb, text.data(), &out,
                     &call.handle, &msg);
  call.msg = msg ? msg : "";
  return call;
}

#endif
