// What the logger writes while a test runs, with its echo to the console and the test's
// standard error held back.
#ifndef KRV_TESTS_CAPTUREDLOG_H
#define KRV_TESTS_CAPTUREDLOG_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TLogger.h"

struct Captured {
  std::ostringstream stream;
  Captured() {
    KRV::TLogger::getInstance()->setEchoOut(false);
    KRV::TLogger::getInstance()->setAMIStream(&stream);
    ::testing::internal::CaptureStderr();
  }
  ~Captured() {
    ::testing::internal::GetCapturedStderr();
    KRV::TLogger::getInstance()->setAMIStream(nullptr);
  }
  std::string text() const { return stream.str(); }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(stream.str());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  // The lines that hold part.
  int count(const std::string& part) const {
    int n = 0;
    for (const std::string& l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }
};

#endif
