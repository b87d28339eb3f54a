#include "TDynLib.h"

#if defined(_WIN32)
#include "windows/TDynLib.inc"
#else
#include "unix/TDynLib.inc"
#endif

namespace KRV {

TDynLib::TDynLib() : mHandle(nullptr), mState(TInputFile::READY) {}

TDynLib::~TDynLib() { close(); }

bool TDynLib::open(const std::string& path, bool global) {
  close();
  mPath = path;
  mError.clear();
  mState = TInputFile::READY;
  mHandle = loadNamed(path, global, mError);
  return mHandle != nullptr;
}

bool TDynLib::openFile(const std::string& path, int64_t limit, bool global) {
  close();
  mPath = path;
  mError = "FAILED";
  mState = TInputFile::FAILED;
  mHandle = loadOpened(path, limit, global, mState, mError);
  return mHandle != nullptr;
}

void* TDynLib::getSymbol(const char* name) {
  if (!mHandle || !name) return nullptr;
  return lookUp(mHandle, name, mError);
}

bool TDynLib::close() {
  if (!mHandle) return true;
  const bool ok = unload(mHandle, mError);
  mHandle = nullptr;
  return ok;
}

}  // namespace KRV
