#include "TFileSys.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
// after windows.h
#include <sddl.h>
#else
#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace KRV {

#if defined(_WIN32)

namespace {

bool endsInSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// The find-first pattern of a directory: the directory text followed by '*'.
std::string dirPattern(const std::string& path) {
  return endsInSeparator(path) || path.empty() ? path + "*" : path + "\\*";
}

bool creationTime(const std::string& path, FILETIME& created) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileTime(file, &created, nullptr, nullptr) != 0;
  CloseHandle(file);
  return ok;
}

// Six characters no other caller in this process, nor (with good likelihood) another
// process, gets at the same time; the folder's creation decides.
void uniqueSuffix(char* x, unsigned attempt) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static unsigned long sCount = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  unsigned long long v = static_cast<unsigned long long>(now.QuadPart) * 2654435761ull ^
                         (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                         (++sCount * 40503ull) ^ attempt;
  for (int i = 0; i < 6; ++i) {
    x[i] = kDigits[v % 36];
    v /= 36;
  }
}

}  // namespace

bool TFileSys::fullPath(const std::string& path, std::string& resolved) {
  char buffer[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0) return false;
  if (n < sizeof buffer) {
    resolved.assign(buffer, n);
    return true;
  }
  // Longer than the usual limit: ask again with the size the system named.
  std::string longer(n, '\0');
  n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(longer.size()), &longer[0], nullptr);
  if (n == 0 || n >= longer.size()) return false;
  longer.resize(n);
  resolved = longer;
  return true;
}

bool TFileSys::isDirEntry(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(dirPattern(path).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool TFileSys::canListDir(const std::string& path) {
  // Entering the folder is tested without changing the process's working directory.
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(dirPattern(path).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

bool TFileSys::listDir(const std::string& path, std::vector<std::string>& names) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(dirPattern(path).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
      names.push_back(found.cFileName);
  } while (FindNextFileA(find, &found));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  return complete;
}

bool TFileSys::isOlder(const std::string& a, const std::string& b) {
  FILETIME ta, tb;
  if (!creationTime(a, ta) || !creationTime(b, tb)) return true;
  return CompareFileTime(&ta, &tb) <= 0;
}

bool TFileSys::makeTemp(char* templ, int bufSize) {
  if (!templ) return false;
  const size_t size = bufSize > 0 ? static_cast<size_t>(bufSize) : std::strlen(templ) + 1;
  return _mktemp_s(templ, size) == 0;
}

bool TFileSys::makeDir(const std::string& path) { return _mkdir(path.c_str()) == 0; }

bool TFileSys::makeTempDir(std::string& templ) {
  if (templ.size() < 6 || templ.compare(templ.size() - 6, 6, "XXXXXX") != 0) return false;
  // Full access for the folder's owner alone, inherited by what is made inside, none of the
  // parent's entries: private wherever the temporary folder is.
  SECURITY_ATTRIBUTES access = {};
  access.nLength = sizeof access;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1,
                                                            &access.lpSecurityDescriptor, nullptr))
    return false;
  std::string name = templ;
  bool made = false;
  for (unsigned attempt = 0; attempt < 100 && !made; ++attempt) {
    uniqueSuffix(&name[name.size() - 6], attempt);
    made = CreateDirectoryA(name.c_str(), &access) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  LocalFree(access.lpSecurityDescriptor);
  if (made) templ = name;
  return made;
}

bool TFileSys::removeDir(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

bool TFileSys::removeFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

const char* TFileSys::dirSeparators() { return "\\/"; }

std::string TFileSys::tempDir() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  std::string dir = n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string(".");
  while (dir.size() > 1 && endsInSeparator(dir)) dir.pop_back();
  return dir;
}

#else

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

std::string TFileSys::tempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string dir = base && *base ? base : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

#endif

}  // namespace KRV
