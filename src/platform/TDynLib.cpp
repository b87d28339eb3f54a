#include "TDynLib.h"

#include <atomic>
#include <cstdint>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace KRV {

namespace {

#if !defined(_WIN32)

// The name the loader is given for an opened file. The loader knows a loaded library by every
// name it was loaded under, and takes a name it knows for that library without opening
// anything: a plain /proc/self/fd/N of an earlier load, whose N another file holds by now,
// would give the earlier library. So each load names the descriptor in a way of its own:
// "./" and "/" steps, which change nothing in the path, spell a number no other load of the
// process used (where this copy of the library lies, and its count of loads).
std::string openingName(intptr_t descriptor) {
  static std::atomic<uint32_t> loads(0);
  const uint64_t copy = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&loads));
  const uint32_t load = ++loads;
  std::string name = "/proc/self/fd/";
  for (int bit = 0; bit < 64; ++bit) name += (copy >> bit) & 1 ? "./" : "/";
  for (int bit = 0; bit < 32; ++bit) name += (load >> bit) & 1 ? "./" : "/";
  return name + std::to_string(descriptor);
}

// The loader's text names the opening; the user knows the file by its name.
std::string namedAsGiven(std::string text, const std::string& opening, const std::string& path) {
  for (size_t at = text.find(opening); at != std::string::npos;
       at = text.find(opening, at + path.size()))
    text.replace(at, opening.size(), path);
  return text;
}

#endif

}  // namespace

TDynLib::TDynLib() : mHandle(nullptr), mState(TInputFile::READY) {}

TDynLib::~TDynLib() { close(); }

bool TDynLib::open(const std::string& path, bool global) {
  close();
  mPath = path;
  mError.clear();
  mState = TInputFile::READY;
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

bool TDynLib::openFile(const std::string& path, int64_t limit, bool global) {
  close();
  mPath = path;
  mError = "FAILED";
  mState = TInputFile::FAILED;
#if defined(_WIN32)
  (void)global;
  // The full name, so that the loader takes the file this handle holds and searches nowhere.
  std::vector<char> full(32768);
  const DWORD length =
      GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return false;
  // Shared for reading alone: until the handle is closed no one can write, rename or delete
  // the file, so the name the loader opens is still the file judged here.
  HANDLE file = CreateFileA(full.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // What the name holds, or a file that another handle keeps from being opened so.
    const TInputFile::State named = TInputFile::inspect(full.data(), limit);
    mState = named == TInputFile::READY ? TInputFile::UNREADABLE : named;
    return false;
  }
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK)
    mState = TInputFile::SPECIAL;
  else if (!GetFileSizeEx(file, &size))
    mState = TInputFile::FAILED;
  else if (limit >= 0 && size.QuadPart > limit)
    mState = TInputFile::TOO_LARGE;
  else
    mState = TInputFile::READY;
  if (mState == TInputFile::READY) mHandle = reinterpret_cast<void*>(LoadLibraryA(full.data()));
  CloseHandle(file);
  if (mHandle) mError.clear();
#else
  TInputFile file;
  mState = file.open(path, limit);
  if (mState != TInputFile::READY) return false;
  // The opening itself, not the name, which may hold another file by now.
  const std::string opening = openingName(file.nativeHandle());
  dlerror();
  mHandle = dlopen(opening.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (mHandle) {
    mError.clear();
  } else if (const char* text = dlerror()) {
    const std::string said(text);
    mError = namedAsGiven(said, opening, path);
    // What failed is another file: one the library needs.
    if (said.find(opening) == std::string::npos)
      mError += " (" + path + " is loaded from its opening, through /proc/self/fd, where " +
                "$ORIGIN in its search path names no folder of it)";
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
