// Small fixtures shared by the stage tests.
#ifndef KRV_STAGE_TEST_SUPPORT_H
#define KRV_STAGE_TEST_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KRVAMIEntry.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TException.h"
#include "TLogger.h"

// Collects what the logger writes while it lives.
struct LogCapture {
  LogCapture() { KRV::TLogger::getInstance()->setAMIStream(&text); }
  ~LogCapture() { KRV::TLogger::getInstance()->setAMIStream(nullptr); }
  bool has(const std::string& part) const { return text.str().find(part) != std::string::npos; }
  std::ostringstream text;
};

// A parsed parameter string "(test <items>)" with a model around it (no chain of its own), on
// which make builds a stage as the model's chain would; each stage test names its own times
// and stages.
struct ModelSetting {
  ModelSetting(const std::string& items, double ts, double tb) {
    text = "(test " + items + ")";
    EXPECT_TRUE(tree.parseData(text.c_str()));
    model.reset(new KRV::TAMIModel(&tree, "test", ts, tb));
  }
  template <class Stage>
  std::unique_ptr<Stage> make(const std::string& name) const {
    return std::unique_ptr<Stage>(new Stage(name, &tree, model.get()));
  }
  void phase(int callPhase) { model->setCallPhase(callPhase); }
  std::string text;
  KRV::TAMIParam tree;
  std::unique_ptr<KRV::TAMIModel> model;
};

// A stage value that is no number, refused while call runs: the value's text is raised, and
// message 21 names the key.
inline void expectNoNumber(const std::function<void()>& call, const std::string& raised,
                           const std::string& key) {
  LogCapture log;
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const std::string& text) {
    EXPECT_EQ(text, raised);
  }
  EXPECT_TRUE(log.has("E[021]: Required Config setting " + key + " is not set or invalid."))
      << log.text.str();
}

// Symbols sent a little slow (a bit time of 1.0005 times spb samples) through a one-pole
// channel of time constant 0.4 bit times, from rest: what a clock recovery has to follow.
inline std::vector<double> slowChannel(const std::vector<double>& a, int spb) {
  const size_t bits = a.size();
  std::vector<double> x(bits * spb);
  const double beta = 1.0 - std::exp(-1.0 / (0.4 * spb));
  double v = 0.0;
  for (size_t k = 0; k < x.size(); ++k) {
    const size_t b = std::min(bits - 1, static_cast<size_t>(k / (spb * 1.0005)));
    v += beta * (a[b] - v);
    x[k] = v;
  }
  return x;
}

// The text of the fatal line a call ends with, "number: <text>" when it raises a text that
// does not read as a number, or "" when it ends normally.
template <typename F>
std::string fatalText(F call) {
  try {
    call();
  } catch (KRV::TException* e) {
    std::string text = e->what();
    delete e;
    return text;
  } catch (const std::string& s) {
    return "number: " + s;
  }
  return "";
}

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
