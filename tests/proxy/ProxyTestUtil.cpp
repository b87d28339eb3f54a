/*
 * Scoped helpers for proxy tests: each constructor saves or creates some process state (a
 * temporary folder, an environment variable, the logger's stream and echo, a loaded fake library),
 * and its destructor removes or restores it. LogCapture collects the logger's text and splits it
 * into lines for grep and count. Free functions read, write and stat files.
 */
#include "ProxyTestUtil.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "TAMIProxy.h"
#include "TFileUtil.h"
#include "TLogger.h"

namespace KRV {
namespace test {

namespace {

// Folders are emptied depth-first before rmdir; anything dirFiles cannot list is unlinked.
void removeTree(const std::string& path) {
  std::vector<std::string> names;
  if (TFileUtil::dirFiles(path, names)) {
    for (const std::string& n : names) removeTree(path + "/" + n);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/krvproxyXXXXXX";
  // mkdtemp overwrites the XXXXXX in its argument, so it needs a writable, NUL-terminated copy.
  std::vector<char> text(templ.begin(), templ.end());
  text.push_back('\0');
  // On failure mPath stays empty, and the destructor then removes nothing.
  if (mkdtemp(text.data())) mPath = text.data();
}

TempDir::~TempDir() {
  if (!mPath.empty()) removeTree(mPath);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : mName(name), mHad(false) {
  // mHad lets the destructor unset a variable that did not exist, rather than leave it set but
  // empty.
  if (const char* old = getenv(name)) {
    mHad = true;
    mOld = old;
  }
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (mHad)
    setenv(mName.c_str(), mOld.c_str(), 1);
  else
    unsetenv(mName.c_str());
}

LogCapture::LogCapture() {
  TLogger* logger = TLogger::getInstance();
  // The previous stream and echo are saved, so nested captures restore in reverse order.
  mOld = logger->getAMIStream();
  mOldEcho = logger->getEchoOut();
  logger->setAMIStream(&mStream);
  logger->setEchoOut(false);
}

LogCapture::~LogCapture() {
  TLogger* logger = TLogger::getInstance();
  logger->setAMIStream(mOld);
  logger->setEchoOut(mOldEcho);
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(mStream.str());
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> LogCapture::grep(const std::string& part) const {
  std::vector<std::string> out;
  for (const std::string& l : lines())
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

int LogCapture::count(const std::string& part) const {
  return static_cast<int>(grep(part).size());
}

Fake::Fake(const char* path) : mState(nullptr) {
  if (mLib.open(path, true))
    if (FakeStateFn fn = reinterpret_cast<FakeStateFn>(mLib.getSymbol("fake_state"))) mState = fn();
  // A library that fails to load fails the test, and a static dummy keeps state() usable.
  if (!mState) {
    ADD_FAILURE() << "fake library " << path << " does not load: " << mLib.getError();
    static FakeState dummy;
    mState = &dummy;
  }
  clear();
}

void Fake::clear() { *mState = FakeState(); }

CleanProxyEnv::CleanProxyEnv() {
  // Each key gets its own ScopedEnv, which unsets the key until destruction.
  for (const TKeyTable::Key& key : TAMIProxy::keyTable())
    mVars.push_back(new ScopedEnv(key.name, nullptr));
}

CleanProxyEnv::~CleanProxyEnv() {
  for (ScopedEnv* v : mVars) delete v;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << text;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<char> buffer(const std::string& text) {
  std::vector<char> b(text.begin(), text.end());
  b.push_back('\0');
  return b;
}

std::string recordBody(const std::string& path) {
  std::string text = readFile(path);
  size_t eol = text.find('\n');
  // The text up to the first newline is dropped: "banner\na\n" gives "a\n"; text with no newline
  // gives "".
  return eol == std::string::npos ? std::string() : text.substr(eol + 1);
}

}  // namespace test
}  // namespace KRV
