#include "TOutputFile.h"

#include <cerrno>
#include <streambuf>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace KRV {

namespace {

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
#if defined(_WIN32)
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    const int n = _write(fd, data, chunk);
#else
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool closeFd(int fd) {
#if defined(_WIN32)
  return _close(fd) == 0;
#else
  return ::close(fd) == 0;
#endif
}

}  // namespace

// Collects the text in a block and hands full blocks to the descriptor; the first failed
// write keeps its reason and fails every later one. The position is what was accepted.
class TOutputFile::Buffer : public std::streambuf {
public:
  explicit Buffer(int fd) : mFd(fd), mBlock(1 << 16), mErrno(0), mWritten(0) {
    setp(mBlock.data(), mBlock.data() + mBlock.size());
  }
  bool flushAll() { return sync() == 0; }
  int failure() const { return mErrno; }

protected:
  int_type overflow(int_type ch) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const std::streamsize room = epptr() - pptr();
    if (count <= room) {
      traits_type::copy(pptr(), data, static_cast<size_t>(count));
      pbump(static_cast<int>(count));
      return count;
    }
    if (sync() != 0) return 0;
    if (!put(data, static_cast<size_t>(count))) return 0;
    return count;
  }
  int sync() override {
    const size_t size = static_cast<size_t>(pptr() - pbase());
    if (size > 0 && !put(pbase(), size)) return -1;
    setp(mBlock.data(), mBlock.data() + mBlock.size());
    return mErrno == 0 ? 0 : -1;
  }
  // Only where the stream stands (tellp); the file is written front to back.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (off != 0 || dir != std::ios_base::cur || !(which & std::ios_base::out))
      return pos_type(off_type(-1));
    return pos_type(static_cast<off_type>(mWritten + static_cast<long long>(pptr() - pbase())));
  }

private:
  bool put(const char* data, size_t size) {
    if (mErrno != 0) return false;
    if (writeAll(mFd, data, size)) {
      mWritten += static_cast<long long>(size);
      return true;
    }
    mErrno = errno != 0 ? errno : EIO;
    return false;
  }

  int mFd;
  std::vector<char> mBlock;
  int mErrno;
  long long mWritten;
};

TOutputFile::TOutputFile() : std::ostream(nullptr), mFd(-1), mErrorCode(0) {}

TOutputFile::~TOutputFile() { close(); }

std::string TOutputFile::errnoText(int code) { return std::generic_category().message(code); }

std::string TOutputFile::refusal(Kind kind) {
  switch (kind) {
    case LINK:
      return "Is a symbolic link, which is not followed";
    case FOLDER:
      return errnoText(EISDIR);
    case SPECIAL:
      return "Not a regular file (a FIFO, a device or a socket)";
    case SHARED:
      return "Has other hard links, through which it is not emptied";
    default:
      return std::string();
  }
}

bool TOutputFile::setError(int code, const std::string& reason) {
  mErrorCode = code;
  mError = reason.empty() ? errnoText(code != 0 ? code : EIO) : reason;
  return false;
}

bool TOutputFile::attach(int fd) {
  mFd = fd;
  mBuffer.reset(new Buffer(fd));
  rdbuf(mBuffer.get());  // clears the state too
  return true;
}

bool TOutputFile::is_open() const { return mFd >= 0; }

bool TOutputFile::close() {
  if (mFd < 0) return false;
  flush();
  const bool written = mBuffer->flushAll() && !fail();
  const int writeErrno = mBuffer->failure();
  errno = 0;
  const bool closed = closeFd(mFd);
  const int closeErrno = errno;
  mFd = -1;
  rdbuf(nullptr);
  mBuffer.reset();
  if (written && closed) return true;
  return setError(writeErrno != 0 ? writeErrno : (closeErrno != 0 ? closeErrno : EIO),
                  std::string());
}

#if defined(_WIN32)

TOutputFile::Kind TOutputFile::inspect(const std::string& path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NOTHING : UNKNOWN;
  }
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return LINK;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return FOLDER;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return SPECIAL;
  // The link count needs a handle; one opened for no access at all changes nothing.
  const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                    FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return REGULAR;
  BY_HANDLE_FILE_INFORMATION info;
  const bool shared = GetFileInformationByHandle(handle, &info) && info.nNumberOfLinks > 1;
  CloseHandle(handle);
  return shared ? SHARED : REGULAR;
}

bool TOutputFile::open(const std::string& path, bool binary) {
  close();
  mError.clear();
  mErrorCode = 0;
  const Kind kind = inspect(path);
  if (kind == LINK || kind == FOLDER || kind == SPECIAL || kind == SHARED)
    return setError(0, refusal(kind));
  int fd = -1;
  const int mode = _O_WRONLY | _O_CREAT | _O_NOINHERIT | (binary ? _O_BINARY : _O_TEXT);
  const errno_t code = _sopen_s(&fd, path.c_str(), mode, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (code != 0 || fd < 0) return setError(code != 0 ? code : EIO, std::string());
  // A pipe or a console opens at once; it is still no file to keep.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION info;
  Kind opened = REGULAR;
  if (GetFileType(handle) != FILE_TYPE_DISK)
    opened = SPECIAL;
  else if (!GetFileInformationByHandle(handle, &info))
    opened = UNKNOWN;
  else if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    opened = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FOLDER : LINK;
  else if (info.nNumberOfLinks > 1)
    opened = SHARED;
  if (opened != REGULAR) {
    _close(fd);
    return setError(0, refusal(opened));
  }
  if (_chsize(fd, 0) != 0) {
    const int error = errno;
    _close(fd);
    return setError(error, std::string());
  }
  return attach(fd);
}

bool TOutputFile::create(const std::string& path, bool binary) {
  close();
  mError.clear();
  mErrorCode = 0;
  int fd = -1;
  const int mode =
      _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | (binary ? _O_BINARY : _O_TEXT);
  const errno_t code = _sopen_s(&fd, path.c_str(), mode, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (code != 0 || fd < 0) return setError(code != 0 ? code : EIO, std::string());
  return attach(fd);
}

#else

TOutputFile::Kind TOutputFile::inspect(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? NOTHING : UNKNOWN;
  if (S_ISLNK(st.st_mode)) return LINK;
  if (S_ISDIR(st.st_mode)) return FOLDER;
  if (!S_ISREG(st.st_mode)) return SPECIAL;
  return st.st_nlink > 1 ? SHARED : REGULAR;
}

bool TOutputFile::open(const std::string& path, bool binary) {
  static_cast<void>(binary);
  close();
  mError.clear();
  mErrorCode = 0;
  // Refused from its status first, so that no device is opened at all; the descriptor's own
  // status then settles it, should the name have changed in between. Without blocking, a FIFO
  // that took the file's place fails at once instead of waiting for a reader.
  const Kind kind = inspect(path);
  if (kind == LINK || kind == FOLDER || kind == SPECIAL || kind == SHARED)
    return setError(0, refusal(kind));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                          O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return setError(error, refusal(LINK));
    if (error == ENXIO) return setError(error, refusal(SPECIAL));  // a FIFO without a reader
    return setError(error, std::string());
  }
  struct stat st;
  Kind opened = REGULAR;
  if (::fstat(fd, &st) != 0)
    opened = UNKNOWN;
  else if (S_ISDIR(st.st_mode))
    opened = FOLDER;
  else if (!S_ISREG(st.st_mode))
    opened = SPECIAL;
  else if (st.st_nlink > 1)
    opened = SHARED;
  if (opened != REGULAR) {
    ::close(fd);
    return setError(EIO, refusal(opened));
  }
  // Emptied only once it is known to be a regular file of this name alone.
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return setError(error, std::string());
  }
  return attach(fd);
}

bool TOutputFile::create(const std::string& path, bool binary) {
  static_cast<void>(binary);
  close();
  mError.clear();
  mErrorCode = 0;
  // Read and write for everyone the creation mask lets through, as any file the program makes.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return setError(errno, std::string());
  return attach(fd);
}

#endif

}  // namespace KRV
