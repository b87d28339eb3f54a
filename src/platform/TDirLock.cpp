#include "TDirLock.h"

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>

#include <vector>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace KRV {

bool TDirLock::plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

#if defined(_WIN32)

TDirLock::TDirLock() : mHandle(INVALID_HANDLE_VALUE) {}

TDirLock::~TDirLock() { release(); }

bool TDirLock::held() const { return mHandle != INVALID_HANDLE_VALUE; }

void TDirLock::release() {
  if (held()) CloseHandle(static_cast<HANDLE>(mHandle));
  mHandle = INVALID_HANDLE_VALUE;
  mPath.clear();
}

TDirLock::Outcome TDirLock::acquire(const std::string& path) {
  release();
  // Delete access that no other open may share: a second owner's open fails with a sharing
  // violation, and nobody can remove or rename the folder while it is held.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? HELD_ELSEWHERE : NOT_LOCKABLE;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    return NOT_LOCKABLE;
  }
  mHandle = h;
  mPath = path;
  return LOCKED;
}

// A folder held so cannot be removed or renamed: the name still names it.
bool TDirLock::holdsPath() const { return held(); }

bool TDirLock::ownedByUser() const {
  if (!held()) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(static_cast<HANDLE>(mHandle), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                      &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool mine = false;
  HANDLE token = nullptr;
  if (owner && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      GetTokenInformation(token, kind, nullptr, 0, &size);
      std::vector<BYTE> info(size);
      if (size == 0 || !GetTokenInformation(token, kind, info.data(), size, &size)) continue;
      const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                         : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
      mine = mine || EqualSid(sid, owner) != 0;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return mine;
}

// Through the held handle: a listing by name opens the folder again, which the held handle's
// sharing may refuse.
bool TDirLock::listEntries(std::vector<std::string>& names) const {
  if (!held()) return false;
  std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the records
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(static_cast<HANDLE>(mHandle), kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
    kind = FileIdBothDirectoryInfo;
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const int wide = static_cast<int>(entry->FileNameLength / sizeof(WCHAR));
      const int n = WideCharToMultiByte(CP_ACP, 0, entry->FileName, wide, nullptr, 0, nullptr, nullptr);
      std::string name(static_cast<size_t>(n > 0 ? n : 0), '\0');
      if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, entry->FileName, wide, &name[0], n, nullptr, nullptr);
      if (name != "." && name != "..") names.push_back(name);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return GetLastError() == ERROR_NO_MORE_FILES;
}

bool TDirLock::removeEntry(const std::string& name) const {
  return held() && plainName(name) && DeleteFileA((mPath + "\\" + name).c_str()) != 0;
}

bool TDirLock::createEntry(const std::string& name) const {
  if (!held() || !plainName(name)) return false;
  HANDLE h = CreateFileA((mPath + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool TDirLock::removeFolder() {
  if (!held()) return false;
  // Marked through the held handle, the folder goes when it is closed (if it is empty then).
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  const bool marked = SetFileInformationByHandle(static_cast<HANDLE>(mHandle), FileDispositionInfo,
                                                 &disposition, sizeof disposition) != 0;
  const std::string path = mPath;
  release();
  return marked && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

#else

TDirLock::TDirLock() : mFd(-1) {}

TDirLock::~TDirLock() { release(); }

bool TDirLock::held() const { return mFd >= 0; }

void TDirLock::release() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mPath.clear();
}

TDirLock::Outcome TDirLock::acquire(const std::string& path) {
  release();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return NOT_LOCKABLE;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int why = errno;
    ::close(fd);
    return why == EWOULDBLOCK ? HELD_ELSEWHERE : NOT_LOCKABLE;
  }
  mFd = fd;
  mPath = path;
  return LOCKED;
}

bool TDirLock::holdsPath() const {
  if (!held()) return false;
  struct stat mine, named;
  if (::fstat(mFd, &mine) != 0 || ::lstat(mPath.c_str(), &named) != 0) return false;
  return S_ISDIR(named.st_mode) && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool TDirLock::ownedByUser() const {
  struct stat st;
  return held() && ::fstat(mFd, &st) == 0 && st.st_uid == ::geteuid();
}

bool TDirLock::listEntries(std::vector<std::string>& names) const {
  if (!held()) return false;
  // A second descriptor of the same open folder: closing it keeps the lock.
  const int fd = ::fcntl(mFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  ::rewinddir(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

bool TDirLock::removeEntry(const std::string& name) const {
  return held() && plainName(name) && ::unlinkat(mFd, name.c_str(), 0) == 0;
}

bool TDirLock::createEntry(const std::string& name) const {
  if (!held() || !plainName(name)) return false;
  const int fd =
      ::openat(mFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool TDirLock::removeFolder() {
  if (!held()) return false;
  // Removed while still locked, so no new owner can take it in between; a link put at its
  // name is not a folder to rmdir.
  const bool removed = holdsPath() && ::rmdir(mPath.c_str()) == 0;
  release();
  return removed;
}

#endif

}  // namespace KRV
