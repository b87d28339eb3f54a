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
  // A name without a folder is the file in the current folder, where callers looked for it:
  // the loader itself would search the system's folders and could load another library.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  mHandle = dlopen(file.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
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

bool TDynLib::keepResident(const void* address) {
#if defined(_WIN32)
  (void)address;
  return false;
#else
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return false;
  // The extra reference is never dropped: the loader keeps the library for the process.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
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
