#include "TFileSys.h"

#if defined(_WIN32)
#error "TFileSys: the Win32 implementation is not written yet"
#endif

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace KRV {

bool TFileSys::fullPath(const std::string& path, std::string& resolved) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return false;
  resolved = real;
  std::free(real);
  return true;
}

bool TFileSys::isDirEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool TFileSys::canListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

bool TFileSys::listDir(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

bool TFileSys::isOlder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return true;
  return sa.st_mtime < sb.st_mtime;
}

bool TFileSys::makeTemp(char* templ, int /*bufSize*/) {
  if (!templ) return false;
  int fd = ::mkstemp(templ);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool TFileSys::makeDir(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

bool TFileSys::makeTempDir(std::string& templ) {
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return false;
  templ = buf.data();
  return true;
}

bool TFileSys::removeDir(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool TFileSys::removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

const char* TFileSys::dirSeparators() { return "/"; }

}  // namespace KRV
