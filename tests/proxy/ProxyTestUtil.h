#ifndef KRV_TEST_PROXYTESTUTIL_H
#define KRV_TEST_PROXYTESTUTIL_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "FakeAMI.h"
#include "TDynLib.h"

namespace KRV {
namespace test {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return mPath; }
  std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
  std::string mPath;
};

// Sets an environment variable for the scope, restoring what was there.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string mName;
  bool mHad;
  std::string mOld;
};

// Collects what the logger writes while it lives (the stream is detached again afterwards),
// with the console echo off.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return mStream.str(); }
  std::vector<std::string> lines() const;
  // Lines that contain the part.
  std::vector<std::string> grep(const std::string& part) const;
  int count(const std::string& part) const;
  void clear() { mStream.str(std::string()); }

private:
  std::ostringstream mStream;
  std::ostream* mOld;
  bool mOldEcho;
};

// Keeps a fake library loaded for the test and gives access to what it was given.
class Fake {
public:
  explicit Fake(const char* path);
  FakeState& state() { return *mState; }
  void clear();

private:
  TDynLib mLib;
  FakeState* mState;
};

// Clears every proxy key from the environment for the scope of a test.
class CleanProxyEnv {
public:
  CleanProxyEnv();
  ~CleanProxyEnv();
  CleanProxyEnv(const CleanProxyEnv&) = delete;
  CleanProxyEnv& operator=(const CleanProxyEnv&) = delete;

private:
  std::vector<ScopedEnv*> mVars;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
// A writable, NUL-terminated copy of the text.
std::vector<char> buffer(const std::string& text);
// The lines of a record without its banner (which carries the time).
std::string recordBody(const std::string& path);

}  // namespace test
}  // namespace KRV

#endif
