#include "TDynLib.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace KRV {

TDynLib::TDynLib() : mHandle(nullptr) {}

TDynLib::~TDynLib() { close(); }

bool TDynLib::open(const std::string& path, bool global) {
  close();
  mPath = path;
  mError.clear();
#if defined(_WIN32)
  (void)global;
  mHandle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!mHandle) mError = "FAILED";
#else
  dlerror();
  mHandle = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (!mHandle) {
    const char* text = dlerror();
    mError = text ? text : "FAILED";
  }
#endif
  return mHandle != nullptr;
}

void* TDynLib::getSymbol(const char* name) {
  if (!mHandle || !name) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(mHandle), name));
#else
  dlerror();
  void* symbol = dlsym(mHandle, name);
  if (!symbol) {
    const char* text = dlerror();
    if (text) mError = text;
  }
  return symbol;
#endif
}

bool TDynLib::close() {
  if (!mHandle) return true;
#if defined(_WIN32)
  bool ok = FreeLibrary(static_cast<HMODULE>(mHandle)) != 0;
#else
  bool ok = dlclose(mHandle) == 0;
  if (!ok) {
    const char* text = dlerror();
    mError = text ? text : "FAILED";
  }
#endif
  mHandle = nullptr;
  return ok;
}

}  // namespace KRV
