#include "TOutputFile.h"

#include <cerrno>
#include <streambuf>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include "windows/TOutputFile.inc"
#else
#include "unix/TOutputFile.inc"
#endif

namespace KRV {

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

bool TOutputFile::open(const std::string& path, bool binary) {
  close();
  mError.clear();
  mErrorCode = 0;
  // Refused from its status first, so that no device is opened at all; the opened file's own
  // status then settles it, should the name have changed in between.
  const Kind kind = inspect(path);
  if (kind == LINK || kind == FOLDER || kind == SPECIAL || kind == SHARED)
    return setError(0, refusal(kind));
  int code = 0;
  std::string reason;
  const int fd = openInPlace(path, binary, code, reason);
  return fd < 0 ? setError(code, reason) : attach(fd);
}

bool TOutputFile::create(const std::string& path, bool binary) {
  close();
  mError.clear();
  mErrorCode = 0;
  int code = 0;
  const int fd = createNew(path, binary, code);
  return fd < 0 ? setError(code, std::string()) : attach(fd);
}

}  // namespace KRV
