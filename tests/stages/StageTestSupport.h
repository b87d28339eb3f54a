// Small fixtures shared by the stage tests.
#ifndef KRV_STAGE_TEST_SUPPORT_H
#define KRV_STAGE_TEST_SUPPORT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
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
