#ifndef KRV_TDYNLIB_H
#define KRV_TDYNLIB_H

#include <cstdint>
#include <string>

#include "TInputFile.h"

namespace KRV {

// A shared library loaded at run time by path, with its functions looked up by name.
class TDynLib {
public:
  TDynLib();
  ~TDynLib();  // unloads the library
  TDynLib(const TDynLib&) = delete;
  TDynLib& operator=(const TDynLib&) = delete;

  // Loads the library, binding every symbol at once; global makes its symbols available to
  // libraries loaded later. A name without a folder is the file in the current folder, not one
  // the loader would search for. False with the loader's text in getError() on failure.
  bool open(const std::string& path, bool global = true);
  // As open, for a file that outside input names: the file is opened once, without waiting on
  // a FIFO, judged by what was opened (a regular file of at most limit bytes; no bound when
  // negative), and that very file is loaded, so that a name swapped after the look is never
  // waited on nor loaded in its place. False when the file is refused, getState() saying why,
  // or when the loader fails (getState() READY, its text in getError()). On Linux the opening
  // is loaded through /proc/self/fd, where $ORIGIN in the library's own search path names no
  // folder of it; on Windows the name is held by a handle that lets no one write, rename or
  // delete the file until it is loaded.
  bool openFile(const std::string& path, int64_t limit, bool global = true);
  TInputFile::State getState() const { return mState; }
  bool isOpen() const { return mHandle != nullptr; }
  // The address of the named function or variable, null when absent.
  void* getSymbol(const char* name);
  // Unloads the library; true when there was none or it unloaded.
  bool close();
  const std::string& getError() const { return mError; }
  const std::string& getPath() const { return mPath; }

  // Keeps the already loaded library that holds address in memory until the process ends,
  // whoever unloads it: for a library whose process-wide state (caches of its own) would be
  // lost, unfreed, with every unload. False where that cannot be done.
  static bool keepResident(const void* address);

private:
  void* mHandle;
  std::string mPath;
  std::string mError;
  TInputFile::State mState;
};

}  // namespace KRV

#endif
