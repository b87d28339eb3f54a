#include "TAtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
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

std::string errnoText(int code) { return std::generic_category().message(code); }

int processId() {
#if defined(_WIN32)
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(::getpid());
#endif
}

// Eight characters that no other file being made in this process has, and with good likelihood
// none in another; the exclusive creation decides.
std::string uniqueSuffix() {
  static std::atomic<unsigned long long> sCount(0);
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long long v =
      static_cast<unsigned long long>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count()) *
          6364136223846793005ull ^
      (static_cast<unsigned long long>(processId()) << 32) ^ (++sCount * 1442695040888963407ull);
  std::string out(8, '0');
  for (char& c : out) {
    c = kDigits[v % 36];
    v /= 36;
  }
  return out;
}

int openNew(const std::string& path, bool binary) {
#if defined(_WIN32)
  int fd = -1;
  const int mode = _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | (binary ? _O_BINARY : _O_TEXT);
  if (_sopen_s(&fd, path.c_str(), mode, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return -1;
  return fd;
#else
  static_cast<void>(binary);
  // Read and write for everyone the creation mask lets through, as any file the program makes.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
}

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

void removePath(const std::string& path) {
#if defined(_WIN32)
  _unlink(path.c_str());
#else
  ::unlink(path.c_str());
#endif
}

#if defined(_WIN32)
std::string systemText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 && text ? std::string(text, n) : "Windows error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' ||
                          out.back() == ' '))
    out.pop_back();
  return out;
}
#endif

}  // namespace

// Collects the text in a block and hands full blocks to the descriptor; the first failed
// write keeps its reason and fails every later one.
class TAtomicFile::Buffer : public std::streambuf {
public:
  explicit Buffer(int fd) : mFd(fd), mBlock(1 << 16), mErrno(0) {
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

private:
  bool put(const char* data, size_t size) {
    if (mErrno != 0) return false;
    if (writeAll(mFd, data, size)) return true;
    mErrno = errno != 0 ? errno : EIO;
    return false;
  }

  int mFd;
  std::vector<char> mBlock;
  int mErrno;
};

TAtomicFile::TAtomicFile(const std::string& target, bool binary)
    : mTarget(target), mBinary(binary), mFd(-1), mStream(new std::ostream(nullptr)) {}

TAtomicFile::~TAtomicFile() { discard(); }

bool TAtomicFile::open() {
  discard();
  mError.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = mTarget + ".new-" + uniqueSuffix();
    errno = 0;
    mFd = openNew(name, mBinary);
    if (mFd >= 0) {
      mTemp = name;
      mBuffer.reset(new Buffer(mFd));
      mStream->rdbuf(mBuffer.get());
      mStream->clear();
      return true;
    }
    if (errno != EEXIST) break;
  }
  mError = errnoText(errno != 0 ? errno : EIO);
  return false;
}

std::ostream& TAtomicFile::stream() { return *mStream; }

bool TAtomicFile::commit() {
  if (mFd < 0) {
    if (mError.empty()) mError = errnoText(EBADF);
    return false;
  }
  mStream->flush();
  const bool written = mBuffer->flushAll() && !mStream->fail();
  const int writeErrno = mBuffer->failure();
  errno = 0;
  const bool closed = closeFd(mFd);
  const int closeErrno = errno;
  mFd = -1;
  mStream->rdbuf(nullptr);
  mBuffer.reset();
  if (!written || !closed) {
    mError = errnoText(writeErrno != 0 ? writeErrno : (closeErrno != 0 ? closeErrno : EIO));
    discard();
    return false;
  }
#if defined(_WIN32)
  if (!MoveFileExA(mTemp.c_str(), mTarget.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    mError = systemText(GetLastError());
    discard();
    return false;
  }
#else
  if (std::rename(mTemp.c_str(), mTarget.c_str()) != 0) {
    mError = errnoText(errno);
    discard();
    return false;
  }
#endif
  mTemp.clear();
  return true;
}

void TAtomicFile::discard() {
  if (mFd >= 0) {
    closeFd(mFd);
    mFd = -1;
  }
  mStream->rdbuf(nullptr);
  mBuffer.reset();
  if (!mTemp.empty()) removePath(mTemp);
  mTemp.clear();
}

}  // namespace KRV
